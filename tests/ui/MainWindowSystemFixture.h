#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EthercatPageFixture.h"
#include "PopupPick.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "stores/Motor_ParamManager.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PageFactory.h"
#include "ui/ota/OtaEth.h"
#include "ui/template/WinTemplate.h"
#include "ui/tools/Toast.h"

// The whole main window as a user sees it, offscreen, against the simulated master library
// (three slaves) and, where a test asks for it, the simulated drive on a pseudo-terminal. Tool
// pages are opened through their tool-bar buttons and live in their tool windows; the bus is
// connected through the "通信" window. The firmware page gets short pauses, a download that
// takes as long as the test says and a file that the test chose, and message boxes are recorded:
// everything else is the pages the tool ships.

// The pages the main window builds, with the firmware page's dialogs answered by the test.
class SystemPageFactory : public PageFactory
{
public:
    QWidget* MakePage(ToolPage page, Motor_Driver& driver) override
    {
        if (page != ToolPage::OtaEth)
        {
            return PageFactory::MakePage(page, driver);
        }
        const FilePicker picker = [this](QWidget*, const QString&, const QString&) {
            return firmwareFile;
        };
        const PromptAsker prompt = [this](QWidget*, const PromptRequest& request,
                                          std::function<void(WinPrompt::Result)> done) {
            prompts.push_back(request);
            done(WinPrompt::Result::OK);
        };
        // A real download takes tens of seconds and cannot be broken off.
        const OtaEth::Download download = [this](const EthLockGuard& lock, const auto&... rest) {
            std::this_thread::sleep_for(std::chrono::milliseconds(downloadMs));
            return Ethercat::firmware_update(lock, rest...);
        };
        auto* widget = new OtaEth(driver, picker, prompt, {20, 5}, download);
        widget->setProperty("pageClass", QStringLiteral("OtaEth"));
        return widget;
    }

    QString firmwareFile;
    int downloadMs = 0;
    std::vector<PromptRequest> prompts;
};

class MainWindowSystemTest : public EthercatPageTest
{
public:
    // Generous: tells "happened" from "hung", never measures speed.
    static constexpr int kLongWaitMs = 60000;

    // Steady-clock milliseconds, the clock of the library's call log and of the drive's.
    static long long NowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static long long MsOf(std::chrono::steady_clock::time_point at)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    }

