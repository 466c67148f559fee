// What one Claude Code hook event costs, and what hostile events leave behind (measured, not
// asserted):
//   BM_OneHookEvent/0  the registered command as the installer writes it (the absolute
//       interpreter found at install time), run through /bin/sh -c as Claude Code runs it, with a
//       PreToolUse payload, until the real socket server has handed the event on. Counter
//       ms_per_event. A tool call pays for this twice (PreToolUse and PostToolUse).
//   BM_OneHookEvent/1  the same through the bare "python3" on PATH (the form earlier versions
//       registered): with a version manager's shim first on PATH this is what each event cost.
//   BM_OneCodexHookEvent/0  the Codex command as the Codex hook installer writes it into
//       hooks.json (its UserPromptSubmit entry, which every Codex prompt runs), through /bin/sh -c
//       as Codex runs it under this process's PATH, with a UserPromptSubmit payload, until the
//       real Codex approval server has handed the prompt on. Counter ms_per_event.
//   BM_OneCodexHookEvent/1  the same with PATH=/usr/bin:/bin (Debian's python3, no shim).
//   BM_HostileEventsRss  40 Stop events with a 4 MiB session id and 40 PreToolUse events with a
//       4 MiB tool input, each under its own session, through the real server into the session
//       store. Counters: rss_before_mib, rss_after_mib (after the events and a malloc_trim), and
//       sessions kept.

#include "agents/approval/codex_approval_server.h"
#include "agents/approval/codex_hook_installer.h"
#include "agents/hooks/hook_installer.h"
#include "agents/hooks/hook_session_store.h"
#include "agents/hooks/hook_socket_server.h"
#include "base/process_runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace kh {
namespace {

namespace fs = std::filesystem;

double residentMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

struct Folder {
    fs::path path;
    Folder() {
        std::string t = (fs::temp_directory_path() / "kh-hook-bench-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void BM_OneHookEvent(benchmark::State& state) {
    Folder home;
    std::mutex m;
    std::condition_variable cv;
    std::size_t events = 0;
    HookSocketServerOptions o;
    o.path = (home.path / "hook.sock").string();
    HookSocketServer server(o);
    server.start([&](const HookEvent&) {
        std::lock_guard lock(m);
        ++events;
        cv.notify_all();
    });
    server.drain();
    HookInstallerOptions install{home.path, fs::path(KH_HOOK_SCRIPT), {}};
    install.detectPython =
        state.range(0) == 0 ? HookInstaller::detectInterpreter : [] { return std::string("python3"); };
    if (!HookInstaller::installIfNeeded(install).ok) {
        state.SkipWithError("install failed");
        return;
    }
    const std::string command = HookInstaller::hookCommand(install);
    ProcessOptions p;
    p.stdinData =
        R"({"hook_event_name":"PreToolUse","session_id":"0b0e3c1a-5a43-4c7e-9d0e-2f6f0c6f8a11","cwd":"/tmp",)"
        R"("tool_name":"Bash","tool_input":{"command":"ls -la"},"tool_use_id":"toolu_bench"})";
    p.environment["HOME"] = home.path.string();
    p.environment["KESTRELIA_HOOK_SOCKET"] = o.path;
    std::size_t expected = 0;
    double totalMs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = runProcess({"/bin/sh", "-c", command}, p);
        std::unique_lock lock(m);
        ++expected;
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return events >= expected; });
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (!r.ok()) state.SkipWithError("hook command failed");
    }
    state.counters["ms_per_event"] = totalMs / double(state.iterations());
    state.SetLabel(command.substr(command.find("exec ")));
}
BENCHMARK(BM_OneHookEvent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_OneCodexHookEvent(benchmark::State& state) {
    Folder home;
    const fs::path dataDir = home.path / ".codex";
    fs::create_directories(dataDir);
    CodexApprovalServerOptions o;
    o.path = (home.path / "codex.sock").string();
    std::size_t prompts = 0;
    o.promptSubmitted = [&](const std::string&, const std::optional<std::string>&) { ++prompts; };
    CodexApprovalServer server(o);
    server.start();
    if (!CodexHookInstaller::installIfNeeded({dataDir, fs::path(KH_CODEX_HOOK_SCRIPT)}).ok) {
        state.SkipWithError("install failed");
        return;
    }
    // The command Codex runs for a prompt, as the installer registered it.
    std::string command;
    std::ifstream in(dataDir / "hooks.json");
    const auto hooks = nlohmann::json::parse(in, nullptr, false);
    if (hooks.is_object())
        for (const auto& group : hooks["hooks"]["UserPromptSubmit"])
            for (const auto& hook : group["hooks"])
                if (hook.value("command", "").find(CodexHookInstaller::kScriptName) != std::string::npos)
                    command = hook.value("command", "");
    if (command.empty()) {
        state.SkipWithError("no UserPromptSubmit entry");
        return;
    }
    ProcessOptions p;
    p.stdinData =
        R"({"hook_event_name":"UserPromptSubmit","session_id":"019b2f0e-6c1d-7d40-a3c5-1f2e3d4c5b6a",)"
        R"("turn_id":"1","cwd":"/tmp","prompt":"list the files"})";
    p.environment["HOME"] = home.path.string();
    p.environment["KESTRELIA_CODEX_SOCKET"] = o.path;
    if (state.range(0) == 1) p.environment["PATH"] = "/usr/bin:/bin";
    std::size_t expected = 0;
    double totalMs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = runProcess({"/bin/sh", "-c", command}, p);
        ++expected;
        QElapsedTimer waited;
        waited.start();
        while (prompts < expected && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (!r.ok() || prompts < expected) state.SkipWithError("the prompt did not reach the server");
    }
    state.counters["ms_per_event"] = totalMs / double(state.iterations());
    state.SetLabel(command);
}
BENCHMARK(BM_OneCodexHookEvent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);

void sendDocument(const std::string& path, const std::string& doc) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::size_t sent = 0;
        while (sent < doc.size()) {
            const ssize_t n = ::send(fd, doc.data() + sent, doc.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        ::shutdown(fd, SHUT_WR);
        char buf[64];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    }
    ::close(fd);
}

void BM_HostileEventsRss(benchmark::State& state) {
    for (auto _ : state) {
        Folder folder;
        HookSocketServerOptions o;
        o.path = (folder.path / "hook.sock").string();
        HookSocketServer server(o);
        HookSessionStoreDeps deps;
        deps.server = &server;
        deps.processExists = [](std::int64_t) { return true; };
        auto store = std::make_unique<ClaudeHookSessionStore>(std::move(deps));
        store->start();
        server.drain();
        ::malloc_trim(0);
        const double before = residentMiB();
        const std::string big(4 << 20, 'x');
        for (int i = 0; i < 40; ++i) {
            sendDocument(o.path, R"({"hook_schema":2,"session_id":")" + big + std::to_string(i) +
                                     R"(","cwd":"/w","event":"Stop","status":"waiting_for_input"})");
            sendDocument(o.path,
                         R"({"hook_schema":2,"session_id":"sess-)" + std::to_string(i) +
                             R"(","cwd":"/w","event":"PreToolUse","status":"running_tool","tool":"Write",)"
                             R"("tool_use_id":"toolu_)" +
                             std::to_string(i) + R"(","tool_input":{"content":")" + big + R"("}})");
        }
        server.drain();
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
        ::malloc_trim(0);
        state.counters["rss_before_mib"] = before;
        state.counters["rss_after_mib"] = residentMiB();
        state.counters["sessions"] = double(store->sessions().size());
    }
}
BENCHMARK(BM_HostileEventsRss)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kh
