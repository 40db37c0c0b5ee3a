#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "MainWindowSystemFixture.h"
#include "device/ethercat/EthMotion.h"
#include "ui/device/UcDevStatus.h"
#include "ui/motioncontrol/MotionControlEth.h"

// The EtherCAT feedback as the main window shows it: its status panel displays the feedback
// record, so the feedback is polled while that panel is shown, with no motion window open; what
// could not be read shows empty, never as the last reading.
namespace {

class EthFeedbackSystemTest : public MainWindowSystemTest
{
protected:
    // The angle box of the status panel the main window shows now.
    QLineEdit* ShownAngle() const
    {
        for (UcDevStatus* panel : window->findChildren<UcDevStatus*>())
        {
            if (panel->isVisible())
            {
                return panel->findChild<QLineEdit*>(QStringLiteral("txbAngle"));
            }
        }
        return nullptr;
    }

    // Waits until the shown angle reads [in] text.
    bool AngleShows(const QString& text) const
    {
        return WaitUntil([&] {
            QLineEdit* box = ShownAngle();
            return box != nullptr && box->text() == text;
        });
    }
};

TEST_F(EthFeedbackSystemTest, TheStatusPanelFollowsSlaveOneWithTheMotionWindowClosed)
{
    driver.EthMotionControl().SetTimeScaleForTest(0.01);
    ConnectBus();
    // The motion window was opened once and closed: it watches no more.
    ASSERT_NE(OpenPage<MotionControlEth>("btnMoveEth", ToolPage::MotionControlEth), nullptr);
    window->ToolWindow(ToolPage::MotionControlEth)->close();
    ASSERT_NE(ShownAngle(), nullptr);

    // Half a turn, then a whole one: the panel follows the slave.
    ASSERT_EQ(m_sim.set_object(1, 0x6064, 0, 65536), 1);
    EXPECT_TRUE(AngleShows(QStringLiteral("3.142")));
    ASSERT_EQ(m_sim.set_object(1, 0x6064, 0, 131072), 1);
    EXPECT_TRUE(AngleShows(QStringLiteral("6.283")));

    // A read the slave refuses is no reading: the box empties rather than keeping 6.283.
    m_sim.fail_object(1, 0x6064, 0, 1, 0);
    EXPECT_TRUE(AngleShows(QString()));
    m_sim.fail_object(1, 0x6064, 0, 0, 0);
    EXPECT_TRUE(AngleShows(QStringLiteral("6.283")));

    // The link lost: nothing shown stays as if current.
    driver.EthConnected.store(false);
    EXPECT_TRUE(AngleShows(QString()));
    EXPECT_TRUE(WaitUntil([this] { return !driver.EthMotionControl().FeedbackRunning(); }));
}

} // namespace
