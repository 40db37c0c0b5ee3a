#pragma once

#include <QLineF>
#include <QPolygonF>
#include <QProgressBar>

#include <vector>

#include "records/CspCurve.h"

// The curve-following test's plot: a progress bar (the points sent of the curve) as the
// background, a black zero line across its middle and the loaded curve as a cyan line over it,
// painted with QPainter. UI thread only.
//
// A paint costs the same whatever the curve's length: the curve is laid out once, when it is set,
// into at most one stroke per pixel column, and the progress steps of a run only repaint that.
class CurvePreview : public QProgressBar
{
    Q_OBJECT

public:
    static constexpr QRgb kBarColor = 0xFF483D8Bu;
    static constexpr QRgb kCurveColor = 0xFF00FFFFu;
    static constexpr double kLineWidth = 2.0;
    // The curve spans 1 / kRangeShare of the height from its lowest to its highest position.
    static constexpr double kRangeShare = 2.5;

    explicit CurvePreview(QWidget* parent = nullptr);

    // The range of [in] points, 0 always included: (min, max).
    static std::pair<double, double> Range(const std::vector<CspCurve::Point>& points);
    // Lays [in] points out over the current size: point i at x = i * w / n and
    // y = h / 2 - p * h / (2.5 * |max - min|); a range of 0 (every position 0) lies on the
    // zero line. A curve with no more segments than the plot has pixel columns is kept as its
    // line through every point; a longer one becomes one vertical stroke per column, from the
    // lowest to the highest point in that column, reaching back to where the previous column
    // ended so the strokes join into one line (a single-point spike stays visible). The layout
    // is kept; a later resize does not redraw it.
    void SetCurve(const std::vector<CspCurve::Point>& points);
    // The line through every point of a short curve (the placeholder before a curve is set);
    // empty for a long curve.
    const QPolygonF& Curve() const { return m_curve; }
    // The per-column strokes of a long curve; empty for a short one.
    const std::vector<QLineF>& Columns() const { return m_columns; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPolygonF m_curve;
    std::vector<QLineF> m_columns;
};
