// The usage section rendered offscreen at 370 and 800 wide in each interface language, at the
// process's scale (run once with --scale=1 and once with --scale=2): every card state (quota with
// two windows collapsed and expanded, API usage with unpriced models, undetermined billing,
// waiting, and the local card's usage, loading, empty and failure views), PNGs under usage-shots/
// in the build folder, and no text wider than its box.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QTest>
#include <QTimer>

#include "support/temp_home.h"
#include "ui/kit/theme.h"
#include "ui/usage/usage_fixture.h"
#include "ui/usage/usage_overview_model.h"
#include "ui/view_render.h"

namespace kh {
namespace {

using test::agent;
using test::localTime;

const QString kShots = QStringLiteral(KH_BINARY_DIR "/usage-shots");
const QString kUrl = QStringLiteral("qrc:/qt/qml/Kh/Usage/UsageOverviewSection.qml");

// One card for each state to be drawn. The times are offsets from `now`, which comes from the fake
// clock, so the pictures do not depend on the day the test runs.
std::vector<AIProviderCardPresentation> providers(WallTime now) {
    AIProviderCardPresentation cc;
    cc.id = "cc";
    cc.displayName = "Claude Code";
    cc.iconAssetName = "ClaudeCodeIcon";
    cc.billingMode = AgentBillingMode::subscription("max");
    cc.badge = AgentBillingMode::Badge{"Max", true};
    cc.activeSessionCount = 3;
    cc.totalSessionCount = 12;
    cc.windows = {{"cc-short", "5小时用量", 95, now + std::chrono::hours(2)},
                  {"cc-long", "本周用量", 41.5, now + std::chrono::hours(50)}};
    // Seven entries, one of them without a value, so a gap lies among the drawn days as well as
    // the full 100.
    cc.sevenDayPeaks = std::vector<std::optional<double>>{12, 55, std::nullopt, 81, 100, 34, 95};
    cc.lastUpdated = now;
    cc.exclusiveName = "kestrelia-web · 登录页改版";

    AIProviderCardPresentation codex;
    codex.id = "codex";
    codex.displayName = "Codex";
    codex.iconAssetName = "CodexIcon";
    codex.billingMode = AgentBillingMode::api({});
    codex.badge = AgentBillingMode::Badge{"api.openai.com", false};
    codex.activeSessionCount = 1;
    codex.totalSessionCount = 1;
    AIAPIUsagePresentation usage;
    // `today` and `thirtyDays` have no value in the fifth place and name models, while `yesterday`
    // has 4.2 there and names none, so the card has to lay out both forms.
    usage.today = {1'234'567, 45'678, 120'000, 3'400'000, std::nullopt, {"gpt-5-codex-preview"}};
    usage.yesterday = {800'000, 30'000, 0, 0, 4.2, {}};
    usage.thirtyDays = {25'000'000, 900'000,      2'000'000,
                        80'000'000, std::nullopt, {"gpt-5-codex-preview", "o4-mini-experimental"}};
    usage.updatedAt = now;
    codex.apiUsage = usage;

    // The billing mode is left at its default, which is the undetermined case.
    AIProviderCardPresentation unknown;
    unknown.id = "demo";
    unknown.displayName = "Demo";
    unknown.iconAssetName = "terminal";
    unknown.usesSystemIcon = true;

    // A copy of the first card without its windows, peaks and exclusive name. The new id is needed
    // because cards are looked up by id.
    AIProviderCardPresentation waiting = cc;
    waiting.id = "waiting";
    waiting.displayName = "Claude Code";
    waiting.windows.clear();
    waiting.sevenDayPeaks.reset();
    waiting.exclusiveName.reset();
    waiting.awaitingFirstData = true;
    return {cc, codex, unknown, waiting};
}

class UsageRenderTest : public ::testing::Test {
protected:
    // The folder is made here because QImage::save does not create missing folders. The clock
    // stands at 15:20 local time on the last day of the usage data used below.
    UsageRenderTest() : clock(localTime(2026, 12, 16, 15, 20)) { QDir().mkpath(kShots); }
    // Runs before the members are destroyed, so the global pointer is cleared while `store` still
    // exists.
    ~UsageRenderTest() override { SettingsStore::setStandard(nullptr); }

    // Uses a new renderer for each call and takes one picture per width. A failed load leaves only
    // this helper, so the calling test goes on with its next picture.
    void shoot(UsageOverviewModel& model, const QString& name, const char* language) {
        test::ViewRenderer view;
        ASSERT_TRUE(
            view.load(kUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}}, QSize(370, 1600)));
        // Rounded to a whole number for the file name, as in "usage-expanded-en-370-s2.png".
        const int scale = int(view.scale() + 0.5);
        for (const int width : {370, 800}) {
            view.resize(QSize(width, width == 370 ? 1900 : 1100));
            const QString file = QStringLiteral("%1/usage-%2-%3-%4-s%5.png")
                                     .arg(kShots, name, QString::fromLatin1(language))
                                     .arg(width)
                                     .arg(scale);
            view.shoot({});  // wrapped texts settle once their width is known
            view.shoot(file);
            // Read after the second shot, when the layout for this width has settled. Each finding
            // is a non-fatal failure, so the other width is still checked.
            for (const std::string& clipped : view.clippedTexts())
                ADD_FAILURE() << file.toStdString() << ": " << clipped;
        }
    }

