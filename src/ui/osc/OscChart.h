#pragma once

#include <qcustomplot.h>

#include <QPoint>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "osc/OscChartState.h"

class OscChannel;
class OscPlotViewModel;
class QRubberBand;

// The chart of the oscilloscope: draws an OscPlotViewModel with QCustomPlot. The model holds the
// state (axes with their limits, series, cursors, points); this adapter only mirrors it and
// turns the pointer into model calls:
// - a left click (or a left drag shorter than kDragStartPx) is a pointer release for the model,
//   which measures and, with Ctrl, places cursor 1 (Ctrl + right: cursor 2);
// - a left drag beyond kDragStartPx draws a box and zooms into it;
// - a right drag pans, the wheel zooms around the pointer;
// each on the time axis, the value axes or both, as Mode() says. Zoom and pan write both limits
// of the axes they move into the model, so the model's measurement range and its ZoomOffset see
// them; an axis without limits is ranged automatically over the visible channels' points.
//
// The time axis is drawn in seconds (the model counts ticks of 100 ns). A point without value is
// a NaN in the graph, which QCustomPlot draws as a gap.
//
// The pointer hovering over the plot shows the crosshair (a line across the plot at the pointer on
// the time axis and on Y1, in the axes' crosshair paints, with the time and value at the edges)
// and, over points, a tooltip: the points found by exact match (within kTooltipHitPx of the
// pointer in both directions, the nearest per channel), in the model's tooltip paints. Both are
// drawn on their own layer, so moving them repaints no graph. Time labels are seconds formatted
// "0.######".
//
// A hidden chart follows the model's changes without drawing: model changes and redraw requests
// only mark it stale, and it draws once when shown. An explicit Redraw always draws.
//
// Threads: UI thread only. The chart keeps no copy of the channels' points: a redraw reads only
// the points appended since the last one into its block index (channel times rise), and hands
// QCustomPlot the points in view or, when they are many, their per-column extremes, so a redraw
// costs what the new points and the drawing cost.
class OscChart : public QCustomPlot
{
    Q_OBJECT

public:
    enum class ZoomMode
    {
        XY,
        X,
        Y
    };

    // A left drag turns into a box zoom, a right one into a pan, only beyond this distance.
    static constexpr int kDragStartPx = 6;
    // Range factor of one wheel notch (a notch towards the user zooms out by its inverse).
    static constexpr double kWheelZoomFactor = 0.85;
    // Room above and below the points of an automatically ranged value axis, as a share of the
    // points' span.
    static constexpr double kAutoMarginShare = 0.05;
    // A graph with more visible points than this many per pixel column is drawn from the
    // minimum and maximum of each column instead (markers off): the same picture, at a cost
    // that does not grow with the points.
    static constexpr int kDecimateAbovePerColumn = 4;
    // Points summarised by one block of the decimation's index.
    static constexpr int kBlockPoints = 64;
    // Up to this many points a column on average, the decimation walks the points instead of
    // searching each column's end and summing its blocks.
    static constexpr int kWalkBelowPerColumn = 2 * kBlockPoints;
    // A point is under the pointer within this many pixels in both directions.
    static constexpr int kTooltipHitPx = 5;
    // The format of the time labels and of the values in the tooltip and crosshair.
    static inline const QString kNumberFormat = QStringLiteral("0.######");

    explicit OscChart(QWidget* parent = nullptr);
    ~OscChart() override;

    // [in] model: the chart model to draw; the chart follows its changes until another is set.
    void SetModel(std::shared_ptr<OscPlotViewModel> model);
    OscPlotViewModel* Model() const { return m_model.get(); }

    ZoomMode Mode() const { return m_mode; }
    void SetMode(ZoomMode mode) { m_mode = mode; }

    // Brings the graphs up to the channels' points, the axes and cursors up to the model and
    // redraws at once. Every redraw emits afterReplot.
    void Redraw();
    // A Redraw in the next event-loop pass; several requests before it make one.
    void RequestRedraw();

    // The pointer at [in] pixel in model coordinates: time axis ticks and value axis Y1.
    PointerArgs ToPointerArgs(const QPointF& pixel, Qt::MouseButton button,
                              Qt::KeyboardModifiers modifiers) const;

    // Value axis Y1..Y4 (index 0..3).
    QCPAxis* ValueAxis(int index) const { return m_valueAxes.at(static_cast<std::size_t>(index)); }
    // The graph of channel [in] index, or null.
    QCPGraph* ChannelGraph(int index) const;
    int GraphCount() const { return static_cast<int>(m_graphs.size()); }

