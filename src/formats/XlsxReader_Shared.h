// XlsxReader: what its .cpp files share and nobody else includes: the paths of the package, the
// scan of a string item (the shared strings and the inline strings of the cells) and of its
// errors, and the conversion of a cell's content into a WorkbookCell.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "formats/WorkbookCell.h"
#include "formats/XmlScan.h"

namespace xlsx_detail {

// The zip entry a relationship target names, relative to the folder of the part that holds it.
QString ResolveTarget(const QString& part, const QString& target);

// Text of a string item (<si> or <is>): its <t> texts, also those inside rich-text runs <r>,
// without the phonetic runs <rPh>, appended to [out] text. The scanner stands on the item's start
// element and ends on its end element; returns the token that ended the item (EndElement when it
// ended well).
XmlScan::Token ScanStringItem(XmlScan& xml, std::string& text);

QString ScanError(const QString& part, const XmlScan& xml);

inline QString Text(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// What a cell element holds: its <v> text and its inline string <is>.
struct CellContent
{
    std::string value;
    bool hasValue = false;
    std::string inlineText;
    bool hasInline = false;
};

// The cell of a type ("t") and content; [in] where names the cell for an error text.
std::optional<QString> MakeCell(std::string_view type, const CellContent& content,
                                const QStringList& sharedStrings,
                                const std::function<QString()>& where, WorkbookCell& cell);

} // namespace xlsx_detail
