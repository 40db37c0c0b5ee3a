#include "ui/osc/OscChart.h"

#include <QRubberBand>

#include <algorithm>
#include <cmath>
#include <limits>

#include "osc/OscChannel.h"
#include "osc/OscPlotViewModel.h"
#include "ui/binding/BindingFormat.h"
#include "ui/styles/Theme.h"

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const QString kHoverLayer = QStringLiteral("overlay");
constexpr int kTooltipPadding = 4;

QString Number(double value)
{
    return BindingFormat::FormatDouble(value, OscChart::kNumberFormat);
}

// Time labels in seconds, formatted as the readouts are ("0.######"): no exponent, no trailing
// zeros, and no rounding noise of the tick steps.
class SecondsTicker : public QCPAxisTicker
{
protected:
    QString getTickLabel(double tick, const QLocale&, QChar, int) override { return Number(tick); }
};

QColor Argb(std::uint32_t argb)
{
    return QColor::fromRgba(argb);
}

double Seconds(std::int64_t ticks)
{
    return static_cast<double>(ticks) / kTicksPerSecond;
}

QPen SectionPen(const SectionState& section)
{
    QPen pen(Argb(section.Stroke), section.StrokeWidth);
    if (!section.Dashes.empty())
    {
        QList<qreal> pattern;
        for (const double dash : section.Dashes)
        {
            // Qt counts dashes in units of the pen width.
            pattern.append(section.StrokeWidth > 0 ? dash / section.StrokeWidth : dash);
        }
        pen.setDashPattern(pattern);
    }
    return pen;
}

// A range that QCustomPlot can draw: a finite, non-empty span.
QCPRange Drawable(QCPRange range, double emptyHalfSpan)
{
    if (!std::isfinite(range.lower) || !std::isfinite(range.upper))
    {
        return QCPRange(0, 1);
    }
    if (range.upper < range.lower)
    {
        std::swap(range.lower, range.upper);
    }
    if (range.upper - range.lower <= 0)
    {
        return QCPRange(range.lower - emptyHalfSpan, range.upper + emptyHalfSpan);
    }
    return range;
}

void StyleAxis(QCPAxis* axis, const AxisState& state)
{
    axis->setVisible(state.Visible);
    axis->setLabel(state.Name);
    QFont labelFont = Theme::FormFont(state.NameTypeface, static_cast<int>(state.NameSize));
    axis->setLabelFont(labelFont);
    axis->setLabelColor(Argb(state.NamePaint));
    axis->setTickLabelFont(Theme::FormFont(QString(), static_cast<int>(state.LabelSize)));
    axis->setTickLabelColor(Argb(state.LabelPaint));
    const QPen line(Argb(state.LabelPaint));
    axis->setBasePen(line);
    axis->setTickPen(line);
    axis->setSubTickPen(line);
    axis->grid()->setVisible(state.Visible && state.ShowSeparators);
    axis->grid()->setPen(QPen(Argb(state.SeparatorPaint), 1));
    axis->grid()->setZeroLinePen(QPen(Argb(state.SeparatorPaint), 1));
    axis->grid()->setSubGridVisible(state.Visible && state.ShowSeparators &&
                                    state.SubSeparators > 0);
    axis->grid()->setSubGridPen(QPen(Argb(state.SeparatorPaint & 0x30FFFFFFu), 1, Qt::DotLine));
}
} // namespace

