// Rollout record parsing: a scripted rollout replayed line by line through the real tail reader,
// the identity line, timestamps, and outside input that is malformed in every way we know.

#include "agents/monitors/codex_rollout_record.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = SessionPhase::Kind;
using Time = std::chrono::system_clock::time_point;

// A fixed "now" for every parse, 2025-06-15T15:06:40Z. It is later than each timestamp in the
// records below, so when it turns up in a result it can only be the fallback for a record whose
// own time is absent or unreadable.
const Time kRolloutNow = Time{std::chrono::seconds{1'750'000'000}};

// Dereferences the parser's optional unchecked, so pass only text that parseCodexTimestamp
// accepts. A refused form would be undefined behaviour here, not a test failure.
Time at(std::string_view iso) {
    return *parseCodexTimestamp(iso);
}

// The stream closes on return, so the line is in the file before the next read. Binary mode keeps
// the line end a single byte, and append mode leaves the earlier lines untouched.
void appendLine(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::app);
    out << text << '\n';
}

// One rollout line plus everything the parse must report once the file ends with it. The figures
// describe the state accumulated so far, not what the line itself carries, and an empty optional
// means the field must be unset, not that it goes unchecked.
struct Step {
    std::string line;
    Kind phase;
    bool inferring;
    std::optional<std::string> model;
    std::optional<std::int64_t> context;
    std::optional<std::int64_t> window;
    std::optional<std::int64_t> totalInput;
    std::optional<std::int64_t> totalOutput;
    int turns;
};

// Grows one file a line at a time and compares the full result after each append, so a wrong
// transition is pinned to the line that caused it. Two extra parses then look at details the table
// has no column for: the approval context and the quota figures.
TEST(CodexRolloutReplay, PhaseModelContextAndTotalsAfterEachLine) {
    test::TempDir dir;
    const auto path = dir.path() / "rollout-2025-06-01T10-15-30-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl";
    // Worked figures for the token_count line: context is last_token_usage's total, 4500; total
    // input is 5000 - 1200 cached = 3800; the window drops from 272000 to 258400; "other-model"
    // loses to the turn_context model. The second task_started names no window, so 258400 stays
    // while the turn count goes to 2. An agent_message ends inferring but not the turn, which
    // stays processing until task_complete. The compacted record ends the wait for input without
    // turning inferring back on.
    const std::vector<Step> script = {
        {R"({"timestamp":"2025-06-01T10:15:30.100Z","type":"session_meta","payload":{"id":"0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","cwd":"/w","originator":"codex_cli_rs","cli_version":"0.40.0"}})",
         Kind::processing,
         false,
         {},
         {},
         {},
         {},
         {},
         0},
        {R"({"timestamp":"2025-06-01T10:15:31Z","type":"turn_context","payload":{"cwd":"/w","model":"gpt-5-codex"}})",
         Kind::processing,
         false,
         "gpt-5-codex",
         {},
         {},
         {},
         {},
         0},
        {R"({"timestamp":"2025-06-01T10:15:32Z","type":"event_msg","payload":{"type":"task_started","model_context_window":272000}})",
         Kind::processing,
         true,
         "gpt-5-codex",
         {},
         272000,
         {},
         {},
         1},
        {R"({"timestamp":"2025-06-01T10:15:33Z","type":"event_msg","payload":{"type":"user_message","message":"fix it"}})",
         Kind::processing,
         true,
         "gpt-5-codex",
         {},
         272000,
         {},
         {},
         1},
        {R"({"timestamp":"2025-06-01T10:15:34Z","type":"response_item","payload":{"type":"reasoning","summary":[]}})",
         Kind::processing,
         true,
         "gpt-5-codex",
         {},
         272000,
         {},
         {},
         1},
        {R"({"timestamp":"2025-06-01T10:15:35Z","type":"response_item","payload":{"type":"function_call","name":"shell","call_id":"call_1","arguments":"{\"command\":[\"bash\",\"-lc\",\"rm -rf build\"],\"sandbox_permissions\":\"require_escalated\",\"justification\":\"clean\"}"}})",
         Kind::waitingForApproval,
         false,
         "gpt-5-codex",
         {},
         272000,
         {},
         {},
         1},
        {R"({"timestamp":"2025-06-01T10:15:40Z","type":"response_item","payload":{"type":"function_call_output","call_id":"call_1","output":"ok"}})",
         Kind::processing,
         true,
         "gpt-5-codex",
         {},
         272000,
         {},
         {},
         1},
        {R"({"timestamp":"2025-06-01T10:15:41Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":5000,"cached_input_tokens":1200,"output_tokens":300},"last_token_usage":{"input_tokens":4200,"total_tokens":4500},"model_context_window":258400,"model":"other-model"},"rate_limits":{"primary":{"used_percent":12.5,"window_minutes":300,"resets_at":1748775000},"secondary":{"used_percent":40,"window_minutes":10080},"plan_type":"pro"}}})",
         Kind::processing, true, "gpt-5-codex", 4500, 258400, 3800, 300, 1},
        {R"({"timestamp":"2025-06-01T10:15:42Z","type":"event_msg","payload":{"type":"agent_message","message":"done"}})",
         Kind::processing, false, "gpt-5-codex", 4500, 258400, 3800, 300, 1},
        {R"({"timestamp":"2025-06-01T10:15:43Z","type":"event_msg","payload":{"type":"task_complete"}})",
         Kind::idle, false, "gpt-5-codex", 4500, 258400, 3800, 300, 1},
        {R"({"timestamp":"2025-06-01T10:16:00Z","type":"event_msg","payload":{"type":"task_started"}})",
         Kind::processing, true, "gpt-5-codex", 4500, 258400, 3800, 300, 2},
        {R"({"timestamp":"2025-06-01T10:16:01Z","type":"response_item","payload":{"type":"custom_tool_call","name":"request_user_input","call_id":"c2","input":"?"}})",
         Kind::waitingForInput, false, "gpt-5-codex", 4500, 258400, 3800, 300, 2},
        {R"({"timestamp":"2025-06-01T10:16:05Z","type":"compacted","payload":{"message":""}})",
         Kind::processing, false, "gpt-5-codex", 4500, 258400, 3800, 300, 2},
        {R"({"timestamp":"2025-06-01T10:16:06Z","type":"event_msg","payload":{"type":"turn_aborted","reason":"interrupted"}})",
         Kind::idle, false, "gpt-5-codex", 4500, 258400, 3800, 300, 2},
    };
    // The same reader serves all steps. A result held over from the shorter file would fail the
    // next step, which a new reader for each line could not show.
    CodexRolloutReader reader;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const auto& step = script[i];
        appendLine(path, step.line);
        const CodexTailInfo info = reader.parseTail(path.string(), kRolloutNow);
        // The index is zero-based into the script. The checks below are EXPECTs, so one run lists
        // every field that is off at a step and still goes on to the later lines.
        SCOPED_TRACE("after line " + std::to_string(i));
        EXPECT_EQ(info.phase.kind(), step.phase);
        EXPECT_EQ(info.modelInferring, step.inferring);
        EXPECT_EQ(info.model, step.model);
        EXPECT_EQ(info.contextTokens, step.context);
        EXPECT_EQ(info.contextWindow, step.window);
        EXPECT_EQ(info.totalInput, step.totalInput);
        EXPECT_EQ(info.totalOutput, step.totalOutput);
        EXPECT_EQ(info.turnCountInWindow, step.turns);
        // Holds from the first step on because every script line has a timestamp, the first one
        // with a fraction of a second.
        EXPECT_TRUE(info.lastTimestamp.has_value());
    }
    // The approval wait carried the call's context.
    std::string tail;
    for (std::size_t i = 0; i <= 5; ++i)
        tail += script[i].line + "\n";
    const auto waiting = parseCodexTail(tail, kRolloutNow);
    // Must be an ASSERT: the next line dereferences the permission, which is only there in the
    // approval phase.
    ASSERT_TRUE(waiting.phase.permission());
    const PermissionContext& ctx = *waiting.phase.permission();
    EXPECT_EQ(ctx.toolUseId, "call_1");
    EXPECT_EQ(ctx.toolName, "shell");
    // The wait starts at the call's own timestamp, not at the time of the parse.
    EXPECT_EQ(ctx.receivedAt, at("2025-06-01T10:15:35Z"));
    ASSERT_TRUE(ctx.toolInput);
    // The call's arguments are JSON inside a JSON string, so they are parsed a second time. The
    // command array ["bash","-lc","rm -rf build"] is then joined with spaces into one string.
    EXPECT_EQ(ctx.toolInput->at("command"), "bash -lc rm -rf build");
    EXPECT_EQ(ctx.toolInput->at("justification"), "clean");
    EXPECT_EQ(waiting.lastTool, "shell");

    // The totals and the quota figures of the usage report.
    const auto last = reader.parseTail(path.string(), kRolloutNow);
    // Cached input is reported beside totalInput, which already has it subtracted: 3800 + 1200
    // gives back the 5000 in the record.
    EXPECT_EQ(last.totalCachedInput, 1200);
    // The last tool outlives its call. The compacted and turn_aborted records that follow leave
    // the name in place.
    EXPECT_EQ(last.lastTool, "request_user_input");
    EXPECT_EQ(last.lastTimestamp, at("2025-06-01T10:16:06Z"));
    ASSERT_TRUE(last.rateLimits);
    // The quota figures carry the time of the token_count record that brought them, 25 seconds
    // before the last line of the file, so their age can be told apart from the session's last
    // activity.
    EXPECT_EQ(last.rateLimits->capturedAt, at("2025-06-01T10:15:41Z"));
    EXPECT_EQ(last.rateLimits->planType, "pro");
    ASSERT_TRUE(last.rateLimits->primary);
    EXPECT_DOUBLE_EQ(last.rateLimits->primary->usedPercent, 12.5);
    // resets_at is in seconds since the epoch; 1748775000 is 2025-06-01T10:50:00Z.
    EXPECT_EQ(last.rateLimits->primary->resetsAt, Time{std::chrono::seconds{1748775000}});
    // Of the 300 minute and the 10080 minute window the longer one is picked, here the secondary,
    // even though it has no reset time.
    EXPECT_EQ(last.rateLimits->longWindow()->windowMinutes, 10080);
}

