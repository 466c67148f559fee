// The Codex session monitor on a temporary CODEX_HOME: a writer plays one agent turn into a
// rollout log on virtual time, and each scan's publications (their count too), overlays, quota
// figures and liveness are checked. The open-file probe is the real one, against a real process.

#include "agents/monitors/codex_session_monitor.h"
#include "agents/approval/codex_hook_installer.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

const std::string kId = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
const std::string kKey = "codex-cli:" + kId;
const std::string kTurn = R"("type":"event_msg","payload":{"type":"task_started"})";

std::string writerIso(Time t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&secs));
    return buf;
}

class CodexMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home_ / "sessions" / "2025" / "06" / "15");
        log_ = home_ / "sessions" / "2025" / "06" / "15" / ("rollout-2025-06-15T10-00-00-" + kId + ".jsonl");
        writeAuth("acct-1");
    }
    void TearDown() override {
        if (holder_ > 0) {
            ::kill(holder_, SIGKILL);
            ::waitpid(holder_, nullptr, 0);
        }
    }
    void writeAuth(const std::string& account) {
        std::ofstream(home_ / "auth.json", std::ios::trunc)
            << R"({"auth_mode":"chatgpt","tokens":{"account_id":")" << account
            << R"(","id_token":"x.e30.y"}})";
    }
    // Appends records stamped with the virtual time and gives the file that modification time.
    void append(const fs::path& file, const std::vector<std::string>& records) {
        std::ofstream out(file, std::ios::app);
        for (const auto& r : records)
            out << R"({"timestamp":")" << writerIso(clock_.now()) << "\"," << r << "}\n";
        out.close();
        setMtime(file, clock_.now());
    }
    static void setMtime(const fs::path& file, Time t) {
        fs::last_write_time(file, std::chrono::file_clock::from_sys(t));
    }
    std::unique_ptr<CodexSessionMonitor> makeMonitor(bool watch = false) {
        CodexSessionMonitor::Options options;
        options.clock = &clock_;
        options.dataDir = home_;
        options.sidecarDir = sidecars_.path();
        options.usageFolder = usage_.path();
        options.watchFiles = watch;
        auto monitor = std::make_unique<CodexSessionMonitor>(options);
        CodexApprovalView view;
        view.pendingTranscriptPaths = [this] {
            return pending_ ? std::set<std::string>{fs::canonical(log_).string()} : std::set<std::string>{};
        };
        view.pendingEntry = [this](const std::string& id,
                                   const std::optional<std::string>&) -> std::optional<PermissionContext> {
            if (pending_ && id == kKey) return pending_;
            return std::nullopt;
        };
        view.pendingKey = [this](const std::string& id,
                                 const std::optional<std::string>&) -> std::optional<std::string> {
            if (pending_ && id == kKey) return "codex:" + kId;
            return std::nullopt;
        };
        view.pendingKeys = [this] {
            return pending_ ? std::vector<std::string>{"codex:" + kId} : std::vector<std::string>{};
        };
        monitor->setApprovalView(view);
        return monitor;
    }
    std::string meta() const {
        return R"("type":"session_meta","payload":{"id":")" + kId +
               R"(","cwd":"/w","originator":"codex_cli_rs","cli_version":"0.40.0"})";
    }

    FakeClock clock_;
    test::TempDir root_;
    test::TempDir sidecars_;
    test::TempDir usage_;
    fs::path home_ = root_.path() / "codex";
    fs::path log_;
    std::optional<PermissionContext> pending_;
    pid_t holder_ = -1;
};

