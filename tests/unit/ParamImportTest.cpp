#include <gtest/gtest.h>

#include "records/Motor_Parameter.h"
#include "stores/ParamImport.h"

// Comparing a workbook's rows with the CAN tables: which rows are named, compared and marked,
// the numeric comparison, and the suggested export name.
namespace {

Motor_ParameterPtr Row(int code, const QString& name, const QString& prop, const QString& value)
{
    auto row = std::make_shared<Motor_Parameter>();
    row->set_Code(static_cast<std::uint16_t>(code));
    row->set_Name(name);
    row->set_Prop(prop);
    row->set_Value(value);
    return row;
}

// A file row: what the store's workbook reader gives back (Code, Name and the value in VDef).
Motor_ParameterPtr FileRow(int code, const QString& name, const QString& vdef)
{
    auto row = std::make_shared<Motor_Parameter>();
    row->set_Code(static_cast<std::uint16_t>(code));
    row->set_Name(name);
    row->set_VDef(vdef);
    return row;
}

constexpr std::uint32_t kBefore = Motor_Parameter::kColorChanged;

TEST(ParamImportTest, ValuesCompareAsNumbersAndTextThatIsNoNumberIsZero)
{
    struct Case
    {
        const char* value;
        const char* file;
        bool same;
    };
    const Case cases[] = {
        {"1.5", "1.50", true},     {"1", "1.0", true},      {"0", "abc", true},
        {"", "0", true},           {"1000", "1,000", true}, {" 12 ", "1.2e1", true},
        {"-0", "0", true},         {"0", "NaN", true},      {"0", "∞", true},
        {"1.5", "1.6", false},     {"3", "abc", false},     {"0x10", "16", false},
        {"65535", "65534", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.value) + " / " + c.file);
        EXPECT_EQ(ParamImport::SameNumber(QString::fromUtf8(c.value), QString::fromUtf8(c.file)),
                  c.same);
    }
}

TEST(ParamImportTest, NamedRowsTurnGreyAndDifferingSettableRowsTakeTheFileText)
{
    const Motor_ParameterList items{
        Row(0x2001, "same", "设定", "1.5"), Row(0x2002, "differs", "设定", "7"),
        Row(0x2003, "cfg", "配置", "4"),    Row(0x2004, "absent", "设定", "1"),
        Row(0x2005, "dup", "设定", "1"),    Row(0x2005, "dup", "设定", "9"),
        Row(0x2006, "Case", "设定", "1"),
    };
    const Motor_ParameterList sdos{
        Row(0x7005, "mode", "读写", "1"),
        Row(0x6040, "control", "读写", "0"),
        Row(0x6041, "status", "只读", "5"),
        Row(0x6081, "speed", "写", "100"),
    };
    for (const Motor_ParameterList* table : {&items, &sdos})
    {
        for (const Motor_ParameterPtr& row : *table)
        {
            row->set_ValSet(QStringLiteral("old"));
            row->set_Color(kBefore);
            // The last write of each was confirmed by the drive.
            row->set_SetColor(Motor_Parameter::kColorVerified);
        }
    }
    const Motor_ParameterList fileSvr{
        FileRow(0x2001, "same", "1.50"), FileRow(0x2002, "differs", " 8.0 "),
        FileRow(0x2003, "cfg", "99"),    FileRow(0x2005, "dup", "2"),
        FileRow(0x2006, "case", "5"),    FileRow(0x2999, "unknown", "1"),
    };
    const Motor_ParameterList fileSdo{
        FileRow(0x7005, "mode", "3"),
        FileRow(0x6040, "control", "15"),
        FileRow(0x6041, "status", "6"),
        FileRow(0x6081, "speed", "100"),
    };
    int cfgChanged = 0;
    QObject::connect(items[2].get(), &ViewModelBase::PropertyChanged,
                     [&cfgChanged] { ++cfgChanged; });

    const ParamImport::Counts counts = ParamImport::Mark(items, sdos, fileSvr, fileSdo);
    EXPECT_EQ(counts, (ParamImport::Counts{3, 2, 2, 1}));

    struct Expect
    {
        Motor_ParameterPtr row;
        QString valSet;
        std::uint32_t color;
    };
    const Expect expects[] = {
        {items[0], "", ParamImport::kFoundColor},
        // The file's text as it stands, blanks and all.
        {items[1], " 8.0 ", ParamImport::kDifferColor},
        // Named but not a "设定" row: greyed, never compared, and what the user typed stays.
        {items[2], "old", ParamImport::kFoundColor},
        // Not in the file: untouched.
        {items[3], "old", kBefore},
        // The first of two rows with the same code and name takes the file row.
        {items[4], "2", ParamImport::kDifferColor},
        {items[5], "old", kBefore},
        // Names match exactly, case included.
        {items[6], "old", kBefore},
        // The run mode is greyed, never compared: its set value stays.
        {sdos[0], "old", ParamImport::kFoundColor},
        {sdos[1], "15", ParamImport::kDifferColor},
        // A permission without "写" leaves the row untouched, whatever the file says.
        {sdos[2], "old", kBefore},
        {sdos[3], "", ParamImport::kFoundColor},
    };
    for (const Expect& e : expects)
    {
        SCOPED_TRACE(e.row->Name().toStdString());
        EXPECT_EQ(e.row->ValSet().value_or(QString()), e.valSet);
        EXPECT_EQ(e.row->Color(), e.color);
    }
    // Only the colour changed: one notice, no more.
    EXPECT_EQ(cfgChanged, 1);
    // A set value the import put there shows as imported, not as a write the drive confirmed;
    // a compared row left without a set value loses that colour too.
    EXPECT_EQ(items[1]->SetColor(), ParamImport::kImportedSetColor);
    EXPECT_EQ(sdos[1]->SetColor(), ParamImport::kImportedSetColor);
    EXPECT_EQ(items[0]->SetColor(), Motor_Parameter::kColorUnchanged);
    EXPECT_EQ(items[3]->SetColor(), Motor_Parameter::kColorVerified);
    EXPECT_EQ(ParamImport::LogText(counts),
              QStringLiteral("参数导入: 伺服:3个, SDO:2个, 差异参数: 伺服:2个, SDO:1个"));
}