// Feeds lines straight to parseCodexTail, with no file and no reader, so nothing carries over from
// one call to the next. Every line gets its newline, the last one too, as in a rollout whose
// writer has finished the record.
CodexTailInfo parseLines(std::initializer_list<std::string> lines, CodexTailParseStats* stats = nullptr) {
    std::string tail;
    for (const auto& l : lines)
        tail += l + "\n";
    return parseCodexTail(tail, kRolloutNow, stats);
}

// Processing without inferring is the state a parse starts from, and none of these records moves
// it. An unknown kind still counts as activity: lastTimestamp comes from the "something_new"
// record, and the last line, which has no timestamp, does not clear it.
TEST(CodexTailParse, OnlyMetaAndUnknownKindsStayProcessing) {
    const auto info = parseLines({
        R"({"timestamp":"2025-06-01T10:00:00Z","type":"session_meta","payload":{"id":"x"}})",
        R"({"timestamp":"2025-06-01T10:00:05Z","type":"something_new","payload":{"type":"x"}})",
        R"({"type":"event_msg","payload":{"type":"brand_new_event"}})",
    });
    EXPECT_EQ(info.phase.kind(), Kind::processing);
    EXPECT_FALSE(info.modelInferring);
    EXPECT_EQ(info.lastTimestamp, at("2025-06-01T10:00:05Z"));
}

