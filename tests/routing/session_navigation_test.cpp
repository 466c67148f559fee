// Jump targets and session navigation: the merge rules, host kinds, recording from hook events,
// the desktop-session lookup, the script texts with hostile values, and a real tmux server whose
// pane is selected from a recorded session.

#include "routing/session_navigation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/process_runner.h"
#include "routing/jump_target.h"
#include "routing/terminal_navigator.h"
#include "routing/terminal_scripts.h"
#include "support/daemon_start.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
using Kind = SessionHostKind;
using Conf = JumpTargetConfidence;
using Result = SessionJumpResult;

// Sets nothing but the id, so each test spells out the fields it relies on. The id decides whether
// two targets may merge at all.
SessionJumpTarget target(const std::string& id) {
    SessionJumpTarget t;
    t.sessionId = id;
    return t;
}

TEST(JumpTarget, MergeTakesPresentNewerValuesTheLaterDateAndTheHigherRank) {
    auto stored = target("s");
    stored.hostKind = Kind::tmux;
    stored.tmuxTarget = "main:1.0";
    stored.tty = "/dev/pts/1";
    stored.capturedAt = WallTime{100s};
    stored.confidence = Conf::stableIdentifier;

    // Carries no optional values, so the merge has nothing to copy from it. The date still moves
    // from 100 s to 200 s, and its lower rank does not pull the stored one down.
    auto empty = target("s");
    empty.capturedAt = WallTime{200s};
    empty.confidence = Conf::inferred;
    auto merged = stored;
    merged.merge(empty);
    auto expected = stored;
    expected.capturedAt = WallTime{200s};
    EXPECT_EQ(merged, expected);

    // Each field follows its own rule, so an older record is not rejected as a whole. The tty is
    // present and replaces the old one, while the unknown kind, the earlier date (50 s against 100
    // s) and the lower rank all lose.
    auto newer = target("s");
    newer.hostKind = Kind::unknown;
    newer.tty = "/dev/pts/9";
    newer.capturedAt = WallTime{50s};
    newer.confidence = Conf::hook;
    merged = stored;
    merged.merge(newer);
    EXPECT_EQ(merged.tty, "/dev/pts/9");  // a lower rank still replaces present values
    EXPECT_EQ(merged.tmuxTarget, "main:1.0");
    EXPECT_EQ(merged.hostKind, Kind::tmux);
    EXPECT_EQ(merged.capturedAt, WallTime{100s});
    EXPECT_EQ(merged.confidence, Conf::stableIdentifier);

    // A different session id makes the merge a no-op, even though the tty is present and would
    // otherwise be taken over.
    auto other = target("t");
    other.tty = "x";
    merged = stored;
    merged.merge(other);
    EXPECT_EQ(merged, stored);
}

