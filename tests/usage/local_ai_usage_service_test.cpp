#include "usage/local_ai_usage_service.h"
#include "base/process_runner.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "usage/session_transcript_reader.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using Kind = LocalAIUsageError::Kind;
using Time = LocalAIUsageService::Time;
using Agent = LocalAIUsageSnapshot::Agent;

Time at(const char* iso) {
    return Time(std::chrono::milliseconds(QDateTime::fromString(iso, Qt::ISODate).toMSecsSinceEpoch()));
}

Time localMidnight(int y, int m, int d) {
    return Time(std::chrono::milliseconds(QDate(y, m, d).startOfDay(Qt::LocalTime).toMSecsSinceEpoch()));
}

void writeFile(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    if (executable) ::chmod(path.c_str(), 0755);
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// ---- the real pinned ccusage on fixture agent data ----

TEST(LocalAIUsageServiceTest, RealCcusageOnFixtureData) {
    const std::string helper = KH_SOURCE_DIR "/tools/ccusage/ccusage";
    if (!findExecutable("node") || !fs::exists(KH_SOURCE_DIR "/tools/ccusage/node_modules/ccusage"))
        GTEST_SKIP() << "node or the ccusage helper is not installed (scripts/setup)";
    test::TempHome home;
    const ScopedEnv claudeDir("CLAUDE_CONFIG_DIR", (home.path() / ".claude").string());
    const ScopedEnv codexDir("CODEX_HOME", (home.path() / ".codex").string());
    writeFile(
        home.file(".claude/projects/-tmp-p/s1.jsonl"),
        R"({"type":"assistant","timestamp":"2026-12-10T12:00:00.000Z","requestId":"r1","message":{"id":"m1","model":"claude-sonnet-4-20250514","usage":{"input_tokens":100,"output_tokens":50,"cache_creation_input_tokens":10,"cache_read_input_tokens":20}}}
{"type":"assistant","timestamp":"2026-12-10T12:30:00.000Z","requestId":"r2","message":{"id":"m2","model":"claude-opus-4-20250514","usage":{"input_tokens":1000,"output_tokens":500,"cache_creation_input_tokens":0,"cache_read_input_tokens":0}}}
{"type":"assistant","timestamp":"2026-12-11T12:00:00.000Z","requestId":"r3","message":{"id":"m3","model":"my-unknown-model","usage":{"input_tokens":7,"output_tokens":3}}}
{"type":"assistant","timestamp":"2026-11-01T12:00:00.000Z","requestId":"r0","message":{"id":"m0","model":"claude-opus-4-20250514","usage":{"input_tokens":5,"output_tokens":5}}}
)");
    writeFile(
        home.file(".codex/sessions/2026/12/11/rollout-2026-12-11T12-00-00-abc.jsonl"),
        R"({"timestamp":"2026-12-11T12:00:00.000Z","type":"session_meta","payload":{"id":"abc","cwd":"/tmp/p"}}
{"timestamp":"2026-12-11T12:00:01.000Z","type":"turn_context","payload":{"model":"gpt-5"}}
{"timestamp":"2026-12-11T12:00:02.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1200,"cached_input_tokens":200,"output_tokens":300,"reasoning_output_tokens":0,"total_tokens":1500},"last_token_usage":{"input_tokens":1200,"cached_input_tokens":200,"output_tokens":300,"reasoning_output_tokens":0,"total_tokens":1500}}}}
)");
    const LocalAIUsageService service(helper);
    const Time now = at("2026-12-15T12:00:00Z");
    const auto result = test::runTask(service.fetch(30, now));
    ASSERT_TRUE(result.snapshot) << result.error->message();
    const auto& s = *result.snapshot;
    EXPECT_EQ(s.capturedAt, now);
    ASSERT_EQ(s.days.size(), 2u);  // November is before --since
    EXPECT_EQ(s.days[0].date, localMidnight(2026, 12, 10));
    ASSERT_EQ(s.days[0].agents.size(), 1u);
    const Agent& c10 = s.days[0].agents[0];
    EXPECT_EQ(c10.id, "claude");
    EXPECT_EQ(c10.tokens, 1680);
    EXPECT_EQ(c10.inputTokens, 1100);
    EXPECT_EQ(c10.outputTokens, 550);
    EXPECT_EQ(c10.cacheCreationTokens, 10);
    EXPECT_EQ(c10.cacheReadTokens, 20);
    EXPECT_GT(c10.estimatedCost, 0.05);
    EXPECT_TRUE(c10.unpricedModels.empty());

    EXPECT_EQ(s.days[1].date, localMidnight(2026, 12, 11));
    ASSERT_EQ(s.days[1].agents.size(), 2u);
    EXPECT_EQ(s.days[1].agents[0].id, "claude");
    EXPECT_EQ(s.days[1].agents[0].unpricedModels, std::vector<std::string>{"my-unknown-model"});
    EXPECT_EQ(s.days[1].agents[0].estimatedCost, 0);
    const Agent& codex = s.days[1].agents[1];
    EXPECT_EQ(codex.id, "codex");
    EXPECT_EQ(codex.tokens, 1500);
    EXPECT_EQ(codex.inputTokens, 1000);  // cached input counted apart
    EXPECT_EQ(codex.cacheReadTokens, 200);
    EXPECT_EQ(codex.outputTokens, 300);
    EXPECT_GT(codex.estimatedCost, 0);
    EXPECT_TRUE(codex.unpricedModels.empty());
}

// ---- fake tools for the failure paths ----

struct FakeToolCase {
    const char* what;
    const char* script;
    Kind kind;
    const char* detail;
};

TEST(LocalAIUsageServiceTest, FailingToolsGiveTheirErrors) {
    const FakeToolCase cases[] = {
        {"exit 2 with a message", "printf '  \\n  it broke\\n' >&2; echo '{\"daily\":[]}'; exit 2",
         Kind::helperFailed, "it broke"},
        {"exit 2 silently", "exit 2", Kind::helperFailed, "exit 2"},
        {"exit 3 with invalid UTF-8", "printf '\\377\\376' >&2; exit 3", Kind::helperFailed, "exit 3"},
        {"silence", "exit 0", Kind::invalidOutput, ""},
        {"not JSON", "echo 'daily: none'", Kind::invalidOutput, ""},
        {"required key missing", "echo '{\"days\":[]}'", Kind::invalidOutput, ""},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        const fs::path tool = dir.path() / "ccusage";
        writeFile(tool, std::string("#!/bin/sh\n") + c.script + "\n", true);
        const auto result =
            test::runTask(LocalAIUsageService(tool.string()).fetch(30, at("2026-12-15T12:00:00Z")));
        ASSERT_TRUE(result.error) << c.what;
        EXPECT_EQ(result.error->kind, c.kind) << c.what;
        EXPECT_EQ(result.error->detail, c.detail) << c.what;
        EXPECT_FALSE(result.error->message().empty());
    }
}

TEST(LocalAIUsageServiceTest, HelperFailedMessageCarriesTheDetail) {
    EXPECT_EQ((LocalAIUsageError{Kind::helperFailed, "exit 2"}.message()), "读取本地 AI 用量失败：exit 2");
    EXPECT_EQ((LocalAIUsageError{Kind::helperTimedOut, {}}.message()), "读取本地 AI 用量超时，请稍后重试。");
}

TEST(LocalAIUsageServiceTest, MissingHelperRunsNothing) {
    test::TempDir dir;
    const fs::path notExecutable = dir.path() / "ccusage";
    writeFile(notExecutable, "#!/bin/sh\ntouch " + (dir.path() / "ran").string() + "\n");
    for (const fs::path& path : {dir.path() / "absent", notExecutable, dir.path()}) {
        const auto result =
            test::runTask(LocalAIUsageService(path.string()).fetch(30, at("2026-12-15T12:00:00Z")));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->kind, Kind::helperMissing) << path;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

TEST(LocalAIUsageServiceTest, HangingToolIsKilledAtTheLimit) {
    EXPECT_EQ(LocalAIUsageService::kRunTimeout, std::chrono::seconds(30));
    test::TempDir dir;
    const fs::path tool = dir.path() / "ccusage";
    writeFile(tool, "#!/bin/sh\necho '{\"daily\":[]}'\nexec sleep 600\n", true);
    const auto started = std::chrono::steady_clock::now();
    const auto result = test::runTask(LocalAIUsageService(tool.string(), std::chrono::milliseconds(700))
                                          .fetch(30, at("2026-12-15T12:00:00Z")));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, Kind::helperTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST(LocalAIUsageServiceTest, ArgumentsAndClaudeFailureWaitsForCodex) {
    test::TempDir dir;
    const fs::path tool = dir.path() / "ccusage";
    const std::string d = dir.path().string();
    writeFile(tool,
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + d +
                  "/args-$1\n"
                  "if [ \"$1\" = claude ]; then echo 'claude broke' >&2; exit 2; fi\n"
                  "sleep 1; touch " +
                  d + "/codex-done; echo '{\"daily\":[]}'\n",
              true);
    const ScopedEnv tz("TZ", "Europe/Berlin");
    const auto result =
        test::runTask(LocalAIUsageService(tool.string()).fetch(30, at("2026-12-15T12:00:00Z")));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, Kind::helperFailed);
    EXPECT_EQ(result.error->detail, "claude broke");
    EXPECT_TRUE(fs::exists(dir.path() / "codex-done"));
    auto read = [&](const char* name) {
        std::ifstream in(dir.path() / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string tzId = LocalAIUsageService::localTimeZoneId();
    EXPECT_EQ(read("args-claude"), "claude\ndaily\n--json\n--breakdown\n--offline\n--no-color\n--timezone\n" +
                                       tzId + "\n--since\n20261116\n");
    EXPECT_EQ(read("args-codex"),
              "codex\ndaily\n--json\n--offline\n--no-color\n--timezone\n" + tzId + "\n--since\n20261116\n");
}

TEST(LocalAIUsageServiceTest, SinceDate) {
    const Time now = at("2026-12-15T12:00:00Z");
    EXPECT_EQ(LocalAIUsageService::sinceDate(30, now), "20261116");
    for (int days : {1, 0, -5})
        EXPECT_EQ(LocalAIUsageService::sinceDate(days, now), "20261215") << days;
    EXPECT_EQ(LocalAIUsageService::sinceDate(16, at("2026-03-15T12:00:00Z")), "20260228");
}

// ---- report decoding ----

LocalAIUsageSnapshot parseOk(const std::vector<std::pair<std::string, std::string>>& sources) {
    const auto r = LocalAIUsageService::parse(sources, Time{});
    EXPECT_TRUE(r.snapshot);
    return r.snapshot.value_or(LocalAIUsageSnapshot{});
}

TEST(LocalAIUsageServiceTest, ParseMergesDaysAndAgents) {
    const auto s = parseOk({
        {"codex",
         R"({"daily":[{"date":"2026-12-02","totalTokens":5,"models":{"m-b":{"inputTokens":1,"outputTokens":2,"cacheCreationTokens":0,"cacheReadTokens":2},"m-a":{"inputTokens":0,"outputTokens":0,"cacheCreationTokens":0,"cacheReadTokens":0}}}]})"},
        {"Claude", R"({"daily":[{"date":"2026-12-02","totalTokens":10,"totalCost":1.5,"costUSD":2.0},
                               {"date":"Dec 1, 2026","totalTokens":3},
                               {"date":"2026-12-01","totalTokens":-4,"costUSD":-0.4,"extra":{"ignored":true}}]})"},
        {"gemini", "not even JSON"},
    });
    ASSERT_EQ(s.days.size(), 2u);
    EXPECT_EQ(s.days[0].date, localMidnight(2026, 12, 1));
    EXPECT_EQ(s.days[0].agents, (std::vector<Agent>{{"claude", 0, 0, {}, 0, 0, 0, 0}}));
    ASSERT_EQ(s.days[1].agents.size(), 2u);
    EXPECT_EQ(s.days[1].agents[0], (Agent{"claude", 10, 1.5, {}, 0, 0, 0, 0}));
    EXPECT_EQ(s.days[1].agents[1], (Agent{"codex", 5, 0, {"m-a", "m-b"}, 1, 2, 0, 2}));
}

TEST(LocalAIUsageServiceTest, ParseUnpricedModelsFromBreakdowns) {
    const auto s = parseOk({{"claude", R"({"daily":[{"date":"2026-12-02","totalTokens":40,"totalCost":0.7,
        "modelsUsed":["z","a"],
        "modelBreakdowns":[
          {"modelName":"m1","cost":0,"inputTokens":10,"outputTokens":0,"cacheCreationTokens":0,"cacheReadTokens":0},
          {"modelName":"m1","cost":0,"inputTokens":1,"outputTokens":0,"cacheCreationTokens":0,"cacheReadTokens":0},
          {"modelName":"<synthetic>","cost":0,"inputTokens":0,"outputTokens":5,"cacheCreationTokens":0,"cacheReadTokens":0},
          {"modelName":"m0","cost":0,"inputTokens":0,"outputTokens":0,"cacheCreationTokens":0,"cacheReadTokens":0},
          {"modelName":"paid","cost":0.7,"inputTokens":1,"outputTokens":2,"cacheCreationTokens":3,"cacheReadTokens":4}]}]})"}});
    ASSERT_EQ(s.days.size(), 1u);
    EXPECT_EQ(s.days[0].agents[0], (Agent{"claude", 40, 0.7, {"m1"}, 12, 7, 3, 4}));
    // Without breakdowns and without cost, the listed model names are unpriced, in their order.
    const auto t = parseOk(
        {{"claude",
          R"({"daily":[{"date":"2026-12-02","totalTokens":1,"modelsUsed":["z","a"],"modelBreakdowns":[]}]})"}});
    EXPECT_EQ(t.days[0].agents[0].unpricedModels, (std::vector<std::string>{"z", "a"}));
    EXPECT_TRUE(parseOk({{"claude", R"({"daily":[]})"}, {"codex", R"({"daily":[]})"}}).days.empty());
}

TEST(LocalAIUsageServiceTest, ParseRejectsWrongTypesAnywhere) {
    const char* bad[] = {
        "",
        "[]",
        R"({"daily":{}})",
        R"({"daily":[{"date":"2026-12-02"}]})",
        R"({"daily":[{"date":"2026-12-02","totalTokens":1.5}]})",
        R"({"daily":[{"date":"2026-12-02","totalTokens":"1"}]})",
        R"({"daily":[{"date":20261202,"totalTokens":1}]})",
        R"({"daily":[{"date":"2026-12-02","totalTokens":1,"totalCost":"0.1"}]})",
        R"({"daily":[{"date":"2026-12-02","totalTokens":1,"modelsUsed":[1]}]})",
        R"({"daily":[{"date":"2026-12-02","totalTokens":1,"models":{"m":{"inputTokens":1}}}]})",
        R"({"daily":[{"date":"2026-12-02","totalTokens":1,"modelBreakdowns":[{"modelName":"m","inputTokens":1,"outputTokens":0,"cacheCreationTokens":0,"cacheReadTokens":0}]}]})",
        R"({"daily":[{"date":"not a day","totalTokens":18446744073709551615}]})",
        R"({"daily":[]} trailing)",
    };
    for (const char* report : bad) {
        const auto r = LocalAIUsageService::parse({{"claude", R"({"daily":[]})"}, {"codex", report}}, Time{});
        ASSERT_TRUE(r.error) << report;
        EXPECT_EQ(r.error->kind, Kind::invalidOutput) << report;
    }
}

}  // namespace
}  // namespace kh