OscChart::OscChart(QWidget* parent) : QCustomPlot(parent)
{
    setBackground(Qt::NoBrush);
    axisRect()->setBackground(Qt::NoBrush);
    // The chart is transparent over its panel. QCustomPlot claims to paint every pixel itself,
    // which a transparent background does not: without the panel painted under each paint, every
    // earlier axis, curve, cursor and crosshair would stay on the screen.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setNoAntialiasingOnDrag(true);
    setPlottingHint(QCP::phCacheLabels, true);
    setFocusPolicy(Qt::NoFocus);

    // Y1 and Y2 on the left (Y2 outside), Y3 and Y4 on the right (Y4 outside).
    m_valueAxes = {yAxis, axisRect()->addAxis(QCPAxis::atLeft), yAxis2,
                   axisRect()->addAxis(QCPAxis::atRight)};
    xAxis2->setVisible(false);
    for (QCPAxis* axis : m_valueAxes)
    {
        axis->setRange(-1, 1);
    }

    for (std::size_t k = 0; k < 2; ++k)
    {
        m_cursorX[k] = new QCPItemStraightLine(this);
        m_cursorXLabel[k] = new QCPItemText(this);
        m_cursorXLabel[k]->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        m_cursorXLabel[k]->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_cursorY[k] = new QCPItemStraightLine(this);
        m_cursorYLabel[k] = new QCPItemText(this);
        m_cursorYLabel[k]->position->setTypeX(QCPItemPosition::ptAxisRectRatio);
        m_cursorYLabel[k]->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
    }
    m_bandLabel = new QCPItemText(this);
    m_bandLabel->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    m_frame = new QCPItemRect(this);
    m_frame->topLeft->setType(QCPItemPosition::ptAxisRectRatio);
    m_frame->bottomRight->setType(QCPItemPosition::ptAxisRectRatio);
    m_frame->topLeft->setCoords(0, 0);
    m_frame->bottomRight->setCoords(1, 1);
    m_frame->setPen(
        QPen(Argb(OscPlotViewModel::kFrameStroke), OscPlotViewModel::kFrameStrokeWidth));
    m_frame->setBrush(Qt::NoBrush);
    m_frame->setSelectable(false);

    m_rubberBand = new QRubberBand(QRubberBand::Rectangle, this);

    xAxis->setTicker(QSharedPointer<SecondsTicker>::create());
    // The hover items live on the buffered top layer: moving them repaints that layer only.
    const auto onHoverLayer = [](QCPAbstractItem* item) {
        item->setLayer(kHoverLayer);
        item->setSelectable(false);
        item->setVisible(false);
        item->setClipToAxisRect(false);
    };
    m_crossX = new QCPItemStraightLine(this);
    m_crossY = new QCPItemStraightLine(this);
    m_crossXText = new QCPItemText(this);
    m_crossYText = new QCPItemText(this);
    m_tooltip = new QCPItemText(this);
    for (QCPAbstractItem* item : std::initializer_list<QCPAbstractItem*>{
             m_crossX, m_crossY, m_crossXText, m_crossYText, m_tooltip})
    {
        onHoverLayer(item);
    }
    m_crossX->setClipToAxisRect(true);
    m_crossY->setClipToAxisRect(true);
    for (QCPItemText* text : {m_crossXText, m_crossYText, m_tooltip})
    {
        text->position->setType(QCPItemPosition::ptAbsolute);
        text->setPadding(QMargins(kTooltipPadding, 2, kTooltipPadding, 2));
        text->setTextAlignment(Qt::AlignLeft);
    }
    m_crossXText->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    m_crossYText->setPositionAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_tooltip->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_tooltip->setPen(Qt::NoPen);
    setMouseTracking(true);

    connect(this, &QCustomPlot::mousePress, this, &OscChart::OnMousePress);
    connect(this, &QCustomPlot::mouseMove, this, &OscChart::OnMouseMove);
    connect(this, &QCustomPlot::mouseRelease, this, &OscChart::OnMouseRelease);
    connect(this, &QCustomPlot::mouseWheel, this, &OscChart::OnMouseWheel);
}

OscChart::~OscChart() = default;

void OscChart::SetModel(std::shared_ptr<OscPlotViewModel> model)
{
    for (const auto& connection : m_modelConnections)
    {
        disconnect(connection);
    }
    m_modelConnections.clear();
    m_model = std::move(model);
    if (m_model)
    {
        // Same thread: the model changes only on the UI thread, so this runs at once.
        m_modelConnections.push_back(
            connect(m_model.get(), &ViewModelBase::PropertyChanged, this,
                    [this](const QString& name, const QVariant&) { OnModelChanged(name); }));
    }
    RebuildGraphs();
    ApplyAxes();
    ApplySections();
    RequestRedraw();
}

QCPGraph* OscChart::ChannelGraph(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_graphs.size()))
    {
        return nullptr;
    }
    return m_graphs[static_cast<std::size_t>(index)].Graph;
}

void OscChart::OnModelChanged(const QString& name)
{
    const bool channels = name == QStringLiteral("Channels") || name == QStringLiteral("Series");
    const bool axes = name == QStringLiteral("XAxes") || name == QStringLiteral("YAxes");
    const bool sections = name == QStringLiteral("CursorXY");
    if (!channels && !axes && !sections)
    {
        return;
    }
    if (channels)
    {
        // Also while hidden: the graphs must not keep the replaced channels.
        RebuildGraphs();
    }
    if (!isVisible())
    {
        m_stale = true; // the redraw when shown applies axes and sections
        return;
    }
    if (axes)
    {
        ApplyAxes();
    }
    if (sections)
    {
        ApplySections();
    }
    RequestRedraw();
}

void OscChart::RebuildGraphs()
{
    // Connections to the old channels end with their graphs' states.
    for (GraphState& state : m_graphs)
    {
        if (state.Channel)
        {
            disconnect(state.Channel.get(), nullptr, this, nullptr);
        }
    }
    clearGraphs();
    m_graphs.clear();
    if (!m_model)
    {
        return;
    }
    for (const auto& channel : m_model->Channels())
    {
        GraphState state;
        state.Channel = channel;
        state.Graph = addGraph(xAxis, m_valueAxes[0]);
        state.Shown = QSharedPointer<QCPGraphDataContainer>::create();
        state.Graph->setData(state.Shown);
        state.Graph->setAdaptiveSampling(true);
        state.Graph->setLineStyle(QCPGraph::lsLine);
        m_graphs.push_back(state);
        const std::size_t index = m_graphs.size() - 1;
        connect(channel.get(), &ViewModelBase::PropertyChanged, this,
                [this, index](const QString& property, const QVariant&) {
                    if (property == QStringLiteral("Series"))
                    {
                        ApplySeries(index);
                        if (isVisible())
                        {
                            ApplyAxes();
                        }
                        RequestRedraw();
                    }
                });
        ApplySeries(index);
    }
}

