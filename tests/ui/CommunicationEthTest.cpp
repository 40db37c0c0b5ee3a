#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EthercatPageFixture.h"
#include "ShotDir.h"
#include "device/ethercat/EthercatLink.h"
#include "ui/communication/Communication.h"
#include "ui/main/MainWindow.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"
#include "ui/tools/Toast.h"

// The EtherCAT half of the connection page against the simulated master library: the connect
// button, the slave count, the link state and the notices as the user sees them, the switch to
// CAN, and the main window's emergency stop on the bus the page connected.
namespace {

constexpr int kLongWaitMs = 15000;

template <class T = QWidget>
T* Child(QWidget* page, const char* name)
{
    T* child = page->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

QStringList ToastTexts(QWidget* window)
{
    QStringList out;
    for (Toast* toast : ToastHost::For(window)->Toasts())
    {
        QStringList parts;
        for (QLabel* label : toast->findChildren<QLabel*>())
        {
            if (!label->text().isEmpty())
            {
                parts << label->text();
            }
        }
        out << parts.join(QLatin1Char(' '));
    }
    return out;
}

class CommunicationEthTest : public EthercatPageTest
{
protected:
    void SetUp() override
    {
        EthercatPageTest::SetUp();
        // The notices as the tool shows them; one must not expire while a loaded machine is
        // still on its way to the check.
        InstallNotifyHook();
        ToastHost::SetExpiryMsForTest(4 * kLongWaitMs);
    }

    void TearDown() override
    {
        ToastHost::SetExpiryMsForTest(0);
        EthercatPageTest::TearDown();
    }

    std::unique_ptr<Communication> MakePage()
    {
        auto page = std::make_unique<Communication>(driver, Enumerator());
        page->resize(340, 460);
        page->show();
        return page;
    }

    // Waits until the connect or disconnect the button started has ended on screen.
    static bool ShowsCaption(Communication& page, const QString& caption)
    {
        auto* button = Child<QPushButton>(&page, "btnConn");
        return WaitUntil([&] { return button->isEnabled() && button->text() == caption; });
    }

    // As the user does it: "通信", then "连接" on EtherCAT. Returns the page's window once the
    // link is up, else null.
    static WinTemplate* ConnectFromTheMainWindow(MainWindow& window)
    {
        window.findChild<QPushButton*>(QStringLiteral("btnComm"))->click();
        WinTemplate* tool = window.ToolWindow(ToolPage::Communication);
        auto* page = tool != nullptr ? tool->findChild<Communication*>() : nullptr;
        if (page == nullptr)
        {
            return nullptr;
        }
        page->findChild<QPushButton*>(QStringLiteral("btnConn"))->click();
        return ShowsCaption(*page, QStringLiteral("断开")) ? tool : nullptr;
    }
};

TEST_F(CommunicationEthTest, ConnectShowsTheSlavesAndDisconnectTheLinkDown)
{
    const auto page = MakePage();
    auto* button = Child<QPushButton>(page.get(), "btnConn");
    auto* count = Child<QLabel>(page.get(), "slaveCount");
    {
        // The bus held elsewhere keeps the scan waiting: the button stays disabled meanwhile.
        EthLockGuard held(driver.EthLock);
        button->click();
        ASSERT_TRUE(WaitUntil([&] { return !button->isEnabled(); }));
        EXPECT_EQ(count->text(), QStringLiteral("已扫描到0个从站"));
    }
    ASSERT_TRUE(ShowsCaption(*page, QStringLiteral("断开")));
    EXPECT_EQ(count->text(), QStringLiteral("已扫描到3个从站"));
    EXPECT_TRUE(Child(page.get(), "lblEthConnected")->isVisible());
    EXPECT_FALSE(Child(page.get(), "lblEthDisconnected")->isVisible());
    EXPECT_TRUE(driver.EthConnected.load());
    ASSERT_TRUE(WaitUntil([&] { return ToastTexts(page.get()).size() == 2; }));
    EXPECT_EQ(ToastTexts(page.get()),
              (QStringList{QStringLiteral("扫描连接 使能时间较长，请耐心等候!"),
                           QStringLiteral("扫描连接完成")}));

    m_sim.clear_calls();
    button->click();
    ASSERT_TRUE(ShowsCaption(*page, QStringLiteral("连接")));
    EXPECT_TRUE(Child(page.get(), "lblEthDisconnected")->isVisible());
    EXPECT_EQ(count->text(), QStringLiteral("已扫描到3个从站"));
    EXPECT_EQ(m_sim.CountCalls("sdo_iWrite"), 3);
    EXPECT_EQ(ToastTexts(page.get()).size(), 2);

    // A hidden page shows no notices; shown again, it catches up with the link.
    page->hide();
    page->ButtonConn_Click2(button);
    ASSERT_TRUE(WaitUntil([&] { return driver.EthConnected.load() && !driver.EthLink().Busy(); }));
    QTest::qWait(50);
    page->show();
    EXPECT_EQ(button->text(), QStringLiteral("断开"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(ToastTexts(page.get()).size(), 2);
}

// Choosing CAN leaves the EtherCAT link: the watch stops, the CAN port stays as it was.
TEST_F(CommunicationEthTest, ChoosingCanSuspendsTheEthercatLink)
{
    const auto page = MakePage();
    Child<QPushButton>(page.get(), "btnConn")->click();
    ASSERT_TRUE(ShowsCaption(*page, QStringLiteral("断开")));
    ASSERT_TRUE(driver.EthLink().WatchArmed());
    Child<QPushButton>(page.get(), "btnCan")->click();
    EXPECT_FALSE(driver.EthConnected.load());
    EXPECT_FALSE(driver.EthLink().WatchArmed());
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_EQ(Child<QPushButton>(page.get(), "btnConn")->text(), QStringLiteral("连接"));
    EXPECT_TRUE(Child<QPushButton>(page.get(), "btnConn")->isEnabled());
    // A page built now starts on EtherCAT, with the link down.
    const auto second = MakePage();
    EXPECT_EQ(driver.ConnectType(), 2);
    EXPECT_EQ(Child<QPushButton>(second.get(), "btnConn")->text(), QStringLiteral("连接"));
}

// The emergency stop of the main window reaches the slave the connection page connected.
TEST_F(CommunicationEthTest, TheMainWindowsEmergencyStopReachesTheConnectedSlave)
{
    m_sim.set_slave_count(1);
    MainWindow window(driver);
    window.show();
    WinTemplate* tool = ConnectFromTheMainWindow(window);
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(driver.EthConnected.load());
    m_sim.set_object(1, 0x60FF, 0, 4000);
    m_sim.clear_calls();

    QSignalSpy done(&window, &MainWindow::EmergencyStopDone);
    window.findChild<QAbstractButton*>(QStringLiteral("btnEStop"))->click();
    ASSERT_TRUE(done.count() > 0 || done.wait(kLongWaitMs));
    std::vector<std::string> writes;
    for (const std::string& line : m_sim.Calls())
    {
        if (line.rfind("sdo_iWrite", 0) == 0)
        {
            writes.push_back(line);
        }
    }
    EXPECT_EQ(writes, (std::vector<std::string>{"sdo_iWrite 1 0x60FF:00 0 -> 1",
                                                "sdo_iWrite 1 0x6071:00 0 -> 1",
                                                "sdo_iWrite 1 0x6040:00 6 -> 1"}));
    EXPECT_EQ(m_sim.Object(1, 0x60FF, 0), 0);
    window.close();
}

// A review picture: the main window and the connection page connected to three simulated
// slaves, as PNG (see ShotDir).
TEST_F(CommunicationEthTest, ScreenshotConnectedToThreeSlaves)
{
    Theme::Apply();
    MainWindow window(driver);
    window.resize(1000, 560);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    WinTemplate* tool = ConnectFromTheMainWindow(window);
    ASSERT_NE(tool, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return driver.EthLink().WatchCycles() >= 1; }));
    QTest::qWait(200);

    EXPECT_TRUE(SaveSideBySide(window, *tool, QStringLiteral("connection-page-ethercat.png")));
    window.close();
}

} // namespace
