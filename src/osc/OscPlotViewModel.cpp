#include "osc/OscPlotViewModel.h"

#include "core/NumberText.h"
#include "core/TickMs.h"
#include "records/Motor_Parameter.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <random>

namespace {
constexpr std::uint32_t kCursor1Stroke = 0xC0E0E0FFu;
constexpr std::uint32_t kCursor2Stroke = 0xC0E0FFE0u;
constexpr std::uint32_t kBandLabelPaint = 0xE0FFFFFFu;
const QString kCourierNew = QStringLiteral("Courier New");

QString DefaultName(std::size_t index)
{
    return QStringLiteral("CH") + QString::number(index + 1);
}

// Every reverse solidus at both ends is removed; an empty name stays empty.
QString TrimName(const QString& name)
{
    qsizetype first = 0;
    qsizetype last = name.size();
    while (first < last && name[first] == QLatin1Char('\\'))
    {
        ++first;
    }
    while (last > first && name[last - 1] == QLatin1Char('\\'))
    {
        --last;
    }
    return name.mid(first, last - first);
}

AxisState TimeAxis()
{
    AxisState axis;
    axis.Name = QStringLiteral("Time (s)");
    axis.NameSize = 12;
    axis.NamePaint = 0xFFA9A9A9u;
    axis.LabelSize = 12;
    axis.SubSeparators = 10;
    axis.UnitWidth = kTicksPerMs;
    return axis;
}

AxisState ValueAxis(int index)
{
    AxisState axis;
    axis.Name = QStringLiteral("Y%1 Axis").arg(index + 1);
    axis.NameSize = 16;
    axis.NamePaint = 0xE0FFFFFFu;
    axis.NameTypeface = kCourierNew;
    axis.LabelSize = 12;
    axis.Position = index < 2 ? AxisPosition::Start : AxisPosition::End;
    axis.Visible = index == 0;
    axis.ShowSeparators = index == 0;
    return axis;
}

SectionState Cursor(const char* label, bool first)
{
    SectionState section;
    section.Label = QString::fromLatin1(label);
    section.Stroke = first ? kCursor1Stroke : kCursor2Stroke;
    section.StrokeWidth = 2;
    section.Dashes = first ? std::vector<double>{6, 2} : std::vector<double>{4, 2};
    return section;
}

// Seconds for a time in ticks (absent stays absent).
std::optional<double> Seconds(const std::optional<double>& ticks)
{
    if (!ticks)
    {
        return std::nullopt;
    }
    return *ticks / kTicksPerSecond;
}
} // namespace

std::shared_ptr<OscPlotViewModel> OscPlotViewModel::Create()
{
    return std::shared_ptr<OscPlotViewModel>(new OscPlotViewModel(), [](OscPlotViewModel* model) {
        if (QThread::currentThread() == model->thread())
        {
            delete model;
        }
        else
        {
            // Released by a producer thread: delete on the owner thread, after any drain that
            // is still queued there.
            model->deleteLater();
        }
    });
}

OscPlotViewModel::OscPlotViewModel(QObject* parent)
    : OscPlotViewBase(parent),
      m_xAxis(TimeAxis()), m_yAxes{ValueAxis(0), ValueAxis(1), ValueAxis(2), ValueAxis(3)},
      m_sections{Cursor("x1", true), Cursor("x2", false), Cursor("y1", true), Cursor("y2", false),
                 SectionState{}},
      m_placeholders{
          {{2, 1, 3, 5, 3, 4, 6, 0.1, -2, -8, -5, 1, 3, 8, 5}, 0.5},
          {{12, 1, 3, 1, 5, 3, 4, 6, 0.1, -8, 2, -5, 1, 3, 8, 5}, 0},
      }
{
    m_sections[0].Xi = m_sections[0].Xj = -1;
    m_sections[1].Xi = m_sections[1].Xj = -1;
    m_sections[2].Yi = m_sections[2].Yj = -1;
    m_sections[3].Yi = m_sections[3].Yj = -1;
    SectionState& band = m_sections[4];
    band.Label = QStringLiteral("xx");
    band.HasStroke = false;
    band.LabelPaint = kBandLabelPaint;
    band.LabelTypeface = kCourierNew;
    band.Yi = band.Yj = -1;
}

OscPlotViewModel::~OscPlotViewModel()
{
    // Orders the destruction after the last producer's append (see UpdateSeries).
    std::lock_guard lock(m_stagingMutex);
    m_staged.clear();
}

