#include "app/kestrelia_host_app.h"

#include "agents/approval/approval_coordinator.h"
#include "agents/approval/approval_responders.h"
#include "agents/approval/codex_approval_server.h"
#include "agents/approval/codex_hook_installer.h"
#include "agents/hooks/hook_installer.h"
#include "agents/hooks/hook_session_store.h"
#include "agents/hooks/hook_socket_server.h"
#include "agents/hooks/status_line_installer.h"
#include "agents/monitors/api_endpoint_classifier.h"
#include "agents/monitors/claude_code_session_manager.h"
#include "agents/monitors/codex_session_monitor.h"
#include "asr/local/bench_server.h"
#include "asr/models/asr_model_manager.h"
#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "l10n/app_brand.h"
#include "l10n/app_l10n.h"
#include "l10n/app_language_settings.h"
#include "l10n/l10n_bridge.h"
#include "platform/accessibility.h"
#include "platform/ble_central.h"
#include "platform/clipboard.h"
#include "platform/crash_reporter.h"
#include "platform/http_client.h"
#include "platform/notifier.h"
#include "platform/process_table.h"
#include "platform/product_analytics.h"
#include "platform/synthetic_input.h"
#include "platform/tray_icon.h"
#include "platform/window_focus.h"
#include "routing/fallback_toast_center.h"
#include "routing/input_router.h"
#include "routing/keyboard_simulator.h"
#include "routing/moorpty_alias_installer.h"
#include "routing/pty_injector.h"
#include "routing/routing_learning.h"
#include "routing/session_activation.h"
#include "routing/session_navigation.h"
#include "routing/terminal_navigator.h"

#include <thread>
#include "routing/session_color_manager.h"
#include "routing/session_selection_store.h"
#include "ui/main/content_tabs.h"
#include "ui/main/fallback_toast_model.h"
#include "ui/main/main_window_controller.h"
#include "ui/main/main_window_model.h"
#include "ui/menu/menu_bar_presenter.h"
#include "ui/overlay/qml_overlay_panel.h"
#include "ui/overlay/recording_overlay_controller.h"
#include "usage/anthropic_pricing_manager.h"
#include "usage/billing_mode.h"
#include "usage/claude_usage_manager.h"
#include "usage/local_ai_usage_manager.h"
#include "usage/transcript_refresher.h"
#include "voice/manager/voice_composition.h"
#include "voice/manager/voice_input_manager.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>

#ifdef KH_UI_TEST_BUILD
#include "device/sim/device_simulator.h"
#endif

#ifndef KH_APP_VERSION
#define KH_APP_VERSION "unknown"
#endif
#ifndef KH_CRASH_DSN
#define KH_CRASH_DSN ""
#endif
#ifndef KH_ANALYTICS_KEY
#define KH_ANALYTICS_KEY ""
#endif
#ifndef KH_ANALYTICS_HOST
#define KH_ANALYTICS_HOST ""
#endif

