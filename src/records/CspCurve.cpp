#include "records/CspCurve.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "core/NumberText.h"

namespace {
constexpr std::string_view kHeaderStart = "Time,";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::optional<double> Field(std::string_view text)
{
    const std::optional<double> value = NumberText::ParseDouble(text, NumberText::Style::Number);
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// The first two non-empty fields of [in] line.
bool TwoFields(std::string_view line, std::string_view& first, std::string_view& second)
{
    int found = 0;
    std::size_t start = 0;
    while (found < 2 && start <= line.size())
    {
        std::size_t end = line.find(',', start);
        if (end == std::string_view::npos)
        {
            end = line.size();
        }
        const std::string_view field = line.substr(start, end - start);
        if (!field.empty())
        {
            (found == 0 ? first : second) = field;
            ++found;
        }
        start = end + 1;
    }
    return found == 2;
}
} // namespace

std::vector<CspCurve::Point> CspCurve::Parse(const QByteArray& bytes)
{
    std::vector<Point> points;
    points.reserve(kReservedPoints);
    std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (text.starts_with(kBom))
    {
        text.remove_prefix(kBom.size());
    }
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    while (!text.empty())
    {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r'))
        {
            line.remove_suffix(1);
        }
        std::string_view timeText;
        std::string_view posText;
        if (line.empty() || line.starts_with(kHeaderStart) || !TwoFields(line, timeText, posText))
        {
            continue;
        }
        const std::optional<double> time = Field(timeText);
        const std::optional<double> pos = Field(posText);
        // A float32 beyond its range would reach the drive as an infinite target.
        if (time && pos && std::fabs(*pos) <= kFloatMax)
        {
            points.push_back({*time, *pos});
        }
    }
    return points;
}

std::optional<std::vector<CspCurve::Point>> CspCurve::Load(const QString& path)
{
    QFile file(path);
    if (!QFileInfo::exists(path) || !file.open(QIODevice::ReadOnly))
    {
        return std::nullopt;
    }
    return Parse(file.readAll());
}

int CspCurve::IntervalMs(double t1, double t2)
{
    constexpr double kMax = std::numeric_limits<int>::max();
    constexpr double kMin = std::numeric_limits<int>::min();
    const double ms = (t2 - t1) * 1000.0;
    if (std::isnan(ms))
    {
        return 0;
    }
    // Infinite differences saturate as well.
    return static_cast<int>(std::trunc(std::clamp(ms, kMin, kMax)));
}
