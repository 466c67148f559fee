// The Codex approval server on a private socket, driven by Python clients (a raw test client and
// the real hook script), with the real coordinator, a recording frame sink and virtual time.

#include "agents/approval/codex_approval_server.h"
#include "agents/approval/approval_coordinator.h"
#include "agents/approval/approval_responders.h"
#include "base/debug_log.h"
#include "base/fd_io.h"
#include "base/local_socket.h"
#include "base/process_runner.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

namespace kh {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Splits client output into lines. A final newline adds no empty entry, and empty output gives an
// empty list, which differs from the single "EOF" printed by a client that was closed without a
// reply.
std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> v;
    std::size_t start = 0;
    while (start < out.size()) {
        auto end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        v.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return v;
}

// The first line a held client reads. A test that expects it before "EOF" shows that the request
// was held and then let go; without it the request was never held.
const std::string kPending = R"({"kind":"pending","wait_seconds":10})";

// Builds a hook line whose command is an array and whose tool input has an additional member,
// "other", that the server must leave out. The extra text is raw JSON members without a leading
// comma.
std::string request(const std::string& session, const std::string& extra = "") {
    return R"({"hook_schema":2,"session_id":")" + session +
           R"(","event":"PermissionRequest","tool_name":"Bash","tool_input":{"command":["make","test"],"other":1},"transcript_path":"/tmp/t.jsonl")" +
           (extra.empty() ? "" : "," + extra) + "}";
}

// Wires the real server and coordinator together and records what comes out: frames for the
// device, prompts and recorded hooks. Members are destroyed in reverse order, so the server goes
// before the coordinator, clock and directory that it was given.
struct CodexFixture {
    test::TempDir dir;
    FakeClock clock;
    ApprovalCoordinator coordinator{&clock};
    std::vector<Bytes> frames;
    std::unique_ptr<CodexApprovalServer> server;
    int changes = 0;
    std::vector<std::string> prompts;
    std::vector<std::string> recorded;

    explicit CodexFixture(const std::function<void(CodexApprovalServerOptions&)>& tweak = {}) {
        CodexApprovalServerOptions o;
        o.path = (dir.path() / "codex.sock").string();
        // Runs before the clock, coordinator and callbacks are set, so a test can change the path
        // or the limits but not the wiring the fixture depends on.
        if (tweak) tweak(o);
        o.clock = &clock;
        o.coordinator = &coordinator;
        o.recordHook = [this](const std::string& key, const nlohmann::json&) { recorded.push_back(key); };
        o.promptSubmitted = [this](const std::string& key, const std::optional<std::string>& p) {
            prompts.push_back(key + "|" + p.value_or("<none>"));
        };
        server = std::make_unique<CodexApprovalServer>(o);
        server->onPendingChanged = [this] { ++changes; };
        // Closes the loop between the two objects: frames go to the recorder, decisions reach the
        // held client through the responder, and the last callback lets the coordinator have the
        // server give up a request by its session key.
        coordinator.configure([this](const Bytes& f) { frames.push_back(f); }, nullptr,
                              std::make_unique<CodexApprovalResponder>(server.get()),
                              [this](const std::string& key) { server->abandon(key); });
        // Start-up is finished here, so a test can look at the listening state as soon as the
        // fixture exists.
        server->start();
        server->drainWorker();
        pump();
    }
    // Runs the Qt events that are waiting on the test's thread and returns without blocking. What
    // reaches the test through the event loop shows up only after a pump.
    static void pump() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // Polls on the real clock, not the fake one, because it waits for other threads and processes.
    // Virtual timers stay where they are however long this takes.
    template <typename Pred>
    bool pumpUntil(Pred pred,
                   std::chrono::milliseconds timeout = 90s) {  // Python starts slowly on a loaded machine
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            pump();
            if (pred()) return true;
            std::this_thread::sleep_for(5ms);
        }
        // One last look, so a condition that came true during the final sleep is not reported as a
        // timeout.
        return pred();
    }
    // Runs the client on its own thread because runProcess blocks while the test must keep
    // pumping. The arguments are captured by copy since the thread outlives this call. A future
    // from std::async waits in its destructor, so a test that stops early still waits for its
    // client, with the fixture declared before it still alive.
    std::future<ProcessResult> client(const std::string& line, const std::string& mode, int seconds = 20) {
        return std::async(std::launch::async, [=, path = server->path()] {
            ProcessOptions o;
            // The process gets 60 seconds more than the client's own wait, so a slow Python start
            // does not get it killed before it can report.
            o.timeout = std::chrono::seconds(seconds + 60);
            return runProcess({"python3", KH_CODEX_TEST_CLIENT, path, line, mode, std::to_string(seconds)},
                              o);
        });
    }
    // Like client(), but runs the real hook script, which takes its payload on stdin and finds
    // this test's socket through the environment variable.
    std::future<ProcessResult> hookScript(const std::string& payload) {
        return std::async(std::launch::async, [=, path = server->path()] {
            ProcessOptions o;
            o.timeout = 120s;
            o.stdinData = payload;
            o.environment["KESTRELIA_CODEX_SOCKET"] = path;
            return runProcess({"python3", KH_CODEX_HOOK_SCRIPT}, o);
        });
    }
    // Keeps the event loop turning while the process runs. A plain get() would block the thread on
    // which the decision is handled, and a client waiting for that decision could not end.
    ProcessResult finish(std::future<ProcessResult>& f) {
        pumpUntil([&] { return f.wait_for(0s) == std::future_status::ready; }, 120s);
        return f.get();
    }
    // Frames are numbered in the order they were sent. at() throws if the frame has not arrived,
    // so wait for the count first.
    ApprovalRequestFrame requestFrame(std::size_t i) const {
        return *ApprovalFrameCodec::decodeApprovalRequest(frames.at(i)).value;
    }
    ApprovalResolvedFrame resolvedFrame(std::size_t i) const {
        return *ApprovalFrameCodec::decodeApprovalResolved(frames.at(i)).value;
    }
    // Answers as the device would, with an encoded response frame. The jump in time moves the
    // shared virtual clock, so any test that counts seconds has to allow for it.
    void device(std::uint16_t id, ApprovalDecision d) {
        clock.advance(ApprovalCoordinator::kDeviceSettleTime);  // read on the device first
        coordinator.handleDeviceFrame(ApprovalFrameCodec::encodeApprovalResponse({id, d}));
    }
};

