// The CAN firmware update as the user runs it: the firmware page in its tool window, the image
// chosen through "浏览", the page's own start button clicked, the real event loop running until
// the page shows its verdict. The simulated drive paces the line at 921600 baud in both
// directions (a request reaches the drive after its 17 bytes' time, the reply the host after its
// own). Reports image bytes per second from the click to the verdict, next to the limit of the
// line with the quiet rule (the same for the simulated and for a real line).
//
//   taskset -c 0,1 build/bench/OtaPageBench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "BenchSimLink.h"
#include "OffscreenApp.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "ui/ota/Ota.h"
#include "ui/template/WinTemplate.h"

namespace {

constexpr double kLineBytesPerSec = drivesim::kLineBaud / 10.0;
// A 17-byte packet out, a 17-byte answer back, and the quiet rule's 150 us before it is read.
constexpr double kPacketLimitMs = 2.0 * 17.0 / kLineBytesPerSec * 1000.0 + 0.150;
constexpr double kLineLimitBytesPerSec = 8.0 / kPacketLimitMs * 1000.0;

// Runs the real event loop until [in] done holds (looked at every 10 ms) or [in] timeoutMs pass.
bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
    {
        return true;
    }
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
        {
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    look.start(10);
    loop.exec();
    return done();
}

void BM_FirmwareThroughPage(benchmark::State& state)
{
    using namespace std::chrono_literals;
    drivesim::Options options;
    options.PaceLineRate = true;
    drivesim::DriveSim sim(options);
    Motor_Driver driver;
    // The link is never lost while a long update runs in the benchmark's own clock.
    driver.SetClockForTest([] { return std::uint64_t{1000}; });
    if (!OpenOnSim(sim, driver, state))
    {
        return;
    }
    if (!RunLoopUntil(
            [&] {
                return driver.FoundUID.load() == drivesim::DefaultUid(drivesim::kDefaultDeviceId);
            },
            5000))
    {
        state.SkipWithError("the simulated drive was not identified");
        return;
    }

    const qsizetype imageBytes = static_cast<qsizetype>(state.range(0)) * 1024;
    QByteArray image(imageBytes, '\0');
    for (qsizetype i = 0; i < imageBytes; ++i)
    {
        image[i] = static_cast<char>(i * 31 + i / 257);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
    {
        state.SkipWithError("cannot write the image file");
        return;
    }
    file.close();

    auto* page = new Ota(driver, [&](QWidget*, const QString&, const QString&) { return path; });
    WinTemplate window(page, QStringLiteral("固件更新"), 500, 300);
    window.show();
    RunLoopUntil([&] { return window.isVisible(); }, 5000);
    auto* browse = page->findChild<QPushButton*>(QStringLiteral("btnBrowse"));
    auto* start = page->findChild<QPushButton*>(QStringLiteral("btnStart"));
    auto* info = page->findChild<QLabel*>(QStringLiteral("txbInfo"));
    browse->click();
    RunLoopUntil([] { return false; }, 50);

    double seconds = 0.0;
    bool good = true;
    for (auto _ : state)
    {
        sim.ClearReceived();
        const auto begin = std::chrono::steady_clock::now();
        start->click();
        const bool ended = RunLoopUntil(
            [&] { return !page->Running() && info->text() != Ota::kRunningText; }, 600000);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        good = good && ended && driver.Data.OtaState.IsSuccessed() &&
               sim.OtaImage(drivesim::kDefaultDeviceId) ==
                   std::vector<std::uint8_t>(image.begin(), image.end());
    }
    window.close();
    driver.Close();
    sim.Stop();
    const double bytes = static_cast<double>(imageBytes) * static_cast<double>(state.iterations());
    state.counters["page_bytes_per_s"] = bytes / seconds;
    state.counters["sim_limit_bytes_per_s"] = kLineLimitBytesPerSec;
    state.counters["line_limit_bytes_per_s"] = kLineLimitBytesPerSec;
    state.counters["share_of_limit_pct"] = 100.0 * bytes / seconds / kLineLimitBytesPerSec;
    state.SetLabel("whole update through the page, click to verdict, both directions paced");
    if (!good)
    {
        state.SkipWithError("the update did not end with the image taken byte for byte");
    }
}

// The whole 512 KiB an image can hold.
BENCHMARK(BM_FirmwareThroughPage)->Arg(512)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
