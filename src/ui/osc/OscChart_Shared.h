// OscChart: the helpers its files share: the hover layer's name, the tooltip's padding, the
// number and colour conversions and the time of a point in seconds.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <limits>

#include "osc/OscChartState.h"
#include "ui/binding/BindingFormat.h"
#include "ui/osc/OscChart.h"

namespace OscChartShared {
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const QString kHoverLayer = QStringLiteral("overlay");
inline constexpr int kTooltipPadding = 4;

inline QString Number(double value)
{
    return BindingFormat::FormatDouble(value, OscChart::kNumberFormat);
}

inline QColor Argb(std::uint32_t argb)
{
    return QColor::fromRgba(argb);
}

inline double Seconds(std::int64_t ticks)
{
    return static_cast<double>(ticks) / kTicksPerSecond;
}
} // namespace OscChartShared