TEST(JumpTarget, HostKindFromTheTerminalName) {
    // Covers stray whitespace around a name, several spellings of one application, and names that
    // are unrecognised or absent, which both give unknown. The second argument stays absent here
    // so that the name alone decides.
    const std::vector<std::pair<std::optional<std::string>, Kind>> cases = {
        {" iTerm.app\n", Kind::iTerm},      {"Code", Kind::vsCode},
        {"Apple_Terminal", Kind::terminal}, {"ghostty", Kind::ghostty},
        {"vs code", Kind::vsCode},          {"xterm", Kind::unknown},
        {std::nullopt, Kind::unknown},      {"Visual Studio Code", Kind::vsCode},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(SessionJumpTarget::hostKindFor(name, std::nullopt), kind) << name.value_or("<none>");
    // A second argument that is present outranks the name, although "iTerm" would be recognised by
    // itself.
    EXPECT_EQ(SessionJumpTarget::hostKindFor("iTerm", std::string()), Kind::tmux);
}

TEST(DesktopSessions, PicksTheNonLocalNewestRecordTwoLevelsDown) {
    test::TempDir dir;
    // The files are written within moments of each other, so the modification time is set back by
    // whole hours to give the newest-record rule a clear order.
    const auto write = [&](const std::filesystem::path& rel, const nlohmann::json& j, int age) {
        const auto p = dir.path() / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << j.dump();
        std::filesystem::last_write_time(
            p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(age));
    };
    // Newer than the expected record, so it would win if ids starting with "local_" were not
    // passed over.
    write("a/b/local.json", {{"cliSessionId", "cli-1"}, {"sessionId", "local_cli-1"}}, 0);
    write("a/b/other.json", {{"cliSessionId", "cli-1"}, {"sessionId", "desk-old"}}, 5);
    // The expected winner: one hour old beats five hours old. The decoys around it have age 0, so
    // accepting one of them by mistake would change the result.
    write("a/c/newer.json", {{"cliSessionId", "cli-1"}, {"sessionId", "desk-new"}}, 1);
    write("a/c/empty.json", {{"cliSessionId", "cli-1"}, {"sessionId", ""}}, 0);
    // Session ids are compared with case, so "CLI-1" does not match a lookup for "cli-1".
    write("a/c/case.json", {{"cliSessionId", "CLI-1"}, {"sessionId", "wrong-case"}}, 0);
    write("a/c/upper.JSON", {{"cliSessionId", "cli-1"}, {"sessionId", "upper"}}, 0);
    // Lies one folder below the root instead of two, which puts it outside the searched depth.
    write("a/top.json", {{"cliSessionId", "cli-1"}, {"sessionId", "level1"}}, 0);
    write("a/b/.hidden.json", {{"cliSessionId", "cli-1"}, {"sessionId", "hidden"}}, 0);
    // Text that does not parse must be skipped without ending the search for the remaining files.
    std::ofstream(dir.path() / "a/b/broken.json") << "{not json";
    const auto m = ClaudeDesktopSessionResolver::mapping("cli-1", dir.path());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->desktopSessionId, "desk-new");
    EXPECT_FALSE(ClaudeDesktopSessionResolver::mapping("", dir.path()));
    // A root folder that does not exist yields no mapping instead of an exception.
    EXPECT_FALSE(ClaudeDesktopSessionResolver::mapping("cli-1", dir.path() / "missing"));
}

// ---------------------------------------------------------------------------------------------
// Scripts

TEST(TerminalScripts, HostileValuesStayInsideTheirLiteral) {
    // Backslash and quote each gain a backslash. The CR LF pair becomes a single break: the
    // literal is closed, joined with AppleScript's return constant and opened again, so no raw
    // line break enters the script.
    EXPECT_EQ(terminal_scripts::escape("a\\b\"c\r\nd"), "a\\\\b\\\"c\" & return & \"d");
    EXPECT_EQ(terminal_scripts::iTermIdCondition("x\"y"), "(unique ID of aSession as text) is \"x\\\"y\"");
    // The trailing newline is kept as a return constant followed by an empty literal, which keeps
    // the condition on one script line.
    EXPECT_EQ(terminal_scripts::ghosttyByTitle("say \"hi\"\n"),
              "tell application \"Ghostty\"\n"
              "  repeat with aWindow in windows\n"
              "    repeat with aTab in tabs of aWindow\n"
              "      if (name of aTab as text) contains \"say \\\"hi\\\"\" & return & \"\" then\n"
              "        focus (focused terminal of aTab)\n"
              "        return \"matched-title\"\n"
              "      end if\n"
              "    end repeat\n"
              "  end repeat\n"
              "  return \"miss\"\n"
              "end tell");
}

