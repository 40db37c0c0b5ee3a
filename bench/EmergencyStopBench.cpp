// The emergency stop's latency over the main window, from the click on "急停" to the drive: on
// EtherCAT the simulated master library's log time of the stop's first write to slave 1, on CAN
// the simulated drive's time of the first reset it received. Each case puts an operation where
// the stop finds it (idle, an enable in its sequence on a slowed bus, the link watch's round on
// slow slaves, a firmware download under way, a curve streamed at 20 ms and at 1000 ms) and
// reports the click-to-drive time as the iteration's time (manual time, in ms).
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTemporaryDir>
#include <QThread>

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "OffscreenApp.h"
#include "bus/EthLockGuard.h"
#include "bus/Ethercat.h"
#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "device/ethercat/EthMotion.h"
#include "device/ethercat/EthercatLink.h"
#include "drive/DriveSim.h"
#include "ui/main/MainWindow.h"
#include "ui/tools/Toast.h"

namespace {

using Clock = std::chrono::steady_clock;

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

// The simulated master library's control entry points (the same loaded instance as the
// wrapper's: same path).
struct SimBus
{
    void (*reset)() = nullptr;
    void (*set_slave_count)(int) = nullptr;
    void (*set_delay_ms)(int) = nullptr;
    int (*call_count)() = nullptr;
    int (*call_line)(int, char*, int) = nullptr;
    long long (*call_time_ms)(int) = nullptr;
    void (*clear_calls)() = nullptr;
    void (*set_foe_dir)(const char*) = nullptr;
    void* handle = nullptr;

