// What a screen reader says for the usage figures, in each interface language: the local card's
// cost, ring (total and each agent), agent and spend rows and 30-day trend; the provider card's
// quota rows (their bars), API metrics and periods, and the seven-day chart. One table per card.

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "ui/usage/local_usage_card_model.h"
#include "ui/usage/quota_card_model.h"
#include "ui/usage/usage_fixture.h"

namespace kh {
namespace {

using test::agent;
using test::localTime;

// Compares the spoken texts of the two usage cards with sentences written out per language. The
// local card is fed through a manager with a scripted fetch, so its test sets the next days,
// refreshes and reads; the provider card takes its presentation directly. In both tests one
// interface object holds the language override, changed at the start of each round. This helper
// reduces a row list to the strings under one key, in order; a row without the key gives an empty
// string, so it shows as a mismatch instead of vanishing.
QStringList field(const QVariantList& rows, const char* name) {
    QStringList out;
    for (const QVariant& row : rows)
        out << row.toMap()[QString::fromLatin1(name)].toString();
    return out;
}

// The same three days stand behind each language. Today has 2 + 1 tokens, so the shares of 66.7%
// and 33.3% are spoken as 67% and 33%; Codex, with more tokens, comes first although the fixture
// lists it second. The 30 days add up to 2.00 + 0.75 + 0.03 = $2.78 and 1000 + 500 + 3 = 1503
// tokens, spoken as 1.5K.
struct LocalCase {
    const char* language;
    QString header, ring, ringDescription;
    QStringList rows, spend;
    QString trend, emptyTrend;
};

// One manager and one card live through all the languages, so a text kept from the previous round
// fails the comparison.
TEST(UsageAccessibleTextTest, TheLocalCardSaysEveryFigure) {
    const LocalCase cases[] = {
        {"zh-Hans",
         "今日估算费用 $0.03",
         "今日共 3 tokens",
         "Codex：2 tokens，占 67%，Claude：1 tokens，占 33%",
         {"Codex：2 tokens，占 67%", "Claude：1 tokens，占 33%"},
         {"今日：$0.03 · 3 tokens", "昨日：$0.75 · 500 tokens", "近30天：$2.78 · 1.5K tokens"},
         "近 30 天每日用量：12/1：1.0K tokens，12/15：500 tokens，12/16：3 tokens",
         "近 30 天没有用量记录"},
        {"zh-Hant",
         "今日估算費用 $0.03",
         "今日共 3 tokens",
         "Codex：2 tokens，佔 67%，Claude：1 tokens，佔 33%",
         {"Codex：2 tokens，佔 67%", "Claude：1 tokens，佔 33%"},
         {"今日：$0.03 · 3 tokens", "昨日：$0.75 · 500 tokens", "近30天：$2.78 · 1.5K tokens"},
         "近 30 天每日用量：12/1：1.0K tokens，12/15：500 tokens，12/16：3 tokens",
         "近 30 天沒有用量記錄"},
        {"en",
         "Estimated cost today: $0.03",
         "3 tokens today",
         "Codex: 2 tokens, 67% of today, Claude: 1 tokens, 33% of today",
         {"Codex: 2 tokens, 67% of today", "Claude: 1 tokens, 33% of today"},
         {"Today: $0.03 · 3 tokens", "Yesterday: $0.75 · 500 tokens", "Last 30 days: $2.78 · 1.5K tokens"},
         "Daily usage, last 30 days: 12/1: 1.0K tokens, 12/15: 500 tokens, 12/16: 3 tokens",
         "No usage in the last 30 days"},
    };
    test::ChineseInterface interface;
    test::TempDir dir;
    FakeClock clock(localTime(2026, 12, 16, 15));
    test::ScriptedFetch fetch;
    // The third argument supplies the days in place of the built-in reader, so no logs are needed,
    // and the cache file stays in the temporary directory.
    LocalAIUsageManager manager(clock, dir.path() / "cache.json", fetch.fetch());
    LocalUsageCardModel card(&manager, clock);
    for (const LocalCase& c : cases) {
        SCOPED_TRACE(c.language);
        interface.store.set("appLanguageOverride", std::string(c.language));
        // Set again in each round, because the empty month below overwrites it.
        fetch.next.days = {
            {localTime(2026, 12, 1), {agent("claude", 1000, 2.0)}},
            {localTime(2026, 12, 15), {agent("claude", 300, 0.5), agent("codex", 200, 0.25)}},
            {localTime(2026, 12, 16), {agent("claude", 1, 0.01), agent("codex", 2, 0.02)}},
        };
        // The clock stands still for the whole test, so this must fetch anew although no time has
        // passed since the last refresh. The checks follow without a wait and count on the new
        // days being there when the call returns.
        manager.refresh(true);
        EXPECT_EQ(card.headerAccessibleText(), c.header);
        EXPECT_EQ(card.ringAccessibleText(), c.ring);
        EXPECT_EQ(card.ringAccessibleDescription(), c.ringDescription);
        EXPECT_EQ(field(card.rows(), "accessibleText"), c.rows);
        EXPECT_EQ(field(card.spendRows(), "accessibleText"), c.spend);
        EXPECT_EQ(card.trendAccessibleText(), c.trend);

        // A month without usage: the ring says nothing, the trend says so.
        fetch.next.days = {};
        manager.refresh(true);
        EXPECT_EQ(card.ringAccessibleText(), "");
        EXPECT_EQ(card.trendAccessibleText(), c.emptyTrend);
    }
    // Priced at nothing: the header says the price is missing.
    interface.store.set("appLanguageOverride", std::string("en"));
    // The tokens are there but their model is named as unpriced, so the cost of 0 must not be read
    // out as $0.00.
    fetch.next.days = {{localTime(2026, 12, 16), {agent("codex", 40, 0, {"gpt-x"})}}};
    manager.refresh(true);
    EXPECT_EQ(card.headerAccessibleText(), "No price");
}

// Window labels are data of the card, not interface texts, so they stay Chinese in the English
// case while the words around them change.
struct QuotaCase {
    const char* language;
    QStringList collapsed, expanded;
    // Peaks are rounded and capped before they are spoken: 50.5 becomes 51%, 80.1 becomes 80% and
    // 150 becomes 100%. A day without a record is told apart from a day at 0%.
    QString sevenDay;
    QStringList metrics, periods;
};

TEST(UsageAccessibleTextTest, TheProviderCardSaysEveryFigure) {
    const QuotaCase cases[] = {
        {"zh-Hans",
         {"5小时用量，剩余 70%"},
         {"5小时用量，剩余 70%，3/7 09:05 重置", "本周用量，剩余 40%"},
         "近7天额度峰值：12/10：已用 10%，12/11：无记录，12/12：已用 51%，12/13：已用 80%，12/14：已用 0%，"
         "12/15：已用 100%，12/16：已用 40%",
         {"Input：1.20M", "Output：12.3K", "估算费用：价格不可用"},
         {"昨日：Input 500 · Output 200 · $0.42，缓存写入 0 · 缓存读取 12.3K",
          "近30天：Input 9.00M · Output 80.0K · 价格不可用"}},
        {"zh-Hant",
         {"5小时用量，剩餘 70%"},
         {"5小时用量，剩餘 70%，3/7 09:05 重置", "本周用量，剩餘 40%"},
         "近7天額度峰值：12/10：已用 10%，12/11：無記錄，12/12：已用 51%，12/13：已用 80%，12/14：已用 0%，"
         "12/15：已用 100%，12/16：已用 40%",
         {"Input：1.20M", "Output：12.3K", "估算費用：價格不可用"},
         {"昨日：Input 500 · Output 200 · $0.42，快取寫入 0 · 快取讀取 12.3K",
          "近30天：Input 9.00M · Output 80.0K · 價格不可用"}},
        {"en",
         {"5小时用量, 70% left"},
         {"5小时用量, 70% left, Resets 3/7 09:05", "本周用量, 40% left"},
         "Peak quota, last 7 days: 12/10: 10% used, 12/11: no record, 12/12: 51% used, 12/13: 80% used, "
         "12/14: 0% used, 12/15: 100% used, 12/16: 40% used",
         {"Input: 1.20M", "Output: 12.3K", "Est. cost: No price"},
         {"Yesterday: Input 500 · Output 200 · $0.42, Cache write 0 · Cache read 12.3K",
          "Last 30 days: Input 9.00M · Output 80.0K · No price"}},
    };
    test::ChineseInterface interface;
    // The peaks carry no dates: the last belongs to this day and the others count back from it, so
    // seven values run from 12/10 to 12/16.
    const WallTime now = localTime(2026, 12, 16, 10);
    for (const QuotaCase& c : cases) {
        SCOPED_TRACE(c.language);
        interface.store.set("appLanguageOverride", std::string(c.language));
        // A subscription: the short window first, the week's once expanded, and the peaks.
        AIProviderCardPresentation quota;
        quota.id = "cc";
        quota.displayName = "Claude Code";
        quota.billingMode = AgentBillingMode::subscription("max");
        // Quota is given as used and spoken as left: 30 and 60 become 70% and 40%. The second
        // window has no reset time, so its sentence ends there even when expanded.
        quota.windows = {{"cc-short", "5小时用量", 30, localTime(2026, 3, 7, 9, 5)},
                         {"cc-long", "本周用量", 60, std::nullopt}};
        quota.sevenDayPeaks = std::vector<std::optional<double>>{10, std::nullopt, 50.5, 80.1, 0, 150, 40};
        QuotaCardModel model;
        model.setPresentation(quota, now);
        EXPECT_EQ(field(model.quotaRows(), "accessibleText"), c.collapsed);
        model.toggleExpanded();
        EXPECT_EQ(field(model.quotaRows(), "accessibleText"), c.expanded);
        EXPECT_EQ(model.sevenDayAccessibleText(), c.sevenDay);

        // Billed by the API: today's metrics, then yesterday and 30 days with their caches.
        AIProviderCardPresentation api;
        api.id = "cc";
        api.billingMode = AgentBillingMode::api({});
        AIAPIUsagePresentation usage;
        // The list of unpriced models is empty here, so the absent cost alone has to bring out the
        // missing-price text.
        usage.today = {1'200'000, 12'345, 0, 0, std::nullopt, {}};
        usage.yesterday = {500, 200, 0, 12'345, 0.42, {}};
        // With both cache counts at zero the cache part is dropped. Yesterday has one above zero
        // and speaks both, the 0 included.
        usage.thirtyDays = {9'000'000, 80'000, 0, 0, std::nullopt, {}};
        usage.updatedAt = localTime(2026, 12, 16, 9, 5);
        api.apiUsage = usage;
        // A model of its own, because the one above is already expanded and would stay so with a
        // new presentation.
        QuotaCardModel apiModel;
        apiModel.setPresentation(api, now);
        EXPECT_EQ(field(apiModel.metrics(), "accessibleText"), c.metrics);
        // The period rows are empty while the card is collapsed, so it has to be opened before
        // they are read.
        apiModel.toggleExpanded();
        EXPECT_EQ(field(apiModel.periodRows(), "accessibleText"), c.periods);
    }
}

}  // namespace
}  // namespace kh
