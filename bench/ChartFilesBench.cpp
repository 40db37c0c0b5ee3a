#include <benchmark/benchmark.h>

#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"
#include "records/Motor_Parameter.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>

// Chart files of the largest chart the oscilloscope holds (8 channels x 100 000 points) written
// and read back, and the recorder's rows per second against the link's at most about 5 400
// samples/s (921600 baud, 17-byte frames).

namespace {
constexpr int kChannels = 8;
constexpr int kPoints = 100000;

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "ChartFilesBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A chart of 8 named channels, a point every 1 ms, one in 50 points a gap.
std::shared_ptr<OscPlotViewModel> FullChart(OSC_Config& config)
{
    OscPlotViewModel::DataLists data(kChannels);
    std::vector<OSC_Channel> channels;
    for (int c = 0; c < kChannels; ++c)
    {
        OSC_Channel channel = OSC_Channel::Default(c);
        channel.Name = QStringLiteral("Channel %1").arg(c + 1);
        channels.push_back(channel);
        config.CHP[static_cast<std::size_t>(c)] = channel;
        data[c].reserve(kPoints);
        for (int i = 0; i < kPoints; ++i)
        {
            const std::optional<double> value =
                i % 50 == 0 ? std::nullopt
                            : std::optional<double>(std::sin(i * 0.001 + c) * 1000.0 / (c + 1));
            data[c].emplace_back(i * 0.001, value);
        }
    }
    config.StoreChannelTexts();
    auto model = OscPlotViewModel::Create();
    model->InitSeries(data, channels, kPoints);
    return model;
}

void BM_ChartExport(benchmark::State& state)
{
    App();
    QTemporaryDir dir;
    OSC_Config config;
    auto model = FullChart(config);
    const QString path = dir.filePath(QStringLiteral("chart.csv"));
    for (auto _ : state)
    {
        const auto result = model->Save(path, &config);
        if (!result.Ok)
        {
            state.SkipWithError(result.Error.toStdString().c_str());
            break;
        }
    }
}
BENCHMARK(BM_ChartExport)->Unit(benchmark::kMillisecond);

void BM_ChartImport(benchmark::State& state)
{
    App();
    QTemporaryDir dir;
    OSC_Config config;
    const QString path = dir.filePath(QStringLiteral("chart.csv"));
    if (!FullChart(config)->Save(path, &config).Ok)
    {
        state.SkipWithError("the chart could not be saved");
        return;
    }
    auto model = OscPlotViewModel::Create();
    for (auto _ : state)
    {
        const auto result = model->Load(path);
        if (!result.Ok)
        {
            state.SkipWithError(result.Error.toStdString().c_str());
            break;
        }
    }
    state.counters["points"] = static_cast<double>(model->Channels().front()->Points().size());
}
BENCHMARK(BM_ChartImport)->Unit(benchmark::kMillisecond);

// One row per iteration: 8 values, batches of 100 rows appended to the file.
void BM_RecorderRows(benchmark::State& state)
{
    App();
    QTemporaryDir dir;
    RecordParam::ParamList params;
    for (int c = 0; c < kChannels; ++c)
    {
        auto row = std::make_shared<Motor_Parameter>();
        row->set_Name(QStringLiteral("p%1").arg(c));
        params.push_back(row);
    }
    std::vector<double> values(kChannels);
    RecordParam record;
    record.Prepare(dir.filePath(QStringLiteral("rec.csv")), QStringLiteral("bench"), 1000,
                   24LL * 3600 * 1000);
    double timeMs = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < kChannels; ++c)
        {
            values[static_cast<std::size_t>(c)] = std::sin(timeMs * 0.01 + c) * 123.456;
        }
        record.RecordData(&params, timeMs, &values);
        timeMs += 1;
    }
    record.Flush();
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecorderRows);
} // namespace