// Two rules of precedence. Among usage reports the first model named stays, whichever of the two
// keys carries it; a turn_context model is not replaced by a later report.
TEST(CodexTailParse, ModelFromTurnContextBeatsUsageReportsAndFirstReportWins) {
    auto info = parseLines({
        R"({"type":"event_msg","payload":{"type":"token_count","info":{"model":"first"}}})",
        R"({"type":"event_msg","payload":{"type":"token_count","info":{"model_name":"second"}}})",
    });
    EXPECT_EQ(info.model, "first");
    // The closing turn_context has an empty model. It counts as no model at all, so "ctx" survives
    // it.
    info = parseLines({
        R"({"type":"turn_context","payload":{"model_name":"ctx"}})",
        R"({"type":"event_msg","payload":{"type":"token_count","info":{"model":"report"}}})",
        R"({"type":"turn_context","payload":{"model":""}})",
    });
    EXPECT_EQ(info.model, "ctx");
}

TEST(CodexTailParse, TokenFigures) {
    // The info object is spliced into a token_count record below. An empty optional means that the
    // figure must be missing from the result, which is not the same as zero.
    struct Case {
        std::string info;
        std::optional<std::int64_t> context, input, cached, output;
    };
    // Context prefers total_tokens (1500 over 1200) and falls back to input_tokens, where 99.9 is
    // cut to 99; a count of 0 gives no context. Total input is input minus cached: 100 - 40 = 60,
    // and 100 - 300 is held at 0. The cases near the int64 limits would overflow in a plain
    // subtraction, so they must end at 0 or at the largest value. Numbers beyond int64, such as
    // 1e300 or 18446744073709551615, are dropped, as are strings and booleans.
    const std::vector<Case> cases = {
        {R"({"last_token_usage":{"input_tokens":1200,"total_tokens":1500}})", 1500, {}, {}, {}},
        {R"({"last_token_usage":{"input_tokens":0,"total_tokens":0}})", {}, {}, {}, {}},
        {R"({"last_token_usage":{"input_tokens":"1200","total_tokens":true}})", {}, {}, {}, {}},
        {R"({"last_token_usage":{"input_tokens":99.9}})", 99, {}, {}, {}},
        {R"({"total_token_usage":{"input_tokens":100,"cached_input_tokens":300}})", {}, 0, 300, {}},
        {R"({"total_token_usage":{"input_tokens":100,"cache_read_input_tokens":40,"output_tokens":7}})",
         {},
         60,
         40,
         7},
        {R"({"total_token_usage":{"cached_input_tokens":5,"output_tokens":7}})", {}, {}, 5, 7},
        {R"({"total_token_usage":{"input_tokens":-9223372036854775807,"cached_input_tokens":9223372036854775807}})",
         {},
         0,
         9223372036854775807,
         {}},
        {R"({"total_token_usage":{"input_tokens":9223372036854775807,"cached_input_tokens":-9223372036854775807}})",
         {},
         9223372036854775807,
         -9223372036854775807,
         {}},
        {R"({"total_token_usage":{"input_tokens":1e300,"output_tokens":18446744073709551615}})",
         {},
         {},
         {},
         {}},
        {R"({"total_token_usage":"lots"})", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        // The raw JSON names the failing case, as the table has no titles.
        SCOPED_TRACE(c.info);
        const auto info =
            parseLines({R"({"type":"event_msg","payload":{"type":"token_count","info":)" + c.info + "}}"});
        EXPECT_EQ(info.contextTokens, c.context);
        EXPECT_EQ(info.totalInput, c.input);
        EXPECT_EQ(info.totalCachedInput, c.cached);
        EXPECT_EQ(info.totalOutput, c.output);
    }
    // An absent value in a later total clears the field.
    const auto info = parseLines({
        R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":10,"cached_input_tokens":2,"output_tokens":3}}}})",
        R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":20}}}})",
    });
    // Each total_token_usage replaces the whole set of totals. Input is 20 and not 18, because the
    // 2 cached tokens of the earlier report must not be subtracted from the newer one.
    EXPECT_EQ(info.totalInput, 20);
    EXPECT_EQ(info.totalCachedInput, std::nullopt);
    EXPECT_EQ(info.totalOutput, std::nullopt);
}

TEST(CodexTailParse, ContextWindowOnlyAsAnExactInteger) {
    EXPECT_EQ(
        parseLines({R"({"type":"event_msg","payload":{"type":"task_started","model_context_window":1.5}})"})
            .contextWindow,
        std::nullopt);
    EXPECT_EQ(parseLines(
                  {R"({"type":"event_msg","payload":{"type":"task_started","model_context_window":2048.0}})"})
                  .contextWindow,
              2048);
    EXPECT_EQ(parseLines(
                  {R"({"type":"event_msg","payload":{"type":"task_started","model_context_window":"2048"}})"})
                  .contextWindow,
              std::nullopt);
}

// Quota figures are taken whether info is absent or null, and a later token_count without
// rate_limits leaves the earlier ones standing.
TEST(CodexTailParse, RateLimitsWithoutInfoAndCaptureTimeFallsBackToNow) {
    const auto info = parseLines({
        R"({"timestamp":"2025-06-01T10:00:00Z","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":5}}}})",
        R"({"timestamp":"2025-06-01 10:00:09","type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":{"primary":{"used_percent":6}}}})",
        R"({"timestamp":"2025-06-01T10:00:10Z","type":"event_msg","payload":{"type":"token_count","info":{}}})",
    });
    ASSERT_TRUE(info.rateLimits);
    EXPECT_DOUBLE_EQ(info.rateLimits->primary->usedPercent, 6);
    // The second record has a space where the "T" belongs, so its time is unreadable. Its figures
    // still replace the first record's 5 percent, and the time of the parse stands in as their
    // capture time.
    EXPECT_EQ(info.rateLimits->capturedAt, kRolloutNow);
    EXPECT_EQ(info.lastTimestamp, at("2025-06-01T10:00:10Z"));
}

// What a tool call falls back to when its fields are missing: "?" for the name, then "id" for a
// missing call_id, then a generated id, so that an approval wait has a name and an id to show.
TEST(CodexTailParse, ToolCallsWithoutNameOrIds) {
    // The arguments are a plain object here and not JSON in a string; the request for escalation
    // must be found in both forms.
    const auto noName = parseLines(
        {R"({"type":"response_item","payload":{"type":"function_call","arguments":{"sandbox_permissions":"require_escalated"}}})"});
    EXPECT_EQ(noName.lastTool, "?");
    // An ASSERT because the checks below go through the permission pointer, which needs the
    // approval phase.
    ASSERT_EQ(noName.phase.kind(), Kind::waitingForApproval);
    EXPECT_EQ(noName.phase.permission()->toolName, "?");
    // 36 characters are 32 hex digits and 4 hyphens. The value is new for each parse, so only its
    // length can be checked.
    EXPECT_EQ(noName.phase.permission()->toolUseId.size(), 36u);  // a fresh UUID
    // Without a command or a justification among the arguments there is no tool input to show, and
    // it is left unset instead of empty.
    EXPECT_FALSE(noName.phase.permission()->toolInput);
    EXPECT_EQ(noName.phase.permission()->receivedAt, kRolloutNow);

    const auto withId = parseLines(
        {R"({"type":"response_item","payload":{"type":"function_call","name":"shell","id":"fc_9","arguments":"{\"sandbox_permissions\":\"require_escalated\"}"}})"});
    EXPECT_EQ(withId.phase.permission()->toolUseId, "fc_9");

    // A call that asks for no escalation is not a wait for approval. It leaves the phase at
    // processing and does not turn inferring on.
    const auto plain = parseLines(
        {R"({"type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":\"ls\"}"}})"});
    EXPECT_EQ(plain.phase.kind(), Kind::processing);
    EXPECT_FALSE(plain.modelInferring);
}