TEST_F(CodexMonitorTest, OneAgentTurnPublishesOnlyRealChanges) {
    auto monitor = makeMonitor();
    QSignalSpy published(monitor.get(), &CodexSessionMonitor::sessionsChanged);
    QSignalSpy quota(monitor.get(), &CodexSessionMonitor::rateLimitsChanged);

    append(log_, {meta(), R"("type":"turn_context","payload":{"cwd":"/w","model":"gpt-5-codex"})",
                  R"("type":"event_msg","payload":{"type":"task_started","model_context_window":272000})"});
    monitor->start();
    ASSERT_EQ(published.count(), 1);
    ASSERT_EQ(monitor->sessions().count(kKey), 1u);
    const auto& first = monitor->sessions().at(kKey);
    EXPECT_TRUE(first.phase.is(SessionPhase::Kind::processing));
    EXPECT_EQ(first.cwd, "/w");
    EXPECT_EQ(first.transcriptSnapshot->model, "gpt-5-codex");
    EXPECT_EQ(first.transcriptSnapshot->contextLimitTokens, 272000);
    EXPECT_EQ(first.transcriptPath, log_.string());

    // Nothing changed: nothing published.
    monitor->scan(false);
    monitor->scan(true);
    EXPECT_EQ(published.count(), 1);

    // A pending approval overlays the phase; answered, the parsed phase comes back.
    pending_ = PermissionContext{"call_1", "shell", std::nullopt, clock_.now()};
    monitor->scan(false);
    ASSERT_EQ(published.count(), 2);
    EXPECT_TRUE(monitor->sessions().at(kKey).phase.is(SessionPhase::Kind::waitingForApproval));
    EXPECT_EQ(monitor->sessions().at(kKey).phase.permission()->toolUseId, "call_1");
    const Time t0 = clock_.now();
    clock_.setWall(t0 + 48h);  // an approval keeps even an old session working
    EXPECT_EQ(monitor->partitioned().first.size(), 1u);
    clock_.setWall(t0);
    pending_.reset();
    monitor->scan(false);
    ASSERT_EQ(published.count(), 3);
    EXPECT_TRUE(monitor->sessions().at(kKey).phase.is(SessionPhase::Kind::processing));

    // The turn ends with a usage report.
    clock_.advance(5s);
    const std::string resets = std::to_string(std::chrono::system_clock::to_time_t(clock_.now() + 3h));
    append(
        log_,
        {R"("type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":5000,"cached_input_tokens":1200,"output_tokens":300},"last_token_usage":{"input_tokens":4200,"total_tokens":4500},"model_context_window":258400},"rate_limits":{"primary":{"used_percent":12.5,"window_minutes":300,"resets_at":)" +
             resets + R"(},"secondary":{"used_percent":40,"window_minutes":10080},"plan_type":"pro"}})",
         R"("type":"event_msg","payload":{"type":"task_complete"})"});
    monitor->scan(false);
    ASSERT_EQ(published.count(), 4);
    const auto done = monitor->sessions().at(kKey);
    EXPECT_FALSE(done.phase.is(SessionPhase::Kind::processing));
    EXPECT_EQ(done.transcriptSnapshot->totalInputTokens, 3800);
    EXPECT_EQ(done.transcriptSnapshot->totalOutputTokens, 300);
    EXPECT_EQ(done.transcriptSnapshot->contextPromptTokens, 4500);
    ASSERT_TRUE(monitor->latestRateLimits());
    EXPECT_EQ(monitor->latestRateLimits()->accountId, "acct-1");
    EXPECT_EQ(monitor->latestRateLimits()->longWindow()->usedPercent, 40);
    EXPECT_EQ(quota.count(), 1);
    EXPECT_TRUE(fs::exists(usage_.path() / "codex-usage-snapshot.json"));

    // A prompt two minutes after the last write: busy at once, with the prompt's time.
    clock_.advance(2min);
    const Time promptAt = clock_.now();
    monitor->noteUserPrompt(kKey, log_.string());
    ASSERT_EQ(published.count(), 5);
    auto busy = monitor->sessions().at(kKey);
    EXPECT_TRUE(busy.phase.is(SessionPhase::Kind::processing));
    EXPECT_TRUE(busy.modelInferring);
    EXPECT_EQ(busy.lastActivity, promptAt);
    // Later scans of the unchanged log give its parsed phase again and keep the inference flag.
    clock_.advance(100s);
    monitor->scan(false);
    ASSERT_EQ(published.count(), 6);
    busy = monitor->sessions().at(kKey);
    EXPECT_EQ(busy.phase, done.phase);
    EXPECT_TRUE(busy.modelInferring);
    EXPECT_EQ(busy.lastActivity, promptAt);

    // Another account signs in: the quota figures are replaced by an empty record of that account.
    writeAuth("acct-2");
    monitor->scan(false);
    ASSERT_TRUE(monitor->latestRateLimits());
    EXPECT_FALSE(monitor->latestRateLimits()->hasUsageWindow());
    EXPECT_EQ(monitor->latestRateLimits()->accountId, "acct-2");
    EXPECT_EQ(quota.count(), 2);
    EXPECT_EQ(published.count(), 6);
}

