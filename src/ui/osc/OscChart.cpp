// OscChart: the widget itself: its items and layers, the model and its channels' series, the
// axes with their styles and automatic ranges, and the redraw that brings everything up to the
// model. The decimation, the cursors and marks, the pointer and the hover lie in OscChart_*.cpp.

#include "ui/osc/OscChart.h"

#include <QRubberBand>

#include <algorithm>
#include <cmath>

#include "osc/OscChannel.h"
#include "osc/OscPlotViewModel.h"
#include "ui/osc/OscChart_Shared.h"
#include "ui/styles/Theme.h"

namespace {
using OscChartShared::Argb;
using OscChartShared::kHoverLayer;
using OscChartShared::kTooltipPadding;
using OscChartShared::Number;

// Time labels in seconds, formatted as the readouts are ("0.######"): no exponent, no trailing
// zeros, and no rounding noise of the tick steps.
class SecondsTicker : public QCPAxisTicker
{
protected:
    QString getTickLabel(double tick, const QLocale&, QChar, int) override { return Number(tick); }
};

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

void OscChart::showEvent(QShowEvent* event)
{
    QCustomPlot::showEvent(event);
    if (m_stale)
    {
        RequestRedraw();
    }
}
