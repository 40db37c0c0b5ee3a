#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/osc/OscChart.h"

namespace {

// What the screen shows of [in] window: the platform's own picture of it, not a render of the
// widget into a fresh image (which would hide anything left over from an earlier paint).
QImage OnScreen(QWidget& window)
{
    QCoreApplication::processEvents();
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Pixels of [in] image inside [in] rect that have [in] colour.
int CountColour(const QImage& image, const QRect& rect, QRgb colour)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
    {
        for (int x = rect.left(); x <= rect.right(); ++x)
        {
            count += (image.pixel(x, y) & 0xFFFFFFu) == (colour & 0xFFFFFFu) ? 1 : 0;
        }
    }
    return count;
}

} // namespace

TEST(OscChartPaintTest, ASecondPaintLeavesNothingOfTheFirst)
{
    // The chart is transparent over its panel's background, as the oscilloscope view hosts it.
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    window.setPalette(palette);
    auto* layout = new QVBoxLayout(&window);
    auto* chart = new OscChart(&window);
    layout->addWidget(chart);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QRgb first = qRgb(0xFF, 0x00, 0xFF);
    QCPGraph* graph = chart->addGraph();
    graph->setPen(QPen(QColor(first), 9));
    graph->setData({0.0, 1.0}, {0.0, 0.0});
    chart->xAxis->setRange(0, 1);
    chart->yAxis->setRange(-1, 1);
    chart->replot();
    const QRect plot = chart->axisRect()->rect().translated(chart->pos());
    ASSERT_GT(CountColour(OnScreen(window), plot, first), 100) << "the first paint shows its curve";

    // The second paint shows another curve elsewhere; the first must be gone from the screen.
    chart->removeGraph(graph);
    QCPGraph* other = chart->addGraph();
    other->setPen(QPen(QColor(0x00, 0xFF, 0x00), 3));
    other->setData({0.0, 1.0}, {0.8, 0.8});
    chart->replot();
    EXPECT_EQ(CountColour(OnScreen(window), plot, first), 0)
        << "pixels of the first paint stay under the second";
}