TEST_F(CodexMonitorTest, DayOldLogStaysWhileACodexProcessHoldsItOpen) {
    append(log_, {meta(), kTurn});
    setMtime(log_, clock_.now() - 25h);
    fs::create_directory_symlink(home_, root_.path() / "home-link");
    const auto linked = root_.path() / "home-link" / fs::relative(log_, home_);
    fs::create_directories(root_.path() / "bin");
    fs::create_symlink("/bin/sleep", root_.path() / "bin" / "codex");
    auto monitor = makeMonitor();
    monitor->scan(true);
    EXPECT_TRUE(monitor->sessions().empty());

    holder_ = ::fork();
    if (holder_ == 0) {
        if (::open(linked.c_str(), O_RDONLY) < 0) ::_exit(3);
        ::execl((root_.path() / "bin" / "codex").c_str(), "codex", "600", static_cast<char*>(nullptr));
        ::_exit(4);
    }
    for (int i = 0; i < 200 && monitor->sessions().empty(); ++i) {
        std::this_thread::sleep_for(20ms);
        monitor->scan(true);
    }
    ASSERT_EQ(monitor->sessions().count(kKey), 1u);
    EXPECT_EQ(monitor->attachedPaths().count(fs::canonical(log_).string()), 1u);
    // Attached: active although its last activity is a day old.
    EXPECT_EQ(monitor->partitioned().first.size(), 1u);
    monitor->scan(false);  // no liveness refresh: still attached
    EXPECT_EQ(monitor->sessions().size(), 1u);

    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
    holder_ = -1;
    monitor->scan(true);
    EXPECT_TRUE(monitor->sessions().empty());
}

TEST_F(CodexMonitorTest, TenThousandOldSessionsCostNothingKept) {
    const auto old = clock_.now() - 72h;
    for (int day = 1; day <= 100; ++day) {
        const auto dir = home_ / "sessions" / "2024" / "01" / std::to_string(day);
        fs::create_directories(dir);
        for (int i = 0; i < 100; ++i) {
            const auto file =
                dir / ("rollout-2024-01-01T00-00-00-" + std::to_string(day * 1000 + i) + ".jsonl");
            std::ofstream(file) << "{}\n";
            setMtime(file, old);
        }
    }
    append(log_, {meta(), kTurn});
    fs::create_directories(home_ / "sessions" / ".hidden");
    std::ofstream(home_ / "sessions" / ".hidden" / log_.filename()) << "{}\n";
    auto monitor = makeMonitor();
    monitor->scan(true);
    EXPECT_EQ(monitor->sessions().size(), 1u);
    EXPECT_EQ(monitor->gateSize(), 1u);
    EXPECT_EQ(monitor->eventWatchedPaths().size(), 1u);
}

TEST_F(CodexMonitorTest, NotInstalledStaysIdle) {
    test::LogCapture log;
    CodexSessionMonitor::Options options;
    options.clock = &clock_;
    options.dataDir = root_.path() / "absent";
    CodexSessionMonitor monitor(options);
    monitor.start();
    EXPECT_FALSE(monitor.isStarted());
    EXPECT_TRUE(log.contains("[CodexMonitor] codex not installed — monitor idle"));
}