void OscPlotViewModel::SetFullRange(bool fullRange)
{
    SetField(m_fullRange, fullRange, QStringLiteral("FullRange"));
}

void OscPlotViewModel::SetZeroCentred(bool zeroCentred)
{
    SetField(m_zeroCentred, zeroCentred, QStringLiteral("ZeroCentred"));
}

void OscPlotViewModel::SetXAxis(const AxisState& axis)
{
    m_xAxis = axis;
    NotifyChanged(QStringLiteral("XAxes"));
}

void OscPlotViewModel::SetYAxis(int index, const AxisState& axis)
{
    if (index < 0 || index >= kValueAxisCount)
    {
        return;
    }
    m_yAxes[static_cast<std::size_t>(index)] = axis;
    NotifyChanged(QStringLiteral("YAxes"));
}

void OscPlotViewModel::SetMeasureInfo(const QString& text)
{
    SetField(m_measureInfo, text, QStringLiteral("MeasureInfo"));
}

void OscPlotViewModel::SetSections(const std::array<SectionState, kSectionCount>& sections)
{
    m_sections = sections;
    NotifyChanged(QStringLiteral("CursorXY"));
}

std::shared_ptr<OscChannel> OscPlotViewModel::NewChannel()
{
    // Shared so that a channel strip that still shows a discarded channel never dangles.
    return std::make_shared<OscChannel>();
}

void OscPlotViewModel::Rebuild(ChannelList channels)
{
    // Samples staged for the old channels belong to them; they are discarded with them.
    {
        std::lock_guard lock(m_stagingMutex);
        m_staged.clear();
    }
    int limit = 1;
    for (const auto& channel : channels)
    {
        limit = std::max(limit, channel->MaxPoints());
    }
    m_stagingLimit.store(limit, std::memory_order_relaxed);
    m_channels = std::move(channels);
    m_placeholders.clear();
    NotifyChanged(QStringLiteral("Channels"));
    NotifyChanged(QStringLiteral("Series"));
}

bool OscPlotViewModel::InitSeries(const DataLists& data,
                                  const std::optional<std::vector<QString>>& names, int maxPoints)
{
    if (data.empty())
    {
        return true;
    }
    ChannelList channels;
    bool ok = true;
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        QString name = DefaultName(i);
        if (names && i < names->size())
        {
            name = TrimName((*names)[i]);
        }
        auto channel = NewChannel();
        ok = channel->Init(static_cast<int>(i), name, data[i], maxPoints) && ok;
        channels.push_back(std::move(channel));
    }
    Rebuild(std::move(channels));
    return ok;
}

bool OscPlotViewModel::InitSeries(const DataLists& data, const std::vector<OSC_Channel>& configured,
                                  int maxPoints)
{
    if (configured.empty())
    {
        return true;
    }
    ChannelList channels;
    bool ok = true;
    for (std::size_t i = 0; i < configured.size(); ++i)
    {
        const OSC_Channel& config = configured[i];
        const QString name = config.Name.isEmpty() ? DefaultName(i) : TrimName(config.Name);
        auto channel = NewChannel();
        if (i < data.size())
        {
            ok = channel->Init(static_cast<int>(i), name, data[i], maxPoints) && ok;
        }
        std::uint32_t color = PaletteColor(static_cast<int>(i));
        if (config.LineColor)
        {
            color = ParseColorText(*config.LineColor).value_or(color);
        }
        SeriesState series = channel->Series();
        // An axis outside Y1..Y4 would index past the four axes; it goes on Y1.
        series.YAxis = config.YAxes >= 0 && config.YAxes < kValueAxisCount ? config.YAxes : 0;
        series.Stroke = color;
        series.StrokeWidth = 1;
        channel->SetSeries(series);
        channel->SetColor(color);
        channels.push_back(std::move(channel));
    }
    Rebuild(std::move(channels));
    return ok;
}

bool OscPlotViewModel::NewLine(bool demo, int maxPoints)
{
    constexpr std::size_t kLines = 8;
    const std::size_t capacity = static_cast<std::size_t>(std::max(maxPoints, 0));
    DataLists data(kLines);
    std::vector<QString> names;
    std::mt19937 generator(static_cast<std::uint32_t>(TickMs()));
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (std::size_t i = 0; i < kLines; ++i)
    {
        names.push_back(DefaultName(i));
        data[i].reserve(capacity);
        if (demo)
        {
            for (std::size_t j = 0; j < capacity; ++j)
            {
                data[i].emplace_back(static_cast<double>(j) / 1000.0,
                                     uniform(generator) +
                                         static_cast<double>(i) / static_cast<double>(capacity));
            }
        }
    }
    InitSeries(data, names, maxPoints);
    return true;
}

