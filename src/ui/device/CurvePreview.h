#pragma once

#include <QPolygonF>
#include <QProgressBar>

#include <vector>

#include "device/records/CspCurve.h"

// The curve-following test's plot: a progress bar (the points sent of the curve) as the
// background, a black zero line across its middle and the loaded curve as a cyan line over it,
// painted with QPainter. UI thread only.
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
    // zero line. The line is kept as laid out; a later resize does not redraw it.
    void SetCurve(const std::vector<CspCurve::Point>& points);
    const QPolygonF& Curve() const { return m_curve; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPolygonF m_curve;
};
