// The local usage card over the real local usage manager (a scripted fetch, a fake clock): content
// by state, the agent rows and shares, the spend rows, unpriced models, hover, and the section's
// refresh rule (a second show within 60 s fetches nothing, the button does).

#include <gtest/gtest.h>

#include <limits>

#include "support/temp_home.h"
#include "ui/kit/theme.h"
#include "ui/usage/local_usage_card_model.h"
#include "ui/usage/usage_fixture.h"
#include "ui/usage/usage_overview_model.h"
#include "ui/usage/usage_text.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
using test::agent;
using test::localTime;

// Drives the usage card and its surrounding section from scripted days instead of real logs. A
// test puts days or an error into the fetch, asks the manager to refresh, and reads the card,
// whose getters then reflect the manager's new state; the results are checked directly after the
// call, with no waiting. All dates are relative to a fake clock standing at 16 December 2026,
// 15:00, so that day is today and the 15th is yesterday. The expected texts are Chinese, which the
// interface member sets up first.
class LocalUsageCardTest : public ::testing::Test {
protected:
    LocalUsageCardTest() : clock(localTime(2026, 12, 16, 15)) {}
    std::unique_ptr<LocalAIUsageManager> manager() {
        // The card receives the bare pointer, so tests declare the manager before the card and it
        // is destroyed after it.
        return std::make_unique<LocalAIUsageManager>(clock, dir.path() / "cache.json", fetch.fetch());
    }
    // Today, yesterday and an older day.
    void usual() {
        fetch.next.days = {
            {localTime(2026, 12, 1), {agent("claude", 1000, 2.0)}},
            {localTime(2026, 12, 15), {agent("claude", 300, 0.5), agent("codex", 200, 0.25)}},
            {localTime(2026, 12, 16), {agent("claude", 1, 0.01), agent("codex", 2, 0.02)}},
        };
    }
    // Joins label and value into one string per row, so a single comparison covers the order, the
    // labels and the figures.
    QStringList spendTexts(const LocalUsageCardModel& card) {
        QStringList out;
        for (const QVariant& row : card.spendRows())
            out << row.toMap()["label"].toString() + "=" + row.toMap()["valueText"].toString();
        return out;
    }

    test::ChineseInterface chinese;
    test::TempDir dir;
    FakeClock clock;
    test::ScriptedFetch fetch;
};

TEST_F(LocalUsageCardTest, NoSnapshotThenFiguresThenAFailureKeepsThem) {
    auto m = manager();
    LocalUsageCardModel card(m.get(), clock);
    // Nothing has been requested yet, and the idle state is displayed as loading and not as empty.
    EXPECT_EQ(card.contentKind(), "loading");  // idle
    EXPECT_FALSE(card.hasSnapshot());
    EXPECT_EQ(card.headerKind(), "none");
    EXPECT_EQ(card.footnote(), "费用为本地日志按公开 API 单价计算的估算值");

    fetch.failWith = LocalAIUsageError{LocalAIUsageError::Kind::helperTimedOut, {}};
    m->refresh(true);
    // With no earlier snapshot to fall back on, the error takes over the content. The end of this
    // test has the other case.
    EXPECT_EQ(card.contentKind(), "failed");
    EXPECT_EQ(card.contentText(), "读取本地 AI 用量超时，请稍后重试。");
    EXPECT_EQ(card.contentSymbol(), "exclamationmark.triangle");

    fetch.failWith.reset();
    usual();
    m->refresh(true);
    EXPECT_EQ(card.contentKind(), "usage");
    EXPECT_EQ(card.headerText(), "$0.03");
    EXPECT_EQ(card.headerHelp(), "按公开 API 单价估算，不代表订阅账单");
    // Largest first; shares of 1 and 2 out of 3.
    const QVariantList rows = card.rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap()["name"].toString(), "Codex");
    EXPECT_EQ(rows[0].toMap()["shareText"].toString(), "67%");
    EXPECT_EQ(rows[1].toMap()["name"].toString(), "Claude");
    EXPECT_EQ(rows[1].toMap()["shareText"].toString(), "33%");
    EXPECT_EQ(card.centerText(), "3");
    // Yesterday is 300 + 200 tokens and $0.50 + $0.25. The 30-day row adds every scripted day:
    // 1000 + 500 + 3 = 1503 tokens, shortened to 1.5K, and $2.00 + $0.75 + $0.03 = $2.78.
    EXPECT_EQ(spendTexts(card), (QStringList{"今日=$0.03 · 3 tokens", "昨日=$0.75 · 500 tokens",
                                             "近30天=$2.78 · 1.5K tokens"}));
    // One value per day, oldest first and today last. Only three days were scripted, so days
    // without a record still take a place.
    EXPECT_EQ(card.trendValues().size(), 30);
    EXPECT_EQ(card.trendValues().last().toDouble(), 3);

    fetch.failWith = LocalAIUsageError{LocalAIUsageError::Kind::helperMissing, {}};
    m->refresh(true);
    EXPECT_EQ(card.contentKind(), "usage");  // the old figures stay
}

