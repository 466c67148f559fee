// Approval round trip, excluding the user:
//   BM_ApprovalRoundTrip  a permission request written to the hook socket the way the hook script
//                         writes it, through the session store and the coordinator to the approval
//                         frame written to the simulated pad, then the pad's allow back through the
//                         link and the coordinator to the JSON reply read on the same socket
//                         (target: median under 50 ms).
//   BM_ClassifyLongBody   risk grading of a 1 MiB tool input body.

#include "agents/approval/approval_coordinator.h"
#include "agents/approval/approval_responders.h"
#include "agents/approval/approval_risk.h"
#include "agents/hooks/hook_session_store.h"
#include "agents/hooks/hook_socket_server.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"
#include "device/sim/device_simulator.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

namespace kh {
namespace {

// The simulated pad is advertised, picked for connection and searched for written frames under
// this one id.
const std::string kPad = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0BE7C";

// The whole approval path in one process: hook socket, session store, coordinator, link and
// simulated pad. The parts hold pointers and callbacks into each other, so both the building order
// and the teardown order matter.
struct Rig {
    std::filesystem::path dir;
    // Shared by the coordinator, the store, the simulator and the link. Nothing here moves it, so
    // the round trip is timed with steady_clock instead.
    FakeClock clock;
    std::unique_ptr<HookSocketServer> server;
    ApprovalCoordinator coordinator{&clock};
    std::unique_ptr<ClaudeHookSessionStore> store;
    SettingsStore settings{std::filesystem::path{}};
    // Not owned: the simulator belongs to the link once it is moved in, so this pointer is valid
    // only while the link lives.
    DeviceSimulator* sim = nullptr;
    std::unique_ptr<BLEManager> link;