TEST(ParamImportTest, ASecondImportResetsOnlyTheRowsItsFileNames)
{
    const Motor_ParameterList items{Row(0x2001, "a", "设定", "1"), Row(0x2002, "b", "设定", "1")};
    ParamImport::Mark(items, {}, {FileRow(0x2001, "a", "5"), FileRow(0x2002, "b", "6")}, {});
    ASSERT_EQ(items[1]->Color(), ParamImport::kDifferColor);

    const ParamImport::Counts second =
        ParamImport::Mark(items, {}, {FileRow(0x2001, "a", "1")}, {});
    EXPECT_EQ(second, (ParamImport::Counts{1, 0, 0, 0}));
    EXPECT_EQ(items[0]->ValSet().value_or(QString()), QString());
    EXPECT_EQ(items[0]->Color(), ParamImport::kFoundColor);
    EXPECT_EQ(items[1]->ValSet(), QStringLiteral("6"));
    EXPECT_EQ(items[1]->Color(), ParamImport::kDifferColor);
}

TEST(ParamImportTest, TheExportNameCarriesTheModelSafelyAndTheLocalTime)
{
    const QDateTime when(QDate(2025, 1, 2), QTime(3, 4, 5));
    struct Case
    {
        QString model;
        QString name;
    };
    const Case cases[] = {
        {"T35K", "PRM_T35K_20250102_030405.xlsx"},
        {"VQ-IS60", "PRM_VQ-IS60_20250102_030405.xlsx"},
        // A drive's text can lead nowhere else and breaks no line.
        {"../../etc/x", "PRM_....etcx_20250102_030405.xlsx"},
        {"C:\\tmp\\m", "PRM_Ctmpm_20250102_030405.xlsx"},
        {QStringLiteral("A\nB\tC") + QChar(0), "PRM_ABC_20250102_030405.xlsx"},
        {"伺服", "PRM_伺服_20250102_030405.xlsx"},
        {"", "PRM__20250102_030405.xlsx"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ParamImport::ExportFileName(c.model, when), c.name);
    }
}

} // namespace
