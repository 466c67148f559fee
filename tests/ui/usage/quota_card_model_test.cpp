// The provider quota card's rules: the share left and its colours, the rows shown collapsed and
// expanded, the API body with its periods and unpriced models, the chevron and the notices.

#include <gtest/gtest.h>

#include <QLocale>

#include "ui/kit/theme.h"
#include "ui/usage/quota_card_model.h"
#include "ui/usage/usage_charts.h"
#include "ui/usage/usage_fixture.h"
#include "ui/usage/usage_text.h"

namespace kh {
namespace {

using test::localTime;

// Feeds hand-made provider cards to the quota card model and compares the texts, colours and rows
// it returns. A test builds a presentation, hands it over with setPresentation and a fixed time,
// reads the getters, and often calls toggleExpanded and reads them again. The model keeps its
// expanded state between presentations, so the order of calls within a test matters. Subscription
// cards start from this builder: it takes the used percentage of each window, names the first
// cc-short and later ones cc-long, and gives them one reset time, which tests then clear where
// they need to.
AIProviderCardPresentation subscription(std::vector<double> used) {
    AIProviderCardPresentation card;
    card.id = "cc";
    card.displayName = "Claude Code";
    card.iconAssetName = "ClaudeCodeIcon";
    card.billingMode = AgentBillingMode::subscription("max");
    card.badge = AgentBillingMode::Badge{"Max", true};
    card.activeSessionCount = 2;
    card.totalSessionCount = 5;
    for (std::size_t i = 0; i < used.size(); ++i)
        card.windows.push_back({i == 0 ? "cc-short" : "cc-long", i == 0 ? "5小时用量" : "本周用量", used[i],
                                localTime(2026, 3, 7, 9, 5)});
    return card;
}

// GoogleTest builds a new fixture for each TEST_F, so a test starts with a collapsed model and no
// card from the test before. The language object is declared first, so it is built before the
// model and destroyed after it.
class QuotaCardModelTest : public ::testing::Test {
protected:
    test::ChineseInterface chinese;
    QuotaCardModel model;
    // Fixed, because the seven day columns end with this day and their dates and weekdays are
    // compared literally.
    WallTime now = localTime(2026, 12, 16, 10);
};

// The input is the percentage used, the output what is left, clamped to 0 to 100. Red is decided
// on the unrounded share, strictly below 10: 90 used leaves exactly 10 and keeps the agent's
// colour, while 90.5 leaves 9.5, which reads as 10% but is already critical. Cells are rounded:
// 54% of 14 is 7.56, so 8 are lit. Not-a-number counts as nothing left.
TEST_F(QuotaCardModelTest, ShareLeftAndItsLevel) {
    const struct {
        double used;
        const char* text;
        bool critical;
        int lit;
    } cases[] = {
        {95, "剩余 5%", true, 1},
        {90, "剩余 10%", false, 1},
        {90.5, "剩余 10%", true, 1},
        {120, "剩余 0%", true, 0},
        {-20, "剩余 100%", false, 14},
        {46, "剩余 54%", false, 8},
        {std::numeric_limits<double>::quiet_NaN(), "剩余 0%", true, 0},
    };
    const QColor red = Theme::instance().red();
    QColor accent;
    // The colour comes back through the argument. Had the key no colour, accent would stay invalid
    // and the comparisons below would mean nothing, so the test stops here.
    ASSERT_TRUE(usage_text::agentColor("cc", accent));
    for (const auto& c : cases) {
        model.setPresentation(subscription({c.used}), now);
        const QVariantMap row = model.quotaRows().value(0).toMap();
        EXPECT_EQ(row["remainingText"].toString().toStdString(), c.text) << c.used;
        EXPECT_EQ(row["critical"].toBool(), c.critical) << c.used;
        EXPECT_EQ(row["filled"].toInt(), c.lit) << c.used;
        EXPECT_EQ(row["barColor"].value<QColor>(), c.critical ? red : accent) << c.used;
    }
    // The bar's value is a fraction, not a percentage: 95 used gives 0.05.
    model.setPresentation(subscription({95}), now);
    EXPECT_DOUBLE_EQ(model.quotaRows().value(0).toMap()["value"].toDouble(), 0.05);
}

// The card holds both windows, the reset times and the peaks from the start; the collapsed model
// shows just the first window without its reset time.
TEST_F(QuotaCardModelTest, TwoWindowsCollapsedAndExpanded) {
    auto card = subscription({30, 60});
    // Oldest day first, today last, with a value for each column rule: no record at index 1, just
    // over 50 at 2, just over 80 at 3, zero at 4 and more than 100 at 5.
    card.sevenDayPeaks = std::vector<std::optional<double>>{10, std::nullopt, 50.5, 80.1, 0, 150, 40};
    card.lastUpdated = localTime(2026, 12, 16, 9, 5);
    model.setPresentation(card, now);
    EXPECT_EQ(model.bodyKind(), "quota");
    EXPECT_TRUE(model.showsChevron());
    EXPECT_EQ(model.chevronSymbol(), "chevron.right");
    EXPECT_EQ(model.chevronHelp(), "展开详情");
    ASSERT_EQ(model.quotaRows().size(), 1);
    EXPECT_EQ(model.quotaRows()[0].toMap()["resetText"].toString(), "");
    EXPECT_FALSE(model.showsSevenDay());

    model.toggleExpanded();
    EXPECT_EQ(model.chevronSymbol(), "chevron.down");
    EXPECT_EQ(model.chevronHelp(), "收起详情");
    const QVariantList rows = model.quotaRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap()["resetText"].toString(), "3/7 09:05 重置");
    EXPECT_EQ(rows[1].toMap()["label"].toString(), "本周用量");
    EXPECT_EQ(rows[1].toMap()["remainingText"].toString(), "剩余 40%");
    EXPECT_TRUE(model.showsSevenDay());
    EXPECT_EQ(model.sevenDayUpdated(), "更新 12/16 09:05");
    const QVariantList days = model.dayColumns();
    ASSERT_EQ(days.size(), 7);
    // A day without a record has no bar, unlike a day at zero, which keeps one 3 high. 150 is
    // capped at 100%, the full 28.
    EXPECT_FALSE(days[1].toMap()["hasBar"].toBool());
    EXPECT_EQ(days[2].toMap()["color"].value<QColor>(), Theme::instance().color(ThemeColor::yellow));
    EXPECT_EQ(days[3].toMap()["color"].value<QColor>(), Theme::instance().red());
    EXPECT_EQ(days[4].toMap()["barHeight"].toDouble(), 3);
    EXPECT_EQ(days[5].toMap()["barHeight"].toDouble(), 28);
    // Today's letter in the primary colour, the other days' in the secondary one, on every bar.
    EXPECT_EQ(days[6].toMap()["letterColor"].value<QColor>(), Theme::instance().primary());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(days[i].toMap()["letterColor"].value<QColor>(), Theme::instance().secondary()) << i;

