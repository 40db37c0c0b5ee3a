#include "device/ethercat/EthercatLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "bus/EthLockGuard.h"
#include "bus/Ethercat.h"
#include "core/Global.h"
#include "core/Handover.h"
#include "device/engine/Motor_Driver.h"

namespace {
constexpr int kLinkEthercat = 2;
// Slices of the waits that must notice a stop or an emergency stop waiting for the bus.
constexpr int kLockSliceMs = 20;
constexpr int kAbortPollMs = 10;
const QString kLogSource = QStringLiteral("EtherCatConnt");

QString SlaveName(int slave, const QString& name)
{
    return QStringLiteral("slave%1 (%2)").arg(slave).arg(name);
}

int ScaledBy(int ms, double scale)
{
    return std::max(0, static_cast<int>(std::lround(ms * scale)));
}
} // namespace

EthercatLink::EthercatLink(Motor_Driver& driver, QObject* parent)
    : QObject(parent), m_driver(driver)
{
    m_pool.setMaxThreadCount(1);
}

EthercatLink::~EthercatLink()
{
    Stop();
}

void EthercatLink::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_armed = false;
    }
    m_cv.notify_all();
    WaitForPool(m_pool);
    // No arm can start the thread any more: Arm checks m_stopping under the mutex.
    if (m_watch.joinable())
    {
        m_watch.join();
    }
    m_stopped.store(true);
}