TEST(CodexApprovalServer, SocketIsPrivateAndRemovedWhenDone) {
    // Kept outside the block because the fixture, and the server that knows the path, are gone by
    // the second check.
    std::string path;
    {
        CodexFixture f;
        path = f.server->path();
        ASSERT_TRUE(f.server->isListening());
        struct stat st {};
        // lstat does not follow links, so a symbolic link to a socket would fail the type check.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        // The mask removes the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    struct stat st {};
    EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST(CodexApprovalServer, DecisionFromTheDeviceReachesTheHeldClient) {
    CodexFixture f;
    auto c = f.client(request("abc-123", R"("turn_id":"turn-1")"), "wait");
    ASSERT_TRUE(f.pumpUntil([&] { return f.frames.size() == 1; }));
    // A plain session id is filed under the "codex-cli:" prefix, and the same key is used later to
    // respond or abandon.
    ASSERT_EQ(f.server->pending().count("codex-cli:abc-123"), 1u);
    // A reference into the server's own map: it must not be used once the decision below has
    // removed the entry.
    const auto& p = f.server->pending().at("codex-cli:abc-123");
    EXPECT_EQ(p.context.toolUseId, "turn-1");
    EXPECT_EQ(p.context.toolInput->size(), 1u);  // only the copied members
    // The command arrived as the array ["make","test"] and is joined with a space.
    EXPECT_EQ(p.context.toolInput->at("command"), "make test");
    const auto frame = f.requestFrame(0);
    EXPECT_EQ(frame.agentId, 1);
    EXPECT_EQ(frame.expiresInSec, 10);
    EXPECT_EQ(frame.sessName(), "Codex");
    EXPECT_EQ(frame.body(), "command: make test");
    EXPECT_EQ(frame.flags & 0x04, 0x04);  // Bash never offers always-allow
    f.device(frame.reqId, ApprovalDecision::allow);
    const auto r = f.finish(c);
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{kPending, R"({"decision":"allow"})", "EOF"}));
    EXPECT_TRUE(f.server->pending().empty());
    // Frame 0 was the request; frame 1 tells the device how it ended.
    EXPECT_EQ(f.resolvedFrame(1).outcome(), ApprovalOutcome::judgedAllow);
    EXPECT_EQ(f.recorded, std::vector<std::string>{"codex-cli:abc-123"});
}