    // A new presentation keeps the expansion; a window without a reset time shows none.
    card.windows[1].resetsAt.reset();
    model.setPresentation(card, now);
    EXPECT_TRUE(model.expanded());
    EXPECT_EQ(model.quotaRows()[1].toMap()["resetText"].toString(), "");
}

// The weekday letters are those of the user's current locale, whatever the interface and device
// display language: an English locale under the Chinese interface, a German one, a Chinese one.
TEST_F(QuotaCardModelTest, WeekdayLettersFollowTheUsersLocale) {
    // A default-constructed QLocale takes the current default, so this holds the one to put back
    // at the end.
    const QLocale before;
    auto card = subscription({30, 60});
    card.sevenDayPeaks = std::vector<std::optional<double>>(7, 20.0);
    model.setPresentation(card, now);  // Wednesday 16 December 2026
    model.toggleExpanded();
    const struct {
        QLocale locale;
        QStringList letters;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), {"T", "F", "S", "S", "M", "T", "W"}},
        {QLocale(QLocale::German, QLocale::Germany), {"D", "F", "S", "S", "M", "D", "M"}},
        {QLocale(QLocale::Chinese, QLocale::China), {"四", "五", "六", "日", "一", "二", "三"}},
    };
    for (const auto& c : cases) {
        // The default locale is process-wide. The presentation is not set again afterwards, so
        // dayColumns must look the locale up when called for the letters to change.
        QLocale::setDefault(c.locale);
        QStringList letters;
        for (const QVariant& day : model.dayColumns())
            letters << day.toMap()["letter"].toString();
        EXPECT_EQ(letters, c.letters) << c.locale.name().toStdString();
    }
    // Without this, later tests in the same process would run under the Chinese locale of the last
    // case. The loop uses EXPECT, so a mismatch does not skip this line.
    QLocale::setDefault(before);
}

// The chevron follows the card at hand, not the model's history: presentations are swapped on one
// model, and it must come and go with the exclusive name.
TEST_F(QuotaCardModelTest, ChevronOnlyWhenExpandingAddsSomething) {
    auto one = subscription({30});
    one.windows[0].resetsAt.reset();
    model.setPresentation(one, now);
    EXPECT_FALSE(model.showsChevron());  // one row, no reset time, no details
    one.exclusiveName = "登录页改版";
    model.setPresentation(one, now);
    EXPECT_TRUE(model.showsChevron());

    // The details open in every billing mode, also where the body has nothing more to show.
    AIProviderCardPresentation unknown;
    // No billing mode is set, and the id alone does not make the card a subscription, so the body
    // is a notice.
    unknown.id = "codex";
    unknown.exclusiveName = "tools";
    model.setPresentation(unknown, now);
    EXPECT_EQ(model.noticeText(), "认证方式待确认");
    EXPECT_TRUE(model.showsChevron());
    EXPECT_FALSE(model.showsExclusive());
    model.toggleExpanded();
    EXPECT_TRUE(model.showsExclusive());
    EXPECT_EQ(model.exclusiveName(), "tools");
    EXPECT_EQ(model.exclusiveLabel(), "直通");
    unknown.exclusiveName.reset();
    // The model is still expanded here, yet with the name gone there is nothing left to fold.
    model.setPresentation(unknown, now);
    EXPECT_FALSE(model.showsChevron());
}

