// The hook session store in virtual time: event replay, phases, removal, tiers, the current
// session, pinning, seeding and pruning.

#include "agents/hooks/hook_session_store.h"
#include "agents/hooks/hook_socket_server.h"
#include "agents/hooks/transcript_refresher.h"
#include "base/app_paths.h"
#include "usage/transcript_files.h"

#include "hook_socket_test_util.h"
#include "support/log_capture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <set>

namespace kh {
namespace {

using namespace std::chrono_literals;
using K = SessionPhase::Kind;

// Turns each sink call into one line of text in a single list, so a test can check both the
// arguments and the order between registering, resolving and ending. The tool input is not
// recorded.
struct RecordingApprovals : ClaudeApprovalSink {
    std::vector<std::string> calls;
    void registerClaude(const std::string& s, const std::string& t, const std::string& tool,
                        const std::string& name,
                        const std::optional<std::map<std::string, AnyCodable>>&) override {
        calls.push_back("register " + s + " " + t + " " + tool + " " + name);
    }
    void resolveClaude(const std::string& s, const std::string& t, ApprovalResolveReason r) override {
        // The reason is written as its integer value, so expectations such as "resolve s toolu_9
        // 2" depend on the numbering of ApprovalResolveReason.
        calls.push_back("resolve " + s + " " + t + " " + std::to_string(int(r)));
    }
    void endSession(const std::string& s) override { calls.push_back("end " + s); }
};

// Wires a store to fakes that the test can change at any time. The store is declared last because
// its constructor argument, deps(), reads the server and takes the addresses of the clock and the
// approvals; it is also destroyed first, before what it points to. The callbacks capture this, so
// a fixture must stay where it was built.
struct StoreFixture {
    FakeClock clock;
    test::ServerFixture server;
    std::set<std::int64_t> alivePids;
    std::optional<std::string> selected;
    RecordingApprovals approvals;
    std::vector<std::string> invalidated;
    std::vector<std::string> prompts;
    ClaudeHookSessionStore store;