TEST(CodexApprovalServer, DismissClosesWithoutDecisionAndPruneAfter75Seconds) {
    CodexFixture f;
    auto c = f.client(request("codex-desktop:d1"), "wait");
    ASSERT_TRUE(f.pumpUntil([&] { return f.frames.size() == 1; }));
    EXPECT_EQ(f.server->pending().count("codex-desktop:d1"), 1u);  // "codex-" ids stay as they are
    f.device(f.requestFrame(0).reqId, ApprovalDecision::dismiss);
    EXPECT_EQ(lines(f.finish(c).out), (std::vector<std::string>{kPending, "EOF"}));
    // The registry answers a dismiss with no actions, so this frame comes from the request being
    // let go afterwards, not from the decision itself.
    EXPECT_EQ(f.resolvedFrame(1).outcome(), ApprovalOutcome::resolvedElsewhere);

    // Thirty real seconds of patience in the client, while the time that ages the request is
    // virtual and passes at once.
    auto held = f.client(request("old"), "wait", 30);
    ASSERT_TRUE(f.pumpUntil([&] { return f.server->pending().size() == 1; }));
    const int before = f.changes;
    // Exactly 75 seconds is not yet too old; a request has to be older than that when the sweep
    // looks at it. The next five seconds bring it to 80.
    f.clock.advance(75s);  // filed at t; the tick at t + 75 s keeps it
    CodexFixture::pump();
    EXPECT_EQ(f.server->pending().size(), 1u);
    f.clock.advance(5s);
    CodexFixture::pump();
    EXPECT_TRUE(f.server->pending().empty());
    // Dropping the request is announced once; the steps that left it in place must not announce
    // anything.
    EXPECT_EQ(f.changes, before + 1);
    EXPECT_EQ(lines(f.finish(held).out), (std::vector<std::string>{kPending, "EOF"}));
}

TEST(CodexApprovalServer, ScriptCloseDropsTheRequestAndALateAnswerIsHarmless) {
    CodexFixture f;
    auto c = f.client(request("gone"), "pending-then-close");
    // The script may close (and its request be dropped) within one turn of the loop.
    ASSERT_TRUE(f.pumpUntil([&] { return f.frames.size() >= 1; }));
    f.finish(c);
    ASSERT_TRUE(f.pumpUntil([&] { return f.server->pending().empty(); }));
    // The second frame clears the device, which would otherwise go on showing a request nobody
    // waits for.
    ASSERT_TRUE(f.pumpUntil([&] { return f.frames.size() == 2; }));
    EXPECT_EQ(f.resolvedFrame(1).outcome(), ApprovalOutcome::resolvedElsewhere);
    f.server->respond("codex-cli:gone", "allow");  // logged, nothing written

    // An answer that races the script's close: written to a closed peer without a signal.
    auto c2 = f.client(request("race"), "pending-then-close");
    // Two frames belong to the first client, so the third is the new request.
    ASSERT_TRUE(f.pumpUntil([&] { return f.frames.size() >= 3; }));
    f.finish(c2);
    // Sleeps without pumping, so news of the close that arrives now stays queued and the answer is
    // sent while the server may still have the request on file.
    std::this_thread::sleep_for(100ms);
    f.server->respond("codex-cli:race", "deny", "no");
    f.server->drainWorker();
    CodexFixture::pump();
    EXPECT_TRUE(f.server->pending().empty());
}

TEST(CodexApprovalServer, StrayByteNeitherEndsTheRequestNorSpins) {
    CodexFixture f;
    auto c = f.client(request("stray"), "stray");
    ASSERT_TRUE(f.pumpUntil([&] { return f.frames.size() == 1; }));
    std::this_thread::sleep_for(300ms);  // the byte has arrived
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    // The test's own thread sleeps through the measured span, so processor time used in it comes
    // from the process's other threads, the worker among them.
    std::this_thread::sleep_for(600ms);
    ::getrusage(RUSAGE_SELF, &after);
    // User plus system time of the whole process, in milliseconds.
    const auto cpuMs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
    };
    EXPECT_LT(cpuMs(after) - cpuMs(before), 300.0);  // a spinning worker would burn the whole 600 ms
    CodexFixture::pump();
    // The extra byte must not count as a close: the request is still pending and can be answered
    // below.
    ASSERT_EQ(f.server->pending().size(), 1u);
    f.device(f.requestFrame(0).reqId, ApprovalDecision::deny);
    EXPECT_EQ(lines(f.finish(c).out), (std::vector<std::string>{kPending, R"({"decision":"deny"})", "EOF"}));
}