TEST_F(CodexMonitorTest, FileEventsRescanWithoutTheTimer) {
    append(log_, {meta(), kTurn});
    auto monitor = makeMonitor(true);
    QSignalSpy published(monitor.get(), &CodexSessionMonitor::sessionsChanged);
    monitor->start();
    ASSERT_EQ(published.count(), 1);
    std::this_thread::sleep_for(300ms);  // the watcher settles on its worker
    clock_.advance(1s);
    append(log_, {R"("type":"event_msg","payload":{"type":"task_started"})"});
    ASSERT_TRUE(published.wait(10000));
    EXPECT_EQ(monitor->sessions().at(kKey).lastActivity, clock_.now());
}

// The first line Codex 0.177 writes: the TUI's background app server records "source": "vscode".
std::string tuiMeta(const std::string& id, const fs::path& cwd, const std::string& originator = "codex-tui") {
    return R"("type":"session_meta","payload":{"id":")" + id + R"(","cwd":")" + cwd.string() +
           R"(","originator":")" + originator + R"(","source":"vscode","cli_version":"0.177.3"})";
}

TEST_F(CodexMonitorTest, AThreadNeverUsedIsNoSessionUntilItIsPrompted) {
    append(log_, {tuiMeta(kId, "/w")});
    auto monitor = makeMonitor();
    monitor->scan(true);
    EXPECT_TRUE(monitor->sessions().empty());
    EXPECT_TRUE(monitor->partitioned().first.empty());
    monitor->scan(false);
    EXPECT_TRUE(monitor->sessions().empty());

    // The hook reports a prompt before the log shows it: working at once, as a terminal session.
    monitor->noteUserPrompt(kKey, log_.string());
    ASSERT_EQ(monitor->sessions().count(kKey), 1u);
    EXPECT_TRUE(monitor->sessions().at(kKey).phase.is(SessionPhase::Kind::processing));
    // Nothing followed the prompt: once it is no longer fresh, the thread is no session again.
    clock_.advance(CodexSessionMonitor::kPromptWindow + 1s);
    monitor->scan(false);
    EXPECT_TRUE(monitor->sessions().empty());

    clock_.advance(1s);
    append(log_, {R"("type":"turn_context","payload":{"model":"gpt-5-codex"})"});
    monitor->scan(false);
    EXPECT_TRUE(monitor->sessions().empty());  // a turn context alone is no use yet
    append(log_, {kTurn, R"("type":"event_msg","payload":{"type":"user_message","message":"hi"})"});
    monitor->scan(false);
    ASSERT_EQ(monitor->sessions().count(kKey), 1u);  // keyed as the approval server keys it
    EXPECT_EQ(monitor->partitioned().first.size(), 1u);
}

// A process named "codex" (Python through a link of that name) in `cwd` running `code` with `args`.
pid_t spawnCodex(const fs::path& link, const fs::path& cwd, const std::string& code,
                 const std::vector<std::string>& args) {
    std::vector<std::string> text{"codex", "-c", code};
    text.insert(text.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::chdir(cwd.c_str()) != 0) ::_exit(3);
        ::execv(link.c_str(), argv.data());
        ::_exit(4);
    }
    return pid;
}

