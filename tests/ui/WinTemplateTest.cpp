#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ui/template/WinTemplate.h"

namespace {
QRect BodyIn(WinTemplate& window)
{
    const auto* body = window.findChild<QFrame*>(QStringLiteral("ccBody"));
    return QRect(body->mapTo(&window, QPoint(0, 0)), body->size());
}

TEST(WinTemplateTest, ATitleShowsTheStripAboveThePanel)
{
    auto* panel = new QLabel(QStringLiteral("面板"));
    WinTemplate window(panel, QStringLiteral("系统日志"), 640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("系统日志"));
    EXPECT_EQ(window.size(), QSize(640, 480));
    const auto* strip = window.findChild<QFrame*>(QStringLiteral("brdTitle"));
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("txbTitle"))->text(),
              QStringLiteral("系统日志"));
    EXPECT_EQ(window.Info(), QStringLiteral(" ")) << "the information line starts as one blank";
    EXPECT_EQ(window.Panel(), panel);
    EXPECT_TRUE(window.findChild<QFrame*>(QStringLiteral("ccBody"))->isAncestorOf(panel));
    const QRect body = BodyIn(window);
    EXPECT_EQ(body.top(), strip->geometry().bottom() + 1);
    EXPECT_EQ(body.left(), 0);
    EXPECT_EQ(body.width(), window.width());
    window.SetInfo(QStringLiteral("运行中"));
    EXPECT_EQ(window.Info(), QStringLiteral("运行中"));
}

TEST(WinTemplateTest, AnEmptyTitleHidesTheStripAndKeepsTheMargins)
{
    WinTemplate window(new QLabel(QStringLiteral("面板")), QString(), 400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(window.findChild<QFrame*>(QStringLiteral("brdTitle"))->isVisible());
    const QRect body = BodyIn(window);
    EXPECT_EQ(body.left(), 10);
    EXPECT_EQ(body.top(), 30);
    EXPECT_EQ(window.width() - body.right() - 1, 10);
    EXPECT_EQ(window.height() - body.bottom() - 1, 10);
}

// Escape does not close the window: it asks its host for the stop, once a press, whether the
// window is active (the shortcut) or the key was sent to it from outside (the key press).
TEST(WinTemplateTest, ExecGivesTheDoneValueAndEscapeAsksForTheStopInsteadOfClosing)
{
    auto* edit = new QLineEdit;
    WinTemplate window(edit, QStringLiteral("配置"), 300, 200);
    QSignalSpy stops(&window, &WinTemplate::StopKeyPressed);
    bool openAfterEscape = false;
    int stopsAfterEscape = 0;
    QTimer::singleShot(0, &window, [&] {
        QTest::keyClick(&window, Qt::Key_Escape);
        window.activateWindow();
        if (QTest::qWaitForWindowActive(&window))
        {
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_Escape);
        }
        else
        {
            ADD_FAILURE() << "the window did not become active";
        }
        openAfterEscape = window.isVisible();
        stopsAfterEscape = static_cast<int>(stops.count());
        QTest::keyClick(edit, Qt::Key_Escape, Qt::ShiftModifier);
        window.done(3);
    });
    EXPECT_EQ(window.exec(), 3);
    EXPECT_TRUE(openAfterEscape);
    EXPECT_EQ(stopsAfterEscape, 2);
    EXPECT_EQ(stops.count(), 2) << "Shift+Escape is no stop";

    QTimer::singleShot(0, &window, [&] { window.close(); });
    EXPECT_EQ(window.exec(), 0) << "closed without a value";
}

// Enter presses no button of the window: not the first button (which a dialog would make its
// default when shown), not one clicked before (a clicked button becomes the default), not one
// the panel made after it was hosted, nor the focused one. A box's own Enter action runs, once.
TEST(WinTemplateTest, EnterPressesNoButtonAndABoxKeepsItsOwnEnterAction)
{
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    auto* first = new QPushButton(QStringLiteral("运行"));
    auto* box = new QLineEdit;
    auto* own = new QLineEdit;
    layout->addWidget(first);
    layout->addWidget(box);
    layout->addWidget(own);
    WinTemplate window(panel, QStringLiteral("运动控制"), 300, 200);
    // Made after the window took the panel over, with a default set by its maker.
    auto* late = new QPushButton(QStringLiteral("停止"), panel);
    layout->addWidget(late);
    late->setAutoDefault(true);
    int clicks = 0;
    int ownEnters = 0;
    for (QPushButton* b : {first, late})
    {
        QObject::connect(b, &QPushButton::clicked, [&clicks] { ++clicks; });
    }
    QObject::connect(own, &QLineEdit::returnPressed, [&ownEnters] { ++ownEnters; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    for (QPushButton* b : {first, late})
    {
        EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
        EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
    }
    // A click on the first button makes no default of it.
    QTest::mouseClick(first, Qt::LeftButton);
    ASSERT_EQ(clicks, 1);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
    {
        box->setFocus();
        QTest::keyClicks(box, QStringLiteral("-1"));
        QTest::keyClick(box, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        late->setFocus();
        QTest::keyClick(late, key);
    }
    EXPECT_EQ(clicks, 1) << "Enter pressed a button";
    EXPECT_TRUE(window.isVisible());
    own->setFocus();
    QTest::keyClick(own, Qt::Key_Return);
    EXPECT_EQ(ownEnters, 1);
    EXPECT_EQ(clicks, 1);
}
} // namespace