    explicit StoreFixture(bool startServer = true) : server(startServer), store(deps()) {}
    // Can be called again to build a second store on the same fakes, as the transcript test does
    // after adding requestTranscriptRefresh, which is left unset here.
    HookSessionStoreDeps deps() {
        HookSessionStoreDeps d;
        d.server = server.server.get();
        d.clock = &clock;
        // A pid lives exactly as long as it is in the set. The set starts empty, so a test that
        // needs a live process must add its pid first.
        d.processExists = [this](std::int64_t pid) { return alivePids.count(pid) > 0; };
        d.selectedSessionId = [this] { return selected; };
        d.approvals = &approvals;
        d.invalidateTranscript = [this](const HookSession& s) { invalidated.push_back(s.id); };
        d.promptSubmitted = [this](const std::string& id, const std::optional<std::string>& p) {
            prompts.push_back(id + ":" + p.value_or("<none>"));
        };
        return d;
    }
    // Feeds one event straight into the store, without the socket. Tool, error and prompt are
    // filled in from the event name, so a step carries them just where listed below;
    // PostToolUseFailure, for example, has no tool.
    void send(const std::string& session, const std::string& event, const std::string& status,
              std::optional<std::int64_t> pid = std::nullopt, std::optional<std::string> tty = std::nullopt,
              std::optional<std::string> toolUseId = std::nullopt) {
        HookEvent e;
        e.hookSchema = 2;
        e.sessionId = session;
        e.cwd = "/work/" + session;
        e.event = event;
        e.status = status;
        e.pid = pid;
        e.tty = tty;
        e.toolUseId = toolUseId;
        if (event == "PreToolUse" || event == "PermissionRequest" || event == "PostToolUse") e.tool = "Bash";
        if (event == "StopFailure") e.error = "rate_limit";
        if (event == "UserPromptSubmit") e.prompt = "hello";
        store.handleEvent(e);
    }
    // Gives a pointer into the store's own map, or null when the session is absent. Fetch it again
    // after any call that may remove sessions, since removal leaves the old pointer dangling.
    const HookSession* get(const std::string& id) {
        auto it = store.sessions().find(id);
        return it == store.sessions().end() ? nullptr : &it->second;
    }
    // Applies a snapshot that holds nothing but these two times. They are what the tier and active
    // session tests vary.
    void snapshot(const std::string& id, std::optional<WallTime> mtime,
                  std::optional<WallTime> first = std::nullopt) {
        TranscriptSnapshot t;
        t.transcriptMtime = mtime;
        t.firstTimestamp = first;
        store.applyTranscriptSnapshot(id, t);
    }
};

std::vector<std::string> ids(const std::vector<HookSession>& list) {
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s.id);
    return out;
}

// One session runs through all the steps, so each expectation also rests on the state left by the
// steps before it.
TEST(HookSessionStore, ReplayedSessionGivesThePhases) {
    StoreFixture f;
    struct Step {
        std::string event, status;
        K phase;
        bool inferring;
    };
    // For several events the name outweighs the status: PreCompact with "processing" is still
    // compacting, and Stop is idle with either status. The inferring flag can outlive a phase
    // change: PostToolUse sets it, and it stays true when the next one moves the phase to
    // waitingForInput.
    const std::vector<Step> steps = {
        {"SessionStart", "waiting_for_input", K::waitingForInput, false},
        {"UserPromptSubmit", "processing", K::processing, true},
        {"PreToolUse", "running_tool", K::processing, false},
        {"PermissionRequest", "waiting_for_approval", K::waitingForApproval, false},
        {"PostToolUse", "", K::processing, true},
        {"PostToolUse", "waiting_for_input", K::waitingForInput, true},
        {"PostToolUseFailure", "tool_error", K::processing, true},
        {"Notification", "waiting_for_input", K::waitingForInput, true},
        {"PreCompact", "compacting", K::compacting, true},
        {"PreCompact", "processing", K::compacting, true},
        {"Stop", "waiting_for_input", K::idle, false},
        {"Stop", "processing", K::idle, false},
        {"StopFailure", "turn_error", K::waitingForInput, false},
        {"Mystery", "weird", K::idle, false},
        {"SessionEnd", "ended", K::ended, false},
    };
    test::LogCapture log;
    for (const auto& st : steps) {
        // Moving the clock before each event gives every step its own time, so the lastActivity
        // check proves that this very event refreshed it, the unknown one included.
        f.clock.advance(1s);
        f.send("s1", st.event, st.status, 100, "/dev/pts/3", "toolu_1");
        const HookSession* s = f.get("s1");
        ASSERT_TRUE(s) << st.event;
        EXPECT_EQ(s->phase.kind(), st.phase) << st.event << "/" << st.status;
        EXPECT_EQ(s->modelInferring, st.inferring) << st.event;
        EXPECT_EQ(s->lastActivity, f.clock.now());
    }
    const HookSession* s = f.get("s1");
    // PostToolUseFailure is the one step counted here; StopFailure sets the error fields but does
    // not raise the count.
    EXPECT_EQ(s->toolFailureCount, 1);
    // The error from StopFailure survives the unknown event and SessionEnd that follow, which is
    // why the ending below gets the longer grace period.
    EXPECT_TRUE(s->hasError);
    EXPECT_EQ(s->lastError.value_or(""), "rate_limit");
    EXPECT_TRUE(s->errorEndedAt.has_value());
    EXPECT_TRUE(log.contains("[HookSession] Unknown event/status: event=Mystery status=weird"));
    EXPECT_TRUE(log.contains("[HookSession] Session s1 ended with error — grace period 60s"));
    // Every event ends with the line of the phase it gave.
    std::vector<std::string> phases;
    // Keeps the lines that start with the phase prefix and cuts it off by its byte length, taken
    // from the same literal because the arrow takes more than one byte.
    for (const std::string& line : log.lines())
        if (line.rfind("[HookSession] Session s1 → ", 0) == 0)
            phases.push_back(line.substr(std::string("[HookSession] Session s1 → ").size()));
    EXPECT_EQ(phases, (std::vector<std::string>{"waitingForInput", "processing", "processing",
                                                "waitingForApproval(Bash)", "processing", "waitingForInput",
                                                "processing", "waitingForInput", "compacting", "compacting",
                                                "idle", "idle", "waitingForInput", "idle", "ended"}));
    EXPECT_EQ(f.prompts, (std::vector<std::string>{"s1:hello"}));
    // No session name was ever sent; the expected name s1 equals both the session id and the last
    // part of its cwd "/work/s1".
    EXPECT_EQ(f.approvals.calls.front(), "register s1 toolu_1 Bash s1");
    EXPECT_EQ(f.approvals.calls.back(), "end s1");
    // Removed 61 s after an error ending, not at 60 s.
    f.clock.advance(60s);
    // No prune call is made here: moving the fake clock is enough to run the scheduled removal.
    EXPECT_TRUE(f.get("s1"));
    f.clock.advance(1s);
    EXPECT_FALSE(f.get("s1"));
}

// A normal ending keeps the session for 10 s: still there at 9 s, gone at 10 s.
TEST(HookSessionStore, EndedSessionsLeaveAfterTenSecondsUnlessRevived) {
    StoreFixture f;
    f.send("a", "UserPromptSubmit", "processing");
    f.send("a", "SessionEnd", "ended");
    f.clock.advance(9s);
    EXPECT_TRUE(f.get("a"));
    f.clock.advance(1s);
    EXPECT_FALSE(f.get("a"));

    f.send("b", "UserPromptSubmit", "processing");
    f.send("b", "SessionEnd", "ended");
    f.clock.advance(5s);
    // Revived 5 s after its end, halfway to removal. The 20 s that follow pass the old deadline,
    // so the session survives only if the pending removal no longer applies to it.
    f.send("b", "UserPromptSubmit", "processing");
    f.clock.advance(20s);
    ASSERT_TRUE(f.get("b"));
    EXPECT_EQ(f.get("b")->phase.kind(), K::processing);

    // A first event that ends creates nothing but still ends the coordinator's requests.
    f.send("c", "SessionEnd", "ended");
    EXPECT_FALSE(f.get("c"));
    EXPECT_EQ(f.approvals.calls.back(), "end c");
}

// A new session takes the place of an older one when either the terminal or the pid is the same;
// one match is enough.
TEST(HookSessionStore, NewSessionAbsorbsOlderOfSameTerminalOrProcess) {
    StoreFixture f;
    test::LogCapture log;
    f.send("old-tty-1", "UserPromptSubmit", "processing", 10, "/dev/pts/1");
    f.send("old-pid-2", "UserPromptSubmit", "processing", 20, "/dev/pts/2");
    f.send("keep-333", "UserPromptSubmit", "processing", 30);
    // Has neither pid nor terminal, like bare-777 below. Both must remain, because two missing
    // values do not count as a match.
    f.send("no-ids-4", "UserPromptSubmit", "processing");
    // Same terminal as old-tty-1 but another pid, 11 instead of 10, so the terminal alone decides.
    f.send("new-tty-5", "UserPromptSubmit", "processing", 11, "/dev/pts/1");
    // Same pid as old-pid-2 but another terminal, so the pid alone decides.
    f.send("new-pid-6", "UserPromptSubmit", "processing", 20, "/dev/pts/9");
    f.send("bare-777", "UserPromptSubmit", "processing");
    EXPECT_FALSE(f.get("old-tty-1"));
    EXPECT_FALSE(f.get("old-pid-2"));
    EXPECT_TRUE(f.get("keep-333"));
    EXPECT_TRUE(f.get("no-ids-4"));
    // The log cuts ids to their first eight characters: "old-tty-1" becomes "old-tty-".
    EXPECT_TRUE(log.contains("[HookSession] Absorbed stale session old-tty- into new-tty- (tty match)"));
    EXPECT_TRUE(log.contains("[HookSession] Absorbed stale session old-pid- into new-pid- (pid match)"));
}

// Terminal and last tool are kept when a later event leaves them out, while the agent id is
// overwritten even by a missing value, so an event from the main agent clears the subagent's id.
// The cwd follows the latest event.
TEST(HookSessionStore, FieldsCarriedOrReplaced) {
    StoreFixture f;
    HookEvent e;
    e.hookSchema = 2;
    e.sessionId = "s";
    e.cwd = "/a";
    e.event = "PreToolUse";
    e.status = "running_tool";
    e.tty = "/dev/pts/4";
    e.agentId = "sub-1";
    e.tool = "Edit";
    f.store.handleEvent(e);
    HookEvent next = e;
    next.tty.reset();
    next.agentId.reset();
    next.tool.reset();
    next.cwd = "/b";
    f.store.handleEvent(next);
    const HookSession* s = f.get("s");
    EXPECT_EQ(s->tty.value_or(""), "/dev/pts/4");
    EXPECT_FALSE(s->agentId.has_value());
    EXPECT_EQ(s->lastTool.value_or(""), "Edit");
    EXPECT_EQ(s->cwd, "/b");
}

// Stop as the first event does create a session, unlike SessionEnd. The recorded calls hold just
// the resolve for the event's own tool use id, with reason 2.
TEST(HookSessionStore, StopSettlesItsToolUseAndMarksCompletion) {
    StoreFixture f;
    f.send("s", "Stop", "waiting_for_input", std::nullopt, std::nullopt, "toolu_9");
    EXPECT_EQ(f.get("s")->completedAt, f.clock.now());
    EXPECT_EQ(f.approvals.calls, (std::vector<std::string>{"resolve s toolu_9 2"}));
    // The completion mark is still set by a prune at exactly 60 s and cleared by one at 61 s.
    f.clock.advance(60s);
    f.store.pruneDeadSessions();
    EXPECT_TRUE(f.get("s")->completedAt.has_value());
    f.clock.advance(1s);
    f.store.pruneDeadSessions();
    EXPECT_FALSE(f.get("s")->completedAt.has_value());
}

TEST(HookSessionStore, TiersAtTheirTimeBoundaries) {
    StoreFixture f;
    f.alivePids = {500};
    f.send("work", "UserPromptSubmit", "processing", 500);
    // The first timestamp lies an hour before the last activity, so the session does not fall
    // under the short-lived rule tested at the end.
    f.snapshot("work", f.clock.now(), f.clock.now() - 3600s);
    // Asks the store afresh on each call, since a tier depends on the current time and on live
    // processes and can change without a new event. "out" means the session is in neither list.
    const auto tierOf = [&](const std::string& id) -> std::string {
        const auto [active, inactive] = f.store.partitionedTiers();
        for (const auto& s : active)
            if (s.id == id) return "active";
        for (const auto& s : inactive)
            if (s.id == id) return "inactive";
        return "out";
    };
    f.clock.advance(1799s);
    EXPECT_EQ(tierOf("work"), "active");
    f.clock.advance(2s);  // 1801 s: attached while the process lives
    EXPECT_EQ(tierOf("work"), "active");
    // Nothing but the process changes here: at 1801 s of silence the session drops from active to
    // inactive as soon as its pid is dead.
    f.alivePids.clear();
    EXPECT_EQ(tierOf("work"), "inactive");
    // Set relative to lastActivity to hit the day limit exactly: at 86400 s the session is still
    // listed as inactive, one second later it is in no list.
    f.clock.setWall(f.get("work")->lastActivity + 86400s);
    EXPECT_EQ(tierOf("work"), "inactive");
    f.clock.setWall(f.get("work")->lastActivity + 86401s);
    EXPECT_EQ(tierOf("work"), "out");

    // Idle without a transcript time is left out; waiting for approval is working at any age.
    f.send("idle", "Stop", "");
    EXPECT_EQ(tierOf("idle"), "out");
    f.send("appr", "PermissionRequest", "waiting_for_approval", std::nullopt, std::nullopt, "t");
    // Longer than the 86400 s after which the session above left both lists, yet the approval wait
    // stays active, even with no pid to vouch for it.
    f.clock.advance(100000s);
    EXPECT_EQ(tierOf("appr"), "active");

    // A short-lived session (first time stamp < 30 s before its last activity) is left out when old.
    f.send("short", "UserPromptSubmit", "processing");
    f.snapshot("short", f.clock.now(), f.clock.now() - 10s);
    // 2000 s is past the half hour and no pid keeps the session attached. Its 10 s of life then
    // put it out, where the longer session above became inactive.
    f.clock.advance(2000s);
    EXPECT_EQ(tierOf("short"), "out");
}

// An ended session normally counts for nothing, but one that ended with an error stays visible for
// a while, in the active tier and as the active session alike.
TEST(HookSessionStore, ErrorEndedSessionIsWorkingForSixtySeconds) {
    StoreFixture f;
    f.send("e", "StopFailure", "turn_error");
    f.send("e", "SessionEnd", "ended");
    f.clock.advance(30s);
    EXPECT_EQ(ids(f.store.partitionedTiers().first), (std::vector<std::string>{"e"}));
    EXPECT_EQ(f.store.activeSession()->id, "e");
    // 30 s and 31 s make 61 s since the ending, just past the grace period.
    f.clock.advance(31s);
    EXPECT_TRUE(f.store.partitionedTiers().first.empty());
    EXPECT_FALSE(f.store.activeSession().has_value());
}

TEST(HookSessionStore, InactiveListKeepsTheFiftyNewest) {
    StoreFixture f;
    for (int i = 0; i < 60; ++i) {
        const std::string id = "d" + std::to_string(100 + i);
        f.send(id, "UserPromptSubmit", "processing");
        // Places the first timestamp an hour back, so that none of the sixty is left out as
        // short-lived.
        f.snapshot(id, f.clock.now(), f.clock.now() - 3600s);
        f.clock.advance(1s);
    }
    // The newest session is now 3601 s old and the oldest 3660 s, so with no live process all
    // sixty have left the active tier.
    f.clock.advance(3600s);
    const auto [active, inactive] = f.store.partitionedTiers();
    EXPECT_TRUE(active.empty());
    ASSERT_EQ(inactive.size(), 50u);
    // The ids run from d100 to d159 in order of activity. The list is newest first, so fifty
    // entries end at d110 and the ten oldest, d100 to d109, are cut.
    EXPECT_EQ(inactive.front().id, "d159");
    EXPECT_EQ(inactive.back().id, "d110");
}

TEST(HookSessionStore, ActiveSessionAndPendingApproval) {
    StoreFixture f;
    f.alivePids = {1, 2, 3};
    f.send("appr-old", "PermissionRequest", "waiting_for_approval", 1, std::nullopt, "t1");
    f.clock.advance(1s);
    f.send("appr-new", "PermissionRequest", "waiting_for_approval", 2, std::nullopt, "t2");
    f.clock.advance(1s);
    f.send("busy", "UserPromptSubmit", "processing", 3);
    EXPECT_EQ(f.store.activeSession()->id, "busy");  // newest activity wins over an approval wait
    // The two questions sort in opposite ways: the active session is the newest by activity, while
    // the pending approval is the one that has waited longest.
    EXPECT_EQ(f.store.pendingApproval()->id, "appr-old");

    // A second fixture, so the sessions above cannot compete for the active place.
    StoreFixture g;
    g.alivePids = {7};
    g.send("idle", "Stop", "", 7);
    // The Stop event itself happened just now in both idle cases; what differs is the transcript
    // time, so that time decides whether an idle session still counts.
    g.snapshot("idle", g.clock.now() - 1200s);
    EXPECT_EQ(g.store.activeSession()->id, "idle");  // transcript written 20 min ago
    g.snapshot("idle", g.clock.now() - 2400s);
    EXPECT_FALSE(g.store.activeSession().has_value());  // 40 min ago
    // A fresh transcript time rules out age as the reason, leaving the dead process as the only
    // one.
    g.snapshot("idle", g.clock.now());
    g.alivePids.clear();
    EXPECT_FALSE(g.store.activeSession().has_value());  // its process is gone
    g.send("busy", "UserPromptSubmit", "processing");
    // A processing session without a pid holds the active place for up to two hours: still at 7200
    // s, no longer at 7201 s. This limit is longer than the half hour used for the tiers.
    g.clock.advance(7200s);
    EXPECT_EQ(g.store.activeSession()->id, "busy");
    g.clock.advance(1s);
    EXPECT_FALSE(g.store.activeSession().has_value());
}

// The selected session is pinned and comes first in the list, ahead of sessions with newer
// activity.
TEST(HookSessionStore, PinFollowsTheSelection) {
    StoreFixture f;
    f.selected = "A";
    f.send("A", "UserPromptSubmit", "processing");
    f.send("B", "UserPromptSubmit", "processing");
    f.send("A", "PreToolUse", "running_tool");  // update of a known session: pin check
    EXPECT_EQ(f.store.pinnedSessionId().value_or(""), "A");
    f.clock.advance(1s);
    // B is now one second newer than A, so A can lead the list below only through the pin.
    f.send("B", "PreToolUse", "running_tool");
    EXPECT_EQ(f.store.pinnedSessionId().value_or(""), "A");
    EXPECT_EQ(ids(f.store.activeSessions()), (std::vector<std::string>{"A", "B"}));
    f.selected.reset();
    // Clearing the selection is followed by another event for a known session, which makes the
    // store check the pin again. Without a pin the order is newest first, so B leads.
    f.send("B", "PreToolUse", "running_tool");
    EXPECT_FALSE(f.store.pinnedSessionId().has_value());
    EXPECT_EQ(ids(f.store.activeSessions()), (std::vector<std::string>{"B", "A"}));
}

// A prune removes sessions whose known pid is dead and sets input waits older than 300 s to idle.
// A session without a usable pid cannot be judged dead, so it stays.
TEST(HookSessionStore, PruningDropsDeadPidsAndResetsStaleWaits) {
    StoreFixture f;
    test::LogCapture log;
    f.alivePids = {11, 12};
    f.send("dead", "UserPromptSubmit", "processing", 11);
    f.send("gone-ended", "UserPromptSubmit", "processing", 13);
    f.send("gone-ended", "SessionEnd", "ended", 13);
    f.send("wait", "Notification", "waiting_for_input", 12);
    f.send("nopid", "Notification", "waiting_for_input");
    f.send("weird-pid", "UserPromptSubmit", "processing", -1);
    f.alivePids.erase(11);
    f.store.pruneDeadSessions();
    EXPECT_FALSE(f.get("dead"));
    EXPECT_TRUE(f.get("gone-ended"));  // an ended session waits for its own removal
    EXPECT_TRUE(f.get("weird-pid"));   // a pid outside the valid range counts as none
    // The transcript is invalidated for the pruned session alone, not for those that remain.
    EXPECT_EQ(f.invalidated, (std::vector<std::string>{"dead"}));
    // Far past the 10 s removal of gone-ended, and exactly at the limit for the waits, which must
    // still hold.
    f.clock.advance(300s);
    f.store.pruneDeadSessions();
    EXPECT_FALSE(f.get("gone-ended"));
    EXPECT_EQ(f.get("wait")->phase.kind(), K::waitingForInput);  // exactly 300 s
    // The count is 1 although two sessions are gone by now: gone-ended left through its own
    // removal, not through the prune.
    EXPECT_TRUE(log.contains("[HookSession] Pruned 1 dead sessions"));
    f.clock.advance(1s);
    f.store.pruneDeadSessions();
    EXPECT_EQ(f.get("wait")->phase.kind(), K::idle);
    EXPECT_EQ(f.get("nopid")->phase.kind(), K::idle);
    // The reset counts as activity: the session gets the current time instead of keeping one that
    // is 301 s old.
    EXPECT_EQ(f.get("wait")->lastActivity, f.clock.now());
    EXPECT_TRUE(log.contains("[HookSession] Reset stale waitingForInput for wait"));
}

TEST(HookSessionStore, SeedingAndSyncs) {
    StoreFixture f;
    test::LogCapture log;
    f.alivePids = {1, 2, 3, 4};
    f.send("known-1", "UserPromptSubmit", "processing", 1);
    f.send("known-2", "UserPromptSubmit", "processing", 2);
    // dup-pid carries the pid already held by known-1 and is skipped. new-4a and new-4b share pid
    // 4 with each other but with no session known beforehand, and both are added.
    std::vector<DiscoveredClaudeSession> records = {
        {"dup-pid", "/x", 1, std::nullopt, "n", true, {}, false},
        {"dead", "/x", 9, std::nullopt, "n", false, {}, false},
        {"new-3", "/p/three", 3, "/dev/pts/3", "three", true, {}, false},
        {"new-4a", "/p/four", 4, std::nullopt, std::nullopt, true, {}, false},
        {"new-4b", "/p/four", 4, std::nullopt, std::nullopt, true, {}, false},
    };
    f.store.seedFromDiscoveredSessions(records);
    EXPECT_FALSE(f.get("dup-pid"));
    EXPECT_FALSE(f.get("dead"));
    ASSERT_TRUE(f.get("new-3"));
    EXPECT_EQ(f.get("new-3")->phase.kind(), K::idle);
    EXPECT_EQ(f.get("new-3")->name.value_or(""), "three");
    EXPECT_TRUE(f.get("new-4a") && f.get("new-4b"));
    // The logged number is the total after seeding, two known sessions plus three new ones, not
    // the number added.
    EXPECT_TRUE(log.contains("[HookSession] Seeded 5 sessions from process scan"));
    EXPECT_EQ(f.store.partitionedTiers().first.size(), 2u);  // seeded idle sessions have no snapshot yet

    // Names are matched by pid, not by id: the record "x" with pid 4 renames both sessions that
    // have this pid. The empty name for pid 3 does not erase "three".
    f.store.syncNames({{"x", "/", 4, std::nullopt, "four", true, {}, false},
                       {"y", "/", 3, std::nullopt, "", true, {}, false}});
    EXPECT_EQ(f.get("new-4a")->name.value_or(""), "four");
    EXPECT_EQ(f.get("new-4b")->name.value_or(""), "four");
    EXPECT_EQ(f.get("new-3")->name.value_or(""), "three");

    BackgroundTaskInfo task;
    // Two records for one pid: the later one wins as a whole, so its empty task list replaces the
    // task of the first instead of being merged with it.
    std::vector<DiscoveredClaudeSession> bg = {{"x", "/", 3, std::nullopt, std::nullopt, true, {task}, false},
                                               {"x", "/", 3, std::nullopt, std::nullopt, true, {}, true}};
    f.store.syncBackgroundTasks(bg);
    EXPECT_TRUE(f.get("new-3")->backgroundTasks.empty());
    EXPECT_TRUE(f.get("new-3")->isBackgroundOrphan);
}

TEST(HookSessionStore, MacAnswersAndExpiredApprovalsThroughTheRealServer) {
    StoreFixture f(false);
    test::LogCapture log;
    // Events arrive from the socket, are moved to the main thread and applied.
    HookSocketServer& server = *f.server.server;
    f.alivePids.insert(::getpid());  // the hook script reports its parent, this test, as the agent
    // The other tests hand events directly to the store and do not call this; here the events have
    // to come in through the server.
    f.store.start();
    auto older = test::runHookAsync(
        f.server.path(),
        R"({"hook_event_name":"PermissionRequest","session_id":"sess-mac","cwd":"/p","tool_name":"Bash","tool_input":{"command":"ls"},"tool_use_id":"toolu_a"})");
    auto newer = test::runHookAsync(
        f.server.path(),
        R"({"hook_event_name":"PermissionRequest","session_id":"sess-mac","cwd":"/p","tool_name":"Bash","tool_input":{"command":"pwd"},"tool_use_id":"toolu_b"})");
    // Waits in real time, up to 30 s, until the server holds both requests. The Qt event loop is
    // not run here, so the store gets its turn in the next loop.
    for (int i = 0; i < 3000 && server.pendingPermissionCount("sess-mac") < 2; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.pendingPermissionCount("sess-mac"), 2);
    for (int i = 0; i < 500 && !f.get("sess-mac"); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(f.get("sess-mac"));
    // One more pass, so that the second request's event is applied as well if it was still queued.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.get("sess-mac")->phase.kind(), K::waitingForApproval);

    // The two hooks run concurrently, so either may reach the server first; the test asks the
    // server which one is oldest instead of assuming toolu_a.
    const auto oldestId = server.oldestPendingPermission("sess-mac")->toolUseId.value();
    // Answers the oldest request only. The phase stays at waiting but must now carry the other
    // request's id.
    f.store.approvePermission("sess-mac");
    EXPECT_EQ(f.get("sess-mac")->phase.kind(), K::waitingForApproval);
    EXPECT_NE(f.get("sess-mac")->phase.permission()->toolUseId, oldestId);
    EXPECT_TRUE(log.contains("[HookSession] Next queued permission for sess-mac, 1 remaining"));
    EXPECT_EQ(f.approvals.calls.back(), "resolve sess-mac " + oldestId + " 0");

    // The other request expires on the socket: the phase goes back to processing.
    f.server.virtualMs += 291'000;
    f.store.pruneDeadSessions();
    ASSERT_TRUE(f.get("sess-mac"));
    EXPECT_EQ(f.get("sess-mac")->phase.kind(), K::processing);
    EXPECT_TRUE(log.contains("[HookSession] Cleared expired approval for sess-mac"));
    const auto r1 = older.get();
    const auto r2 = newer.get();
    // Each empty output counts as 1, so a sum of 1 means exactly one hook got a reply, whichever
    // of the two it was.
    EXPECT_EQ(int(r1.out.empty()) + int(r2.out.empty()), 1);  // one allowed, one closed without reply

    // Both requests are settled by now, so this denial has no pending one to answer.
    f.store.denyPermission("sess-mac", std::nullopt);
    EXPECT_TRUE(log.contains("[Perm] Phase updated to processing"));
}

TEST(HookSessionStore, SessionsRunningAtStartGetTheirTranscriptAndShow) {
    // Seeded from the process scan, a session has reported no transcript path: it is looked up
    // in the agent's project folders, else derived from its folder.
    namespace fs = std::filesystem;
    // Clears the remembered failed lookups, so that a miss from an earlier test cannot hide the
    // files created below.
    TranscriptPath::resetMissesForTesting();
    const fs::path projects = AppPaths::home() / ".claude" / "projects";
    // The folder name has nothing to do with the session's cwd "/p/moved", so the file can be
    // found only by searching the project folders for the session id.
    const fs::path moved = projects / "-somewhere-else" / "sess-moved.jsonl";
    const fs::path derived = TranscriptPath::derive("/p/derived", "sess-derived");
    for (const auto& file : {moved, derived}) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << R"({"type":"assistant","timestamp":"2025-06-01T08:00:00Z","requestId":"r1",)"
                            << R"("message":{"model":"claude-sonnet-4-6","usage":{"input_tokens":10}}})"
                            << "\n";
    }
    StoreFixture f;
    f.alivePids = {21, 22, 23};
    auto context = std::make_unique<QObject>();
    // The refresher needs a store to deliver to and the store's callback needs the refresher, so
    // one must come first. The lambda holds this pointer by reference and drops results while it
    // is null; it is set once the store exists.
    ClaudeHookSessionStore* target = nullptr;
    TranscriptRefresher refresher(f.clock, context.get(),
                                  [&](const std::string& id, TranscriptSnapshot snap) {
                                      if (target) target->applyTranscriptSnapshot(id, std::move(snap));
                                  });
    std::vector<std::string> asked;
    HookSessionStoreDeps deps = f.deps();
    deps.requestTranscriptRefresh = [&](const HookSession& s) {
        asked.push_back(s.id + " " + s.transcriptPath.value_or("<none>"));
        refresher.request(s, PricingCatalog::bundledDefaults());
    };
    // A second store beside the fixture's own, which was built without a refresh callback and
    // stays unused here.
    ClaudeHookSessionStore store(std::move(deps));
    target = &store;
    store.seedFromDiscoveredSessions({
        {"sess-moved", "/p/moved", 21, std::nullopt, std::nullopt, true, {}, false},
        {"sess-derived", "/p/derived", 22, std::nullopt, std::nullopt, true, {}, false},
        {"sess-none", "/p/none", 23, std::nullopt, std::nullopt, true, {}, false},
    });
    // Requests come in order of session id, not in the order of the records, where sess-moved was
    // first. sess-none still gets a derived path although no file exists there.
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "sess-derived " + derived.string(),
                         "sess-moved " + moved.string(),
                         "sess-none " + TranscriptPath::derive("/p/none", "sess-none").string(),
                     }));
    // Lets the refresher finish its work; the event passes that follow deliver the queued results
    // to the store on this thread.
    refresher.drain();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // Applied to this store, the sessions with a transcript show in the status tab's lists.
    const auto& sessions = store.sessions();
    ASSERT_TRUE(sessions.at("sess-moved").transcriptSnapshot.has_value());
    ASSERT_TRUE(sessions.at("sess-derived").transcriptSnapshot.has_value());
    EXPECT_FALSE(sessions.at("sess-none").transcriptSnapshot.has_value());
    const auto [active, inactive] = store.partitionedTiers();
    // The sum is checked, not the split: sess-none has no snapshot and appears in neither tier.
    EXPECT_EQ(active.size() + inactive.size(), 2u);
}