    bool Open()
    {
        handle = dlopen(VANTRIQ_SIM_ETHERCAT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        return handle != nullptr && Get(reset, "sim_reset") &&
               Get(set_slave_count, "sim_set_slave_count") &&
               Get(set_delay_ms, "sim_set_delay_ms") && Get(call_count, "sim_call_count") &&
               Get(call_line, "sim_call_line") && Get(call_time_ms, "sim_call_time_ms") &&
               Get(clear_calls, "sim_clear_calls") && Get(set_foe_dir, "sim_set_foe_dir");
    }
    template <typename Fn>
    bool Get(Fn& fn, const char* name)
    {
        fn = reinterpret_cast<Fn>(dlsym(handle, name));
        return fn != nullptr;
    }
    // The log time of the first line from [in] from on that starts with [in] prefix, or -1.
    long long FirstAt(int from, const std::string& prefix) const
    {
        const int n = call_count();
        for (int i = from; i < n; ++i)
        {
            char line[512];
            call_line(i, line, sizeof line);
            if (std::string(line).rfind(prefix, 0) == 0)
            {
                return call_time_ms(i);
            }
        }
        return -1;
    }
};

bool Spin(const std::function<bool()>& pred, int timeoutMs = 60000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred())
    {
        if (Clock::now() > deadline)
        {
            return false;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

QAbstractButton* StopButton(MainWindow& window)
{
    return window.findChild<QAbstractButton*>(QStringLiteral("btnEStop"));
}

// ---- EtherCAT ----

enum class EthCase
{
    Idle,
    EnableOnSlowBus,
    WatchRoundOnSlowSlaves,
    FirmwareDownload,
};

void BM_EthStop(benchmark::State& state)
{
    const auto which = static_cast<EthCase>(state.range(0));
    QTemporaryDir dir;
    Global::SetSettingsFileForTest(dir.filePath(QStringLiteral("settings.ini")));
    Global::SetNotifyHook([](QObject*, const QString&, const QString&, NotificationType) {});
    SimBus sim;
    if (!sim.Open())
    {
        state.SkipWithError("no simulated master library");
        return;
    }
    Ethercat::SetLibraryPath(QString::fromUtf8(VANTRIQ_SIM_ETHERCAT_LIBRARY));
    sim.reset();
    sim.set_slave_count(3);
    sim.set_foe_dir(dir.filePath(QStringLiteral("foe")).toLocal8Bit().constData());
    {
        Motor_Driver driver;
        driver.EthLink().SetTimeScaleForTest(0.01);
        driver.EthMotionControl().SetTimeScaleForTest(0.2);
        MainWindow window(driver);
        driver.EthLink().EtherCatConnt(0);
        if (!Spin([&] { return driver.EthConnected.load() && !driver.EthLink().Busy(); }))
        {
            state.SkipWithError("the bus did not come up");
            return;
        }
        // The watch is parked unless the case is its round.
        driver.EthLink().SetTimeScaleForTest(10000);
        for (auto _ : state)
        {
            sim.set_delay_ms(0);
            Spin([&] { return driver.EthLock.available() == 1; });
            std::thread download;
            switch (which)
            {
            case EthCase::Idle:
                break;
            case EthCase::EnableOnSlowBus:
                sim.set_delay_ms(60);
                sim.clear_calls();
                driver.EthMotionControl().Enable(2);
                Spin([&] { return sim.FirstAt(0, "sdo_iWrite 1 0x6040:00 6") >= 0; });
                break;
            case EthCase::WatchRoundOnSlowSlaves:
                sim.set_delay_ms(240);
                sim.clear_calls();
                driver.EthLink().SetTimeScaleForTest(0.01);
                Spin([&] { return sim.FirstAt(0, "sdo_iRead 1 0x1018") >= 0; });
                break;
            case EthCase::FirmwareDownload:
                // One download of 600 ms under way: the library cannot break it off.
                download = std::thread([&driver] {
                    EthLockGuard guard(driver.EthLock);
                    std::this_thread::sleep_for(std::chrono::milliseconds(600));
                });
                Spin([&] { return driver.EthLock.available() == 0; });
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                break;
            }
            const int from = sim.call_count();
            const long long clicked = NowMs();
            StopButton(window)->click();
            long long at = -1;
            Spin([&] {
                at = sim.FirstAt(from, "sdo_iWrite 1 0x60FF:00 0");
                return at >= 0;
            });
            Spin([&] { return window.EmergencyStopsRunning() == 0; });
            if (download.joinable())
            {
                download.join();
            }
            Spin([&] { return driver.EthMotionControl().CommandsPending() == 0; });
            state.SetIterationTime(at < 0 ? 60.0 : static_cast<double>(at - clicked) / 1000.0);
        }
        sim.set_delay_ms(0);
        driver.EthMotionControl().Stop();
        driver.EthLink().Stop();
        driver.Close();
    }
    sim.reset();
    Ethercat::SetLibraryPath({});
    Global::SetNotifyHook(nullptr);
}
BENCHMARK(BM_EthStop)
    ->ArgName("case")
    ->Arg(static_cast<int>(EthCase::Idle))
    ->Arg(static_cast<int>(EthCase::EnableOnSlowBus))
    ->Arg(static_cast<int>(EthCase::WatchRoundOnSlowSlaves))
    ->Arg(static_cast<int>(EthCase::FirmwareDownload))
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- CAN ----

// Args: the stream's interval in ms (0: nothing streams) and the positions queued for it (a
// curve run queues its whole curve).
void BM_CanStop(benchmark::State& state)
{
    const int intervalMs = static_cast<int>(state.range(0));
    const int points = static_cast<int>(state.range(1));
    QTemporaryDir dir;
    Global::SetSettingsFileForTest(dir.filePath(QStringLiteral("settings.ini")));
    Global::SetNotifyHook([](QObject*, const QString&, const QString&, NotificationType) {});
    Global::SetIsDebug(true);
    drivesim::DriveSim sim;
    const std::string path = sim.Start();
    if (path.empty())
    {
        state.SkipWithError("no simulated drive");
        return;
    }
    {
        Motor_Driver driver;
        MainWindow window(driver);
        if (!driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                         SerialPort::StopBits::One, SerialPort::Parity::None) ||
            !Spin([&] { return driver.CommOK(); }))
        {
            state.SkipWithError("the link did not come up");
            return;
        }
        Spin([&] {
            const Motor_Init& init = driver.Data.InitState;
            return !init.IsInit() && init.Step() >= INIT_STEP::初始化失败;
        });
        for (auto _ : state)
        {
            Spin([&] { return window.EmergencyStopsRunning() == 0; });
            // The previous stop's resets are all out.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (intervalMs > 0)
            {
                const std::uint8_t position[4] = {0, 0, 0, 0};
                for (int i = 0; i < points; ++i)
                {
                    driver.WriteSdoParameter(driver.DevID.load(), 0x7013, 0, position, false, true);
                }
                const size_t streamed = sim.ReceivedLog().size();
                driver.FastPeriodMs.store(intervalMs);
                driver.FastMode.store(true);
                Spin([&] { return sim.ReceivedLog().size() >= streamed + 2; });
            }
            const auto clicked = Clock::now();
            StopButton(window)->click();
            double latency = 60.0;
            Spin([&] {
                for (const drivesim::Received& r : sim.ReceivedLog())
                {
                    if (r.What == drivesim::Received::Kind::Frame && r.Type == 4 &&
                        r.Time >= clicked)
                    {
                        latency = std::chrono::duration<double>(r.Time - clicked).count();
                        return true;
                    }
                }
                return false;
            });
            state.SetIterationTime(latency);
            // What the stop left of the curve is not the next round's.
            Spin([&] { return window.EmergencyStopsRunning() == 0; });
            driver.ClearFastQueue();
            sim.ClearReceived();
        }
        Spin([&] { return window.EmergencyStopsRunning() == 0; });
        driver.Close();
    }
    Global::SetIsDebug(false);
    Global::SetNotifyHook(nullptr);
}
BENCHMARK(BM_CanStop)
    ->ArgNames({"interval_ms", "points"})
    ->Args({0, 0})
    ->Args({20, 200})
    ->Args({1000, 200})
    ->Args({10, 1000000})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
