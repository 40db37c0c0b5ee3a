/*
 * Checks how a Motor_ParamManager saves its servo and SDO rows to an xlsx file and how xlsx and
 * csv files are read back into rows. The fixture copies the shipped database into the working
 * directory, empties the global log and loads the store, so a test starts with known rows. Export
 * works on the store's own rows, while OpenExcel is static and fills two lists owned by the
 * caller; the tests compare those lists with the store or with literal values. Messages are looked
 * up in the shared log, which is cleared in SetUp and not between the steps of a test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include "StoreTestSupport.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "formats/XlsxReader.h"
#include "stores/Motor_ParamManager.h"

namespace {

// Searches for a substring, so a check can name just the telling part of a message, such as
// "already exists". A matching line from any earlier step of the same test counts too.
bool Logged(const QString& text)
{
    for (const QString& line : Global::LogLines().Lines())
    {
        if (line.contains(text))
        {
            return true;
        }
    }
    return false;
}

// The members are destroyed in reverse order, so the store is gone before the working directory
// object that was created ahead of it.
class ParamWorkbookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // QDir::mkdir returns false for a folder that already exists, so this also asserts a fresh
        // working directory. A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("Config")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VANTRIQ_SHIPPED_DATABASE),
                                QStringLiteral("Config/Vantriq.db")));
        Global::LogLines().Clear();
        m_store = std::make_unique<Motor_ParamManager>();
        m_store->OpenSQLite();
    }
    TempWorkDir m_dir;
    std::unique_ptr<Motor_ParamManager> m_store;
};

// Every read-back property of a row, as one text, for comparison; doubles at 17 significant
// digits, so they compare exactly.
std::string Fields(const Motor_Parameter& r)
{
    // Gives a missing text its own mark, so that "no value" and "empty value" compare as
    // different. A set value that was absent before the export must come back absent, not as an
    // empty string.
    auto opt = [](const std::optional<QString>& s) { return s ? *s : QStringLiteral("<none>"); };
    // Keeps the order of the kHeader columns and stops at Yaxes; Import and Children are not
    // compared. When two rows differ, the position between the separators tells which property it
    // was.
    return QStringList{r.sCode(),
                       QString::number(r.SubIndex()),
                       r.Name(),
                       r.Desc(),
                       r.DataType(),
                       r.Prop(),
                       QString::number(r.Maximum(), 'g', 17),
                       QString::number(r.Minimum(), 'g', 17),
                       r.VDef(),
                       r.Unit(),
                       r.User(),
                       r.Group(),
                       r.Remark(),
                       r.Range(),
                       QString::number(r.Number()),
                       QString::number(r.Code()),
                       QString::number(static_cast<int>(r.Type())),
                       QString::number(r.IsReadOnly()),
                       QString::number(r.IsWriteOnly()),
                       QString::number(r.IsEdit()),
                       QString::number(r.IsChanged()),
                       QString::number(r.TxCount()),
                       QString::number(r.RxCount()),
                       QString::number(r.DataSize()),
                       QString::number(r.ValueI()),
                       QString::number(r.ValueF(), 'g', 17),
                       opt(r.Value()),
                       opt(r.ValSet()),
                       opt(r.ValFmt()),
                       QString::number(r.IsRead()),
                       opt(r.Status()),
                       QString::number(r.Invalid()),
                       QString::number(r.Color(), 16),
                       QString::number(r.SetColor(), 16),
                       QString::number(r.Yaxes())}
        .join(QStringLiteral(" | "))
        .toStdString();
}

// The expected columns in sheet order, 37 in all. A column added, dropped or moved in the store
// has to be matched here, and in Fields if its value should survive a round trip.
const QStringList kHeader = {
    "sCode",  "SubIndex",   "Name",        "Desc",   "DataType",  "Prop",    "Maximum", "Minimum",
    "VDef",   "Unit",       "User",        "Group",  "Remark",    "Range",   "Number",  "Code",
    "Type",   "IsReadOnly", "IsWriteOnly", "IsEdit", "IsChanged", "TxCount", "RxCount", "DataSize",
    "ValueI", "ValueF",     "Value",       "ValSet", "ValFmt",    "IsRead",  "Status",  "Invalid",
    "Color",  "SetColor",   "Yaxes",       "Import", "Children"};

} // namespace

TEST_F(ParamWorkbookTest, ExportThenImportRoundTripsEveryField)
{
    // Give the rows the state a session leaves: values, set values, results, colours, counts.
    int i = 0;
    // The raw pointers do not keep the lists alive, so the store must hold on to both lists during
    // the loop. The counter runs on across them: with 41 servo and 32 SDO rows it goes from 1 to
    // 73, which makes the values differ between rows.
    for (const auto* list : {m_store->Items().get(), m_store->SDOs().get()})
    {
        for (const auto& row : *list)
        {
            ++i;
            row->set_Value(QStringLiteral("%1.25").arg(i));
            // Every third row has no set value at all, which the import must not turn into an
            // empty text.
            row->set_ValSet(i % 3 == 0 ? std::optional<QString>() : QStringLiteral("v%1").arg(i));
            // An empty text and no text are both an empty cell; a result is either.
            row->set_Status(i % 2 == 0 ? std::optional<QString>(QStringLiteral("超时"))
                                       : std::nullopt);
            row->set_Color(Motor_Parameter::kColorChanged);
            row->set_SetColor(Motor_Parameter::kColorVerified);
            // The flags and optional texts use different divisors, so they occur in many
            // combinations. Row 60, for example, has a status but no set value, is not read and is
            // invalid; row 1 is the opposite in all four.
            row->set_IsRead(i % 4 != 0);
            row->set_IsChanged(true);
            row->set_Invalid(i % 5 == 0);
            row->set_TxCount(i);
            row->set_RxCount(2 * i);
            // For the first row this is 1152921504606846977. Doubles of that size are 256 apart,
            // so a detour through one would return ...976 and fail the comparison. The other rows
            // cover negative numbers.
            row->set_ValueI(i == 1 ? (std::int64_t{1} << 60) + 1 : -i); // beyond a double's digits
            // Most of these are endless fractions, such as 1/3, which come back exact only if
            // enough digits are stored.
            row->set_ValueF(i / 3.0);
            // The second row is at index 1, where both bounds are checked again below. Cut to 15
            // digits they would read back as 0.3 and -1.
            if (i == 2)
            {
                // Bounds that need all 17 digits to read back the same.
                row->set_Maximum(0.30000000000000004);
                row->set_Minimum(-1.0000000000000002);
            }
            row->set_Remark(QStringLiteral("备注 \"%1\"").arg(i));
            row->set_Number(i);
            row->set_Yaxes(i % 4);
        }
    }
    ASSERT_TRUE(m_store->Export(QStringLiteral("PRM_1.xlsx")));
    // The loop set Value but not VDef. The import takes Value from the VDef column, so the two
    // have to agree for the value to survive.
    EXPECT_EQ(m_store->Items()->front()->VDef(), QStringLiteral("1.25")); // live rows: VDef = Value

    Motor_ParameterList svr;
    Motor_ParameterList sdo;
    ASSERT_TRUE(Motor_ParamManager::OpenExcel(QStringLiteral("PRM_1.xlsx"), svr, sdo));
    EXPECT_TRUE(Logged(QStringLiteral("伺服参数: 41个")));
    EXPECT_TRUE(Logged(QStringLiteral("SDO参数: 32个")));
    const auto items = m_store->Items();
    const auto sdos = m_store->SDOs();
    // Stops the test here on a wrong count, because the loops below use the same index for both
    // lists.
    ASSERT_EQ(svr.size(), items->size());
    ASSERT_EQ(sdo.size(), sdos->size());
    // Exact equality is intended. EXPECT_DOUBLE_EQ tolerates a few neighbouring doubles and would
    // accept 0.3, which is just one step away.
    EXPECT_EQ(svr[1]->Maximum(), 0.30000000000000004);
    EXPECT_EQ(svr[1]->Minimum(), -1.0000000000000002);
    // Rows are paired by position, so a changed row order fails as well as a changed value.
    for (size_t k = 0; k < svr.size(); ++k)
    {
        EXPECT_EQ(Fields(*svr[k]), Fields(*(*items)[k])) << "servo row " << k;
    }
    for (size_t k = 0; k < sdo.size(); ++k)
    {
        EXPECT_EQ(Fields(*sdo[k]), Fields(*(*sdos)[k])) << "SDO row " << k;
    }
}

// Checks the column list in two places, as returned by Columns() and as written to the first row
// of both sheets, so the two cannot drift apart.
TEST_F(ParamWorkbookTest, HeaderHoldsThePropertyNamesInOrder)
{
    EXPECT_EQ(Motor_ParamManager::Columns(), kHeader);
    ASSERT_TRUE(m_store->Export(QStringLiteral("PRM_h.xlsx")));
    XlsxReader reader;
    ASSERT_TRUE(reader.Open(QStringLiteral("PRM_h.xlsx")));
    // The order of the sheets counts too: servo rows first, SDO rows second.
    EXPECT_EQ(reader.SheetNames(),
              (QStringList{QStringLiteral("伺服参数"), QStringLiteral("SDO参数")}));
    for (const QString& sheet : reader.SheetNames())
    {
        std::vector<WorkbookRow> rows;
        ASSERT_TRUE(reader.ReadSheet(sheet, rows));
        // Guards the access to rows[0] below.
        ASSERT_FALSE(rows.empty());
        QStringList header;
        for (const WorkbookCell& cell : rows[0])
        {
            header.append(cell.text);
        }
        EXPECT_EQ(header, kHeader);
    }
}

// By default Export refuses a path that is taken; overwriting has to be asked for with
// Existing::Replace. The refusals come first, so the later success also shows that they left the
// store usable.
TEST_F(ParamWorkbookTest, ExportNeverDestroysAnExistingFile)
{
    const QByteArray original = "an earlier parameter file";
    // The content is deliberately not a workbook. Unchanged bytes prove the refusal, and a
    // successful OpenExcel afterwards proves the replacement.
    ASSERT_TRUE(WriteAll(QStringLiteral("PRM_old.xlsx"), original));
    EXPECT_FALSE(m_store->Export(QStringLiteral("PRM_old.xlsx")));
    EXPECT_EQ(ReadAll(QStringLiteral("PRM_old.xlsx")), original);
    EXPECT_TRUE(Logged(QStringLiteral("already exists")));

    // An empty path and a path into a folder that does not exist both give false.
    EXPECT_FALSE(m_store->Export(QString()));
    EXPECT_FALSE(m_store->Export(QStringLiteral("missing/PRM_x.xlsx")));

    // The replacing export used in place of delete-then-export: the old file stays until the new
    // one is complete, then the new one is there.
    ASSERT_TRUE(m_store->Export(QStringLiteral("PRM_old.xlsx"), XlsxWriter::Existing::Replace));
    Motor_ParameterList svr;
    Motor_ParameterList sdo;
    EXPECT_TRUE(Motor_ParamManager::OpenExcel(QStringLiteral("PRM_old.xlsx"), svr, sdo));
    EXPECT_EQ(svr.size(), 41u);
    // Looks over the folder after the refused exports as well as the replacing one: none of them
    // may leave a temporary file behind.
    EXPECT_EQ(QDir().entryList({QStringLiteral("*.tmp")}, QDir::Files), QStringList());
}

// The cells carry no address of their own, so their place in the row decides the column. Shared
// strings are indexes into the list passed to MinimalWorkbook: 0 is sCode, 7 is IqRef.
TEST_F(ParamWorkbookTest, HandMadeWorkbookWithoutSdoSheet)
{
    // Shared and inline strings, booleans, a number for a text column, a blank row, an unknown
    // column and Range (ignored); no "SDO参数" sheet.
    const QByteArray sheet =
        "<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>Name</t></is></c>"
        "<c t=\"s\"><v>1</v></c><c t=\"s\"><v>2</v></c><c t=\"s\"><v>3</v></c><c "
        "t=\"s\"><v>4</v></c>"
        "<c t=\"s\"><v>5</v></c><c t=\"s\"><v>6</v></c></row>"
        "<row r=\"2\"><c t=\"inlineStr\"><is><t>0x2010</t></is></c><c t=\"s\"><v>7</v></c>"
        "<c t=\"b\"><v>0</v></c><c><v>18.5</v></c><c t=\"inlineStr\"><is><t>F32</t></is></c>"
        "<c><v>42</v></c><c t=\"inlineStr\"><is><t>x</t></is></c><c t=\"inlineStr\"><is><t>0 - "
        "1</t></is></c></row>"
        "<row r=\"4\"><c t=\"inlineStr\"><is><t>2011</t></is></c><c "
        "t=\"inlineStr\"><is><t>SpdRef</t></is></c>"
        "<c t=\"b\"><v>1</v></c></row>";
    // Put together, the header reads sCode, Name, IsRead, Maximum, DataType, VDef, Unknown, Range.
    // Row 2 fills all eight columns, while row 4 stops after IsRead and leaves the rest of its
    // properties unset.
    ASSERT_TRUE(WriteZip(QStringLiteral("hand.xlsx"),
                         MinimalWorkbook({{QStringLiteral("伺服参数"), sheet}},
                                         {QStringLiteral("sCode"), QStringLiteral("IsRead"),
                                          QStringLiteral("Maximum"), QStringLiteral("DataType"),
                                          QStringLiteral("VDef"), QStringLiteral("Unknown"),
                                          QStringLiteral("Range"), QStringLiteral("IqRef")})));
    Motor_ParameterList svr;
    Motor_ParameterList sdo;
    // One readable sheet is enough for true. The missing SDO sheet shows up as an empty list and a
    // log line.
    EXPECT_TRUE(Motor_ParamManager::OpenExcel(QStringLiteral("hand.xlsx"), svr, sdo));
    // Rows 2 and 4 count; the header and the gap at row 3 do not.
    ASSERT_EQ(svr.size(), 2u);
    EXPECT_TRUE(sdo.empty());
    EXPECT_TRUE(Logged(QStringLiteral("伺服参数: 2个")));
    EXPECT_TRUE(
        Logged(QStringLiteral("打开SDO参数表错误! the workbook has no sheet named \"SDO参数\"")));
    EXPECT_EQ(svr[0]->Name(), QStringLiteral("IqRef"));
    // Codes are hexadecimal with or without the prefix: "0x2010" here and plain "2011" in the next
    // row.
    EXPECT_EQ(svr[0]->Code(), 0x2010);
    EXPECT_FALSE(svr[0]->IsRead());
    EXPECT_DOUBLE_EQ(svr[0]->Maximum(), 18.5);
    EXPECT_EQ(svr[0]->Type(), DATA_TYPE::F32);
    // The number cell 42 sits in the VDef column, becomes the text "42" without a decimal part and
    // ends up in Value.
    EXPECT_EQ(svr[0]->Value(), QStringLiteral("42"));
    EXPECT_EQ(svr[1]->Code(), 0x2011);
    EXPECT_TRUE(svr[1]->IsRead());
    EXPECT_FALSE(m_store->Items()->empty()); // the store is untouched
}

// Moves from a missing file to a file of the wrong kind to a workbook with one bad sheet. The
// first two give false; the last gives true, because the sheets are judged separately.
TEST_F(ParamWorkbookTest, BadInputIsLoggedPerSheet)
{
    // Both lists start with a row, so it shows that they are emptied even when the file cannot be
    // opened.
    Motor_ParameterList svr{std::make_shared<Motor_Parameter>()};
    Motor_ParameterList sdo{std::make_shared<Motor_Parameter>()};
    EXPECT_FALSE(Motor_ParamManager::OpenExcel(QStringLiteral("none.xlsx"), svr, sdo));
    EXPECT_TRUE(svr.empty() && sdo.empty()); // replaced first

    ASSERT_TRUE(WriteAll(QStringLiteral("fake.xlsx"), "not a workbook"));
    EXPECT_FALSE(Motor_ParamManager::OpenExcel(QStringLiteral("fake.xlsx"), svr, sdo));
    EXPECT_TRUE(Logged(QStringLiteral("打开伺服参数表错误! not a workbook")));
    EXPECT_TRUE(Logged(QStringLiteral("打开SDO参数表错误! not a workbook")));

    // A servo cell that does not fit its property fails that sheet only.
    ASSERT_TRUE(
        WriteZip(QStringLiteral("bad.xlsx"),
                 MinimalWorkbook({{QStringLiteral("伺服参数"),
                                   "<row><c t=\"inlineStr\"><is><t>Maximum</t></is></c></row>"
                                   "<row><c t=\"inlineStr\"><is><t>abc</t></is></c></row>"},
                                  {QStringLiteral("SDO参数"),
                                   "<row><c t=\"inlineStr\"><is><t>Name</t></is></c></row>"
                                   "<row><c t=\"inlineStr\"><is><t>x</t></is></c></row>"}},
                                 {})));
    // "abc" is no number for Maximum, so the servo list ends up empty while the SDO sheet still
    // delivers its row.
    EXPECT_TRUE(Motor_ParamManager::OpenExcel(QStringLiteral("bad.xlsx"), svr, sdo));
    EXPECT_TRUE(svr.empty());
    EXPECT_EQ(sdo.size(), 1u);
    // The row number in the message counts the header as row 1, so the first data row is row 2.
    EXPECT_TRUE(Logged(
        QStringLiteral("打开伺服参数表错误! row 2, column Maximum: \"abc\" is not a number")));
}

// A csv file has no sheets: its rows go to the servo list and the SDO list stays empty.
TEST_F(ParamWorkbookTest, CsvImportsAsServoRows)
{
    // The text starts with a UTF-8 byte order mark, which must not become part of the name sCode.
    // In the source, the "s" ends the hex escape; a header beginning with a digit or a letter from
    // a to f would be swallowed by it. The quoted "1,5" is one field, and the last field of the
    // second row is empty.
    ASSERT_TRUE(WriteAll(QStringLiteral("params.csv"),
                         "\xEF\xBB\xBFsCode,Name,Prop,DataType,VDef,IsRead,Maximum\r\n"
                         "0x2001,MechOffset,读写,F32,\"1,5\",False,3.5\r\n"
                         "0x2002,MechPos,只读,u16,7,True,\r\n"));
    Motor_ParameterList svr;
    Motor_ParameterList sdo;
    EXPECT_TRUE(Motor_ParamManager::OpenExcel(QStringLiteral("params.csv"), svr, sdo));
    ASSERT_EQ(svr.size(), 2u);
    EXPECT_TRUE(sdo.empty());
    EXPECT_EQ(svr[0]->Code(), 0x2001);
    EXPECT_EQ(svr[0]->Value(), QStringLiteral("1,5"));
    EXPECT_FALSE(svr[0]->IsRead());
    EXPECT_DOUBLE_EQ(svr[0]->Maximum(), 3.5);
    EXPECT_EQ(svr[1]->Type(), DATA_TYPE::U16);
    // There is no IsReadOnly column, so the flag comes from the text in Prop.
    EXPECT_TRUE(svr[1]->IsReadOnly());
    // The absence of SDO rows is no error for a csv file, unlike a workbook without that sheet.
    EXPECT_FALSE(Logged(QStringLiteral("错误")));
}

// Checks against an independent library in both directions, since a reader and writer that share a
// mistake would still pass a round trip of their own.
TEST_F(ParamWorkbookTest, CrossCheckWithOpenpyxl)
{
    // Introduces the variable python that the RunPython calls below take.
    VANTRIQ_REQUIRE_OPENPYXL(python);
    // A workbook written by openpyxl imports.
    const QString write =
        QStringLiteral("import sys, openpyxl\n"
                       "wb = openpyxl.Workbook()\n"
                       "ws = wb.active\n"
                       "ws.title = '伺服参数'\n"
                       "ws.append(['sCode', 'Name', 'Maximum', 'IsRead', 'VDef', 'SubIndex'])\n"
                       "ws.append(['0x2016', 'LocRef', 1000.0, False, '3.25', 0])\n"
                       "sdo = wb.create_sheet('SDO参数')\n"
                       "sdo.append(['sCode', 'SubIndex', 'Name', 'DataType'])\n"
                       "sdo.append(['0x1018', 4, 'SerialNumber', 'U32'])\n"
                       "wb.save(sys.argv[1])\n");
    RunPython(python, write, {QStringLiteral("theirs.xlsx")});
    Motor_ParameterList svr;
    Motor_ParameterList sdo;
    ASSERT_TRUE(Motor_ParamManager::OpenExcel(QStringLiteral("theirs.xlsx"), svr, sdo));
    ASSERT_EQ(svr.size(), 1u);
    ASSERT_EQ(sdo.size(), 1u);
    EXPECT_EQ(svr[0]->Code(), 0x2016);
    EXPECT_DOUBLE_EQ(svr[0]->Maximum(), 1000.0);
    EXPECT_FALSE(svr[0]->IsRead());
    EXPECT_EQ(svr[0]->Value(), QStringLiteral("3.25"));
    EXPECT_EQ(sdo[0]->SubIndex(), 4);
    EXPECT_EQ(sdo[0]->Type(), DATA_TYPE::U32);

    // Our export opens in openpyxl with the cells our reader sees.
    ASSERT_TRUE(m_store->Export(QStringLiteral("ours.xlsx")));
    // Prints one nested array: for each sheet its title and its rows, where an empty cell becomes
    // null. Below, sheet[0] is therefore the title and sheet[1] the rows.
    const QString dump = QStringLiteral(
        "import json, sys, openpyxl\n"
        "wb = openpyxl.load_workbook(sys.argv[1])\n"
        "print(json.dumps([[ws.title, [[c.value for c in r] for r in ws.iter_rows()]] for ws in "
        "wb.worksheets]))\n");
    const QJsonArray got =
        QJsonDocument::fromJson(RunPython(python, dump, {QStringLiteral("ours.xlsx")})).array();
    XlsxReader reader;
    ASSERT_TRUE(reader.Open(QStringLiteral("ours.xlsx")));
    ASSERT_EQ(got.size(), reader.SheetNames().size());
    for (qsizetype s = 0; s < got.size(); ++s)
    {
        const QJsonArray sheet = got[s].toArray();
        EXPECT_EQ(sheet[0].toString(), reader.SheetNames()[s]);
        std::vector<WorkbookRow> rows;
        ASSERT_TRUE(reader.ReadSheet(reader.SheetNames()[s], rows));
        const QJsonArray theirRows = sheet[1].toArray();
        ASSERT_EQ(static_cast<size_t>(theirRows.size()), rows.size());
        for (size_t r = 0; r < rows.size(); ++r)
        {
            const QJsonArray theirs = theirRows[static_cast<qsizetype>(r)].toArray();
            for (qsizetype c = 0; c < theirs.size(); ++c)
            {
                // openpyxl pads its rows to the width of the sheet, while a row from our reader
                // may be shorter. A cell past its end is treated as empty.
                const WorkbookCell mine = static_cast<size_t>(c) < rows[r].size()
                                              ? rows[r][static_cast<size_t>(c)]
                                              : WorkbookCell();
                const QJsonValue v = theirs[c];
                // Row and column are counted from 1, as a spreadsheet shows them; the sheet is
                // counted from 0.
                SCOPED_TRACE(QStringLiteral("sheet %1 row %2 column %3")
                                 .arg(s)
                                 .arg(r + 1)
                                 .arg(c + 1)
                                 .toStdString());
                // The kind found by our reader decides what openpyxl must have seen, so a number
                // stored as text is noticed too.
                switch (mine.kind)
                {
                case WorkbookCell::Kind::Empty:
                    EXPECT_TRUE(v.isNull());
                    break;
                case WorkbookCell::Kind::Text:
                    EXPECT_EQ(v.toString(), mine.text);
                    break;
                case WorkbookCell::Kind::Number:
                    EXPECT_DOUBLE_EQ(v.toDouble(), mine.number);
                    break;
                case WorkbookCell::Kind::Bool:
                    // toBool() gives false for a value that is not a boolean, so without this
                    // check a wrong cell type would pass whenever the flag is false.
                    ASSERT_TRUE(v.isBool());
                    EXPECT_EQ(v.toBool(), mine.flag);
                    break;
                }
            }
        }
    }
}
