#include <gtest/gtest.h>

#include <QStringList>

#include "stores/ParamFilter.h"

namespace {

Motor_ParameterPtr Row(const QString& name, const QString& prop, DATA_TYPE type,
                       std::optional<QString> value, std::optional<QString> set,
                       bool invalid = false)
{
    auto row = std::make_shared<Motor_Parameter>();
    row->set_Name(name);
    row->set_Prop(prop);
    row->set_Type(type);
    row->set_Value(std::move(value));
    row->set_ValSet(std::move(set));
    row->set_Invalid(invalid);
    row->set_IsRead(true);
    return row;
}

// A small table with one row per rule: the permission groups, a text read-only row, set values
// that differ from the value, equal it, or are empty, and an invalid SDO row.
Motor_ParameterList Servo()
{
    return {Row("cfg", "配置", DATA_TYPE::U8, "1", std::nullopt),
            Row("setSame", "设定", DATA_TYPE::F32, "1.5", "1.5"),
            Row("setDiff", "设定", DATA_TYPE::F32, "1.5", "1.50"),
            Row("setEmpty", "设定", DATA_TYPE::U16, "7", QString()),
            Row("rw", "读写", DATA_TYPE::S32, "0", "5"),
            Row("roNum", "只读", DATA_TYPE::U32, "9", std::nullopt),
            Row("roText", "只读", DATA_TYPE::STR, "T35K", std::nullopt)};
}

Motor_ParameterList Sdo()
{
    return {Row("mode", "RW", DATA_TYPE::U8, "1", "2"),
            Row("missing", "RW", DATA_TYPE::U8, std::nullopt, "3", true),
            Row("kt", "RW", DATA_TYPE::F32, "0.5", std::nullopt),
            Row("same", "RO", DATA_TYPE::U8, "4", "4")};
}

QStringList Names(const Motor_ParameterList& rows)
{
    QStringList names;
    for (const auto& row : rows)
    {
        names << row->Name();
    }
    return names;
}

QStringList Ticked(const Motor_ParameterList& rows)
{
    QStringList names;
    for (const auto& row : rows)
    {
        if (row->IsRead())
        {
            names << row->Name();
        }
    }
    return names;
}

struct FilterCase
{
    const char* Text;
    QStringList ServoShown;
    QStringList SdoShown;
    QStringList TickedAfter; // IsRead of the servo rows afterwards
};

TEST(ParamFilterTest, EachFilterTextKeepsTheRowsOfItsRuleInStoreOrder)
{
    const QStringList all{"cfg", "setSame", "setDiff", "setEmpty", "rw", "roNum", "roText"};
    const QStringList validSdo{"mode", "kt", "same"};
    const FilterCase cases[] = {
        {"全部", all, validSdo, all},
        {"配置", {"cfg"}, validSdo, all},
        {"设定", {"setSame", "setDiff", "setEmpty"}, validSdo, all},
        {"读写", {"rw"}, validSdo, all},
        {"只读", {"roNum", "roText"}, validSdo, all},
        // Numbers only, and exactly those take part in the timed read, shown or not.
        {"只读-数值", {"roNum"}, validSdo, {"roNum"}},
        // Ordinal text comparison: "1.50" differs from "1.5"; only "设定" servo rows; the SDO
        // rule has no permission test and keeps an invalid row that differs.
        {"导入差异", {"setDiff"}, {"mode", "missing"}, all},
    };
    ASSERT_EQ(std::size(cases), static_cast<size_t>(ParamFilter::Texts().size()));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const FilterCase& c = cases[i];
        const QString text = QString::fromUtf8(c.Text);
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParamFilter::Texts()[static_cast<int>(i)], text);
        const Motor_ParameterList servo = Servo();
        const Motor_ParameterList sdo = Sdo();
        EXPECT_EQ(Names(ParamFilter::Servo(servo, text)), c.ServoShown);
        EXPECT_EQ(Names(ParamFilter::Sdo(sdo, text)), c.SdoShown);
        EXPECT_EQ(Ticked(servo), c.TickedAfter);
    }
}

TEST(ParamFilterTest, ResultsHoldTheStoresRowObjectsAndOnlyTheNumericFilterTicks)
{
    const Motor_ParameterList servo = Servo();
    const Motor_ParameterList shown = ParamFilter::Servo(servo, QStringLiteral("只读"));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].get(), servo[5].get());

    // The quiet form (a list re-filtered after the store replaced it) changes no tick.
    EXPECT_EQ(Names(ParamFilter::ServoRows(servo, QStringLiteral("只读-数值"))),
              QStringList{"roNum"});
    EXPECT_EQ(Ticked(servo).size(), servo.size());

    // A text that merely contains the import-difference word takes its rule; an unknown text
    // matches a Prop exactly or nothing.
    EXPECT_EQ(Names(ParamFilter::Servo(servo, QStringLiteral("[导入差异]"))),
              QStringList{"setDiff"});
    EXPECT_TRUE(ParamFilter::Servo(servo, QStringLiteral("只")).empty());
    EXPECT_EQ(Names(ParamFilter::ValidSdo(Sdo())), (QStringList{"mode", "kt", "same"}));
}

} // namespace
