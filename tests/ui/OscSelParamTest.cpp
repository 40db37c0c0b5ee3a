/*
 * Drives the parameter picker through the static functions of OscSelParam, with real widgets on
 * screen. A test fills the store with rows, opens the picker with ShowParam for an owner, a tag
 * and a callback, then clicks a button or closes the window and checks the picker's static state
 * together with what the callback recorded. The callers share one picker, so several checks deal
 * with a second caller taking it over and with owners or tags deleted while it is open.
 */
#include <QLineEdit>
#include <QVBoxLayout>

#include "OscUiFixture.h"

namespace {
using OscUiFixture::Row;

// A shown owner window with two name boxes, as the configuration dialog has them.
struct Owner
{
    Owner()
    {
        // The boxes are created without a parent; addWidget gives them to the window, which
        // deletes them with itself.
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(first);
        layout->addWidget(second);
        window.setGeometry(100, 80, 300, 200);
        window.show();
        // EXPECT, since a fatal assertion returns from its function and cannot be used in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
    QLineEdit* first = new QLineEdit;
    QLineEdit* second = new QLineEdit;
};

// Records what the picker hands over. The callback keeps a pointer to this object, so the object
// must stay in place as long as the callback can still be called.
struct Choice
{
    int Calls = 0;
    QObject* Tag = nullptr;
    Motor_ParameterPtr Parameter;

    OscSelParam::ParamClick Callback()
    {
        return [this](QObject* tag, const Motor_ParameterPtr& parameter) {
            ++Calls;
            Tag = tag;
            Parameter = parameter;
        };
    }
};

// Null without a picker window or when its panel is of another type. The tests use the result
// unchecked, so they call this only while a picker is open.
OscSelParam* Panel()
{
    WinTemplate* window = OscSelParam::PickerWindow();
    return window != nullptr ? qobject_cast<OscSelParam*>(window->Panel()) : nullptr;
}

class OscSelParamTest : public OscUiFixture::Test
{};

TEST_F(OscSelParamTest, OffersOnlyReadOnlyNumericRowsWithTheirTypeColourAndTooltip)
{
    SetRows(
        {Row(0x3001, QStringLiteral("mechVel"), QStringLiteral("机械速度"), DATA_TYPE::F32, true),
         Row(0x2005, QStringLiteral("kp"), QStringLiteral("比例增益"), DATA_TYPE::F32, false),
         Row(0x3002, QStringLiteral("ver"), QStringLiteral("版本"), DATA_TYPE::STR, true),
         Row(0x3003, QStringLiteral("iq"), QStringLiteral("<b>电流</b>"), DATA_TYPE::S16, true),
         Row(0x300A, QStringLiteral("st"), QStringLiteral("状态"), DATA_TYPE::U8, true),
         Row(0x300B, QStringLiteral("<i>pos</i>"), QStringLiteral("位置"), DATA_TYPE::S32, true)});
    Owner owner;
    Choice choice;
    OscSelParam::ShowParam(owner.first, owner.first, m_store->Items(), choice.Callback());
    ASSERT_TRUE(OscSelParam::PickerOpen());
    WinTemplate* window = OscSelParam::PickerWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("选择参数"));
    EXPECT_EQ(window->pos(), QPoint(owner.window.x() + owner.window.width(), owner.window.y()))
        << "opens to the right of its owner";
    EXPECT_FALSE(window->isModal());

