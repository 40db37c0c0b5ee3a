/*
 * Restores full double precision in a finished xlsx file by copying its zip archive entry by entry
 * and replacing the text of selected number cells on the way. A cheap round-trip test decides
 * which values need this. The copy is made in a sibling file with ".num" appended, which takes the
 * original's name once both archives are closed. Cells are found by plain text search, so the code
 * depends on the exact way the sheet XML spells a cell.
 */
#include "formats/XlsxNumberFix.h"

#include <QFile>

#include <unzip.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace {

// Locale-independent printf-style %.<digits>G.
std::string PrintG(double value, int digits)
{
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, digits);
    return std::string(buffer, result.ptr);
}

// Column letters have no zero digit, hence the minus one before each division. Column 27 starts as
// c = 28, gives 'B', then c = 1 gives 'A', so row 0 yields "AB1".
std::string CellRef(std::size_t row, std::size_t column)
{
    std::string letters;
    for (std::size_t c = column + 1; c > 0; c = (c - 1) / 26)
    {
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    }
    return letters + std::to_string(row + 1);
}

std::string SheetEntry(std::size_t sheet)
{
    return "xl/worksheets/sheet" + std::to_string(sheet + 1) + ".xml";
}

// Replaces the <v> of each cell, in the order the cells stand in the sheet (rows, then columns).
bool PatchSheet(std::string& xml, std::vector<XlsxNumberFix> fixes, QString& error)
{
    // Sorting into document order lets one forward pass serve all cells, since each search starts
    // where the last ended. Two fixes for the same cell fail, as the second search begins past it.
    std::sort(fixes.begin(), fixes.end(), [](const XlsxNumberFix& a, const XlsxNumberFix& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    std::size_t at = 0;
    for (const XlsxNumberFix& fix : fixes)
    {
        const std::string ref = CellRef(fix.row, fix.column);
        // The closing quote in the pattern keeps A1 from matching A10.
        const std::size_t cell = xml.find("<c r=\"" + ref + "\"", at);
        const std::size_t open = cell == std::string::npos ? cell : xml.find("<v>", cell);
        const std::size_t close = open == std::string::npos ? open : xml.find("</v>", open);
        if (close == std::string::npos)
        {
            error = QStringLiteral("number cell %1 not found").arg(QString::fromStdString(ref));
            return false;
        }
        const std::string text = PrintG(fix.value, 17);
        xml.replace(open + 3, close - open - 3, text);
        // Replacing may change the length, so the position is computed from the new text and lands
        // on its "</v>".
        at = open + 3 + text.size();
    }
    return true;
}

bool ReadEntry(unzFile zip, std::string& data)
{
    if (unzOpenCurrentFile(zip) != UNZ_OK)
    {
        return false;
    }
    data.clear();
    char buffer[65536];
    int n = 0;
    while ((n = unzReadCurrentFile(zip, buffer, sizeof(buffer))) > 0)
    {
        data.append(buffer, static_cast<std::size_t>(n));
    }
    // Closing comes first in the condition so that it also happens after a read error; it reports
    // a checksum mismatch too. A negative n means the read failed.
    return unzCloseCurrentFile(zip) == UNZ_OK && n == 0;
}

} // namespace

bool NeedsNumberFix(double value)
{
    // NaN never equals itself, so without this check it would count as needing a fix.
    if (!std::isfinite(value))
    {
        return false;
    }
    const std::string sixteen = PrintG(value, 16);
    double back = 0;
    const auto result = std::from_chars(sixteen.data(), sixteen.data() + sixteen.size(), back);
    // Rounding to 16 digits can push the largest double out of range; that parse error also means
    // a fix is needed.
    return result.ec != std::errc() || back != value;
}

bool ApplyNumberFixes(const QString& file, const std::vector<XlsxNumberFix>& fixes, QString& error)
{
    if (fixes.empty())
    {
        return true;
    }
    const QString patched = file + QStringLiteral(".num");
    const QByteArray inName = QFile::encodeName(file);
    const QByteArray outName = QFile::encodeName(patched);
    unzFile in = unzOpen64(inName.constData());
    if (in == nullptr)
    {
        error = QStringLiteral("cannot reopen %1").arg(file);
        return false;
    }
    zipFile out = zipOpen64(outName.constData(), APPEND_STATUS_CREATE);
    if (out == nullptr)
    {
        unzClose(in);
        error = QStringLiteral("cannot create %1").arg(patched);
        return false;
    }
    bool ok = unzGoToFirstFile(in) == UNZ_OK;
    while (ok)
    {
        unz_file_info64 info{};
        char name[512] = {};
        ok = unzGetCurrentFileInfo64(in, &info, name, sizeof(name) - 1, nullptr, 0, nullptr, 0) ==
             UNZ_OK;
        std::string data;
        ok = ok && ReadEntry(in, data);
        std::vector<XlsxNumberFix> mine;
        for (const XlsxNumberFix& fix : fixes)
        {
            if (SheetEntry(fix.sheet) == name)
            {
                mine.push_back(fix);
            }
        }
        if (ok && !mine.empty())
        {
            ok = PatchSheet(data, std::move(mine), error);
        }
        zip_fileinfo zipInfo{};
        zipInfo.dosDate = info.dosDate;
        ok = ok &&
             zipOpenNewFileInZip64(out, name, &zipInfo, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION,
                                   data.size() >= 0xFFFFFFFFu ? 1 : 0) == ZIP_OK &&
             zipWriteInFileInZip(out, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK &&
             zipCloseFileInZip(out) == ZIP_OK;
        if (!ok)
        {
            break;
        }
        // Running out of entries is the normal end and leaves ok true.
        const int next = unzGoToNextFile(in);
        if (next == UNZ_END_OF_LIST_OF_FILE)
        {
            break;
        }
        ok = next == UNZ_OK;
    }
    unzClose(in);
    // zipClose stands before ok so that the output is closed after a failure as well.
    ok = zipClose(out, nullptr) == ZIP_OK && ok;
    if (ok)
    {
        // The rewritten file takes the place, and the permissions, of the library's.
        ok = QFile::setPermissions(patched, QFile::permissions(file)) && QFile::remove(file) &&
             QFile::rename(patched, file);
    }
    if (!ok)
    {
        // A message set by PatchSheet names the cell, so it is kept over the general one.
        if (error.isEmpty())
        {
            error = QStringLiteral("cannot rewrite the numbers of %1").arg(file);
        }
        QFile::remove(patched);
        return false;
    }
    return true;
}
