// The status tab's approval box under load (measured, not asserted):
//   BM_PermissionRequestToApprovalBox  a PermissionRequest written to the real hook socket, until
//       the status tab's card list publishes that session's card with its approval box, while the
//       tab shows 100 active and 50 inactive Claude Code sessions and 20 other hook events a
//       second reach the same socket. The tab reads the hook session store as the Claude Code
//       provider does, and publishes at its own pace on the process clock. Counters: p50, p99
//       and max in ms (target: p99 under 150 ms), the cards shown, the load average.
//   BM_StatusTabRebuild  one rebuild of the tab's card lists with those 150 sessions.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agents/hooks/hook_session_store.h"
#include "agents/hooks/hook_socket_server.h"
#include "base/clock.h"
#include "base/settings.h"
#include "common/bench_common.h"
#include "ui/status/status_card_model.h"
#include "ui/status/status_tab_model.h"

namespace kh {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes one event; the connection stays open when `keep` (a held request), else it is closed.
int sendEvent(const std::string& path, const std::string& text, bool keep) {
    const int fd = connectTo(path);
    if (fd < 0) return -1;
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    if (keep) return fd;
    ::close(fd);
    return -1;
}

std::string event(const std::string& session, const std::string& name, const std::string& status,
                  const std::string& useId) {
    return R"({"hook_schema":2,"session_id":")" + session + R"(","cwd":"/home/ann/src/)" + session +
           R"(","event":")" + name + R"(","status":")" + status +
           R"(","tool":"Bash","tool_input":{"command":"npm run test -- --coverage"},"tool_use_id":")" +
           useId + "\"}";
}

HookEvent seedEvent(const std::string& session) {
    HookEvent e;
    e.sessionId = session;
    e.cwd = "/home/ann/src/" + session;
    e.event = "PostToolUse";
    e.status = "processing";
    e.tool = "Bash";
    return e;
}

// Reads the store as the status tab's Claude Code provider does.
class StoreProvider final : public AgentProvider {
public:
    explicit StoreProvider(const ClaudeHookSessionStore& store) : store_(store) {}
    std::string shortName() const override { return "CC"; }
    std::string displayName() const override { return "Claude Code"; }
    std::string iconAssetName() const override { return "ClaudeCodeIcon"; }
    AgentBillingMode billingMode() const override { return AgentBillingMode::unknown(); }
    AgentUsageSnapshot usage() const override { return {}; }
    std::vector<HookSession> activeSessions() const override { return store_.activeSessions(); }
    std::vector<HookSession> inactiveSessions() const override { return store_.partitionedTiers().second; }
    std::optional<AgentBillingMode::Badge> identityBadge() const override { return std::nullopt; }
    std::optional<std::string> identityBadgeHelp() const override { return std::nullopt; }

private:
    const ClaudeHookSessionStore& store_;
};

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        char tmpl[] = "/tmp/kh-status-bench.XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

// The hook socket, the store with 50 sessions idle for two hours and 100 busy ones, and the tab.
struct World {
    TempFolder dir;
    SettingsStore settings{std::filesystem::path{}};
    std::unique_ptr<HookSocketServer> server;
    FakeClock storeClock{std::chrono::system_clock::now() - 2h};
    std::unique_ptr<ClaudeHookSessionStore> store;
    std::unique_ptr<StatusTabModel> tab;

