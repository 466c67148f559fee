// Agent hook timings:
//   BM_HookEventsFromTwentyClients  1,000 hook events from 20 concurrent socket clients until the
//                                   session store has applied every one (events per second;
//                                   target: at least 1,000 per second, none lost);
//   BM_HookEventToStoreUpdate       one event from its first byte on the socket to the store
//                                   update on the main thread (target: median under 2 ms);
//   BM_DecodeLargeToolInput         decoding an event with a 1 MiB tool input.

#include "agents/hooks/hook_event.h"
#include "agents/hooks/hook_session_store.h"
#include "agents/hooks/hook_socket_server.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace kh {
namespace {

using Steady = std::chrono::steady_clock;

// The session name goes in twice, unescaped, so it must hold no quotes or backslashes: "r0-3-17"
// also gives the tool use id "toolu_r0-3-17".
std::string eventText(const std::string& session) {
    return R"({"hook_schema":2,"session_id":")" + session +
           R"(","cwd":"/work/p","event":"PreToolUse","status":"running_tool","tool":"Bash",)"
           R"("tool_input":{"command":"ls -la"},"tool_use_id":"toolu_)" +
           session + "\"}";
}

// Sends one event on a connection of its own and returns once the server has closed it, so a
// client thread has at most one event in flight. True means that the connect worked and a single
// send took the whole text; a short send counts as a failure.
bool sendEvent(const std::string& path, const std::string& text) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zeroed and one byte is held back, so the copied path stays terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (ok) ok = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    ::shutdown(fd, SHUT_WR);
    char c;
    if (ok) [[maybe_unused]]
        auto n = ::read(fd, &c, 1);  // the server closes after reading
    ::close(fd);
    return ok;
}

// A socket server and a session store on a fresh directory under /tmp. The store keeps a raw
// pointer to the server, so the server has to outlive it.
struct Rig {
    std::filesystem::path dir;
    std::unique_ptr<HookSocketServer> server;
    std::unique_ptr<ClaudeHookSessionStore> store;
    Rig() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/kh-agents-bench.XXXXXX";
        dir = ::mkdtemp(tmpl);
        HookSocketServerOptions o;
        o.path = (dir / "hook.sock").string();
        server = std::make_unique<HookSocketServer>(o);
        HookSessionStoreDeps deps;
        deps.server = server.get();
        deps.processExists = [](std::int64_t) { return true; };
        store = std::make_unique<ClaudeHookSessionStore>(std::move(deps));
        store->start();
        server->drain();
    }
    ~Rig() {
        // The store goes before the server it points to, and the directory with the socket goes
        // last.
        store.reset();
        server.reset();
        std::filesystem::remove_all(dir);
    }
    // Runs the main loop until `done` or 30 s.
    template <typename Pred>
    bool spin(Pred done) {
        const auto deadline = Steady::now() + std::chrono::seconds(30);
        // The condition is tested before the deadline, so work that is already done counts even
        // when late. processEvents does not wait for new events here, so the loop polls and adds
        // little delay of its own to the timings.
        while (!done()) {
            if (Steady::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return true;
    }
};

// Each event carries its own session name, so the store's session count doubles as the count of
// applied events: 20 clients with 50 events each must give 1,000 sessions. A new rig per round
// starts that count at zero, and manual timing leaves its setup and teardown out.
void BM_HookEventsFromTwentyClients(benchmark::State& state) {
    constexpr int kClients = 20;
    constexpr int kPerClient = 50;
    std::size_t lost = 0;
    int round = 0;
    for (auto _ : state) {
        Rig rig;
        const auto start = Steady::now();
        std::vector<std::thread> clients;
        std::atomic<int> failed{0};
        const std::string prefix = "r" + std::to_string(round++) + "-";
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&, c] {
                for (int i = 0; i < kPerClient; ++i)
                    if (!sendEvent(rig.server->path(),
                                   eventText(prefix + std::to_string(c) + "-" + std::to_string(i))))
                        ++failed;
            });
        const bool all =
            rig.spin([&] { return rig.store->sessions().size() >= std::size_t(kClients * kPerClient); });
        for (auto& t : clients)
            t.join();
        const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        state.SetIterationTime(seconds);
        // With 997 sessions at the time-out this adds 3; the sum runs over all rounds, whereas the
        // rate below is overwritten by each round.
        if (!all || failed) lost += kClients * kPerClient - rig.store->sessions().size();
        state.counters["events_per_s"] = benchmark::Counter(kClients * kPerClient / seconds);
    }
    state.counters["lost"] = double(lost);
}
BENCHMARK(BM_HookEventsFromTwentyClients)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HookEventToStoreUpdate(benchmark::State& state) {
    Rig rig;
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        const std::string id = "lat-" + std::to_string(n++);
        // Taken before the thread exists, so a sample also includes starting the thread and
        // connecting. The join comes after the sample is stored.
        const auto start = Steady::now();
        std::thread client([&] { sendEvent(rig.server->path(), eventText(id)); });
        rig.spin([&] { return rig.store->sessions().count(id) > 0; });
        ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
        client.join();
    }
    std::sort(ms.begin(), ms.end());
    // With 200 sorted samples this picks index 100, the upper of the two middle values.
    if (!ms.empty()) state.counters["median_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_HookEventToStoreUpdate)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_DecodeLargeToolInput(benchmark::State& state) {
    // Built once outside the loop, so only decoding is timed. The content is 1,048,576 letters,
    // and the byte rate counts the surrounding JSON as well.
    const std::string text =
        R"({"hook_schema":2,"session_id":"s","cwd":"/","event":"PreToolUse","status":"running_tool",)"
        R"("tool":"Write","tool_input":{"file_path":"/tmp/x","content":")" +
        std::string(1 << 20, 'a') + "\"}}";
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeHookEvent(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_DecodeLargeToolInput)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kh
