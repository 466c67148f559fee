/*
 * Lets a test drive the status tab's view model from plain data. A test fills the fields of one
 * StatusWorld, and sources() wires them into callbacks that read the fields anew on each call, so
 * a change made between two calls is seen by the second. Actions go the other way: the callbacks
 * append to calls, log, toasts and tabs, in the order they happen, for the test to compare. The
 * callbacks hold a pointer to the world, so it must stay in place and outlive them.
 */
#pragma once
// Fakes behind the status tab's view model: providers with fixed session lists and a recorder of
// every action the view model takes, on a FakeClock.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "ui/status/status_tab_model.h"

namespace kh::test {

// Its state is plain data, so it can be copied; sources() relies on that to hand out a separate
// object for each provider.
class FakeProvider final : public AgentProvider {
public:
    std::string name = "CC";
    std::vector<HookSession> active, inactive;

    std::string shortName() const override { return name; }
    std::string displayName() const override { return name; }
    std::string iconAssetName() const override { return "ClaudeCodeIcon"; }
    AgentBillingMode billingMode() const override { return AgentBillingMode::unknown(); }
    AgentUsageSnapshot usage() const override { return {}; }
    std::vector<HookSession> activeSessions() const override { return active; }
    std::vector<HookSession> inactiveSessions() const override { return inactive; }
    std::optional<AgentBillingMode::Badge> identityBadge() const override { return std::nullopt; }
    std::optional<std::string> identityBadgeHelp() const override { return std::nullopt; }
};

// What the view model did, and the state it reads.
struct StatusWorld {
    std::vector<FakeProvider> providers;
    DeviceLifecycleState lifecycle = DeviceLifecycleState::of(DeviceLifecycleState::Kind::memorizedConnected);
    // Answers for both the connected and the memorized device, so the two names can't differ;
    // nullopt leaves both unnamed.
    std::optional<std::string> deviceName = "Spindle Pro";
    VoiceInputState voice = VoiceInputState::idle();
    bool configured = true;
    std::string engine = "local";
    std::optional<std::string> selected;
    // Keyed by session id. An id without an entry gives nullopt, which is not the same answer as a
    // stored 0.
    std::map<std::string, std::int64_t> context;
    std::map<std::string, std::string> codexKeys;  // tool-use id → held key
    // A pid has a channel only while it is in this set, so by default none has.
    std::set<std::int64_t> wrappedPids;

    std::vector<std::string> toasts, log, calls;
    std::vector<int> tabs;

    // Only the clock's address is kept, so the clock too must outlive the result.
    StatusTabSources sources(FakeClock& clock) {
        StatusTabSources s;
        s.clock = &clock;
        s.home = "/home/ann";
        // The caller owns the list it gets, so each call builds new copies. Editing providers
        // afterwards changes the next list, not one already handed out.
        s.providers = [this] {
            std::vector<std::unique_ptr<AgentProvider>> list;
            for (const FakeProvider& p : providers)
                list.push_back(std::make_unique<FakeProvider>(p));
            return list;
        };
        s.deviceLifecycle = [this] { return lifecycle; };
        s.connectedDeviceName = [this] { return deviceName; };
        s.memorizedDeviceName = [this] { return deviceName; };
        s.voiceState = [this] { return voice; };
        s.voiceConfigured = [this] { return configured; };
        s.asrEngineRaw = [this] { return engine; };
        s.selectedSessionId = [this] { return selected; };
        s.setSelectedSessionId = [this](std::optional<std::string> id) { selected = std::move(id); };
        s.showToast = [this](const FallbackReason& r) { toasts.push_back(r.logDescription()); };
        s.contextUsedPercent = [this](const std::string& id) -> std::optional<std::int64_t> {
            const auto it = context.find(id);
            if (it == context.end()) return std::nullopt;
            return it->second;
        };
        s.sessionColorName = [](const std::string&, std::optional<std::int64_t>) {
            return std::string("blue");
        };
        s.channelAvailable = [this](std::int64_t pid) { return wrappedPids.count(pid) > 0; };
        s.openSession = [this](const HookSession& h) { calls.push_back("open " + h.id); };
        s.approveClaude = [this](const std::string& id) { calls.push_back("approve " + id); };
        s.denyClaude = [this](const std::string& id) { calls.push_back("deny " + id); };
        // Finds the key by tool-use id alone and leaves the entry in place. codexRespond and
        // codexAbandon don't erase it either, so a test that wants the request gone must remove it
        // from codexKeys itself.
        s.codexPendingKey = [this](const PermissionContext& c) -> std::optional<std::string> {
            const auto it = codexKeys.find(c.toolUseId);
            if (it == codexKeys.end()) return std::nullopt;
            return it->second;
        };
        s.codexRespond = [this](const std::string& key, const std::string& d) {
            calls.push_back("respond " + key + " " + d);
        };
        s.codexAbandon = [this](const std::string& key) { calls.push_back("abandon " + key); };
        // A missing thread is recorded as "desktop -", so the call still shows up in the list.
        s.codexDesktopToFront = [this](const std::optional<std::string>& thread) {
            calls.push_back("desktop " + thread.value_or("-"));
        };
        s.codexVSCodeToFront = [this] { calls.push_back("vscode"); };
        s.selectTab = [this](int tab) { tabs.push_back(tab); };
        s.openVoiceSettings = [this] { calls.push_back("voice settings"); };
        s.log = [this](const std::string& line) { log.push_back(line); };
        return s;
    }
};

inline HookSession session(std::string id, std::chrono::system_clock::time_point at,
                           SessionPhase phase = SessionPhase::idle()) {
    HookSession s;
    s.id = std::move(id);
    // Reads s.id because the parameter has been moved from by now. The id "app" gives
    // /home/ann/src/app, which lies under the home set in sources().
    s.cwd = "/home/ann/src/" + s.id;
    s.lastActivity = at;
    s.phase = std::move(phase);
    return s;
}

inline PermissionContext request(std::string toolUseId, std::string tool, std::string command = "ls -la") {
    PermissionContext c;
    c.toolUseId = std::move(toolUseId);
    c.toolName = std::move(tool);
    // The command is the sole input entry, under the key "command", whatever the tool is.
    c.toolInput = std::map<std::string, AnyCodable>{{"command", command}};
    return c;
}

}  // namespace kh::test