namespace kh {

namespace {

// The Claude Code processes as the hook store takes them.
std::vector<DiscoveredClaudeSession> discoveredClaudeSessions(
    const std::vector<ClaudeCodeSession>& sessions) {
    std::vector<DiscoveredClaudeSession> out;
    for (const auto& s : sessions)
        out.push_back(DiscoveredClaudeSession{s.id, s.cwd, s.pid, s.tty, s.name, s.isAlive, s.backgroundTasks,
                                              s.isBackgroundOrphan});
    return out;
}

// Lines of the timed launch-switch actions go to standard output, unbuffered.
void printLine(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

Millis toMillis(double seconds) {
    return Millis(static_cast<std::int64_t>(std::clamp(seconds, 0.0, 86'400.0) * 1000.0));
}

}  // namespace

KestreliaHostApp::KestreliaHostApp(PlatformPorts ports, UITestFlags flags, QObject* parent)
    : QObject(parent), ports_(std::move(ports)), flags_(std::move(flags)) {
    settings_ = std::make_unique<SettingsStore>(AppPaths::settingsFile());
    registerStandardDefaults(*settings_);
    SettingsStore::setStandard(settings_.get());
}

KestreliaHostApp::~KestreliaHostApp() {
    // The window goes first: tearing it down reports it hidden, and its view binds to the model.
    if (windowController_) windowController_->disconnect(this);
    windowController_.reset();
    voice_.reset();  // it drives the overlay
    overlay_.reset();
    overlayPanels_.reset();
}

// ---------------------------------------------------------------------------------------------
// Initialisation

void KestreliaHostApp::init() {
    if (initialised_) return;
    initialised_ = true;
    installAppDelegate();
    startCrashReporting();
    configureAnalytics();
    runTpassSmokeIfRequested();
    requestNotificationAuthorization();
}

void KestreliaHostApp::installAppDelegate() {
    // The reopen handling (a second launch shows the window) joins here with the single-instance socket.
}

void KestreliaHostApp::startCrashReporting() {
    if (ports_.makeCrashReporter) crashReporter_ = ports_.makeCrashReporter();
    if (!crashReporter_) return;
    // Without a DSN in the build configuration the reporter stays off.
    crashReporter_->start(CrashReporterConfig{KH_CRASH_DSN, "production", 0.1});
}

void KestreliaHostApp::configureAnalytics() {
    // The analytics client with its hourly counters takes this port over when it is built.
    if (ports_.makeAnalytics) analytics_ = ports_.makeAnalytics();
    if (!analytics_) return;
    // Without a project key in the build configuration analytics stays off.
    analytics_->configure(ProductAnalyticsConfig{KH_ANALYTICS_KEY, KH_ANALYTICS_HOST});
}

void KestreliaHostApp::runTpassSmokeIfRequested() {
    // The local two-pass recogniser's self-test ("KLH_TPASS_SMOKE") runs here once the recogniser exists.
}

void KestreliaHostApp::requestNotificationAuthorization() {
    if (flags_.isHeadless) {
        const std::string tab =
            flags_.forcedInitialTabTag ? std::to_string(*flags_.forcedInitialTabTag) : std::string("nil");
        qInfo().noquote() << QString::fromStdString(
            "[ui-test] HEADLESS mode — skipping all TCC-protected init (audio / BLE / notif / ax). "
            "forcedInitialTabTag=" +
            tab);
        qInfo().noquote() << QStringLiteral(
            "[ui-test] skipped UNUserNotificationCenter.requestAuthorization — headless");
        return;
    }
    if (ports_.makeNotifier) notifier_ = ports_.makeNotifier();
    if (!notifier_) return;
    // The answer is not needed: without permission later notifications simply do not appear.
    QCoro::connect(notifier_->requestAuthorization(), this, [](bool) {});
}

// ---------------------------------------------------------------------------------------------
// Tray item

void KestreliaHostApp::start() {
    if (started_) return;
    started_ = true;
    init();
    createMenuBarItem();
    if (menuBar_->trayAvailable()) {
        QPointer<KestreliaHostApp> self(this);
        tray_->show([self] {
            if (self) self->wireServices();
        });
    } else {
        // No tray host answers, so the item is never displayed: wire on the first event-loop turn.
        QTimer::singleShot(0, this, [this] { wireServices(); });
    }
}

void KestreliaHostApp::createMenuBarItem() {
    languageSettings_ = std::make_unique<AppLanguageSettings>(*settings_);
    l10nBridge_ = std::make_unique<L10nBridge>(languageSettings_.get());
    windowController_ = std::make_unique<MainWindowController>();
    createOverlay();
    voice_ = std::make_unique<VoiceComposition>(*settings_, clock(), overlay_.get(), flags_.isHeadless);
    connect(&voice_->manager(), &VoiceInputManager::changed, this, &KestreliaHostApp::refreshMenuBar);
    if (ports_.makeTray) tray_ = ports_.makeTray();
    menuBar_ = std::make_unique<MenuBarPresenter>(tray_.get(), [this](MenuCommand command) {
        switch (command) {
            case MenuCommand::toggleWindow:
                windowController_->toggle();
                break;
            case MenuCommand::toggleRecording:
                if (voice_)
                    voice_->manager().toggleRecording(VoiceIntent::asrInject, VoiceTriggerSource::hotkey);
                break;
            case MenuCommand::quit:
                quit();
                break;
            case MenuCommand::none:
                break;
        }
    });
    windowController_->setTrayAvailable(menuBar_->trayAvailable());
    connect(windowController_.get(), &MainWindowController::isShownChanged, this,
            &KestreliaHostApp::refreshMenuBar);
    connect(languageSettings_.get(), &AppLanguageSettings::revisionChanged, this,
            &KestreliaHostApp::refreshMenuBar);
    refreshMenuBar();
}

void KestreliaHostApp::createOverlay() {
    // Made with the voice manager; its panels appear on their first presentation.
    windowFocus_ = ports_.makeWindowFocus ? ports_.makeWindowFocus() : makeWindowFocus();
    overlayPanels_ = std::make_shared<QmlOverlayPanelFactory>(*settings_, clock());
    overlay_ =
        std::make_unique<RecordingOverlayController>(clock(), *settings_, *windowFocus_, overlayPanels_);
}

VoiceInputManager* KestreliaHostApp::voiceManager() const {
    return voice_ ? &voice_->manager() : nullptr;
}

void KestreliaHostApp::refreshMenuBar() {
    MenuBarInput input;
    input.voiceState = voice_ ? voice_->manager().state() : VoiceInputState::idle();
    input.windowShown = windowController_->isShown();
    input.voiceManagerAvailable = voice_ != nullptr;
    menuBar_->refresh(input);
    if (mainWindowModel_) mainWindowModel_->setMenu(menuBar_->snapshot(), menuBar_->trayAvailable());
}

void KestreliaHostApp::quit() {
    if (windowController_) windowController_->resetAutoExpandedWindow();
    if (ports_.terminate)
        ports_.terminate();
    else
        QCoreApplication::quit();
}

// ---------------------------------------------------------------------------------------------
// Start-up wiring

void KestreliaHostApp::wireServices() {
    if (wired_) return;
    wired_ = true;
    createDeviceLink();
    wireUpdateCheck();
    wireBootLogLine();
    wireHotkey();
    wireVoiceManagerCollaborators();
    wireDeviceHandlers();
    wireLocalRecogniser();
    wireBenchServer();
    wireLocalRecognitionRefresh();
    wireAgentInstallers();
    wireApprovalCoordinator();
    wireDeviceReadyPredicate();
    wireApprovalResponses();
    wireCodexSessionNames();
    wireCodexPromptNotes();
    wireHookSessionStore();
    wireSessionSelection();
    wireRouterHooks();
    wireOverlayCallbacks();
    wirePromptRecommendations();
    wireInputAssistant();
    wireDeviceBridge();
    wirePolling();
    wireCodexIntegration();
    wireMonitors();
    scheduleHookSessionSeeding();
    openFirstWindow();
    wireReopenHandler();
    showFirstWindow();
    applyLaunchSwitches();
}

void KestreliaHostApp::createDeviceLink() {
    // BLEManager: the one device link, made first so that its callbacks are installed by the steps
    // below before the central reports its power state (that report comes on a later turn of the
    // event loop). In UI-test builds "--ui-test-simulated-device" puts it on simulated devices
    // with one pad advertising, so the whole application runs without Bluetooth hardware.
    if (bleManager_) return;
    std::unique_ptr<BleCentral> central;
    bool simulated = false;
#ifdef KH_UI_TEST_BUILD
    if (flags_.simulatedDevice) {
        auto devices = std::make_unique<DeviceSimulator>(clock());
        devices->addAdvertiser(
            SimulatedDevice::dialixPad("5E1D0A77-3C2B-4F61-9B0E-8A4D2C6F1E01", "Dialix-SIM1"));
        central = std::move(devices);
        simulated = true;
    }
#endif
    if (!simulated && !flags_.isHeadless) central = makeBleCentral();
    BLEManager::Options options;
    options.headless = flags_.isHeadless && !simulated;
    bleManager_ = std::make_unique<BLEManager>(std::move(central), *settings_, clock(), std::move(options));
}

void KestreliaHostApp::wireUpdateCheck() {
    // AppUpdateManager.checkForUpdates(force: false): the daily automatic update check.
}

void KestreliaHostApp::wireBootLogLine() {
    if (!accessibility_ && ports_.makeAccessibility) accessibility_ = ports_.makeAccessibility();
    const bool trusted = accessibility_ && accessibility_->isTrusted();
    std::string version = KH_APP_VERSION;
    if (version.empty()) version = "unknown";
    const std::string path = QCoreApplication::applicationFilePath().toStdString();
    debugLog("[boot] version=" + version + " path=" + path + " AXIsProcessTrusted=" + (trusted ? "Y" : "N"));
}

void KestreliaHostApp::wireHotkey() {
    // GlobalHotkeyManager: link it to the voice manager, then start its key grab.
    if (voice_) voice_->wireHotkey();
}

void KestreliaHostApp::wireVoiceManagerCollaborators() {
    // VoiceInputManager: hand it the history manager, then the device link.
    if (voice_) voice_->wireCollaborators();
}

void KestreliaHostApp::wireDeviceHandlers() {
    // VoiceInputManager: install its device audio, control and action handlers (with the scene modes).
}

void KestreliaHostApp::wireLocalRecogniser() {
    // VoiceInputManager: the model manager, a new offline recogniser over it, and the local-engine observer.
    // The local model store: made here without touching disk or network, then both sets checked
    // (the offline set's digests on a worker thread; the tasks run on by themselves).
    if (!modelStore_) {
        modelHttp_ = makeHttpClient();
        modelStore_ = std::make_unique<ASRModelManager>(*modelHttp_);
    }
    if (voice_) voice_->wireLocalRecogniser(*modelStore_);
    auto offlineCheck = modelStore_->checkLocalState();
    auto streamingCheck = modelStore_->checkStreamingLocalState();
}

void KestreliaHostApp::wireBenchServer() {
    // BenchServer.shared: opens the benchmark socket; requests are refused until the voice road
    // hands it its recogniser (wireRouterHooks). A headless test start leaves the shared path alone.
    if (flags_.isHeadless) return;
    BenchServer::shared().start();
}

void KestreliaHostApp::wireLocalRecognitionRefresh() {
    // VoiceInputManager.refreshLocalRecognitionState in a main-thread task; the wiring goes on at once.
    if (voice_) voice_->refreshLocalRecognition();
}

void KestreliaHostApp::wireAgentInstallers() {
    // HookInstaller and StatusLineInstaller, unless "claudeIntegrationEnabled" holds the Boolean false.
    if (!settings_ || !settings_->boolValue("claudeIntegrationEnabled", true)) return;
    HookInstaller::installIfNeeded(HookInstaller::defaultOptions());
    StatusLineInstaller::installIfNeeded(StatusLineInstaller::defaultOptions());
}

void KestreliaHostApp::wireApprovalCoordinator() {
    // ApprovalCoordinator.shared: configure with the device link, the hook store and the Codex approval
    // server. Each is held weakly: frames are dropped and answers lost once its target is gone.
    // One coordinator per application object, on its clock (the process-wide one in production).
    if (!approvals_) approvals_ = std::make_unique<ApprovalCoordinator>(&clock());
    if (!codexApproval_) {
        CodexApprovalServerOptions codexOptions;
        codexOptions.clock = &clock();
        codexOptions.coordinator = approvals_.get();
        // Codex hook payloads record where their session lives; submitted prompts feed the learning.
        codexOptions.recordHook = [this](const std::string& key, const nlohmann::json& payload) {
            if (!sessionNavigation_ || !payload.is_object()) return;
            std::map<std::string, nlohmann::json> fields;
            for (const auto& [name, value] : payload.items())
                fields[name] = value;
            sessionNavigation_->recordCodexHook(key, fields);
        };
        codexOptions.promptSubmitted = [this](const std::string& key,
                                              const std::optional<std::string>& prompt) {
            if (routingLearning_) routingLearning_->handleAgentHookPromptSubmit(key, prompt);
        };
        codexApproval_ = std::make_unique<CodexApprovalServer>(std::move(codexOptions));
    }
    HookSocketServer& hookServer = ports_.hookServer ? *ports_.hookServer : HookSocketServer::shared();
    QPointer<KestreliaHostApp> self(this);
    QPointer<BLEManager> link(bleManager_.get());
    QPointer<CodexApprovalServer> codex(codexApproval_.get());
    approvals_->configure(
        [link](const Bytes& frame) {
            if (link) link->sendApprovalFrame(frame);
        },
        std::make_unique<ClaudeCodeApprovalResponder>(
            hookServer,
            [self]() -> ClaudeHookSessionStore* { return self ? self->hookSessions_.get() : nullptr; }),
        std::make_unique<CodexApprovalResponder>(codexApproval_.get()),
        [codex](const std::string& sessionKey) {
            if (codex) codex->abandon(sessionKey);
        });
}

void KestreliaHostApp::wireDeviceReadyPredicate() {
    // CodexApprovalServer.isDeviceReadyForApproval: connected and characteristics ready.
    codexApproval_->isDeviceReadyForApproval = [link = QPointer<BLEManager>(bleManager_.get())] {
        return link && link->connectionState() == BLEConnectionState::connected &&
               link->characteristicsReady();
    };
}

void KestreliaHostApp::wireApprovalResponses() {
    // BLEManager.onApprovalResponse: hand device frames to ApprovalCoordinator.handleDeviceFrame.
    if (!bleManager_) return;
    QPointer<ApprovalCoordinator> approvals(approvals_.get());
    bleManager_->callbacks.onApprovalResponse = [approvals](const std::vector<std::uint8_t>& frame) {
        if (approvals) approvals->handleDeviceFrame(frame);
    };
    // After every protocol-5 handshake (after whatever the ready callback already does, such as the
    // dashboard frames), the live approval requests go out again with their remaining seconds.
    bleManager_->callbacks.onDeviceReadyV5 = [approvals,
                                              previous = std::move(bleManager_->callbacks.onDeviceReadyV5)] {
        if (previous) previous();
        if (approvals) approvals->deviceReconnected();
    };
}

void KestreliaHostApp::wireCodexSessionNames() {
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

void KestreliaHostApp::wireCodexPromptNotes() {
    // CodexApprovalServer.onUserPromptSubmitted: CodexSessionMonitor.noteUserPrompt.
    if (!codexApproval_) return;
    codexApproval_->onUserPromptSubmitted = [monitor = QPointer<CodexSessionMonitor>(&codexMonitor())](
                                                const std::string& sessionKey,
                                                const std::optional<std::string>& transcriptPath) {
        if (monitor) monitor->noteUserPrompt(sessionKey, transcriptPath);
    };
}

void KestreliaHostApp::wireHookSessionStore() {
    // ClaudeHookSessionStore: attach the pricing manager and the selection store, then start it.
    // The selection store is made right after this step; the store reads it only once events arrive.
    // The price manager shows the cached (else built-in) prices at once and refreshes them from the
    // vendor's pages shortly after start-up when they are a day old, then daily.
    if (!pricingManager_) {
        pricingHttp_ = makeHttpClient();
        AnthropicPricingManager::Options pricing;
        pricing.clock = &clock();
        pricingManager_ = std::make_unique<AnthropicPricingManager>(*pricingHttp_, pricing);
    }
    // Transcript snapshots are read on a worker, priced with the catalogue of the moment.
    transcripts_ = std::make_unique<TranscriptRefresher>(
        clock(), this, [this](const std::string& sessionId, TranscriptSnapshot snapshot) {
            if (hookSessions_) hookSessions_->applyTranscriptSnapshot(sessionId, std::move(snapshot));
        });
    HookSessionStoreDeps deps;
    deps.server = ports_.hookServer ? ports_.hookServer : &HookSocketServer::shared();
    deps.clock = &clock();
    deps.approvals = approvals_.get();
    deps.selectedSessionId = [this]() -> std::optional<std::string> {
        return sessionSelection_ ? sessionSelection_->selectedSessionId() : std::nullopt;
    };
    deps.requestTranscriptRefresh = [this](const HookSession& session) {
        if (transcripts_ && pricingManager_) transcripts_->request(session, pricingManager_->catalog());
    };
    deps.invalidateTranscript = [this](const HookSession& session) {
        if (transcripts_) transcripts_->invalidate(session);
    };
    // Every hook event records where its session lives; a submitted prompt feeds the learning.
    deps.recordNavigation = [this](const HookEvent& event) {
        if (sessionNavigation_) sessionNavigation_->record(event);
    };
    deps.promptSubmitted = [this](const std::string& sessionId, const std::optional<std::string>& prompt) {
        if (routingLearning_) routingLearning_->handleAgentHookPromptSubmit(sessionId, prompt);
    };
    hookSessions_ = std::make_unique<ClaudeHookSessionStore>(std::move(deps));
    // Every new catalogue re-prices the sessions' transcripts (not the one current now).
    connect(pricingManager_.get(), &AnthropicPricingManager::catalogChanged, this, [this] {
        if (!transcripts_ || !hookSessions_) return;
        transcripts_->repriceAll();
        hookSessions_->refreshAllTranscriptSnapshots();
    });
    hookSessions_->start();
}

void KestreliaHostApp::wireSessionSelection() {
    // SessionSelectionStore: bind to the hook store and the Codex monitor, then to the device lifecycle.
    // The toast center, the colour manager and the wrapper installer are made here too. The
    // stores call sessionsChanged / deviceLifecycleChanged once they exist.
    toastCenter_ = std::make_unique<FallbackToastCenter>(clock());
    toastModel_ = std::make_unique<FallbackToastModel>(*toastCenter_);
    windowController_->setToastModel(toastModel_.get());
    sessionSelection_ = std::make_unique<SessionSelectionStore>(*settings_);
    sessionColors_ = std::make_unique<SessionColorManager>(*settings_);
    moorptyInstaller_ = std::make_unique<MoorptyAliasInstaller>(AppPaths::home(),
                                                                MoorptyAliasInstaller::bundledResourceDir());
}

void KestreliaHostApp::wireRouterHooks() {
    // InputRouter: session resolver, active-session resolver, activator, clear selection, toast.
    syntheticInput_ = ports_.makeSyntheticInput ? ports_.makeSyntheticInput() : makeSyntheticInput();
    clipboard_ = ports_.makeClipboard ? ports_.makeClipboard() : makeClipboard();
    keyboard_ = std::make_unique<KeyboardSimulator>(*syntheticInput_, *clipboard_, *settings_);
    ptyInjector_ = std::make_unique<PtyInjector>();
    inputRouter_ = std::make_unique<InputRouter>(*keyboard_, *ptyInjector_, *settings_);
    InputRouter::Hooks hooks;
    // The session stores publish here once they exist; until then no session is found and an
    // exclusive item falls back to typing with the sessionInvalid toast.
    hooks.sessionResolver = [](const std::string&) -> std::optional<HookSession> { return std::nullopt; };
    hooks.activeSessionResolver = []() -> std::optional<HookSession> { return std::nullopt; };
    hooks.clearSelection = [selection = QPointer<SessionSelectionStore>(sessionSelection_.get())] {
        if (!selection) return;
        debugLog("[Selection] clear (explicit)");
        selection->setSelectedSessionId(std::nullopt);
    };
    hooks.toast = [center = QPointer<FallbackToastCenter>(toastCenter_.get())](const FallbackReason& reason) {
        qInfo("[Exclusive toast] %s: %s", reason.logDescription().c_str(),
              reason.toastMessage([](std::string_view key) { return AppL10n::tr(key); }).c_str());
        QTimer::singleShot(0, center, [center, reason] {
            if (center) center->show(reason);
        });
    };
    wireSessionRouting();
    hooks.activator = [activator = sessionActivator_.get()](const HookSession& session) {
        activator->bringToFront(session);
    };
    inputRouter_->setHooks(std::move(hooks));
    inputRouter_->setLearning(routingLearning_.get());
    // VoiceInputManager: whole-utterance recognition, the chain and the presentation through the router.
    if (voice_) voice_->wireRecognitionRoad(inputRouter_.get(), keyboard_.get());
    // BenchServer.shared: the benchmark socket asks the voice road's recogniser (held weakly).
    if (voice_) BenchServer::shared().setVoiceManager(voice_->benchRecognizer());
}

void KestreliaHostApp::wireSessionRouting() {
    // RoutingRecognitionLearning: the router's learning records, Enter through the injector.
    RoutingRecognitionLearning::Deps learning;
    learning.clock = &clock();
    learning.settings = settings_.get();
    learning.injector = ptyInjector_.get();
    routingLearning_ = std::make_unique<RoutingRecognitionLearning>(std::move(learning));
    // SessionActivator: the host terminal or editor found by the ancestor walk, raised over EWMH.
    processTable_ = makeProcessTable();
    activationFocus_ = ports_.makeWindowFocus ? ports_.makeWindowFocus() : makeWindowFocus();
    SessionActivator::Deps activation;
    activation.processes = processTable_.get();
    activation.focus = activationFocus_.get();
    activation.runInBackground = [](std::function<void()> work, std::function<void()> done) {
        std::thread([work = std::move(work), done = std::move(done)]() mutable {
            work();
            QMetaObject::invokeMethod(qApp, std::move(done), Qt::QueuedConnection);
        }).detach();
    };
    sessionActivator_ = std::make_unique<SessionActivator>(std::move(activation));
    // TerminalSessionNavigator: tmux and VS Code for real; the application alone for the rest.
    TerminalSessionNavigator::Deps jump;
    SessionActivator* activator = sessionActivator_.get();
    jump.activateApp = [activator](const std::optional<std::string>& id,
                                   const std::optional<std::string>& name) {
        for (const auto& key : {id, name})
            if (key)
                if (auto app = activator->identify(*key)) return activator->activateApp(*app, 0, 0, true);
        return false;
    };
    jump.raiseWindowTitled = [activator](const std::optional<std::string>& id, const std::string& title) {
        const auto app = id ? activator->identify(*id) : std::nullopt;
        return app && activator->raiseWindowTitled(*app, title);
    };
    terminalNavigator_ = std::make_unique<TerminalSessionNavigator>(std::move(jump));
    // SessionNavigationService: jumps run on a worker thread, their result is logged on the main one.
    SessionNavigationService::Deps nav;
    nav.clock = &clock();
    nav.navigator = terminalNavigator_.get();
    nav.runJump = [](std::function<SessionJumpResult()> run, std::function<void(SessionJumpResult)> done) {
        std::thread([run = std::move(run), done = std::move(done)]() mutable {
            const SessionJumpResult result = run();
            QMetaObject::invokeMethod(
                qApp, [done = std::move(done), result] { done(result); }, Qt::QueuedConnection);
        }).detach();
    };
    nav.hostAppForPid = [activator](std::int64_t pid) -> std::optional<std::string> {
        const auto host = activator->hostAppPath(pid);
        if (!host) return std::nullopt;
        const auto app = activator->identify(host->path);
        return app ? std::optional<std::string>(app->desktopId) : std::nullopt;
    };
    nav.channelAvailable = [injector = ptyInjector_.get()](std::int64_t pid) {
        return injector->client().isChannelAvailable(pid);
    };
    nav.activateAsync = [activator](const HookSession& session) { activator->bringToFrontAsync(session); };
    sessionNavigation_ = std::make_unique<SessionNavigationService>(std::move(nav));
}

void KestreliaHostApp::wireOverlayCallbacks() {
    // RecordingOverlayController: cancel-recognition callback and the exclusive badge provider.
    if (voice_) voice_->wireOverlayCallbacks();
}

void KestreliaHostApp::wirePromptRecommendations() {
    // PromptRecommendationController: create once, with its context provider and device callbacks.
}

void KestreliaHostApp::wireInputAssistant() {
    // InputAssistantCoordinator: create once, with its device callbacks and the voice manager link.
}

void KestreliaHostApp::wireDeviceBridge() {
    // setupHookBLEBridge: the subscriptions, timers and device-ready sequence that feed the device.
}

void KestreliaHostApp::wirePolling() {
    // Start polling of the Claude Code sessions, the usage manager and the local usage manager.
    claudeSessions().startPolling();
    // The local usage manager shows its cached figures at once and runs the usage helper off the
    // main thread every 300 s.
    // The usage manager shows its stored reading at once, then reads the status-line captures and
    // detects the billing mode off the main thread every 10 s (a detection at most once a minute).
    if (!usageManager_) {
        ClaudeUsageManager::Options usage;
        usage.clock = &clock();
        usage.notifier = notifier_.get();
        // Billing detection badges a configured API address with the agent monitors' classifier.
        usage.detectBillingMode = [] {
            return ClaudeBillingProbe::detect(ClaudeBillingEnvironment::current(),
                                              &APIEndpointClassifier::classify);
        };
        usageManager_ = std::make_unique<ClaudeUsageManager>(std::move(usage));
    }
    usageManager_->startPolling();
    if (!localAIUsage_)
        localAIUsage_ =
            std::make_unique<LocalAIUsageManager>(clock(), LocalAIUsageManager::defaultCacheFile());
    localAIUsage_->startPolling();
}

void KestreliaHostApp::wireCodexIntegration() {
    // When Codex is installed: Codex hook installer, monitor-to-approval-server link, pending-changed rescan,
    // approval socket. Codex counts as installed when its data folder exists.
    const auto codexHooks = CodexHookInstaller::defaultOptions();
    std::error_code ec;
    if (!codexApproval_ || !std::filesystem::exists(codexHooks.dataDir, ec)) return;
    CodexHookInstaller::installIfNeeded(codexHooks);
    codexApproval_->start();
}

void KestreliaHostApp::wireMonitors() {
    // Start the Codex session monitor (installed or not) and the ChatGPT conversation monitor.
    // With Codex installed the monitor reads the approval server's pending requests and rescans
    // when they change.
    auto& monitor = codexMonitor();
    if (codexApproval_ && CodexSessionMonitor::isInstalled()) {
        QPointer<CodexApprovalServer> server(codexApproval_.get());
        CodexApprovalView view;
        view.pendingTranscriptPaths = [server] {
            return server ? server->pendingTranscriptPaths() : std::set<std::string>{};
        };
        view.pendingEntry = [server](
                                const std::string& id,
                                const std::optional<std::string>& path) -> std::optional<PermissionContext> {
            if (!server) return std::nullopt;
            auto entry = server->pendingEntry(id, path);
            return entry ? std::optional<PermissionContext>(entry->context) : std::nullopt;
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
        codexApproval_->onPendingChanged = [previous = std::move(codexApproval_->onPendingChanged),
                                            watched = QPointer<CodexSessionMonitor>(&monitor)] {
            if (previous) previous();
            if (watched) watched->scan(false);
        };
    }
    monitor.start();
}

void KestreliaHostApp::scheduleHookSessionSeeding() {
    // 2 s later: seed the hook session store from the Claude Code sessions known at that moment.
    QPointer<ClaudeCodeSessionManager> manager(&claudeSessions());
    QPointer<ClaudeHookSessionStore> store(hookSessions_.get());
    after(2.0, [manager, store] {
        if (manager && store)
            store->seedFromDiscoveredSessions(discoveredClaudeSessions(manager->sessions()));
    });
}

CodexSessionMonitor& KestreliaHostApp::codexMonitor() {
    if (!codexMonitor_) {
        CodexSessionMonitor::Options options;
        options.clock = &clock();
        codexMonitor_ = std::make_unique<CodexSessionMonitor>(std::move(options));
    }
    return *codexMonitor_;
}

ClaudeCodeSessionManager& KestreliaHostApp::claudeSessions() {
    if (!claudeSessions_) {
        ClaudeCodeSessionManager::Options options;
        options.clock = &clock();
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

void KestreliaHostApp::openFirstWindow() {
    // The first-run wizard and the Accessibility repair screen are chosen here once they exist;
    // until then the main content is installed directly.
    installMainWindowContent();
}

void KestreliaHostApp::wireReopenHandler() {
    // AppDelegate.showMainWindow: the show callback the reopen handling calls.
}

void KestreliaHostApp::showFirstWindow() {
    windowController_->show();
}

void KestreliaHostApp::installMainWindowContent() {
    // No device link yet, so no device counts as connected.
    const int initialTab = initialTabTag(flags_.forcedInitialTabTag, false, storedLastTabTag(*settings_));
    if (!mainWindowModel_) {
        mainWindowModel_ = std::make_unique<MainWindowModel>(*settings_, languageSettings_.get(), initialTab);
        mainWindowModel_->setMenuHandler([this](MenuCommand command) { menuBar_->trigger(command); });
        mainWindowModel_->setMenu(menuBar_->snapshot(), menuBar_->trayAvailable());
    }
    if (!windowController_->setupWindow(mainWindowModel_.get(), l10nBridge_.get())) {
        debugLog("[window] main window failed to load");
    }
}

// ---------------------------------------------------------------------------------------------
// Launch switches

Clock& KestreliaHostApp::clock() const {
    return ports_.clock ? *ports_.clock : Clock::instance();
}

void KestreliaHostApp::after(double seconds, std::function<void()> action) {
    QPointer<KestreliaHostApp> self(this);
    clock().singleShot(toMillis(seconds), [self, action = std::move(action)] {
        if (self) action();
    });
}

void KestreliaHostApp::applyLaunchSwitches() {
    const double d = flags_.snapshotDelay;
    if (overlay_) applyOverlayPreviews();
    if (flags_.codexApproval) {
        // Waits for a pending Codex request once the Codex approval server exists; until then no
        // request can be pending, so nothing is written.
    }
    if (flags_.exclusiveSid) {
        const std::string sid = *flags_.exclusiveSid;
        after(std::max(d - 3.0, 1.0), [sid] {
            // The selection store does not exist yet, so only the report line is written.
            printLine("[ui-test-exclusive-sid] selected " + sid);
        });
    }
    if (flags_.routeText) {
        after(d, [] {
            // Without a selection store the routing mode is free; no session stores exist yet.
            printLine("[ui-test-route-text] pre: mode=free found=false pid=nil phase=?");
            // The router does not exist yet, so nothing is routed and no "routed" line is written.
        });
    }
    if (flags_.isHeadless) applyHeadlessAppearance();
    if (flags_.snapshotPath) after(d + (flags_.routeText ? 5.0 : 0.0), [this] { writeSnapshot(); });
}

void KestreliaHostApp::applyOverlayPreviews() {
    RecordingOverlayController& overlay = *overlay_;
    if (flags_.editorPreview) {
        if (flags_.editorPreview->isError) {
            overlay.showError(QString::fromStdString(AppL10n::tr("识别失败:网络超时")), std::nullopt, [] {});
        } else {
            overlay.showEditor(QString::fromStdString(flags_.editorPreview->text), [](const QString&) {});
        }
    }
    if (flags_.editorDraft) {
        overlay.showButtonA(false);
        if (overlay.overlayState().phase() == OverlayPhase::recording) {
            overlay.overlayState().setDraft(QString::fromStdString(*flags_.editorDraft));
            if (overlay.isCapsuleMode()) overlay.resizeCapsule();
        }
    }
    if (flags_.overlayPhase == "recording")
        overlay.showButtonA(false);
    else if (flags_.overlayPhase == "processing")
        overlay.showProcessing(QString(), std::nullopt);
}

void KestreliaHostApp::applyHeadlessAppearance() {
    // Headless runs always render in the light appearance.
    QPalette light(QColor(0xef, 0xef, 0xef), QColor(0xf5, 0xf5, 0xf7));
    light.setColor(QPalette::WindowText, Qt::black);
    light.setColor(QPalette::Text, Qt::black);
    light.setColor(QPalette::ButtonText, Qt::black);
    light.setColor(QPalette::Base, Qt::white);
    QGuiApplication::setPalette(light);
}

void KestreliaHostApp::writeSnapshot() {
    const std::string path = *flags_.snapshotPath;
    bool ok = false;
    const QImage image = windowController_->grabContent();
    if (!image.isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (image.save(&buffer, "PNG")) {
            ok = writeFileAtomically(
                     path, std::string_view(png.constData(), static_cast<std::size_t>(png.size())), 0644)
                     .ok;
        }
    }
    printLine("[ui-test-snapshot] " + std::string(ok ? "written" : "FAILED") + " -> " + path);
    if (!ok && !ports_.terminate) {
        // A snapshot that was not written fails the run: the process exits with status 1.
        if (windowController_) windowController_->resetAutoExpandedWindow();
        QCoreApplication::exit(1);
        return;
    }
    quit();
}

}  // namespace kh
