/*
 * Builds two sets of callbacks, one for the configuration push and one for the bridge. Each set
 * shares a constant copy of the getters, and a callback looks up its manager on each call, uses it
 * and keeps no pointer to it afterwards. When a manager is absent, the callback answers null,
 * false or an empty optional, or does nothing. Several managers are reached through another one,
 * such as the approvals through the agent services, so each step of such a path is tested.
 */
#include "app/device_bridge_wiring.h"

#include <memory>
#include <string>
#include <vector>

#include "agents/approval/approval_coordinator.h"
#include "agents/monitors/codex_session_monitor.h"
#include "analytics/analytics_client.h"
#include "app/agent_services.h"
#include "app/app_reports.h"
#include "app/assistant_services.h"
#include "app/session_routing.h"
#include "app/voice_composition.h"
#include "assist/input_assistant_coordinator.h"
#include "assist/prompt_recommendation_controller.h"
#include "assist/prompt_template_store.h"
#include "base/clock.h"
#include "routing/input_router.h"
#include "routing/pty_injector.h"
#include "routing/session_navigation.h"
#include "scenes/actions/chatgpt_conversation_monitor.h"
#include "voice/capture/audio_capture_manager.h"
#include "voice/manager/voice_input_manager.h"

namespace kh {
namespace {

// An empty getter and a getter that answers null give the same result, so callers need one test.
// Calling an empty std::function would throw.
template <typename T>
T* ask(const std::function<T*()>& get) {
    return get ? get() : nullptr;
}

// The voice manager belongs to the voice composition, so it is absent exactly when the composition
// is.
VoiceInputManager* voiceManager(const DeviceBridgeManagers& m) {
    VoiceComposition* voice = ask(m.voice);
    return voice ? &voice->manager() : nullptr;
}

}  // namespace

DeviceConfigPushDeps deviceConfigPushDeps(const DeviceBridgeManagers& managers) {
    // One copy of the getters, shared by every callback.
    const auto m = std::make_shared<const DeviceBridgeManagers>(managers);
    DeviceConfigPushDeps config;
    config.settings = m->settings;
    // Hands over the getter and not its present answer, so a link made later is still found.
    config.deviceLink = m->device;
    // An empty result means there is no voice manager to ask; otherwise the source is resolved
    // anew on each call.
    config.resolveMicSource = [m]() -> std::optional<MicSourceResolution> {
        VoiceInputManager* voice = voiceManager(*m);
        if (!voice) return std::nullopt;
        return voice->micSource().resolveMicSourceNow();
    };
    // The computer-microphone pre-roll of the voice road's capture manager follows the resolution.
    config.armPreroll = [m](std::uint32_t deviceId) {
        if (VoiceComposition* voice = ask(m->voice)) voice->captureManager().armPreroll(deviceId);
    };
    config.disarmPreroll = [m] {
        if (VoiceComposition* voice = ask(m->voice)) voice->captureManager().disarmPreroll();
    };
    config.notifier = m->notifier;
    config.headless = m->headless;
    return config;
}

DeviceBridgeDeps deviceBridgeDeps(const DeviceBridgeManagers& managers) {
    // The callbacks can run long after `managers` has gone, so they hold this copy through a
    // shared pointer. It is constant, so no callback can change what another one sees.
    const auto m = std::make_shared<const DeviceBridgeManagers>(managers);
    DeviceBridgeDeps deps;
    deps.clock = m->clock;
    deps.settings = m->settings;
    deps.deviceLink = m->device;
    deps.hookStore = [m]() -> ClaudeHookSessionStore* {
        AgentServices* agents = ask(m->agents);
        return agents ? agents->hookSessions() : nullptr;
    };
    deps.usageManager = m->usage;
    deps.selection = m->selection;
    deps.toasts = m->toasts;
    deps.colors = m->colors;
    deps.codexMonitor = [m]() -> CodexSessionMonitor* {
        AgentServices* agents = ask(m->agents);
        return agents ? &agents->codexMonitor() : nullptr;
    };
    deps.voiceExists = [m] { return voiceManager(*m) != nullptr; };
    // Recording and processing both count as busy; any other state, or no voice manager, gives
    // false.
    deps.voiceRecordingOrProcessing = [m] {
        VoiceInputManager* voice = voiceManager(*m);
        return voice && (voice->state().is(VoiceInputState::Kind::recording) ||
                         voice->state().is(VoiceInputState::Kind::processing));
    };
    deps.setDeviceEditMode = [m](bool on) {
        if (VoiceInputManager* voice = voiceManager(*m)) voice->setDeviceEditMode(on);
    };
    deps.prewarmProjectStreamingHotwords = [m] {
        if (VoiceInputManager* voice = voiceManager(*m)) voice->streaming().prewarmProjectStreamingHotwords();
    };
    // Without a router the text is dropped: it is not kept for later, and the caller gets no sign
    // of it.
    deps.routePromptText = [m](const std::string& text, InputSource source) {
        if (InputRouter* router = ask(m->router)) router->routePromptText(text, source);
    };
    deps.openSession = [m](const HookSession& session) {
        if (SessionRouting* routing = ask(m->routing)) routing->navigation().open(session);
    };
    // Without an injector no process has a channel, so the answer is false for every process id.
    deps.isChannelAvailable = [m](std::int64_t pid) {
        PtyInjector* injector = ask(m->injector);
        return injector && injector->client().isChannelAvailable(pid);
    };
    deps.pushV5Config = [m] {
        if (DeviceConfigPush* config = ask(m->config)) config->pushV5Config();
    };
    deps.approvalsDeviceReconnected = [m] {
        AgentServices* agents = ask(m->agents);
        // The agent services can exist without approvals, so both are tested before the call.
        if (agents && agents->approvals()) agents->approvals()->deviceReconnected();
    };
    deps.startupSnapshots = [m] {
        if (AppReports* reports = ask(m->reports)) reports->captureAnalyticsSnapshots();
    };
    // The hourly step needs the voice manager, the model store and the history.
    deps.hourlyStep = [m] {
        // This test comes before both steps: without the voice composition or the model store,
        // neither the flush nor the snapshots run. After it the two are independent, so missing
        // analytics do not hold back the snapshots.
        if (!ask(m->voice) || !ask(m->models)) return;
        if (AnalyticsClient* analytics = ask(m->analytics))
            analytics->flushHourlyStatsIfNeeded(m->clock->now());
        if (AppReports* reports = ask(m->reports)) reports->captureAnalyticsSnapshots();
    };
    // The prompt templates and the two assistants.
    deps.firstEnabledTemplateBody = [m](DeviceDisplayLanguage language) -> std::optional<std::string> {
        AssistantServices* assistants = ask(m->assistants);
        const auto* store = assistants ? assistants->templates() : nullptr;
        // No assistant services, no template store and no enabled template all end as an empty
        // list. The one test below covers all three and keeps `front()` off an empty vector, which
        // would be undefined.
        const auto enabled = store ? store->enabledTemplates() : std::vector<PromptTemplateDefinition>{};
        if (enabled.empty()) return std::nullopt;
        return enabled.front().body.text(language);
    };
    deps.cancelPromptRecommendations = [m] {
        AssistantServices* assistants = ask(m->assistants);
        if (assistants && assistants->prompts()) assistants->prompts()->cancel();
    };
    deps.cancelInputAssistant = [m] {
        AssistantServices* assistants = ask(m->assistants);
        if (assistants && assistants->assistant()) assistants->assistant()->cancel(false);
    };
    // The ChatGPT conversation monitor (made with the monitors, later in the wiring).
    deps.chatGPT = [m]() -> std::optional<ChatGPTConversationsView> {
        ChatGPTConversationMonitor* monitor = ask(m->chatGPT);
        // An empty optional says there is no monitor, which the session list tells apart from a
        // monitor whose view holds no conversations.
        if (!monitor) return std::nullopt;
        return monitor->view();
    };
    deps.openChatGPTConversation = [m](const std::string& id) {
        ChatGPTConversationMonitor* monitor = ask(m->chatGPT);
        // False covers both a missing monitor and a conversation the monitor did not open.
        return monitor && monitor->openConversation(id);
    };
    return deps;
}

}  // namespace kh
