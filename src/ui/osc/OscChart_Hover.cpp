// OscChart: the hover: the crosshair at the pointer with its time and value at the plot's edges,
// and the tooltip of the points under the pointer, both on the hover layer.

#include "ui/osc/OscChart.h"

#include <QFontMetrics>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "osc/OscChannel.h"
#include "osc/OscPlotViewModel.h"
#include "ui/osc/OscChart_Shared.h"
#include "ui/styles/Theme.h"

namespace {
using OscChartShared::Argb;
using OscChartShared::kHoverLayer;
using OscChartShared::kNaN;
using OscChartShared::kTooltipPadding;
using OscChartShared::Number;
using OscChartShared::Seconds;
} // namespace

// Leaving the widget brings no further pointer position to test against the plot, so without this
// call the last crosshair and tooltip would stay on screen.
void OscChart::leaveEvent(QEvent* event)
{
    EndHover();
    QCustomPlot::leaveEvent(event);
}

// Runs on every Hover, so changed model paints appear at the next pointer move. It must come
// before the tooltip is measured there, because the measurement uses the font set here. Both edge
// texts take their size from the time axis.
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

// Without a model, or with the pointer outside the axis rectangle (over the axis labels, for
// instance), this ends the hover instead. Otherwise it moves the crosshair, rebuilds the tooltip
// from the channels' own points and repaints the hover layer once at the end.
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
    // A straight line item runs endlessly through its two points, so 0 and 1 only have to differ
    // to give the direction: the same t twice makes a vertical line, the same v twice a horizontal
    // one.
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
        // The channel is read before the graph is checked, so an entry needs its channel even
        // after its graph has gone.
        const std::deque<TimePoint>& points = state.Channel->Points();
        if (graph == nullptr || !graph->visible() || points.empty())
        {
            continue;
        }
        // Distances are measured on the channel's own value axis, not on Y1, since equal values
        // can lie at different heights on different axes.
        QCPAxis* valueAxis = graph->valueAxis();
        const double lo = xAxis->pixelToCoord(pixel.x() - kTooltipHitPx);
        const double hi = xAxis->pixelToCoord(pixel.x() + kTooltipHitPx);
        double best = std::numeric_limits<double>::infinity();
        std::optional<QCPGraphData> hit;
        // With the pointer at x = 200 only the times between pixels 195 and 205 are walked. The
        // binary search relies on rising times; min and max keep the window valid when the axis is
        // reversed.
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
            // The hit area is a square: a point 5 px off in both directions still counts.
            if (std::abs(dy) > kTooltipHitPx || std::abs(dx) > kTooltipHitPx)
            {
                continue;
            }
            const double distance = dx * dx + dy * dy;
            // Squared pixels suffice for ranking: offsets 3 and 4 give 25 and beat 5 and 1 with
            // 26. On a tie the earlier point stays.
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
        // The heading shows the time of the first channel hit; the points of later channels may
        // lie a few pixels from it.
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
        // With the right edge at 500, a pointer at 450 and a width of 80, 542 would overrun, so
        // the tooltip flips to 358.
        const double x = pixel.x() + 12 + size.width() > plot.right()
                             ? pixel.x() - 12 - size.width()
                             : pixel.x() + 12;
        const double y = pixel.y() + 12 + size.height() > plot.bottom()
                             ? pixel.y() - 12 - size.height()
                             : pixel.y() + 12;
        // A flip can overshoot the left or top edge, hence the clamp.
        m_tooltip->position->setCoords(std::max<double>(plot.left(), x),
                                       std::max<double>(plot.top(), y));
        m_tooltip->setVisible(true);
    }
    if (QCPLayer* hover = layer(kHoverLayer))
    {
        hover->replot();
    }
}

// Repaints only if something was visible, so repeated calls outside the plot cost no drawing. The
// crosshair texts keep their last strings; only the tooltip's is cleared.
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
