#include "ui/device/CurvePreview.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
// The placeholder zig-zag of a panel without a curve, in the design size.
const QPolygonF kPlaceholder{QPointF(0, 50),   QPointF(40, 20),  QPointF(80, 80),
                             QPointF(120, 30), QPointF(160, 70), QPointF(200, 40),
                             QPointF(240, 60), QPointF(280, 50)};
} // namespace

CurvePreview::CurvePreview(QWidget* parent) : QProgressBar(parent), m_curve(kPlaceholder)
{
    setTextVisible(false);
}

std::pair<double, double> CurvePreview::Range(const std::vector<CspCurve::Point>& points)
{
    double min = 0.0;
    double max = 0.0;
    for (const CspCurve::Point& p : points)
    {
        min = std::min(min, p.Position);
        max = std::max(max, p.Position);
    }
    return {min, max};
}

void CurvePreview::SetCurve(const std::vector<CspCurve::Point>& points)
{
    const auto [min, max] = Range(points);
    const double w = width();
    const double h = height();
    const double n = static_cast<double>(points.size());
    const double span = std::fabs(max - min);
    // Every position 0: no span to scale by, the curve lies on the zero line.
    const double scale = span > 0.0 ? h / (kRangeShare * span) : 0.0;
    QPolygonF curve;
    curve.reserve(static_cast<qsizetype>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        curve.append(QPointF(static_cast<double>(i) * w / n, h / 2.0 - points[i].Position * scale));
    }
    m_curve = std::move(curve);
    update();
}

void CurvePreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF area = rect();
    painter.fillRect(area, palette().color(QPalette::Base));
    if (maximum() > minimum())
    {
        const double share =
            static_cast<double>(value() - minimum()) / static_cast<double>(maximum() - minimum());
        painter.fillRect(QRectF(0, 0, area.width() * std::clamp(share, 0.0, 1.0), area.height()),
                         QColor::fromRgba(kBarColor));
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, kLineWidth));
    painter.drawLine(QPointF(0, area.height() / 2.0), QPointF(area.width(), area.height() / 2.0));
    painter.setPen(QPen(QColor::fromRgba(kCurveColor), kLineWidth));
    painter.drawPolyline(m_curve);
}
