// The usage subsystem's own files under the rule for owned files: a daily-token file, Claude's
// peaks and snapshot, the local usage cache and state, and the price cache that cannot be read,
// are too large or do not decode are moved aside or left as they are, never written over by the
// next save.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/fake/fake_http_client.h"
#include "support/owned_store_check.h"
#include "support/run_task.h"
#include "usage/anthropic_pricing_manager.h"
#include "usage/claude_usage_manager.h"
#include "usage/daily_token_accumulator.h"
#include "usage/local_ai_usage_manager.h"
#include "usage/local_ai_usage_service.h"
#include "usage/pricing_fetch.h"
#include "usage_corpus.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

// The fake HTTP route and the list of pages to fetch both use this constant; if they differed, the
// fetch would not reach the page prepared for it.
const std::string kPricingPage = "https://docs.example/pricing";

// A subscription reading of 40 %: the manager saves its snapshot and the day's peak.
void claudeReading(const fs::path& folder) {
    // The options hold a pointer to the clock. Declared first, it is destroyed last and outlives
    // the manager.
    FakeClock clock;
    ClaudeUsageManager::Options o;
    o.clock = &clock;
    o.captureFolder = folder / "captures";
    o.dataFolder = folder;
    o.detectBillingMode = [] { return AgentBillingMode::subscription("max"); };
    ClaudeUsageManager manager(std::move(o));
    // The detector above returns the same mode, so a detection cannot change the billing mode
    // between this call and the reading.
    manager.applyBillingMode(AgentBillingMode::subscription("max"));
    ClaudeUsageStats reading;
    reading.sessionUsedPercent = 40;
    manager.applyReading(reading);
}

LocalAIUsageFetch someUsage(WallTime now) {
    LocalAIUsageSnapshot s;
    s.capturedAt = now;
    s.days = {{now, {LocalAIUsageSnapshot::Agent{"claude", 10, 1.0, {}, 10, 0, 0, 0}}}};
    return {s, std::nullopt};
}

// Each row has a name and five prices.
std::string pricingPage() {
    std::string out = "<table>";
    for (const char* name : {"Claude Sonnet 9", "Claude Opus 9", "Claude Haiku 9"})
        out += std::string("<tr><td>") + name +
               "</td><td>$2</td><td>$2.50</td><td>$4</td><td>$0.20</td><td>$10</td></tr>";
    return out + "</table>";
}

// Every entry gives a name, the file, a size limit in bytes (16u << 20 is 16,777,216), a text that
// the store cannot use, and a function that makes the real code save to that file. The table is a
// function-local static because the test dereferences the store pointer of each case, so the
// entries must live until the last one has run. It is also built on first use, which avoids
// depending on the order of global initialisation.
const std::vector<test::OwnedStore>& stores() {
    static const std::vector<test::OwnedStore> all = {
        {"DailyTokens", DailyTokenAccumulator::kFileName, 16u << 20, R"({"buckets":{}})",
         [](const fs::path& folder) {
             FakeClock clock;
             DailyTokenAccumulator tokens(folder / DailyTokenAccumulator::kFileName, clock);
             // The first reading sets the baseline of 10, and the second adds 15 to today, so
             // there is a total to save.
             tokens.record("claude", "s1", 10);
             tokens.record("claude", "s1", 25);
         }},
        {"ClaudePeaks", "usage-history.json", 4u << 20, R"({"2026-04-01":"high"})", claudeReading},
        {"ClaudeSnapshot", "usage-snapshot.json", 1u << 20, R"({"sessionUsedPercent":1})", claudeReading},
        {"LocalUsageCache", LocalAIUsageManager::kCacheFileName, 16u << 20, R"({"days":[]})",
         [](const fs::path& folder) {
             FakeClock clock;
             LocalAIUsageManager manager(
                 clock, folder / LocalAIUsageManager::kCacheFileName,
                 [](int, WallTime now) -> QCoro::Task<LocalAIUsageFetch> { co_return someUsage(now); });
             // Forced, so a snapshot that counts as fresh cannot suppress the fetch and the save
             // that follows it.
             QCoro::waitFor(manager.refresh(true));
         }},
        {"LocalUsageState", LocalAIUsageManager::kStateFileName, 512u << 20, R"({"version":1,)",
         [](const fs::path& folder) {
             // The session files are created below the given folder, which keeps the scan away
             // from the real home directory.
             const test::UsageCorpus corpus{folder / "home"};
             corpus.writeClaude(1, 7);
             LocalAIUsageService::Options o;
             o.roots =
                 UsageLedger::Roots{{corpus.home / ".claude/projects"}, {corpus.home / ".codex/sessions"}};
             o.timeZoneId = "UTC";
             o.stateFile = folder / LocalAIUsageManager::kStateFileName;
             LocalAIUsageService service(o);
             // The manager class supplies the name of the state file, but it is the service that
             // writes it, so this entry runs a fetch without a manager. It takes the real time,
             // unlike the entries with a FakeClock.
             test::runTask(service.fetch(30, std::chrono::system_clock::now()));
         }},
        {"PriceCache", AnthropicPricingManager::kCacheFileName, 16u << 20, R"({"models":{}})",
         [](const fs::path& folder) {
             FakeClock clock;
             FakeHttpClient http;
             http.route("GET", kPricingPage, 200, pricingPage());
             const fs::path cache = folder / AnthropicPricingManager::kCacheFileName;
             // The starting catalog is read from the same cache file that the fetch saves to, so
             // one run covers both loading the damaged file and the save that must not replace it.
             PricingFetchCycle cycle(http, clock, cache, {kPricingPage},
                                     PricingFetchCycle::startingCatalog(cache));
             QCoro::waitFor(cycle.performFetch());
         }},
    };
    return all;
}

// A case is one store combined with one kind of damage.
class UsageFiles : public ::testing::TestWithParam<test::OwnedStoreCase> {
protected:
    // Recorded file problems are static state shared by the whole process. Without this reset, a
    // problem from one case would still be there in the next.
    void TearDown() override { OwnedFileProblems::clearForTesting(); }
};

TEST_P(UsageFiles, AreNeverWrittenOverWhenTheyCannotBeUsed) {
    test::checkOwnedStore(*GetParam().store, GetParam().damage);
}

// The list is generated from the table, so a new entry in stores() is tested with the same kinds
// of damage without further code here.
INSTANTIATE_TEST_SUITE_P(Stores, UsageFiles, ::testing::ValuesIn(test::ownedStoreCases(stores())),
                         test::ownedStoreCaseName);

}  // namespace
}  // namespace kh
