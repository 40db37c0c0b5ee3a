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
    const std::size_t count = points.size();
    const double n = static_cast<double>(count);
    const double span = std::fabs(max - min);
    // Every position 0: no span to scale by, the curve lies on the zero line.
    const double scale = span > 0.0 ? h / (kRangeShare * span) : 0.0;
    const auto yOf = [&points, h, scale](std::size_t i) {
        return h / 2.0 - points[i].Position * scale;
    };
    const int columns = std::max(1, width());
    m_curve.clear();
    m_columns.clear();
    if (count <= static_cast<std::size_t>(columns) + 1)
    {
        QPolygonF curve;
        curve.reserve(static_cast<qsizetype>(count));
        for (std::size_t i = 0; i < count; ++i)
        {
            curve.append(QPointF(static_cast<double>(i) * w / n, yOf(i)));
        }
        m_curve = std::move(curve);
        update();
        return;
    }
    // More points than columns: every column gets at least one (x = i * w / n steps by less
    // than a pixel). Each column's stroke spans its points and the last point of the column
    // before it, so the strokes join where the curve passes from one column to the next.
    m_columns.reserve(static_cast<std::size_t>(columns));
    const double step = w / n;
    double previous = yOf(0);
    std::size_t i = 0;
    for (int c = 0; c < columns && i < count; ++c)
    {
        double low = previous;
        double high = previous;
        const bool last = c == columns - 1;
        for (; i < count && (last || static_cast<double>(i) * step < static_cast<double>(c + 1));
             ++i)
        {
            const double y = yOf(i);
            low = std::min(low, y);
            high = std::max(high, y);
            previous = y;
        }
        // A flat stretch still shows: a stroke at least a pixel high.
        if (high - low < 1.0)
        {
            const double middle = (low + high) / 2.0;
            low = middle - 0.5;
            high = middle + 0.5;
        }
        const double x = static_cast<double>(c) + 0.5;
        m_columns.emplace_back(QPointF(x, low), QPointF(x, high));
    }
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
    if (!m_columns.empty())
    {
        painter.drawLines(m_columns.data(), static_cast<int>(m_columns.size()));
    }
    else
    {
        painter.drawPolyline(m_curve);
    }
}