// An empty window list has two meanings, told apart by awaitingFirstData: still loading, without a
// notice, or usage unavailable, without the loading state.
TEST_F(QuotaCardModelTest, SubscriptionWithoutWindows) {
    auto card = subscription({});
    card.awaitingFirstData = true;
    model.setPresentation(card, now);
    EXPECT_TRUE(model.showsLoading());
    EXPECT_EQ(model.noticeText(), "");
    card.awaitingFirstData = false;
    model.setPresentation(card, now);
    EXPECT_FALSE(model.showsLoading());
    EXPECT_EQ(model.noticeText(), "用量不可用");
    EXPECT_TRUE(model.quotaRows().isEmpty());
}

TEST_F(QuotaCardModelTest, ApiCardWithUnpricedModels) {
    AIProviderCardPresentation card;
    card.id = "CC";
    card.billingMode = AgentBillingMode::api({});
    card.badge = AgentBillingMode::Badge{"api.anthropic.com", false};
    AIAPIUsagePresentation usage;
    // The fields are input, output, cache written, cache read, cost and the names of unpriced
    // models. An absent cost is shown as a missing price, not as $0.00, and the token counts still
    // appear.
    usage.today = {1'200'000, 12'345, 0, 0, std::nullopt, {"claude-x"}};
    usage.yesterday = {500, 200, 0, 12'345, 0.42, {}};
    usage.thirtyDays = {9'000'000, 80'000, 1000, 2000, std::nullopt, {"claude-x", "glm-4"}};
    usage.updatedAt = localTime(2026, 12, 16, 9, 5);
    card.apiUsage = usage;
    model.setPresentation(card, now);
    EXPECT_EQ(model.bodyKind(), "api");
    EXPECT_EQ(model.badgeHelp(), "api.anthropic.com");  // its own text without help
    EXPECT_FALSE(model.badgeIsPlan());
    QColor cc;
    usage_text::agentColor("cc", cc);
    EXPECT_EQ(model.accent(), cc);  // keys compared lower-cased
    EXPECT_TRUE(model.hasApiUsage());
    EXPECT_EQ(model.apiUpdatedText(), "更新 12/16 09:05");
    const QVariantList metrics = model.metrics();
    ASSERT_EQ(metrics.size(), 3);
    // Millions carry two decimals and thousands one.
    EXPECT_EQ(metrics[0].toMap()["value"].toString(), "1.20M");
    EXPECT_EQ(metrics[1].toMap()["value"].toString(), "12.3K");
    EXPECT_EQ(metrics[2].toMap()["label"].toString(), "估算费用");
    EXPECT_EQ(metrics[2].toMap()["value"].toString(), "价格不可用");
    EXPECT_EQ(model.todayCacheText(), "");
    EXPECT_TRUE(model.periodRows().isEmpty());
    // Today already has an unpriced model, but the names wait for the expansion.
    EXPECT_EQ(model.unpricedText(), "");
    EXPECT_TRUE(model.showsChevron());

    model.toggleExpanded();
    const QVariantList periods = model.periodRows();
    ASSERT_EQ(periods.size(), 2);
    EXPECT_EQ(periods[0].toMap()["label"].toString(), "昨日");
    EXPECT_EQ(periods[0].toMap()["valueText"].toString(), "Input 500 · Output 200 · $0.42");
    EXPECT_EQ(periods[0].toMap()["cacheText"].toString(), "缓存写入 0 · 缓存读取 12.3K");
    EXPECT_EQ(periods[1].toMap()["valueText"].toString(), "Input 9.00M · Output 80.0K · 价格不可用");
    // claude-x is unpriced both today and over 30 days, yet it is named once.
    EXPECT_EQ(model.unpricedText(), "以下模型价格不可用：claude-x, glm-4");
    EXPECT_EQ(model.costNote(), "费用按公开 API 单价估算，实际费用以服务商账单为准");

    // Without usage figures an API card falls back on the same two states as a subscription
    // without windows, even while expanded.
    card.apiUsage.reset();
    card.awaitingFirstData = false;
    model.setPresentation(card, now);
    EXPECT_EQ(model.noticeText(), "用量不可用");
    card.awaitingFirstData = true;
    model.setPresentation(card, now);
    EXPECT_TRUE(model.showsLoading());
}

TEST_F(QuotaCardModelTest, HeaderTexts) {
    auto card = subscription({10});
    // A help text of its own takes the place of the badge's text, which is otherwise used as help.
    card.badgeHelp = "https://example.invalid/plan";
    model.setPresentation(card, now);
    EXPECT_EQ(model.sessionText(), "会话 2/5");
    EXPECT_EQ(model.badgeText(), "Max");
    EXPECT_TRUE(model.badgeIsPlan());
    EXPECT_EQ(model.badgeHelp(), "https://example.invalid/plan");
    // An id without an agent colour gets the theme's accent.
    card.id = "someone";
    model.setPresentation(card, now);
    EXPECT_EQ(model.accent(), Theme::instance().accent());
}

}  // namespace
}  // namespace kh
