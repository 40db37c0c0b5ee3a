#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

#include "StoreTestSupport.h"
#include "formats/CsvReader.h"
#include "formats/Workbook.h"
#include "formats/XlsxReader.h"
#include "formats/XlsxWriter.h"

namespace {

using Kind = WorkbookCell::Kind;

WorkbookCell T(const char* text)
{
    return WorkbookCell::FromText(QString::fromUtf8(text));
}
WorkbookCell N(double value)
{
    return WorkbookCell::FromNumber(value);
}
WorkbookCell B(bool value)
{
    return WorkbookCell::FromBool(value);
}
const WorkbookCell E;

class WorkbookTest : public ::testing::Test
{
protected:
    TempWorkDir m_dir;
};

bool OpenAndRead(const QString& path, const QString& sheet, std::vector<WorkbookRow>& rows,
                 QString& error)
{
    XlsxReader reader;
    if (!reader.Open(path) || !reader.ReadSheet(sheet, rows))
    {
        error = reader.Error();
        return false;
    }
    return true;
}

} // namespace

TEST_F(WorkbookTest, HandMadeWorkbookGivesEveryCellKind)
{
    // Shared and inline strings, a rich-text shared string with a phonetic run, booleans, numbers,
    // a formula string, a skipped column and a skipped row, a cell without a value.
    const QByteArray sheet =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
        "t=\"inlineStr\"><is><t>名称</t></is></c>"
        "<c r=\"D1\" t=\"b\"><v>1</v></c></row>"
        "<row r=\"3\"><c r=\"A3\"><v>-1.5E3</v></c><c r=\"B3\" t=\"s\"><v>1</v></c>"
        "<c r=\"C3\" t=\"str\"><f>A1</f><v>x</v></c><c r=\"D3\" t=\"b\"><v>0</v></c><c r=\"E3\" "
        "s=\"1\"/></row>";
    auto parts = MinimalWorkbook({{QStringLiteral("伺服参数"), sheet}}, {QStringLiteral("sCode")});
    parts[QStringLiteral("xl/sharedStrings.xml")] =
        "<sst "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>sCode</t></si>"
        "<si><r><t>ab</t></r><r><t xml:space=\"preserve\"> "
        "c</t></r><rPh><t>ignored</t></rPh></si></sst>";
    ASSERT_TRUE(WriteZip(QStringLiteral("hand.xlsx"), parts));

    XlsxReader reader;
    ASSERT_TRUE(reader.Open(QStringLiteral("hand.xlsx"))) << reader.Error().toStdString();
    EXPECT_EQ(reader.SheetNames(), QStringList{QStringLiteral("伺服参数")});
    std::vector<WorkbookRow> rows;
    ASSERT_TRUE(reader.ReadSheet(QStringLiteral("伺服参数"), rows)) << reader.Error().toStdString();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (WorkbookRow{T("sCode"), T("名称"), E, B(true)}));
    EXPECT_TRUE(rows[1].empty());
    EXPECT_EQ(rows[2], (WorkbookRow{N(-1500), T("ab c"), T("x"), B(false), E}));
}

