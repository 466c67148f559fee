// The chart rules as tables: lit cells, seven-day columns and the colour of their weekday letters,
// the ring's arcs and hit band, and the trend bars.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "ui/usage/usage_charts.h"

namespace kh::usage_chart {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(UsageChartsTest, LitCells) {
    const struct {
        double value;
        int segments, lit;
    } cases[] = {{0, 14, 0},     {0.01, 14, 1}, {0.5, 14, 7},  {0.54, 14, 8}, {0.96, 14, 13},
                 {1.3, 14, 14},  {-0.2, 14, 0}, {kNaN, 14, 0}, {0.5, 0, 0},   {1, 14, 14},
                 {0.035, 14, 1}, {0.05, 14, 1}, {0.75, 2, 2},  {0.25, 2, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(filledCount(c.value, c.segments), c.lit) << c.value << " of " << c.segments;
}

TEST(UsageChartsTest, DayColumns) {
    const struct {
        std::optional<double> peak;
        bool bar;
        double height;
        ThemeColor color;
    } cases[] = {
        {0.0, true, 3, ThemeColor::green},           {50.0, true, 14, ThemeColor::green},
        {50.5, true, 14.14, ThemeColor::yellow},     {80.0, true, 22.4, ThemeColor::yellow},
        {80.1, true, 22.428, ThemeColor::red},       {150.0, true, 28, ThemeColor::red},
        {std::nullopt, false, 0, ThemeColor::green}, {-40.0, true, 3, ThemeColor::green},
    };
    for (const auto& c : cases) {
        const DayColumn column = dayColumn(c.peak);
        EXPECT_EQ(column.hasBar, c.bar);
        EXPECT_NEAR(column.barHeight, c.height, 1e-9) << c.peak.value_or(-1);
        if (c.bar) {
            EXPECT_EQ(column.color, c.color) << *c.peak;
        }
    }
}

// Today's letter in the primary colour, every other day's in the secondary colour, whatever bar
// stands behind it, in both appearances.
TEST(UsageChartsTest, DayLettersArePrimaryForTodayAndSecondaryElse) {
    Theme& theme = Theme::instance();
    const bool wasDark = theme.dark();
    for (bool dark : {false, true}) {
        theme.setDark(dark);
        EXPECT_EQ(dayLetterColor(true, theme), theme.primary()) << dark;
        EXPECT_EQ(dayLetterColor(false, theme), theme.secondary()) << dark;
    }
    theme.setDark(wasDark);
}

TEST(UsageChartsTest, WeekdayLettersEndWithToday) {
    const QDate wednesday(2026, 12, 16);
    const auto english = weekdayLetters(7, wednesday, QLocale(QLocale::English));
    ASSERT_EQ(english.size(), 7u);
    // Thursday … Wednesday: the repeated T and S stay, one per day.
    EXPECT_EQ(english, (std::vector<QString>{"T", "F", "S", "S", "M", "T", "W"}));
    const auto chinese = weekdayLetters(7, wednesday, QLocale(QLocale::Chinese, QLocale::China));
    EXPECT_EQ(chinese.back(), QString::fromUtf8("三"));
}

TEST(UsageChartsTest, ArcsInListOrder) {
    EXPECT_TRUE(ringArcs({}).empty());
    EXPECT_TRUE(ringArcs({{"a", 0}, {"b", 0}}).empty());
    EXPECT_EQ(ringArcs({{"a", 5}}), (std::vector<RingArc>{{"a", 0, 1}}));
    EXPECT_EQ(ringArcs({{"a", 1}, {"b", 3}}), (std::vector<RingArc>{{"a", 0, 0.25}, {"b", 0.25, 1}}));
    // A negative or not-a-number value draws nothing and shifts nothing.
    const auto arcs = ringArcs({{"a", 1}, {"bad", kNaN}, {"neg", -5}, {"b", 1}});
    ASSERT_EQ(arcs.size(), 4u);
    EXPECT_EQ(arcs[1].start, arcs[1].end);
    EXPECT_EQ(arcs[3], (RingArc{"b", 0.5, 1}));
    for (const RingArc& arc : arcs) {
        EXPECT_FALSE(std::isnan(arc.start));
        EXPECT_FALSE(std::isnan(arc.end));
    }
    // Figures near the 64-bit limit still make fractions between 0 and 1.
    const double huge = 9.2e18;
    const auto big = ringArcs({{"a", huge}, {"b", huge}});
    EXPECT_DOUBLE_EQ(big[0].end, 0.5);
    EXPECT_DOUBLE_EQ(big[1].end, 1);
}

TEST(UsageChartsTest, RingTotal) {
    EXPECT_EQ(ringTotal({}), 0);
    EXPECT_EQ(ringTotal({{"a", 1.9}, {"b", 2}}), 3);
    EXPECT_EQ(ringTotal({{"a", -10}, {"b", 2}}), 0);
    EXPECT_EQ(ringTotal({{"a", 9.3e18}, {"b", 9.3e18}}), std::numeric_limits<std::int64_t>::max());
}

// The point at distance d from the centre of a 78 × 78 ring, at `degrees` clockwise from twelve.
std::optional<std::string> at(const std::vector<RingArc>& arcs, double d, double degrees) {
    const double rad = (degrees - 90) * std::numbers::pi / 180;
    return ringSegmentAt(arcs, 39 + d * std::cos(rad), 39 + d * std::sin(rad), 78, 78);
}

TEST(UsageChartsTest, RingHitBandOn78) {
    const auto arcs = ringArcs({{"claude", 3}, {"codex", 1}});  // claude 0…0.75, codex 0.75…1
    const struct {
        double d, degrees;
        std::optional<std::string> id;
    } cases[] = {
        {22, 45, std::nullopt}, {23, 45, "claude"},   {30, 45, "claude"},   {41, 45, "claude"},
        {42, 45, std::nullopt}, {30, 300, "codex"},   {41, 300, "codex"},   {0, 0, std::nullopt},
        {30, 0.5, "claude"},    {30, 359.5, "codex"}, {30, 270.5, "codex"}, {30, 269.5, "claude"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(at(arcs, c.d, c.degrees), c.id) << "d " << c.d << " at " << c.degrees;
    EXPECT_EQ(ringSegmentAt(arcs, 0, 0, 78, 78), std::nullopt);  // a corner
    EXPECT_EQ(at({}, 30, 45), std::nullopt);                     // no arcs
}

TEST(UsageChartsTest, TrendBars) {
    EXPECT_TRUE(trendBars({}, 170, 24).empty());
    // 30 zeros: minimum height, only the last one emphasised.
    const auto zeros = trendBars(std::vector<double>(30, 0), 170, 24);
    ASSERT_EQ(zeros.size(), 30u);
    for (std::size_t i = 0; i < zeros.size(); ++i) {
        EXPECT_EQ(zeros[i].height, 2);
        EXPECT_EQ(zeros[i].y, 22);
        EXPECT_EQ(zeros[i].emphasised, i == 29);
        EXPECT_DOUBLE_EQ(zeros[i].width, 170.0 / 30 - 2);
    }
    // A tiny value among large ones: 8 % of the height; a zero stays at the minimum.
    const auto mixed = trendBars({1000, 1, 0, 500}, 170, 24);
    EXPECT_DOUBLE_EQ(mixed[0].height, 24);
    EXPECT_DOUBLE_EQ(mixed[1].height, 24 * 0.08);
    EXPECT_DOUBLE_EQ(mixed[2].height, 2);
    EXPECT_DOUBLE_EQ(mixed[3].height, 12);
    EXPECT_EQ(mixed[0].width, 10);  // the slot is 42.5: capped at 10
    EXPECT_DOUBLE_EQ(mixed[1].x, 16.25 + 42.5);
    // One value: one bar at most 10 wide, centred.
    const auto one = trendBars({7}, 170, 24);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (TrendBar{80, 0, 10, 24, 5, true}));
    // Very narrow slots still draw 2-wide bars; a low canvas keeps its minimum below its height.
    EXPECT_EQ(trendBars(std::vector<double>(30, 0), 30, 1)[0].width, 2);
    EXPECT_EQ(trendBars({0}, 30, 1)[0].height, 1);
    // Negative and not-a-number values draw at the minimum height.
    const auto bad = trendBars({-5, kNaN, 10}, 90, 24);
    EXPECT_EQ(bad[0].height, 2);
    EXPECT_EQ(bad[1].height, 2);
    EXPECT_EQ(bad[2].height, 24);
}

}  // namespace
}  // namespace kh::usage_chart
