#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "bus/StopGeneration.h"
#include "core/Guarded.h"

class EthLockGuard;
class Motor_Driver;

// The EtherCAT connection of the connection page and its link watch. One per engine, for the
// whole run (Motor_Driver::EthLink); pages come and go and only show its state.
//
// Connecting (EtherCatConnt with flag 0 while the link is down, or flag 1 from the watch) scans
// the adapter under the bus lock: every slave gets the shutdown controlword, a single slave that
// does not read back enabled gets the capture replay, a new scan and the operational state. A
// scan that finds slaves publishes the adapter, count and names in the engine, sets EthConnected
// (and CommOK while the CAN port is closed, which CommOK then belongs to), raises OnCommun and
// (re)starts the watch. Flag 0 while the link is up disconnects: shutdown to every slave.
//
// The watch: kWatchFirstMs after a connect, then every kWatchPeriodMs, each slave's vendor id and
// error code are read under the lock, OnErrFlagUpdate(slave, code) is raised outside it, and a
// slave that does not answer marks the link down; the next cycle reconnects (flag 1). There is
// one watch, and at most one connect or disconnect runs at a time: a connect that finds another
// running is dropped. A user's disconnect and a switch to CAN suspend the watch until the next
// successful connect: it never undoes a disconnect, never touches the CAN port and never
// reconnects a link that is up.
//
// Emergency stop: a connect takes the stop generation when it is asked for (the user's press, the
// watch's reconnect) and ends, writing nothing more, once a stop has raised it; a stopped scan
// publishes the link as down and says so. Whoever here holds the bus (the scan, its pauses, the
// disconnect, the watch's round) gives it up between two exchanges while an emergency stop waits
// for it, and takes it again only once the stop has it: the stop's writes wait for one exchange
// at most.
//
// Threads: the object lives on the UI thread; its calls return at once. Connects and disconnects
// run on the link's own pool (one thread), the watch and its reconnects on a dedicated thread;
// every pause ends early on Stop. StateChanged and Notice are emitted on those threads; receivers
// on the UI thread get them queued. Stop (or the destructor) ends both threads and waits for them.
// m_mutex guards the watch's arming (m_armed, m_epoch, m_stopping) and the watch thread's start.
class EthercatLink : public QObject
{
    Q_OBJECT

public:
    // CiA 402 objects of the connection and the watch.
    static constexpr int kControlword = 0x6040;
    static constexpr int kControlShutdown = 6;
    static constexpr int kControlEnabled = 0x0F;
    static constexpr int kIdentity = 0x1018;
    static constexpr int kVendorIdSub = 1;
    static constexpr int kErrorCode = 0x603F;
    // The capture replayed to a single slave that is not enabled, in the executable's folder.
    static inline const QString kCaptureFile = QStringLiteral("zemp5.pcapng");

    // Pauses of the sequence, in ms (scaled by SetTimeScaleForTest).
    static constexpr int kBeforeScanMs = 200;
    static constexpr int kAroundInitsMs = 100;
    static constexpr int kReconnectExtraMs = 3000;
    static constexpr int kBeforeEnableMs = 800;
    static constexpr int kBeforeDoneNoticeMs = 200;
    static constexpr int kWatchFirstMs = 2000;
    static constexpr int kWatchPeriodMs = 3000;

    static inline const QString kScanTitle = QStringLiteral("扫描连接");
    static inline const QString kScanMessage = QStringLiteral("使能时间较长，请耐心等候!");
    static inline const QString kDoneTitle = QStringLiteral("扫描连接完成");
    static inline const QString kNoAdapterText = QStringLiteral("未找到EtherCAT网卡");
    static inline const QString kScanStoppedText = QStringLiteral("急停: 扫描连接已中止");

    // [in] driver: the engine, which owns the link and outlives it.
    explicit EthercatLink(Motor_Driver& driver, QObject* parent = nullptr);
    ~EthercatLink() override;

    EthercatLink(const EthercatLink&) = delete;
    EthercatLink& operator=(const EthercatLink&) = delete;

