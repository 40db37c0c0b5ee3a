/*
 * Follows a notification from the calling thread to the widget laid out in a shown main window.
 * Every test gets a fresh window with the notify hook installed, raises notifications from the GUI
 * thread or a worker, and inspects the toast list the host keeps for that window. A worker's call
 * is only posted, so its toast appears once the test lets the event loop run.
 */
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "ui/main/MainWindow.h"
#include "ui/tools/Toast.h"

namespace {
class ToastTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallNotifyHook();
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }
    void TearDown() override
    {
        // The expiry setting and the hook are static state that outlives the window; left set,
        // they would carry over into the next test.
        ToastHost::SetExpiryMsForTest(0);
        Global::SetNotifyHook(nullptr);
    }

    QList<Toast*> Toasts() { return ToastHost::For(&m_window)->Toasts(); }

    static QString TitleOf(const Toast* toast)
    {
        return toast->findChild<QLabel*>(QStringLiteral("lblTitle"))->text();
    }

    Motor_Driver m_driver;
    MainWindow m_window{m_driver};
};

TEST_F(ToastTest, AToastFromAWorkerAppearsBottomCentreAndExpires)
{
    ToastHost::SetExpiryMsForTest(300);
    QWidget* child = new QWidget(&m_window);
    std::thread worker([child] {
        Global::ShowNotify(child, QStringLiteral("提示"), QStringLiteral("写入成功"),
                           NotificationType::Success);
    });
    worker.join(); // returned without the UI thread running
    // The GUI thread has not run its event loop since the worker's call, so the toast cannot exist
    // yet.
    EXPECT_TRUE(Toasts().isEmpty());

    ASSERT_TRUE(QTest::qWaitFor([this] { return Toasts().size() == 1; }, 5000));
    const Toast* toast = Toasts().first();
    EXPECT_EQ(toast->parentWidget(), &m_window) << "shown on the owner's top-level window";
    EXPECT_EQ(toast->Type(), NotificationType::Success);
    EXPECT_EQ(TitleOf(toast), QStringLiteral("提示"));
    EXPECT_TRUE(toast->isVisible());
    const QRect geometry = toast->geometry();
    // Halving odd widths in integers can move the centre by a pixel, hence the tolerance of 1.
    EXPECT_LE(std::abs(geometry.center().x() - m_window.width() / 2), 1);
    EXPECT_GT(geometry.bottom(), m_window.height() - 40);
    EXPECT_LE(geometry.bottom(), m_window.height());

    EXPECT_TRUE(QTest::qWaitFor([this] { return Toasts().isEmpty(); }, 5000));
}

TEST_F(ToastTest, AtMostThreeAreShownAndTheOldestGoesFirst)
{
    for (int i = 1; i <= 5; ++i)
    {
        ShowNotify(&m_window, QStringLiteral("n%1").arg(i), QString(), NotificationType::Error);
    }
    const QList<Toast*> toasts = Toasts();
    ASSERT_EQ(toasts.size(), ToastHost::kMaxToasts);
    // Five were raised and three are kept, so n1 and n2 are gone and index 0 holds the oldest one
    // left.
    EXPECT_EQ(TitleOf(toasts[0]), QStringLiteral("n3"));
    EXPECT_EQ(TitleOf(toasts[2]), QStringLiteral("n5"));
    // Stacked upwards from the bottom, newest lowest, without overlapping.
    EXPECT_LT(toasts[0]->geometry().bottom(), toasts[1]->geometry().top());
    EXPECT_LT(toasts[1]->geometry().bottom(), toasts[2]->geometry().top());
}

TEST_F(ToastTest, AnOwnerWithoutWindowOrAGoneOwnerDoesNothing)
{
    ShowNotify(nullptr, QStringLiteral("x"), QString(), NotificationType::Information);
    auto* doomed = new QWidget(&m_window);
    std::thread worker([doomed] {
        ShowNotify(doomed, QStringLiteral("x"), QString(), NotificationType::Warning);
    });
    worker.join();
    delete doomed; // before the posted call runs: it is dropped with its owner
    // Runs the event loop, so that a call wrongly kept alive would show its toast before the
    // check.
    QTest::qWait(50);
    EXPECT_TRUE(Toasts().isEmpty());
}
} // namespace
