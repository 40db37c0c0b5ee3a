// The chart model's file operations: chart files (csv, DPlot) and the sample recording.
#include "core/FileReplace.h"
#include "core/Global.h"
#include "osc/ChartFile.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {
// Sets IsSaving for the lifetime of the guard, so every path out of Save clears it.
class SavingGuard
{
public:
    SavingGuard() { OscPlotViewBase::IsSaving.store(true); }
    ~SavingGuard() { OscPlotViewBase::IsSaving.store(false); }
    SavingGuard(const SavingGuard&) = delete;
    SavingGuard& operator=(const SavingGuard&) = delete;
};

OscPlotViewModel::FileResult Failed(const QString& error, const QString& source)
{
    qWarning().noquote() << source << error;
    OscPlotViewModel::FileResult result;
    result.Error = error;
    return result;
}

// The whole file, or an error text.
std::optional<QByteArray> ReadChartBytes(const QString& path, QString& error)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
    {
        error = QStringLiteral("the file %1 does not exist").arg(path);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    if (file.size() > ChartFile::kMaxFileBytes)
    {
        error =
            QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(ChartFile::kMaxFileBytes);
        return std::nullopt;
    }
    QByteArray bytes = file.read(ChartFile::kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
    {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    if (bytes.size() > ChartFile::kMaxFileBytes)
    {
        error =
            QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(ChartFile::kMaxFileBytes);
        return std::nullopt;
    }
    if (bytes.isEmpty())
    {
        error = QStringLiteral("the file %1 is empty").arg(path);
        return std::nullopt;
    }
    return bytes;
}
} // namespace

OscPlotViewModel::FileResult OscPlotViewModel::Save(const QString& path, const OSC_Config* config)
{
    const QString source = QStringLiteral("Save");
    std::vector<ChartFile::Column> columns;
    for (const auto& channel : m_channels)
    {
        if (!channel->Name().isEmpty())
        {
            columns.push_back(ChartFile::Column{channel->Name(), &channel->Points()});
        }
    }
    if (path.isEmpty())
    {
        return Failed(QStringLiteral("no file was given"), source);
    }
    if (columns.empty())
    {
        return Failed(QStringLiteral("the chart has no named channel to save"), source);
    }
    if (config == nullptr)
    {
        return Failed(QStringLiteral("no configuration was given"), source);
    }

    SavingGuard saving;
    ChartFile::Header header;
    header.Desc = config->Desc();
    header.Freq = config->Freq();
    header.Chs = config->Chs.value_or(OSC_Config::ChannelTexts());
    header.SavedAt = QDateTime::currentDateTime();
    const QByteArray bytes = ChartFile::WriteCsv(header, columns);

    QString error;
    if (!FileReplace::Write(path, bytes, FileReplace::Existing::Replace, error))
    {
        Global::LogInfo(error, source);
        FileResult result;
        result.Error = error;
        return result;
    }
    Global::LogInfo(QStringLiteral("成功保持曲线数据！") + path, source);
    FileResult result;
    result.Ok = true;
    return result;
}

OscPlotViewModel::FileResult OscPlotViewModel::Load(const QString& path)
{
    const QString source = QStringLiteral("Load");
    QString error;
    std::optional<QByteArray> bytes = ReadChartBytes(path, error);
    if (!bytes)
    {
        Global::LogInfo(error, source);
        return Failed(error, source);
    }
    const std::optional<ChartFile::Kind> kind = ChartFile::KindOf(path, *bytes);
    if (!kind)
    {
        error = QStringLiteral("%1 is neither a DPlot .grf nor a .csv chart file").arg(path);
        Global::LogInfo(error, source);
        return Failed(error, source);
    }
    if (*kind == ChartFile::Kind::DPlot)
    {
        return AdoptChart(ChartFile::ReadDPlot(*bytes), QStringLiteral("LoadDPlot"));
    }
    return AdoptChart(ChartFile::ReadCsv(*bytes), QStringLiteral("LoadCsv"));
}

OscPlotViewModel::FileResult OscPlotViewModel::LoadCsv(const QString& path)
{
    QString error;
    const std::optional<QByteArray> bytes = ReadChartBytes(path, error);
    if (!bytes)
    {
        return Failed(error, QStringLiteral("LoadCsv"));
    }
    return AdoptChart(ChartFile::ReadCsv(*bytes), QStringLiteral("LoadCsv"));
}

OscPlotViewModel::FileResult OscPlotViewModel::LoadDPlot(const QString& path)
{
    QString error;
    const std::optional<QByteArray> bytes = ReadChartBytes(path, error);
    if (!bytes)
    {
        return Failed(error, QStringLiteral("LoadDPlot"));
    }
    return AdoptChart(ChartFile::ReadDPlot(*bytes), QStringLiteral("LoadDPlot"));
}

OscPlotViewModel::FileResult OscPlotViewModel::AdoptChart(ChartFile::ReadResult read,
                                                          const QString& source)
{
    if (!read.Ok)
    {
        return Failed(read.Error, source);
    }
    for (const QString& warning : read.Warnings)
    {
        Global::LogInfo(warning, source);
    }
    ChartFile::Chart& chart = read.Value;
    auto config = std::make_shared<OSC_Config>();
    bool built = false;
    if (chart.IsDPlot)
    {
        built = InitSeries(chart.Data, std::optional<std::vector<QString>>(chart.Names),
                           chart.MaxPoints);
    }
    else
    {
        config->SetFreq(chart.Freq);
        for (std::size_t j = 0; j < chart.ChannelEntries.size() && j < config->CHP.size(); ++j)
        {
            config->CHP[j].Parse(chart.ChannelEntries[j]);
            if (config->Chs && j < config->Chs->size())
            {
                (*config->Chs)[j] = config->CHP[j].ToString();
            }
        }
        built = InitSeries(chart.Data, chart.Channels, chart.MaxPoints);
    }
    if (!built)
    {
        // The readers check every time, so this is not expected; report it rather than claim
        // a chart that is only partly there.
        return Failed(QStringLiteral("the chart could not be built from the file"), source);
    }
    FileResult result;
    result.Ok = true;
    result.Warnings = read.Warnings;
    result.Config = std::move(config);
    return result;
}

void OscPlotViewModel::RecordData(const ParamList* parameters, double timeMs,
                                  const std::vector<double>* values)
{
    Record.RecordData(parameters, timeMs, values);
}
