// The hook socket server against real Unix sockets, fed by the real hook script.

#include "hook_socket_test_util.h"

#include "support/log_capture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <fstream>

namespace kh {
namespace {

using namespace std::chrono_literals;
using test::eventDoc;
using test::RawClient;
using test::runHook;
using test::runHookAsync;
using test::ServerFixture;

// Exercises a live HookSocketServer from two sides: the hook script, started on the JSON that
// payload() builds, and RawClient, which sends documents in the server's own format. Tests wait on
// the sink for a cumulative event count before reading events, and call drain() so that queued
// server work is finished before exact counts or log lines are checked. Permission requests differ
// from the other events: their connection stays open until it is answered, cancelled or pruned.
// The extra text is spliced in as raw JSON members, without a leading comma and without escaping.
std::string payload(const std::string& event, const std::string& extra = "") {
    return R"({"hook_event_name":")" + event +
           R"(","session_id":"sess-0001-abcdef","cwd":"/work/proj","transcript_path":"/home/u/.claude/t.jsonl",)"
           R"("permission_mode":"default")" +
           (extra.empty() ? "" : "," + extra) + "}";
}

// One row pairs a hook event with the status the server should see for it. The extra field goes
// through payload() unescaped, so it must be valid JSON members on its own.
struct ScriptCase {
    std::string event;
    std::string extra;
    std::string status;  // empty: the script sends nothing
};

// The rows run one after another, so arrival order equals table order with the silent rows left
// out. Of the 12 rows two have an empty status, which leaves 10 events expected at the end.
TEST(HookScript, EveryEventReachesTheServerWithItsStatus) {
    ServerFixture f;
    const std::vector<ScriptCase> cases = {
        {"SessionStart", R"("source":"startup")", "waiting_for_input"},
        {"UserPromptSubmit", R"x("prompt":"修一下 bug; rm -rf $(whoami)")x", "processing"},
        {"PreToolUse", R"("tool_name":"Bash","tool_input":{"command":"ls"},"tool_use_id":"toolu_01")",
         "running_tool"},
        {"PostToolUse", R"("tool_name":"Bash","tool_input":{"command":"ls"},"tool_use_id":"toolu_01")",
         "processing"},
        {"PostToolUseFailure", R"("tool_name":"Bash","error":"exit 1")", "tool_error"},
        {"Notification", R"("notification_type":"idle_prompt","message":"waiting")", "waiting_for_input"},
        {"Notification", R"("notification_type":"permission_prompt","message":"needs ok")", ""},
        {"Stop", R"("stop_hook_active":false)", "waiting_for_input"},
        {"StopFailure", R"("error":"rate_limit")", "turn_error"},
        {"PreCompact", R"("trigger":"auto")", "compacting"},
        {"SessionEnd", R"("reason":"exit")", "ended"},
        {"SomethingNew", "", ""},
    };
    std::size_t expected = 0;
    for (const auto& c : cases) {
        const auto r = runHook(f.path(), payload(c.event, c.extra));
        ASSERT_TRUE(r.ok()) << c.event << " " << r.err;
        EXPECT_EQ(r.out, "") << c.event;
        // A silent row gives nothing to wait for; if it did send something, the exact count after
        // the loop would be too high.
        if (c.status.empty()) continue;
        ++expected;
        ASSERT_TRUE(f.sink.waitFor(expected)) << c.event;
        // The last event belongs to this row because the earlier rows were already waited for and
        // no other script is running.
        const HookEvent e = f.sink.events().back();
        EXPECT_EQ(e.event, c.event);
        EXPECT_EQ(e.status, c.status) << c.event;
        EXPECT_EQ(e.hookSchema, 2);
        EXPECT_EQ(e.sessionId, "sess-0001-abcdef");
        EXPECT_EQ(e.cwd, "/work/proj");
        EXPECT_EQ(e.transcriptPath.value_or(""), "/home/u/.claude/t.jsonl");
        EXPECT_TRUE(e.pid.has_value()) << c.event;
    }
    // waitFor() proves only that at least this many events arrived. Draining first makes the
    // equality check catch surplus ones too.
    f.server->drain();
    EXPECT_EQ(f.sink.size(), expected);
    const auto events = f.sink.events();
    // Quotes aside, the prompt holds shell syntax and non-ASCII text, and it has to arrive byte
    // for byte.
    EXPECT_EQ(events[1].prompt.value_or(""), "修一下 bug; rm -rf $(whoami)");
    EXPECT_EQ(events[2].tool.value_or(""), "Bash");
    EXPECT_EQ(events[2].toolUseId.value_or(""), "toolu_01");
    EXPECT_EQ(events[2].toolInput->at("command"), "ls");
    // Index 7 is StopFailure although it is row 8 counting from zero: the silent permission_prompt
    // row before it produced no event, so later rows shift down by one.
    EXPECT_EQ(events[7].error.value_or(""), "rate_limit");
}