TEST(CodexApprovalServer, InvalidLinesAndPromptsGetNoReply) {
    CodexFixture f;
    // In order: an old schema number, the schema as a string, no session id, an empty one, a JSON
    // array instead of an object, and a good request that never gets its newline.
    const std::vector<std::pair<std::string, std::string>> invalid{
        {R"({"hook_schema":1,"session_id":"a"})", "wait"},
        {R"({"hook_schema":"2","session_id":"a"})", "wait"},
        {R"({"hook_schema":2})", "wait"},
        {R"({"hook_schema":2,"session_id":""})", "wait"},
        {R"([1,2])", "wait"},
        {request("a"), "no-newline"},
    };
    for (const auto& [line, mode] : invalid) {
        auto c = f.client(line, mode);
        // No pending line comes before the EOF, so the server closed these without ever holding
        // them.
        EXPECT_EQ(lines(f.finish(c).out), std::vector<std::string>{"EOF"}) << line;
    }
    auto p =
        f.client(R"({"hook_schema":2,"session_id":"s9","event":"UserPromptSubmit","prompt":"hi"})", "wait");
    EXPECT_EQ(lines(f.finish(p).out), std::vector<std::string>{"EOF"});
    ASSERT_TRUE(f.pumpUntil([&] { return !f.prompts.empty(); }));
    // The prompt is passed on under the prefixed session key, although its sender gets no reply
    // and nothing is sent to the device.
    EXPECT_EQ(f.prompts, std::vector<std::string>{"codex-cli:s9|hi"});
    EXPECT_TRUE(f.server->pending().empty());
    EXPECT_TRUE(f.frames.empty());
}

TEST(CodexApprovalServer, ASecondRequestOfTheSessionReplacesTheFirst) {
    CodexFixture f;
    // Both requests carry the same session and turn id, so they have the same registry key. The
    // first must be settled before the second is registered; otherwise the registry would return
    // the pending id and build no new frame.
    auto first = f.client(request("twice", R"("turn_id":"t")"), "wait");
    ASSERT_TRUE(f.pumpUntil([&] { return f.frames.size() == 1; }));
    const auto firstId = f.requestFrame(0).reqId;
    auto second = f.client(request("twice", R"("turn_id":"t")"), "wait");
    EXPECT_EQ(lines(f.finish(first).out), (std::vector<std::string>{kPending, "EOF"}));
    // The three frames are the first request, its resolution and the second request, in that
    // order.
    ASSERT_TRUE(f.pumpUntil([&] { return f.frames.size() == 3; }));
    EXPECT_EQ(f.resolvedFrame(1), (ApprovalResolvedFrame{firstId, 2}));
    const auto secondId = f.requestFrame(2).reqId;
    EXPECT_NE(secondId, firstId);
    // A late answer to the first request never reaches the second.
    f.device(firstId, ApprovalDecision::allow);
    // A response to a settled id draws one more resolved frame for that id, and the held request
    // stays as it was.
    ASSERT_TRUE(f.pumpUntil([&] { return f.frames.size() == 4; }));
    EXPECT_EQ(f.resolvedFrame(3), (ApprovalResolvedFrame{firstId, 2}));
    EXPECT_EQ(f.server->pending().size(), 1u);
    f.device(secondId, ApprovalDecision::deny);
    EXPECT_EQ(lines(f.finish(second).out),
              (std::vector<std::string>{kPending, R"({"decision":"deny"})", "EOF"}));
}

TEST(CodexApprovalServer, RealHookScriptHandsTheDecisionToCodex) {
    struct Case {
        ApprovalDecision decision;
        std::string output;
    };
    // The comparison is exact, with the spaces after colons and commas that Python's json module
    // writes by default and no final newline. A dismiss prints nothing.
    const std::vector<Case> cases{
        {ApprovalDecision::allow,
         R"({"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision": {"behavior": "allow"}}})"},
        {ApprovalDecision::deny,
         R"({"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision": {"behavior": "deny", "message": "Denied by user"}}})"},
        {ApprovalDecision::dismiss, ""},
    };
    for (const auto& c : cases) {
        CodexFixture f;
        // Here the command is a plain string, unlike the array in request(); both forms end up as
        // a "command:" line in the body.
        auto script = f.hookScript(
            R"({"session_id":"019a-cafe","turn_id":"turn-9","hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"cargo test","description":"run tests"},"cwd":"/w","transcript_path":"/tmp/r.jsonl"})");
        ASSERT_TRUE(f.pumpUntil([&] { return f.frames.size() == 1; }));
        EXPECT_EQ(f.requestFrame(0).body(), "command: cargo test\ndescription: run tests");
        f.device(f.requestFrame(0).reqId, c.decision);
        const auto r = f.finish(script);
        // The script ends with status 0 for a denial and a dismissal too; the decision travels in
        // its output alone.
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.output);
    }
}

