#pragma once
// The device bridge over real parts on virtual time: a device link on the device simulator, the
// hook session store fed with hook events, the usage manager, the selection store, the toast
// centre and the colour manager; the rest through recording callbacks.

#include "agents/hooks/hook_session_store.h"
#include "agents/hooks/hook_socket_server.h"
#include "app/bridge/device_bridge.h"
#include "base/clock.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"
#include "device/sim/device_simulator.h"
#include "routing/fallback_toast_center.h"
#include "routing/session_color_manager.h"
#include "routing/session_selection_store.h"
#include "support/temp_home.h"
#include "usage/claude_usage_manager.h"
#include "usage/daily_token_accumulator.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kh::test {

inline const std::string kPad = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B0D1";
inline const std::string kStick = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B0D2";

class BridgeTest : public ::testing::Test {
protected:
    // The members below are already built when this body runs, so the global clock is not yet
    // installed during their construction; those that need time are handed the clock directly.
    BridgeTest() {
        Clock::setInstance(&clock);
        DeviceEventLog::overridePathForTesting(dir.path() / "ble-events.log");
        auto central = std::make_unique<DeviceSimulator>(clock);
        // Ownership moves to the link on the next line, so this raw pointer is kept for the tests
        // and is valid only while the link holds the simulator.
        sim = central.get();
        link = std::make_unique<BLEManager>(std::move(central), settings, clock, BLEManager::Options{});
        pump();
    }
    ~BridgeTest() override {
        // The bridge goes first because its callbacks reach the link and the other members. The
        // log path and global clock are restored last, so whatever the two do while shutting down
        // still uses the temporary log and virtual time.
        bridge.reset();
        link.reset();
        DeviceEventLog::overridePathForTesting({});
        Clock::setInstance(nullptr);
    }

    HookSessionStoreDeps storeDeps() {
        HookSessionStoreDeps d;
        d.server = &server;
        d.clock = &clock;
        // The process ids in hook are made up, so each one has to count as alive or its session
        // could be taken for dead.
        d.processExists = [](std::int64_t) { return true; };
        return d;
    }
    // Keeps the manager's files in the temporary folder and fixes the billing mode, so results do
    // not depend on the machine that runs the tests.
    ClaudeUsageManager::Options usageOptions() {
        ClaudeUsageManager::Options o;
        o.clock = &clock;
        o.captureFolder = dir.path() / "captures";
        o.dataFolder = dir.path() / "data";
        o.detectBillingMode = [] { return AgentBillingMode::unknown(); };
        return o;
    }

    // The callbacks capture the fixture and read its members when called, so a test can change
    // codex, voiceBusy, writablePids or templateBody after makeBridge and the next call sees it.
    DeviceBridgeDeps deps() {
        DeviceBridgeDeps d;
        d.clock = &clock;
        d.settings = &settings;
        d.deviceLink = [this] { return link.get(); };
        d.hookStore = [this] { return &store; };
        d.usageManager = [this] { return &usage; };
        d.selection = [this] { return &selection; };
        d.toasts = [this] { return &toasts; };
        d.colors = [this] { return &colors; };
        d.dailyTokens = [this] { return &tokens; };
        d.codexFacts = [this] { return codex; };
        d.chatGPT = [this] { return chatGPT; };
        d.openChatGPTConversation = [this](const std::string& id) {
            calls.push_back("openChatGPT " + id);
            return true;
        };
        d.voiceExists = [] { return true; };
        d.voiceRecordingOrProcessing = [this] { return voiceBusy; };
        d.setDeviceEditMode = [this](bool on) { calls.push_back(on ? "editMode on" : "editMode off"); };
        d.prewarmProjectStreamingHotwords = [this] { calls.push_back("prewarm"); };
        d.routePromptText = [this](const std::string& text, InputSource source) {
            calls.push_back("route " + std::string(logName(source)) + " " + text);
        };
        d.openSession = [this](const HookSession& s) { calls.push_back("open " + s.id); };
        // With writablePids empty, no process has a channel; a test must insert the pid first.
        d.isChannelAvailable = [this](std::int64_t pid) { return writablePids.count(pid) > 0; };
        d.firstEnabledTemplateBody = [this](DeviceDisplayLanguage language) -> std::optional<std::string> {
            if (!templateBody) return std::nullopt;
            switch (language) {
                case DeviceDisplayLanguage::english:
                    return templateBody->english;
                case DeviceDisplayLanguage::simplifiedChinese:
                    return templateBody->simplifiedChinese;
                case DeviceDisplayLanguage::traditionalChinese:
                    return templateBody->traditionalChinese;
            }
            // Reached only for a value outside the three languages above.
            return std::nullopt;
        };
        d.selectedLanguage = [] { return DeviceDisplayLanguage::english; };
        d.cancelPromptRecommendations = [this] { calls.push_back("cancel recommendations"); };
        d.cancelInputAssistant = [this] { calls.push_back("cancel assistant"); };
        d.pushV5Config = [this] { calls.push_back("config"); };
        d.approvalsDeviceReconnected = [this] {
            // Stores how many dashboard writes existed at the moment of the call, which lets a
            // test check order across the two records: "approvals after 3 writes" means three
            // frames went out before it.
            calls.push_back("approvals after " + std::to_string(dashboardWrites().size()) + " writes");
        };
        d.startupSnapshots = [this] { calls.push_back("snapshots"); };
        d.hourlyStep = [this] { calls.push_back("hourly"); };
        return d;
    }