// Whatever goes wrong on the way to the server, the script must exit with success. The three cases
// are a missing path, a regular file at the path, and input that is not JSON.
TEST(HookScript, NoServerOrForeignFileEndsQuietly) {
    test::TempDir dir;
    const std::string path = (dir.path() / "none.sock").string();
    auto r = runHook(path, payload("Stop"));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, "");
    std::ofstream(path) << "not a socket";
    // A permission request is the kind that waits for a reply, so this also shows that the script
    // ends when there is nobody to reply.
    r = runHook(path, payload("PermissionRequest", R"("tool_name":"Bash","tool_use_id":"t")"));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, "");
    r = runHook(path, "not json");
    EXPECT_TRUE(r.ok());
}

TEST(HookSocketServer, SocketIsPrivateAndForeignPathIsNotReplaced) {
    ServerFixture f;
    struct stat st {};
    // lstat() does not follow links, so the checks apply to the entry at the path itself.
    ASSERT_EQ(::lstat(f.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask strips the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    test::TempDir dir;
    const std::string path = (dir.path() / "taken.sock").string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the server looks at the path.
    std::ofstream(path) << "keep me";
    test::LogCapture log;
    HookSocketServerOptions o;
    o.path = path;
    HookSocketServer other(o);
    other.start([](const HookEvent&) {});
    // The outcome of start() is read after draining, once the server's queued work has run.
    other.drain();
    EXPECT_FALSE(other.isListening());
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
    EXPECT_TRUE(
        log.contains("[HookSocket] Refusing to replace " + path + ": it is not a socket of this user"));
}

// Four clients connect and one of them delivers a valid document. The others fail in two distinct
// ways, undecodable and stale, which the log lines tell apart.
TEST(HookSocketServer, SplitSendsAndSchemas) {
    ServerFixture f;
    test::LogCapture log;
    const std::string good = eventDoc("Stop", "waiting_for_input");
    {  // half a document and then nothing: the read window ends it, and it fails to decode
        RawClient c(f.path());
        // The first 40 characters end inside the session id, right after "sess-0001", so the JSON
        // is cut in the middle of a string.
        c.send(good.substr(0, 40));
        EXPECT_TRUE(c.readToEnd().has_value());
    }
    {  // written at once and half-closed: handled
        RawClient c(f.path());
        c.send(good + "\n");
        c.halfClose();
        // readToEnd() gives nullopt when the connection stays open, which becomes "x" here.
        // Comparing with the empty string therefore proves both that the server closed and that it
        // sent no reply.
        EXPECT_EQ(c.readToEnd().value_or("x"), "");
    }
    ASSERT_TRUE(f.sink.waitFor(1));
    {
        RawClient c(f.path());
        // This document is well formed and differs in its schema number, so it is turned away as
        // stale and does not add to the parse failures.
        c.send(eventDoc("Stop", "waiting_for_input", "", "old-schema", 1));
        c.halfClose();
        EXPECT_EQ(c.readToEnd().value_or("x"), "");
    }
    {
        RawClient c(f.path());
        // The schema is the string "2" instead of a number, which counts as a decoding failure
        // rather than as a version mismatch.
        c.send(R"({"hook_schema":"2","session_id":"s","cwd":"/","event":"Stop","status":"x"})");
        c.halfClose();
        EXPECT_EQ(c.readToEnd().value_or("x"), "");
    }
    f.server->drain();
    EXPECT_EQ(f.sink.size(), 1u);
    EXPECT_TRUE(log.contains("[HookSocket] Rejecting stale hook schema 1"));
    // Two failures are expected, the truncated document and the string schema. Each comparison
    // adds 0 or 1 to the sum.
    int parseFailures = 0;
    for (const auto& l : log.lines())
        parseFailures += l == "[HookSocket] Failed to parse event";
    EXPECT_EQ(parseFailures, 2);
}

TEST(HookSocketServer, SilentClientDoesNotHoldUpOthers) {
    ServerFixture f;
    // The silent client connects before the hook runs, so a server that read its clients strictly
    // in turn would be busy with this one first.
    RawClient silent(f.path());
    ASSERT_TRUE(silent.connected());
    // A hook event sent while the silent client is being read still arrives.
    const auto r = runHook(f.path(), payload("Stop"));
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(f.sink.waitFor(1));
    // The silent client is closed after its read window, without a reply and without an event.
    EXPECT_EQ(silent.readToEnd(10s).value_or("x"), "");
    f.server->drain();
    EXPECT_EQ(f.sink.size(), 1u);
}

TEST(HookSocketServer, OversizedMessageIsDropped) {
    test::TempDir dir;
    // The server is built by hand because ServerFixture offers no way to set a message limit.
    HookSocketServerOptions o;
    o.path = (dir.path() / "s.sock").string();
    o.maxMessageBytes = 1000;
    test::EventSink sink;
    HookSocketServer server(o);
    // The sink is captured by reference, since its mutex makes it uncopyable. It is declared
    // before the server and so outlives it.
    server.start([&](const HookEvent& e) { sink(e); });
    server.drain();
    RawClient c(o.path);
    // The filler alone is 2000 bytes against a limit of 1000, so the document is too long whatever
    // its other fields add.
    c.send(eventDoc("Stop", "idle", R"("message":")" + std::string(2000, 'x') + "\""));
    c.halfClose();
    // Only the end of the connection matters here. readToEnd() treats a read error like an end of
    // file, so a reset caused by unread bytes passes as well.
    EXPECT_TRUE(c.readToEnd().has_value());
    server.drain();
    EXPECT_EQ(sink.size(), 0u);
}

// This request carries no tool_use_id, and its tool_input keys stand in the opposite order from
// those in kPreTool. Matching the two must therefore compare the input by content and not by its
// text.
const std::string kPermission =
    R"("tool_name":"Bash","tool_input":{"description":"list","command":"ls -la"})";
const std::string kPreTool = R"("tool_name":"Bash","tool_input":{"command":"ls -la","description":"list"})";

// Two identical tool uses leave two ids behind, and requests without an id take them in order of
// arrival: toolu_A first, then toolu_B.
TEST(HookSocketServer, RequestWithoutIdTakesCachedIdAndIsAnsweredById) {
    ServerFixture f;
    ASSERT_TRUE(runHook(f.path(), payload("PreToolUse", kPreTool + R"(,"tool_use_id":"toolu_A")")).ok());
    ASSERT_TRUE(runHook(f.path(), payload("PreToolUse", kPreTool + R"(,"tool_use_id":"toolu_B")")).ok());
    ASSERT_TRUE(f.sink.waitFor(2));
    // The script blocks until its request is answered, so it has to run in the background while
    // the test goes on to answer it.
    auto first = runHookAsync(f.path(), payload("PermissionRequest", kPermission));
    // Waiting here before starting the second script fixes the order. Run side by side, either
    // request could claim toolu_A.
    ASSERT_TRUE(f.sink.waitFor(3));
    auto second = runHookAsync(f.path(), payload("PermissionRequest", kPermission));
    ASSERT_TRUE(f.sink.waitFor(4));
    const auto events = f.sink.events();
    EXPECT_EQ(events[2].toolUseId.value_or(""), "toolu_A");
    EXPECT_EQ(events[3].toolUseId.value_or(""), "toolu_B");
    EXPECT_EQ(f.server->pendingPermissionCount("sess-0001-abcdef"), 2);

    f.server->respondToPermission("toolu_A", "allow", std::nullopt,
                                  std::vector{PermissionRuleUpdate::sessionAllow("Bash")});
    // get() returns once the script has ended, which shows that answering toolu_A released this
    // request while toolu_B is still unanswered.
    const auto r1 = first.get();
    ASSERT_TRUE(r1.ok()) << r1.err;
    const auto out1 = nlohmann::json::parse(r1.out);
    EXPECT_EQ(out1["hookSpecificOutput"]["hookEventName"], "PermissionRequest");
    EXPECT_EQ(out1["hookSpecificOutput"]["decision"]["behavior"], "allow");
    EXPECT_EQ(out1["hookSpecificOutput"]["decision"]["updatedPermissions"][0]["rules"][0]["toolName"],
              "Bash");
    EXPECT_EQ(out1["hookSpecificOutput"]["decision"]["updatedPermissions"][0]["destination"], "session");

    f.server->respondToPermission("toolu_B", "deny", std::string("Denied by user via KestreliaDialix"));
    const auto r2 = second.get();
    ASSERT_TRUE(r2.ok());
    const auto out2 = nlohmann::json::parse(r2.out);
    EXPECT_EQ(out2["hookSpecificOutput"]["decision"]["behavior"], "deny");
    EXPECT_EQ(out2["hookSpecificOutput"]["decision"]["message"], "Denied by user via KestreliaDialix");
    EXPECT_EQ(f.server->pendingPermissionCount("sess-0001-abcdef"), 0);
}

// With no cached id to borrow, the request cannot be answered by id later, so the server closes it
// at once and shows nothing to the handler.
TEST(HookSocketServer, RequestWithoutAnyIdIsRefused) {
    ServerFixture f;
    test::LogCapture log;
    // A finished tool use leaves no id behind for a later identical request.
    ASSERT_TRUE(runHook(f.path(), payload("PreToolUse", kPreTool + R"(,"tool_use_id":"toolu_done")")).ok());
    ASSERT_TRUE(runHook(f.path(), payload("PostToolUse", kPreTool + R"(,"tool_use_id":"toolu_done")")).ok());
    ASSERT_TRUE(f.sink.waitFor(2));
    // A blocking call is enough because the refusal ends the script. Its empty output means that
    // no decision was made.
    const auto r = runHook(f.path(), payload("PermissionRequest", kPermission));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out, "");
    f.server->drain();
    // The two events are the tool use and its completion; the refused request did not become a
    // third.
    EXPECT_EQ(f.sink.size(), 2u);
    EXPECT_TRUE(log.contains("[Socket] ⚠️ Empty toolUseId — dropping permission request"));
    // The log shortens the session id to its first eight characters, "sess-000".
    EXPECT_TRUE(log.contains(
        "[HookSocket] Permission request missing tool_use_id, session=sess-000 — not showing in UI"));
}