TEST_F(WorkbookTest, BrokenFilesGiveClearErrors)
{
    const QByteArray goodSheet = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    struct Case
    {
        const char* name;
        std::map<QString, QByteArray> parts; // empty: the file is not a zip at all
        const char* errorContains;
        bool failsOnOpen;
    };
    auto withPart = [&](const QString& part, const QByteArray& bytes) {
        auto parts = MinimalWorkbook({{QStringLiteral("S"), goodSheet}}, {QStringLiteral("a")});
        parts[part] = bytes;
        return parts;
    };
    auto withoutPart = [&](const QString& part) {
        auto parts = MinimalWorkbook({{QStringLiteral("S"), goodSheet}}, {QStringLiteral("a")});
        parts.erase(part);
        return parts;
    };
    const std::vector<Case> cases = {
        {"not a zip", {}, "not a zip", true},
        {"no workbook part", withoutPart(QStringLiteral("xl/workbook.xml")),
         "xl/workbook.xml is missing", true},
        {"broken workbook xml", withPart(QStringLiteral("xl/workbook.xml"), "<workbook><sheets>"),
         "xl/workbook.xml is not valid XML", true},
        {"dtd in shared strings",
         withPart(QStringLiteral("xl/sharedStrings.xml"),
                  "<?xml version=\"1.0\"?><!DOCTYPE sst [<!ENTITY a "
                  "\"aaaa\">]><sst><si><t>&a;</t></si></sst>"),
         "document type declaration", true},
        {"broken sheet xml",
         withPart(QStringLiteral("xl/worksheets/sheet1.xml"), "<worksheet><sheetData><row>"),
         "xl/worksheets/sheet1.xml is not valid XML", false},
        {"shared string out of range",
         withPart(
             QStringLiteral("xl/worksheets/sheet1.xml"),
             "<worksheet><sheetData><row><c t=\"s\"><v>7</v></c></row></sheetData></worksheet>"),
         "shared string index \"7\" out of range", false},
        {"bad number",
         withPart(
             QStringLiteral("xl/worksheets/sheet1.xml"),
             "<worksheet><sheetData><row><c r=\"B2\"><v>1,5</v></c></row></sheetData></worksheet>"),
         "B2: \"1,5\" is not a number", false},
        {"bad reference",
         withPart(
             QStringLiteral("xl/worksheets/sheet1.xml"),
             "<worksheet><sheetData><row><c r=\"XFE1\"><v>1</v></c></row></sheetData></worksheet>"),
         "bad cell reference", false},
        {"missing sheet part", withoutPart(QStringLiteral("xl/worksheets/sheet1.xml")),
         "xl/worksheets/sheet1.xml is missing", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("broken.xlsx");
        QFile::remove(path);
        if (c.parts.empty())
        {
            ASSERT_TRUE(WriteAll(path, "PK\x03\x04 this is not really a zip archive"));
        }
        else
        {
            ASSERT_TRUE(WriteZip(path, c.parts));
        }
        XlsxReader reader;
        const bool opened = reader.Open(path);
        EXPECT_EQ(opened, !c.failsOnOpen) << reader.Error().toStdString();
        std::vector<WorkbookRow> rows;
        if (opened)
        {
            EXPECT_FALSE(reader.ReadSheet(QStringLiteral("S"), rows));
            EXPECT_TRUE(rows.empty());
        }
        EXPECT_TRUE(reader.Error().contains(QString::fromUtf8(c.errorContains)))
            << reader.Error().toStdString();
    }
}

TEST_F(WorkbookTest, SheetTextIsReadAsXmlDefinesIt)
{
    // Each sheet body is one row; the cells it must give, or the error it must give.
    struct Case
    {
        const char* name;
        QByteArray body;
        WorkbookRow cells;
        const char* errorContains; // nullptr: reads
    };
    const std::vector<Case> cases = {
        {"references in values and attributes",
         "<row r='1'><c r=\"A1\" t=\"str\"><v>a&lt;b&gt;&amp;&quot;&apos;&#x4E2D;&#25991;</v></c>"
         "<c r='B1' t='inlineStr'><is><t>x&#10;y</t></is></c></row>",
         {T("a<b>&\"'中文"), T("x\ny")},
         nullptr},
        {"comments, processing instructions and CDATA",
         "<row r=\"1\"><!-- a comment --><c r=\"A1\" t=\"str\"><v>1<![CDATA[<2>&]]>3</v></c>"
         "<?pi data?><c r=\"B1\"><v> 2.5 </v></c></row>",
         {T("1<2>&3"), N(2.5)},
         nullptr},
        {"line ends become LF",
         "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a\r\nb\rc</v></c></row>",
         {T("a\nb\nc")},
         nullptr},
        {"prefixed elements",
         "<row r=\"1\"><x:c xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "r=\"B1\"><x:v>+7</x:v></x:c></row>",
         {E, N(7)},
         nullptr},
        {"an element inside a value adds nothing",
         "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a<x>b</x>c</v></c></row>",
         {T("ac")},
         nullptr},
        {"mismatched tags",
         "<row r=\"1\"><c r=\"A1\"><v>1</c></v></row>",
         {},
         "xl/worksheets/sheet1.xml is not valid XML"},
        {"unknown entity",
         "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>&nbsp;</v></c></row>",
         {},
         "xl/worksheets/sheet1.xml is not valid XML"},
        {"unquoted attribute",
         "<row r=1><c r=\"A1\"><v>1</v></c></row>",
         {},
         "xl/worksheets/sheet1.xml is not valid XML"},
        {"a character reference to nothing",
         "<row><c t=\"str\"><v>&#0;</v></c></row>",
         {},
         "xl/worksheets/sheet1.xml is not valid XML"},
        {"number with a trailing letter",
         "<row r=\"1\"><c r=\"C1\"><v>1.5x</v></c></row>",
         {},
         "C1: \"1.5x\" is not a number"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("text.xlsx");
        QFile::remove(path);
        ASSERT_TRUE(WriteZip(
            path, MinimalWorkbook({{QStringLiteral("S"), c.body}}, {QStringLiteral("a")})));
        std::vector<WorkbookRow> rows;
        QString error;
        const bool read = OpenAndRead(path, QStringLiteral("S"), rows, error);
        if (c.errorContains == nullptr)
        {
            ASSERT_TRUE(read) << error.toStdString();
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0], c.cells);
        }
        else
        {
            EXPECT_FALSE(read);
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.errorContains))) << error.toStdString();
        }
    }
}

