// OscChart: the pointer on the plot: a left drag zooms into its box, a right drag pans, the wheel
// zooms around the pointer, each written into the model as both limits of the axes the mode
// moves; a click is a pointer release for the model.

#include "ui/osc/OscChart.h"

#include <QRubberBand>

#include <cmath>

#include "osc/OscPlotViewModel.h"

// Translates a pixel into the model's units: ticks for the time, the first value axis for the
// height, whichever axes are visible.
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

// Takes a copy of the current value ranges, in axis order; a press keeps it as the base of a pan,
// the wheel scales it.
std::array<QCPRange, 4> OscChart::ValueRanges() const
{
    std::array<QCPRange, 4> ranges{};
    for (std::size_t j = 0; j < m_valueAxes.size(); ++j)
    {
        ranges[j] = m_valueAxes[j]->range();
    }
    return ranges;
}

// The one way from box, pan and wheel into the model. Callers may pass ranges for every axis,
// because the axes the mode does not move are filtered out here. Keys come in seconds and are
// stored as ticks; values are stored as they are.
void OscChart::WriteLimits(const QCPRange& keys, const std::array<QCPRange, 4>& values)
{
    if (!m_model)
    {
        return;
    }
    // The strict comparison drops an empty range, such as that of a box without width, and one
    // with NaN limits.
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
            // A copy is changed and handed back whole, so the axis keeps its other settings.
            AxisState y = m_model->YAxes()[j];
            // Hidden axes keep their limits. The negated comparison also skips NaN, for which
            // every ordering test is false.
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

// Records where the gesture starts. No drag begins yet: until the pointer has travelled far enough
// the press still counts as a click.
void OscChart::OnMousePress(QMouseEvent* event)
{
    m_pressButton = event->button();
    m_pressPos = event->position();
    m_pressKeys = xAxis->range();
    m_pressValues = ValueRanges();
    m_drag = Drag::None;
}

// Without a pressed button the pointer only hovers. With one, the first move beyond the threshold
// fixes the kind of drag, and later moves continue that kind until the release.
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
        // The Manhattan length adds both distances, so 3 px across and 2 px down count as 5.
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
            // Other buttons never start a drag, so their release still reaches the model as a
            // click.
            return;
        }
    }
    if (m_drag == Drag::Box)
    {
        const QRect plot = axisRect()->rect();
        // Normalized, so that dragging up or to the left gives a proper box too.
        QRect box = QRectF(m_pressPos, pos).normalized().toRect();
        // Along an axis the mode does not move, the box spans the whole plot.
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
        // The point grabbed at the press stays under the pointer. On a linear axis showing 0 to 10
        // over 100 px, a drag from pixel 50 to 60 gives 5 - 6 = -1, so the range becomes -1 to 9.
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

// Ends the gesture. The drag state is copied and reset first, so each way out leaves the chart
// ready for the next press.
void OscChart::OnMouseRelease(QMouseEvent* event)
{
    const Drag drag = m_drag;
    const Qt::MouseButton button = m_pressButton;
    m_drag = Drag::None;
    m_pressButton = Qt::NoButton;
    if (drag == Drag::Box)
    {
        m_rubberBand->hide();
        // The hidden band still has the geometry of the last move, already widened to the plot
        // where the mode needs it.
        const QRect box = m_rubberBand->geometry();
        const QCPRange keys(xAxis->pixelToCoord(box.left()), xAxis->pixelToCoord(box.right()));
        std::array<QCPRange, 4> values{};
        for (std::size_t j = 0; j < m_valueAxes.size(); ++j)
        {
            // Pixels count downwards, so the bottom edge gives the lower value.
            values[j] = QCPRange(m_valueAxes[j]->pixelToCoord(box.bottom()),
                                 m_valueAxes[j]->pixelToCoord(box.top()));
        }
        WriteLimits(keys, values);
        return;
    }
    // A pan was already written move by move. A release without a recorded press is no click.
    if (drag == Drag::Pan || !m_model || button == Qt::NoButton)
    {
        return;
    }
    // A click: the model measures at the pointer and, with Ctrl, moves a cursor.
    m_model->PointerUp(ToPointerArgs(event->position(), button, event->modifiers()));
}

void OscChart::OnMouseWheel(QWheelEvent* event)
{
    // One wheel notch is 120 units. Finer devices send parts of it: 60 gives half a step, and two
    // halves multiply to the same zoom as one whole step.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0)
    {
        return;
    }
    const double factor = std::pow(kWheelZoomFactor, steps);
    const QPointF pos = event->position();
    QCPRange keys = xAxis->range();
    const double keyCentre = xAxis->pixelToCoord(pos.x());
    // Each limit's distance from the pointer is scaled, so the point under it stays put: 0 to 10
    // around 4 with factor 0.5 becomes 2 to 7.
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