void OscChart::ApplySeries(std::size_t index)
{
    if (index >= m_graphs.size() || !m_graphs[index].Graph)
    {
        return;
    }
    GraphState& state = m_graphs[index];
    const SeriesState& series = state.Channel->Series();
    QCPGraph* graph = state.Graph;
    graph->setName(series.Name);
    graph->setVisible(series.Visible);
    const int axis = std::clamp(series.YAxis, 0, OscPlotViewModel::kValueAxisCount - 1);
    graph->setValueAxis(m_valueAxes[static_cast<std::size_t>(axis)]);
    const QPen pen(Argb(series.Stroke), series.StrokeWidth);
    graph->setPen(pen);
    if (series.MarkerSize > 0)
    {
        graph->setScatterStyle(
            QCPScatterStyle(QCPScatterStyle::ssCircle, pen, Qt::NoBrush, series.MarkerSize));
    }
    else
    {
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
    }
}

void OscChart::SyncGraph(GraphState& state)
{
    if (!state.Graph)
    {
        return;
    }
    const OscChannel& channel = *state.Channel;
    const std::deque<TimePoint>& points = channel.Points();
    const std::uint64_t appended = channel.Appended();
    if (state.Synced && state.Generation == channel.Generation() && state.Appended == appended)
    {
        return; // unchanged
    }
    const std::uint64_t firstNumber = appended - points.size();
    // Points numbered from `from` on are new to the index.
    std::uint64_t from = firstNumber;
    if (!state.Synced || state.Generation != channel.Generation() || state.Appended > appended)
    {
        state.Blocks.clear();
        state.FirstBlock = firstNumber / kBlockPoints;
    }
    else
    {
        from = std::max(state.Appended, firstNumber);
        // Blocks wholly before the oldest point kept go; a gap in the numbering (more points
        // came than the channel keeps) starts the index afresh.
        const std::uint64_t keepFrom = firstNumber / kBlockPoints;
        const std::uint64_t indexEnd = state.FirstBlock + state.Blocks.size();
        if (keepFrom >= indexEnd || from / kBlockPoints > indexEnd)
        {
            state.Blocks.clear();
            state.FirstBlock = keepFrom;
            from = firstNumber;
        }
        else
        {
            while (state.FirstBlock < keepFrom)
            {
                state.Blocks.pop_front();
                ++state.FirstBlock;
            }
        }
    }
    if (state.Blocks.empty())
    {
        state.FirstBlock = from / kBlockPoints;
    }
    // The new points block by block, read in order (a deque is quickest walked, not indexed).
    auto it = points.begin() + static_cast<std::ptrdiff_t>(from - firstNumber);
    for (std::uint64_t n = from; n < appended;)
    {
        const std::uint64_t blockNumber = n / kBlockPoints;
        if (blockNumber >= state.FirstBlock + state.Blocks.size())
        {
            state.Blocks.emplace_back();
        }
        Block& block = state.Blocks[static_cast<std::size_t>(blockNumber - state.FirstBlock)];
        if (n % kBlockPoints == 0)
        {
            block = Block{};
        }
        const std::uint64_t blockEnd =
            std::min<std::uint64_t>((blockNumber + 1) * kBlockPoints, appended);
        Block sum = block;
        for (; n < blockEnd; ++n, ++it)
        {
            sum.Add(it->Value);
        }
        block = sum;
    }
    state.Synced = true;
    state.Generation = channel.Generation();
    state.Appended = appended;
    state.HasRange = false;
    if (points.empty())
    {
        return;
    }
    const Block all = Summarise(state, 0, points.size());
    state.Keys = QCPRange(Seconds(points.front().Ticks), Seconds(points.back().Ticks));
    state.Values = QCPRange(all.Min, all.Max);
    state.HasRange = all.Any;
}