bool EthercatLink::Stopping() const
{
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

bool EthercatLink::WatchArmed() const
{
    std::lock_guard lock(m_mutex);
    return m_armed;
}

std::uint64_t EthercatLink::Epoch() const
{
    std::lock_guard lock(m_mutex);
    return m_epoch;
}

int EthercatLink::Scaled(int ms) const
{
    return ScaledBy(ms, m_scale.load());
}

void EthercatLink::EtherCatConnt(int flag)
{
    // A reconnect for a link that is up has nothing to do.
    if (m_stopped.load() || (flag == 1 && m_driver.EthConnected.load()) || m_busy.exchange(true))
    {
        return;
    }
    const bool disconnect = flag == 0 && m_driver.EthConnected.load();
    if (disconnect)
    {
        // Before anything else, so the watch cannot reconnect behind the user's back.
        Suspend();
    }
    emit StateChanged();
    const std::uint64_t epoch = Epoch();
    // Taken at the press: a stop after it ends the connect.
    const StopToken token = m_driver.Stops.Take();
    StartOnPool(m_pool, [this, flag, disconnect, epoch, token] {
        if (disconnect)
        {
            RunDisconnect();
        }
        else
        {
            RunConnect(flag, epoch, token);
        }
    });
}

void EthercatLink::SwitchToCan()
{
    Suspend();
    SetLinkUp(false);
    emit StateChanged();
}

void EthercatLink::RunDisconnect()
{
    // Shutdown writes: a stop of their own, never dropped, but never ahead of a waiting stop.
    EthLockGuard guard(m_driver.EthLock, 0);
    if (WaitForLock(guard))
    {
        const int count = m_driver.EthSlaveCount.load();
        for (int s = 1; s <= count && Hold(guard); ++s)
        {
            Ethercat::sdo_iWrite(guard, s, kControlword, 0, kControlShutdown);
        }
    }
    guard.Release();
    SetLinkUp(false);
    EndBusy();
}

void EthercatLink::RunConnect(int flag, std::uint64_t epoch, const StopToken& token)
{
    if (!Pause(kBeforeScanMs, token))
    {
        EndBusy();
        return;
    }
    Global::LogInfo(kScanTitle, kLogSource);
    emit Notice(kScanTitle, kScanMessage, static_cast<int>(NotificationType::Information));
    EthLockGuard guard(m_driver.EthLock, 0);
    if (!WaitForLock(guard, token))
    {
        // Stopped before the scan began: nothing was sent, the link stays as it was.
        EndBusy();
        return;
    }
    // An automatic reconnect that a user connect overtook, or one the user cut off by switching
    // to CAN, ends here without a trace.
    if (flag == 1 && (m_driver.EthConnected.load() || Epoch() != epoch))
    {
        guard.Release();
        EndBusy();
        return;
    }
    const ScanResult result = Scan(guard, flag, token);
    if (result.Stopped && !Stopping())
    {
        Global::LogInfo(kScanStoppedText, kLogSource);
        emit Notice(kScanTitle, kScanStoppedText, static_cast<int>(NotificationType::Warning));
    }
    // A user who switched to CAN during the scan has left this link: nothing is published.
    const bool publish = Epoch() == epoch && !Stopping();
    if (publish)
    {
        Publish(result);
    }
    guard.Release();
    EndBusy();
    if (!publish)
    {
        return;
    }
    if (m_driver.EthConnected.load())
    {
        Arm();
    }
    if (!result.Stopped && Pause(kBeforeDoneNoticeMs))
    {
        emit Notice(kDoneTitle, QString(), static_cast<int>(NotificationType::Information));
    }
}

EthercatLink::ScanResult EthercatLink::Scan(EthLockGuard& guard, int flag, const StopToken& token)
{
    ScanResult result;
    // Before each exchange and after each pause: a stop ends the scan with the link down; a stop
    // waiting for the bus gets it first.
    const auto ended = [&] {
        result.Stopped = token.Stopped();
        if (result.Stopped)
        {
            // At once: the stop may be waiting for the bus.
            guard.Release();
        }
        return false;
    };
    const auto go = [&] { return Hold(guard, token) || ended(); };
    const auto pause = [&](int ms) { return Pause(ms, token, &guard) || ended(); };
    QStringList adapters;
    if (!go())
    {
        return result;
    }
    Ethercat::connectEthercat(guard, adapters);
    if (adapters.isEmpty())
    {
        // Never start the master on no adapter; say why instead.
        const QString why = Ethercat::IsLoaded() ? kNoAdapterText : Ethercat::LastError();
        Global::LogInfo(why, kLogSource);
        emit Notice(kScanTitle, why, static_cast<int>(NotificationType::Error));
        return result;
    }
    const QString adapter = adapters.first();
    QStringList names;
    int n = 0;
    if (!pause(kAroundInitsMs) || !go())
    {
        return result;
    }
    const int r = Ethercat::inits(guard, adapter, n, names);
    result.Count = n;
    if (!pause(kAroundInitsMs) || r <= 0)
    {
        return result;
    }
    if ((flag == 1 && !pause(kReconnectExtraMs)) || !pause(kBeforeEnableMs))
    {
        return result;
    }
    for (int s = 1; s <= n; ++s)
    {
        if (!go())
        {
            return result;
        }
        Ethercat::sdo_iWrite(guard, s, kControlword, 0, kControlShutdown);
    }
    std::int32_t cw = 0;
    if (!go())
    {
        return result;
    }
    Ethercat::sdo_iRead(guard, 1, kControlword, 0, cw);
    if (n == 1 && cw != kControlEnabled)
    {
        const QString capture = QDir(QCoreApplication::applicationDirPath()).filePath(kCaptureFile);
        if (!QFileInfo::exists(capture))
        {
            Global::LogInfo(
                QStringLiteral("找不到抓包文件: %1").arg(QDir::toNativeSeparators(capture)),
                kLogSource);
        }
        if (!go())
        {
            return result;
        }
        Ethercat::pcap_playback2(guard, adapter, capture);
        if (!go())
        {
            return result;
        }
        Ethercat::inits(guard, adapter, n, names);
        result.Count = n;
        if (!go())
        {
            return result;
        }
        Ethercat::sm_intoOp2(guard, adapter, 1);
    }
    result.Adapter = adapter;
    result.Count = n;
    result.Ok = true;
    for (int s = 1; s <= n; ++s)
    {
        result.Names.append(SlaveName(s, names.value(s - 1)));
    }
    return result;
}

void EthercatLink::Publish(const ScanResult& result)
{
    const bool up = result.Ok && result.Count > 0;
    m_driver.EthSlaveNames.Set(up ? result.Names : QStringList());
    if (up)
    {
        m_driver.EthSlaveCount.store(result.Count);
        m_driver.EthAdapterName.Set(result.Adapter);
    }
    m_scannedCount.store(result.Count);
    SetLinkUp(up);
    if (up)
    {
        m_driver.OnCommun.Raise();
    }
}

void EthercatLink::SetLinkUp(bool up)
{
    m_driver.EthConnected.store(up);
    if (up)
    {
        // Owed until a stop has written its shutdown to slave 1, whatever the link does next.
        m_driver.EthStopOwed.store(true);
    }
    // With the CAN port open CommOK is the CAN link's: its data thread would take a change made
    // here for a CAN link coming up or going down.
    if (!m_driver.IsOpen())
    {
        m_driver.set_CommOK(up);
    }
}

void EthercatLink::EndBusy()
{
    m_busy.store(false);
    emit StateChanged();
}

bool EthercatLink::WaitForLock(EthLockGuard& guard, const StopToken& token)
{
    return guard.AcquireGivingWay(
        token, [this] { return Stopping(); }, [this] { return m_driver.EthAbortRequested(); },
        [this] {
            // Woken by Stop as well.
            std::unique_lock lock(m_mutex);
            m_cv.wait_for(lock, std::chrono::milliseconds(kAbortPollMs));
        },
        kLockSliceMs);
}

bool EthercatLink::Hold(EthLockGuard& guard, const StopToken& token)
{
    if (Stopping() || token.Stopped())
    {
        return false;
    }
    if (guard.Owns() && !m_driver.EthAbortRequested())
    {
        return true;
    }
    guard.Release();
    return WaitForLock(guard, token);
}

bool EthercatLink::Pause(int ms, const StopToken& token, EthLockGuard* guard)
{
    if (m_pauseHook)
    {
        m_pauseHook(ms);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(ms));
    {
        std::unique_lock lock(m_mutex);
        for (;;)
        {
            if (m_stopping || token.Stopped())
            {
                return false;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= end)
            {
                break;
            }
            // A pause never keeps a waiting emergency stop off the bus.
            if (guard != nullptr && guard->Owns() && m_driver.EthAbortRequested())
            {
                guard->Release();
            }
            m_cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                    end - now, std::chrono::milliseconds(kAbortPollMs)));
        }
    }
    return guard == nullptr || Hold(*guard, token);
}

