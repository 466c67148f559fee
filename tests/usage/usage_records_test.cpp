// The line reader and the per-line counting rules of the usage report.

#include "usage/usage_records.h"
#include "usage/usage_corpus.h"
#include "usage/usage_line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kh {
namespace {

using test::UsageCorpus;

// Feeds text in pieces cut at awkward places and checks what comes out as lines, what waits as
// pending and how many lines were too long.
TEST(JsonlLineSplitterTest, LinesInAnyPiecesAndOverLongLinesSkipped) {
    struct Case {
        // The pieces are fed in order to one splitter. The limit counts the bytes of a line
        // without its break, and pending is the unfinished text after the last piece.
        std::vector<std::string> pieces;
        std::size_t limit;
        std::vector<std::string> lines;
        std::string pending;
        std::size_t longLines;
    };
    // A line of exactly 10 bytes passes at limit 10 and one of 11 is skipped. In the case with
    // four pieces the first two fill the limit, "AB" goes over it, and the rest up to the break is
    // thrown away, so "ok" is delivered and the long line counts once. A line that is too long
    // counts even before its break arrives, and leaves nothing pending. A carriage return before
    // the break is removed, and empty lines are delivered.
    const Case cases[] = {
        {{"a\nbb\n"}, 10, {"a", "bb"}, "", 0},
        {{"a", "b\nc", "d\n", "tail"}, 10, {"ab", "cd"}, "tail", 0},
        {{"x\r\n\n", "\r\n"}, 10, {"x", "", ""}, "", 0},
        {{"0123456789A\nok\n"}, 10, {"ok"}, "", 1},
        {{"01234", "56789", "AB", "C\nok\n"}, 10, {"ok"}, "", 1},
        {{"0123456789ABC"}, 10, {}, "", 1},
        {{"0123456789\n"}, 10, {"0123456789"}, "", 0},
    };
    for (const auto& c : cases) {
        // A splitter keeps its pending text and its count between feeds, so each case needs a new
        // one.
        JsonlLineSplitter splitter(c.limit);
        std::vector<std::string> lines;
        for (const auto& piece : c.pieces)
            splitter.feed(piece, [&](std::string_view l) { lines.emplace_back(l); });
        EXPECT_EQ(lines, c.lines) << c.pieces.front();
        EXPECT_EQ(splitter.pending(), c.pending) << c.pieces.front();
        EXPECT_EQ(splitter.longLines(), c.longLines) << c.pieces.front();
    }
}

// Builds a valid record with three places for extra fields. They are pasted in as text, so the
// commas belong to the caller: top and usage begin with one, while message ends with one because
// the usage object follows it. The closing braces end usage, message and record.
std::string record(const std::string& top, const std::string& message, const std::string& usage) {
    return R"({"timestamp":"2026-12-10T12:00:00.000Z")" + top + R"(,"message":{)" + message +
           R"("usage":{"input_tokens":10,"output_tokens":5)" + usage + "}}}";
}

// The record rules of the pinned ccusage: what is required, what must have which type.
TEST(UsageRecordsTest, ClaudeRecordRules) {
    // The kinds separate a line that gives figures, a line that is simply about something else,
    // and a line that should have been readable but is not.
    struct Case {
        const char* what;
        std::string line;
        UsageLineKind kind;
    };
    // A record without usage is "other", so ordinary chat lines do not raise the count of bad
    // ones. Once usage is there the rules are strict: the time must be a real day in UTC form,
    // both token counts must be present, and an optional field may be missing but not null, empty
    // or of the wrong type where the cases show it. A count written as 3.0 is whole and passes,
    // while 1.5 does not.
    const Case cases[] = {
        {"plain", record("", "", ""), UsageLineKind::counted},
        {"no usage", R"({"type":"user","timestamp":"2026-12-10T12:00:00Z","message":{"content":"hi"}})",
         UsageLineKind::other},
        {"no message", R"({"timestamp":"2026-12-10T12:00:00Z"})", UsageLineKind::other},
        {"seconds only",
         R"({"timestamp":"2026-12-10T12:00:00Z","message":{"usage":{"input_tokens":1,"output_tokens":1}}})",
         UsageLineKind::counted},
        {"offset time",
         R"({"timestamp":"2026-12-10T12:00:00+01:00","message":{"usage":{"input_tokens":1,"output_tokens":1}}})",
         UsageLineKind::malformed},
        {"no such day",
         R"({"timestamp":"2026-02-30T12:00:00Z","message":{"usage":{"input_tokens":1,"output_tokens":1}}})",
         UsageLineKind::malformed},
        {"output missing", R"({"timestamp":"2026-12-10T12:00:00Z","message":{"usage":{"input_tokens":1}}})",
         UsageLineKind::malformed},
        {"count as text", record("", "", R"(,"cache_read_input_tokens":"3")"), UsageLineKind::malformed},
        {"fraction", record("", "", R"(,"cache_read_input_tokens":1.5)"), UsageLineKind::malformed},
        {"whole number written as a double", record("", "", R"(,"cache_read_input_tokens":3.0)"),
         UsageLineKind::counted},
        {"null model", record("", R"("model":null,)", ""), UsageLineKind::malformed},
        {"empty model", record("", R"("model":"",)", ""), UsageLineKind::malformed},
        {"empty request id", record(R"(,"requestId":"")", "", ""), UsageLineKind::malformed},
        {"bad version", record(R"(,"version":"v2")", "", ""), UsageLineKind::malformed},
        {"good version", record(R"(,"version":"2.0.14-beta")", "", ""), UsageLineKind::counted},
        {"content of strings", record("", R"("content":["a"],)", ""), UsageLineKind::malformed},
        {"content text a number", record("", R"("content":[{"text":1}],)", ""), UsageLineKind::malformed},
        {"unknown speed", record("", "", R"(,"speed":"turbo")"), UsageLineKind::malformed},
        {"cost as text", record(R"(,"costUSD":"1")", "", ""), UsageLineKind::malformed},
        {"flag as text", record(R"(,"isApiErrorMessage":"no")", "", ""), UsageLineKind::malformed},
        {"not JSON", "{\"timestamp\":", UsageLineKind::malformed},
        {"array", "[]", UsageLineKind::malformed},
        {"blank", "  \t", UsageLineKind::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readClaudeUsageLine(c.line).kind, c.kind) << c.what;

    // One record with all the optional figures, to check that each lands in its own field.
    const auto full = readClaudeUsageLine(record(
        R"(,"requestId":"r1","costUSD":0.5)", R"("id":"m1","model":"claude-opus-4-6",)",
        R"(,"cache_creation_input_tokens":30,"cache_read_input_tokens":40,"speed":"fast","cache_creation":{"ephemeral_5m_input_tokens":10,"ephemeral_1h_input_tokens":20})"));
    ASSERT_TRUE(full.record);
    const ClaudeUsageRecord& r = *full.record;
    // This is 2026-12-10T12:00:00Z in milliseconds, the time that record() writes.
    EXPECT_EQ(r.atMs, 1796904000000);
    EXPECT_EQ(r.model, "claude-opus-4-6");
    EXPECT_TRUE(r.fast);
    EXPECT_TRUE(r.hasKey);
    // The key is the hash of message id, colon and request id. It has to stay the same between
    // runs if stored keys are to match new ones.
    EXPECT_EQ(r.key, usage_records::stableHash("m1:r1"));
    // The 30 cache creation tokens are the sum of the 10 and 20 in the two lifetimes, so adding
    // all six figures would count them twice. Comparing vectors shows every value when one is
    // wrong.
    EXPECT_EQ((std::vector<std::int64_t>{r.inputTokens, r.outputTokens, r.cacheCreationTokens,
                                         r.cacheReadTokens, r.cacheWrite5mTokens, r.cacheWrite1hTokens}),
              (std::vector<std::int64_t>{10, 5, 30, 40, 10, 20}));
    EXPECT_EQ(r.costUSD, 0.5);
    // Only both ids make a key.
    EXPECT_FALSE(readClaudeUsageLine(record("", R"("id":"m1",)", "")).record->hasKey);
    EXPECT_FALSE(readClaudeUsageLine(record(R"(,"requestId":"r1")", "", "")).record->hasKey);
}

// The order of the steps matters: one carry goes through all the calls, and each result depends on
// the model and the totals that earlier lines left in it.
TEST(UsageRecordsTest, CodexEventsAndWhatALogCarries) {
    // Wraps the given info object in an event of the one kind that carries token counts.
    auto event = [](const std::string& info) {
        return R"({"timestamp":"2026-12-10T12:00:00.000Z","type":"event_msg","payload":{"type":"token_count","info":)" +
               info + "}}";
    };
    CodexCarry carry;
    // No model yet: the tool's fallback.
    auto e = readCodexUsageLine(
        event(R"({"last_token_usage":{"input_tokens":100,"cached_input_tokens":150,"output_tokens":5}})"),
        carry);
    ASSERT_TRUE(e.event);
    EXPECT_EQ(e.event->model, "gpt-5");
    EXPECT_TRUE(carry.modelIsFallback);
    // The log claims 150 cached tokens of 100 input tokens, so the figure is cut to 100.
    EXPECT_EQ(e.event->cachedInputTokens, 100);  // never more than the input
    // The event states no total, so it is input plus output, 100 + 5. The cached part is already
    // within the input.
    EXPECT_EQ(e.event->totalTokens, 105);

    // This line yields no usage itself and only changes the carry. The blanks around the name are
    // removed, or the model would not match its name elsewhere.
    readCodexUsageLine(R"({"type":"turn_context","payload":{"model":" gpt-5.1-codex "}})", carry);
    EXPECT_EQ(carry.model, "gpt-5.1-codex");
    // Cumulative figures only: the difference to the previous ones.
    e = readCodexUsageLine(
        event(R"({"total_token_usage":{"input_tokens":1000,"output_tokens":10,"total_tokens":1010}})"),
        carry);
    ASSERT_TRUE(e.event);
    // There are no earlier cumulative figures, so the full 1000 counts. The 100 tokens of the
    // first event came as a single amount and are not subtracted.
    EXPECT_EQ(e.event->inputTokens, 1000);
    e = readCodexUsageLine(
        event(R"({"total_token_usage":{"input_tokens":1500,"output_tokens":12,"total_tokens":1512}})"),
        carry);
    ASSERT_TRUE(e.event);
    // 1500 - 1000 gives 500 input tokens, and 1512 - 1010 gives a total of 502. Taking the
    // cumulative figures as they stand would count the first 1000 again.
    EXPECT_EQ(e.event->inputTokens, 500);
    EXPECT_EQ(e.event->totalTokens, 502);
    EXPECT_EQ(e.event->model, "gpt-5.1-codex");
    // The same totals again: nothing.
    EXPECT_FALSE(
        readCodexUsageLine(
            event(R"({"total_token_usage":{"input_tokens":1500,"output_tokens":12,"total_tokens":1512}})"),
            carry)
            .event);
    // A model named by the event holds from then on.
    e = readCodexUsageLine(event(R"({"model":"o3","last_token_usage":{"input_tokens":1,"output_tokens":1}})"),
                           carry);
    EXPECT_EQ(e.event->model, "o3");
    // The name has to be kept in the carry too, because later events may come without one.
    EXPECT_EQ(carry.model, "o3");
    // Lines the tool passes over.
    for (
        const char* line :
        {R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":1}}}})",
         R"({"timestamp":1,"type":"event_msg","payload":{"type":"token_count"}})",
         R"({"timestamp":"2026-12-10T12:00:00Z","type":"event_msg","payload":{"type":"token_count","info":null}})",
         R"({"timestamp":"2026-12-10T12:00:00Z","type":"response_item","payload":{}})"})
        EXPECT_FALSE(readCodexUsageLine(line, carry).event) << line;
}

TEST(UsageRecordsTest, CodexEventWithATimeThatDoesNotReadIsSkipped) {
    CodexCarry carry;
    // A known model leaves the time as the only thing wrong with the line.
    carry.model = "gpt-5";
    const auto line = UsageCorpus::codexTokenCount(
        "yesterday", R"({"last_token_usage":)" + UsageCorpus::codexUsage(1, 0, 1, 0, 2) + "}");
    // The text ends with a line break, and the reader takes a line without it, so the last byte is
    // cut off. The result must be malformed, so that the line shows up in the count of bad ones.
    EXPECT_EQ(readCodexUsageLine(line.substr(0, line.size() - 1), carry).kind, UsageLineKind::malformed);
}

}  // namespace
}  // namespace kh