namespace kh {
namespace {

// The one counting rule where the transcript cost and ccusage differ: ccusage drops a repeated
// record only when both its message id and request id repeat; the transcript cost drops every
// record whose request id was seen before.
TEST(LocalAIUsageServiceTest, DeduplicationRuleAgainstCcusage) {
    if (!findExecutable("node") || !fs::exists(KH_SOURCE_DIR "/tools/ccusage/node_modules/ccusage"))
        GTEST_SKIP() << "node or the ccusage helper is not installed (scripts/setup)";
    test::TempHome home;
    const ScopedEnv claudeDir("CLAUDE_CONFIG_DIR", (home.path() / ".claude").string());
    const ScopedEnv codexDir("CODEX_HOME", (home.path() / ".codex").string());
    const std::vector<std::string> lines = {
        R"({"type":"assistant","timestamp":"2026-12-10T12:00:00.000Z","requestId":"r1","message":{"id":"m1","model":"claude-sonnet-4-20250514","usage":{"input_tokens":100,"output_tokens":1}}})",
        R"({"type":"assistant","timestamp":"2026-12-10T12:00:01.000Z","requestId":"r1","message":{"id":"m1","model":"claude-sonnet-4-20250514","usage":{"input_tokens":100,"output_tokens":1}}})",
        R"({"type":"assistant","timestamp":"2026-12-10T12:00:02.000Z","requestId":"r1","message":{"id":"m2","model":"claude-sonnet-4-20250514","usage":{"input_tokens":10,"output_tokens":1}}})",
    };
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    writeFile(home.file(".claude/projects/-tmp-p/s.jsonl"), text);
    const auto result = test::runTask(
        LocalAIUsageService(KH_SOURCE_DIR "/tools/ccusage/ccusage").fetch(30, at("2026-12-15T12:00:00Z")));
    ASSERT_TRUE(result.snapshot);
    ASSERT_EQ(result.snapshot->days.size(), 1u);
    EXPECT_EQ(result.snapshot->days[0].agents[0].inputTokens, 110);  // m1:r1 once, m2:r1 kept
    const auto ours = SessionTranscriptReader::computeCost(lines, PricingCatalog::bundledDefaults());
    EXPECT_EQ(ours.inputTokens, 100);  // r1 once
}

}  // namespace
}  // namespace kh