OscChart::Block OscChart::Summarise(const GraphState& state, std::size_t from, std::size_t to) const
{
    const std::deque<TimePoint>& points = state.Channel->Points();
    const std::uint64_t firstNumber = state.Channel->Appended() - points.size();
    Block sum;
    const auto add = [&sum](const Block& block) {
        sum.Gap = sum.Gap || block.Gap;
        if (!block.Any)
        {
            return;
        }
        sum.Min = sum.Any ? std::min(sum.Min, block.Min) : block.Min;
        sum.Max = sum.Any ? std::max(sum.Max, block.Max) : block.Max;
        sum.Any = true;
    };
    // Point by point, walked with an iterator (a deque is quickest walked, not indexed).
    const auto pointsOf = [&](std::size_t begin, std::size_t end) {
        auto it = points.begin() + static_cast<std::ptrdiff_t>(begin);
        for (std::size_t i = begin; i < end; ++i, ++it)
        {
            sum.Add(it->Value);
        }
    };
    // Whole blocks inside [from, to) come from the index, the ragged ends point by point.
    const std::uint64_t headEnd = std::min<std::uint64_t>(
        to, (firstNumber + from + kBlockPoints - 1) / kBlockPoints * kBlockPoints - firstNumber);
    pointsOf(from, static_cast<std::size_t>(headEnd));
    std::size_t i = static_cast<std::size_t>(headEnd);
    if (i + kBlockPoints <= to)
    {
        const std::size_t whole = (to - i) / kBlockPoints;
        auto block =
            state.Blocks.begin() +
            static_cast<std::ptrdiff_t>((firstNumber + i) / kBlockPoints - state.FirstBlock);
        for (std::size_t k = 0; k < whole; ++k, ++block)
        {
            add(*block);
        }
        i += whole * kBlockPoints;
    }
    pointsOf(i, to);
    return sum;
}

void OscChart::ShowGraph(GraphState& state)
{
    if (!state.Graph)
    {
        return;
    }
    const std::deque<TimePoint>& points = state.Channel->Points();
    const QCPRange range = xAxis->range();
    const int columns = std::max(1, axisRect()->width());
    const auto seconds = [&points](std::size_t i) { return Seconds(points[i].Ticks); };
    const auto toData = [&](std::size_t i) {
        return QCPGraphData(seconds(i), points[i].Value.value_or(kNaN));
    };
    const auto keyLess = [](const TimePoint& p, double key) { return Seconds(p.Ticks) < key; };
    const auto first = static_cast<std::size_t>(
        std::lower_bound(points.begin(), points.end(), range.lower, keyLess) - points.begin());
    const auto end = static_cast<std::size_t>(
        std::upper_bound(points.begin() + static_cast<std::ptrdiff_t>(first), points.end(),
                         range.upper,
                         [](double key, const TimePoint& p) { return key < Seconds(p.Ticks); }) -
        points.begin());
    const bool markers = state.Graph->scatterStyle().shape() != QCPScatterStyle::ssNone;
    const GraphState::ShownFrom made{state.Channel->Generation(),
                                     state.Channel->Appended(),
                                     range.lower,
                                     range.upper,
                                     columns,
                                     markers};
    if (state.Made == made)
    {
        return;
    }
    state.Made = made;
    QVector<QCPGraphData> shown;
    // The line runs on to the edges of the plot: the nearest point outside on either side.
    const std::size_t from = first > 0 ? first - 1 : first;
    const std::size_t to = end < points.size() ? end + 1 : end;
    if (markers || end - first <= static_cast<std::size_t>(kDecimateAbovePerColumn) * columns)
    {
        shown.reserve(static_cast<qsizetype>(to - from));
        for (std::size_t i = from; i < to; ++i)
        {
            shown.append(toData(i));
        }
        state.Shown->set(shown, true);
        state.Graph->setAntialiased(true);
        return;
    }
    shown.reserve(4 * columns + 2);
    if (from < first)
    {
        shown.append(toData(from));
    }
    const double columnWidth = range.size() / columns;
    const auto columnEndOf = [&](int column) {
        return column + 1 == columns ? range.upper + columnWidth
                                     : range.lower + (column + 1) * columnWidth;
    };
    double last = kNaN;
    // One column's points [firstKey, lastKey] summarised as two points (or a gap).
    const auto appendColumn = [&](const Block& sum, double firstKey, double lastKey) {
        if (!sum.Any)
        {
            shown.append(QCPGraphData(firstKey, kNaN));
            return;
        }
        // The end nearer the previous column's value first, so the line does not cross.
        const bool minFirst =
            std::isnan(last) || std::abs(last - sum.Min) <= std::abs(last - sum.Max);
        shown.append(QCPGraphData(firstKey, minFirst ? sum.Min : sum.Max));
        shown.append(QCPGraphData(lastKey, minFirst ? sum.Max : sum.Min));
        last = minFirst ? sum.Max : sum.Min;
        if (sum.Gap)
        {
            shown.append(QCPGraphData(lastKey, kNaN));
            last = kNaN;
        }
    };
    if (end - first <= static_cast<std::size_t>(kWalkBelowPerColumn) * columns)
    {
        // A few blocks a column at most: one walk over the points, which cuts the columns where
        // the search below does, is quicker than a search and a summary per column.
        int column = 0;
        double columnEnd = columnEndOf(column);
        Block sum;
        double firstKey = kNaN;
        double lastKey = kNaN;
        bool open = false;
        auto it = points.begin() + static_cast<std::ptrdiff_t>(first);
        for (std::size_t i = first; i < end; ++i, ++it)
        {
            const double key = Seconds(it->Ticks);
            if (!(key < columnEnd))
            {
                if (open)
                {
                    appendColumn(sum, firstKey, lastKey);
                    open = false;
                }
                while (!(key < columnEnd) && column + 1 < columns)
                {
                    columnEnd = columnEndOf(++column);
                }
            }
            if (!open)
            {
                sum = Block{};
                firstKey = key;
                open = true;
            }
            lastKey = key;
            sum.Add(it->Value);
        }
        if (open)
        {
            appendColumn(sum, firstKey, lastKey);
        }
    }
    else
    {
        std::size_t i = first;
        for (int column = 0; column < columns && i < end; ++column)
        {
            const double columnEnd = columnEndOf(column);
            const auto j = static_cast<std::size_t>(
                std::lower_bound(points.begin() + static_cast<std::ptrdiff_t>(i),
                                 points.begin() + static_cast<std::ptrdiff_t>(end), columnEnd,
                                 keyLess) -
                points.begin());
            if (j == i)
            {
                continue;
            }
            appendColumn(Summarise(state, i, j), seconds(i), seconds(j - 1));
            i = j;
        }
    }
    if (to > end)
    {
        shown.append(toData(end));
    }
    state.Shown->set(shown, true);
    // Dense columns are mostly vertical strokes: smoothing them costs much and shows little.
    state.Graph->setAntialiased(false);
}

