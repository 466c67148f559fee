/*
 * Connects the status tab's model to the rest of the application through a table of callbacks, so
 * the model itself never needs the manager types. Reads are pulled: each callback queries its
 * manager at the moment the model asks. Changes are pushed: manager signals are joined to one
 * sourcesChanged signal on the model. The callbacks hold plain pointers, so every manager passed
 * in must outlive the model. A missing manager either leaves its callbacks unset or makes them do
 * nothing or return a neutral value.
 */
#include "app/status_tab_wiring.h"

#include "agents/approval/codex_approval_server.h"
#include "agents/hooks/hook_session_store.h"
#include "agents/monitors/claude_code_provider.h"
#include "agents/monitors/codex_provider.h"
#include "agents/monitors/codex_session_monitor.h"
#include "app/agent_app_activation.h"
#include "base/app_paths.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "routing/fallback_toast_center.h"
#include "routing/pty_injector.h"
#include "routing/session_color_manager.h"
#include "routing/session_navigation.h"
#include "routing/session_selection_store.h"
#include "scenes/actions/chatgpt_conversation_monitor.h"
#include "ui/main/main_window_model.h"
#include "ui/status/chat_section_model.h"
#include "ui/status/status_tab_model.h"
#include "usage/claude_code_program.h"
#include "usage/claude_usage_manager.h"
#include "voice/manager/voice_input_manager.h"

