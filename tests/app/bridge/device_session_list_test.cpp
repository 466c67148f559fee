// The device session list: order, ChatGPT rows, inactive rows, the twelve-row frame with the
// exclusive session, state codes and context percentages.

#include "app/bridge/device_session_list.h"

#include "bridge_test_sessions.h"

#include <gtest/gtest.h>

#include <limits>

namespace kh {
namespace {

using namespace std::chrono_literals;
using test::ids;
using test::kT0;
using test::numbered;
using test::session;

// The view holds n conversations whatever the availability, so a test can show that a monitor that
// isn't ready hides rows that do exist.
ChatGPTConversationsView gpt(ChatGPTConversationAvailability availability, int n) {
    ChatGPTConversationsView view;
    view.availability = availability;
    for (int i = 0; i < n; ++i)
        view.conversations.push_back({"chatgpt:" + std::to_string(i), "Chat " + std::to_string(i), 0, false});
    return view;
}

// Leaves both lookup functions unset, which the frame builder must accept. Claude Code rows then
// have an unknown context percentage.
V5SessionsLookups noLookups() {
    return {};
}

// Waiting for input and waiting for approval form one leading group, sorted by activity inside it:
// 100 seconds comes before 200. The two sessions aged 50 seconds keep their source order, hook
// before Codex.
TEST(DeviceSessionListTest, WaitingSessionsFirstThenRecentActivityStable) {
    DeviceSessionSources src;
    src.hookActive = {session("busy", SessionPhase::processing(), 1),
                      session("waits", SessionPhase::waitingForInput(), 100),
                      session("tie-hook", SessionPhase::idle(), 50)};
    src.codexActive = {session("codex-tie", SessionPhase::idle(), 50),
                       session("codex-approve", SessionPhase::waitingForApproval({}), 200)};
    EXPECT_EQ(ids(deviceOrderedSessions(src).list),
              (std::vector<std::string>{"waits", "codex-approve", "busy", "tie-hook", "codex-tie"}));
    EXPECT_FALSE(deviceOrderedSessions(src).inactiveStart);
}

TEST(DeviceSessionListTest, FifteenActivesAndTwoConversations) {
    DeviceSessionSources src;
    src.hookActive = numbered("s", 15);
    src.chatGPT = gpt(ChatGPTConversationAvailability::ready, 2);
    const auto ordered = deviceOrderedSessions(src);
    ASSERT_EQ(ordered.list.size(), 17u);
    // Conversations take the last of the twelve visible rows: two of them start at 12 - 2 = 10.
    // The sessions s10 to s14 move behind them to 12 to 16, hence the i - 2 further down.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ordered.list[i].id, "s" + std::to_string(i));
    EXPECT_EQ(ordered.list[10].displayName(), "GPT Chat 0");
    EXPECT_EQ(ordered.list[11].displayName(), "GPT Chat 1");
    for (int i = 12; i < 17; ++i)
        EXPECT_EQ(ordered.list[i].id, "s" + std::to_string(i - 2));

    const auto frame = v5SessionsFrameData(src, std::nullopt, kT0, noLookups());
    ASSERT_EQ(frame.rows.size(), 12u);
    EXPECT_EQ(frame.rows[10].name, "GPT Chat 0");
    EXPECT_EQ(frame.rows[10].agentId, 1);
    EXPECT_EQ(frame.rows[10].state, 0);  // an active idle row
    // 255 means "none" for both the inactive start and the exclusive index.
    EXPECT_EQ(frame.inactiveStart, 255);
    EXPECT_EQ(frame.exclusiveIndex, 255);

    // At most four conversations, and none unless the monitor is ready.
    src.chatGPT = gpt(ChatGPTConversationAvailability::ready, 6);
    // Six conversations are cut to four, so the list has 15 + 4 = 19 entries and the first
    // conversation sits at 12 - 4 = 8.
    EXPECT_EQ(deviceOrderedSessions(src).list.size(), 19u);
    EXPECT_EQ(deviceOrderedSessions(src).list[8].id, "chatgpt:0");
    for (auto a :
         {ChatGPTConversationAvailability::appNotRunning, ChatGPTConversationAvailability::scanFailed,
          ChatGPTConversationAvailability::accessibilityDenied}) {
        src.chatGPT = gpt(a, 3);
        EXPECT_EQ(deviceOrderedSessions(src).list.size(), 15u);
    }
}

TEST(DeviceSessionListTest, InactiveRowsNewestFirstAtMostFive) {
    DeviceSessionSources src;
    src.hookActive = numbered("a", 3);
    // Hook and Codex sessions are merged by age before the cut to five. The ages 5, 10, 20, 300
    // and 800 stay; "old" at 900 and "codex-w" at 950 drop out.
    src.hookInactive = {session("old", SessionPhase::idle(), 900), session("new", SessionPhase::idle(), 10),
                        session("mid", SessionPhase::ended(), 300)};
    src.codexInactive = {
        session("codex-x", SessionPhase::idle(), 20), session("codex-y", SessionPhase::idle(), 800),
        session("codex-z", SessionPhase::idle(), 5), session("codex-w", SessionPhase::idle(), 950)};
    const auto ordered = deviceOrderedSessions(src);
    // The inactive part begins right after the three active rows, so its start equals their
    // number.
    EXPECT_EQ(ordered.inactiveStart, 3u);
    EXPECT_EQ(ids(ordered.list),
              (std::vector<std::string>{"a0", "a1", "a2", "codex-z", "new", "codex-x", "mid", "codex-y"}));
    const auto frame = v5SessionsFrameData(src, std::nullopt, kT0, noLookups());
    EXPECT_EQ(frame.inactiveStart, 3);
    // Row 6 is "mid", the fourth inactive row (3 + 3), and its ended phase gives 7. Row 4 is
    // "new", a plain inactive session, which gives 3.
    EXPECT_EQ(frame.rows[6].state, 7);  // inactive and ended
    EXPECT_EQ(frame.rows[4].state, 3);

    // Only inactive sessions: they start at 0; approval and error still show.
    DeviceSessionSources idle;
    // This session also has an error set, so its code 5 shows that a pending approval outranks an
    // error.
    auto approval = session("appr", SessionPhase::waitingForApproval({}), 1);
    approval.hasError = true;
    auto failed = session("err", SessionPhase::idle(), 2);
    failed.hasError = true;
    idle.hookInactive = {approval, failed, session("gone", SessionPhase::ended(), 3),
                         session("quiet", SessionPhase::idle(), 4)};
    const auto f2 = v5SessionsFrameData(idle, std::nullopt, kT0, noLookups());
    EXPECT_EQ(f2.inactiveStart, 0);
    std::vector<int> states;
    for (const auto& r : f2.rows)
        states.push_back(r.state);
    EXPECT_EQ(states, (std::vector<int>{5, 6, 7, 3}));

    // Inactive rows beyond the twelfth are not carried: inactive start 255.
    DeviceSessionSources full;
    // Twelve active rows fill indexes 0 to 11, and the first inactive one would be at 12, outside
    // the frame. Removing one active session moves it to 11, the last index that can be reported.
    full.hookActive = numbered("a", 12);
    full.hookInactive = numbered("i", 2, 1000);
    EXPECT_EQ(v5SessionsFrameData(full, std::nullopt, kT0, noLookups()).inactiveStart, 255);
    full.hookActive.pop_back();
    EXPECT_EQ(v5SessionsFrameData(full, std::nullopt, kT0, noLookups()).inactiveStart, 11);
}

TEST(DeviceSessionListTest, ExclusiveIndexAndTheTwelfthRow) {
    DeviceSessionSources src;
    src.hookActive = numbered("s", 20);
    // A selected session beyond the frame is moved into row 11: s14 would be at index 14, so it
    // replaces s11 there and the exclusive index becomes 11. An id that isn't in the list changes
    // no row and gives 255.
    struct Case {
        std::optional<std::string> selected;
        int exclusive;
        std::string row11;
    } cases[] = {
        {std::nullopt, 255, "s11"}, {"s3", 3, "s11"},
        {"s14", 11, "s14"},  // the fifteenth entry replaces the twelfth row
        {"s11", 11, "s11"},         {"nobody", 255, "s11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected.value_or("free"));
        const auto frame = v5SessionsFrameData(src, c.selected, kT0, noLookups());
        ASSERT_EQ(frame.rows.size(), 12u);
        EXPECT_EQ(frame.exclusiveIndex, c.exclusive);
        EXPECT_EQ(frame.rows[11].name, c.row11);
    }
}

TEST(DeviceSessionListTest, StateCodes) {
    // Builds a session in the given phase and lets the callback adjust it. The callback is a
    // generic parameter so that each case can pass its own lambda.
    const auto with = [](SessionPhase phase, auto edit) {
        auto s = session("x", std::move(phase));
        edit(s);
        return s;
    };
    const auto none = [](HookSession&) {};
    // The cases pin down the precedence. Approval beats an error, and an error beats being
    // inactive. An active idle session shows 2 up to and including 60 seconds after completion and
    // 0 from 61. Model inference gives 8 over both processing and compacting.
    struct Case {
        HookSession s;
        bool active;
        int code;
    } cases[] = {
        {with(SessionPhase::waitingForApproval({}), [](HookSession& s) { s.hasError = true; }), true, 5},
        {with(SessionPhase::processing(), [](HookSession& s) { s.hasError = true; }), false, 6},
        {with(SessionPhase::ended(), none), false, 7},
        {with(SessionPhase::processing(), none), false, 3},
        {with(SessionPhase::idle(), [](HookSession& s) { s.completedAt = kT0 - 30s; }), true, 2},
        {with(SessionPhase::idle(), [](HookSession& s) { s.completedAt = kT0 - 60s; }), true, 2},
        {with(SessionPhase::idle(), [](HookSession& s) { s.completedAt = kT0 - 61s; }), true, 0},
        {with(SessionPhase::idle(), none), true, 0},
        {with(SessionPhase::processing(), [](HookSession& s) { s.modelInferring = true; }), true, 8},
        {with(SessionPhase::compacting(), [](HookSession& s) { s.modelInferring = true; }), true, 8},
        {with(SessionPhase::compacting(), none), true, 1},
        {with(SessionPhase::waitingForInput(), none), true, 4},
        {with(SessionPhase::ended(), none), true, 7},
    };
    int i = 0;
    for (const auto& c : cases) {
        // The cases have no names, so a failure is identified by its zero-based position in the
        // table.
        SCOPED_TRACE(i++);
        EXPECT_EQ(v5State(c.s, c.active, kT0), c.code);
    }
}

TEST(DeviceSessionListTest, RowFieldsContextAndColour) {
    auto codex = session("codex-cli:1", SessionPhase::processing(), 10);
    codex.transcriptSnapshot = TranscriptSnapshot{};
    // Codex rows take the percentage from the transcript itself: 50,000 of 200,000 tokens is 25.
    codex.transcriptSnapshot->contextPromptTokens = 50'000;
    codex.transcriptSnapshot->contextLimitTokens = 200'000;
    auto codexNoLimit = session("codex-cli:2", SessionPhase::processing(), 11);
    codexNoLimit.transcriptSnapshot = TranscriptSnapshot{};
    codexNoLimit.transcriptSnapshot->contextPromptTokens = 50'000;
    // A limit of zero can't be divided by, so the row reports 255 for unknown.
    codexNoLimit.transcriptSnapshot->contextLimitTokens = 0;
    auto codexHuge = session("codex-cli:3", SessionPhase::processing(), 12);
    codexHuge.transcriptSnapshot = TranscriptSnapshot{};
    // Multiplying this count by 100 doesn't fit in 64 bits. Half the maximum, rounded down, is
    // slightly under 50 percent of the limit, and the result is cut to 49 rather than rounded up.
    codexHuge.transcriptSnapshot->contextPromptTokens = std::numeric_limits<std::int64_t>::max() / 2;
    codexHuge.transcriptSnapshot->contextLimitTokens = std::numeric_limits<std::int64_t>::max();
    auto titled = session("claude-a", SessionPhase::processing(), 4, 4242);
    titled.transcriptSnapshot = TranscriptSnapshot{};
    // A custom title takes the place of the session's name in the row.
    titled.transcriptSnapshot->customTitle = "My title";

    DeviceSessionSources src;
    // The ages 4, 5, 6 and then 10, 11, 12 fix the rows: Claude Code sessions at 0 to 2 and Codex
    // sessions at 3 to 5.
    src.hookActive = {titled, session("claude-b", SessionPhase::processing(), 5),
                      session("claude-c", SessionPhase::processing(), 6)};
    src.codexActive = {codex, codexNoLimit, codexHuge};

    V5SessionsLookups lookups;
    // The three answers cover a normal value, one too large for the byte and no value at all.
    lookups.claudeContextPercent = [](const std::string& id) -> std::optional<std::int64_t> {
        if (id == "claude-a") return 42;
        if (id == "claude-b") return 300;
        return std::nullopt;
    };
    // Returns 7 only when both the id and the pid match, so the colour check on row 0 also proves
    // that the session's pid reaches the lookup.
    lookups.colorIndex = [](const std::string& id, std::optional<std::int64_t> pid) -> std::uint8_t {
        return id == "claude-a" && pid == 4242 ? 7 : 1;
    };
    const auto frame = v5SessionsFrameData(src, std::nullopt, kT0, lookups);
    ASSERT_EQ(frame.rows.size(), 6u);
    EXPECT_EQ(frame.rows[0].name, "My title");
    EXPECT_EQ(frame.rows[0].agentId, 0);
    EXPECT_EQ(frame.rows[0].ctxPct, 42);
    EXPECT_EQ(frame.rows[0].colorIndex, 7);
    EXPECT_EQ(frame.rows[1].ctxPct, 255);  // 300 counts as unknown
    EXPECT_EQ(frame.rows[2].ctxPct, 255);
    EXPECT_EQ(frame.rows[3].agentId, 1);
    EXPECT_EQ(frame.rows[3].ctxPct, 25);
    EXPECT_EQ(frame.rows[4].ctxPct, 255);
    EXPECT_EQ(frame.rows[5].ctxPct, 49);  // a product beyond 64 bits
    EXPECT_EQ(frame.rows[3].colorIndex, 1);

    // Without a usage manager every Claude Code row is unknown.
    EXPECT_EQ(v5SessionsFrameData(src, std::nullopt, kT0, {}).rows[0].ctxPct, 255);
    // Negative percentages are raised to 0 and 254 is the largest value carried as it is. From 255
    // upwards the byte means unknown, which is why 300 became 255 above.
    EXPECT_EQ(claudeContextByte(-4), 0);
    EXPECT_EQ(claudeContextByte(254), 254);
    EXPECT_EQ(claudeContextByte(255), 255);
}

}  // namespace
}  // namespace kh
