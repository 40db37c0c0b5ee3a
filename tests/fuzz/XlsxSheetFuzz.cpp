// Structure-aware: the input is the XML of the one sheet of an otherwise valid workbook (a
// stored zip whose parts all carry their true size and CRC), so every input reaches the sheet
// parser instead of stopping at the zip layer. What must stay true: nothing reads outside its
// buffer, shared-string indices and the cell budget hold, and a failure comes with an error.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <QByteArray>

#include <zlib.h>

#include "FuzzCheck.h"
#include "formats/XlsxReader.h"

namespace {

void Put16(QByteArray& out, unsigned value)
{
    out.append(static_cast<char>(value & 0xFF)).append(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(QByteArray& out, quint32 value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// A zip archive of stored entries, written by hand: local headers, data, central directory.
QByteArray StoredZip(const std::vector<std::pair<QByteArray, QByteArray>>& entries)
{
    QByteArray zip;
    QByteArray central;
    for (const auto& [name, data] : entries)
    {
        const quint32 crc = static_cast<quint32>(crc32(
            0L, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
        const auto offset = static_cast<quint32>(zip.size());
        const auto size = static_cast<quint32>(data.size());
        zip.append("PK\x03\x04", 4);
        Put16(zip, 20); // version needed
        Put16(zip, 0);  // flags
        Put16(zip, 0);  // stored
        Put32(zip, 0);  // time and date
        Put32(zip, crc);
        Put32(zip, size);
        Put32(zip, size);
        Put16(zip, static_cast<unsigned>(name.size()));
        Put16(zip, 0);
        zip.append(name).append(data);

        central.append("PK\x01\x02", 4);
        Put16(central, 20);
        Put16(central, 20);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0);
        Put32(central, crc);
        Put32(central, size);
        Put32(central, size);
        Put16(central, static_cast<unsigned>(name.size()));
        Put16(central, 0); // extra
        Put16(central, 0); // comment
        Put16(central, 0); // disk
        Put16(central, 0); // internal attributes
        Put32(central, 0); // external attributes
        Put32(central, offset);
        central.append(name);
    }
    const auto centralOffset = static_cast<quint32>(zip.size());
    zip.append(central);
    zip.append("PK\x05\x06", 4);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, static_cast<unsigned>(entries.size()));
    Put16(zip, static_cast<unsigned>(entries.size()));
    Put32(zip, static_cast<quint32>(central.size()));
    Put32(zip, centralOffset);
    Put16(zip, 0);
    return zip;
}

const QByteArray kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const QByteArray kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

QByteArray Workbook(const QByteArray& sheetXml)
{
    return StoredZip({
        {"[Content_Types].xml",
         "<?xml version=\"1.0\"?><Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas."
                        "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
                        "Type=\"" +
                            kRel +
                            "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook xmlns=\"" + kMain + "\" xmlns:r=\"" +
                                kRel +
                                "\"><sheets><sheet name=\"S\" sheetId=\"1\" "
                                "r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/"
         "package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
             kRel +
             "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
             kRel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", "<?xml version=\"1.0\"?><sst xmlns=\"" + kMain +
                                     "\"><si><t>Name</t></si><si><r><t>a</t></r><r><t>b</t></r>"
                                     "</si><si><t xml:space=\"preserve\"> </t></si></sst>"},
        {"xl/worksheets/sheet1.xml", sheetXml},
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray sheet(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    XlsxReader reader;
    Check(reader.OpenData(Workbook(sheet)));
    Check(reader.SheetNames().size() == 1);
    std::vector<WorkbookRow> rows;
    if (!reader.ReadSheet(reader.SheetNames().front(), rows))
    {
        Check(!reader.Error().isEmpty());
        Check(rows.empty());
        return 0;
    }
    qint64 cells = 0;
    for (const WorkbookRow& row : rows)
    {
        cells += static_cast<qint64>(row.size());
    }
    Check(cells <= XlsxReader::kMaxCells);
    return 0;
}