TEST_F(LocalUsageCardTest, NoDayForTodayAndZeroTokens) {
    // The only record is six days old: it counts in the 30-day row, while today and yesterday read
    // as zero.
    fetch.next.days = {{localTime(2026, 12, 10), {agent("claude", 50, 0.1)}}};
    auto m = manager();
    LocalUsageCardModel card(m.get(), clock);
    m->refresh(true);
    EXPECT_EQ(card.contentKind(), "empty");
    EXPECT_EQ(card.contentText(), "今天还没有本地 AI 用量记录");
    EXPECT_EQ(card.contentSymbol(), "moon.zzz");
    EXPECT_EQ(card.headerKind(), "none");
    EXPECT_EQ(spendTexts(card),
              (QStringList{"今日=$0.00 · 0 tokens", "昨日=$0.00 · 0 tokens", "近30天=$0.10 · 50 tokens"}));

    // A today whose agents have no tokens still shows its cost, with the empty view.
    fetch.next.days = {{localTime(2026, 12, 16), {agent("claude", 0, 0.5)}}};
    // The clock has not moved since the last refresh, so passing true is what makes this one fetch
    // again.
    m->refresh(true);
    EXPECT_EQ(card.contentKind(), "empty");
    EXPECT_EQ(card.headerText(), "$0.50");
}

TEST_F(LocalUsageCardTest, UnpricedModelsAndOddAgentIds) {
    fetch.next.days = {
        {localTime(2026, 12, 15), {agent("claude", 10, 0, {"m-old"})}},
        {localTime(2026, 12, 16),
         {agent("CLAUDE", 5, 0.1, {"zeta", "alpha"}), agent("gemini", 5, 0.1, {"alpha"}),
          agent("codex", 0, 0, {"never-shown"})}},
    };
    auto m = manager();
    LocalUsageCardModel card(m.get(), clock);
    m->refresh(true);
    // One model without a price is enough to replace the sum, although today's agents also report
    // $0.20 of known cost.
    EXPECT_EQ(card.headerKind(), "unpriced");
    EXPECT_EQ(card.headerText(), "价格不可用");
    // The names are sorted and alpha, used by two agents, appears once. The model of the agent
    // with 0 tokens is left out, and so is yesterday's m-old.
    EXPECT_EQ(card.unpricedText(), "以下模型价格不可用：alpha, zeta");
    const QVariantList rows = card.rows();
    // Three agents were scripted for today, but codex has 0 tokens and gets no row.
    ASSERT_EQ(rows.size(), 2);
    // Equal tokens keep the day's order.
    EXPECT_EQ(rows[0].toMap()["name"].toString(), "Claude");
    QColor claude;
    usage_text::agentColor("claude", claude);
    EXPECT_EQ(rows[0].toMap()["color"].value<QColor>(), claude);
    // An id that is not recognised is displayed as written and takes the secondary colour, whereas
    // "CLAUDE" above is matched regardless of case.
    EXPECT_EQ(rows[1].toMap()["name"].toString(), "gemini");
    EXPECT_EQ(rows[1].toMap()["color"].value<QColor>(), Theme::instance().secondary());
    const QStringList spend = [&] {
        QStringList out;
        for (const QVariant& row : card.spendRows())
            out << row.toMap()["valueText"].toString();
        return out;
    }();
    EXPECT_EQ(spend[0], "价格不可用 · 10 tokens");
    EXPECT_EQ(spend[1], "价格不可用 · 10 tokens");
}

TEST_F(LocalUsageCardTest, FiguresNearTheLimitDoNotOverflow) {
    // Each figure fits in 64 bits but their sum does not, so a plain addition would overflow.
    const std::int64_t big = std::numeric_limits<std::int64_t>::max() - 5;
    fetch.next.days = {{localTime(2026, 12, 16), {agent("claude", big, 1), agent("codex", big, 1)}}};
    auto m = manager();
    LocalUsageCardModel card(m.get(), clock);
    m->refresh(true);
    EXPECT_EQ(card.totalTokens(), std::numeric_limits<std::int64_t>::max());
    // The share is not taken from the clamped total, which would give nearly 100% for each agent.
    EXPECT_EQ(card.rows()[0].toMap()["shareText"].toString(), "50%");
    for (const QVariant& arc : card.arcs()) {
        EXPECT_FALSE(std::isnan(arc.toMap()["start"].toDouble()));
        EXPECT_FALSE(std::isnan(arc.toMap()["end"].toDouble()));
    }
}