TEST_F(CodexMonitorTest, ATerminalSessionEndsWithItsTuiThoughTheServerKeepsItsLog) {
    clock_.setWall(std::chrono::system_clock::now());  // the processes' start times are real
    const fs::path work = root_.path() / "work";
    fs::create_directories(work);
    fs::create_directories(root_.path() / "bin");
    fs::create_symlink("/usr/bin/python3", root_.path() / "bin" / "codex");
    const fs::path codex = root_.path() / "bin" / "codex";
    const std::string editorId = "0199a1b2-0000-7e5f-8a9b-0c1d2e3f4a5b";
    const fs::path editorLog = log_.parent_path() / ("rollout-2025-06-15T10-00-00-" + editorId + ".jsonl");
    const pid_t tui = spawnCodex(codex, work, "import time; time.sleep(600)", {});
    append(log_, {tuiMeta(kId, work), kTurn});
    append(editorLog, {tuiMeta(editorId, work, "codex_vscode"), kTurn});
    // A terminal session whose TUI was never seen (it quit before the application started).
    const std::string otherId = "0199a1b2-1111-7e5f-8a9b-0c1d2e3f4a5b";
    const fs::path otherLog = log_.parent_path() / ("rollout-2025-06-15T10-00-00-" + otherId + ".jsonl");
    append(otherLog, {tuiMeta(otherId, root_.path()), kTurn});
    // The shared background server holds both logs open, as it does after their TUIs have gone.
    holder_ = spawnCodex(codex, root_.path(),
                         "import sys, time; f = [open(p) for p in sys.argv[1:4]]; time.sleep(600)",
                         {log_.string(), editorLog.string(), otherLog.string(), "app-server"});
    clock_.advance(2h);  // beyond the working window: only liveness keeps a session active
    auto monitor = makeMonitor();
    const auto activeKeys = [&] {
        std::set<std::string> keys;
        for (const auto& s : monitor->partitioned().first)
            keys.insert(s.id);
        return keys;
    };
    const std::string editorKey = "codex-vscode:" + editorId;
    for (int i = 0; i < 500 && activeKeys().size() < 2; ++i) {
        std::this_thread::sleep_for(20ms);
        monitor->scan(true);
    }
    EXPECT_EQ(activeKeys(), (std::set<std::string>{kKey, editorKey}));

    ::kill(tui, SIGKILL);
    ::waitpid(tui, nullptr, 0);
    monitor->scan(true);
    // The TUI has quit: its session leaves the active list although the server still holds its
    // log; the editor's session, which has no TUI, stays attached.
    EXPECT_EQ(activeKeys(), std::set<std::string>{editorKey});
    // The session whose TUI was never seen is not taken for ended: the time rule alone decides.
    // (The probe sees every process: only this test's logs are looked at.)
    EXPECT_EQ(monitor->endedPaths().count(fs::canonical(log_).string()), 1u);
    EXPECT_EQ(monitor->endedPaths().count(fs::canonical(otherLog).string()), 0u);
    EXPECT_EQ(monitor->endedPaths().count(fs::canonical(editorLog).string()), 0u);
    const auto inactive = monitor->partitioned().second;
    ASSERT_EQ(inactive.size(), 1u);
    EXPECT_EQ(inactive.front().id, kKey);
}