protected:
    void SetUp() override
    {
        EthercatPageTest::SetUp();
        RecordToasts();
        Global::LogLines().Clear();
        ToastHost::SetExpiryMsForTest(4 * kLongWaitMs);
        window = std::make_unique<MainWindow>(driver, &factory);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // What the window said while it was built (a missing database) is not the test's.
        toasts.clear();
    }

    void TearDown() override
    {
        // The stop's tasks and the pages go before the links they talk to.
        ASSERT_TRUE(WaitUntil([this] { return window->EmergencyStopsRunning() == 0; }));
        window.reset();
        driver.EthMotionControl().Stop();
        ToastHost::SetExpiryMsForTest(0);
        EthercatPageTest::TearDown();
    }

    template <class T = QAbstractButton>
    T* Main(const char* name) const
    {
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // Clicks the tool-bar button [in] button and returns the page of the tool window it opened.
    template <class Page>
    Page* OpenPage(const char* button, ToolPage tool)
    {
        QAbstractButton* b = Main(button);
        EXPECT_TRUE(b != nullptr && b->isVisible()) << button;
        if (b == nullptr)
        {
            return nullptr;
        }
        QTest::mouseClick(b, Qt::LeftButton);
        WinTemplate* host = window->ToolWindow(tool);
        EXPECT_NE(host, nullptr) << button;
        if (host == nullptr)
        {
            return nullptr;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host));
        // The page is the child that carries its class name.
        const QString className = QString::fromLatin1(PageFactory::InfoOf(tool).ClassName);
        for (QWidget* child : host->findChildren<QWidget*>())
        {
            if (child->property("pageClass").toString() == className)
            {
                return qobject_cast<Page*>(child);
            }
        }
        ADD_FAILURE() << "no page in the window of " << button;
        return nullptr;
    }

    // Clicks [in] name inside [in] page as the user does.
    static void Click(QWidget* page, const char* name)
    {
        auto* b = page->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        ASSERT_TRUE(b->isEnabled()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Types the access code into the title strip's box and presses Enter: the EtherCAT service
    // buttons appear.
    void Unlock()
    {
        QTest::mouseClick(Main("btnLogin"), Qt::LeftButton);
        auto* box = Main<QLineEdit>("passwordBox");
        box->setFocus();
        QTest::keyClicks(box, QStringLiteral("52706143"));
        QTest::keyClick(box, Qt::Key_Return);
        ASSERT_TRUE(Main("btnZeroEth2")->isVisible());
    }

    // Links the simulated drive over CAN as at a machine: the shipped definitions' dictionary
    // loaded (the uploaded table takes its descriptions from it, recordings bind by them), the
    // link's initialisation ended, and the CAN layout chosen in the "通信" window. The debug
    // switch keeps the link from being dropped and initialised again (with its own resets) while
    // the test listens: the caller clears it in its TearDown.
    void LinkCanDrive()
    {
        Global::SetIsDebug(true);
        {
            Motor_ParamManager shipped(QString::fromUtf8(VANTRIQ_SHIPPED_DATABASE));
            ASSERT_TRUE(shipped.OpenSQLite());
            driver.ParamManager().set_Dicts(shipped.Dicts());
        }
        const QString path = StartSim();
        ASSERT_FALSE(path.isEmpty());
        ASSERT_TRUE(driver.Open(path, drivesim::kLineBaud, 8, SerialPort::StopBits::One,
                                SerialPort::Parity::None));
        ASSERT_TRUE(WaitUntil([this] {
            const Motor_Init& init = driver.Data.InitState;
            return driver.CommOK() && !init.IsInit() && init.Step() >= INIT_STEP::初始化失败;
        }));
        QWidget* comm = OpenPage<QWidget>("btnComm", ToolPage::Communication);
        ASSERT_NE(comm, nullptr);
        Click(comm, "btnCan");
        window->ToolWindow(ToolPage::Communication)->close();
    }

    // Connects the bus through the "通信" window as the user does, lets the watch make its first
    // round and then, unless [in] parkWatch is false, parks it (its next wait lasts hours), and
    // empties the call log.
    void ConnectBus(bool parkWatch = true)
    {
        QWidget* comm = OpenPage<QWidget>("btnComm", ToolPage::Communication);
        ASSERT_NE(comm, nullptr);
        Click(comm, "btnEthercat");
        Click(comm, "btnConn");
        ASSERT_TRUE(WaitUntil([this] {
            return driver.EthConnected.load() && !driver.EthLink().Busy() &&
                   driver.EthLink().WatchCycles() >= 1;
        }));
        if (parkWatch)
        {
            ParkWatch(driver.EthLink());
        }
        window->ToolWindow(ToolPage::Communication)->close();
        m_sim.clear_calls();
    }

    // Clicks the real "急停" and returns when, in steady-clock ms.
    long long ClickStop()
    {
        const long long at = NowMs();
        QTest::mouseClick(Main("btnEStop"), Qt::LeftButton);
        return at;
    }

    // Every text the user reads of [in] page now and every notice and log line since the test
    // began, the main window's own notices of the stop left out (they say "急停" whatever the
    // page did).
    QStringList TextsOf(QWidget* page) const
    {
        QStringList out;
        if (page != nullptr)
        {
            for (QLabel* label : page->findChildren<QLabel*>())
            {
                out << label->text();
            }
            for (QLineEdit* box : page->findChildren<QLineEdit*>())
            {
                out << box->text();
            }
        }
        for (const ToastSeen& toast : toasts)
        {
            // The main window's own notices of the stop (pending, sent, failed) are not the page's.
            const bool windowsOwn = toast.Message.startsWith(QStringLiteral("急停等待中")) ||
                                    toast.Message.startsWith(QStringLiteral("急停已发出")) ||
                                    toast.Message.startsWith(QStringLiteral("急停写入失败"));
            if (!windowsOwn)
            {
                out << toast.Title + QLatin1Char(' ') + toast.Message;
            }
        }
        for (const PromptRequest& prompt : factory.prompts)
        {
            out << prompt.Info + QLatin1Char(' ') + prompt.Remark;
        }
        out << Global::LogLines().Lines();
        return out;
    }

    SystemPageFactory factory;
    std::unique_ptr<MainWindow> window;
};
