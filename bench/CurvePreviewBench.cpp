#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <numbers>
#include <vector>

#include "OffscreenApp.h"
#include "ui/device/CurvePreview.h"

// The curve-following test's preview, offscreen at 400 x 100, over curves of 1 000 to 1 000 000
// points: laying a curve out (once, when it is loaded) and a paint of a progress step (each of a
// run). A progress step must cost the same whatever the curve's length, well under a 16 ms
// frame.
//   CurvePreviewBench --benchmark_repetitions=3   (the median is the figure to quote)

namespace {
constexpr int kWidthPx = 400;
constexpr int kHeightPx = 100;

std::vector<CspCurve::Point> Curve(int count)
{
    std::vector<CspCurve::Point> points(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        const double t = static_cast<double>(i) / count;
        points[static_cast<std::size_t>(i)] = {t, std::sin(6.0 * std::numbers::pi * t) +
                                                      0.05 * std::sin(12345.678 * i)};
    }
    return points;
}

void BM_LayOut(benchmark::State& state)
{
    OffscreenApp();
    const std::vector<CspCurve::Point> points = Curve(static_cast<int>(state.range(0)));
    CurvePreview preview;
    preview.resize(kWidthPx, kHeightPx);
    for (auto _ : state)
    {
        preview.SetCurve(points);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LayOut)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ProgressPaint(benchmark::State& state)
{
    OffscreenApp();
    const int count = static_cast<int>(state.range(0));
    CurvePreview preview;
    preview.resize(kWidthPx, kHeightPx);
    preview.setMaximum(count);
    preview.SetCurve(Curve(count));
    QImage target(kWidthPx, kHeightPx, QImage::Format_ARGB32_Premultiplied);
    int value = 0;
    for (auto _ : state)
    {
        value = (value + count / 100 + 1) % count;
        preview.setValue(value);
        preview.render(&target);
    }
}
BENCHMARK(BM_ProgressPaint)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The anchor: the same curve stroked through every point with the preview's pen, as a paint
// did before it reduced the curve to its columns.
void BM_FullLinePaint(benchmark::State& state)
{
    OffscreenApp();
    const int count = static_cast<int>(state.range(0));
    const std::vector<CspCurve::Point> points = Curve(count);
    QPolygonF line;
    line.reserve(count);
    for (int i = 0; i < count; ++i)
    {
        line.append(QPointF(static_cast<double>(i) * kWidthPx / count,
                            kHeightPx / 2.0 - points[static_cast<std::size_t>(i)].Position *
                                                  kHeightPx / (CurvePreview::kRangeShare * 2.1)));
    }
    QImage target(kWidthPx, kHeightPx, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
    {
        QPainter painter(&target);
        painter.fillRect(target.rect(), Qt::white);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(CurvePreview::kCurveColor), CurvePreview::kLineWidth));
        painter.drawPolyline(line);
    }
}
BENCHMARK(BM_FullLinePaint)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
} // namespace
