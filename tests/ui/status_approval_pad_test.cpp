// The status tab's approval box answering a real request: the Claude Code hook script holds a
// PermissionRequest on the hook socket, the store hands it to the approval coordinator and the
// simulated pad shows it; the tab's Allow (clicked twice, then Deny) answers once: the script
// prints the allow verdict and the pad gets one resolved frame that says it was answered elsewhere.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <nlohmann/json.hpp>

#include <thread>

#include "agents/approval/approval_coordinator.h"
#include "agents/approval/approval_frames.h"
#include "agents/approval/approval_responders.h"
#include "agents/hook_socket_test_util.h"
#include "agents/hooks/hook_session_store.h"
#include "base/settings.h"
#include "device/link/ble_gatt_profile.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"
#include "device/sim/device_simulator.h"
#include "ui/status/status_tab_model.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The simulator advertises under this id, the scan loop picks the device by it, and the frames
// written to the pad are looked up with it.
const std::string kPad = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B0E7";

// Reads the store as the status tab's Claude Code provider does.
class StoreProvider final : public AgentProvider {
public:
    // Keeps only a reference, so the store must outlive each provider made from it.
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

TEST(StatusApprovalPadTest, AllowOnTheCardAnswersTheScriptAndResolvesThePad) {
    test::TempDir dir;
    // The log path and, below, the standard settings are set for the whole process, so the last
    // lines of the test put both back.
    DeviceEventLog::overridePathForTesting(dir.path() / "ble-events.log");
    SettingsStore settings{std::filesystem::path{}};
    SettingsStore::setStandard(&settings);
    // One fake clock serves the coordinator, the store, the simulator, the link and the tab. It
    // stands still until the test advances it.
    FakeClock clock;
    test::ServerFixture hook{false};
    ApprovalCoordinator coordinator{&clock};
    HookSessionStoreDeps deps;
    deps.server = hook.server.get();
    deps.clock = &clock;
    // Says yes for whatever pid it is asked about, so the outcome does not depend on the processes
    // running on the machine.
    deps.processExists = [](std::int64_t) { return true; };
    deps.approvals = &coordinator;
    auto store = std::make_unique<ClaudeHookSessionStore>(std::move(deps));
    auto central = std::make_unique<DeviceSimulator>(clock);
    // The link takes ownership of the simulator below; this plain pointer keeps it reachable and
    // is valid only until the link is reset.
    DeviceSimulator* sim = central.get();
    auto link = std::make_unique<BLEManager>(std::move(central), settings, clock, BLEManager::Options{});
    link->callbacks.onApprovalResponse = [&](const std::vector<std::uint8_t>& f) {
        coordinator.handleDeviceFrame(f);
    };
    link->callbacks.onDeviceReadyV5 = [&] { coordinator.deviceReconnected(); };
    // Closes the loop with the callbacks above: the coordinator's frames leave through the link,
    // and the pad's replies come back through it. This is in place before the store starts, so a
    // request finds its way to the pad.
    coordinator.configure(
        [&](const Bytes& f) { link->sendApprovalFrame(f); },
        std::make_unique<ClaudeCodeApprovalResponder>(*hook.server, [&] { return store.get(); }), nullptr,
        nullptr);
    store->start();
    hook.server->drain();
    // Alternates the Qt event loop with the simulator, since work done by one can queue work for
    // the other. It never sleeps, so it ends after 20 rounds.
    const auto pump = [&] {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            sim->flush();
        }
    };
    // Polls in real time, because the script is a real process. The predicate may run many times,
    // and once more after the deadline.
    const auto waitFor = [&](auto pred) {
        const auto end = std::chrono::steady_clock::now() + 90s;  // Python starts slowly on a busy machine
        while (std::chrono::steady_clock::now() < end) {
            pump();
            if (pred()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return pred();
    };
    sim->addAdvertiser(SimulatedDevice::dialixPad(kPad));
    link->startScan();
    pump();
    // A device can be connected only once the scan has reported it, hence one pump before this
    // loop and another after it for the connection itself.
    for (const auto& d : link->discoveredDevices())
        if (d.id == kPad) link->connect(d);
    pump();
    ASSERT_EQ(link->connectionState(), BLEConnectionState::connected);
    // Picks the pad's frames by their first byte: 0x55 for a request, 0x56 for a resolved one.
    // Empty frames are passed over before that byte is read.
    const auto frames = [&](std::uint8_t magic) {
        std::vector<Bytes> out;
        for (const auto& f : sim->writtenFrames(kPad, LinkUUID::claudeStatusCharUUID))
            if (!f.empty() && f[0] == magic) out.push_back(f);
        return out;
    };

    // The tab as the wiring builds it: the store's sessions, its approve and deny.
    StatusTabSources sources;
    sources.clock = &clock;
    sources.providers = [&] {
        std::vector<std::unique_ptr<AgentProvider>> out;
        out.push_back(std::make_unique<StoreProvider>(*store));
        return out;
    };
    sources.approveClaude = [&](const std::string& id) { store->approvePermission(id); };
    sources.denyClaude = [&](const std::string& id) { store->denyPermission(id, std::nullopt); };
    // Declared after the store, so it is destroyed first, while its callbacks still have a store
    // to reach.
    StatusTabModel tab(std::move(sources));
    QObject::connect(store.get(), &ClaudeHookSessionStore::sessionsChanged, &tab,
                     &StatusTabModel::sourcesChanged);

    // Runs alongside the test: the script blocks until it gets a verdict, and that verdict comes
    // from this thread.
    auto script = test::runHookAsync(hook.path(), Json{{"hook_event_name", "PermissionRequest"},
                                                       {"session_id", "sess-card"},
                                                       {"cwd", "/work/p"},
                                                       {"tool_name", "Bash"},
                                                       {"tool_input", {{"command", "git push"}}},
                                                       {"tool_use_id", "toolu_card"}}
                                                      .dump());
    ASSERT_TRUE(waitFor([&] { return frames(0x55).size() == 1; })) << "the pad shows the request";
    // Taken from the frame the pad received, as the resolved frame must carry the same id.
    const auto reqId = ApprovalFrameCodec::decodeApprovalRequest(frames(0x55)[0]).value->reqId;
    const QString id = QStringLiteral("sess-card");
    ASSERT_TRUE(waitFor([&] {
        // The tab publishes at a pace measured on the fake clock, so each poll moves it one step;
        // otherwise the card might never appear.
        clock.advance(StatusTabModel::kPublishPace);
        const KeyedCardModel::Card* card = tab.activeCards()->card(id);
        return card && card->value(StatusCardModel::Role::approvalControls).toInt() == 1;
    })) << "the card shows the approval box with allow and deny";

    // No events are pumped between the three calls, so the later two arrive before the first
    // answer has travelled anywhere.
    tab.allow(id);
    tab.allow(id);  // a double click
    tab.deny(id);   // and a late deny
    // A zero wait only asks whether the script is done; blocking here would stop the pumping that
    // the answer may need.
    ASSERT_TRUE(waitFor([&] { return script.wait_for(0s) == std::future_status::ready; }));
    const ProcessResult result = script.get();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Compared as parsed JSON, so spacing and key order do not matter.
    EXPECT_EQ(Json::parse(result.out),
              (Json{{"hookSpecificOutput",
                     {{"hookEventName", "PermissionRequest"}, {"decision", {{"behavior", "allow"}}}}}}));
    ASSERT_TRUE(waitFor([&] { return frames(0x56).size() == 1; }));
    EXPECT_EQ(frames(0x56)[0],
              ApprovalFrameCodec::encodeApprovalResolved(reqId, ApprovalOutcome::resolvedElsewhere));
    // A surplus frame would come late, if at all, so ten more publish steps pass before the count
    // is checked again.
    for (int i = 0; i < 10; ++i) {
        clock.advance(StatusTabModel::kPublishPace);
        pump();
    }
    EXPECT_EQ(frames(0x56).size(), 1u) << "one answer, one resolved frame";
    EXPECT_FALSE(tab.activeCards()->card(id)->value(StatusCardModel::Role::approvalVisible).toBool());

    // The link goes first, taking the simulator with it, while the settings, the clock and the
    // temporary log path are still in place.
    link.reset();
    SettingsStore::setStandard(nullptr);
    DeviceEventLog::overridePathForTesting({});
}

}  // namespace
}  // namespace kh