    struct Expected
    {
        int Code;
        const char* Type;
        // Alpha comes first, so the leading FF means opaque; s16 and s32 share one colour.
        QRgb Color;
        const char* ToolTip;
    };
    const Expected expected[] = {
        {0x3001, "f32", 0xFFE0FFFF, "0x3001 mechVel"},
        {0x3003, "s16", 0xFFFFFFE0, "0x3003 iq"},
        {0x300A, "u8", 0xFFFFFFFF, "0x300A st"},
        {0x300B, "s32", 0xFFFFFFE0, "0x300B <i>pos</i>"},
    };
    const QList<OscParamButton*> buttons = Panel()->Buttons();
    // Six rows less kp, which is writable, and ver, which is text, leave four. A wrong count has
    // to end the test here, because the loop indexes buttons by the expected entries.
    ASSERT_EQ(buttons.size(), std::size(expected)) << "writable and text rows are not offered";
    for (std::size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(expected[i].ToolTip);
        const OscParamButton* button = buttons[static_cast<qsizetype>(i)];
        EXPECT_EQ(button->Parameter()->Code(), expected[i].Code);
        EXPECT_EQ(button->TypeText(), QString::fromLatin1(expected[i].Type));
        EXPECT_EQ(button->DescColor().rgba(), expected[i].Color);
        EXPECT_EQ(button->PlainToolTip(), QString::fromLatin1(expected[i].ToolTip));
    }
    // Names from the database are never read as markup.
    EXPECT_EQ(buttons[1]->DescText(), QStringLiteral("<b>电流</b>"));
    // toolTip() is text that Qt may render as rich text, so the name must be escaped there, while
    // PlainToolTip() above keeps it as written.
    EXPECT_FALSE(buttons[3]->toolTip().contains(QStringLiteral("<i>")));
    EXPECT_TRUE(buttons[3]->toolTip().contains(QStringLiteral("&lt;i&gt;pos")));
    EXPECT_EQ(buttons[0]->toolTip(), QStringLiteral("0x3001 mechVel"));
}

TEST_F(OscSelParamTest, ButtonsFillEachColumnTopToBottomAndGoOnBeyondTwelveColumns)
{
    Motor_ParameterList rows;
    // With ten buttons to a column, twelve columns hold 120, so 125 rows leave five for column 12:
    // index 124 is 12 * 10 + 4, row 4.
    for (int i = 0; i < 125; ++i)
    {
        rows.push_back(Row(0x3000 + i, QStringLiteral("p%1").arg(i),
                           QStringLiteral("参数%1").arg(i), DATA_TYPE::F32, true));
    }
    SetRows(rows);
    Owner owner;
    OscSelParam::ShowParam(owner.first, owner.first, m_store->Items(), {});
    const QList<OscParamButton*> buttons = Panel()->Buttons();
    ASSERT_EQ(buttons.size(), 125);
    QGridLayout* grid = Panel()->findChild<QGridLayout*>(QStringLiteral("gridParams"));
    const auto cell = [grid](QWidget* w) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(w), &row, &column, &rowSpan, &columnSpan);
        return QPoint(column, row);
    };
    EXPECT_EQ(cell(buttons[0]), QPoint(0, 0));
    EXPECT_EQ(cell(buttons[9]), QPoint(0, 9));
    EXPECT_EQ(cell(buttons[10]), QPoint(1, 0));
    EXPECT_EQ(cell(buttons[119]), QPoint(11, 9));
    EXPECT_EQ(cell(buttons[124]), QPoint(12, 4)) << "the 121st and later go on in a 13th column";
}

TEST_F(OscSelParamTest, AChoiceReachesTheLastCallerWithItsTagClosesAndClearsTheHighlight)
{
    SetRows(
        {Row(0x3001, QStringLiteral("mechVel"), QStringLiteral("机械速度"), DATA_TYPE::F32, true),
         Row(0x3003, QStringLiteral("iq"), QStringLiteral("电流"), DATA_TYPE::S16, true)});
    Owner owner;
    Choice firstChoice;
    Choice secondChoice;
    OscSelParam::ShowParam(owner.first, owner.first, m_store->Items(), firstChoice.Callback());
    EXPECT_TRUE(OscSelParam::IsHighlighted(owner.first));
    QPointer<WinTemplate> window = OscSelParam::PickerWindow();

    // Re-targeting from another box keeps the window and moves the highlight.
    OscSelParam::ShowParam(owner.second, owner.second, m_store->Items(), secondChoice.Callback());
    EXPECT_EQ(OscSelParam::PickerWindow(), window.data());
    EXPECT_FALSE(OscSelParam::IsHighlighted(owner.first));
    EXPECT_TRUE(OscSelParam::IsHighlighted(owner.second));
    EXPECT_EQ(OscSelParam::PickerTag(), owner.second);

    Panel()->Buttons()[1]->click();
    // The choice goes to the caller that re-targeted: the first one would not know the tag.
    EXPECT_EQ(firstChoice.Calls, 0);
    // Fatal, because Parameter is still null if the callback was not called, and it is
    // dereferenced below.
    ASSERT_EQ(secondChoice.Calls, 1);
    EXPECT_EQ(secondChoice.Tag, owner.second);
    EXPECT_EQ(secondChoice.Parameter->Code(), 0x3003);
    EXPECT_FALSE(OscSelParam::PickerOpen());
    EXPECT_EQ(OscSelParam::PickerTag(), nullptr);
    EXPECT_FALSE(OscSelParam::IsHighlighted(owner.second));
    // The state checks above hold right after the click without event processing, while the
    // deletion of the window may stay pending until this runs.
    OscUiFixture::Settle();
    EXPECT_TRUE(window.isNull()) << "the closed picker is deleted";
}