// Qt messages of the Codex approval category, collected while the test runs.
struct CodexLog {
    // The mutex and the list are static because Qt takes a plain function pointer as its handler:
    // the lambda cannot capture the object. The lock is needed since messages may come from
    // several threads.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> v;
        return v;
    }
    QtMessageHandler previous;
    CodexLog() {
        // Info messages of this category are switched on so that they reach the handler.
        QLoggingCategory::setFilterRules("com.brightmoor.KestreliaHost.CodexApproval.info=true");
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            std::lock_guard lock(mutex());
            lines().push_back(text.toStdString());
        });
    }
    // The old handler goes back first, so no new message is routed here while the list is emptied
    // for the next user.
    ~CodexLog() {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        std::lock_guard lock(mutex());
        lines().clear();
    }
    // Looks for the whole message, not a part of it.
    bool contains(const std::string& line) {
        std::lock_guard lock(mutex());
        return std::find(lines().begin(), lines().end(), line) != lines().end();
    }
};

TEST(CodexApprovalServer, HookCloseLogsTheKeyOfTheDroppedRequest) {
    // The key is read after its entry is gone: it must be a copy, not the map's own (a long key,
    // so it lives outside the entry; AddressSanitizer reports the read of freed memory).
    CodexLog log;
    // Declared after the log, so the server shuts down while messages are still being collected.
    CodexFixture f;
    const std::string session = "session-with-a-rather-long-identifier-0001";
    auto c = f.client(request(session), "pending-then-close");
    ASSERT_TRUE(f.pumpUntil([&] { return f.frames.size() >= 1; }));
    f.finish(c);
    ASSERT_TRUE(f.pumpUntil([&] { return f.server->pending().empty(); }));
    // The message shows the first 20 characters of the key: ten for "codex-cli:" and ten of the
    // session, giving "codex-cli:session-wi".
    EXPECT_TRUE(
        log.contains("pending dropped (hook disconnected) " + ("codex-cli:" + session).substr(0, 20)));
}

TEST(CodexApprovalServer, HeldRequestsAreCapped) {
    // A cap of two lets three clients reach the limit.
    CodexFixture f([](CodexApprovalServerOptions& o) { o.maxHeld = 2; });
    // The held clients wait for their answers as long as the rest takes on a busy machine.
    auto a = f.client(request("cap-a"), "wait", 240);
    auto b = f.client(request("cap-b"), "wait", 240);
    ASSERT_TRUE(f.pumpUntil([&] { return f.server->pending().size() == 2; }));
    f.server->drainWorker();
    // Past the cap the request is closed unanswered: Codex then asks in its own prompt.
    auto over = f.client(request("cap-c"), "wait");
    // EOF without a pending line: the third request was turned away before being held.
    EXPECT_EQ(lines(f.finish(over).out), std::vector<std::string>{"EOF"});
    CodexFixture::pump();
    EXPECT_EQ(f.server->pending().size(), 2u);
    EXPECT_EQ(f.frames.size(), 1u);  // the device is given one request at a time
    // A prompt submission still goes through.
    auto p = f.client(R"({"hook_schema":2,"session_id":"cap-p","event":"UserPromptSubmit","prompt":"hi"})",
                      "wait");
    EXPECT_EQ(lines(f.finish(p).out), std::vector<std::string>{"EOF"});
    ASSERT_TRUE(f.pumpUntil([&] { return !f.prompts.empty(); }));
    // Answers go straight to the server by key. The device has been given one of the two requests,
    // so the other could not be answered through it yet.
    f.server->respond("codex-cli:cap-a", "allow");
    f.server->respond("codex-cli:cap-b", "deny");
    EXPECT_EQ(lines(f.finish(a).out), (std::vector<std::string>{kPending, R"({"decision":"allow"})", "EOF"}));
    EXPECT_EQ(lines(f.finish(b).out), (std::vector<std::string>{kPending, R"({"decision":"deny"})", "EOF"}));
}

