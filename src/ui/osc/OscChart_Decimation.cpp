// OscChart: the decimation of the channels' points. SyncGraph keeps a block index of each
// channel's points (minimum and maximum of every kBlockPoints of them) up to the points appended;
// ShowGraph hands the graph the points in view or, when they are many, their per-column extremes,
// taken from a walk over the points or from the index.

#include "ui/osc/OscChart.h"

#include <algorithm>
#include <cmath>

#include "osc/OscChannel.h"
#include "ui/osc/OscChart_Shared.h"

namespace {
using OscChartShared::kNaN;
using OscChartShared::Seconds;
} // namespace

void OscChart::SyncGraph(GraphState& state)
{
    if (!state.Graph)
    {
        return;
    }
    const OscChannel& channel = *state.Channel;
    const std::deque<TimePoint>& points = channel.Points();
    const std::uint64_t appended = channel.Appended();
    if (state.Synced && state.Generation == channel.Generation() && state.Appended == appended)
    {
        return; // unchanged
    }
    const std::uint64_t firstNumber = appended - points.size();
    // Points numbered from `from` on are new to the index.
    std::uint64_t from = firstNumber;
    if (!state.Synced || state.Generation != channel.Generation() || state.Appended > appended)
    {
        state.Blocks.clear();
        state.FirstBlock = firstNumber / kBlockPoints;
    }
    else
    {
        from = std::max(state.Appended, firstNumber);
        // Blocks wholly before the oldest point kept go; a gap in the numbering (more points
        // came than the channel keeps) starts the index afresh.
        const std::uint64_t keepFrom = firstNumber / kBlockPoints;
        const std::uint64_t indexEnd = state.FirstBlock + state.Blocks.size();
        if (keepFrom >= indexEnd || from / kBlockPoints > indexEnd)
        {
            state.Blocks.clear();
            state.FirstBlock = keepFrom;
            from = firstNumber;
        }
        else
        {
            while (state.FirstBlock < keepFrom)
            {
                state.Blocks.pop_front();
                ++state.FirstBlock;
            }
        }
    }
    if (state.Blocks.empty())
    {
        state.FirstBlock = from / kBlockPoints;
    }
    // The new points block by block, read in order (a deque is quickest walked, not indexed).
    auto it = points.begin() + static_cast<std::ptrdiff_t>(from - firstNumber);
    for (std::uint64_t n = from; n < appended;)
    {
        const std::uint64_t blockNumber = n / kBlockPoints;
        if (blockNumber >= state.FirstBlock + state.Blocks.size())
        {
            state.Blocks.emplace_back();
        }
        Block& block = state.Blocks[static_cast<std::size_t>(blockNumber - state.FirstBlock)];
        if (n % kBlockPoints == 0)
        {
            block = Block{};
        }
        const std::uint64_t blockEnd =
            std::min<std::uint64_t>((blockNumber + 1) * kBlockPoints, appended);
        Block sum = block;
        for (; n < blockEnd; ++n, ++it)
        {
            sum.Add(it->Value);
        }
        block = sum;
    }
    state.Synced = true;
    state.Generation = channel.Generation();
    state.Appended = appended;
    state.HasRange = false;
    if (points.empty())
    {
        return;
    }
    const Block all = Summarise(state, 0, points.size());
    state.Keys = QCPRange(Seconds(points.front().Ticks), Seconds(points.back().Ticks));
    state.Values = QCPRange(all.Min, all.Max);
    state.HasRange = all.Any;
}

OscChart::Block OscChart::Summarise(const GraphState& state, std::size_t from, std::size_t to) const
{
    const std::deque<TimePoint>& points = state.Channel->Points();
    const std::uint64_t firstNumber = state.Channel->Appended() - points.size();
    Block sum;
    const auto add = [&sum](const Block& block) {
        sum.Gap = sum.Gap || block.Gap;
        if (!block.Any)
        {
            return;
        }
        sum.Min = sum.Any ? std::min(sum.Min, block.Min) : block.Min;
        sum.Max = sum.Any ? std::max(sum.Max, block.Max) : block.Max;
        sum.Any = true;
    };
    // Point by point, walked with an iterator (a deque is quickest walked, not indexed).
    const auto pointsOf = [&](std::size_t begin, std::size_t end) {
        auto it = points.begin() + static_cast<std::ptrdiff_t>(begin);
        for (std::size_t i = begin; i < end; ++i, ++it)
        {
            sum.Add(it->Value);
        }
    };
    // Whole blocks inside [from, to) come from the index, the ragged ends point by point.
    const std::uint64_t headEnd = std::min<std::uint64_t>(
        to, (firstNumber + from + kBlockPoints - 1) / kBlockPoints * kBlockPoints - firstNumber);
    pointsOf(from, static_cast<std::size_t>(headEnd));
    std::size_t i = static_cast<std::size_t>(headEnd);
    if (i + kBlockPoints <= to)
    {
        const std::size_t whole = (to - i) / kBlockPoints;
        auto block =
            state.Blocks.begin() +
            static_cast<std::ptrdiff_t>((firstNumber + i) / kBlockPoints - state.FirstBlock);
        for (std::size_t k = 0; k < whole; ++k, ++block)
        {
            add(*block);
        }
        i += whole * kBlockPoints;
    }
    pointsOf(i, to);
    return sum;
}