    // The connect button on EtherCAT: [in] flag 0 the user (connects, or disconnects a link that
    // is up), 1 an automatic reconnect (never disconnects). Dropped while another connect or
    // disconnect runs. Any thread; returns at once.
    void EtherCatConnt(int flag);
    // The user chose CAN: the watch is suspended, a connect still running publishes nothing, and
    // the link counts as down (EthConnected false; CommOK false while the CAN port is closed).
    void SwitchToCan();
    // Ends the running connect and the watch and waits for both; later calls do nothing.
    void Stop();

    // ---- State for the pages (any thread) ----
    // A connect or disconnect runs: the connect button is disabled.
    bool Busy() const { return m_busy.load(); }
    // The count the last scan reported ("已扫描到N个从站").
    int ScannedCount() const { return m_scannedCount.load(); }
    // Slaves that answered the watch at least once, in the order they first did.
    QList<int> AnsweringSlaves() const { return m_answering.Get(); }
    // The watch is armed (connected, or reconnecting after a lost link).
    bool WatchArmed() const;
    // Watch cycles that ran (test observation).
    int WatchCycles() const { return m_watchCycles.load(); }
    // The time scale the watch's latest wait began with (test observation): once it is a scale
    // set since, the watch waits at that scale.
    double WatchWaitScale() const { return m_watchWaitScale.load(); }

    // ---- Test seams (set before the first connect) ----
    // Every pause and watch wait lasts [in] scale times its given length (any thread; a pause
    // under way keeps its length).
    void SetTimeScaleForTest(double scale) { m_scale.store(scale); }
    // Called with the given length of each pause of the connect sequence, on its thread.
    void SetPauseHookForTest(std::function<void(int ms)> hook) { m_pauseHook = std::move(hook); }

signals:
    // Busy, the link flag or the scanned count changed.
    void StateChanged();
    // A notice for the connection page to show ([in] kind: a NotificationType value).
    void Notice(const QString& title, const QString& message, int kind);

private:
    struct ScanResult
    {
        QString Adapter;
        QStringList Names;
        int Count = 0;
        bool Ok = false;
        bool Stopped = false; // an emergency stop came during the scan
    };

    void RunConnect(int flag, std::uint64_t epoch, const StopToken& token);
    void RunDisconnect();
    ScanResult Scan(EthLockGuard& guard, int flag, const StopToken& token);
    void Publish(const ScanResult& result);
    void SetLinkUp(bool up);
    void EndBusy();
    // Waits for the bus lock in slices, never while an emergency stop waits for it; false (holding
    // nothing) when the link stops or [in] token is stopped meanwhile.
    bool WaitForLock(EthLockGuard& guard, const StopToken& token = {});
    // Before the next exchange under the bus: while an emergency stop waits, gives the bus to it
    // and takes it back after; false as WaitForLock.
    bool Hold(EthLockGuard& guard, const StopToken& token = {});
    // A pause of the sequence; a bus [in] guard holds is given up while an emergency stop waits
    // and held again at the end. False when the link stops or [in] token is stopped meanwhile.
    bool Pause(int ms, const StopToken& token = {}, EthLockGuard* guard = nullptr);
    void Arm();
    void Suspend();
    std::uint64_t Epoch() const;
    bool Stopping() const;
    void WatchLoop();
    void WatchCycle();
    int Scaled(int ms) const;

    Motor_Driver& m_driver;
    std::atomic<double> m_scale{1.0};
    std::atomic<double> m_watchWaitScale{1.0};
    std::function<void(int)> m_pauseHook;

    std::atomic<bool> m_busy{false};
    std::atomic<int> m_scannedCount{0};
    std::atomic<int> m_watchCycles{0};
    std::atomic<bool> m_stopped{false};
    Guarded<QList<int>> m_answering;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv; // notified on Stop and on every arm or suspend
    bool m_stopping = false;      // guarded by m_mutex
    bool m_armed = false;         // guarded by m_mutex
    std::uint64_t m_epoch = 0;    // guarded by m_mutex; changes at every arm and suspend
    std::thread m_watch;          // started under m_mutex at the first arm

    QThreadPool m_pool; // the user's connects and disconnects
};