// Counts all threads of this process but not its child processes, so the Python clients do not
// distort the figure.
double cpuMs() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
           (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

// Whatever arrives on stdin, the hook script ends with status 0 and no output, so Codex goes on
// and asks in its own prompt.
TEST(CodexApprovalServer, HookScriptEndsQuietlyOnAnyPayload) {
    struct Case {
        const char* name;
        std::string payload;
    };
    const std::vector<Case> cases{
        {"arrays nested 100,000 deep", std::string(100'000, '[') + std::string(100'000, ']')},
        {"objects nested 100,000 deep in a field",
         R"({"session_id":"s","hook_event_name":"PermissionRequest","tool_input":)" +
             [] {
                 // Builds well-formed JSON: 100,000 opened objects, the value 1, and as many
                 // closing braces. The depth is the one unusual thing about it.
                 std::string t;
                 for (int i = 0; i < 100'000; ++i)
                     t += R"({"a":)";
                 return t + "1" + std::string(100'000, '}');
             }() +
             "}"},
        {"not UTF-8", "{\"session_id\":\"\xff\"}"},
        {"not an object", "[1,2,3]"},
        {"empty", ""},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions o;
        o.timeout = 60s;
        o.stdinData = c.payload;
        // Nothing listens at this path, so a payload the script does accept must end just as
        // quietly when the connection fails.
        o.environment["KESTRELIA_CODEX_SOCKET"] = (dir.path() / "none.sock").string();
        const ProcessResult r = runProcess({"python3", KH_CODEX_HOOK_SCRIPT}, o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST(CodexApprovalServer, AcceptPausesInsteadOfSpinningWhenDescriptorsRunOut) {
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    // A low limit makes the descriptors quick to use up. The minimum is needed because the soft
    // limit may not exceed the hard one.
    low.rlim_cur = std::min<rlim_t>(512, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &low);
    {
        CodexFixture f;
        // Created before the table is filled, when a descriptor can still be had.
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0);
        // Every free descriptor taken: the connection waits in the queue, accept fails. The log's
        // writer is done first: it holds its file open while it writes a batch, and the descriptor
        // it frees afterwards would let the server accept.
        ASSERT_TRUE(DebugLog::flush());
        std::vector<int> fill;
        const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        fill.push_back(base);
        // Duplicates one descriptor until the call fails, which means that the process has none
        // left.
        for (int fd; (fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0)) >= 0;)
            fill.push_back(fd);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, f.server->path().c_str(), sizeof addr.sun_path - 1);
        // Connecting succeeds without an accept, because the kernel keeps the connection in the
        // listen queue.
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        std::this_thread::sleep_for(100ms);
        const double before = cpuMs();
        std::this_thread::sleep_for(600ms);
        const double used = cpuMs() - before;
        // Gives the descriptors back. The virtual clock is not advanced, so the server has to take
        // up accepting again by itself, and the prompt arriving below proves that it did.
        for (int fd : fill)
            ::close(fd);
        EXPECT_LT(used, 300.0);  // a spinning worker burns the whole 600 ms
        const std::string line =
            R"({"hook_schema":2,"session_id":"late","event":"UserPromptSubmit","prompt":"p"})"
            "\n";
        ::send(client, line.data(), line.size(), MSG_NOSIGNAL);
        EXPECT_TRUE(f.pumpUntil([&] { return !f.prompts.empty(); }, 20s));
        ::close(client);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(CodexApprovalServer, PathHeldBySomethingElseIsReportedAndRetried) {
    std::filesystem::path taken;
    std::vector<SocketListenerStatus> seen;
    CodexFixture* fixture = nullptr;
    test::TempDir dir;
    taken = dir.path() / "codex.sock";
    // An ordinary file now occupies the socket path before the server starts.
    std::ofstream(taken) << "someone else's";
    CodexFixture f([&](CodexApprovalServerOptions& o) {
        o.path = taken.string();
        // Retries run on the virtual clock, so each advance of 1000 ms below makes one attempt
        // due.
        o.retryInterval = Millis(1000);
    });
    fixture = &f;
    // The fixture has already started the server, so the first report may have come before this
    // callback was set. That is why the next wait asks for the status instead of looking at the
    // recorded list.
    f.server->onListenerStatusChanged = [&](const SocketListenerStatus& s) { seen.push_back(s); };
    ASSERT_TRUE(f.pumpUntil(
        [&] { return f.server->listenerStatus().state == SocketListenerStatus::State::pathTaken; }));
    const auto status = f.server->listenerStatus();
    EXPECT_EQ(status.path, taken.string());
    ASSERT_TRUE(status.holder);
    EXPECT_EQ(status.holder->kind, SocketPathHolder::Kind::file);
    // The test created the file itself, so the reported owner is its own user.
    EXPECT_EQ(status.holder->uid, static_cast<std::uint32_t>(::geteuid()));
    EXPECT_FALSE(f.server->isListening());
    // Still taken at the next try: nothing new is reported.
    f.clock.advance(Millis(1000));
    f.server->drainWorker();
    CodexFixture::pump();
    EXPECT_FALSE(f.server->isListening());
    // Removing the file changes nothing at once; the server notices at its next try, after the
    // clock moves.
    std::filesystem::remove(taken);
    f.clock.advance(Millis(1000));
    ASSERT_TRUE(fixture->pumpUntil([&] { return f.server->isListening(); }));
    ASSERT_TRUE(f.pumpUntil(
        [&] { return f.server->listenerStatus().state == SocketListenerStatus::State::listening; }));
    EXPECT_EQ(seen.back().state, SocketListenerStatus::State::listening);
    // A full request and answer show that the late listener really serves clients, beyond
    // reporting that it listens.
    auto c = f.client(request("after-retry"), "wait");
    ASSERT_TRUE(f.pumpUntil([&] { return f.frames.size() == 1; }));
    f.server->respond("codex-cli:after-retry", "allow");
    EXPECT_EQ(lines(f.finish(c).out), (std::vector<std::string>{kPending, R"({"decision":"allow"})", "EOF"}));
}

// A flood of connections that send nothing: each one past the read slots pushes out the one idle
// for longest. Every dropped connection is counted, in far fewer lines than connections.
TEST(CodexApprovalServer, ConnectionsDroppedForWantOfSlotsAreLoggedOnceASecond) {
    test::LogCapture log;
    // A long silence limit, so that the drops counted here come from the lack of slots and not
    // from connections that were quiet for too long.
    CodexFixture f([](CodexApprovalServerOptions& o) { o.readSilence = 60s; });
    constexpr std::size_t kClients = 400;
    constexpr std::size_t kSlots = 64;  // connections read at the same time
    const std::string prefix = "[CodexApproval] All read slots busy; dropped ";
    // Holds the client ends open; a closed one would free its slot and spoil the count.
    std::vector<UniqueFd> silent;
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kClients; ++i) {
        LocalConnection c = connectLocalSocket(f.server->path(), 5s);
        ASSERT_TRUE(c.ok()) << c.errorNumber;
        silent.emplace_back(c.fd);
    }
    // Sums up the log: how many drop lines there are, how many connections they report together,
    // and how many other lines mention read slots. stoul reads the number after the prefix and
    // stops at the text behind it.
    const auto dropped = [&] {
        std::size_t lines = 0, count = 0, other = 0;
        for (const auto& l : log.lines()) {
            if (l.rfind(prefix, 0) == 0) {
                ++lines;
                count += std::stoul(l.substr(prefix.size()));
            } else if (l.find("read slots") != std::string::npos) {
                ++other;
            }
        }
        return std::tuple{lines, count, other};
    };
    const auto end = std::chrono::steady_clock::now() + 30s;
    // With 400 clients and 64 slots, 336 connections have to be dropped. The wait ends there, and
    // the check below wants exactly that number.
    while (std::get<1>(dropped()) < kClients - kSlots && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    const auto [lines, count, other] = dropped();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(count, kClients - kSlots);
    // One line at the first drop, then at most one a second.
    EXPECT_LE(lines, static_cast<std::size_t>(seconds.count()) + 2) << seconds.count() << " s";
    EXPECT_EQ(other, 0u);
}

TEST(CodexApprovalServer, HookScriptWaitsWhileTheListenQueueIsFull) {
    test::TempDir dir;
    const std::string path = (dir.path() / "full.sock").string();
    // The smallest useful queue, and nobody accepts from it until the script has been seen
    // waiting.
    auto listener = listenLocalSocket(path, 1);
    ASSERT_TRUE(listener.ok()) << listener.error;
    std::vector<int> queued;  // non-blocking connects until the queue has no room left
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        // On a non-blocking socket a full queue makes connect fail instead of wait. The first
        // failure therefore marks the point where there is no more room.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    auto script = std::async(std::launch::async, [&] {
        ProcessOptions o;
        o.timeout = 60s;
        o.stdinData = R"({"session_id":"queued","hook_event_name":"UserPromptSubmit","prompt":"hi"})";
        o.environment["KESTRELIA_CODEX_SOCKET"] = path;
        return runProcess({"python3", KH_CODEX_HOOK_SCRIPT}, o);
    });
    EXPECT_EQ(script.wait_for(700ms), std::future_status::timeout);  // waiting for room, not gone
    // Closing the clients does not empty the queue: their connections stay in it until accepted,
    // so the loop below has to take them out before the script gets in.
    for (int fd : queued)
        ::close(fd);
    std::string all;
    std::vector<int> accepted;
    // Until the script's line arrives (Python may start slowly on a busy machine).
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (all.find("queued") == std::string::npos && std::chrono::steady_clock::now() < end) {
        const auto peer = acceptLocalPeer(listener.fd);
        if (peer.fd >= 0) accepted.push_back(peer.fd);
        // Reads from each accepted connection into one string. The fillers sent nothing, so what
        // collects there is the script's line.
        for (int fd : accepted)
            readAvailable(fd, all, 1 << 20);
        std::this_thread::sleep_for(5ms);
    }
    for (int fd : accepted)
        ::close(fd);
    ::close(listener.fd);
    EXPECT_NE(all.find(R"("session_id":"queued")"), std::string::npos);
    // The result is read after the sockets are closed, since the script may be waiting for its
    // connection to end.
    EXPECT_EQ(script.get().exitCode, 0);
}

// A request left to Codex's own prompt stays known until something shows the prompt answered.
TEST(CodexApprovalServer, AHandedBackRequestIsAwaitedUntilTheSessionMovesOn) {
    CodexFixture f;
    // Stands in for the session log that Codex writes; the server watches it for signs that the
    // prompt was answered.
    const fs::path log = f.dir.path() / "rollout-x.jsonl";
    std::ofstream(log) << "{}\n";
    const auto line = [&](const std::string& id) {
        return R"({"hook_schema":2,"session_id":")" + id +
               R"(","event":"PermissionRequest","tool_name":"Bash","transcript_path":")" + log.string() +
               "\"}";
    };
    // Files a request and has it leave the server without a decision, either given up by key or by
    // growing older than 75 seconds. It returns once the client has ended and nothing is pending.
    const auto handBack = [&](const std::string& id, const char* how) {
        auto c = f.client(line(id), "wait");
        ASSERT_TRUE(f.pumpUntil([&] { return f.server->pending().count("codex-cli:" + id) == 1; }));
        if (std::string(how) == "abandon") f.server->abandon("codex-cli:" + id);
        if (std::string(how) == "prune") {
            f.clock.advance(80s);
            CodexFixture::pump();
        }
        f.finish(c);
        ASSERT_TRUE(f.pumpUntil([&] { return f.server->pending().empty(); }));
    };
    // Passes no log path, so the request has to be found by its session key alone.
    const auto awaited = [&](const std::string& id) {
        return f.server->awaitingNativeAnswer("codex-cli:" + id, std::nullopt).has_value();
    };

    handBack("a", "abandon");
    EXPECT_TRUE(awaited("a"));
    EXPECT_TRUE(f.server->awaitingNativeAnswer("other", log.string()));     // found by its log too
    std::ofstream(log, std::ios::app) << "{\"type\":\"response_item\"}\n";  // Codex records the answer
    // The log has grown since the request was handed back, which counts as the answer. The second
    // call shows that the request stays forgotten.
    EXPECT_FALSE(awaited("a"));
    EXPECT_FALSE(awaited("a"));

    handBack("b", "prune");
    // The log already holds the line added above, yet this request is awaited: only what is
    // written after the hand-back counts.
    EXPECT_TRUE(awaited("b"));
    // A prompt of the session: the user is past Codex's prompt.
    auto prompt =
        f.client(R"({"hook_schema":2,"session_id":"b","event":"UserPromptSubmit","prompt":"go"})", "wait");
    f.finish(prompt);
    ASSERT_TRUE(f.pumpUntil([&] { return f.prompts.size() == 1; }));
    // The log was not touched this time, so the prompt submission alone ended the wait.
    EXPECT_FALSE(awaited("b"));

    // Answered here: Codex gets the decision and never asks.
    auto answered = f.client(line("c"), "wait");
    ASSERT_TRUE(f.pumpUntil([&] { return f.server->pending().count("codex-cli:c") == 1; }));
    f.server->respond("codex-cli:c", "deny");
    f.finish(answered);
    EXPECT_FALSE(awaited("c"));
}

}  // namespace
}  // namespace kh