void OscChart::ShowGraph(GraphState& state)
{
    if (!state.Graph)
    {
        return;
    }
    const std::deque<TimePoint>& points = state.Channel->Points();
    const QCPRange range = xAxis->range();
    const int columns = std::max(1, axisRect()->width());
    const auto seconds = [&points](std::size_t i) { return Seconds(points[i].Ticks); };
    const auto toData = [&](std::size_t i) {
        return QCPGraphData(seconds(i), points[i].Value.value_or(kNaN));
    };
    const auto keyLess = [](const TimePoint& p, double key) { return Seconds(p.Ticks) < key; };
    const auto first = static_cast<std::size_t>(
        std::lower_bound(points.begin(), points.end(), range.lower, keyLess) - points.begin());
    const auto end = static_cast<std::size_t>(
        std::upper_bound(points.begin() + static_cast<std::ptrdiff_t>(first), points.end(),
                         range.upper,
                         [](double key, const TimePoint& p) { return key < Seconds(p.Ticks); }) -
        points.begin());
    const bool markers = state.Graph->scatterStyle().shape() != QCPScatterStyle::ssNone;
    const GraphState::ShownFrom made{state.Channel->Generation(),
                                     state.Channel->Appended(),
                                     range.lower,
                                     range.upper,
                                     columns,
                                     markers};
    if (state.Made == made)
    {
        return;
    }
    state.Made = made;
    QVector<QCPGraphData> shown;
    // The line runs on to the edges of the plot: the nearest point outside on either side.
    const std::size_t from = first > 0 ? first - 1 : first;
    const std::size_t to = end < points.size() ? end + 1 : end;
    if (markers || end - first <= static_cast<std::size_t>(kDecimateAbovePerColumn) * columns)
    {
        shown.reserve(static_cast<qsizetype>(to - from));
        for (std::size_t i = from; i < to; ++i)
        {
            shown.append(toData(i));
        }
        state.Shown->set(shown, true);
        state.Graph->setAntialiased(true);
        return;
    }
    shown.reserve(4 * columns + 2);
    if (from < first)
    {
        shown.append(toData(from));
    }
    const double columnWidth = range.size() / columns;
    const auto columnEndOf = [&](int column) {
        return column + 1 == columns ? range.upper + columnWidth
                                     : range.lower + (column + 1) * columnWidth;
    };
    double last = kNaN;
    // One column's points [firstKey, lastKey] summarised as two points (or a gap).
    const auto appendColumn = [&](const Block& sum, double firstKey, double lastKey) {
        if (!sum.Any)
        {
            shown.append(QCPGraphData(firstKey, kNaN));
            return;
        }
        // The end nearer the previous column's value first, so the line does not cross.
        const bool minFirst =
            std::isnan(last) || std::abs(last - sum.Min) <= std::abs(last - sum.Max);
        shown.append(QCPGraphData(firstKey, minFirst ? sum.Min : sum.Max));
        shown.append(QCPGraphData(lastKey, minFirst ? sum.Max : sum.Min));
        last = minFirst ? sum.Max : sum.Min;
        if (sum.Gap)
        {
            shown.append(QCPGraphData(lastKey, kNaN));
            last = kNaN;
        }
    };
    if (end - first <= static_cast<std::size_t>(kWalkBelowPerColumn) * columns)
    {
        // A few blocks a column at most: one walk over the points, which cuts the columns where
        // the search below does, is quicker than a search and a summary per column.
        int column = 0;
        double columnEnd = columnEndOf(column);
        Block sum;
        double firstKey = kNaN;
        double lastKey = kNaN;
        bool open = false;
        auto it = points.begin() + static_cast<std::ptrdiff_t>(first);
        for (std::size_t i = first; i < end; ++i, ++it)
        {
            const double key = Seconds(it->Ticks);
            if (!(key < columnEnd))
            {
                if (open)
                {
                    appendColumn(sum, firstKey, lastKey);
                    open = false;
                }
                while (!(key < columnEnd) && column + 1 < columns)
                {
                    columnEnd = columnEndOf(++column);
                }
            }
            if (!open)
            {
                sum = Block{};
                firstKey = key;
                open = true;
            }
            lastKey = key;
            sum.Add(it->Value);
        }
        if (open)
        {
            appendColumn(sum, firstKey, lastKey);
        }
    }
    else
    {
        std::size_t i = first;
        for (int column = 0; column < columns && i < end; ++column)
        {
            const double columnEnd = columnEndOf(column);
            const auto j = static_cast<std::size_t>(
                std::lower_bound(points.begin() + static_cast<std::ptrdiff_t>(i),
                                 points.begin() + static_cast<std::ptrdiff_t>(end), columnEnd,
                                 keyLess) -
                points.begin());
            if (j == i)
            {
                continue;
            }
            appendColumn(Summarise(state, i, j), seconds(i), seconds(j - 1));
            i = j;
        }
    }
    if (to > end)
    {
        shown.append(toData(end));
    }
    state.Shown->set(shown, true);
    // Dense columns are mostly vertical strokes: smoothing them costs much and shows little.
    state.Graph->setAntialiased(false);
}