TEST(HookSessionStore, TheNumberOfSessionsKeptIsBounded) {
    StoreFixture f;
    test::LogCapture log;
    f.send("waits", "PermissionRequest", "waiting_for_approval", std::nullopt, std::nullopt, "toolu_w");
    // Together with "waits" this makes 41 sessions more than the limit, so s-0 to s-40 are
    // dropped.
    for (std::size_t i = 0; i < ClaudeHookSessionStore::kMaxSessions + 40; ++i) {
        // Gives each session its own activity time, which makes the order of dropping definite.
        // "waits" is the quietest of all and stays only because of its approval.
        f.clock.advance(1s);
        f.send("s-" + std::to_string(i), "UserPromptSubmit", "processing");
    }
    EXPECT_EQ(f.store.sessions().size(), ClaudeHookSessionStore::kMaxSessions);
    // The quietest go first; one waiting for an approval stays.
    EXPECT_TRUE(f.get("waits"));
    EXPECT_FALSE(f.get("s-0"));
    EXPECT_TRUE(f.get("s-" + std::to_string(ClaudeHookSessionStore::kMaxSessions + 39)));
    EXPECT_TRUE(log.contains("[HookSession] Too many sessions; dropped s-0"));

    // Titles from a transcript or the process scan are kept card-sized too.
    TranscriptSnapshot huge;
    // One mebibyte of text each; the store must cut both to their limits when it takes over the
    // snapshot.
    huge.customTitle = std::string(1 << 20, 't');
    huge.lastPromptText = std::string(1 << 20, 'p');
    f.store.applyTranscriptSnapshot("waits", huge);
    EXPECT_LE(f.get("waits")->transcriptSnapshot->customTitle->size(), HookEventBounds::kMaxNameBytes);
    EXPECT_LE(f.get("waits")->transcriptSnapshot->lastPromptText->size(), HookEventBounds::kMaxMessageBytes);
    // No session has pid 7 yet, so this name finds nothing to attach to; the same call is repeated
    // once "named" exists.
    f.store.syncNames({{"x", "/", 7, std::nullopt, std::string(1 << 20, 'n'), true, {}, false}});
    f.send("named", "UserPromptSubmit", "processing", 7);
    f.store.syncNames({{"x", "/", 7, std::nullopt, std::string(1 << 20, 'n'), true, {}, false}});
    EXPECT_LE(f.get("named")->name->size(), HookEventBounds::kMaxNameBytes);
}

}  // namespace
}  // namespace kh
