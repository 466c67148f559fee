/*
 * Checks what is derived from transcript lines held in memory, without files or a clock. One group
 * folds JSON records into a snapshot: session fields, time range, context size, active subagent
 * and latest prompt. The other adds up token usage and prices it from a catalogue, after reducing
 * model names to catalogue ids. In both, a malformed line or a value of the wrong type is passed
 * over and the remaining records still count.
 */
#include "base/ids_time.h"
#include "usage/session_transcript_reader.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using Lines = std::vector<std::string>;
using R = SessionTranscriptReader;

// The text must be a full timestamp that parses, because the optional is dereferenced without a
// check.
std::chrono::system_clock::time_point snapshotTime(const char* iso) {
    return *parseRfc3339(iso);
}

TEST(TranscriptSnapshotTest, EmptyAndBrokenLinesGiveAFreshSnapshot) {
    // Besides text that is no JSON, valid JSON that is not an object and fields of the wrong type
    // must leave the snapshot at its defaults.
    EXPECT_EQ(R::extractSnapshot({}), TranscriptSnapshot{});
    EXPECT_EQ(
        R::extractSnapshot({"not json", "[1,2]", "\"s\"", "{\"type\":", "{\"type\":5,\"gitBranch\":7}"}),
        TranscriptSnapshot{});
}

TEST(TranscriptSnapshotTest, FieldsFromRecords) {
    // Longer than the 500 characters a snapshot keeps, so the cut shows; latestPromptText returns
    // the same prompt at its full 600.
    const std::string longPrompt(600, 'p');
    // Later records do not simply overwrite earlier ones. The second record's "HEAD" branch, empty
    // version and different entry point leave the first record's values standing, and an empty
    // title or model does not erase one already found.
    const auto s = R::extractSnapshot({
        R"({"type":"user","gitBranch":"main","version":"2.0.1","entrypoint":"cli","promptId":"p1","timestamp":"2025-06-01T08:30:00.123Z"})",
        R"({"type":"assistant","gitBranch":"HEAD","version":"","entrypoint":"sdk","promptId":"p1","timestamp":"2025-06-01T08:29:00Z",
            "message":{"model":"claude-opus-4-6-20260101","usage":{"input_tokens":10,"cache_creation_input_tokens":"x","cache_read_input_tokens":5,"service_tier":"standard"}}})",
        R"({"type":"user","promptId":"p2","isCompactSummary":true,"timestamp":"2025-06-01","message":{"content":[
            {"type":"tool_result","is_error":true},{"type":"tool_result","is_error":true},{"type":"tool_result","is_error":false},{"type":"tool_result","is_error":"true"}]}})",
        R"({"type":"custom-title","title":"My work","promptId":"p1"})",
        R"({"type":"custom-title","title":""})",
        R"({"type":"last-prompt","prompt":")" + longPrompt + R"("})",
        R"({"type":"assistant","message":{"model":"","usage":{}}})",
    });
    EXPECT_EQ(s.gitBranch, "main");
    EXPECT_EQ(s.cliVersion, "2.0.1");
    EXPECT_EQ(s.entrypoint, "cli");
    // Turns are distinct prompt ids: p1 occurs in three records and p2 in one, which makes 2.
    EXPECT_EQ(s.turnCount, 2);
    EXPECT_EQ(s.compactCount, 1);
    // Only a boolean true counts as an error, so of the four results the false one and the string
    // "true" are left out.
    EXPECT_EQ(s.deniedToolCount, 2);
    EXPECT_EQ(s.model, "claude-opus-4-6-20260101");
    EXPECT_EQ(s.contextLimitTokens, 200'000);
    // The size follows the latest usage object even when that is empty, whereas the service tier
    // survives from the earlier one.
    EXPECT_EQ(s.contextPromptTokens, 0);  // the last usage object has no counts
    EXPECT_EQ(s.serviceTier, "standard");
    EXPECT_EQ(s.customTitle, "My work");
    EXPECT_EQ(s.lastPromptText, std::string(500, 'p'));
    // The range is the minimum and maximum over the records, not the first and last line: the
    // second record is earlier than the first.
    EXPECT_EQ(s.firstTimestamp, snapshotTime("2025-06-01T08:29:00Z"));  // a bare date is no timestamp
    EXPECT_EQ(s.lastTimestamp, snapshotTime("2025-06-01T08:30:00.123Z"));
    EXPECT_FALSE(s.activeSubagent);
    EXPECT_EQ(R::latestPromptText({R"({"type":"last-prompt","prompt":")" + longPrompt + R"("})"}),
              longPrompt);
}