bool OscPlotViewModel::UpdateSeries(double timeMs, std::vector<std::optional<double>> channelValues)
{
    const auto ticks = OscChannel::TicksFromMs(timeMs);
    if (!ticks)
    {
        return false;
    }
    StagedSample sample{*ticks, std::move(channelValues)};
    if (QThread::currentThread() == thread())
    {
        // On the UI thread: staged samples go first so that the order is kept.
        DrainStaged();
        AppendSample(sample);
    }
    else
    {
        std::lock_guard lock(m_stagingMutex);
        m_staged.push_back(std::move(sample));
        // Samples beyond the channels' bound would be dropped on append anyway; trimming in
        // batches keeps the buffer bounded while the UI thread is busy.
        const std::size_t limit =
            static_cast<std::size_t>(m_stagingLimit.load(std::memory_order_relaxed));
        if (m_staged.size() >= 2 * limit)
        {
            m_staged.erase(m_staged.begin(),
                           m_staged.begin() + static_cast<std::ptrdiff_t>(m_staged.size() - limit));
        }
        if (!m_drainScheduled)
        {
            m_drainScheduled = true;
            // Queued: the drain must run on the UI thread; the caller never waits for it. A
            // drain still queued when the model is deleted is discarded by Qt. Posted under
            // the lock so that the posted call is ordered before the drain (and the destructor)
            // that take the lock after it; Qt's own queue lock is invisible to race checkers.
            QMetaObject::invokeMethod(this, &OscPlotViewModel::DrainStaged, Qt::QueuedConnection);
        }
    }
    m_updateCount.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool OscPlotViewModel::UpdateSeries(const ParamList* parameters, double timeMs,
                                    const std::vector<std::int32_t>* codes,
                                    const std::vector<double>* values)
{
    if (parameters == nullptr || codes == nullptr || values == nullptr ||
        codes->size() != values->size())
    {
        return false;
    }
    std::vector<std::optional<double>> channelValues(parameters->size());
    for (std::size_t i = 0; i < parameters->size(); ++i)
    {
        const std::shared_ptr<Motor_Parameter>& row = (*parameters)[i];
        if (!row)
        {
            continue;
        }
        const std::int32_t code = row->Code();
        const auto found = std::find(codes->begin(), codes->end(), code);
        if (found != codes->end())
        {
            channelValues[i] = (*values)[static_cast<std::size_t>(found - codes->begin())];
        }
    }
    return UpdateSeries(timeMs, std::move(channelValues));
}

void OscPlotViewModel::DrainStaged()
{
    std::vector<StagedSample> staged;
    {
        std::lock_guard lock(m_stagingMutex);
        staged.swap(m_staged);
        m_drainScheduled = false;
    }
    for (const StagedSample& sample : staged)
    {
        AppendSample(sample);
    }
}

std::size_t OscPlotViewModel::StagedCount() const
{
    std::lock_guard lock(m_stagingMutex);
    return m_staged.size();
}

void OscPlotViewModel::AppendSample(const StagedSample& sample)
{
    const double timeMs = static_cast<double>(sample.Ticks) / kTicksPerMs;
    for (std::size_t i = 0; i < m_channels.size(); ++i)
    {
        const std::optional<double> value =
            i < sample.Values.size() ? sample.Values[i] : std::nullopt;
        m_channels[i]->UpdateSeries(timeMs, value);
    }
}

void OscPlotViewModel::UpdateMeasure()
{
    int start = 0;
    int end = 0;
    if (!m_fullRange)
    {
        const auto named =
            std::find_if(m_channels.begin(), m_channels.end(),
                         [](const auto& channel) { return !channel->Name().isEmpty(); });
        if (named != m_channels.end())
        {
            const auto range =
                (*named)->GetZoomPointCount(m_xAxis.MinLimit, m_xAxis.MaxLimit, m_xAxis.UnitWidth);
            start = range.Start;
            end = range.End;
        }
    }
    for (const auto& channel : m_channels)
    {
        channel->Measurement(start, end);
    }
    if (m_zeroCentred)
    {
        UpdateYaxes();
    }
}

void OscPlotViewModel::UpdateYaxes()
{
    bool changed = false;
    for (int k = 0; k < kValueAxisCount; ++k)
    {
        double lo = 0;
        double hi = 0;
        bool first = true;
        for (const auto& channel : m_channels)
        {
            if (channel->Series().YAxis != k)
            {
                continue;
            }
            if (first || channel->Minimum() < lo)
            {
                lo = channel->Minimum();
            }
            if (first || channel->Maximum() > hi)
            {
                hi = channel->Maximum();
            }
            first = false;
        }
        if (lo == hi)
        {
            continue;
        }
        const double limit = std::max(1.1 * std::abs(hi), 1.1 * std::abs(lo));
        AxisState& axis = m_yAxes[static_cast<std::size_t>(k)];
        axis.MaxLimit = limit;
        axis.MinLimit = -limit;
        changed = true;
    }
    if (changed)
    {
        NotifyChanged(QStringLiteral("YAxes"));
    }
}

void OscPlotViewModel::ZoomReset()
{
    m_xAxis.MinLimit.reset();
    m_xAxis.MaxLimit.reset();
    for (AxisState& axis : m_yAxes)
    {
        axis.MinLimit.reset();
        axis.MaxLimit.reset();
    }
    NotifyChanged(QStringLiteral("XAxes"));
    NotifyChanged(QStringLiteral("YAxes"));
}

void OscPlotViewModel::ZoomOffset(double dx, double dy)
{
    const auto shift = [](AxisState& axis, double delta) {
        if (axis.MinLimit)
        {
            *axis.MinLimit += delta;
        }
        if (axis.MaxLimit)
        {
            *axis.MaxLimit += delta;
        }
    };
    if (dx != 0)
    {
        shift(m_xAxis, dx);
        NotifyChanged(QStringLiteral("XAxes"));
    }
    if (dy != 0)
    {
        for (AxisState& axis : m_yAxes)
        {
            shift(axis, dy);
        }
        NotifyChanged(QStringLiteral("YAxes"));
    }
}

void OscPlotViewModel::GetMeasure(const PointerArgs& args)
{
    const double t = args.TimeTicks / kTicksPerSecond;
    for (const auto& channel : m_channels)
    {
        const auto& points = channel->Points();
        const auto found = std::find_if(points.begin(), points.end(), [t](const TimePoint& point) {
            return static_cast<double>(point.Ticks) / kTicksPerSecond >= t;
        });
        if (found != points.end())
        {
            channel->SetValue(found->Value.value_or(0));
        }
    }
}

void OscPlotViewModel::PointerUp(const PointerArgs& args)
{
    GetMeasure(args);
    std::array<SectionState, kSectionCount> sections = m_sections;
    if (args.Modifiers == Qt::ControlModifier &&
        (args.Button == Qt::LeftButton || args.Button == Qt::RightButton))
    {
        const std::size_t k = args.Button == Qt::LeftButton ? 0 : 1;
        sections[k].Xi = sections[k].Xj = args.TimeTicks;
        sections[k + 2].Yi = sections[k + 2].Yj = args.ValueY1;
    }
    const std::optional<double> x1 = Seconds(sections[0].Xi);
    const std::optional<double> x2 = Seconds(sections[1].Xi);
    std::optional<double> dx;
    if (x1 && x2)
    {
        dx = *x2 - *x1;
    }
    const auto text = [](const std::optional<double>& value) {
        return value ? QString::fromStdString(NumberText::Format(*value, "0.###")) : QString();
    };
    SetMeasureInfo(QStringLiteral("x1:") + text(x1) + QStringLiteral(", x2:") + text(x2) +
                   QStringLiteral(", \u0394x:") + text(dx));

    SectionState& band = sections[4];
    band.Label = QStringLiteral("<-- ") + text(dx) + QStringLiteral("s -->");
    if (x1 && x2 && *x2 > *x1)
    {
        band.Xi = sections[0].Xi;
        band.Xj = sections[1].Xi;
    }
    else
    {
        band.Xi = sections[1].Xi;
        band.Xj = sections[0].Xi;
    }
    const std::optional<double> y1 = sections[2].Yi;
    const std::optional<double> y2 = sections[3].Yi;
    band.Yi = band.Yj = (y1 && y2 && *y2 > *y1) ? y2 : y1;
    SetSections(sections);
}

void OscPlotViewModel::ShowMark(bool flag)
{
    for (const auto& channel : m_channels)
    {
        SeriesState series = channel->Series();
        series.MarkerSize = flag ? 0 : kMarkerSize;
        channel->SetSeries(series);
    }
}