TEST(HookSocketServer, AnswerBySessionTakesTheOldest) {
    ServerFixture f;
    test::LogCapture log;
    auto older =
        runHookAsync(f.path(), payload("PermissionRequest", kPermission + R"(,"tool_use_id":"toolu_old")"));
    ASSERT_TRUE(f.sink.waitFor(1));
    // The fixture's clock stands still unless it is moved, so without this step both requests
    // would carry the same time and neither would be the older one.
    f.virtualMs += 1000;
    auto newer =
        runHookAsync(f.path(), payload("PermissionRequest", kPermission + R"(,"tool_use_id":"toolu_new")"));
    ASSERT_TRUE(f.sink.waitFor(2));
    EXPECT_EQ(f.server->oldestPendingPermission("sess-0001-abcdef")->toolUseId.value_or(""), "toolu_old");
    // The return value names the request that was answered, which lets a caller that knows just
    // the session learn the tool use id.
    EXPECT_EQ(f.server->respondToPermissionBySession("sess-0001-abcdef", "allow").value_or(""), "toolu_old");
    EXPECT_EQ(f.server->pendingPermissionCount("sess-0001-abcdef"), 1);
    const auto r = older.get();
    EXPECT_EQ(nlohmann::json::parse(r.out)["hookSpecificOutput"]["decision"]["behavior"], "allow");
    EXPECT_FALSE(f.server->respondToPermissionBySession("someone-else", "allow").has_value());
    EXPECT_TRUE(log.contains("[Socket] ⚠️ No pending permission found for session someone-!"));
    EXPECT_TRUE(log.contains("[HookSocket] No pending permission for session someone-"));

    // Cancel: closed without a reply; a later answer for that id does nothing.
    f.server->cancelPendingPermission("toolu_new");
    const auto rn = newer.get();
    EXPECT_TRUE(rn.ok());
    EXPECT_EQ(rn.out, "");
    f.server->respondToPermission("toolu_new", "allow");
    f.server->drain();
    EXPECT_EQ(f.server->pendingPermissionCount("sess-0001-abcdef"), 0);
}

