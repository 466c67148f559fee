/*
 * Turns usage figures into cell counts, bar sizes, colours and arc fractions by plain arithmetic,
 * with no state kept between calls. The ring works in two steps: ringArcs lays the shares end to
 * end around one turn, and ringSegmentAt takes those arcs to find the one under a pointer. Figures
 * that are not numbers are filtered before they reach a division or an integer conversion.
 */
#include "ui/usage/usage_charts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kh::usage_chart {

namespace {
double usable(double v) {
    return std::isfinite(v) && v > 0 ? v : 0;
}
}  // namespace

int filledCount(double value, int segments) {
    if (segments <= 0) return 0;
    // The test for not a number comes first because clamp would pass it through to the integer
    // conversion, which is undefined for it.
    double v = std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
    const double scaled = v * segments;
    // A small share still lights one cell: 0.02 of 14 cells scales to 0.28, which would round to
    // none.
    if (v > 0 && scaled < 1) return 1;
    return std::min(segments, int(std::round(scaled)));
}

DayColumn dayColumn(std::optional<double> peak) {
    DayColumn column;
    if (!peak || std::isnan(*peak)) return column;
    const double p = *peak;
    column.hasBar = true;
    column.barHeight = std::max(std::min(p, 100.0) * kDayColumnHeight / 100, 3.0);
    // The colour follows the uncapped peak and both limits are inclusive: 50 is green, 80 yellow,
    // 80.5 red.
    column.color = p <= 50 ? ThemeColor::green : p <= 80 ? ThemeColor::yellow : ThemeColor::red;
    return column;
}

QColor dayLetterColor(bool today, const Theme& theme) {
    return today ? theme.primary() : theme.secondary();
}

std::vector<QString> weekdayLetters(int count, QDate today, const QLocale& locale) {
    std::vector<QString> letters;
    for (int i = 0; i < count; ++i) {
        // With a count of 7, i = 0 gives six days ago and i = 6 gives today.
        QDate day = today.addDays(i - count + 1);
        if (!day.isValid()) day = today;
        letters.push_back(locale.dayName(day.dayOfWeek(), QLocale::NarrowFormat));
    }
    return letters;
}

std::vector<RingArc> ringArcs(const std::vector<RingSegment>& segments) {
    double total = 0;
    for (const RingSegment& s : segments)
        total += usable(s.value);
    // Finite values can still add up to infinity, which would leave no usable fractions, so that
    // case returns no arcs too.
    if (!(total > 0) || !std::isfinite(total)) return {};
    std::vector<RingArc> arcs;
    double running = 0;
    for (const RingSegment& s : segments) {
        const double start = running / total;
        // Sharing one running sum makes each arc start exactly where the one before ends: values 1
        // and 3 give 0 to 0.25 and 0.25 to 1.
        running += usable(s.value);
        arcs.push_back({s.id, start, std::min(running / total, 1.0)});
    }
    return arcs;
}

std::optional<std::string> ringSegmentAt(const std::vector<RingArc>& arcs, double x, double y, double w,
                                         double h) {
    const double dx = x - w / 2, dy = y - h / 2;
    const double d = std::sqrt(dx * dx + dy * dy);
    const double outer = std::min(w, h) / 2 + 2;
    if (!(d >= outer - 18 && d <= outer)) return std::nullopt;
    // With y growing downward atan2 already runs clockwise, but from three o'clock; adding 90
    // moves zero to twelve. Nine o'clock gives 180 + 90 = 270, fraction 0.75.
    double angle = std::atan2(dy, dx) * 180 / std::numbers::pi + 90;
    if (angle < 0) angle += 360;
    const double fraction = angle / 360;
    // The end is exclusive, so a shared boundary belongs to the later arc and an empty arc is
    // never hit.
    for (const RingArc& arc : arcs)
        if (arc.start <= fraction && fraction < arc.end) return arc.id;
    return std::nullopt;
}

std::int64_t ringTotal(const std::vector<RingSegment>& segments) {
    double total = 0;
    for (const RingSegment& s : segments)
        if (!std::isnan(s.value)) total += s.value;
    // Written as a negation so that infinities of opposite sign, whose sum is not a number, also
    // give 0.
    if (!(total > 0)) return 0;
    // 2^63 is the first double beyond the 64-bit range.
    if (total >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return std::int64_t(total);
}

std::vector<TrendBar> trendBars(const std::vector<double>& values, double width, double height) {
    std::vector<TrendBar> bars;
    const std::size_t n = values.size();
    if (n == 0) return bars;
    double top = 0;
    for (double v : values)
        if (std::isfinite(v)) top = std::max(top, v);
    const double slot = width / double(n);
    const double b = std::max(std::min(slot - 2, 10.0), 2.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = std::isfinite(values[i]) ? values[i] : 0;
        // A positive value gets at least 8 % of the height: 1 beside a top of 100 in a height of
        // 50 draws 4, not 0.5. Zero leaves a stub of at most 2.
        const double h = top > 0 && v > 0 ? height * std::max(v / top, 0.08) : std::min(height, 2.0);
        TrendBar bar;
        bar.x = (slot - b) / 2 + slot * double(i);
        bar.y = height - h;
        bar.width = b;
        bar.height = h;
        bar.radius = std::min(h, b) / 2;
        bar.emphasised = i + 1 == n;
        bars.push_back(bar);
    }
    return bars;
}

}  // namespace kh::usage_chart
