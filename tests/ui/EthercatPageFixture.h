#pragma once

#include <QString>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <vector>

#include "../unit/EthercatTestSupport.h"
#include "DevicePageFixture.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "device/ethercat/EthercatLink.h"
#include "ui/template/WinTemplate.h"

// Parks [in] link's watch: its next wait lasts hours, so nothing else talks to the bus during
// the test. A wait or round begun before the change still runs at the short scale, and such a
// round can queue for the bus behind the page under test; the watch is parked only once it
// waits at the long scale (a round under way ends before the watch begins its next wait).
inline void ParkWatch(EthercatLink& link)
{
    constexpr double kParked = 10000;
    link.SetTimeScaleForTest(kParked);
    ASSERT_TRUE(WaitUntil([&link] { return link.WatchWaitScale() == kParked; }))
        << "the watch did not come to wait at the long scale";
}

// The EtherCAT pages against the simulated master library: the wrapper pointed at the build's
// simulated library, a fresh bus of three slaves, and the link's pauses shortened. Connect()
// scans as the connection page does and then parks the link watch, so the call log holds only
// what the page under test sends.
class EthercatPageTest : public DevicePageTest
{
public:
    static constexpr int kSlaves = 3;

    struct ToastSeen
    {
        QString Title;
        QString Message;
        NotificationType Kind;
    };
    static inline std::vector<ToastSeen> toasts;

protected:
    void SetUp() override
    {
        DevicePageTest::SetUp();
        ASSERT_TRUE(m_sim.Open(VANTRIQ_SIM_ETHERCAT_LIBRARY)) << dlerror();
        Ethercat::SetLibraryPath(QString::fromUtf8(VANTRIQ_SIM_ETHERCAT_LIBRARY));
        m_sim.reset();
        m_sim.set_slave_count(kSlaves);
        driver.EthLink().SetTimeScaleForTest(0.01);
    }

    void TearDown() override
    {
        // The link's threads end before the bus they talk to is reset.
        driver.EthLink().Stop();
        m_sim.reset();
        Ethercat::SetLibraryPath({});
        if (m_sim.handle != nullptr)
        {
            dlclose(m_sim.handle);
        }
        Global::SetNotifyHook(nullptr);
        DevicePageTest::TearDown();
    }

    // Connects the bus as the connection page does, parks the watch and empties the call log.
    void Connect()
    {
        driver.EthLink().EtherCatConnt(0);
        ASSERT_TRUE(WaitUntil([this] {
            return driver.EthConnected.load() && !driver.EthLink().Busy() &&
                   driver.EthLink().WatchCycles() >= 1;
        }));
        ParkWatch(driver.EthLink());
        m_sim.clear_calls();
    }

    // Notices are recorded instead of shown.
    void RecordToasts()
    {
        toasts.clear();
        Global::SetNotifyHook(
            [](QObject*, const QString& title, const QString& message, NotificationType kind) {
                toasts.push_back({title, message, kind});
            });
    }

    // The call-log lines that start with [in] prefix, in order.
    std::vector<std::string> CallsOf(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& line : m_sim.Calls())
        {
            if (line.rfind(prefix, 0) == 0)
            {
                out.push_back(line);
            }
        }
        return out;
    }

    SimControl m_sim;
};

// The slave tree's node [in] node (counted from 0, nodes are in slave order) on [in] page, or null.
inline QTreeWidgetItem* SlaveNode(QWidget* page, int node)
{
    auto* tree = page->findChild<QTreeWidget*>(QStringLiteral("DeviceTree"));
    return tree != nullptr ? tree->topLevelItem(0)->child(node) : nullptr;
}

// Ticks or unticks slave [in] slave's node on [in] page as a click would.
inline void TickSlave(QWidget* page, int slave, bool ticked)
{
    SlaveNode(page, slave - 1)->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
}

// One EtherCAT page in its tool window, as the main window opens it, with notices recorded and
// the log emptied.
template <class Page>
class EthercatPageWindowTest : public EthercatPageTest
{
protected:
    void SetUp() override
    {
        EthercatPageTest::SetUp();
        RecordToasts();
        Global::LogLines().Clear();
    }

    void TearDown() override
    {
        window.reset();
        EthercatPageTest::TearDown();
    }

    void Open(const QString& title, int width, int height)
    {
        page = new Page(driver);
        window = std::make_unique<WinTemplate>(page, title, width, height);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    template <class T>
    T* Find(const char* name) const
    {
        return page->template findChild<T*>(QString::fromLatin1(name));
    }

    Page* page = nullptr;
    std::unique_ptr<WinTemplate> window;
};
