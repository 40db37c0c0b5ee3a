// OscChart: the cursors and marks: the model's two vertical and two horizontal cursors with
// their labels, and the measuring band's label between the vertical ones.

#include "ui/osc/OscChart.h"

#include "osc/OscPlotViewModel.h"
#include "ui/osc/OscChart_Shared.h"
#include "ui/styles/Theme.h"

namespace {
using OscChartShared::Argb;

// Turns a section's stroke into a pen, rescaling its dash lengths from pixels to pen widths:
// dashes of 6 and 4 at a width of 2 become 3 and 2. With a width of 0 the lengths pass through
// undivided, which avoids a division by zero.
QPen SectionPen(const SectionState& section)
{
    QPen pen(Argb(section.Stroke), section.StrokeWidth);
    // Without dashes the pen keeps Qt's default solid style.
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
} // namespace

// Copies the model's sections onto the plot items. The order in the list is fixed: 0 and 1 are the
// vertical cursors, 2 and 3 the horizontal ones, 4 the band. Nothing here asks for a replot.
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
            // The model holds times in ticks, the x axis runs in seconds.
            const double t = *vertical.Xi / kTicksPerSecond;
            // A straight line item runs endlessly through its two points, so 0 and 1 only give the
            // direction; the equal t makes it vertical.
            line->point1->setCoords(t, 0);
            line->point2->setCoords(t, 1);
        }
        line->setPen(SectionPen(vertical));
        QCPItemText* label = m_cursorXLabel[k];
        label->position->setAxes(xAxis, y1);
        label->setVisible(vertical.Xi.has_value());
        // Without Xi the label is hidden, so the fallback 0 is not seen.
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
            // The same trick turned round: equal heights at x 0 and 1 make the line horizontal.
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
    // All three values must be there, since the position below dereferences each of them.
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