TEST_F(LocalUsageCardTest, HoverFromRingAndRows) {
    usual();
    auto m = manager();
    LocalUsageCardModel card(m.get(), clock);
    m->refresh(true);
    // Connected after the refresh, so only changes caused by hovering are counted.
    int changes = 0;
    QObject::connect(&card, &LocalUsageCardModel::changed, [&] { ++changes; });
    // codex (2 of 3) runs from twelve o'clock to 0.667; a point at three o'clock, 30 out.
    card.hoverRing(39 + 30, 39, 78, 78);
    // The ring's box is 78x78 with its centre at 39, 39. Three o'clock is a quarter turn, 0.25,
    // which is below the 0.667 where codex ends.
    EXPECT_EQ(card.hoveredAgentId(), "codex");
    card.hoverRing(39 + 31, 39, 78, 78);  // the same arc: nothing to repaint
    EXPECT_EQ(changes, 1);
    const QVariantList arcs = card.arcs();
    // The arcs follow the order of the rows: the hovered one widens to 14, the other stays at 12
    // and fades to 0.3 opacity.
    EXPECT_EQ(arcs[0].toMap()["width"].toDouble(), 14);
    EXPECT_EQ(arcs[1].toMap()["width"].toDouble(), 12);
    EXPECT_NEAR(arcs[1].toMap()["color"].value<QColor>().alphaF(), 0.3, 0.01);
    EXPECT_TRUE(card.rows()[0].toMap()["highlighted"].toBool());
    card.hoverRing(39, 39, 78, 78);  // the hole
    EXPECT_EQ(card.hoveredAgentId(), "");
    card.hoverRow("claude");
    EXPECT_TRUE(card.rows()[1].toMap()["highlighted"].toBool());
    card.leaveRow();
    EXPECT_EQ(card.hoveredAgentId(), "");
}

TEST_F(LocalUsageCardTest, SectionRefreshesOnShowWithinItsFreshnessAndFromTheButton) {
    usual();
    auto m = manager();
    std::vector<AIProviderCardPresentation> providers(2);
    providers[0].id = "cc";
    providers[1].id = "codex";
    // The lambda captures the list by reference, so erasing a provider later is seen at the next
    // reload.
    UsageOverviewModel section([&] { return providers; }, m.get(), clock);
    EXPECT_EQ(section.providerCards().size(), 2);
    section.shown();
    EXPECT_EQ(fetch.calls, 1);
    EXPECT_EQ(section.localCard()->contentKind(), "usage");
    clock.advance(30s);
    section.hidden();
    section.shown();
    EXPECT_EQ(fetch.calls, 1);  // fresh for 60 s
    section.refreshNow();
    EXPECT_EQ(fetch.calls, 2);
    // The button refreshed at 30 s, so at 91 s the data is 61 s old, just past the limit, and
    // showing the section fetches again.
    clock.advance(61s);
    section.shown();
    EXPECT_EQ(fetch.calls, 3);

    // Cards keep their expansion by id; a provider that leaves takes its card away.
    section.card("codex")->toggleExpanded();
    // Removes "cc", which moves codex from index 1 to 0. Its card must still be found expanded, so
    // the state cannot hang on the position.
    providers.erase(providers.begin());
    section.reload();
    ASSERT_EQ(section.providerCards().size(), 1);
    EXPECT_TRUE(section.card("codex")->expanded());
    EXPECT_EQ(section.card("cc"), nullptr);
}

TEST(UsageOverviewModelTest, ColumnsFromWidth) {
    EXPECT_EQ(UsageOverviewModel::columnsFor(354), 1);
    EXPECT_EQ(UsageOverviewModel::columnsFor(715), 1);
    // 715 and 716 mark the exact step from one column to two.
    EXPECT_EQ(UsageOverviewModel::columnsFor(716), 2);
    EXPECT_EQ(UsageOverviewModel::columnsFor(800), 2);
    // A width of 0, as before the first layout, still gives one column, so callers do not get a
    // count of zero.
    EXPECT_EQ(UsageOverviewModel::columnsFor(0), 1);
}

}  // namespace
}  // namespace kh