    World() {
        SettingsStore::setStandard(&settings);
        HookSocketServerOptions o;
        o.path = (dir.path / "hook.sock").string();
        server = std::make_unique<HookSocketServer>(o);
        HookSessionStoreDeps deps;
        deps.server = server.get();
        deps.clock = &storeClock;
        deps.processExists = [](std::int64_t) { return true; };
        store = std::make_unique<ClaudeHookSessionStore>(std::move(deps));
        store->start();
        server->drain();
        for (int i = 0; i < 50; ++i)
            store->handleEvent(seedEvent("idle-" + std::to_string(i)));
        storeClock.setWall(std::chrono::system_clock::now());
        for (int i = 0; i < 100; ++i)
            store->handleEvent(seedEvent("busy-" + std::to_string(i)));
        StatusTabSources s;
        s.providers = [this] {
            std::vector<std::unique_ptr<AgentProvider>> out;
            out.push_back(std::make_unique<StoreProvider>(*store));
            return out;
        };
        s.home = "/home/ann";
        s.approveClaude = [this](const std::string& id) { store->approvePermission(id); };
        tab = std::make_unique<StatusTabModel>(std::move(s));  // the process clock paces it
        QObject::connect(store.get(), &ClaudeHookSessionStore::sessionsChanged, tab.get(),
                         &StatusTabModel::sourcesChanged);
        tab->refresh();
    }
    ~World() {
        tab.reset();
        store.reset();
        server.reset();
        SettingsStore::setStandard(nullptr);
    }
    std::string path() const { return server->path(); }
};

void BM_PermissionRequestToApprovalBox(benchmark::State& state) {
    World world;
    std::atomic<bool> stop{false};
    // 20 other hook events a second on busy sessions other than the asking ones (an agent that
    // waits for an answer sends nothing else).
    std::thread others([&] {
        for (int n = 0; !stop; ++n) {
            const std::string session = "busy-" + std::to_string(50 + n % 50);
            const bool pre = n % 2 == 0;
            sendEvent(world.path(),
                      event(session, pre ? "PreToolUse" : "PostToolUse", pre ? "running_tool" : "processing",
                            "toolu_other_" + std::to_string(n)),
                      false);
            std::this_thread::sleep_for(50ms);
        }
    });
    std::vector<double> ms;
    int request = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i, ++request) {
            const std::string session = "busy-" + std::to_string((request * 37) % 50);
            const std::string useId = "toolu_perm_" + std::to_string(request);
            std::optional<Steady::time_point> shown;
            const QString id = QString::fromStdString(session);
            const auto connection = QObject::connect(world.tab.get(), &StatusTabModel::changed, [&] {
                const KeyedCardModel::Card* card = world.tab->activeCards()->card(id);
                if (!shown && card && card->value(StatusCardModel::Role::approvalVisible).toBool())
                    shown = Steady::now();
            });
            const auto begin = Steady::now();
            const int held = sendEvent(
                world.path(), event(session, "PermissionRequest", "waiting_for_approval", useId), true);
            while (!shown && Steady::now() - begin < 10s)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QObject::disconnect(connection);
            if (!shown) {
                std::fprintf(
                    stderr, "no approval box for %s: %d active cards, pending %s\n", session.c_str(),
                    world.tab->activeCards()->count(),
                    world.store->pendingApproval() ? world.store->pendingApproval()->id.c_str() : "none");
                if (held >= 0) ::close(held);
                break;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(*shown - begin).count());
            // Allowed from the card; the script's connection gets the answer and ends.
            world.tab->allow(id);
            char reply[512];
            const timeval wait{5, 0};
            ::setsockopt(held, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            (void)::recv(held, reply, sizeof reply, 0);
            if (held >= 0) ::close(held);
            const auto pause = Steady::now() + std::chrono::milliseconds(20 + (request * 13) % 40);
            while (Steady::now() < pause)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    stop = true;
    others.join();
    std::sort(ms.begin(), ms.end());
    state.counters["samples"] = double(ms.size());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
        state.counters["max_ms"] = ms.back();
    }
    state.counters["active_cards"] = world.tab->activeCards()->count();
    state.counters["inactive_cards"] = world.tab->inactiveCards()->count();
    state.counters["load"] = bench::loadAverage();
}
BENCHMARK(BM_PermissionRequestToApprovalBox)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StatusTabRebuild(benchmark::State& state) {
    World world;
    for (auto _ : state)
        world.tab->refresh();
    state.counters["active_cards"] = world.tab->activeCards()->count();
    state.counters["inactive_cards"] = world.tab->inactiveCards()->count();
    state.counters["load"] = bench::loadAverage();
}
BENCHMARK(BM_StatusTabRebuild)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kh