void OscChart::ApplyAxes()
{
    if (!m_model)
    {
        return;
    }
    const AxisState& x = m_model->XAxis();
    StyleAxis(xAxis, x);
    xAxis->setVisible(true);

    bool anyKeys = false;
    QCPRange keys;
    std::array<bool, 4> anyValues{};
    std::array<QCPRange, 4> values{};
    for (const GraphState& state : m_graphs)
    {
        if (!state.Graph || !state.Graph->visible() || !state.HasRange)
        {
            continue;
        }
        keys = anyKeys ? QCPRange(std::min(keys.lower, state.Keys.lower),
                                  std::max(keys.upper, state.Keys.upper))
                       : state.Keys;
        anyKeys = true;
        const auto axis = static_cast<std::size_t>(
            std::clamp(state.Channel->Series().YAxis, 0, OscPlotViewModel::kValueAxisCount - 1));
        values[axis] = anyValues[axis] ? QCPRange(std::min(values[axis].lower, state.Values.lower),
                                                  std::max(values[axis].upper, state.Values.upper))
                                       : state.Values;
        anyValues[axis] = true;
    }

    QCPRange keyRange = anyKeys ? keys : QCPRange(0, 1);
    if (x.MinLimit)
    {
        keyRange.lower = *x.MinLimit / kTicksPerSecond;
    }
    if (x.MaxLimit)
    {
        keyRange.upper = *x.MaxLimit / kTicksPerSecond;
    }
    xAxis->setRange(Drawable(keyRange, 0.5));

    for (std::size_t j = 0; j < m_valueAxes.size(); ++j)
    {
        const AxisState& y = m_model->YAxes()[j];
        QCPAxis* axis = m_valueAxes[j];
        StyleAxis(axis, y);
        QCPRange range(-1, 1);
        if (anyValues[j])
        {
            const double margin = (values[j].upper - values[j].lower) * kAutoMarginShare;
            range = QCPRange(values[j].lower - margin, values[j].upper + margin);
        }
        if (y.MinLimit)
        {
            range.lower = *y.MinLimit;
        }
        if (y.MaxLimit)
        {
            range.upper = *y.MaxLimit;
        }
        axis->setRange(Drawable(range, 1));
    }
}

void OscChart::ApplySections()
{
    if (!m_model)
    {
        return;
    }
    const auto& sections = m_model->CursorXY();
    QCPAxis* y1 = m_valueAxes[0];
    for (std::size_t k = 0; k < 2; ++k)
    {
        const SectionState& vertical = sections[k];
        QCPItemStraightLine* line = m_cursorX[k];
        line->setClipAxisRect(axisRect());
        line->point1->setAxes(xAxis, y1);
        line->point2->setAxes(xAxis, y1);
        line->setVisible(vertical.Xi.has_value());
        if (vertical.Xi)
        {
            const double t = *vertical.Xi / kTicksPerSecond;
            line->point1->setCoords(t, 0);
            line->point2->setCoords(t, 1);
        }
        line->setPen(SectionPen(vertical));
        QCPItemText* label = m_cursorXLabel[k];
        label->position->setAxes(xAxis, y1);
        label->setVisible(vertical.Xi.has_value());
        label->position->setCoords(vertical.Xi.value_or(0) / kTicksPerSecond, 0);
        label->setText(vertical.Label);
        label->setColor(Argb(vertical.Stroke));

        const SectionState& horizontal = sections[k + 2];
        QCPItemStraightLine* hline = m_cursorY[k];
        hline->point1->setAxes(xAxis, y1);
        hline->point2->setAxes(xAxis, y1);
        hline->setVisible(horizontal.Yi.has_value());
        if (horizontal.Yi)
        {
            hline->point1->setCoords(0, *horizontal.Yi);
            hline->point2->setCoords(1, *horizontal.Yi);
        }
        hline->setPen(SectionPen(horizontal));
        QCPItemText* hlabel = m_cursorYLabel[k];
        hlabel->position->setAxes(xAxis, y1);
        hlabel->setVisible(horizontal.Yi.has_value());
        hlabel->position->setCoords(0, horizontal.Yi.value_or(0));
        hlabel->setText(horizontal.Label);
        hlabel->setColor(Argb(horizontal.Stroke));
    }
    // The measuring band: its label between the two vertical cursors, at its height.
    const SectionState& band = sections[4];
    m_bandLabel->position->setAxes(xAxis, y1);
    const bool shown = band.Xi && band.Xj && band.Yi;
    m_bandLabel->setVisible(shown);
    if (shown)
    {
        m_bandLabel->position->setCoords((*band.Xi + *band.Xj) / 2 / kTicksPerSecond, *band.Yi);
    }
    m_bandLabel->setText(band.Label);
    m_bandLabel->setColor(Argb(band.LabelPaint));
    m_bandLabel->setFont(Theme::FormFont(band.LabelTypeface));
}