// Both requests arrive at virtual time 0. At 290,000 ms they are still held, and at 290,500 ms
// both are dropped, so the limit itself does not count as expired.
TEST(HookSocketServer, HeldRequestsArePrunedAfter290SecondsOfVirtualTime) {
    ServerFixture f;
    RawClient a(f.path());
    a.send(eventDoc("PermissionRequest", "waiting_for_approval", R"("tool":"Bash","tool_use_id":"toolu_1")"));
    // Half-closing marks the end of the message. The server must not take it for a client that has
    // left, as the request has to stay pending.
    a.halfClose();
    RawClient b(f.path());
    b.send(eventDoc("PermissionRequest", "waiting_for_approval", R"("tool":"Bash","tool_use_id":"toolu_2")"));
    b.halfClose();
    ASSERT_TRUE(f.sink.waitFor(2));
    f.virtualMs += 290'000;
    EXPECT_TRUE(f.server->pruneExpiredPermissions().empty());
    f.virtualMs += 500;
    const auto pruned = f.server->pruneExpiredPermissions();
    // The result lists one session id for each dropped request, so a session with two of them
    // appears twice.
    EXPECT_EQ(pruned, (std::vector<std::string>{"sess-0001-abcdef", "sess-0001-abcdef"}));
    EXPECT_EQ(a.readToEnd().value_or("x"), "");
    EXPECT_EQ(f.server->pendingPermissionCount("sess-0001-abcdef"), 0);
}