TEST(TerminalScripts, GoldenTexts) {
    const std::string tab = terminal_scripts::terminalTab("/dev/ttys003");
    // The count pins the overall length of the script, while the two searches below pin the lines
    // that carry the tty.
    EXPECT_EQ(std::count(tab.begin(), tab.end(), '\n'), 23);
    EXPECT_NE(tab.find("      if (tty of aTab as text) is \"/dev/ttys003\" then\n"), std::string::npos);
    EXPECT_NE(tab.find("\n  if (tty of selected tab of front window as text) is \"/dev/ttys003\" then return "
                       "\"matched\"\n  return \"focused\"\nend tell"),
              std::string::npos);
    // The condition is passed in as text, so the same nested loop can serve a match by tty or by
    // session id. Window, tab and session are selected from the outside in before the application
    // is activated.
    EXPECT_EQ(terminal_scripts::iTermSession(terminal_scripts::iTermTtyCondition("/dev/ttys1")),
              "tell application \"iTerm\"\n"
              "  repeat with aWindow in windows\n"
              "    repeat with aTab in tabs of aWindow\n"
              "      repeat with aSession in sessions of aTab\n"
              "        if (tty of aSession as text) is \"/dev/ttys1\" then\n"
              "          select aWindow\n"
              "          select aTab\n"
              "          select aSession\n"
              "          activate\n"
              "          return \"matched\"\n"
              "        end if\n"
              "      end repeat\n"
              "    end repeat\n"
              "  end repeat\n"
              "  return \"miss\"\n"
              "end tell");
    // The backslash in the project name must arrive doubled in the script, or AppleScript would
    // read it as the start of an escape.
    const std::string code = terminal_scripts::vsCodeWindow("com.microsoft.VSCode", "my \\ proj");
    EXPECT_NE(
        code.find(
            "    set targetProcess to first process whose bundle identifier is \"com.microsoft.VSCode\"\n"),
        std::string::npos);
    EXPECT_NE(code.find("      if (name of aWindow as text) contains \"my \\\\ proj\" then\n"),
              std::string::npos);
    const std::string cwd = terminal_scripts::ghosttyByDirectory("/tmp/a\"b");
    EXPECT_NE(cwd.find("        if (working directory of aTerminal as text) is \"/tmp/a\\\"b\" then\n"),
              std::string::npos);
    // Several terminals can share a directory, so focus is given only on exactly one match. With
    // two matches the count is 2 and the script answers "ambiguous" rather than picking one.
    EXPECT_NE(cwd.find("  if matchCount is not 1 then return \"ambiguous\"\n  focus matchedTerminal\n"),
              std::string::npos);
    // An id match is focused at once, without the counting that a match by directory needs.
    EXPECT_NE(terminal_scripts::ghosttyById("42").find("        if (id of aTerminal as text) is \"42\" then\n"
                                                       "          focus aTerminal\n"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Navigator without a script host

struct Recorder {
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> activations;
    // Switches the exit code between 0 and 1. The program counts as started either way, so this
    // imitates a command that fails, not one that is missing.
    bool programsSucceed = true;
    bool appComesForward = true;
    // The callbacks capture this recorder, so it must outlive the navigator. They read the two
    // flags when called, which lets a test change the outcome between jumps.
    TerminalSessionNavigator navigator() {
        TerminalSessionNavigator::Deps deps;
        deps.run = [this](const std::vector<std::string>& argv, const ProcessOptions& o) {
            // Every program the navigator runs must carry a positive timeout.
            EXPECT_GT(o.timeout.count(), 0);
            runs.push_back(argv);
            ProcessResult r;
            r.started = true;
            r.exitCode = programsSucceed ? 0 : 1;
            return r;
        };
        deps.activateApp = [this](const std::optional<std::string>& id,
                                  const std::optional<std::string>& name) {
            // An absent part is written as "-", so a missing id with the name "Code" is logged as
            // "-/Code".
            activations.push_back(id.value_or("-") + "/" + name.value_or("-"));
            return appComesForward;
        };
        return TerminalSessionNavigator(deps);
    }
};

// No script runner is supplied, so a tab or session cannot be matched. The best result left is
// bringing the application forward; when that fails too, the result names the step that was
// missed.
TEST(Navigator, ScriptOnlyTerminalsEndWithTheApplication) {
    Recorder rec;
    auto t = target("s");
    t.hostKind = Kind::terminal;
    t.appName = "Terminal";
    t.tty = "ttys003";
    EXPECT_EQ(rec.navigator().jump(t), Result::appOnly());
    rec.appComesForward = false;
    EXPECT_EQ(rec.navigator().jump(t), Result::unavailable("Terminal tab not found"));
    t.tty = "??";
    EXPECT_EQ(rec.navigator().jump(t), Result::unavailable("Terminal TTY missing"));
    t.hostKind = Kind::iTerm;
    EXPECT_EQ(rec.navigator().jump(t), Result::unavailable("iTerm session id missing"));
    t.terminalSessionId = "w0t0p0:ABC";
    EXPECT_EQ(rec.navigator().jump(t), Result::unavailable("iTerm session not found"));
    t.hostKind = Kind::ghostty;
    t.workingDirectory = "/w";
    EXPECT_EQ(rec.navigator().jump(t), Result::unavailable("Ghostty terminal is ambiguous"));
    // The terminal session id set for iTerm is still present, yet it does not count as a Ghostty
    // locator.
    t.workingDirectory.reset();
    EXPECT_EQ(rec.navigator().jump(t), Result::unavailable("Ghostty locator missing"));
    t.hostKind = Kind::unknown;
    t.appName.reset();
    EXPECT_EQ(rec.navigator().jump(t), Result::unavailable("unsupported host"));
    // None of these host kinds falls back to a command-line program.
    EXPECT_TRUE(rec.runs.empty());
    EXPECT_EQ(Result::unavailable("x").description(), "unavailable(\"x\")");
    // Whitespace is trimmed and a bare device name gains the "/dev/" prefix; a lone "-" means
    // there is no tty.
    EXPECT_EQ(TerminalSessionNavigator::normalizedTTY(" ttys1\n"), "/dev/ttys1");
    EXPECT_EQ(TerminalSessionNavigator::normalizedTTY("-"), std::nullopt);
}

TEST(Navigator, VSCodeOpensAnAbsoluteWorkspaceWithReuseWindow) {
    Recorder rec;
    auto t = target("s");
    t.hostKind = Kind::vsCode;
    t.workspacePath = "/home/u/proj.code-workspace";
    // Even a successful run of the command reports appOnly, not exact.
    EXPECT_EQ(rec.navigator().jump(t), Result::appOnly());
    EXPECT_EQ(
        rec.runs,
        (std::vector<std::vector<std::string>>{{"code", "--reuse-window", "/home/u/proj.code-workspace"}}));
    // Clears the first jump's command so that the emptiness check below speaks for the second jump
    // alone.
    rec.runs.clear();
    t.workspacePath = "--install-extension=x";  // never handed to the command line
    rec.appComesForward = false;
    EXPECT_EQ(rec.navigator().jump(t), Result::unavailable("VS Code workspace not found"));
    EXPECT_TRUE(rec.runs.empty());
}

TEST(Navigator, TmuxSelectsThePaneAfterTheOuterTerminal) {
    Recorder rec;
    auto t = target("s");
    t.hostKind = Kind::tmux;
    t.appName = "Code";
    t.workingDirectory = "/w";
    t.tmuxTarget = "-t";  // a value that looks like an option stays the target
    EXPECT_EQ(rec.navigator().jump(t), Result::exact());
    // Guards the front and back accesses. Only the first and last commands are pinned, so the tmux
    // steps between them may vary.
    ASSERT_GE(rec.runs.size(), 3u);
    EXPECT_EQ(rec.runs.front(), (std::vector<std::string>{"code", "--reuse-window", "/w"}));
    // The first "-t" is the option and the second is its value. Arguments travel as separate
    // strings, so the odd target needs no quoting.
    EXPECT_EQ(rec.runs.back(), (std::vector<std::string>{"tmux", "select-pane", "-t", "-t"}));
    rec.programsSucceed = false;
    rec.appComesForward = false;
    // Once the pane cannot be selected, that failure is the reported reason, not the outer
    // application's.
    EXPECT_EQ(rec.navigator().jump(t), Result::unavailable("tmux select-pane failed"));
}

// ---------------------------------------------------------------------------------------------
// Recording and opening

class Navigation : public ::testing::Test {
protected:
    void SetUp() override {
        SessionNavigationService::Deps deps;
        deps.clock = &clock;
        deps.store = &store;
        deps.navigator = &navigator;
        // Only pid 77 resolves to a host application; other pids stand for processes whose host
        // cannot be found.
        deps.hostAppForPid = [this](std::int64_t pid) -> std::optional<std::string> {
            if (pid == 77) return std::string("/usr/share/code/code");
            return std::nullopt;
        };
        // Reads the member at call time, so a test can switch the channel off after the service is
        // built.
        deps.channelAvailable = [this](std::int64_t) { return channel; };
        deps.activateAsync = [this](const HookSession& s) { calls.push_back("async:" + s.id); };
        deps.claudeDesktopResume = [this](const std::string& id) { calls.push_back("resume:" + id); };
        deps.codexDesktopBringToFront = [this](const std::string& thread) {
            calls.push_back("codex:" + thread);
        };
        service = std::make_unique<SessionNavigationService>(deps);
    }
    FakeClock clock;
    SessionJumpTargetStore store;
    Recorder rec;
    // Built from rec during member initialisation, so rec must stay declared above it. The service
    // is declared later still and is destroyed before the clock, store and navigator it points to.
    TerminalSessionNavigator navigator = rec.navigator();
    std::unique_ptr<SessionNavigationService> service;
    std::vector<std::string> calls;
    bool channel = true;
};

TEST_F(Navigation, HookEventsMergeAndKeepTheTmuxTarget) {
    HookEvent e;
    e.sessionId = "s1";
    e.cwd = "/w";
    e.tmuxTarget = "main:0.1";
    e.terminalApp = "iTerm.app";
    service->record(e);
    // The second event has a terminal name but no tmux target. The merge therefore moves the kind
    // to iTerm while the target and its higher confidence survive from the first event.
    e.tmuxTarget.reset();
    e.tty = "/dev/pts/4";
    service->record(e);
    const auto t = store.target("s1");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->tmuxTarget, "main:0.1");
    EXPECT_EQ(t->hostKind, Kind::iTerm);  // a later known kind wins
    EXPECT_EQ(t->confidence, Conf::stableIdentifier);
    EXPECT_EQ(t->tty, "/dev/pts/4");

    // Values of the wrong JSON type, a number as session id and a string as pid, are dropped
    // without failing the record. The thread id is the part after "codex-cli:".
    service->recordCodexHook("codex-cli:T1", {{"terminal_session_id", 5}, {"cwd", "/c"}, {"pid", "x"}});
    const auto c = store.target("codex-cli:T1");
    EXPECT_EQ(c->confidence, Conf::stableIdentifier);
    EXPECT_EQ(c->terminalSessionId, std::nullopt);
    EXPECT_EQ(c->pid, std::nullopt);
    EXPECT_EQ(c->threadId, "T1");
}

TEST_F(Navigation, OpenTakesTheFirstMatchingRoute) {
    // The id prefix alone selects this route, and the callback receives just the part after it.
    HookSession s;
    s.id = "codex-desktop:thread-9";
    service->open(s);
    s.id = "claude-no-locator";
    s.cwd = "/w/proj";
    // Without a pid the session is resumed by id, although the channel flag is already true.
    service->open(s);  // no pid
    s.pid = 5;
    channel = true;
    service->open(s);
    s.id = "codex-cli:x";
    channel = false;
    // With the channel off, a "codex-cli:" session still goes to the asynchronous activation and
    // is not resumed.
    service->open(s);
    EXPECT_EQ(calls, (std::vector<std::string>{"codex:thread-9", "resume:claude-no-locator",
                                               "async:claude-no-locator", "async:codex-cli:x"}));
    s.id = "codex-vscode:abc";
    // This prefix goes through the navigator instead of the callbacks, so the evidence is the
    // recorded command, which opens the session's working directory.
    service->open(s);
    EXPECT_EQ(service->lastResult(), Result::appOnly());
    EXPECT_EQ(rec.runs.back(), (std::vector<std::string>{"code", "--reuse-window", "/w/proj"}));
}

TEST_F(Navigation, ResolvedTargetCompletesFromTheSessionAndItsHost) {
    HookSession s;
    s.id = "abc";
    s.cwd = "/w/proj";
    s.pid = 77;
    s.tty = "pts/3";
    // Nothing was recorded for this id, so everything is derived and the confidence is only
    // inferred. The title is the last part of "/w/proj", and pid 77 leads to the path whose file
    // name "code" gives the application and its kind.
    const auto t = service->resolvedTarget(s);
    EXPECT_EQ(t.confidence, Conf::inferred);
    EXPECT_EQ(t.displayTitle, "proj");
    EXPECT_EQ(t.appName, "code");
    EXPECT_EQ(t.hostKind, Kind::vsCode);
    EXPECT_FALSE(store.target("abc"));  // not written back
}

// ---------------------------------------------------------------------------------------------
// A real tmux server

class RealTmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (!findExecutable("tmux")) GTEST_SKIP() << "tmux is not installed";
        // A private socket folder: the server and every tmux call of the navigator find it here.
        oldTmpdir_ = std::getenv("TMUX_TMPDIR") ? std::optional<std::string>(std::getenv("TMUX_TMPDIR"))
                                                : std::nullopt;
        // A set TMUX names the socket of an enclosing session and takes precedence over
        // TMUX_TMPDIR. It is saved and cleared so that running the tests inside tmux does not
        // reach the developer's own server.
        oldTmux_ = std::getenv("TMUX") ? std::optional<std::string>(std::getenv("TMUX")) : std::nullopt;
        ::setenv("TMUX_TMPDIR", dir_.path().c_str(), 1);
        ::unsetenv("TMUX");
        ProcessOptions o;
        o.timeout = 10s;
        // The first new-session also starts the server, which stays alive after the command
        // returns. It is detached because the test has no terminal, and the explicit size leaves
        // room for the split.
        ASSERT_TRUE(test::runLeavingDaemon(
                        {"tmux", "new-session", "-d", "-s", "work", "-x", "120", "-y", "40", "sleep 600"}, o)
                        .ok());
        ASSERT_TRUE(tmux({"split-window", "-t", "work", "sleep 600"}).ok());
        started_ = true;
    }
    void TearDown() override {
        // Must run before the environment is restored, while the private socket is still the one
        // addressed. The guard matters when setup was skipped: the socket folder was not
        // redirected then, and kill-server would hit the user's own server.
        if (started_) tmux({"kill-server"});
        if (oldTmpdir_)
            ::setenv("TMUX_TMPDIR", oldTmpdir_->c_str(), 1);
        else
            ::unsetenv("TMUX_TMPDIR");
        if (oldTmux_) ::setenv("TMUX", oldTmux_->c_str(), 1);
    }
    static ProcessResult tmux(std::vector<std::string> args) {
        args.insert(args.begin(), "tmux");
        ProcessOptions o;
        o.timeout = 10s;
        return runProcess(args, o);
    }
    // Asks the server about the active pane of "work". Trailing newlines are removed so the answer
    // compares directly with a pane id.
    static std::string display(const std::string& format) {
        auto r = tmux({"display-message", "-p", "-t", "work", format});
        while (!r.out.empty() && r.out.back() == '\n')
            r.out.pop_back();
        return r.out;
    }

    // Destroyed after TearDown has run, so the socket folder still exists when the server is told
    // to stop.
    test::TempDir dir_;
    std::optional<std::string> oldTmpdir_, oldTmux_;
    bool started_ = false;
};