    Rig() {
        char tmpl[] = "/tmp/kh-approval-bench.XXXXXX";
        dir = ::mkdtemp(tmpl);
        DeviceEventLog::overridePathForTesting(dir / "ble-events.log");
        HookSocketServerOptions o;
        o.path = (dir / "hook.sock").string();
        server = std::make_unique<HookSocketServer>(o);
        HookSessionStoreDeps deps;
        deps.server = server.get();
        deps.clock = &clock;
        deps.processExists = [](std::int64_t) { return true; };
        deps.approvals = &coordinator;
        store = std::make_unique<ClaudeHookSessionStore>(std::move(deps));
        auto central = std::make_unique<DeviceSimulator>(clock);
        sim = central.get();
        link = std::make_unique<BLEManager>(std::move(central), settings, clock, BLEManager::Options{});
        // The way back: an answer from the pad reaches the coordinator here, while the first
        // callback given to configure below carries requests out to the pad.
        link->callbacks.onApprovalResponse = [this](const std::vector<std::uint8_t>& f) {
            coordinator.handleDeviceFrame(f);
        };
        coordinator.configure(
            [this](const Bytes& f) { link->sendApprovalFrame(f); },
            std::make_unique<ClaudeCodeApprovalResponder>(*server, [this] { return store.get(); }), nullptr,
            nullptr);
        store->start();
        server->drain();
        sim->addAdvertiser(SimulatedDevice::dialixPad(kPad));
        link->startScan();
        // Lets the link discover the advertised pad, as the loop below can only connect to a
        // device already in the discovered list. The second pump carries the connection through.
        pump();
        for (const auto& d : link->discoveredDevices())
            if (d.id == kPad) link->connect(d);
        pump();
    }
    ~Rig() {
        // The link goes first because its callback calls into this object, then the store, which
        // points to the server. The log path is reset before the directory that holds the log is
        // removed.
        link.reset();
        store.reset();
        server.reset();
        DeviceEventLog::overridePathForTesting({});
        std::filesystem::remove_all(dir);
    }
    // One pass over both sides: Qt's events, then the simulator's. Anything the flush posts to Qt
    // waits for the next pass, so callers that await a result pump repeatedly.
    void pump() {
        QCoreApplication::processEvents();
        sim->flush();
    }
    // Counts the frames written to the pad that begin with 0x55, the ones treated here as approval
    // requests. Other frames on the same characteristic are passed over.
    std::size_t requestFrames() const {
        std::size_t n = 0;
        for (const auto& f : sim->writtenFrames(kPad, LinkUUID::claudeStatusCharUUID))
            n += !f.empty() && f[0] == 0x55;
        return n;
    }
    // Searches from the newest frame back and reads the id low byte first: bytes 0x34 and 0x12
    // give 0x1234. Gives nullopt when no request has been written.
    std::optional<std::uint16_t> lastRequestId() const {
        const auto frames = sim->writtenFrames(kPad, LinkUUID::claudeStatusCharUUID);
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if (!it->empty() && (*it)[0] == 0x55)
                return static_cast<std::uint16_t>((*it)[2] | ((*it)[3] << 8));
        return std::nullopt;
    }
};

// Returns a connected socket that the caller must close, or -1 after closing it itself when the
// connect fails.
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

// One rig serves all iterations of a repetition. The counter gives each request its own session
// and tool use id, so no iteration repeats an earlier request.
void BM_ApprovalRoundTrip(benchmark::State& state) {
    Rig rig;
    if (rig.link->connectionState() != BLEConnectionState::connected) {
        state.SkipWithError("simulated pad not connected");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        const std::string id = std::to_string(++n);
        const std::string doc =
            R"({"hook_schema":2,"session_id":"bench-)" + id +
            R"(","cwd":"/work/p","event":"PermissionRequest","status":"waiting_for_approval",)"
            R"("tool":"Edit","tool_input":{"file_path":"/work/p/a.txt"},"tool_use_id":"toolu_b)" +
            id + "\"}";
        const auto start = std::chrono::steady_clock::now();
        const int fd = connectTo(rig.server->path());
        if (fd < 0) {
            state.SkipWithError("cannot connect");
            return;
        }
        ::send(fd, doc.data(), doc.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        // Must be read before the first pump. Otherwise the new request's frame could already be
        // in the count, and the loop below would wait for another one until the deadline.
        const std::size_t before = rig.requestFrames();
        // One limit of five seconds from the start covers both waits, for the frame and for the
        // reply.
        const auto deadline = start + std::chrono::seconds(5);
        while (rig.requestFrames() == before && std::chrono::steady_clock::now() < deadline)
            rig.pump();
        const auto reqId = rig.lastRequestId();
        if (!reqId || rig.requestFrames() == before) {
            ::close(fd);
            state.SkipWithError("no approval frame");
            return;
        }
        // The answer repeats the request id in the same low-byte-first order: id 0x1234 is sent as
        // 0x36, 0x34, 0x12, 0x01.
        rig.sim->sendControl(kPad, {0x36, static_cast<std::uint8_t>(*reqId & 0xFF),
                                    static_cast<std::uint8_t>(*reqId >> 8), 0x01});
        std::string reply;
        char buf[512];
        while (std::chrono::steady_clock::now() < deadline) {
            rig.pump();
            // The socket is non-blocking because this thread also has to pump the work that
            // produces the reply; a blocking read would stall it. A negative result just means
            // another pass, and zero means the server has closed.
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r > 0) reply.append(buf, static_cast<std::size_t>(r));
            if (r == 0) break;
        }
        ::close(fd);
        // Runs up to the end of the reading loop, normally the server's close, and not just to the
        // first byte of the reply.
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (reply.find("\"allow\"") == std::string::npos) {
            state.SkipWithError("no allow reply");
            return;
        }
        state.SetIterationTime(elapsed);
    }
}
// The aggregates are taken over the repetitions, so the reported median is that of five averages,
// each over 200 round trips.
BENCHMARK(BM_ApprovalRoundTrip)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ClassifyLongBody(benchmark::State& state) {
    // The pipe comes after the 1 MiB run of letters, so a search for it has to pass over the whole
    // run.
    const std::string body = "command: ls " + std::string(1 << 20, 'a') + " | grep x";
    for (auto _ : state)
        benchmark::DoNotOptimize(ApprovalRiskClassifier::classify("Bash", body));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_ClassifyLongBody)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kh