    test::TempDir dir;
    SettingsStore store{std::filesystem::path{}};
    FakeClock clock;
    test::ScriptedFetch fetch;
};

TEST_F(UsageRenderTest, EveryCardStateInEachLanguage) {
    SettingsStore::setStandard(&store);
    // The last day is the clock's own day and its codex entry has an unpriced model, so the local
    // card has figures for today and a model without a price.
    fetch.next.days = {
        {localTime(2026, 12, 10), {agent("claude", 3'000'000, 12.5)}},
        {localTime(2026, 12, 15), {agent("claude", 900'000, 3.1), agent("codex", 400'000, 1.2)}},
        {localTime(2026, 12, 16),
         {agent("claude", 1'250'000, 4.75), agent("codex", 620'000, 1.5, {"gpt-5-codex-preview"})}},
    };
    LocalAIUsageManager manager(clock, dir.path() / "cache.json", fetch.fetch());
    const auto list = providers(clock.now());
    // Reads that do not return while the pictures are taken (the loading view); the test lets
    // them end once it is done, so no waiting read outlives it.
    QTimer release;
    release.setSingleShot(true);
    // The timer must be running before a read awaits it: waitForTimeout returns at once on a timer
    // that is not active. An hour is far longer than the pictures take.
    release.start(std::chrono::hours(1));
    for (const char* language : {"zh-Hans", "zh-Hant", "en"}) {
        store.set("appLanguageOverride", std::string(language));
        // Declared before the model that points to it, so it is destroyed after that model in each
        // round.
        LocalAIUsageManager idle(clock, dir.path() / "none.json",
                                 [&release](int, WallTime) -> QCoro::Task<LocalAIUsageFetch> {
                                     co_await qCoro(release).waitForTimeout();
                                     co_return LocalAIUsageFetch{};
                                 });
        UsageOverviewModel waiting([&] { return list; }, &idle, clock);
        shoot(waiting, QStringLiteral("collapsed-loading"), language);

        // A new model for each language. toggleExpanded flips the state, so a model kept from the
        // last round would be collapsed again by the calls below.
        UsageOverviewModel model([&] { return list; }, &manager, clock);
        model.refreshNow();
        model.card("cc")->toggleExpanded();
        model.card("codex")->toggleExpanded();
        model.card("demo")->toggleExpanded();
        model.localCard()->hoverRow("claude");
        shoot(model, QStringLiteral("expanded"), language);
    }
    // Restarting with 0 makes the single-shot timer fire on the next turn of the event loop, which
    // resumes the reads of all three rounds.
    release.start(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !release.isActive(); }, 5000));
    // One more turn lets whatever the timeout has queued run before the timer and the fixture go
    // away.
    QCoreApplication::processEvents();
}

TEST_F(UsageRenderTest, LocalCardEmptyAndFailed) {
    SettingsStore::setStandard(&store);
    store.set("appLanguageOverride", std::string("en"));
    // A long message with a colon-separated tail, so the failure view has to wrap it at 370 wide.
    fetch.failWith =
        LocalAIUsageError{LocalAIUsageError::Kind::helperFailed,
                          "ccusage exited with status 1: Error: ENOENT: no such file or directory"};
    LocalAIUsageManager failing(clock, dir.path() / "f.json", fetch.fetch());
    UsageOverviewModel failed([] { return std::vector<AIProviderCardPresentation>{}; }, &failing, clock);
    failed.refreshNow();
    shoot(failed, QStringLiteral("local-failed"), "en");

    // The scripted fetch looks at `failWith` first, so `next` would never be returned while it is
    // set.
    fetch.failWith.reset();
    // The only day with usage lies two days before the clock's 16 December, so today has no entry
    // of its own.
    fetch.next.days = {{localTime(2026, 12, 14), {agent("codex", 5000, 0.02)}}};
    LocalAIUsageManager quiet(clock, dir.path() / "q.json", fetch.fetch());
    UsageOverviewModel empty([] { return std::vector<AIProviderCardPresentation>{}; }, &quiet, clock);
    empty.refreshNow();
    for (const char* language : {"zh-Hans", "en"}) {
        store.set("appLanguageOverride", std::string(language));
        // Unlike in the test above, this model lives on through both languages, so it is reloaded
        // after the setting changes.
        empty.reload();
        shoot(empty, QStringLiteral("local-empty"), language);
    }
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::viewRenderMain(argc, argv);
}
