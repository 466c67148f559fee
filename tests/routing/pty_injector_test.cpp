// The terminal injector: phase gate, process checks and the wrapper's answers, with real
// processes (copies of a real program under agent-like names) and the real shipped wrapper.

#include "routing/pty_injector.h"

#include <gtest/gtest.h>

#include "routing/reply_server.h"
#include "routing/wrapped_agent.h"

namespace kh {
namespace {

using Kind = FallbackReason::Kind;
using test::TempDir;

// Builds a session from the three fields these tests vary; the others keep their defaults.
HookSession session(std::string id, SessionPhase phase, std::optional<std::int64_t> pid) {
    HookSession s;
    s.id = std::move(id);
    s.phase = std::move(phase);
    s.pid = pid;
    return s;
}

// Only the tool name varies, because the phase gate treats approvals differently depending on the
// tool that asks. The use id is a fixed filler.
SessionPhase approvalOf(std::string tool) {
    PermissionContext p;
    p.toolUseId = "t1";
    p.toolName = std::move(tool);
    return SessionPhase::waitingForApproval(p);
}

// A copy of /bin/sleep under `relative` name, running until the test ends.
class NamedProcess {
public:
    // The program check goes by the path of the executable, so a harmless program is copied to the
    // wanted path and run from there. Each path may be used once per directory, since copy_file
    // throws when the target exists.
    NamedProcess(const TempDir& dir, const std::string& relative) {
        const auto path = dir.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::copy_file("/bin/sleep", path);
        pid_ = fork();
        if (pid_ == 0) {
            // The argument of 60 seconds bounds the child's life even if the destructor never
            // runs. If exec fails, _exit keeps the child from carrying on as a second test
            // process.
            execl(path.c_str(), path.c_str(), "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Wait until the exec has happened (the exe link names the copy).
        for (int i = 0; i < 400; ++i) {
            // Between fork and exec the child still shows the test's own executable, and a probe
            // at that point would judge the wrong program. The loop gives up after 400 × 5 ms = 2
            // s, leaving the test's own checks to report the mismatch.
            if (probeProcess(pid_).snapshot.comm == path.string()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The waitpid after the kill reaps the child; without it a zombie would stay behind until the
    // test program ends.
    ~NamedProcess() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// The stub probe counts its calls and reports every process as gone. A call the gate refuses must
// leave the counter alone, while one that passes is probed once and ends as sessionEnded. This
// shows that the gate runs before any process check.
TEST(PtyInjector, PhaseGate) {
    int probes = 0;
    const PtyInjector injector(MoorptyClient("/nonexistent/w-"), [&](std::int64_t) {
        ++probes;
        return ProbeResult{ProbeResult::State::gone, {}};
    });
    // An empty optional means that the gate lets the input through, not that the injection
    // succeeds.
    struct Case {
        SessionPhase phase;
        std::optional<FallbackReason> text;     // refusal of text and speech by the gate
        std::optional<FallbackReason> control;  // refusal of control keys by the gate
    };
    // Approval for Bash blocks text and speech but not control keys. The approvals for
    // AskUserQuestion and ExitPlanMode let text through as well, and an ended session refuses
    // everything.
    const std::vector<Case> cases = {
        {SessionPhase::idle(), {}, {}},
        {SessionPhase::processing(), {}, {}},
        {SessionPhase::waitingForInput(), {}, {}},
        {SessionPhase::compacting(), {}, {}},
        {approvalOf("AskUserQuestion"), {}, {}},
        {approvalOf("ExitPlanMode"), {}, {}},
        {approvalOf("Bash"), FallbackReason::waitingForApproval("Bash"), {}},
        {SessionPhase::ended(), Kind::sessionEnded, Kind::sessionEnded},
    };
    for (const auto& c : cases) {
        const auto s = session("abc", c.phase, 42);
        probes = 0;
        const auto text = injector.inject("hi", s);
        const auto speech = injector.injectAsrSpan("hi", s);
        const auto key = injector.injectControl("\r", s, "enter");
        SCOPED_TRACE(c.phase.description());
        // Past the gate the (stub) probe reports the process gone.
        EXPECT_EQ(text.reason, c.text ? c.text : FallbackReason(Kind::sessionEnded));
        EXPECT_EQ(speech.reason, text.reason);
        EXPECT_EQ(key.reason, c.control ? c.control : FallbackReason(Kind::sessionEnded));
        // Text and speech add one probe each and a control key adds one: 3 in an open phase, 1 for
        // the Bash approval, 0 once ended. For the ended phase the count is the only proof that
        // the gate refused, as a gone process gives the same reason.
        EXPECT_EQ(probes, (c.text ? 0 : 2) + (c.control ? 0 : 1));
    }
    EXPECT_EQ(FallbackReason::waitingForApproval("Bash").logDescription(), "waitingForApproval(Bash)");
}

TEST(PtyInjector, MissingPidEmptyTextAndFailedProbe) {
    // The stub returns a default ProbeResult, which the last check shows is treated as a process
    // that could not be examined and not as one that is gone.
    const PtyInjector gone(MoorptyClient("/nonexistent/w-"), [](std::int64_t) { return ProbeResult{}; });
    // Without a usable pid the session id decides the reason: the "codex-cli:" prefix gives
    // codexNotWrapped, other ids give sessionInvalid. Zero and negative pids count as missing.
    EXPECT_EQ(gone.inject("x", session("codex-cli:1", SessionPhase::idle(), std::nullopt)).reason,
              Kind::codexNotWrapped);
    EXPECT_EQ(gone.inject("x", session("codex-cli:1", SessionPhase::idle(), 0)).reason,
              Kind::codexNotWrapped);
    EXPECT_EQ(gone.inject("x", session("abc", SessionPhase::idle(), std::nullopt)).reason,
              Kind::sessionInvalid);
    EXPECT_EQ(gone.injectControl("\r", session("abc", SessionPhase::idle(), -3), "enter").reason,
              Kind::sessionInvalid);
    EXPECT_EQ(gone.inject("", session("abc", SessionPhase::idle(), 5)).reason, Kind::sessionInvalid);
    EXPECT_EQ(gone.injectControl("", session("abc", SessionPhase::idle(), 5), "x").reason,
              Kind::sessionInvalid);
    // Both characters are control characters and are filtered out of text. Nothing is left, so the
    // call is refused like the empty text above.
    EXPECT_EQ(gone.inject("\x1b\x03", session("abc", SessionPhase::idle(), 5)).reason, Kind::sessionInvalid);
    // A live process that cannot be examined fails the write but does not end the session.
    EXPECT_EQ(gone.inject("x", session("abc", SessionPhase::idle(), 5)).reason, Kind::ttyWriteFailed);
}

TEST(PtyInjector, ProgramCheckOnRealProcesses) {
    TempDir dir;
    struct Case {
        const char* path;
        bool agent;
    };
    // Every case runs the same program, so only its path decides. A directory can be enough, as
    // "lib/claude/python3" shows against "bin/python3". A version number as file name counts too,
    // but it needs digits after the dot: "2.0" passes and "2." does not.
    const Case cases[] = {{"bin/claude", true},         {"bin/node", true},    {"versions/2.0.14", true},
                          {"bin/python3", false},       {"bin/codex-x", true}, {"lib/codex/run", true},
                          {"lib/claude/python3", true}, {"bin/2.0", true},     {"bin/2.", false}};
    // No wrapper socket is ever created under this prefix, so a process that passes the program
    // check must stop at the missing channel.
    const PtyInjector injector(MoorptyClient((dir.path() / "w-").string()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        NamedProcess p(dir, c.path);
        const auto probe = probeProcess(p.pid());
        ASSERT_EQ(probe.state, ProbeResult::State::found);
        EXPECT_EQ(probe.snapshot.comm, (dir.path() / c.path).string());
        EXPECT_EQ(looksLikeAgentProgram(probe.snapshot.comm), c.agent);
        // An agent without a wrapper socket is "not wrapped"; anything else a reused pid.
        EXPECT_EQ(injector.inject("x", session("abc", SessionPhase::idle(), p.pid())).reason,
                  c.agent ? Kind::moorptyUnavailable : Kind::ttyReused);
    }
    // The waitpid is what makes the pid disappear; an unreaped child would still be in the process
    // table and could be found by the probe.
    const pid_t reaped = [] {
        const pid_t pid = fork();
        if (pid == 0) _exit(0);
        waitpid(pid, nullptr, 0);
        return pid;
    }();
    EXPECT_EQ(probeProcess(reaped).state, ProbeResult::State::gone);
    EXPECT_EQ(injector.inject("x", session("abc", SessionPhase::idle(), reaped)).reason, Kind::sessionEnded);
}

TEST(PtyInjector, WrapperErrorReplyIsAFailedWrite) {
    TempDir dir;
    NamedProcess p(dir, "bin/claude");
    const PtyInjector injector(MoorptyClient((dir.path() / "w-").string()));
    // The process comes first because its pid is part of the choice of socket path. Its name
    // passes the program check, so the injection gets as far as the wrapper's "busy" reply.
    test::ReplyServer server(injector.client().socketPath(p.pid()), "{\"error\":\"busy\"}\n");
    EXPECT_EQ(injector.inject("x", session("abc", SessionPhase::idle(), p.pid())).reason,
              Kind::ttyWriteFailed);
}

TEST(PtyInjector, ExactBytesReachTheWrappedAgentWithoutControlCharacters) {
    if (!test::debianPythonInstalled()) GTEST_SKIP() << "/usr/bin/python3 missing";
    test::WrappedAgent agent;
    ASSERT_TRUE(agent.ok());
    const PtyInjector injector;
    const auto s = session("0123456789abcdef", SessionPhase::processing(), agent.pid());

    // Only the Escape byte is removed, so the rest of the colour sequence, "[31m", arrives as
    // harmless visible text. The 0x03 byte, which a terminal could take as Ctrl-C, disappears as
    // well.
    EXPECT_TRUE(injector.inject("修复 login\x1b[31m 页\x03面", s).isDelivered());
    // The CR LF pair becomes a single space, so spoken text cannot submit the line by itself. The
    // bytes c2 85 encode U+0085, a C1 control character, and are dropped.
    const auto spoken = injector.injectAsrSpan("第二行\r\n继续\xc2\x85。", s);
    ASSERT_TRUE(spoken.isDelivered());
    EXPECT_TRUE(spoken.spanId.has_value());
    // Control keys skip the text filter; otherwise Escape and Enter would be removed or replaced
    // before they reached the agent.
    EXPECT_TRUE(injector.injectControl(payload(ControlKey::doubleEscape), s, "esc×2").isDelivered());
    EXPECT_TRUE(injector.injectControl(payload(ControlKey::enter), s, "enter").isDelivered());

    const std::string expected = "修复 login[31m 页面第二行 继续。\x1b\x1b\r";
    EXPECT_EQ(agent.received(expected.size()), expected);
}

TEST(PtyInjector, TerminalSafeText) {
    // The literal is split because a hex escape takes in every hex digit that follows: "\x1bb"
    // would be read as one escape and not as Escape and "b".
    EXPECT_EQ(terminalSafeText("a\x1b"
                               "b\x03"
                               "c\x7f"
                               "d"),
              "abcd");
    // LF, CR and tab each become one space, and CR LF counts as one break, so "two" and "three"
    // are separated by a single space.
    EXPECT_EQ(terminalSafeText("one\ntwo\r\nthree\rfour\tfive"), "one two three four five");
    // U+009B and U+00A0 share the lead byte c2, so the filter has to look at whole characters;
    // dropping by single bytes would damage the NBSP.
    EXPECT_EQ(terminalSafeText("\xc2\x9b"
                               "31m\xc2\xa0x"),
              "31m\xc2\xa0x");  // C1 CSI dropped, NBSP kept
    EXPECT_EQ(terminalSafeText("中文😀"), "中文😀");
}

}  // namespace
}  // namespace kh