void OscChart::Redraw()
{
    m_redrawQueued = false;
    m_stale = false;
    if (m_model)
    {
        // Samples staged by the trace stream are drawn too.
        m_model->DrainStaged();
    }
    for (GraphState& state : m_graphs)
    {
        SyncGraph(state);
    }
    ApplyAxes();
    ApplySections();
    // The graphs are cut to the plot's columns: its size must be the one this redraw draws at
    // (after a resize, or before the first draw, the layout is still the old one).
    updateLayout();
    for (GraphState& state : m_graphs)
    {
        ShowGraph(state);
    }
    replot(rpRefreshHint);
}

void OscChart::RequestRedraw()
{
    if (!isVisible())
    {
        m_stale = true;
        return;
    }
    if (m_redrawQueued)
    {
        return;
    }
    m_redrawQueued = true;
    // Queued on purpose: many model changes in one pass (a zoom writes five axes) draw once.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_redrawQueued && isVisible())
            {
                Redraw();
            }
            else if (m_redrawQueued)
            {
                m_redrawQueued = false;
                m_stale = true;
            }
        },
        Qt::QueuedConnection);
}

PointerArgs OscChart::ToPointerArgs(const QPointF& pixel, Qt::MouseButton button,
                                    Qt::KeyboardModifiers modifiers) const
{
    PointerArgs args;
    args.TimeTicks = xAxis->pixelToCoord(pixel.x()) * kTicksPerSecond;
    args.ValueY1 = m_valueAxes[0]->pixelToCoord(pixel.y());
    args.Button = button;
    args.Modifiers = modifiers;
    return args;
}

std::array<QCPRange, 4> OscChart::ValueRanges() const
{
    std::array<QCPRange, 4> ranges{};
    for (std::size_t j = 0; j < m_valueAxes.size(); ++j)
    {
        ranges[j] = m_valueAxes[j]->range();
    }
    return ranges;
}

void OscChart::WriteLimits(const QCPRange& keys, const std::array<QCPRange, 4>& values)
{
    if (!m_model)
    {
        return;
    }
    if (MovesX() && keys.upper > keys.lower)
    {
        AxisState x = m_model->XAxis();
        x.MinLimit = keys.lower * kTicksPerSecond;
        x.MaxLimit = keys.upper * kTicksPerSecond;
        m_model->SetXAxis(x);
    }
    if (MovesY())
    {
        for (std::size_t j = 0; j < m_valueAxes.size(); ++j)
        {
            AxisState y = m_model->YAxes()[j];
            if (!y.Visible || !(values[j].upper > values[j].lower))
            {
                continue;
            }
            y.MinLimit = values[j].lower;
            y.MaxLimit = values[j].upper;
            m_model->SetYAxis(static_cast<int>(j), y);
        }
    }
}

void OscChart::OnMousePress(QMouseEvent* event)
{
    m_pressButton = event->button();
    m_pressPos = event->position();
    m_pressKeys = xAxis->range();
    m_pressValues = ValueRanges();
    m_drag = Drag::None;
}

