#include "app/agent_services.h"

#include "agents/approval/approval_coordinator.h"
#include "agents/approval/approval_responders.h"
#include "agents/approval/codex_approval_server.h"
#include "agents/approval/codex_hook_installer.h"
#include "agents/approval/codex_hook_watch.h"
#include "agents/approval/socket_listener_alert.h"
#include "agents/hooks/hook_session_store.h"
#include "agents/hooks/hook_socket_server.h"
#include "agents/hooks/transcript_refresher.h"
#include "agents/monitors/claude_code_session_manager.h"
#include "agents/monitors/codex_session_monitor.h"
#include "app/agent_file_jobs.h"
#include "app/session_routing.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/serial_queue.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "platform/http_client.h"
#include "platform/notifier.h"
#include "routing/routing_learning.h"
#include "routing/session_navigation.h"
#include "routing/session_selection_store.h"
#include "usage/anthropic_pricing_manager.h"

#include <QPointer>

namespace kh {

namespace {

// The general page's agent integration switch; its key predates Codex.
constexpr const char* kIntegrationKey = "claudeIntegrationEnabled";

// The Claude Code processes as the hook store takes them.
std::vector<DiscoveredClaudeSession> discoveredClaudeSessions(
    const std::vector<ClaudeCodeSession>& sessions) {
    std::vector<DiscoveredClaudeSession> out;
    for (const auto& s : sessions)
        out.push_back(DiscoveredClaudeSession{s.id, s.cwd, s.pid, s.tty, s.name, s.isAlive, s.backgroundTasks,
                                              s.isBackgroundOrphan});
    return out;
}

}  // namespace

AgentServices::AgentServices(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

AgentServices::~AgentServices() = default;

void AgentServices::configureApprovals(BLEManager* link) {
    // ApprovalCoordinator.shared: configure with the device link, the hook store and the Codex approval
    // server. Each is held weakly: frames are dropped and answers lost once its target is gone.
    // One coordinator per application object, on its clock (the process-wide one in production).
    if (!approvals_) approvals_ = std::make_unique<ApprovalCoordinator>(deps_.clock);
    if (!codexApproval_) {
        CodexApprovalServerOptions codexOptions;
        codexOptions.clock = deps_.clock;
        codexOptions.coordinator = approvals_.get();
        if (!deps_.codexApprovalSocketPath.empty()) codexOptions.path = deps_.codexApprovalSocketPath;
        // Codex hook payloads record where their session lives; submitted prompts feed the learning.
        codexOptions.recordHook = [this](const std::string& key, const nlohmann::json& payload) {
            if (codexHookWatch_) codexHookWatch_->hookSeen(key);
            SessionRouting* routing = deps_.routing ? deps_.routing() : nullptr;
            if (!routing || !payload.is_object()) return;
            std::map<std::string, nlohmann::json> fields;
            for (const auto& [name, value] : payload.items())
                fields[name] = value;
            routing->navigation().recordCodexHook(key, fields);
        };
        codexOptions.promptSubmitted = [this](const std::string& key,
                                              const std::optional<std::string>& prompt) {
            if (SessionRouting* routing = deps_.routing ? deps_.routing() : nullptr)
                routing->learning().handleAgentHookPromptSubmit(key, prompt);
        };
        codexApproval_ = std::make_unique<CodexApprovalServer>(std::move(codexOptions));
    }
    HookSocketServer& hookServer = deps_.hookServer ? *deps_.hookServer : HookSocketServer::shared();
    // A socket path held by something else: one notification per episode for each server.
    Notifier* notifier = deps_.notifier ? deps_.notifier() : nullptr;
    if (!hookAlert_) {
        hookAlert_ = std::make_unique<SocketListenerAlert>(notifier, "Claude Code");
        codexAlert_ = std::make_unique<SocketListenerAlert>(notifier, "Codex");
        QPointer<AgentServices> owner(this);
        hookServer.setStatusHandler([owner](const SocketListenerStatus& status) {
            postToMain([owner, status] {
                if (owner && owner->hookAlert_) owner->hookAlert_->update(status);
            });
        });
        codexApproval_->onListenerStatusChanged = [owner](const SocketListenerStatus& status) {
            if (owner && owner->codexAlert_) owner->codexAlert_->update(status);
        };
    }
    QPointer<AgentServices> self(this);
    QPointer<BLEManager> weakLink(link);
    QPointer<CodexApprovalServer> codex(codexApproval_.get());
    approvals_->configure(
        [weakLink](const Bytes& frame) {
            if (weakLink) weakLink->sendApprovalFrame(frame);
        },
        std::make_unique<ClaudeCodeApprovalResponder>(
            hookServer,
            [self]() -> ClaudeHookSessionStore* { return self ? self->hookSessions_.get() : nullptr; }),
        std::make_unique<CodexApprovalResponder>(codexApproval_.get()),
        [codex](const std::string& sessionKey) {
            if (codex) codex->abandon(sessionKey);
        });
}

void AgentServices::wireDeviceReadyPredicate(BLEManager* link) {
    // CodexApprovalServer.isDeviceReadyForApproval: connected and characteristics ready.
    codexApproval_->isDeviceReadyForApproval = [link = QPointer<BLEManager>(link)] {
        return link && link->connectionState() == BLEConnectionState::connected &&
               link->characteristicsReady();
    };
}

void AgentServices::wireApprovalResponses(BLEManager* link) {
    // BLEManager.onApprovalResponse: hand device frames to ApprovalCoordinator.handleDeviceFrame.
    if (!link) return;
    QPointer<ApprovalCoordinator> approvals(approvals_.get());
    link->callbacks.onApprovalResponse = [approvals](const std::vector<std::uint8_t>& frame) {
        if (approvals) approvals->handleDeviceFrame(frame);
    };
    // The live approval requests go out again after every protocol-5 handshake as the last step of
    // the device bridge's device-ready sequence (wireDeviceBridge), which owns onDeviceReadyV5.
}

void AgentServices::wireCodexSessionNames() {
    // CodexApprovalServer.sessionNameProvider: display name of the Codex session with that id.
    if (!codexApproval_) return;
    codexApproval_->sessionNameProvider = [monitor = QPointer<CodexSessionMonitor>(&codexMonitor())](
                                              const std::string& id) -> std::optional<std::string> {
        if (!monitor) return std::nullopt;
        for (const auto& [key, session] : monitor->sessions())
            if (session.id.size() > id.size() && session.id.ends_with(":" + id)) return session.displayName();
        return std::nullopt;
    };
}

void AgentServices::wireCodexPromptNotes() {
    // CodexApprovalServer.onUserPromptSubmitted: CodexSessionMonitor.noteUserPrompt.
    if (!codexApproval_) return;
    codexApproval_->onUserPromptSubmitted = [monitor = QPointer<CodexSessionMonitor>(&codexMonitor())](
                                                const std::string& sessionKey,
                                                const std::optional<std::string>& transcriptPath) {
        if (monitor) monitor->noteUserPrompt(sessionKey, transcriptPath);
    };
}

void AgentServices::wireHookSessionStore() {
    // ClaudeHookSessionStore: attach the pricing manager and the selection store, then start it.
    // The selection store is made right after this step; the store reads it only once events arrive.
    // The price manager shows the cached (else built-in) prices at once and refreshes them from the
    // vendor's pages shortly after start-up when they are a day old, then daily.
    if (!pricingManager_) {
        pricingHttp_ = makeHttpClient();
        AnthropicPricingManager::Options pricing;
        pricing.clock = deps_.clock;
        pricingManager_ = std::make_unique<AnthropicPricingManager>(*pricingHttp_, pricing);
    }
    // Transcript snapshots are read on a worker, priced with the catalogue of the moment.
    transcripts_ = std::make_unique<TranscriptRefresher>(
        *deps_.clock, this, [this](const std::string& sessionId, TranscriptSnapshot snapshot) {
            if (hookSessions_) hookSessions_->applyTranscriptSnapshot(sessionId, std::move(snapshot));
        });
    HookSessionStoreDeps deps;
    deps.server = deps_.hookServer ? deps_.hookServer : &HookSocketServer::shared();
    deps.clock = deps_.clock;
    deps.approvals = approvals_.get();
    deps.selectedSessionId = [this]() -> std::optional<std::string> {
        SessionSelectionStore* selection = deps_.selection ? deps_.selection() : nullptr;
        return selection ? selection->selectedSessionId() : std::nullopt;
    };
    deps.requestTranscriptRefresh = [this](const HookSession& session) {
        if (transcripts_ && pricingManager_) transcripts_->request(session, pricingManager_->catalog());
    };
    deps.invalidateTranscript = [this](const HookSession& session) {
        if (transcripts_) transcripts_->invalidate(session);
    };
    // Every hook event records where its session lives; a submitted prompt feeds the learning.
    deps.recordNavigation = [this](const HookEvent& event) {
        if (SessionRouting* routing = deps_.routing ? deps_.routing() : nullptr)
            routing->navigation().record(event);
    };
    deps.promptSubmitted = [this](const std::string& sessionId, const std::optional<std::string>& prompt) {
        if (SessionRouting* routing = deps_.routing ? deps_.routing() : nullptr)
            routing->learning().handleAgentHookPromptSubmit(sessionId, prompt);
    };
    HookSocketServer* hookServer = deps.server;
    hookSessions_ = std::make_unique<ClaudeHookSessionStore>(std::move(deps));
    // Every new catalogue re-prices the sessions' transcripts (not the one current now).
    connect(pricingManager_.get(), &AnthropicPricingManager::catalogChanged, this, [this] {
        if (!transcripts_ || !hookSessions_) return;
        transcripts_->repriceAll();
        hookSessions_->refreshAllTranscriptSnapshots();
    });
    hookSessions_->start();
    // The agent integration switch covers Claude Code's socket as it covers Codex's: off, a held
    // request is let go at once and nothing more is held (an unreadable settings file leaves it on).
    const auto applyClaudeSwitch = [this, hookServer] {
        if (const auto enabled = integrationEnabled()) hookServer->setAccepting(*enabled);
    };
    applyClaudeSwitch();
    if (deps_.settings)
        connect(deps_.settings, &SettingsStore::changed, this, [applyClaudeSwitch](const QString& key) {
            if (key == QLatin1String(kIntegrationKey)) applyClaudeSwitch();
        });
}

std::optional<bool> AgentServices::integrationEnabled() const {
    if (!deps_.settings) return true;
    if (deps_.settings->fileUnread()) return std::nullopt;
    // Absent, true or a value of another type all count as on.
    const auto stored = deps_.settings->raw(kIntegrationKey);
    return !(stored && stored->is_boolean() && !stored->get<bool>());
}

void AgentServices::applyCodexSwitch() {
    const auto enabled = integrationEnabled();
    if (!enabled) {
        debugLog("[App] the settings file cannot be read; the Codex hooks are left as they are");
        return;
    }
    // Off the main thread (the interpreter look-up may take seconds), after the Claude Code edits.
    AgentFileJobs::post([on = *enabled] {
        if (on) {
            CodexHookInstaller::installIfNeeded(CodexHookInstaller::defaultOptions());
        } else {
            const auto removed = CodexHookInstaller::uninstall(CodexHookInstaller::defaultOptions());
            if (!removed.ok) debugLog("[App] the Codex hooks could not be removed: " + removed.error);
        }
    });
    codexApproval_->setAccepting(*enabled);
}

void AgentServices::wireCodexIntegration() {
    // Only when Codex is installed: the Codex hook installer (or its removal, with the switch
    // off), the monitor's view of the approval server's pending requests, the rescan when they
    // change, and the approval socket. Without Codex the socket stays closed for the life of the
    // process.
    if (!codexApproval_ || !CodexSessionMonitor::isInstalled()) return;
    if (!codexHookWatch_)
        codexHookWatch_ = std::make_unique<CodexHookWatch>(*deps_.clock, [this](const UserNotification& n) {
            if (Notifier* notifier = deps_.notifier ? deps_.notifier() : nullptr) notifier->post(n);
        });
    applyCodexSwitch();
    if (deps_.settings)
        connect(deps_.settings, &SettingsStore::changed, this, [this](const QString& key) {
            if (key == QLatin1String(kIntegrationKey) && codexApproval_) applyCodexSwitch();
        });
    auto& monitor = codexMonitor();
    QPointer<CodexApprovalServer> server(codexApproval_.get());
    CodexApprovalView view;
    view.pendingTranscriptPaths = [server] {
        return server ? server->pendingTranscriptPaths() : std::set<std::string>{};
    };
    view.pendingEntry = [server](const std::string& id,
                                 const std::optional<std::string>& path) -> std::optional<PermissionContext> {
        if (!server) return std::nullopt;
        auto entry = server->pendingEntry(id, path);
        if (entry) return entry->context;
        // Handed back and maybe on screen in Codex's own prompt: still waiting for approval, so
        // that no dictated or routed text is written into the terminal, where keys answer it.
        return server->awaitingNativeAnswer(id, path);
    };
    view.pendingKey = [server](const std::string& id, const std::optional<std::string>& path) {
        return server ? server->pendingKey(id, path) : std::nullopt;
    };
    view.pendingKeys = [server] {
        std::vector<std::string> keys;
        if (server)
            for (const auto& [key, entry] : server->pending())
                keys.push_back(key);
        return keys;
    };
    monitor.setApprovalView(std::move(view));
    // Sessions that work while no hook of theirs arrives: the hooks still wait for the user's trust.
    connect(&monitor, &CodexSessionMonitor::sessionsChanged, this,
            [this, watched = QPointer<CodexSessionMonitor>(&monitor)] {
                if (!watched || !codexHookWatch_ || !codexApproval_) return;
                const bool on = codexApproval_->isAccepting() && codexApproval_->isListening();
                codexHookWatch_->sessionsChanged(watched->partitioned().first, on);
            });
    // Whatever the device bridge already listens for keeps running; the rescan follows it.
    codexApproval_->onPendingChanged = [previous = std::move(codexApproval_->onPendingChanged),
                                        watched = QPointer<CodexSessionMonitor>(&monitor)] {
        if (previous) previous();
        if (watched) watched->scan(false);
    };
    codexApproval_->start();
}

void AgentServices::startMonitors() {
    // The Codex session monitor starts whether Codex is installed or not (without it, it stays
    // idle by itself). The ChatGPT conversation monitor is not built.
    codexMonitor().start();
}

void AgentServices::scheduleHookSessionSeeding() {
    // 2 s later: seed the hook session store from the Claude Code sessions known at that moment.
    QPointer<ClaudeCodeSessionManager> manager(&claudeSessions());
    QPointer<ClaudeHookSessionStore> store(hookSessions_.get());
    deps_.clock->singleShot(Millis(2000), [manager, store] {
        if (manager && store)
            store->seedFromDiscoveredSessions(discoveredClaudeSessions(manager->sessions()));
    });
}

CodexSessionMonitor& AgentServices::codexMonitor() {
    if (!codexMonitor_) {
        CodexSessionMonitor::Options options;
        options.clock = deps_.clock;
        codexMonitor_ = std::make_unique<CodexSessionMonitor>(std::move(options));
    }
    return *codexMonitor_;
}

ClaudeCodeSessionManager& AgentServices::claudeSessions() {
    if (!claudeSessions_) {
        ClaudeCodeSessionManager::Options options;
        options.clock = deps_.clock;
        claudeSessions_ = std::make_unique<ClaudeCodeSessionManager>(std::move(options));
        // Every published list refreshes the names and background tasks of the hook store's sessions.
        connect(claudeSessions_.get(), &ClaudeCodeSessionManager::sessionsChanged, this, [this] {
            if (!hookSessions_ || !claudeSessions_) return;
            const auto records = discoveredClaudeSessions(claudeSessions_->sessions());
            hookSessions_->syncNames(records);
            hookSessions_->syncBackgroundTasks(records);
        });
    }
    return *claudeSessions_;
}

void AgentServices::bindSessionSelection(SessionSelectionStore* selectionStore, BLEManager* link) {
    // bind: every publication of either session store runs the presence check with both maps.
    QPointer<SessionSelectionStore> selection(selectionStore);
    QPointer<ClaudeHookSessionStore> hooks(hookSessions_.get());
    QPointer<CodexSessionMonitor> codex(&codexMonitor());
    const auto check = [selection, hooks, codex] {
        if (!selection) return;
        static const SessionSelectionStore::SessionMap kNone;
        selection->sessionsChanged(hooks ? hooks->sessions() : kNone, codex ? codex->sessions() : kNone);
    };
    if (hooks) connect(hooks.data(), &ClaudeHookSessionStore::sessionsChanged, selection.data(), check);
    connect(codex.data(), &CodexSessionMonitor::sessionsChanged, selection.data(), check);
    // bindDeviceLifecycle: the check runs when the device lifecycle changes to another state.
    if (link) {
        QPointer<BLEManager> weakLink(link);
        auto last = std::make_shared<DeviceLifecycleState::Kind>(link->deviceLifecycle().kind);
        connect(link, &BLEManager::changed, selection.data(), [selection, weakLink, last] {
            if (!selection || !weakLink) return;
            const DeviceLifecycleState state = weakLink->deviceLifecycle();
            if (state.kind == *last) return;
            *last = state.kind;
            selection->deviceLifecycleChanged(state);
        });
    }
}

}  // namespace kh
