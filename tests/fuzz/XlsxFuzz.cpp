// Feeds arbitrary bytes to the xlsx reader as a workbook file, then reads every sheet it lists.
// What must stay true whatever the file holds: nothing reads outside its buffer or runs away
// (AddressSanitizer, the cell budget), and every failure comes with an error text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "formats/XlsxReader.h"

namespace {

void Check(bool condition)
{
    if (!condition)
    {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    XlsxReader reader;
    if (!reader.OpenData(bytes))
    {
        Check(!reader.Error().isEmpty());
        return 0;
    }
    for (const QString& name : reader.SheetNames())
    {
        std::vector<WorkbookRow> rows;
        if (reader.ReadSheet(name, rows))
        {
            qint64 cells = 0;
            for (const WorkbookRow& row : rows)
            {
                cells += static_cast<qint64>(row.size());
            }
            Check(cells <= XlsxReader::kMaxCells);
        }
        else
        {
            Check(!reader.Error().isEmpty());
            Check(rows.empty());
        }
    }
    return 0;
}