void OscChart::OnMouseMove(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (m_pressButton == Qt::NoButton)
    {
        Hover(pos);
        return;
    }
    EndHover();
    if (m_drag == Drag::None)
    {
        if ((pos - m_pressPos).manhattanLength() < kDragStartPx)
        {
            return;
        }
        if (m_pressButton == Qt::LeftButton)
        {
            m_drag = Drag::Box;
            m_rubberBand->show();
        }
        else if (m_pressButton == Qt::RightButton)
        {
            m_drag = Drag::Pan;
        }
        else
        {
            return;
        }
    }
    if (m_drag == Drag::Box)
    {
        const QRect plot = axisRect()->rect();
        QRect box = QRectF(m_pressPos, pos).normalized().toRect();
        if (!MovesY())
        {
            box.setTop(plot.top());
            box.setBottom(plot.bottom());
        }
        if (!MovesX())
        {
            box.setLeft(plot.left());
            box.setRight(plot.right());
        }
        m_rubberBand->setGeometry(box);
        return;
    }
    // Pan: the ranges at the press, moved by the pointer's travel since then.
    const auto shifted = [](QCPAxis* axis, const QCPRange& at, double fromPx, double toPx) {
        const double delta = axis->pixelToCoord(fromPx) - axis->pixelToCoord(toPx);
        return QCPRange(at.lower + delta, at.upper + delta);
    };
    // pixelToCoord reads the current range, so each axis is first put back to its press range.
    xAxis->setRange(m_pressKeys);
    const QCPRange keys = shifted(xAxis, m_pressKeys, m_pressPos.x(), pos.x());
    std::array<QCPRange, 4> values{};
    for (std::size_t j = 0; j < m_valueAxes.size(); ++j)
    {
        m_valueAxes[j]->setRange(m_pressValues[j]);
        values[j] = shifted(m_valueAxes[j], m_pressValues[j], m_pressPos.y(), pos.y());
    }
    WriteLimits(keys, values);
}

void OscChart::OnMouseRelease(QMouseEvent* event)
{
    const Drag drag = m_drag;
    const Qt::MouseButton button = m_pressButton;
    m_drag = Drag::None;
    m_pressButton = Qt::NoButton;
    if (drag == Drag::Box)
    {
        m_rubberBand->hide();
        const QRect box = m_rubberBand->geometry();
        const QCPRange keys(xAxis->pixelToCoord(box.left()), xAxis->pixelToCoord(box.right()));
        std::array<QCPRange, 4> values{};
        for (std::size_t j = 0; j < m_valueAxes.size(); ++j)
        {
            values[j] = QCPRange(m_valueAxes[j]->pixelToCoord(box.bottom()),
                                 m_valueAxes[j]->pixelToCoord(box.top()));
        }
        WriteLimits(keys, values);
        return;
    }
    if (drag == Drag::Pan || !m_model || button == Qt::NoButton)
    {
        return;
    }
    // A click: the model measures at the pointer and, with Ctrl, moves a cursor.
    m_model->PointerUp(ToPointerArgs(event->position(), button, event->modifiers()));
}

void OscChart::OnMouseWheel(QWheelEvent* event)
{
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0)
    {
        return;
    }
    const double factor = std::pow(kWheelZoomFactor, steps);
    const QPointF pos = event->position();
    QCPRange keys = xAxis->range();
    const double keyCentre = xAxis->pixelToCoord(pos.x());
    keys = QCPRange(keyCentre + (keys.lower - keyCentre) * factor,
                    keyCentre + (keys.upper - keyCentre) * factor);
    std::array<QCPRange, 4> values = ValueRanges();
    for (std::size_t j = 0; j < m_valueAxes.size(); ++j)
    {
        const double centre = m_valueAxes[j]->pixelToCoord(pos.y());
        values[j] = QCPRange(centre + (values[j].lower - centre) * factor,
                             centre + (values[j].upper - centre) * factor);
    }
    WriteLimits(keys, values);
    event->accept();
}

void OscChart::showEvent(QShowEvent* event)
{
    QCustomPlot::showEvent(event);
    if (m_stale)
    {
        RequestRedraw();
    }
}

void OscChart::leaveEvent(QEvent* event)
{
    EndHover();
    QCustomPlot::leaveEvent(event);
}

void OscChart::ApplyHoverPaints()
{
    if (!m_model)
    {
        return;
    }
    const QColor crossX = Argb(m_model->XAxis().CrosshairPaint);
    const QColor crossY = Argb(m_model->YAxes()[0].CrosshairPaint);
    m_crossX->setPen(QPen(crossX, 1, Qt::DashLine));
    m_crossY->setPen(QPen(crossY, 1, Qt::DashLine));
    const QBrush back(Argb(OscPlotViewModel::kTooltipBackgroundPaint));
    for (QCPItemText* text : {m_crossXText, m_crossYText})
    {
        text->setBrush(back);
        text->setPen(Qt::NoPen);
        text->setFont(Theme::FormFont(QString(), static_cast<int>(m_model->XAxis().LabelSize)));
    }
    m_crossXText->setColor(crossX);
    m_crossYText->setColor(crossY);
    m_tooltip->setBrush(back);
    m_tooltip->setColor(Argb(OscPlotViewModel::kTooltipTextPaint));
    m_tooltip->setFont(Theme::FormFont(QStringLiteral("Courier New")));
}