    // Kept apart from the constructor so that a test can prepare settings and facts first. On a
    // second call the new bridge is constructed before the old one is destroyed, so the two
    // overlap briefly.
    void makeBridge() {
        bridge = std::make_unique<DeviceBridge>(deps());
        bridge->setup();
    }

    // Delivers queued simulator events and queued main-thread work.
    void pump() {
        // Qt work can queue simulator events and the reverse, so the rounds alternate until one
        // flushes nothing and leaves nothing queued. The limits of 20 and 1000 keep work that
        // feeds itself from hanging the test.
        for (int round = 0; round < 20; ++round) {
            int n = 0;
            for (int i = 0; i < 1000 && sim->flush() > 0; ++i)
                ++n;
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
            if (n == 0 && sim->queuedEvents() == 0) break;
        }
    }
    // Moves time in small steps and pumps after each, so work that falls due midway runs near its
    // own time and can start more. The last step is cut to fit: 120 ms runs as 50, 50 and 20. The
    // step must be positive or the loop never ends.
    void advance(Millis total, Millis step = Millis(50)) {
        for (Millis done{0}; done < total; done += step) {
            clock.advance(std::min(step, total - done));
            pump();
        }
    }

    void connect(SimulatedDevice device) {
        // Copied before the device is moved from on the next line.
        const std::string id = device.id;
        sim->addAdvertiser(std::move(device));
        link->startScan();
        pump();
        for (const auto& d : link->discoveredDevices())
            if (d.id == id) link->connect(d);
        pump();
        // A failed ASSERT leaves only this helper, not the calling test, and connectedId then
        // keeps its old value.
        ASSERT_EQ(link->connectionState(), BLEConnectionState::connected);
        connectedId = id;
    }

    // A Claude Code session doing work (alive process, active tier). Without a process id each
    // session gets its own, from 4000 on in order of first appearance.
    void hook(const std::string& id, const std::string& event = "UserPromptSubmit",
              const std::string& status = "processing", std::optional<std::int64_t> givenPid = std::nullopt) {
        // The right side is evaluated before pids[id] inserts the entry, so the first session gets
        // 4000 and the second 4001. Given ids count towards the size too. Once a session has a
        // pid, a later givenPid is ignored.
        if (!pids.count(id)) pids[id] = givenPid.value_or(4000 + static_cast<std::int64_t>(pids.size()));
        const std::int64_t pid = pids[id];
        HookEvent e;
        e.hookSchema = 2;
        e.sessionId = id;
        e.cwd = "/work/" + id;
        e.event = event;
        e.status = status;
        e.pid = pid;
        if (event == "UserPromptSubmit") e.prompt = "hello";
        if (event == "PreToolUse") e.tool = "Bash";
        // Goes straight into the store, bypassing the socket server.
        store.handleEvent(e);
    }

    // Every write of the dashboard: status-characteristic frames and control frames other than
    // the handshake.
    std::vector<BleBytes> dashboardWrites() const {
        // Covers the writes to every device, in the simulator's order. An empty control frame is
        // skipped because it has no first byte to test; an empty status frame is kept.
        std::vector<BleBytes> out;
        for (const auto& w : sim->writes())
            if (w.characteristicUuid == LinkUUID::claudeStatusCharUUID ||
                (w.characteristicUuid == LinkUUID::controlCharUUID && !w.value.empty() && w.value[0] != 0x20))
                out.push_back(w.value);
        return out;
    }
    // Unlike dashboardWrites, looks only at the device last connected through connect, and picks
    // frames by their first byte.
    std::vector<BleBytes> statusFrames(std::uint8_t opcode) const {
        std::vector<BleBytes> out;
        for (const auto& f : sim->writtenFrames(connectedId, LinkUUID::claudeStatusCharUUID))
            if (!f.empty() && f[0] == opcode) out.push_back(f);
        return out;
    }

    // Declaration order is construction order. storeDeps and usageOptions run as initialisers here
    // and use dir, clock and server, so those must stay above store and usage.
    TempDir dir;
    FakeClock clock;
    SettingsStore settings{std::filesystem::path{}};
    DeviceSimulator* sim = nullptr;
    std::unique_ptr<BLEManager> link;
    HookSocketServer server{HookSocketServerOptions{(dir.path() / "hook.sock").string()}};
    ClaudeHookSessionStore store{storeDeps()};
    ClaudeUsageManager usage{usageOptions()};
    SessionSelectionStore selection{settings};
    FallbackToastCenter toasts{clock};
    SessionColorManager colors{settings};
    DailyTokenAccumulator tokens{dir.path() / "tokens.json", clock};

    bool voiceBusy = false;
    std::set<std::int64_t> writablePids;
    std::optional<CodexAgentFacts> codex;
    std::optional<ChatGPTConversationsView> chatGPT;
    struct TemplateBody {
        std::string english, simplifiedChinese, traditionalChinese;
    };
    std::optional<TemplateBody> templateBody;
    // One list for all callbacks, so the order between different kinds of call can be checked as
    // well.
    std::vector<std::string> calls;
    std::map<std::string, std::int64_t> pids;
    std::string connectedId;
    // Null until makeBridge runs.
    std::unique_ptr<DeviceBridge> bridge;
};

}  // namespace kh::test
