#pragma once

#include <QDateTime>
#include <QString>

#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "records/Motor_Enums.h"

// Text of bound values, by the format patterns the forms use, through NumberText so the text
// is the same under every locale:
// - composite "0x{0:X16}", "0x{0:X4}": literal text around one placeholder; X or x with a digit
//   count gives hexadecimal of the value's own width (a negative value in two's complement);
// - custom "0.000", "0.#", "0.######", "[0]", "0.0ms": "0"/"#" placeholders with literal text
//   before and after, rounded half away from zero (0.25 with "0.#" gives "0.3");
// - "yyyy-MM-dd HH:mm:ss.fff" for date-times ("fff" the milliseconds);
// - no format: the general text (shortest round trip for doubles, "True"/"False", enumeration
//   member names).
namespace BindingFormat {
QString FormatDouble(double value, const QString& format);
QString FormatInteger(std::int64_t value, int widthBytes, const QString& format);
QString FormatUnsigned(std::uint64_t value, int widthBytes, const QString& format);
QString FormatDateTime(const QDateTime& value, const QString& format);

template <typename T>
QString Format(const T& value, const QString& format = {})
{
    if constexpr (std::is_same_v<T, QString>)
    {
        return value;
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        return value ? QStringLiteral("True") : QStringLiteral("False");
    }
    else if constexpr (std::is_enum_v<T>)
    {
        if constexpr (requires { EnumName(value); })
        {
            if (format.isEmpty())
            {
                return EnumName(value);
            }
        }
        return Format(static_cast<std::underlying_type_t<T>>(value), format);
    }
    else if constexpr (std::is_floating_point_v<T>)
    {
        return FormatDouble(static_cast<double>(value), format);
    }
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    {
        return FormatInteger(value, sizeof(T), format);
    }
    else if constexpr (std::is_integral_v<T>)
    {
        return FormatUnsigned(value, sizeof(T), format);
    }
    else if constexpr (std::is_same_v<T, QDateTime>)
    {
        return FormatDateTime(value, format);
    }
    else
    {
        static_assert(sizeof(T) == 0, "no text form for this type");
    }
}

// Reads typed text back: the inverse of the general text. Nothing when the text does not
// convert (not a number, out of range, not "True"/"False").
std::optional<double> ParseDouble(const QString& text);
std::optional<std::int64_t> ParseInteger(const QString& text);
std::optional<std::uint64_t> ParseUnsigned(const QString& text);

template <typename T>
std::optional<T> Parse(const QString& text)
{
    if constexpr (std::is_same_v<T, QString>)
    {
        return text;
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        const QString t = text.trimmed();
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        {
            return true;
        }
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        {
            return false;
        }
        return std::nullopt;
    }
    else if constexpr (std::is_floating_point_v<T>)
    {
        const auto v = ParseDouble(text);
        return v ? std::optional<T>(static_cast<T>(*v)) : std::nullopt;
    }
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    {
        const auto v = ParseInteger(text);
        if (!v || *v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max())
        {
            return std::nullopt;
        }
        return static_cast<T>(*v);
    }
    else if constexpr (std::is_integral_v<T>)
    {
        const auto v = ParseUnsigned(text);
        if (!v || *v > std::numeric_limits<T>::max())
        {
            return std::nullopt;
        }
        return static_cast<T>(*v);
    }
    else
    {
        static_assert(sizeof(T) == 0, "this type is not written from text");
    }
}
} // namespace BindingFormat