namespace kh {

std::unique_ptr<StatusTabModel> makeStatusTabModel(const StatusTabManagers& m) {
    StatusTabSources s;
    s.clock = m.clock;
    s.home = AppPaths::home().string();
    s.log = [](const std::string& line) { debugLog(line); };
    // Shared by the Claude Code and Codex providers and by the model's own selectedSessionId, so
    // all three read the same selection; without a store it reports none.
    const auto selected = [selection = m.selection]() -> std::optional<std::string> {
        return selection ? selection->selectedSessionId() : std::nullopt;
    };
    // Captures a copy of the whole managers struct, because the caller's reference may be gone
    // when this runs. Installation and settings are looked at afresh on each call.
    s.providers = [m, selected] {
        StatusTabProviderInputs inputs;
        // A hook event of Claude Code's (a session in the store) proves it is installed, wherever.
        inputs.claudeCodeInstalled =
            m.usage && m.hooks &&
            (ClaudeUsageManager::isClaudeCodeInstalled() || !m.hooks->sessions().empty());
        inputs.codexInstalled = m.codexMonitor && CodexSessionMonitor::isInstalled();
        // Dereferences usage and hooks unchecked, so it may be called only when
        // claudeCodeInstalled is true, which requires both.
        inputs.makeClaudeCode = [m, selected]() -> std::unique_ptr<AgentProvider> {
            return std::make_unique<ClaudeCodeProvider>(*m.usage, *m.hooks, selected);
        };
        inputs.makeCodex = [m, selected]() -> std::unique_ptr<AgentProvider> {
            CodexSessionMonitor* monitor = m.codexMonitor();
            if (!monitor) return nullptr;
            return std::make_unique<CodexProvider>(*monitor, selected);
        };
        inputs.mockCodexEnabled = m.settings && m.settings->boolValue("mockCodexEnabled", false);
        inputs.launchArguments = m.launchArguments;
        auto providers = statusTabProviders(inputs);
        // makeCodex yields null when the getter has no monitor to give; such entries are removed
        // so the model receives only real providers.
        std::erase(providers, nullptr);
        return providers;
    };
    s.claudeCodeMissing = [m] {
        // Stays false until the program lookup has run, so "not known yet" is never shown as
        // missing. Once it has run, one session in the store is enough to keep this false, even if
        // the installation check fails: that session counts as proof in the providers callback
        // too.
        return m.usage && m.hooks && ClaudeCodeProgram::lookedUp() && m.hooks->sessions().empty() &&
               !ClaudeUsageManager::isClaudeCodeInstalled();
    };
    // Without a device these three callbacks stay empty, unlike the ones below that are always set
    // and test their pointer inside.
    if (BLEManager* device = m.device) {
        s.deviceLifecycle = [device] { return device->deviceLifecycle(); };
        s.connectedDeviceName = [device] { return device->connectedDeviceName(); };
        s.memorizedDeviceName = [device] { return device->memorizedDeviceName(); };
    }
    if (VoiceInputManager* voice = m.voice) {
        s.voiceState = [voice] { return voice->state(); };
        s.voiceConfigured = [voice] { return voice->isConfigured(); };
        s.asrEngineRaw = [voice] { return std::string(toRaw(voice->asrEngine())); };
    }
    s.selectedSessionId = selected;
    s.setSelectedSessionId = [selection = m.selection](std::optional<std::string> id) {
        if (selection) selection->setSelectedSessionId(std::move(id));
    };
    s.showToast = [toasts = m.toasts](const FallbackReason& reason) {
        if (toasts) toasts->show(reason);
    };
    s.contextUsedPercent = [usage = m.usage](const std::string& id) -> std::optional<std::int64_t> {
        return usage ? usage->contextUsedPercent(id) : std::nullopt;
    };
    s.sessionColorName = [colors = m.colors](const std::string& id, std::optional<std::int64_t> pid) {
        // Gray is the neutral answer without a color manager.
        return colors ? colors->colorForSession(id, pid) : std::string("gray");
    };
    s.channelAvailable = [injector = m.injector](std::int64_t pid) {
        return injector && injector->client().isChannelAvailable(pid);
    };
    s.openSession = [navigation = m.navigation](const HookSession& session) {
        if (navigation) navigation->open(session);
    };
    s.approveClaude = [hooks = m.hooks](const std::string& id) {
        if (hooks) hooks->approvePermission(id);
    };
    s.denyClaude = [hooks = m.hooks](const std::string& id) {
        if (hooks) hooks->denyPermission(id, std::nullopt);
    };
    if (CodexApprovalServer* codex = m.codexApproval) {
        s.codexPendingKey = [codex](const PermissionContext& request) { return codex->pendingKey(request); };
        s.codexRespond = [codex](const std::string& key, const std::string& decision) {
            codex->respond(key, decision);
        };
        s.codexAbandon = [codex](const std::string& key) { codex->abandon(key); };
    }
    s.codexDesktopToFront = [apps = m.agentApps](const std::optional<std::string>& thread) {
        if (apps) apps->codexDesktopBringToFront(thread);
    };
    s.codexVSCodeToFront = [apps = m.agentApps] {
        if (apps) apps->codexVSCodeBringToFront();
    };
    s.selectTab = [window = m.window](int tab) {
        if (window) window->setCurrentTab(tab);
    };
    s.openVoiceSettings = [window = m.window] {
        if (!window) return;
        // The category is chosen before the tab is switched, so the settings tab comes up already
        // on the voice page.
        window->setSettingsCategory(QStringLiteral("voice"));
        window->setCurrentTab(4);
    };

    auto model = std::make_unique<StatusTabModel>(std::move(s));
    StatusTabModel* target = model.get();
    // Skips a null source, so the calls below need no checks of their own. With the model as
    // receiver, Qt drops each connection when the model is destroyed.
    const auto follow = [target](auto* source, auto signal) {
        if (source) QObject::connect(source, signal, target, &StatusTabModel::sourcesChanged);
    };
    follow(m.hooks, &ClaudeHookSessionStore::sessionsChanged);
    follow(m.usage, &ClaudeUsageManager::statsChanged);
    follow(m.usage, &ClaudeUsageManager::billingModeChanged);  // after each lookup of Claude Code
    follow(m.selection, &SessionSelectionStore::selectionChanged);
    follow(m.device, &BLEManager::changed);
    follow(m.voice, &VoiceInputManager::changed);
    // The getter is called only where Codex is installed, and it may still return null, which
    // follow ignores.
    if (m.codexMonitor && CodexSessionMonitor::isInstalled())
        follow(m.codexMonitor(), &CodexSessionMonitor::sessionsChanged);
    if (ChatGPTConversationMonitor* chat = m.chatGPT) {
        ChatSectionSources c;
        c.view = [chat] { return chat->view(); };
        c.isScanning = [chat] { return chat->isScanning(); };
        c.rescan = [chat] { chat->rescan(); };
        c.open = [chat](const std::string& id) { chat->openConversation(id); };
        auto* section = new ChatSectionModel(std::move(c), target);  // owned by the tab's model
        // The section is the receiver, so this connection ends with it; the model deletes it as
        // its child.
        QObject::connect(chat, &ChatGPTConversationMonitor::changed, section, &ChatSectionModel::refresh);
        target->setChatSection(section);
    }
    // Tested first because an empty std::function would throw when the signal called it.
    if (m.pushDeviceConfig)
        QObject::connect(target, &StatusTabModel::languageRevisionChanged, target, m.pushDeviceConfig);
    return model;
}

}  // namespace kh