TEST_F(RealTmux, NavigationSelectsThePaneOfTheRecordedSession) {
    const std::string panes = tmux({"list-panes", "-t", "work", "-F", "#{pane_id}"}).out;
    // The list has one pane id per line; the text before the first newline is the pane that
    // existed before the split.
    const std::string first = panes.substr(0, panes.find('\n'));
    ASSERT_FALSE(first.empty());
    // Without this precondition the final check would pass even if the navigation did nothing.
    ASSERT_NE(display("#{pane_id}"), first);  // the split made the second pane active

    SessionJumpTargetStore store;
    TerminalSessionNavigator navigator;  // real programs
    SessionNavigationService::Deps deps;
    deps.store = &store;
    deps.navigator = &navigator;
    SessionNavigationService service(deps);
    // The pane id reaches the navigator only through the store, because the session passed to open
    // carries no tmux target.
    service.recordCodexHook("codex-cli:sess-1", {{"tmux_target", first}, {"cwd", "/tmp"}});
    HookSession session;
    session.id = "codex-cli:sess-1";
    session.cwd = "/tmp";
    service.open(session);
    EXPECT_EQ(service.lastResult(), Result::exact());
    // Asks tmux itself, since an exact result only shows what the navigator reported.
    EXPECT_EQ(display("#{pane_id}"), first);

    // A pane that does not exist: the pane stays, nothing comes forward.
    service.recordCodexHook("codex-cli:sess-1", {{"tmux_target", "%999"}});
    // The new record merges under the same id and replaces the pane target, so this jump aims at
    // "%999".
    service.open(session);
    EXPECT_EQ(service.lastResult(), Result::unavailable("tmux select-pane failed"));
    EXPECT_EQ(display("#{pane_id}"), first);
}

}  // namespace
}  // namespace kh
