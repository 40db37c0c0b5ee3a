// Feeds arbitrary bytes to the csv reader. What must stay true: no fault, at most kMaxCells
// cells, an error text with every failure and no rows after it, and text cells only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "formats/CsvReader.h"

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
    std::vector<WorkbookRow> rows;
    QString error;
    if (!CsvReader::Parse(bytes, rows, error))
    {
        Check(!error.isEmpty());
        Check(rows.empty());
        return 0;
    }
    qint64 cells = 0;
    for (const WorkbookRow& row : rows)
    {
        cells += static_cast<qint64>(row.size());
        for (const WorkbookCell& cell : row)
        {
            Check(cell.kind == WorkbookCell::Kind::Text || cell.kind == WorkbookCell::Kind::Empty);
        }
    }
    Check(cells <= CsvReader::kMaxCells);
    return 0;
}