TEST_F(OscSelParamTest, ClosingWithoutAChoiceClearsTheHighlightAndTheBoxTextFocusesItsButton)
{
    SetRows(
        {Row(0x3001, QStringLiteral("mechVel"), QStringLiteral("机械速度"), DATA_TYPE::F32, true),
         Row(0x3003, QStringLiteral("iq"), QStringLiteral("电流"), DATA_TYPE::S16, true)});
    Owner owner;
    owner.first->setText(QStringLiteral("iq"));
    Choice choice;
    OscSelParam::ShowParam(owner.first, owner.first, m_store->Items(), choice.Callback());
    // focusWidget() tells the panel's focus child even when the window is not the active one.
    EXPECT_EQ(Panel()->focusWidget(), Panel()->Buttons()[1]) << "the button named like the box";
    OscSelParam::PickerWindow()->close();
    EXPECT_FALSE(OscSelParam::PickerOpen());
    EXPECT_FALSE(OscSelParam::IsHighlighted(owner.first));
    EXPECT_EQ(choice.Calls, 0);

    // Opened again afterwards: a new window.
    OscSelParam::ShowParam(owner.first, owner.first, m_store->Items(), choice.Callback());
    // No Settle ran in between, so the new picker must open even if the closed window still awaits
    // deletion.
    EXPECT_TRUE(OscSelParam::PickerOpen());
}

TEST_F(OscSelParamTest, DeletedOwnersAndTagsAreNeverReached)
{
    SetRows(
        {Row(0x3001, QStringLiteral("mechVel"), QStringLiteral("机械速度"), DATA_TYPE::F32, true)});
    Owner owner;
    Choice choice;
    // A hidden owner opens nothing.
    QWidget hidden;
    OscSelParam::ShowParam(&hidden, &hidden, m_store->Items(), choice.Callback());
    EXPECT_FALSE(OscSelParam::PickerOpen());

    // The tag goes before the choice: the callback gets none, nothing crashes.
    OscSelParam::ShowParam(owner.first, owner.second, m_store->Items(), choice.Callback());
    // Deleting the box takes it out of the window's children, so the window does not delete it a
    // second time. The pointer in owner dangles from here on.
    delete owner.second;
    Panel()->Buttons()[0]->click();
    EXPECT_EQ(choice.Calls, 1);
    EXPECT_EQ(choice.Tag, nullptr);

    // The owner goes before the choice: its callback is dropped.
    auto* transientOwner = new QLineEdit(&owner.window);
    // A child added to a window already shown stays hidden until shown itself, and a hidden owner
    // would open no picker.
    transientOwner->show();
    OscSelParam::ShowParam(transientOwner, transientOwner, m_store->Items(), choice.Callback());
    delete transientOwner;
    EXPECT_EQ(OscSelParam::PickerTag(), nullptr);
    Panel()->Buttons()[0]->click();
    // Still 1 from the choice before: the click after the owner's deletion calls nothing.
    EXPECT_EQ(choice.Calls, 1);

    // The owner's window goes while the picker is open: the state goes with it.
    {
        // Leaving the block destroys the window and its boxes, so the checks after it see what the
        // picker keeps once its owner is gone.
        Owner gone;
        OscSelParam::ShowParam(gone.first, gone.first, m_store->Items(), choice.Callback());
        EXPECT_TRUE(OscSelParam::PickerOpen());
    }
    EXPECT_FALSE(OscSelParam::PickerOpen());
    EXPECT_EQ(OscSelParam::PickerWindow(), nullptr);
}
} // namespace
