#include <benchmark/benchmark.h>

#include "osc/OscPlotViewModel.h"
#include "records/Motor_Parameter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <malloc.h>

#include <memory>
#include <thread>
#include <vector>

// The producer side of the trace hand-off: the benchmark thread feeds samples of eight channels
// to a model owned by a separate "UI" thread that runs an event loop and drains them. The link
// delivers at most about 5,400 samples/s (921600 baud, 17-byte frames); the hand-off should
// sustain at least 100 times that.

namespace {
using Rows = OscPlotViewModel::ParamList;

constexpr int kChannels = 8;
constexpr int kMaxPoints = 6000;

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "OscBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A model living on its own event-loop thread, as on the UI thread of the program.
struct UiModel
{
    QThread ui;
    std::shared_ptr<OscPlotViewModel> model;

    UiModel()
    {
        App();
        model = OscPlotViewModel::Create();
        model->NewLine(false, kMaxPoints);
        model->moveToThread(&ui);
        ui.start();
    }
    ~UiModel()
    {
        // Delete on the UI thread, then stop it.
        QMetaObject::invokeMethod(
            model.get(), [m = std::move(model)]() mutable { m.reset(); }, Qt::QueuedConnection);
        ui.quit();
        ui.wait();
    }
};

struct Sample
{
    Rows rows;
    std::vector<int> codes;
    std::vector<double> values;
    Sample()
    {
        for (int i = 0; i < kChannels; ++i)
        {
            auto row = std::make_shared<Motor_Parameter>();
            row->set_Code(static_cast<std::uint16_t>(0x2000 + i));
            rows.push_back(std::move(row));
            codes.push_back(0x2000 + i);
            values.push_back(i * 0.5);
        }
    }
};
} // namespace

// Samples/s the producer can hand off (it never waits for the UI thread).
static void BM_UpdateSeriesProducer(benchmark::State& state)
{
    UiModel ui;
    Sample sample;
    double timeMs = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(
            ui.model->UpdateSeries(&sample.rows, timeMs, &sample.codes, &sample.values));
        timeMs += 0.2;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["samples_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UpdateSeriesProducer)->UseRealTime();

// Samples/s end to end: batches of MaxPoints samples, each waited for until the UI thread has
// appended all of them to the eight channels.
static void BM_UpdateSeriesEndToEnd(benchmark::State& state)
{
    UiModel ui;
    Sample sample;
    double timeMs = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kMaxPoints; ++i)
        {
            ui.model->UpdateSeries(&sample.rows, timeMs, &sample.codes, &sample.values);
            timeMs += 0.2;
        }
        while (ui.model->StagedCount() != 0)
        {
            std::this_thread::yield();
        }
    }
    // The last drain may still be appending when the count reads 0; one batch of slack is small
    // against the number of batches measured.
    state.SetItemsProcessed(state.iterations() * kMaxPoints);
    state.counters["samples_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kMaxPoints), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UpdateSeriesEndToEnd)->UseRealTime()->Unit(benchmark::kMillisecond);

// Heap bytes per stored point: eight full channels of MaxPoints points.
static void BM_MemoryPerStoredPoint(benchmark::State& state)
{
    App();
    double bytesPerPoint = 0;
    for (auto _ : state)
    {
        const std::size_t before = mallinfo2().uordblks;
        auto model = std::make_unique<OscPlotViewModel>();
        model->NewLine(false, kMaxPoints);
        std::vector<std::optional<double>> values(kChannels, 1.0);
        for (int i = 0; i < kMaxPoints * 2; ++i)
        {
            model->UpdateSeries(i, values);
        }
        const std::size_t after = mallinfo2().uordblks;
        bytesPerPoint = static_cast<double>(after - before) / (kChannels * kMaxPoints);
        benchmark::DoNotOptimize(model);
    }
    state.counters["bytes_per_point"] = bytesPerPoint;
    state.counters["sizeof_TimePoint"] = sizeof(TimePoint);
}
BENCHMARK(BM_MemoryPerStoredPoint)->Iterations(3)->Unit(benchmark::kMillisecond);