// Writing to a socket whose peer has closed raises SIGPIPE by default, which would end the whole
// test process instead of failing one check.
TEST(HookSocketServer, AnsweringAGoneClientDoesNotRaiseSigpipe) {
    ServerFixture f;
    {
        RawClient a(f.path());
        a.send(eventDoc("PermissionRequest", "waiting_for_approval", R"("tool":"Bash","tool_use_id":"t1")"));
        a.halfClose();
        // Both requests must be registered before the scope closes the clients; otherwise there
        // would be nothing pending to answer.
        ASSERT_TRUE(f.sink.waitFor(1));
        RawClient b(f.path());
        b.send(eventDoc("PermissionRequest", "waiting_for_approval", R"("tool":"Bash","tool_use_id":"t2")"));
        b.halfClose();
        ASSERT_TRUE(f.sink.waitFor(2));
    }  // both clients are gone
    f.server->respondToPermission("t1", "allow", std::string(200000, 'r'));
    f.server->drain();  // the answer by id runs on the worker; let it finish first
    f.virtualMs += 10;
    // With t1 already settled, the answer by session falls to t2, which covers the second way of
    // replying to a closed peer.
    f.server->respondToPermissionBySession("sess-0001-abcdef", "deny");
    f.server->drain();
    EXPECT_EQ(f.server->pendingPermissionCount("sess-0001-abcdef"), 0);
}

TEST(HookSocketServer, HealthCheckRestartsAfterTheSocketFileIsDeleted) {
    ServerFixture f;
    test::LogCapture log;
    // The first check runs against a healthy server and must leave it alone, so that a restart
    // seen later is due to the missing file.
    f.server->ensureRunning();
    f.server->drain();
    EXPECT_FALSE(log.contains("[Socket] Health check failed, restarting server"));
    // Unlinking removes the name while the listening descriptor stays open, hence exists=0
    // together with alive=1 in the log line below.
    ASSERT_EQ(::unlink(f.path().c_str()), 0);
    f.server->ensureRunning();
    f.server->drain();
    EXPECT_TRUE(log.contains("[HookSocket] Socket health check failed: exists=0 alive=1 — restarting"));
    EXPECT_TRUE(f.server->isListening());
    // A listening flag alone would not show that the path is back, so a real hook has to reach the
    // server through it.
    ASSERT_TRUE(runHook(f.path(), payload("Stop")).ok());
    EXPECT_TRUE(f.sink.waitFor(1));
}

}  // namespace
}  // namespace kh