    // The hover at [in] pixel: the crosshair there and the tooltip of the points under it.
    void Hover(const QPointF& pixel);
    // Hides the crosshair and the tooltip.
    void EndHover();
    // The tooltip's text; empty while no point is under the pointer.
    QString TooltipText() const;
    QCPItemText* Tooltip() const { return m_tooltip; }
    bool CrosshairShown() const;
    // The crosshair's time and value texts.
    QString CrosshairTimeText() const;
    QString CrosshairValueText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    enum class Drag
    {
        None,
        Box,
        Pan
    };

    // Minimum and maximum of kBlockPoints consecutive points; Gap: one of them has no value.
    struct Block
    {
        double Min = 0;
        double Max = 0;
        bool Any = false;
        bool Gap = false;

        // Takes in one point: its value into the extremes, or no value (or NaN) as a gap.
        void Add(const PointValue& value)
        {
            if (!value || std::isnan(*value))
            {
                Gap = true;
                return;
            }
            const double v = *value;
            Min = Any ? std::min(Min, v) : v;
            Max = Any ? std::max(Max, v) : v;
            Any = true;
        }
    };

    struct GraphState
    {
        QPointer<QCPGraph> Graph;
        // What the graph draws: the channel's points in view, or their per-column minima and
        // maxima. The chart holds no copy of all the points: it reads the channel's own.
        QSharedPointer<QCPGraphDataContainer> Shown;
        // Block k summarises the points numbered (FirstBlock + k) * kBlockPoints onwards (numbers
        // as OscChannel::Appended counts them). The first block may still cover points the
        // channel has dropped and the last one may still grow; both are read point by point
        // where that matters.
        std::deque<Block> Blocks;
        std::uint64_t FirstBlock = 0;
        std::shared_ptr<OscChannel> Channel;
        bool Synced = false;
        std::uint64_t Generation = 0;
        std::uint64_t Appended = 0;
        bool HasRange = false;
        QCPRange Keys;
        QCPRange Values;
        // What Shown was made from: a redraw with the same points, time range, columns and
        // markers draws it again as it is.
        struct ShownFrom
        {
            std::uint64_t Generation = 0;
            std::uint64_t Appended = 0;
            double Lower = 0;
            double Upper = 0;
            int Columns = 0;
            bool Markers = false;
            bool operator==(const ShownFrom&) const = default;
        };
        std::optional<ShownFrom> Made;
    };

    void OnMousePress(QMouseEvent* event);
    void OnMouseMove(QMouseEvent* event);
    void OnMouseRelease(QMouseEvent* event);
    void OnMouseWheel(QWheelEvent* event);
    void OnModelChanged(const QString& name);

    void RebuildGraphs();
    void ApplySeries(std::size_t index);
    // Brings the block index and the ranges up to the channel's points: only the points added
    // since the last sync are read (all of them after an Init or on the first sync).
    void SyncGraph(GraphState& state);
    // Puts the points in view, or their decimation for the current time range, into the graph.
    void ShowGraph(GraphState& state);
    // Summary of the channel's points [in] from <= i < [in] to (indices into Points()).
    Block Summarise(const GraphState& state, std::size_t from, std::size_t to) const;
    void ApplyAxes();
    void ApplySections();
    bool MovesX() const { return m_mode != ZoomMode::Y; }
    bool MovesY() const { return m_mode != ZoomMode::X; }
    // Writes the given ranges (time axis in seconds) as both limits of the axes the mode moves.
    void WriteLimits(const QCPRange& keys, const std::array<QCPRange, 4>& values);
    std::array<QCPRange, 4> ValueRanges() const;
    void ApplyHoverPaints();

    std::shared_ptr<OscPlotViewModel> m_model;
    std::vector<QMetaObject::Connection> m_modelConnections;
    std::array<QCPAxis*, 4> m_valueAxes{};
    std::vector<GraphState> m_graphs;
    std::array<QCPItemStraightLine*, 2> m_cursorX{};
    std::array<QCPItemText*, 2> m_cursorXLabel{};
    std::array<QCPItemStraightLine*, 2> m_cursorY{};
    std::array<QCPItemText*, 2> m_cursorYLabel{};
    QCPItemText* m_bandLabel = nullptr;
    QCPItemRect* m_frame = nullptr;
    QRubberBand* m_rubberBand = nullptr;
    // The hover layer's items: the crosshair's two lines and edge texts, and the tooltip.
    QCPItemStraightLine* m_crossX = nullptr;
    QCPItemStraightLine* m_crossY = nullptr;
    QCPItemText* m_crossXText = nullptr;
    QCPItemText* m_crossYText = nullptr;
    QCPItemText* m_tooltip = nullptr;
    // Model changes or redraw requests arrived while hidden.
    bool m_stale = false;

    ZoomMode m_mode = ZoomMode::XY;
    Drag m_drag = Drag::None;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    QPointF m_pressPos;
    QCPRange m_pressKeys;
    std::array<QCPRange, 4> m_pressValues{};
    bool m_redrawQueued = false;
};