TEST(CodexTimestamp, StrictForms) {
    // The number is the base for the next check too, which expects the same wall clock time two
    // hours earlier in UTC.
    EXPECT_EQ(parseCodexTimestamp("2025-06-01T10:15:30Z"), Time{std::chrono::seconds{1748772930}});
    // 10:15:30 at +02:00 is 08:15:30 UTC, so the offset is subtracted (7200 seconds), and the
    // fraction is kept to the millisecond.
    EXPECT_EQ(parseCodexTimestamp("2025-06-01T10:15:30.123+02:00"),
              Time{std::chrono::seconds{1748772930 - 7200}} + 123ms);
    // Each entry breaks one rule: the "T" and its case, a zone that must be there and have its
    // colon, a real calendar day and hour, digits after the point, nothing after the zone. The
    // last two are well formed but out of range: a 64-bit clock counting nanoseconds reaches only
    // from about 1677 to 2262, so a conversion would overflow.
    for (const char* bad :
         {"2025-06-01 10:15:30", "2025-06-01T10:15:30", "2025-06-01T10:15:30+0200", "2025-06-01t10:15:30Z",
          "2025-02-30T10:15:30Z", "2025-06-01T10:15:30.Z", "", "2025-06-01T25:00:00Z",
          "2025-06-01T10:15:30Zjunk", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z"})
        EXPECT_FALSE(parseCodexTimestamp(bad)) << bad;
}

// Derives the session key, a front end prefix plus an id, from the identity line and checks the
// fallbacks for each part.
TEST(CodexRolloutMetaParse, FrontEndsIdsAndFields) {
    struct Case {
        std::string payload;
        std::string key;
        bool desktop;
    };
    // The UUID at the end of the file name is the last source for an id before a random one. Only
    // the {"id":7} case gets that far, since its id is not a string.
    const std::string name = "rollout-2025-06-01T10-15-30-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl";
    // The originator is matched without regard to case, and "vscode" is tested before "desktop":
    // "codex desktop vscode" gives codex-vscode and isDesktop stays false. An absent or non-string
    // originator counts as the terminal agent. For the id the order is session_id, sessionId, id,
    // and an empty string is passed over like a missing one.
    const std::vector<Case> cases = {
        {R"({"id":"A","originator":"Codex_VSCode"})", "codex-vscode:A", false},
        {R"({"id":"A","originator":"codex desktop vscode"})", "codex-vscode:A", false},
        {R"({"id":"A","originator":"Codex Desktop"})", "codex-desktop:A", true},
        // The terminal agent and `codex exec` are terminal sessions whatever "source" says: the
        // TUI's background app server writes "source": "vscode" for a session typed in a terminal.
        {R"({"id":"A","originator":"codex-tui"})", "codex-cli:A", false},
        {R"({"id":"A","originator":"codex-tui","source":"cli"})", "codex-cli:A", false},
        {R"({"id":"A","originator":"codex-tui","source":"vscode"})", "codex-cli:A", false},
        {R"({"id":"A","originator":"Codex-TUI","source":"desktop"})", "codex-cli:A", false},
        {R"({"id":"A","originator":"codex_exec","source":"vscode"})", "codex-cli:A", false},
        {R"({"id":"A","originator":"codex_vscode","source":"vscode"})", "codex-vscode:A", false},
        {R"({"id":"A","originator":"Codex Desktop","source":"cli"})", "codex-desktop:A", true},
        {R"({"id":"A","originator":"codex_cli_rs"})", "codex-cli:A", false},
        {R"({"id":"A","originator":42})", "codex-cli:A", false},
        {R"({"id":"A"})", "codex-cli:A", false},
        {R"({"session_id":"S","sessionId":"T","id":"A"})", "codex-cli:S", false},
        {R"({"session_id":"","sessionId":"T","id":"A"})", "codex-cli:T", false},
        {R"({"id":7})", "codex-cli:0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const auto meta =
            parseCodexRolloutMeta(R"({"type":"session_meta","payload":)" + c.payload + "}", name);
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->sessionKey, c.key);
        EXPECT_EQ(meta->isDesktop, c.desktop);
        // No payload in the table has a cwd, so each must give the placeholder.
        EXPECT_EQ(meta->cwd, "?");
    }
    const auto full = parseCodexRolloutMeta(
        R"({"timestamp":"2025-06-01T10:00:00Z","type":"session_meta","payload":{"id":"A","cwd":"/src","cli_version":"0.4","git":{"branch":"main"},"timestamp":"bad"}})",
        name);
    EXPECT_EQ(full->cwd, "/src");
    EXPECT_EQ(full->cliVersion, "0.4");
    EXPECT_EQ(full->gitBranch, "main");
    // The payload's own timestamp is unreadable, so the start time comes from the record around
    // it.
    EXPECT_EQ(full->startedAt, at("2025-06-01T10:00:00Z"));
    // Neither the payload nor the file name holds an id here, so a UUID is generated instead of
    // refusing the record.
    const auto random =
        parseCodexRolloutMeta(R"({"type":"session_meta","payload":{}})", "rollout-no-id.jsonl");
    EXPECT_EQ(random->uuid.size(), 36u);
    // An empty payload object is enough, as the case above shows, but a missing one or an array is
    // not. The last entry fails only because its outer brace is never closed.
    for (const char* bad :
         {R"({"type":"session_meta"})", R"({"type":"session_meta","payload":[]})",
          R"({"type":"turn_context","payload":{}})", R"([1,2])", "{\"type\":\"session_meta\",\"payload\":{}"})
        EXPECT_FALSE(parseCodexRolloutMeta(bad, name)) << bad;
}

TEST(CodexRolloutMetaRead, FirstLineLimitsAndCache) {
    test::TempDir dir;
    CodexRolloutReader reader;
    const auto good = dir.path() / "rollout-a.jsonl";
    appendLine(good, R"({"type":"session_meta","payload":{"id":"A","cwd":"/one"}})");
    ASSERT_TRUE(reader.rolloutMeta(good.string()));
    // Cached: a rewritten first line is not read again while the path is kept.
    std::ofstream(good, std::ios::trunc) << R"({"type":"session_meta","payload":{"id":"B"}})"
                                         << "\n";
    EXPECT_EQ(reader.rolloutMeta(good.string())->uuid, "A");
    // retain drops the cached entry of every path not in the given set. With an empty set the next
    // call has to read the file again and finds "B".
    reader.retain({});
    EXPECT_EQ(reader.rolloutMeta(good.string())->uuid, "B");

    const auto noNewline = dir.path() / "rollout-b.jsonl";
    std::ofstream(noNewline) << R"({"type":"session_meta","payload":{"id":"A"}})";
    // A first line without its newline may still be in the middle of being written, so it is
    // refused even though this one is complete JSON.
    EXPECT_FALSE(reader.rolloutMeta(noNewline.string()));

    const auto huge = dir.path() / "rollout-c.jsonl";
    std::ofstream(huge) << R"({"type":"session_meta","payload":{"id":"A","pad":")"
                        << std::string(600'000, 'x') << "\"}}\n";
    // The line is valid and ends properly; its length of over 600,000 bytes alone gets it refused,
    // which bounds how much is read in search of a line end.
    EXPECT_FALSE(reader.rolloutMeta(huge.string()));

    const auto loop = dir.path() / "rollout-loop.jsonl";
    // A link to itself cannot be opened (too many levels of symbolic links). Both calls must take
    // that as an unreadable file and not throw: no identity, and the initial phase from parseTail.
    fs::create_symlink(loop, loop);
    EXPECT_FALSE(reader.rolloutMeta(loop.string()));
    EXPECT_EQ(reader.parseTail(loop.string(), kRolloutNow).phase.kind(), Kind::processing);
    EXPECT_FALSE(reader.rolloutMeta((dir.path() / "missing.jsonl").string()));
    // Only the good file has an entry. Failed reads are not cached, so those paths are tried again
    // on the next call.
    EXPECT_EQ(reader.metaCacheSize(), 1u);
}

// Malformed lines are skipped one by one (the others still count) and logged once.
TEST(CodexTailParse, BadLinesAreSkippedWithOneLogLine) {
    test::TempDir dir;
    test::LogCapture log;
    const auto path = dir.path() / "rollout-bad.jsonl";
    appendLine(path, R"({"type":"event_msg","payload":{"type":"task_started"}})");
    appendLine(
        path,
        "{\"type\":\"event_msg\",\"payload\":{\"type\":\"agent_message\",\"message\":\"\xff\xfe\"}}");  // invalid
                                                                                                        // UTF-8
    appendLine(path, R"({"type":42,"payload":{"type":"task_complete"}})");
    // From here to the nested brackets the lines are valid text with the wrong shape, or broken
    // JSON. Several contain "task_complete", so a parser that let one through would report idle.
    appendLine(path, R"({"type":"event_msg","payload":"task_complete"})");
    appendLine(path, R"({"type":"event_msg","payload":{"type":["task_complete"]}})");
    appendLine(path, R"(["not","an","object"])");
    appendLine(path, R"({"type":"event_msg","payload":{"type":"task_started"})");  // truncated JSON
    appendLine(path, std::string(2000, '[') + std::string(2000, ']'));             // nested too deeply
    // Only the timestamp is bad here. The record itself counts, which is why 7 of the 9 lines are
    // skipped and not 8.
    appendLine(path, R"({"type":"event_msg","payload":{"type":"agent_reasoning"},"timestamp":17})");
    CodexRolloutReader reader;
    CodexTailParseStats stats;
    const auto info = reader.parseTail(path.string(), kRolloutNow);
    EXPECT_EQ(info.phase.kind(), Kind::processing);
    // Would be false had the agent_message with the invalid bytes been counted.
    EXPECT_TRUE(info.modelInferring);
    // One turn, from the first line; the task_started in the truncated line must not add a second.
    EXPECT_EQ(info.turnCountInWindow, 1);
    EXPECT_FALSE(info.lastTimestamp);

    std::string tail;
    {
        // Read in binary so that the invalid bytes reach the parser unchanged. This second parse
        // is made directly because parseTail does not hand out the statistics.
        std::ifstream in(path, std::ios::binary);
        tail.assign(std::istreambuf_iterator<char>(in), {});
    }
    parseCodexTail(tail, kRolloutNow, &stats);
    EXPECT_EQ(stats.lines, 9u);
    EXPECT_EQ(stats.skipped, 7u);
    // Only the reason for the earliest skipped line is kept; the later ones add to the count.
    EXPECT_EQ(stats.firstSkipReason, "invalid UTF-8");

    const std::string expected =
        "[CodexMonitor] skipped 7 of 9 lines in " + path.string() + " (first: invalid UTF-8)";
    EXPECT_TRUE(log.contains(expected));
    // Re-reading the same window logs nothing new; a new bad line does.
    reader.parseTail(path.string(), kRolloutNow);
    // Changes the outcome to 8 skipped of 10, so the next read has something new to report.
    appendLine(path, "{oops");
    reader.parseTail(path.string(), kRolloutNow);
    std::size_t lines = 0;
    for (const auto& l : log.lines())
        lines += l.starts_with("[CodexMonitor] skipped ");
    // One line for the first read and one after "{oops". The repeated read in between and the
    // direct parse must not have added any.
    EXPECT_EQ(lines, 2u);
}

TEST(CodexTailParse, FileReplacedUnderTheReaderAndTruncatedLastLine) {
    test::TempDir dir;
    const auto path = dir.path() / "rollout-r.jsonl";
    appendLine(path, R"({"type":"event_msg","payload":{"type":"task_complete"}})");
    CodexRolloutReader reader;
    EXPECT_EQ(reader.parseTail(path.string(), kRolloutNow).phase.kind(), Kind::idle);
    // The agent is cut off mid-line: the half line is not a record yet.
    std::ofstream(path, std::ios::app) << R"({"type":"event_msg","payload":{"type":"task_sta)";
    // Still idle: the half line changes neither the phase nor the result of the complete line
    // before it.
    EXPECT_EQ(reader.parseTail(path.string(), kRolloutNow).phase.kind(), Kind::idle);
    // Replaced by a new file under the same path.
    const auto tmp = dir.path() / "new";
    appendLine(tmp, R"({"type":"event_msg","payload":{"type":"task_started"}})");
    // The rename swaps in a different file under the same name in one step. Anything the reader
    // remembered of the old file must not be applied to the new one, or the phase would stay idle.
    fs::rename(tmp, path);
    const auto info = reader.parseTail(path.string(), kRolloutNow);
    EXPECT_EQ(info.phase.kind(), Kind::processing);
    EXPECT_EQ(info.turnCountInWindow, 1);
    fs::remove(path);
    // unreadable: the initial state
    EXPECT_EQ(reader.parseTail(path.string(), kRolloutNow).turnCountInWindow, 0);
}

}  // namespace
}  // namespace kh