void OscChart::Hover(const QPointF& pixel)
{
    const QRect plot = axisRect()->rect();
    if (!m_model || !plot.contains(pixel.toPoint()))
    {
        EndHover();
        return;
    }
    ApplyHoverPaints();
    QCPAxis* y1 = m_valueAxes[0];
    const double t = xAxis->pixelToCoord(pixel.x());
    const double v = y1->pixelToCoord(pixel.y());
    m_crossX->point1->setAxes(xAxis, y1);
    m_crossX->point2->setAxes(xAxis, y1);
    m_crossX->point1->setCoords(t, 0);
    m_crossX->point2->setCoords(t, 1);
    m_crossY->point1->setAxes(xAxis, y1);
    m_crossY->point2->setAxes(xAxis, y1);
    m_crossY->point1->setCoords(0, v);
    m_crossY->point2->setCoords(1, v);
    m_crossXText->setText(Number(t));
    m_crossXText->position->setCoords(pixel.x(), plot.bottom());
    m_crossYText->setText(Number(v));
    m_crossYText->position->setCoords(plot.left(), pixel.y());
    for (QCPAbstractItem* item :
         std::initializer_list<QCPAbstractItem*>{m_crossX, m_crossY, m_crossXText, m_crossYText})
    {
        item->setVisible(true);
    }

    // The tooltip: per visible channel the point nearest the pointer among those within the hit
    // distance in both directions.
    QStringList lines;
    double firstTime = kNaN;
    const auto keyLess = [](const TimePoint& p, double key) { return Seconds(p.Ticks) < key; };
    for (const GraphState& state : m_graphs)
    {
        QCPGraph* graph = state.Graph;
        const std::deque<TimePoint>& points = state.Channel->Points();
        if (graph == nullptr || !graph->visible() || points.empty())
        {
            continue;
        }
        QCPAxis* valueAxis = graph->valueAxis();
        const double lo = xAxis->pixelToCoord(pixel.x() - kTooltipHitPx);
        const double hi = xAxis->pixelToCoord(pixel.x() + kTooltipHitPx);
        double best = std::numeric_limits<double>::infinity();
        std::optional<QCPGraphData> hit;
        for (auto it = std::lower_bound(points.begin(), points.end(), std::min(lo, hi), keyLess);
             it != points.end() && Seconds(it->Ticks) <= std::max(lo, hi); ++it)
        {
            if (!it->Value || std::isnan(*it->Value))
            {
                continue;
            }
            const double key = Seconds(it->Ticks);
            const double dx = xAxis->coordToPixel(key) - pixel.x();
            const double dy = valueAxis->coordToPixel(*it->Value) - pixel.y();
            if (std::abs(dy) > kTooltipHitPx || std::abs(dx) > kTooltipHitPx)
            {
                continue;
            }
            const double distance = dx * dx + dy * dy;
            if (distance < best)
            {
                best = distance;
                hit = QCPGraphData(key, *it->Value);
            }
        }
        if (!hit)
        {
            continue;
        }
        if (std::isnan(firstTime))
        {
            firstTime = hit->key;
        }
        const QString name = graph->name().isEmpty()
                                 ? QStringLiteral("CH%1").arg(state.Channel->Number())
                                 : graph->name();
        lines.append(name + QStringLiteral(": ") + Number(hit->value));
    }
    if (lines.isEmpty())
    {
        m_tooltip->setVisible(false);
        m_tooltip->setText(QString());
    }
    else
    {
        lines.prepend(Number(firstTime) + QStringLiteral(" s"));
        m_tooltip->setText(lines.join(QLatin1Char('\n')));
        // Beside the pointer, kept inside the plot.
        const QFontMetrics metrics(m_tooltip->font());
        const QSize size = metrics.size(0, m_tooltip->text()) + QSize(2 * kTooltipPadding, 4);
        const double x = pixel.x() + 12 + size.width() > plot.right()
                             ? pixel.x() - 12 - size.width()
                             : pixel.x() + 12;
        const double y = pixel.y() + 12 + size.height() > plot.bottom()
                             ? pixel.y() - 12 - size.height()
                             : pixel.y() + 12;
        m_tooltip->position->setCoords(std::max<double>(plot.left(), x),
                                       std::max<double>(plot.top(), y));
        m_tooltip->setVisible(true);
    }
    if (QCPLayer* hover = layer(kHoverLayer))
    {
        hover->replot();
    }
}

void OscChart::EndHover()
{
    bool shown = false;
    for (QCPAbstractItem* item : std::initializer_list<QCPAbstractItem*>{
             m_crossX, m_crossY, m_crossXText, m_crossYText, m_tooltip})
    {
        shown = shown || item->visible();
        item->setVisible(false);
    }
    m_tooltip->setText(QString());
    if (QCPLayer* hover = layer(kHoverLayer); shown && hover != nullptr)
    {
        hover->replot();
    }
}

QString OscChart::TooltipText() const
{
    return m_tooltip->visible() ? m_tooltip->text() : QString();
}

bool OscChart::CrosshairShown() const
{
    return m_crossX->visible() && m_crossY->visible();
}

QString OscChart::CrosshairTimeText() const
{
    return m_crossXText->text();
}

QString OscChart::CrosshairValueText() const
{
    return m_crossYText->text();
}
