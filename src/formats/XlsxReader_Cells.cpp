// XlsxReader: the conversion of a cell's content into a WorkbookCell by its type: a shared string
// by its checked index, an inline string, a boolean, a text, or a number read as QString::toDouble
// reads it.

#include <charconv>
#include <optional>
#include <string_view>

#include "formats/XlsxReader_Shared.h"

using xlsx_detail::CellContent;
using xlsx_detail::Text;

namespace {

std::string_view TrimmedAscii(std::string_view text)
{
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && blank(text.front()))
    {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back()))
    {
        text.remove_suffix(1);
    }
    return text;
}

// A number in the C format, as QString::toDouble reads it. The common forms are read straight
// from the bytes; anything else goes the long way, so both accept exactly the same.
bool ReadNumber(std::string_view text, double& number)
{
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+')
    {
        digits.remove_prefix(1);
    }
    if (!digits.empty() && ((digits.front() >= '0' && digits.front() <= '9') ||
                            digits.front() == '.' || digits.front() == '-'))
    {
        const char* end = digits.data() + digits.size();
        const auto [ptr, ec] = std::from_chars(digits.data(), end, number);
        if (ec == std::errc() && ptr == end)
        {
            return true;
        }
    }
    bool ok = false;
    number = Text(text).trimmed().toDouble(&ok);
    return ok;
}

} // namespace

namespace xlsx_detail {

std::optional<QString> MakeCell(std::string_view type, const CellContent& content,
                                const QStringList& sharedStrings,
                                const std::function<QString()>& where, WorkbookCell& cell)
{
    if (type == "inlineStr")
    {
        if (content.hasInline)
        {
            cell = WorkbookCell::FromText(Text(content.inlineText));
        }
        return std::nullopt;
    }
    if (!content.hasValue)
    {
        return std::nullopt; // no value: an empty (perhaps only formatted) cell
    }
    const std::string_view value = content.value;
    const std::string_view trimmed = TrimmedAscii(value);
    if (type == "s")
    {
        qlonglong index = -1;
        const char* end = trimmed.data() + trimmed.size();
        const auto [ptr, ec] = std::from_chars(trimmed.data(), end, index);
        bool ok = ec == std::errc() && ptr == end && !trimmed.empty();
        if (!ok)
        {
            index = Text(value).trimmed().toLongLong(&ok);
        }
        if (!ok || index < 0 || index >= sharedStrings.size())
        {
            return QStringLiteral("%1: shared string index \"%2\" out of range (%3 strings)")
                .arg(where(), Text(value))
                .arg(sharedStrings.size());
        }
        cell = WorkbookCell::FromText(sharedStrings[static_cast<qsizetype>(index)]);
        return std::nullopt;
    }
    if (type == "b")
    {
        const QString v = Text(value).trimmed();
        if (v == QLatin1String("1") || v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        {
            cell = WorkbookCell::FromBool(true);
        }
        else if (v == QLatin1String("0") ||
                 v.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        {
            cell = WorkbookCell::FromBool(false);
        }
        else
        {
            return QStringLiteral("%1: \"%2\" is not a boolean").arg(where(), Text(value));
        }
        return std::nullopt;
    }
    if (type == "str" || type == "e" || type == "d")
    {
        cell = WorkbookCell::FromText(Text(value));
        return std::nullopt;
    }
    if (type.empty() || type == "n")
    {
        if (!Text(value).trimmed().isEmpty())
        {
            double number = 0;
            if (!ReadNumber(value, number))
            {
                return QStringLiteral("%1: \"%2\" is not a number").arg(where(), Text(value));
            }
            cell = WorkbookCell::FromNumber(number);
        }
        return std::nullopt;
    }
    return QStringLiteral("%1: unknown cell type \"%2\"").arg(where(), Text(type));
}

} // namespace xlsx_detail
