#include <benchmark/benchmark.h>

#include <QApplication>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "osc/OscPlotViewModel.h"
#include "ui/osc/OscChart.h"

// The oscilloscope chart's redraw, offscreen: eight channels of N points each, drawn by
// QCustomPlot (adaptive sampling) into a 1000 x 600 chart. Targets on the development machine:
// under 16 ms per redraw at 8 x 100 000 points, under 50 ms at 8 x 1 000 000.
//   OscViewBench --benchmark_repetitions=5   (the median is the figure to quote)

namespace {
constexpr int kChannels = 8;
constexpr int kWidthPx = 1000;
constexpr int kHeightPx = 600;

QApplication& App()
{
    static int argc = 3;
    static char name[] = "OscViewBench";
    static char platformFlag[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, platformFlag, platform, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Eight noisy sines of [in] points samples at 1 kHz, with a gap every 1000th sample.
std::shared_ptr<OscPlotViewModel> FilledModel(int points)
{
    auto model = OscPlotViewModel::Create();
    OscPlotViewModel::DataLists data(kChannels);
    std::mt19937 generator(1);
    std::uniform_real_distribution<double> noise(-0.1, 0.1);
    for (int c = 0; c < kChannels; ++c)
    {
        auto& list = data[static_cast<std::size_t>(c)];
        list.reserve(static_cast<std::size_t>(points));
        for (int i = 0; i < points; ++i)
        {
            const double t = i / 1000.0;
            std::optional<double> value;
            if (i % 1000 != 999)
            {
                value = std::sin(t * (c + 1)) * (c + 1) + noise(generator);
            }
            list.emplace_back(t, value);
        }
    }
    model->InitSeries(data, std::nullopt, points);
    return model;
}

void BM_Redraw(benchmark::State& state)
{
    App();
    const int points = static_cast<int>(state.range(0));
    OscChart chart;
    chart.resize(kWidthPx, kHeightPx);
    chart.SetModel(FilledModel(points));
    chart.Redraw(); // the first redraw copies the points
    for (auto _ : state)
    {
        chart.Redraw();
    }
    state.counters["points"] = static_cast<double>(points) * kChannels;
}
BENCHMARK(BM_Redraw)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The live case: 6000 points a channel, 100 new samples (one trace update) before each redraw.
void BM_RedrawLive(benchmark::State& state)
{
    App();
    constexpr int kLivePoints = 6000;
    auto model = OscPlotViewModel::Create();
    model->NewLine(false, kLivePoints);
    OscChart chart;
    chart.resize(kWidthPx, kHeightPx);
    chart.SetModel(model);
    double timeMs = 0;
    const auto feed = [&](int samples) {
        for (int i = 0; i < samples; ++i, timeMs += 1)
        {
            std::vector<std::optional<double>> values(kChannels);
            for (int c = 0; c < kChannels; ++c)
            {
                values[static_cast<std::size_t>(c)] = std::sin(timeMs / 100.0 + c);
            }
            model->UpdateSeries(timeMs, std::move(values));
        }
    };
    feed(kLivePoints);
    chart.Redraw();
    for (auto _ : state)
    {
        feed(100);
        chart.Redraw();
    }
}
BENCHMARK(BM_RedrawLive)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    App();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