TEST_F(WorkbookTest, CorruptDataInsideTheZipIsAnError)
{
    const QString path = QStringLiteral("crc.xlsx");
    ASSERT_TRUE(WriteZip(
        path, MinimalWorkbook({{QStringLiteral("S"), "<row><c><v>123456</v></c></row>"}}, {})));
    // Flip a byte of the stored sheet: with deflate this breaks the stream or the CRC.
    QByteArray bytes = ReadAll(path);
    const qsizetype at = bytes.indexOf("xl/worksheets/sheet1.xml") + 24 + 10;
    ASSERT_GT(at, 40);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    ASSERT_TRUE(WriteAll(path, bytes));
    std::vector<WorkbookRow> rows;
    QString error;
    EXPECT_FALSE(OpenAndRead(path, QStringLiteral("S"), rows, error));
    EXPECT_FALSE(error.isEmpty());
}

namespace {
void PutLE32(QByteArray& bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
    {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}
} // namespace

// A stored (uncompressed) part with one altered digit: the zip library checked its CRC only when
// the part ended at its declared size, so a part declaring more than it held was read as good.
TEST_F(WorkbookTest, EveryPartIsCheckedAgainstItsCrcWhateverSizeItDeclares)
{
    const QByteArray name = "xl/worksheets/sheet1.xml";
    struct Case
    {
        const char* name;
        int extraDeclared; // added to the part's declared size
        bool alter;
        bool ok;
    };
    const Case cases[] = {
        {"untouched", 0, false, true},
        {"altered, true size", 0, true, false},
        {"altered, declared larger", 1000, true, false},
        {"unaltered, declared larger", 1000, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("stored.xlsx");
        ASSERT_TRUE(WriteZip(
            path, MinimalWorkbook({{QStringLiteral("S"), "<row><c><v>123456</v></c></row>"}}, {}),
            0));
        QByteArray bytes = ReadAll(path);
        // The name follows the local header at 30 and the central header at 46; the uncompressed
        // size sits at 22 and 24 of them.
        const qsizetype local = bytes.indexOf(name) - 30;
        const qsizetype central = bytes.indexOf(name, local + 30 + name.size()) - 46;
        ASSERT_TRUE(bytes.mid(local, 4) == "PK\x03\x04" && bytes.mid(central, 4) == "PK\x01\x02");
        const auto size = static_cast<quint32>(static_cast<unsigned char>(bytes[local + 22])) |
                          static_cast<quint32>(static_cast<unsigned char>(bytes[local + 23])) << 8;
        PutLE32(bytes, local + 22, size + c.extraDeclared);
        PutLE32(bytes, central + 24, size + c.extraDeclared);
        if (c.alter)
        {
            const qsizetype digit = bytes.indexOf("123456", local);
            ASSERT_GT(digit, local);
            bytes[digit] = '9';
        }
        ASSERT_TRUE(WriteAll(path, bytes));
        std::vector<WorkbookRow> rows;
        QString error;
        EXPECT_EQ(OpenAndRead(path, QStringLiteral("S"), rows, error), c.ok) << error.toStdString();
        EXPECT_EQ(error.isEmpty(), c.ok);
        ASSERT_TRUE(QFile::remove(path));
    }
}

TEST_F(WorkbookTest, CellBudgetStopsASparseSheet)
{
    const QByteArray sheet = "<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>";
    ASSERT_TRUE(WriteZip(QStringLiteral("sparse.xlsx"),
                         MinimalWorkbook({{QStringLiteral("S"), sheet}}, {})));
    std::vector<WorkbookRow> rows;
    QString error;
    EXPECT_FALSE(OpenAndRead(QStringLiteral("sparse.xlsx"), QStringLiteral("S"), rows, error));
    EXPECT_TRUE(error.contains(QStringLiteral("more than"))) << error.toStdString();
}

TEST_F(WorkbookTest, WriterOutputReadsBackCellForCell)
{
    std::vector<WorkbookSheet> sheets = {
        {QStringLiteral("伺服参数"),
         {{T("sCode"), T("Maximum"), T("IsRead")},
          {T("0x2001"), N(3.1415926), B(true)},
          {E, N(-1e300), B(false), T("a \"quoted\" <tag> & 中文")},
          // Doubles that need all 17 significant digits read back exactly.
          {N(0.1 + 0.2), N(1.0 / 3.0), N(5e-324), N(1.7976931348623157e308),
           N(-2.2250738585072014e-308), N(0.5)}}},
        {QStringLiteral("SDO参数"),
         {{T("only")}, WorkbookRow(27, E), {N(-1.0000000000000002), N(123456789.12345679)}}},
    };
    // Beyond column Z: AB2 of the second sheet.
    sheets[1].rows[1].push_back(N(2.0000000000000004));
    QString error;
    ASSERT_TRUE(
        XlsxWriter::Save(QStringLiteral("out.xlsx"), sheets, XlsxWriter::Existing::Fail, error))
        << error.toStdString();
    XlsxReader reader;
    ASSERT_TRUE(reader.Open(QStringLiteral("out.xlsx"))) << reader.Error().toStdString();
    EXPECT_EQ(reader.SheetNames(),
              (QStringList{QStringLiteral("伺服参数"), QStringLiteral("SDO参数")}));
    for (const WorkbookSheet& sheet : sheets)
    {
        std::vector<WorkbookRow> rows;
        ASSERT_TRUE(reader.ReadSheet(sheet.name, rows)) << reader.Error().toStdString();
        EXPECT_EQ(rows, sheet.rows);
    }
}

TEST_F(WorkbookTest, NonFiniteNumbersBecomeEmptyCells)
{
    const std::vector<WorkbookSheet> sheets = {
        {QStringLiteral("S"),
         {{N(std::numeric_limits<double>::quiet_NaN()), N(std::numeric_limits<double>::infinity()),
           N(1)}}}};
    QString error;
    ASSERT_TRUE(
        XlsxWriter::Save(QStringLiteral("nan.xlsx"), sheets, XlsxWriter::Existing::Fail, error));
    std::vector<WorkbookRow> rows;
    ASSERT_TRUE(OpenAndRead(QStringLiteral("nan.xlsx"), QStringLiteral("S"), rows, error));
    EXPECT_EQ(rows, (std::vector<WorkbookRow>{{E, E, N(1)}}));
}

TEST_F(WorkbookTest, SaveNeverDestroysAnExistingFile)
{
    const QString path = QStringLiteral("keep.xlsx");
    const QByteArray original = "the user's earlier export";
    ASSERT_TRUE(WriteAll(path, original));
    const std::vector<WorkbookSheet> sheets = {{QStringLiteral("S"), {{T("new")}}}};
    QString error;

    EXPECT_FALSE(XlsxWriter::Save(path, sheets, XlsxWriter::Existing::Fail, error));
    EXPECT_TRUE(error.contains(QStringLiteral("already exists"))) << error.toStdString();
    EXPECT_EQ(ReadAll(path), original);

    // A save that fails while writing (a cell too long for xlsx) leaves the old file as it was.
    const std::vector<WorkbookSheet> tooLong = {
        {QStringLiteral("S"), {{WorkbookCell::FromText(QString(40000, u'x'))}}}};
    EXPECT_FALSE(XlsxWriter::Save(path, tooLong, XlsxWriter::Existing::Replace, error));
    EXPECT_EQ(ReadAll(path), original);

    // Replacing swaps in the complete new file.
    ASSERT_TRUE(XlsxWriter::Save(path, sheets, XlsxWriter::Existing::Replace, error))
        << error.toStdString();
    std::vector<WorkbookRow> rows;
    ASSERT_TRUE(OpenAndRead(path, QStringLiteral("S"), rows, error));
    EXPECT_EQ(rows, (std::vector<WorkbookRow>{{T("new")}}));

    // No temporary file is left behind by any of these.
    EXPECT_EQ(QDir().entryList({QStringLiteral("*.tmp")}, QDir::Files), QStringList());
}

TEST_F(WorkbookTest, SaveIntoAMissingFolderFails)
{
    QString error;
    EXPECT_FALSE(XlsxWriter::Save(QStringLiteral("nofolder/x.xlsx"), {{QStringLiteral("S"), {}}},
                                  XlsxWriter::Existing::Fail, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(Workbook::Save(QStringLiteral("x.xls"), {}, XlsxWriter::Existing::Fail, error));
}

TEST(CsvReaderTest, ParsesRfc4180)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        std::vector<WorkbookRow> rows;
    };
    const std::vector<Case> cases = {
        {"plain with CR LF", "a,b\r\n1,2\r\n", {{T("a"), T("b")}, {T("1"), T("2")}}},
        {"LF and no final line end", "a,b\n1,2", {{T("a"), T("b")}, {T("1"), T("2")}}},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "a\n",
         {{T("a")}}},
        {"empty fields", ",x,\n", {{E, T("x"), E}}},
        {"quoted separators and line ends",
         "\"a,b\",\"c\r\nd\",\"e\"\"f\"\n",
         {{T("a,b"), T("c\r\nd"), T("e\"f")}}},
        {"quoted empty text", "\"\",1\n", {{T(""), T("1")}}},
        {"blank line kept as an empty row", "a\n\nb\n", {{T("a")}, {}, {T("b")}}},
        {"UTF-8 text", "名称,只读\n", {{T("名称"), T("只读")}}},
        {"quote inside an unquoted field is text", "a\"b,c\n", {{T("a\"b"), T("c")}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<WorkbookRow> rows;
        QString error;
        ASSERT_TRUE(CsvReader::Parse(c.bytes, rows, error)) << error.toStdString();
        EXPECT_EQ(rows, c.rows);
    }
}

TEST(CsvReaderTest, RejectsBrokenText)
{
    std::vector<WorkbookRow> rows;
    QString error;
    EXPECT_FALSE(CsvReader::Parse("a,\"open\nb\n", rows, error));
    EXPECT_TRUE(error.contains(QStringLiteral("unclosed quote from line 1")))
        << error.toStdString();
    EXPECT_FALSE(CsvReader::Parse("\xC3\x28,b\n", rows, error));
    EXPECT_TRUE(error.contains(QStringLiteral("UTF-8")));
    EXPECT_TRUE(rows.empty());
}

// Our writer's file read by openpyxl, and openpyxl's file read by our reader, cell for cell.
TEST_F(WorkbookTest, CrossCheckWithOpenpyxl)
{
    VANTRIQ_REQUIRE_OPENPYXL(python);
    const std::vector<WorkbookSheet> sheets = {
        {QStringLiteral("伺服参数"), {{T("a"), N(1.25), B(true)}, {E, T("中文"), N(-7)}}},
        {QStringLiteral("SDO参数"), {{B(false)}}},
    };
    QString error;
    ASSERT_TRUE(
        XlsxWriter::Save(QStringLiteral("ours.xlsx"), sheets, XlsxWriter::Existing::Fail, error));
    const QString dump = QStringLiteral(
        "import json, sys, openpyxl\n"
        "wb = openpyxl.load_workbook(sys.argv[1])\n"
        "out = []\n"
        "for ws in wb.worksheets:\n"
        "    out.append([ws.title, [[c.value for c in row] for row in ws.iter_rows()]])\n"
        "print(json.dumps(out))\n");
    const QByteArray json = RunPython(python, dump, {QStringLiteral("ours.xlsx")});
    const QJsonArray got = QJsonDocument::fromJson(json).array();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].toArray()[0].toString(), QStringLiteral("伺服参数"));
    const QJsonArray servo = got[0].toArray()[1].toArray();
    ASSERT_EQ(servo.size(), 2);
    EXPECT_EQ(servo[0].toArray(), (QJsonArray{QStringLiteral("a"), 1.25, true}));
    EXPECT_EQ(servo[1].toArray(), (QJsonArray{QJsonValue(), QStringLiteral("中文"), -7}));
    EXPECT_EQ(got[1].toArray()[1].toArray()[0].toArray(), (QJsonArray{false}));

    const QString write = QStringLiteral("import sys, openpyxl\n"
                                         "wb = openpyxl.Workbook()\n"
                                         "ws = wb.active\n"
                                         "ws.title = '伺服参数'\n"
                                         "ws.append(['sCode', 'Maximum', 'IsRead', None, '名称'])\n"
                                         "ws.append(['0x2001', 3.5, False, None, 12])\n"
                                         "wb.create_sheet('Other')['B2'] = 'x'\n"
                                         "wb.save(sys.argv[1])\n");
    RunPython(python, write, {QStringLiteral("theirs.xlsx")});
    XlsxReader reader;
    ASSERT_TRUE(reader.Open(QStringLiteral("theirs.xlsx"))) << reader.Error().toStdString();
    EXPECT_EQ(reader.SheetNames(),
              (QStringList{QStringLiteral("伺服参数"), QStringLiteral("Other")}));
    std::vector<WorkbookRow> rows;
    ASSERT_TRUE(reader.ReadSheet(QStringLiteral("伺服参数"), rows)) << reader.Error().toStdString();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (WorkbookRow{T("sCode"), T("Maximum"), T("IsRead"), E, T("名称")}));
    EXPECT_EQ(rows[1], (WorkbookRow{T("0x2001"), N(3.5), B(false), E, N(12)}));
    ASSERT_TRUE(reader.ReadSheet(QStringLiteral("Other"), rows));
    EXPECT_EQ(rows, (std::vector<WorkbookRow>{{}, {E, T("x")}}));
}
