/*
 * Drives WinPrompt dialogs with simulated keys and clicks, and checks the buttons, icon, focus and
 * size they show and the result they answer with. Tests about answers go through ExecWith, which
 * queues an action to run inside the dialog's own event loop and closes the prompt if the action
 * left it open. Its closedByTest flag separates an answer given by the action from the Cancel that
 * a platform close gives, since exec() can return the same code for both. The icon and size tests
 * use show() and wait for exposure instead, because they read real visibility and geometry.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "ui/tools/WinPrompt.h"

namespace {
using Buttons = WinPrompt::Buttons;
using Result = WinPrompt::Result;
using ShowIcon = WinPrompt::ShowIcon;

// ShownButtons reports names in this order and the result is compared as a list, so the expected
// lists in kButtonSets must follow it.
const QStringList kButtonNames = {QStringLiteral("btnOK"), QStringLiteral("btnYes"),
                                  QStringLiteral("btnNo"), QStringLiteral("btnCancel")};
// The position in this list is the numeric ShowIcon value: the icon test casts 0 to 4 and expects
// the label at that index to be visible.
const QStringList kIconNames = {QStringLiteral("imgWarning"), QStringLiteral("imgQuery"),
                                QStringLiteral("imgInfo"), QStringLiteral("imgSuccess"),
                                QStringLiteral("imgError")};

// Gives null when the prompt has no button of that name; the callers use the result unchecked.
QPushButton* ButtonOf(WinPrompt& prompt, const QString& name)
{
    return prompt.findChild<QPushButton*>(name);
}

QStringList ShownButtons(WinPrompt& prompt)
{
    QStringList shown;
    for (const QString& name : kButtonNames)
    {
        // Called before the prompt is shown, when isVisible() would be false for every button;
        // isHidden() reads the button's own state instead. All four buttons must exist in every
        // set, shown or not, or this dereferences null.
        if (!ButtonOf(prompt, name)->isHidden())
        {
            shown.append(name);
        }
    }
    return shown;
}

// Runs prompt.exec() and, inside its loop, action. When the prompt is still open after the
// action, it is closed through the platform's close and closedByTest is set.
int ExecWith(WinPrompt& prompt, const std::function<void()>& action, bool& closedByTest)
{
    closedByTest = false;
    // A zero timer cannot fire before exec() starts its loop, so the action meets an open prompt.
    // The captured references stay valid because this function is still waiting in exec() at that
    // point.
    QTimer::singleShot(0, &prompt, [&] {
        action();
        // An answer hides the dialog, so a prompt still visible has not been answered. Without the
        // close, exec() would not return and the test would hang.
        if (prompt.isVisible())
        {
            closedByTest = true;
            prompt.close();
        }
    });
    return prompt.exec();
}

void PressEscape(WinPrompt& prompt)
{
    // Where the key goes when a button has the focus, it travels up to the dialog.
    QWidget* target = prompt.focusWidget() != nullptr ? prompt.focusWidget() : &prompt;
    QTest::keyClick(target, Qt::Key_Escape);
}

struct ButtonSetCase
{
    Buttons set;
    QStringList shown;
    // The answer to Escape; nothing when Escape must leave the prompt open.
    std::optional<Result> escape;
};

// The last row is a set without buttons: its loop over shown buttons runs zero times, and only the
// platform's close ends its prompt.
const ButtonSetCase kButtonSets[] = {
    {Buttons::OK, {QStringLiteral("btnOK")}, std::nullopt},
    {Buttons::OKCancel, {QStringLiteral("btnOK"), QStringLiteral("btnCancel")}, Result::Cancel},
    {Buttons::YesNo, {QStringLiteral("btnYes"), QStringLiteral("btnNo")}, Result::No},
    {Buttons::YesNoCancel,
     {QStringLiteral("btnYes"), QStringLiteral("btnNo"), QStringLiteral("btnCancel")},
     Result::Cancel},
    {static_cast<Buttons>(4), {}, std::nullopt},
};

// Any other name falls through to Cancel, so a misspelt name in a case would pass for btnCancel.
Result ResultOfButton(const QString& name)
{
    if (name == QLatin1String("btnOK"))
    {
        return Result::OK;
    }
    if (name == QLatin1String("btnYes"))
    {
        return Result::Yes;
    }
    if (name == QLatin1String("btnNo"))
    {
        return Result::No;
    }
    return Result::Cancel;
}

TEST(WinPromptTest, EachButtonSetShowsItsButtonsAndEscapeAnswersOnlyWithAShownCancelButton)
{
    for (const ButtonSetCase& c : kButtonSets)
    {
        SCOPED_TRACE(static_cast<int>(c.set));
        {
            WinPrompt prompt(QStringLiteral("确认"), QStringLiteral("要恢复默认参数吗?"), QString(),
                             c.set, ShowIcon::Query);
            EXPECT_EQ(ShownButtons(prompt), c.shown);
            bool closedByTest = false;
            const int code = ExecWith(
                prompt, [&] { PressEscape(prompt); }, closedByTest);
            if (c.escape)
            {
                // The code alone proves little for OKCancel: Cancel comes from Escape and from the
                // platform's close alike. The flag shows that Escape did it.
                EXPECT_FALSE(closedByTest) << "Escape closes the prompt";
                EXPECT_EQ(code, static_cast<int>(*c.escape));
                EXPECT_EQ(prompt.Answer(), *c.escape);
            }
            else
            {
                EXPECT_TRUE(closedByTest) << "Escape must do nothing here";
                // The platform's close then answers Cancel, never OK.
                EXPECT_EQ(code, static_cast<int>(Result::Cancel));
                EXPECT_EQ(prompt.Answer(), Result::Cancel);
            }
        }
        // Every shown button answers with its own result.
        for (const QString& name : c.shown)
        {
            SCOPED_TRACE(name.toStdString());
            // A new prompt for each button, so that no answer left from the previous click can
            // satisfy the checks.
            WinPrompt prompt(QStringLiteral("确认"), QStringLiteral("提示内容"), QString(), c.set,
                             ShowIcon::Info);
            bool closedByTest = false;
            const int code = ExecWith(
                prompt, [&] { ButtonOf(prompt, name)->click(); }, closedByTest);
            EXPECT_FALSE(closedByTest);
            EXPECT_EQ(code, static_cast<int>(ResultOfButton(name)));
            EXPECT_EQ(prompt.Answer(), ResultOfButton(name));
        }
    }
}

TEST(WinPromptTest, ThePlatformCloseAnswersCancelForEveryButtonSet)
{
    for (const ButtonSetCase& c : kButtonSets)
    {
        SCOPED_TRACE(static_cast<int>(c.set));
        WinPrompt prompt(QStringLiteral("提示"), QStringLiteral("提示内容"), QString(), c.set,
                         ShowIcon::Warning);
        bool closedByTest = false;
        // The empty action leaves the prompt open, so ExecWith is sure to take its closing path.
        const int code = ExecWith(
            prompt, [] {}, closedByTest);
        EXPECT_TRUE(closedByTest);
        EXPECT_EQ(code, static_cast<int>(Result::Cancel)) << "not QDialog's Rejected (= OK)";
    }
}

TEST(WinPromptTest, EnterDoesNotPressAButton)
{
    WinPrompt prompt(QStringLiteral("提示"), QStringLiteral("提示内容"), QString(),
                     Buttons::OKCancel, ShowIcon::Info);
    bool closedByTest = false;
    // The key goes to the dialog itself, not to the focused button. QDialog would click a default
    // button here, which would end the prompt with closedByTest still false.
    const int code = ExecWith(
        prompt, [&] { QTest::keyClick(&prompt, Qt::Key_Return); }, closedByTest);
    EXPECT_TRUE(closedByTest);
    EXPECT_EQ(code, static_cast<int>(Result::Cancel));
}

// Enter goes to the focused button, as a keyboard user sends it: into the focus widget. The
// focus starts on the answer that does nothing (OK alone, else the button Escape presses), and
// after Tab Enter presses the button the focus moved to, never the first one.
TEST(WinPromptTest, EnterPressesTheFocusedButtonWhichStartsOnTheAnswerThatDoesNothing)
{
    struct Case
    {
        Buttons set;
        QString focused;
    };
    const Case cases[] = {
        {Buttons::OK, QStringLiteral("btnOK")},
        {Buttons::OKCancel, QStringLiteral("btnCancel")},
        {Buttons::YesNo, QStringLiteral("btnNo")},
        {Buttons::YesNoCancel, QStringLiteral("btnCancel")},
    };
    for (const Case& c : cases)
    {
        // The main key and the keypad key have different key codes, and the keypad one also
        // carries a modifier, so each is tried.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
        {
            SCOPED_TRACE(static_cast<int>(c.set));
            SCOPED_TRACE(key == Qt::Key_Enter ? "keypad Enter" : "Return");
            WinPrompt prompt(QStringLiteral("确认"), QStringLiteral("要恢复默认参数吗?"), QString(),
                             c.set, ShowIcon::Query);
            QString focusedAtStart;
            bool closedByTest = false;
            const int code = ExecWith(
                prompt,
                [&] {
                    // Read inside the loop, once the dialog is open and has its starting focus.
                    // With no focus the name stays empty and no key is sent, so the checks below
                    // fail instead of crashing.
                    QWidget* focus = prompt.focusWidget();
                    focusedAtStart = focus != nullptr ? focus->objectName() : QString();
                    if (focus != nullptr)
                    {
                        QTest::keyClick(focus, key,
                                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
                    }
                },
                closedByTest);
            EXPECT_EQ(focusedAtStart, c.focused);
            EXPECT_FALSE(closedByTest) << "Enter on the focused button answers";
            EXPECT_EQ(code, static_cast<int>(ResultOfButton(c.focused)));
        }
    }
    // Tab moves the focus; Enter then presses the button it moved to.
    WinPrompt prompt(QStringLiteral("确认"), QStringLiteral("要恢复默认参数吗?"), QString(),
                     Buttons::YesNo, ShowIcon::Query);
    QString pressed;
    bool closedByTest = false;
    const int code = ExecWith(
        prompt,
        [&] {
            // YesNo starts on btnNo, so one Tab is expected to wrap round to btnYes. The answer
            // Yes then shows that Enter followed the focus, not the starting button.
            QTest::keyClick(prompt.focusWidget(), Qt::Key_Tab);
            // Taken before Enter is sent, as that key ends the prompt.
            pressed = prompt.focusWidget()->objectName();
            QTest::keyClick(prompt.focusWidget(), Qt::Key_Return);
        },
        closedByTest);
    EXPECT_EQ(pressed, QStringLiteral("btnYes"));
    EXPECT_FALSE(closedByTest);
    EXPECT_EQ(code, static_cast<int>(Result::Yes));
}

TEST(WinPromptTest, TheIconOfTheChoiceIsShownAloneAndAValueOutOfRangeShowsNone)
{
    // The values -1 and 5 lie just outside the five icons; no index equals them, so every label
    // must be hidden.
    for (int value = -1; value <= 5; ++value)
    {
        SCOPED_TRACE(value);
        WinPrompt prompt(QStringLiteral("标题"), QStringLiteral("提示内容"),
                         QStringLiteral("备注信息"), Buttons::OK, static_cast<ShowIcon>(value));
        prompt.show();
        // Positions and visibility are only meaningful once the window is up and laid out.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
        const auto* info = prompt.findChild<QLabel*>(QStringLiteral("txbInfo"));
        for (int i = 0; i < kIconNames.size(); ++i)
        {
            const auto* image = prompt.findChild<QLabel*>(kIconNames[i]);
            EXPECT_EQ(image->isVisible(), i == value) << kIconNames[i].toStdString();
            if (i == value)
            {
                EXPECT_EQ(image->size(), QSize(WinPrompt::kIconSize, WinPrompt::kIconSize));
                EXPECT_FALSE(image->pixmap().isNull());
                // Level with the one-line message, not with the middle of message and remark.
                EXPECT_NEAR(image->geometry().center().y(), info->geometry().center().y(), 1);
            }
        }
        // The hidden icons take no room: the message starts right after the shown icon and the
        // 10-unit gap, or at the gap alone.
        const int expectedX = (value >= 0 && value <= 4 ? WinPrompt::kIconSize : 0) + 10;
        // For value 2 this is kIconSize + 10, for -1 just 10.
        EXPECT_EQ(info->x(), expectedX);
        EXPECT_EQ(info->text(), QStringLiteral("提示内容"));
    }
    // Asks the image lookup directly, since a hidden label alone would not show that it yields a
    // null image.
    EXPECT_TRUE(WinPrompt::IconImage(static_cast<ShowIcon>(5)).isNull());
}

TEST(WinPromptTest, TitleTextsAndAnEmptyRemarkStillSizeToContent)
{
    WinPrompt prompt(QStringLiteral("确认"), QStringLiteral("要恢复默认参数吗?"), QString(),
                     Buttons::YesNo, ShowIcon::Query);
    prompt.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
    EXPECT_EQ(prompt.windowTitle(), QStringLiteral("确认"));
    EXPECT_EQ(prompt.findChild<QLabel*>(QStringLiteral("txbRemark"))->text(), QString());
    EXPECT_EQ(prompt.size(), prompt.sizeHint()) << "fixed to its content";
    // Equal minimum and maximum sizes leave the user no room to resize.
    EXPECT_EQ(prompt.minimumSize(), prompt.maximumSize()) << "not resizable";
    // A lower bound of 150, not an exact height.
    EXPECT_GE(prompt.height(), 15 + 100 + 20 + 15);
    for (const QString& name : {QStringLiteral("btnYes"), QStringLiteral("btnNo")})
    {
        EXPECT_EQ(ButtonOf(prompt, name)->width(), 80);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // press one without the focus being on it.
        EXPECT_FALSE(ButtonOf(prompt, name)->autoDefault());
    }
}
} // namespace
