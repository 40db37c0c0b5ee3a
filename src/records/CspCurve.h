#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

// The curve of the curve-following test: time in s and position in rad per point, read from a
// csv text of "time,position" lines. No Qt objects, no threads: pure functions and a value.
class CspCurve
{
public:
    struct Point
    {
        double Time = 0.0;
        double Position = 0.0;
    };

    // Room reserved for a curve, so loading a long one does not grow the list step by step.
    static constexpr std::size_t kReservedPoints = 100000;
    // The longest stream interval a run takes, in ms. A longer one is a curve or a typed value
    // gone wrong: a curve whose second point lies far away would hold every position for days.
    static constexpr int kMaxIntervalMs = 1000;

    // The points of [in] bytes, UTF-8 (a byte-order mark is honoured), one point per line. Lines
    // that are empty, begin with "Time,", have fewer than two non-empty comma-separated fields
    // (empty fields are dropped, so "1.0,,2.0" is the point (1, 2)) or whose first two fields do
    // not read as numbers (one fixed format, blanks around allowed) are skipped; further fields
    // are ignored. A position must be a finite value a float32 holds (it is sent as one) and a
    // time a finite value: "NaN", "Infinity" and 1e39 are skipped too, never sent.
    static std::vector<Point> Parse(const QByteArray& bytes);

    // The points of the file at [in] path; nothing when it does not exist or cannot be read.
    static std::optional<std::vector<Point>> Load(const QString& path);

    // The stream interval of a curve whose first two times are [in] t1 and [in] t2: the
    // difference in whole ms, truncated toward zero (0.1 and 0.11 give 9, since the difference is
    // just below 0.01 in double arithmetic), saturating at the int range, NaN giving 0.
    static int IntervalMs(double t1, double t2);
};