void EthercatLink::Arm()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
        {
            return;
        }
        m_armed = true;
        ++m_epoch;
        if (!m_watch.joinable())
        {
            m_watch = std::thread([this] { WatchLoop(); });
        }
    }
    m_cv.notify_all();
}

void EthercatLink::Suspend()
{
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
        ++m_epoch;
    }
    m_cv.notify_all();
}

void EthercatLink::WatchLoop()
{
    // Each wait's length, from the scale read once for it (and shown to the tests).
    const auto waitFor = [this](int ms) {
        const double scale = m_scale.load();
        m_watchWaitScale.store(scale);
        return std::chrono::milliseconds(ScaledBy(ms, scale));
    };
    std::unique_lock lock(m_mutex);
    while (!m_stopping)
    {
        // Unarmed, the watch makes no round at any scale: it counts as waiting at the one set.
        m_watchWaitScale.store(m_scale.load());
        m_cv.wait(lock, [this] { return m_stopping || m_armed; });
        const std::uint64_t epoch = m_epoch;
        const auto changed = [this, epoch] { return m_stopping || m_epoch != epoch; };
        if (m_cv.wait_for(lock, waitFor(kWatchFirstMs), changed))
        {
            continue;
        }
        while (!m_cv.wait_for(lock, waitFor(kWatchPeriodMs), changed))
        {
            lock.unlock();
            WatchCycle();
            lock.lock();
        }
    }
}

void EthercatLink::WatchCycle()
{
    const std::uint64_t epoch = Epoch();
    if (!m_driver.EthConnected.load())
    {
        // Reconnect, on this thread: at most one at a time, and only on the EtherCAT link.
        if (m_driver.ConnectType() == kLinkEthercat && !m_busy.exchange(true))
        {
            emit StateChanged();
            RunConnect(1, epoch, m_driver.Stops.Take());
        }
        m_watchCycles.fetch_add(1);
        return;
    }
    const int count = m_driver.EthSlaveCount.load();
    bool lost = false;
    for (int s = 1; s <= count; ++s)
    {
        std::int32_t vendor = 0;
        std::int32_t error = 0;
        int r = 0;
        {
            EthLockGuard guard(m_driver.EthLock, 0);
            if (!WaitForLock(guard) || Epoch() != epoch)
            {
                return;
            }
            r = Ethercat::sdo_iRead(guard, s, kIdentity, kVendorIdSub, vendor);
            // A stop waiting for the bus goes between the two reads.
            if (!Hold(guard) || Epoch() != epoch)
            {
                return;
            }
            Ethercat::sdo_iRead(guard, s, kErrorCode, 0, error);
        }
        m_driver.OnErrFlagUpdate.Raise(s, error);
        if (r == 1)
        {
            m_answering.Update([s](QList<int>& list) {
                if (!list.contains(s))
                {
                    list.append(s);
                }
            });
        }
        else if (r == 0)
        {
            lost = true;
        }
    }
    if (lost && Epoch() == epoch)
    {
        SetLinkUp(false);
        emit StateChanged();
    }
    m_watchCycles.fetch_add(1);
}