TEST(TranscriptSnapshotTest, ContextLimitTable) {
    const struct {
        std::optional<std::string> id;
        std::optional<std::int64_t> limit;
    } cases[] = {
        {"claude-opus-4-6", 200'000},
        {"claude-opus-4-6-20260101", 200'000},
        {"claude-haiku-4-5-latest", 200'000},
        {"claude-sonnet-4-20250514", 200'000},
        {"claude-3-5-sonnet-20241022", std::nullopt},
        {"gpt-5", std::nullopt},
        {"<synthetic>", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    // A date or "-latest" suffix does not hinder the lookup, while an unlisted or missing id gives
    // no limit instead of a default.
    for (const auto& c : cases)
        EXPECT_EQ(ClaudeModelCatalog::contextLimit(c.id), c.limit) << c.id.value_or("(none)");
    // Replacing the model with an unknown one empties the limit; prompt size with only input tokens.
    const auto s = R::extractSnapshot(
        {R"({"type":"assistant","message":{"model":"claude-opus-4-6"}})",
         R"({"type":"assistant","message":{"model":"gpt-5","usage":{"input_tokens":10}}})"});
    // The limit must go with the model it belonged to, or the new model's 10 prompt tokens would
    // be measured against the old one's 200,000.
    EXPECT_EQ(s.model, "gpt-5");
    EXPECT_FALSE(s.contextLimitTokens);
    EXPECT_EQ(s.contextPromptTokens, 10);
}

// A subagent is active while no main-thread record is later than its own. At equal times, as with
// side5 and main5, the subagent stays. A record without a time ranks below one with a time,
// wherever it stands in the list.
TEST(TranscriptSnapshotTest, ActiveSubagent) {
    const std::string main0 = R"({"type":"assistant","timestamp":"2025-06-01T10:00:00Z","message":{}})";
    const std::string side5 =
        R"({"type":"assistant","isSidechain":true,"agentId":"a1","agent_type":"explorer","timestamp":"2025-06-01T10:00:05Z",
            "message":{"content":[{"type":"text"},{"type":"tool_use","name":"Grep"},{"type":"tool_use","name":"Read"}]}})";
    const std::string main6 = R"({"type":"assistant","timestamp":"2025-06-01T10:00:06Z"})";
    const std::string main5 = R"({"type":"assistant","timestamp":"2025-06-01T10:00:05Z"})";
    const std::string sideNoTime = R"({"type":"assistant","isSidechain":true,"agentId":"a2"})";
    // The tool is the first tool_use in the content: the text item is skipped, and the later
    // "Read" does not replace "Grep".
    const SubagentInfo explorer{"a1", "explorer", "Grep"};
    EXPECT_EQ(R::extractSnapshot({main0, side5}).activeSubagent, explorer);
    EXPECT_FALSE(R::extractSnapshot({main0, side5, main6}).activeSubagent);
    EXPECT_EQ(R::extractSnapshot({main0, side5, main5}).activeSubagent, explorer);
    EXPECT_EQ(R::extractSnapshot({side5, sideNoTime}).activeSubagent, explorer);  // no time replaces nothing
    // Without an agent type the name falls back to "agent", and without content there is no tool.
    EXPECT_EQ(R::extractSnapshot({sideNoTime}).activeSubagent, (SubagentInfo{"a2", "agent", std::nullopt}));
    EXPECT_FALSE(R::extractSnapshot({sideNoTime, main0}).activeSubagent);
}

TEST(TranscriptSnapshotTest, LatestPromptTextAcrossAgents) {
    const Lines lines = {
        R"({"type":"last-prompt","prompt":"first"})",
        R"({"type":"event_msg","payload":{"type":"user_message","message":"from codex"}})",
    };
    // The last usable prompt wins, whichever of the record shapes it comes in.
    EXPECT_EQ(R::latestPromptText(lines), "from codex");
    // Text parts are joined without a separator and the image between them is skipped.
    EXPECT_EQ(R::latestPromptText({R"({"type":"response_item","payload":{"role":"user","content":[
        {"type":"input_text","text":"a"},{"type":"input_image"},{"type":"input_text","text":"b"}]}})"}),
              "ab");
    // The search passes over the empty user message and the assistant's text, and so reaches back
    // to the oldest line.
    EXPECT_EQ(
        R::latestPromptText(
            {lines[0],
             R"({"type":"response_item","payload":{"role":"assistant","content":[{"type":"input_text","text":"x"}]}})",
             R"({"type":"event_msg","payload":{"type":"user_message","message":""}})"}),
        "first");
    EXPECT_FALSE(R::latestPromptText({}));
    EXPECT_EQ(R::extractFirstTimestamp(
                  {"junk", R"({"timestamp":"2025-06-01"})", R"({"timestamp":"2025-06-01T08:30:00Z"})"}),
              snapshotTime("2025-06-01T08:30:00Z"));
}

// ---- cost ----

std::string usageLine(const std::string& model, const std::string& usage, const std::string& requestId = "") {
    // The usage text is inserted as raw JSON, so it must be a valid value itself. An empty request
    // id leaves the key out, and records without one are never treated as duplicates of each
    // other.
    return R"({"type":"assistant",)" +
           (requestId.empty() ? std::string() : R"("requestId":")" + requestId + R"(",)") +
           R"("message":{"model":")" + model + R"(","usage":)" + usage + "}}";
}

TEST(TranscriptCostTest, PricesAndTotals) {
    PricingCatalog p = PricingCatalog::bundledDefaults();
    // The display name resolves to an id that has no prices, which shows that a known name alone
    // does not make a model priceable.
    p.displayNameToApiId["Mystery"] = "claude-mystery";
    const Lines lines = {
        usageLine("claude-sonnet-4-6", R"({"input_tokens":1000000})", "r1"),
        usageLine("claude-sonnet-4-6", R"({"input_tokens":999})", "r1"),  // duplicate request: skipped
        usageLine("", R"({"output_tokens":7})"),
        usageLine("<synthetic>", R"({"output_tokens":3})"),
        usageLine(
            "claude-haiku-4-5-latest",
            R"({"cache_creation_input_tokens":150,"cache_creation":{"ephemeral_5m_input_tokens":100,"ephemeral_1h_input_tokens":50}})"),
        usageLine(
            "claude-sonnet-4-6-20260101",
            R"({"cache_creation_input_tokens":150,"cache_creation":{"ephemeral_5m_input_tokens":0,"ephemeral_1h_input_tokens":0}})"),
        usageLine("Claude Opus 4.1", R"({"cache_read_input_tokens":1000})"),
        usageLine("zeta-model", R"({"input_tokens":1})"),
        usageLine("Mystery", R"({"input_tokens":2})"),
        usageLine("zeta-model", R"({"input_tokens":"many"})"),
        R"({"type":"assistant","message":{"model":"claude-sonnet-4-6"}})",
        R"({"type":"user","message":{"model":"claude-sonnet-4-6","usage":{"input_tokens":5}}})",
    };
    const auto a = R::computeCost(lines, p);
    // The repeated r1 request, the user record and the non-numeric count add nothing. The unpriced
    // models still add their 1 and 2 tokens.
    EXPECT_EQ(a.inputTokens, 1000000 + 1 + 2);
    // An empty model and "<synthetic>" contribute their 7 and 3 tokens but are not reported as
    // unknown below.
    EXPECT_EQ(a.outputTokens, 10);
    // The Haiku record gives 100 from its split. The Sonnet record's split is all zero, so its
    // total of 150 is counted as 5-minute writes.
    EXPECT_EQ(a.cacheCreation5mTokens, 250);
    EXPECT_EQ(a.cacheCreation1hTokens, 50);
    EXPECT_EQ(a.cacheCreationTokens, 300);
    EXPECT_EQ(a.cacheReadTokens, 1000);
    // The names are listed as the records spell them, sorted and without repeats, although
    // zeta-model comes first and appears twice.
    EXPECT_EQ(a.unknownModels, (std::vector<std::string>{"Mystery", "zeta-model"}));
    EXPECT_FALSE(a.isPartial);
    // Prices are per million tokens: Sonnet input, Haiku 5-minute and 1-hour writes, Sonnet
    // 5-minute writes and Opus cache reads, 3.0022875 in all. The comparison allows a tiny
    // difference because the order of floating-point additions may differ.
    const double expected = 3.0 + 1.25 * 100 / 1e6 + 2.0 * 50 / 1e6 + 3.75 * 150 / 1e6 + 1.5 * 1000 / 1e6;
    EXPECT_NEAR(a.cost, expected, 1e-12);
    EXPECT_EQ(R::computeCost({usageLine("claude-sonnet-4-6", R"({"input_tokens":1000000})")}, p).cost, 3.0);
    EXPECT_EQ(R::computeCost({}, p), R::CostAggregate{});
}

TEST(TranscriptCostTest, NormalizeModelId) {
    const PricingCatalog p = PricingCatalog::bundledDefaults();
    const struct {
        const char* id;
        const char* normalized;
    } cases[] = {
        {"claude-opus-4-6", "claude-opus-4-6"},
        {"claude-sonnet-4-6-20260101", "claude-sonnet-4-6"},
        {"claude-sonnet-4-6-20260101-1200", "claude-sonnet-4-6"},
        {"claude-haiku-4-5-latest", "claude-haiku-4-5"},
        {"Claude Haiku 3.5", "claude-haiku-3-5"},
        {"claude-sonnet-4-6-2026", ""},
        {"gpt-5", ""},
    };
    // An empty result means that no catalogue id was found. An eight-digit date is removed, with
    // or without a further number after it, but the four digits of "-2026" are not a date and
    // leave the id unmatched.
    for (const auto& c : cases)
        EXPECT_EQ(normalizeModelId(c.id, p), c.normalized) << c.id;
}

}  // namespace
}  // namespace kh
