// UcOscView: what the chart shows: the throttled redraw and measurement, the toolbar's toggles
// (strip values, marks, strip measurements, measured range, zero centre), zoom and pan by the
// toolbar and by the keys.

#include <QKeyEvent>
#include <QTimer>

#include <cmath>

#include "osc/OscPlotViewModel.h"
#include "ui/osc/OscChart.h"
#include "ui/osc/UcOscView.h"
#include "ui/osc/UcOscViewParts.h"
#include "ui_UcOscView.h"

using UcOscViewParts::kCyan;
using UcOscViewParts::kWhite;

// ---- Redraw and measurement ----

void UcOscView::Refresh()
{
    if (!isVisible())
    {
        // A hidden view draws nothing; it catches up once when shown.
        m_redrawDue = true;
        return;
    }
    m_redrawDue = false;
    ui->lvChart->Redraw();
}

std::uint64_t UcOscView::RedrawInterval() const
{
    const RecordParam& record = m_plotModel->Record;
    return record.Armed() || record.Running() ? kRecordRedrawMs : kRedrawMs;
}

void UcOscView::Measure()
{
    m_measureDue = false;
    m_measureTimer->stop();
    m_plotModel->UpdateMeasure();
    m_lastMeasureTick = Now();
}

void UcOscView::ScheduleMeasure()
{
    m_measureDue = true;
    if (!isVisible() || m_measureTimer->isActive())
    {
        return;
    }
    // As often as the live measurement at most; a burst of range changes (a pan) measures once.
    const std::uint64_t spacing = 2 * RedrawInterval();
    const std::uint64_t since = Now() - m_lastMeasureTick;
    m_measureTimer->start(since >= spacing ? 0 : static_cast<int>(spacing - since));
}

// ---- Toolbar toggles, zoom and keys ----

void UcOscView::ButtonShow_Click(QAbstractButton* sender)
{
    bool* tag = sender == ui->btnShow   ? &m_showTag
                : sender == ui->btnMark ? &m_markTag
                : sender == ui->btnMeas ? &m_measTag
                                        : nullptr;
    if (tag == nullptr)
    {
        return;
    }
    // The first click gives false, the next true, and so on.
    const bool state = *tag;
    *tag = !*tag;
    if (sender == ui->btnShow)
    {
        for (int i = 0; i < kChannelCount; ++i)
        {
            RefreshStrip(i, state);
        }
    }
    else if (sender == ui->btnMark)
    {
        m_plotModel->ShowMark(state);
    }
    else
    {
        ShowStripMeasurements(state);
    }
    Refresh();
}

void UcOscView::ButtonArea_Click()
{
    m_plotModel->SetFullRange(!m_plotModel->FullRange());
    ShowState();
    Measure();
}

void UcOscView::ButtonCenter_Click()
{
    m_plotModel->SetZeroCentred(!m_plotModel->ZeroCentred());
    ShowState();
    m_plotModel->ZoomReset();
    Refresh();
}

void UcOscView::ButtonZoom_Click(QAbstractButton* sender)
{
    OscChart* chart = ui->lvChart;
    const bool modeButton =
        sender == ui->btnZoomXY || sender == ui->btnZoomX || sender == ui->btnZoomY;
    if (sender == ui->btnZoomXY)
    {
        chart->SetMode(OscChart::ZoomMode::XY);
    }
    else if (sender == ui->btnZoomX)
    {
        chart->SetMode(OscChart::ZoomMode::X);
    }
    else if (sender == ui->btnZoomY)
    {
        chart->SetMode(OscChart::ZoomMode::Y);
    }
    else if (sender == ui->btnZoomRst)
    {
        m_plotModel->ZoomReset();
    }
    else if (sender == ui->btnMoveLeft)
    {
        m_plotModel->ZoomOffset(-kMoveStep, 0);
    }
    else if (sender == ui->btnMoveRight)
    {
        m_plotModel->ZoomOffset(kMoveStep, 0);
    }
    else if (sender == ui->btnMoveUp)
    {
        m_plotModel->ZoomOffset(0, kMoveStep);
    }
    else if (sender == ui->btnMoveDown)
    {
        m_plotModel->ZoomOffset(0, -kMoveStep);
    }
    else
    {
        return;
    }
    ResetAxes();
    Refresh();
    if (modeButton)
    {
        // The active mode is the cyan one.
        SetGlyph(ui->btnZoomXY, 0xECE9, sender == ui->btnZoomXY ? kCyan : kWhite);
        SetGlyph(ui->btnZoomX, 0xECE7, sender == ui->btnZoomX ? kCyan : kWhite, 90);
        SetGlyph(ui->btnZoomY, 0xECE7, sender == ui->btnZoomY ? kCyan : kWhite);
    }
}

void UcOscView::keyPressEvent(QKeyEvent* event)
{
    UserControl_KeyDown(event);
    // Not marked as handled: the key goes on to the window.
    event->ignore();
}

void UcOscView::UserControl_KeyDown(QKeyEvent* event)
{
    // 0.1 (time) or 0.01 (value) of the axis' upper limit, or of 10 minus its lower limit when
    // only that is set.
    const auto step = [](const AxisState& axis, double share) {
        double s = 0;
        if (axis.MaxLimit)
        {
            s = *axis.MaxLimit;
        }
        else if (axis.MinLimit)
        {
            s = 10 - *axis.MinLimit;
        }
        return std::abs(share * s);
    };
    const double stepX = step(m_plotModel->XAxis(), 0.1);
    const double stepY = step(m_plotModel->YAxes()[0], 0.01);
    double dx = 0;
    double dy = 0;
    switch (event->key())
    {
    case Qt::Key_Escape:
        m_plotModel->ZoomReset();
        break;
    case Qt::Key_Left:
        dx = -stepX;
        break;
    case Qt::Key_Right:
        dx = stepX;
        break;
    case Qt::Key_Up:
        dy = stepY;
        break;
    case Qt::Key_Down:
        dy = -stepY;
        break;
    default:
        break;
    }
    if (dx != 0 || dy != 0)
    {
        m_plotModel->ZoomOffset(dx, dy);
    }
}
