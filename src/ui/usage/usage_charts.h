#pragma once
// Geometry and colour rules of the four small usage charts: the segment gauge, the seven-day quota
// columns, the ring of agent shares with its hit band, and the 30-day trend bars. Pure functions;
// the QML only draws what they return.

#include <QDate>
#include <QLocale>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "ui/kit/theme.h"

namespace kh::usage_chart {

// Lit cells of a gauge of `segments` cells for `value` (0…1; not a number counts as 0).
int filledCount(double value, int segments);

// One column of the seven-day chart, 28 high.
struct DayColumn {
    bool hasBar = false;
    double barHeight = 0;  // max(min(peak, 100) × 28 ÷ 100, 3)
    ThemeColor color = ThemeColor::green;
};
constexpr double kDayColumnHeight = 28;
DayColumn dayColumn(std::optional<double> peak);
// A day's weekday letter: the primary colour for today, the secondary colour for other days.
QColor dayLetterColor(bool today, const Theme& theme);
// The very short weekday names of the `count` days ending with `today`, oldest first.
std::vector<QString> weekdayLetters(int count, QDate today, const QLocale& locale);

struct RingSegment {
    std::string id;
    double value = 0;
};
struct RingArc {
    std::string id;
    double start = 0;  // fractions of the turn, 0 at twelve o'clock, clockwise
    double end = 0;
    bool operator==(const RingArc&) const = default;
};
// The arcs in list order; none when the sum is not above 0. A negative or not-a-number value
// counts as 0, so every fraction is a number between 0 and 1.
std::vector<RingArc> ringArcs(const std::vector<RingSegment>& segments);
// The id of the arc under (x, y) in a view of w × h; none in the hole, outside the band or between
// arcs.
std::optional<std::string> ringSegmentAt(const std::vector<RingArc>& arcs, double x, double y, double w,
                                         double h);
// The ring's centre value: the sum, a negative sum as 0, cut to a whole 64-bit number.
std::int64_t ringTotal(const std::vector<RingSegment>& segments);

struct TrendBar {
    double x = 0, y = 0, width = 0, height = 0, radius = 0;
    bool emphasised = false;  // the last (today's) bar
    bool operator==(const TrendBar&) const = default;
};
std::vector<TrendBar> trendBars(const std::vector<double>& values, double width, double height);

}  // namespace kh::usage_chart