// `codex exec` writes its own log and holds it open until the run ends; nothing keeps it open
// after. Finished runs leave the active list at the next liveness probe, however short they were
// and however many of them ran at once; an interactive session's log that nothing holds keeps
// the time rule.
TEST_F(CodexMonitorTest, FinishedExecRunsLeaveTheActiveListAtTheNextProbe) {
    clock_.setWall(std::chrono::system_clock::now());
    fs::create_directories(root_.path() / "bin");
    fs::create_symlink("/usr/bin/python3", root_.path() / "bin" / "codex");
    const fs::path codex = root_.path() / "bin" / "codex";
    const auto execMeta = [](const std::string& id) {
        return R"("type":"session_meta","payload":{"id":")" + id +
               R"(","cwd":"/w","originator":"codex_exec","source":"exec","cli_version":"0.177.3"})";
    };
    const auto logOf = [&](const std::string& id) {
        return log_.parent_path() / ("rollout-2025-06-15T10-00-00-" + id + ".jsonl");
    };
    // Three runs at once, each holding its log; one more that ended before the monitor looked;
    // an interactive session whose log nothing holds.
    std::vector<std::string> running;
    std::vector<pid_t> runs;
    for (const char* tail : {"1111", "2222", "3333"}) {
        const std::string id = std::string("0199a1b2-") + tail + "-7e5f-8a9b-0c1d2e3f4a5b";
        append(logOf(id), {execMeta(id), kTurn});
        runs.push_back(spawnCodex(codex, root_.path(),
                                  "import sys, time; f = open(sys.argv[1]); time.sleep(600)",
                                  {logOf(id).string(), "exec", "please"}));
        running.push_back("codex-cli:" + id);
    }
    const std::string doneId = "0199a1b2-4444-7e5f-8a9b-0c1d2e3f4a5b";
    append(logOf(doneId), {execMeta(doneId), kTurn});
    append(log_, {tuiMeta(kId, "/w"), kTurn});
    auto monitor = makeMonitor();
    QSignalSpy published(monitor.get(), &CodexSessionMonitor::sessionsChanged);
    const auto keysOf = [](const std::vector<HookSession>& list) {
        std::set<std::string> keys;
        for (const auto& s : list)
            keys.insert(s.id);
        return keys;
    };
    const auto heldByRuns = [&] {
        for (const auto& id : running)
            if (!monitor->attachedPaths().count(fs::canonical(logOf(id.substr(10))).string())) return false;
        return true;
    };
    for (int i = 0; i < 500 && !heldByRuns(); ++i) {
        std::this_thread::sleep_for(20ms);
        monitor->scan(true);
    }
    ASSERT_TRUE(heldByRuns());
    monitor->scan(true);
    std::set<std::string> active(running.begin(), running.end());
    active.insert(kKey);
    EXPECT_EQ(keysOf(monitor->partitioned().first), active);
    EXPECT_EQ(keysOf(monitor->partitioned().second), std::set<std::string>{"codex-cli:" + doneId});

    // The runs end; their logs stay as they were.
    for (pid_t pid : runs) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    const auto before = published.count();
    monitor->scan(true);
    EXPECT_GT(published.count(), before) << "the lists changed and nobody was told";
    EXPECT_EQ(keysOf(monitor->partitioned().first), std::set<std::string>{kKey});
    std::set<std::string> inactive(running.begin(), running.end());
    inactive.insert("codex-cli:" + doneId);
    EXPECT_EQ(keysOf(monitor->partitioned().second), inactive);
    EXPECT_EQ(monitor->sessions().size(), 5u);  // still known, only no longer active
}

TEST(CodexDataDir, EnvironmentWithATilde) {
    const char* saved = std::getenv("CODEX_HOME");
    const std::string before = saved ? saved : "";
    setenv("CODEX_HOME", "~/elsewhere", 1);
    EXPECT_EQ(CodexSessionMonitor::dataDir(), fs::path(std::string(std::getenv("HOME")) + "/elsewhere"));
    setenv("CODEX_HOME", "", 1);
    EXPECT_EQ(CodexSessionMonitor::dataDir(), fs::path(std::getenv("HOME")) / ".codex");
    // The monitor reads the folder the hook installer writes to, whatever the value.
    const fs::path home = std::getenv("HOME");
    const struct {
        const char* value;
        fs::path expected;
    } cases[] = {
        {"~", home},
        {"~/x", home / "x"},
        {"~root/x", "/root/x"},
        {"~kh-no-such-user", "~kh-no-such-user"},
        {"", home / ".codex"},
        {"codex-data", "codex-data"},
        {"/srv/codex", "/srv/codex"},
    };
    for (const auto& c : cases) {
        setenv("CODEX_HOME", c.value, 1);
        EXPECT_EQ(CodexSessionMonitor::dataDir(), c.expected) << c.value;
        EXPECT_EQ(CodexHookInstaller::dataDir(), c.expected) << c.value;
    }
    if (saved)
        setenv("CODEX_HOME", before.c_str(), 1);
    else
        unsetenv("CODEX_HOME");
}

}  // namespace
}  // namespace kh
