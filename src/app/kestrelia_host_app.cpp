#include "app/kestrelia_host_app.h"

#include "app/agent_services.h"
#include "app/app_reports.h"
#include "app/assistant_services.h"
#include "app/device_tab_wiring.h"
#include "app/first_run_wiring.h"
#include "app/launch_switch_actions.h"
#include "app/remote_desktop_grant.h"
#include "app/scene_editing_wiring.h"
#include "app/session_routing.h"
#include "app/settings_pages_wiring.h"
#include "app/settings_tab_wiring.h"
#include "app/status_tab_wiring.h"
#include "app/usage_history_wiring.h"
#include "asr/doubao_keys.h"
#include "assist/input_assistant_coordinator.h"
#include "assist/prompt_recommendation_controller.h"
#include "assist/prompt_template_store.h"

#include "agents/approval/agent_app_activators.h"
#include "agents/approval/approval_coordinator.h"
#include "agents/approval/codex_approval_server.h"
#include "agents/hooks/hook_installer.h"
#include "agents/hooks/hook_session_store.h"
#include "agents/hooks/status_line_installer.h"
#include "agents/monitors/api_endpoint_classifier.h"
#include "agents/monitors/claude_code_session_manager.h"
#include "agents/monitors/codex_session_monitor.h"
#include "analytics/analytics_client.h"
#include "analytics/analytics_support.h"
#include "app/bridge/device_bridge.h"
#include "app/bridge/device_config_push.h"
#include "app/template_views_wiring.h"
#include "asr/local/bench_server.h"
#include "asr/local/tpass_smoke.h"
#include "asr/models/asr_model_manager.h"
#include "base/app_paths.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/ids_time.h"
#include "base/serial_queue.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "l10n/app_brand.h"
#include "l10n/app_l10n.h"
#include "l10n/app_language.h"
#include "l10n/app_language_settings.h"
#include "l10n/language_change.h"
#include "platform/accessibility.h"
#include "platform/ble_central.h"
#include "platform/clipboard.h"
#include "platform/crash_reporter.h"
#include "platform/credential_store.h"
#include "platform/file_manager.h"
#include "platform/http_client.h"
#include "platform/input_session.h"
#include "platform/notifier.h"
#include "platform/product_analytics.h"
#include "platform/synthetic_input.h"
#include "platform/tray_icon.h"
#include "platform/window_focus.h"
#include "recognition_boost/recognition_boost_store.h"
#include "routing/fallback_toast_center.h"
#include "routing/input_router.h"
#include "routing/keyboard_simulator.h"
#include "routing/moorpty_alias_installer.h"
#include "routing/pty_injector.h"
#include "routing/routing_learning.h"
#include "routing/session_activation.h"
#include "routing/session_color_manager.h"
#include "routing/session_navigation.h"
#include "routing/session_selection_store.h"
#include "scenes/actions/chatgpt_conversation_monitor.h"
#include "scenes/actions/device_action_controller.h"
#include "scenes/actions/mpris_now_playing.h"
#include "scenes/actions/scene_action_adapters.h"
#include "scenes/scene_mode_store.h"
#include "ui/device/device_tab_model.h"
#include "ui/device/discovery_model.h"
#include "ui/firstrun/accessibility_repair_model.h"
#include "ui/firstrun/first_run_wizard_model.h"
#include "ui/history/history_tab_model.h"
#include "ui/main/content_tabs.h"
#include "ui/main/fallback_toast_model.h"
#include "ui/main/main_window_controller.h"
#include "ui/main/main_window_model.h"
#include "ui/menu/menu_bar_presenter.h"
#include "ui/overlay/qml_overlay_panel.h"
#include "ui/overlay/recording_overlay_controller.h"
#include "ui/scenes/scene_binding_section_model.h"
#include "ui/settings/fast_llm_section_model.h"
#include "ui/settings/settings_frame_model.h"
#include "ui/settings_pages/laboratory_page_model.h"
#include "ui/settings_pages/permissions_page_model.h"
#include "ui/settings_pages/voice_page_model.h"
#include "ui/status/status_tab_model.h"
#include "ui/templates/skill_section_model.h"
#include "ui/templates/template_section_model.h"
#include "ui/usage/usage_overview_model.h"
#include "updates/app_update_manager.h"
#include "updates/firmware/tonewand_firmware_updater.h"
#include "updates/update_host.h"
#include "usage/anthropic_pricing_manager.h"
#include "usage/billing_mode.h"
#include "usage/claude_usage_manager.h"
#include "usage/local_ai_usage_manager.h"
#include "voice/capture/audio_capture_manager.h"
#include "voice/capture/input_capability_report.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/voice_composition.h"
#include "voice/manager/voice_input_manager.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>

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

KestreliaHostApp::KestreliaHostApp(PlatformPorts ports, UITestFlags flags, QObject* parent)
    : QObject(parent), ports_(std::move(ports)), flags_(std::move(flags)) {
    settings_ = std::make_unique<SettingsStore>(AppPaths::settingsFile());
    registerStandardDefaults(*settings_);
    SettingsStore::setStandard(settings_.get());
    // Snapshots and failure reports ask for each manager when they run (held weakly).
    QPointer<KestreliaHostApp> self(this);
    AppReportSources sources;
    sources.settings = settings_.get();
    sources.analytics = [self] { return self ? self->analyticsClient_.get() : nullptr; };
    sources.crashReporter = [self] { return self ? self->crashReporter_.get() : nullptr; };
    sources.deviceLink = [self] { return self ? self->bleManager_.get() : nullptr; };
    sources.accessibility = [self] { return self ? self->accessibility_.get() : nullptr; };
    sources.notifier = [self] { return self ? self->notifier_.get() : nullptr; };
    sources.voice = [self] { return self ? self->voice_.get() : nullptr; };
    sources.models = [self] { return self ? self->modelStore_.get() : nullptr; };
    sources.router = [self] { return self ? self->inputRouter_.get() : nullptr; };
    reports_ = std::make_unique<AppReports>(std::move(sources));
    AgentServices::Deps agents;
    agents.clock = &clock();
    agents.hookServer = ports_.hookServer;
    agents.codexApprovalSocketPath = ports_.codexApprovalSocketPath;
    agents.routing = [self] { return self ? self->sessionRouting_.get() : nullptr; };
    agents.selection = [self] { return self ? self->sessionSelection_.get() : nullptr; };
    agents.notifier = [self] { return self ? self->notifier_.get() : nullptr; };
    agents_ = std::make_unique<AgentServices>(std::move(agents));
}

KestreliaHostApp::~KestreliaHostApp() {
    // The window goes first: tearing it down reports it hidden, and its view binds to the model.
    if (windowController_) windowController_->disconnect(this);
    windowController_.reset();
    deviceTab_.reset();
    usageSection_.reset();
    historyTab_.reset();
    statusTab_.reset();  // it reads managers that go below
    settingsPages_.reset();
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
    // AppDelegate: its show callback stays absent until the wiring sets it. A second start reaches
    // it through the single-instance socket (handleReopen).
    if (!appDelegate_) appDelegate_ = std::make_unique<AppDelegate>();
}

void KestreliaHostApp::startCrashReporting() {
    if (ports_.makeCrashReporter) crashReporter_ = ports_.makeCrashReporter();
    if (!crashReporter_) return;
    // Without a DSN in the build configuration the reporter stays off.
    crashReporter_->start(CrashReporterConfig{KH_CRASH_DSN, "production", 0.1});
}

void KestreliaHostApp::configureAnalytics() {
    // AnalyticsClient: the one user of the analytics port, configured before any counter is
    // recorded. Without a project key in the build configuration analytics stays off.
    if (ports_.makeAnalytics) analytics_ = ports_.makeAnalytics();
    if (!analytics_) return;
    AnalyticsClient::Options options;
    options.projectKey = KH_ANALYTICS_KEY;
    options.host = KH_ANALYTICS_HOST;
    options.app = AnalyticsAppInfo::current(KH_APP_VERSION, "");
    options.debugProbe = AnalyticsClient::debugProbeRequested();
    if (options.debugProbe) options.probeHttp = makeHttpClient();
    analyticsClient_ =
        std::make_unique<AnalyticsClient>(*settings_, *analytics_, clock(), std::move(options));
    analyticsClient_->configure();
}

std::function<void(const std::string& key)> KestreliaHostApp::hourlyStatRecorder() {
    return [self = QPointer<KestreliaHostApp>(this)](const std::string& key) {
        if (self && self->analyticsClient_) self->analyticsClient_->recordHourlyStat(key);
    };
}

void KestreliaHostApp::runTpassSmokeIfRequested() {
    // The local recognisers' self-test: only with "KLH_TPASS_SMOKE" in the environment, and then
    // the process ends with the self-test's status.
    kh::runTpassSmokeIfRequested();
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
    using Step = void (KestreliaHostApp::*)();
    struct NamedStep {
        const char* name;
        Step run;
    };
    // The fixed order; no step waits for an asynchronous result or depends on an earlier one's success.
    static constexpr NamedStep kSteps[] = {
        {"wireUpdateCheck", &KestreliaHostApp::wireUpdateCheck},
        {"wireBootLogLine", &KestreliaHostApp::wireBootLogLine},
        {"wireHotkey", &KestreliaHostApp::wireHotkey},
        {"wireVoiceManagerCollaborators", &KestreliaHostApp::wireVoiceManagerCollaborators},
        {"wireDeviceHandlers", &KestreliaHostApp::wireDeviceHandlers},
        {"wireLocalRecogniser", &KestreliaHostApp::wireLocalRecogniser},
        {"wireBenchServer", &KestreliaHostApp::wireBenchServer},
        {"wireLocalRecognitionRefresh", &KestreliaHostApp::wireLocalRecognitionRefresh},
        {"wireAgentInstallers", &KestreliaHostApp::wireAgentInstallers},
        {"wireApprovalCoordinator", &KestreliaHostApp::wireApprovalCoordinator},
        {"wireDeviceReadyPredicate", &KestreliaHostApp::wireDeviceReadyPredicate},
        {"wireApprovalResponses", &KestreliaHostApp::wireApprovalResponses},
        {"wireCodexSessionNames", &KestreliaHostApp::wireCodexSessionNames},
        {"wireCodexPromptNotes", &KestreliaHostApp::wireCodexPromptNotes},
        {"wireHookSessionStore", &KestreliaHostApp::wireHookSessionStore},
        {"wireSessionSelection", &KestreliaHostApp::wireSessionSelection},
        {"wireRouterHooks", &KestreliaHostApp::wireRouterHooks},
        {"wireOverlayCallbacks", &KestreliaHostApp::wireOverlayCallbacks},
        {"wirePromptRecommendations", &KestreliaHostApp::wirePromptRecommendations},
        {"wireInputAssistant", &KestreliaHostApp::wireInputAssistant},
        {"wireDeviceBridge", &KestreliaHostApp::wireDeviceBridge},
        {"wirePolling", &KestreliaHostApp::wirePolling},
        {"wireCodexIntegration", &KestreliaHostApp::wireCodexIntegration},
        {"wireMonitors", &KestreliaHostApp::wireMonitors},
        {"scheduleHookSessionSeeding", &KestreliaHostApp::scheduleHookSessionSeeding},
        {"openFirstWindow", &KestreliaHostApp::openFirstWindow},
        {"wireReopenHandler", &KestreliaHostApp::wireReopenHandler},
        {"showFirstWindow", &KestreliaHostApp::showFirstWindow},
        {"applyLaunchSwitches", &KestreliaHostApp::applyLaunchSwitches},
    };
    for (const NamedStep& step : kSteps) {
        traceStep(step.name);
        (this->*step.run)();
    }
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
    options.recordHourlyStat = hourlyStatRecorder();
    bleManager_ = std::make_unique<BLEManager>(std::move(central), *settings_, clock(), std::move(options));
    // The stick's firmware update: installs the link's firmware hooks; no request without an update host.
    firmwareHttp_ = makeHttpClient();
    TonewandFirmwareUpdater::Options firmware;
    firmware.http = firmwareHttp_.get();
    firmware.updateOrigin = [this] { return UpdateHost::origin(*settings_); };
    firmware.publicKey = TonewandOTAFileVerifier::builtInPublicKey().value_or(std::vector<std::uint8_t>{});
    firmware.applicationVersion = applicationVersionText();
    firmware.updatesDirectory = AppUpdateStorage::updatesDirectory();
    firmwareUpdater_ = std::make_unique<TonewandFirmwareUpdater>(*bleManager_, std::move(firmware));
}

void KestreliaHostApp::wireUpdateCheck() {
    // AppUpdateManager.checkForUpdates(force: false): the daily automatic update check. Without an
    // update host (build setting or "updateHost") it asks nothing.
    if (!appUpdate_) {
        updateHttp_ = makeHttpClient();
        fileManager_ = makeFileManager();
        AppUpdateManager::Options options;
        options.currentVersion = applicationVersionText();
        appUpdate_ =
            std::make_unique<AppUpdateManager>(*updateHttp_, *fileManager_, *settings_, clock(), options);
    }
    appUpdate_->checkForUpdates(false);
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
    // Which hotkey and typing path this session has (Wayland desktops differ), once per start.
    if (!flags_.isHeadless) {
        inputCapabilities_ = probeInputCapabilities();
        debugLog(inputCapabilitiesLogLine(*inputCapabilities_));
    }
}

void KestreliaHostApp::wireVoiceManagerCollaborators() {
    // VoiceInputManager: hand it the history manager, then the device link.
    if (voice_) voice_->wireCollaborators();
}

void KestreliaHostApp::wireDeviceHandlers() {
    // VoiceInputManager: install its device audio, control and action handlers (with the scene modes).
    if (!voice_) return;
    voice_->setupBLEAudioHandler(bleManager_.get());
    voice_->setupBLEControlHandler(bleManager_.get());
    // The scene-mode store and the device action controller the action events go to.
    if (!sceneModes_) sceneModes_ = std::make_unique<SceneModeStore>(*settings_);
    DeviceActionControllerDeps actions;
    actions.sceneModes = sceneModes_.get();
    if (bleManager_) actions.link = makeBleSceneDeviceLink(*bleManager_);
    QPointer<KestreliaHostApp> self(this);
    actions.keys = makeKeyboardSceneKeys([self] { return self ? self->keyboard_.get() : nullptr; });
    actions.workspace = makeWorkspace();
    actions.apps = makeAppActivator();
    actions.accessibility = accessibility_.get();
    actions.nowPlaying = makeMprisNowPlayingReader();
    // The players are asked over the session bus, which can take a while: on a queue of its own.
    auto musicQueue = std::make_shared<SerialQueue>("music-now-playing");
    actions.readOffMainThread = [musicQueue](NowPlayingRead read, NowPlayingDone done) {
        musicQueue->post([read = std::move(read), done = std::move(done)] {
            postToMain([done, metadata = read()] { done(metadata); });
        });
    };
    actions.clock = &clock();
    std::shared_ptr<AppActivator> chatApps = makeAppActivator();
    actions.bringChatGPTToFront = [chatApps, self] {
        if (self) CodexDesktopActivator::bringToFront(*chatApps, self->clock(), std::nullopt);
    };
    actions.ownAppId = "kestreliahost";
    voice_->setupDeviceActionHandler(bleManager_.get(),
                                     std::make_shared<DeviceActionModeController>(std::move(actions)));
    // A new device display language: the device's built-in scene screen follows it.
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [self] {
        if (self && self->bleManager_)
            self->bleManager_->refreshActiveActionMode(selectedDeviceDisplayLanguage());
    });
    wireVoiceReports();
}

void KestreliaHostApp::wireVoiceReports() {
    // What the voice road reports outward: the device's configuration and the empty-capture notice
    // (through the device bridge's push, made later in the wiring), the hourly counters, and the
    // diagnostics report of a recognition failure.
    QPointer<KestreliaHostApp> self(this);
    VoiceInputManager& voice = voice_->manager();
    voice.setDeviceConfigPush([self] {
        if (self && self->deviceConfig_) self->deviceConfig_->pushV5Config();
    });
    voice.setMicCaptureEmptyNotice([self] {
        if (self && self->deviceConfig_) self->deviceConfig_->notifyMicCaptureEmpty();
    });
    voice.setHourlyStat([self](const std::string& key, std::int64_t amount) {
        if (self && self->analyticsClient_) self->analyticsClient_->recordHourlyStat(key, amount);
    });
    voice.setTextUnits([](const std::string& text) { return AnalyticsSupport::speechTextUnits(text); });
    voice.setFailureReported([self](const ASRErrorReport& report) {
        if (self) self->reports_->reportRecognitionFailure(report);
    });
}

void KestreliaHostApp::wireLocalRecogniser() {
    // VoiceInputManager: the model manager, a new offline recogniser over it, and the local-engine observer.
    // The local model store: made here without touching disk or network, then both sets checked
    // (the offline set's digests on a worker thread; the tasks run on by themselves).
    if (!modelStore_) {
        modelHttp_ = makeHttpClient();
        ModelStoreConfig config;
        if (flags_.modelHost) config.manifestUrl = *flags_.modelHost + "/models-seaco/manifest.json";
        modelStore_ = std::make_unique<ASRModelManager>(*modelHttp_, config);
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
    // HookInstaller and StatusLineInstaller, unless "claudeIntegrationEnabled" holds the Boolean false
    // (absent, true or a value of another type all count as enabled).
    const auto enabled = settings_->raw("claudeIntegrationEnabled");
    if (enabled && enabled->is_boolean() && !enabled->get<bool>()) return;
    HookInstaller::installIfNeeded(HookInstaller::defaultOptions());
    StatusLineInstaller::installIfNeeded(StatusLineInstaller::defaultOptions());
}

void KestreliaHostApp::wireApprovalCoordinator() {
    // ApprovalCoordinator.shared: configure with the device link, the hook store and the Codex approval
    // server. Each is held weakly: frames are dropped and answers lost once its target is gone.
    agents_->configureApprovals(bleManager_.get());
}

void KestreliaHostApp::wireDeviceReadyPredicate() {
    // CodexApprovalServer.isDeviceReadyForApproval: connected and characteristics ready.
    agents_->wireDeviceReadyPredicate(bleManager_.get());
}

void KestreliaHostApp::wireApprovalResponses() {
    // BLEManager.onApprovalResponse: hand device frames to ApprovalCoordinator.handleDeviceFrame.
    agents_->wireApprovalResponses(bleManager_.get());
}

void KestreliaHostApp::wireCodexSessionNames() {
    // CodexApprovalServer.sessionNameProvider: display name of the Codex session with that id.
    agents_->wireCodexSessionNames();
}

void KestreliaHostApp::wireCodexPromptNotes() {
    // CodexApprovalServer.onUserPromptSubmitted: CodexSessionMonitor.noteUserPrompt.
    agents_->wireCodexPromptNotes();
}

void KestreliaHostApp::wireHookSessionStore() {
    // ClaudeHookSessionStore: attach the pricing manager and the selection store, then start it.
    // The selection store is made right after this step; the store reads it only once events arrive.
    agents_->wireHookSessionStore();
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
    agents_->bindSessionSelection(sessionSelection_.get(), bleManager_.get());
}

void KestreliaHostApp::wireRouterHooks() {
    // InputRouter: session resolver, active-session resolver, activator, clear selection, toast.
    // Wayland sessions: the portal's keyboard grant is kept in the settings; a text that could not
    // be typed at all is on the clipboard, and the person is told to paste it.
    TypingSessionHooks typingHooks;
    credentials_ = makeCredentialStore();
    remoteDesktopGrant_ = std::make_unique<RemoteDesktopGrant>(*credentials_, *settings_);
    typingHooks.loadRemoteDesktopToken = [grant = remoteDesktopGrant_.get()] {
        return grant->waitForToken(std::chrono::seconds(3));
    };
    typingHooks.saveRemoteDesktopToken = [grant = remoteDesktopGrant_.get()](const std::string& token) {
        grant->save(token);
    };
    typingHooks.textLeftOnClipboard = [self = QPointer<KestreliaHostApp>(this)] {
        if (!self) return;
        const std::string message = AppL10n::tr("无法在此桌面直接输入，文字已复制到剪贴板，请手动粘贴");
        self->tellTextLeftOnClipboard(message);
    };
    syntheticInput_ = ports_.makeSyntheticInput ? ports_.makeSyntheticInput()
                                                : makeSessionSyntheticInput(std::move(typingHooks));
    clipboard_ = ports_.makeClipboard ? ports_.makeClipboard() : makeClipboard();
    KeyboardSimulator::Environment keyboardEnv;
    keyboardEnv.textKeptOnClipboard =
        [self = QPointer<KestreliaHostApp>(this)](KeyboardSimulator::KeptReason why) {
            if (!self) return;
            const std::string message = AppL10n::tr(why == KeyboardSimulator::KeptReason::keysHeld
                                                        ? "按键未松开，文字已复制到剪贴板，请手动粘贴"
                                                        : "输入窗口已切换，文字已复制到剪贴板，请手动粘贴");
            self->tellTextLeftOnClipboard(message);
        };
    keyboard_ = std::make_unique<KeyboardSimulator>(*syntheticInput_, *clipboard_, *settings_,
                                                    std::move(keyboardEnv));
    ptyInjector_ = std::make_unique<PtyInjector>();
    InputRouter::Environment routerEnv;
    routerEnv.recordHourlyStat = hourlyStatRecorder();
    inputRouter_ = std::make_unique<InputRouter>(*keyboard_, *ptyInjector_, *settings_, std::move(routerEnv));
    InputRouter::Hooks hooks;
    // Sessions are looked up in the hook store and the Codex monitor (held weakly through this).
    QPointer<KestreliaHostApp> self(this);
    hooks.sessionResolver = [self](const std::string& id) -> std::optional<HookSession> {
        return self ? self->lookUpSession(id) : std::nullopt;
    };
    hooks.activeSessionResolver = [self]() -> std::optional<HookSession> {
        return self ? self->latestActiveSession() : std::nullopt;
    };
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
    hooks.activator = [activator = &sessionRouting_->activator()](const HookSession& session) {
        activator->bringToFront(session);
    };
    inputRouter_->setHooks(std::move(hooks));
    inputRouter_->setLearning(&sessionRouting_->learning());
    // VoiceInputManager: whole-utterance recognition, the chain and the presentation through the router.
    if (voice_) voice_->wireRecognitionRoad(inputRouter_.get(), keyboard_.get());
    // BenchServer.shared: the benchmark socket asks the voice road's recogniser (held weakly).
    if (voice_) BenchServer::shared().setVoiceManager(voice_->benchRecognizer());
}

void KestreliaHostApp::wireSessionRouting() {
    // RoutingRecognitionLearning, SessionActivator (asking the Claude Code session list first),
    // TerminalSessionNavigator and SessionNavigationService, with their worker.
    SessionRouting::Deps deps;
    deps.clock = &clock();
    deps.settings = settings_.get();
    deps.injector = ptyInjector_.get();
    if (ports_.makeWindowFocus) deps.focus = ports_.makeWindowFocus();
    deps.claudeSessions = [self = QPointer<KestreliaHostApp>(this)]() -> const ClaudeCodeSessionManager* {
        return self ? &self->claudeSessions() : nullptr;
    };
    sessionRouting_ = std::make_unique<SessionRouting>(std::move(deps));
}

void KestreliaHostApp::wireOverlayCallbacks() {
    // RecordingOverlayController: cancel-recognition callback and the exclusive badge provider.
    if (voice_) voice_->wireOverlayCallbacks();
    if (!overlay_) return;
    QPointer<KestreliaHostApp> self(this);
    overlay_->exclusiveBadgeProvider = [self]() -> std::optional<ExclusiveBadge> {
        if (!self || !self->sessionSelection_) return std::nullopt;
        const auto& selected = self->sessionSelection_->selectedSessionId();
        if (!selected) return std::nullopt;
        const auto session = self->lookUpSession(*selected);
        if (!session || session->phase.is(SessionPhase::Kind::ended)) return std::nullopt;
        ExclusiveBadge badge;
        badge.name = session->displayName();
        if (self->sessionColors_)
            badge.colorName = self->sessionColors_->colorForSession(*selected, session->pid);
        return badge;
    };
}

std::optional<HookSession> KestreliaHostApp::lookUpSession(const std::string& id) const {
    return lookUpAgentSession(agents_->hookSessions(), agents_->codexMonitorIfMade(), id);
}

std::optional<HookSession> KestreliaHostApp::latestActiveSession() const {
    return latestActiveAgentSession(agents_->hookSessions(), agents_->codexMonitorIfMade());
}

void KestreliaHostApp::wirePromptRecommendations() {
    // PromptRecommendationController: create once, with its context provider and device callbacks.
    if (assistants_) return;
    if (!accessibility_ && ports_.makeAccessibility) accessibility_ = ports_.makeAccessibility();
    QPointer<KestreliaHostApp> self(this);
    AssistantServicesDeps deps;
    deps.settings = settings_.get();
    deps.clock = &clock();
    deps.deviceLink = [self]() -> BLEManager* { return self ? self->bleManager_.get() : nullptr; };
    deps.router = [self]() -> InputRouter* { return self ? self->inputRouter_.get() : nullptr; };
    // The application in front: its window class stands for both its id and its name.
    deps.foreground = [self] {
        const auto window = self && self->windowFocus_ ? self->windowFocus_->activeWindow() : std::nullopt;
        return window ? PromptForegroundApplication::make(window->appId, window->appId)
                      : PromptForegroundApplication{};
    };
    deps.sessions = [self] {
        PromptSessionSources sources;
        if (!self) return sources;
        if (self->sessionSelection_) sources.selectedSessionId = self->sessionSelection_->selectedSessionId();
        if (const auto* hooks = self->agents_->hookSessions()) sources.hookSessions = &hooks->sessions();
        if (const auto* codex = self->agents_->codexMonitorIfMade())
            sources.codexSessions = &codex->sessions();
        return sources;
    };
    deps.accessibility = accessibility_.get();
    deps.keyboard = keyboard_.get();
    assistants_ = std::make_unique<AssistantServices>(std::move(deps));
    assistants_->wirePromptRecommendations();
}

void KestreliaHostApp::wireInputAssistant() {
    // InputAssistantCoordinator: create once, with its device callbacks and the voice manager link.
    if (assistants_) assistants_->wireInputAssistant(voiceManager());
}

void KestreliaHostApp::wireDeviceBridge() {
    // setupHookBLEBridge: the subscriptions, timers and device-ready sequence that feed the device.
    // Every manager is reached through this object at the moment of use, so one that is gone (or
    // not made yet, like the usage manager until the polling step) counts as absent.
    if (deviceBridge_) return;
    QPointer<KestreliaHostApp> self(this);
    DeviceConfigPushDeps config;
    config.settings = settings_.get();
    config.deviceLink = [self]() -> BLEManager* { return self ? self->bleManager_.get() : nullptr; };
    config.resolveMicSource = [self]() -> std::optional<MicSourceResolution> {
        if (!self || !self->voice_) return std::nullopt;
        return self->voice_->manager().micSource().resolveMicSourceNow();
    };
    // The computer-microphone pre-roll of the voice road's capture manager follows the resolution.
    config.armPreroll = [self](std::uint32_t deviceId) {
        if (self && self->voice_) self->voice_->captureManager().armPreroll(deviceId);
    };
    config.disarmPreroll = [self] {
        if (self && self->voice_) self->voice_->captureManager().disarmPreroll();
    };
    config.notifier = [self]() -> Notifier* { return self ? self->notifier_.get() : nullptr; };
    config.headless = flags_.isHeadless;
    deviceConfig_ = std::make_unique<DeviceConfigPush>(std::move(config));

    DeviceBridgeDeps deps;
    deps.clock = &clock();
    deps.settings = settings_.get();
    deps.deviceLink = [self]() -> BLEManager* { return self ? self->bleManager_.get() : nullptr; };
    deps.hookStore = [self]() -> ClaudeHookSessionStore* {
        return self ? self->agents_->hookSessions() : nullptr;
    };
    deps.usageManager = [self]() -> ClaudeUsageManager* {
        return self ? self->usageManager_.get() : nullptr;
    };
    deps.selection = [self]() -> SessionSelectionStore* {
        return self ? self->sessionSelection_.get() : nullptr;
    };
    deps.toasts = [self]() -> FallbackToastCenter* { return self ? self->toastCenter_.get() : nullptr; };
    deps.colors = [self]() -> SessionColorManager* { return self ? self->sessionColors_.get() : nullptr; };
    deps.codexMonitor = [self]() -> CodexSessionMonitor* {
        return self ? &self->agents_->codexMonitor() : nullptr;
    };
    deps.voiceExists = [self] { return self && self->voiceManager(); };
    deps.voiceRecordingOrProcessing = [self] {
        VoiceInputManager* voice = self ? self->voiceManager() : nullptr;
        return voice && (voice->state().is(VoiceInputState::Kind::recording) ||
                         voice->state().is(VoiceInputState::Kind::processing));
    };
    deps.setDeviceEditMode = [self](bool on) {
        if (VoiceInputManager* voice = self ? self->voiceManager() : nullptr) voice->setDeviceEditMode(on);
    };
    deps.prewarmProjectStreamingHotwords = [self] {
        if (VoiceInputManager* voice = self ? self->voiceManager() : nullptr)
            voice->streaming().prewarmProjectStreamingHotwords();
    };
    deps.routePromptText = [self](const std::string& text, InputSource source) {
        if (self && self->inputRouter_) self->inputRouter_->routePromptText(text, source);
    };
    deps.openSession = [self](const HookSession& session) {
        if (self && self->sessionRouting_) self->sessionRouting_->navigation().open(session);
    };
    deps.isChannelAvailable = [self](std::int64_t pid) {
        return self && self->ptyInjector_ && self->ptyInjector_->client().isChannelAvailable(pid);
    };
    deps.pushV5Config = [self] {
        if (self && self->deviceConfig_) self->deviceConfig_->pushV5Config();
    };
    deps.approvalsDeviceReconnected = [self] {
        if (self && self->agents_->approvals()) self->agents_->approvals()->deviceReconnected();
    };
    deps.startupSnapshots = [self] {
        if (self) self->reports_->captureAnalyticsSnapshots();
    };
    // The hourly step needs the voice manager, the model store and the history.
    deps.hourlyStep = [self] {
        if (!self || !self->voice_ || !self->modelStore_) return;
        if (self->analyticsClient_) self->analyticsClient_->flushHourlyStatsIfNeeded(self->clock().now());
        self->reports_->captureAnalyticsSnapshots();
    };
    // The prompt templates and the two assistants.
    deps.firstEnabledTemplateBody = [self](DeviceDisplayLanguage language) -> std::optional<std::string> {
        const auto* store = self && self->assistants_ ? self->assistants_->templates() : nullptr;
        const auto enabled = store ? store->enabledTemplates() : std::vector<PromptTemplateDefinition>{};
        if (enabled.empty()) return std::nullopt;
        return enabled.front().body.text(language);
    };
    deps.cancelPromptRecommendations = [self] {
        if (self && self->assistants_ && self->assistants_->prompts()) self->assistants_->prompts()->cancel();
    };
    deps.cancelInputAssistant = [self] {
        if (self && self->assistants_ && self->assistants_->assistant())
            self->assistants_->assistant()->cancel(false);
    };
    // The ChatGPT conversation monitor (made with the monitors, later in the wiring).
    deps.chatGPT = [self]() -> std::optional<ChatGPTConversationsView> {
        if (!self || !self->chatGPTMonitor_) return std::nullopt;
        return self->chatGPTMonitor_->view();
    };
    deps.openChatGPTConversation = [self](const std::string& id) {
        return self && self->chatGPTMonitor_ && self->chatGPTMonitor_->openConversation(id);
    };
    deviceBridge_ = std::make_unique<DeviceBridge>(std::move(deps));
    deviceBridge_->setup();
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
    if (!localAIUsage_) {
        localAIUsage_ =
            std::make_unique<LocalAIUsageManager>(clock(), LocalAIUsageManager::defaultCacheFile());
        // The figures are priced from the application's catalogue (asked at each refresh).
        if (AnthropicPricingManager* pricing = agents_->pricing())
            localAIUsage_->setPriceCatalog([pricing] { return pricing->catalog(); });
    }
    localAIUsage_->startPolling();
}

void KestreliaHostApp::wireCodexIntegration() {
    // Only when Codex is installed: the Codex hook installer, the monitor's view of the approval
    // server's pending requests, the rescan when they change, and the approval socket.
    agents_->wireCodexIntegration();
}

void KestreliaHostApp::wireMonitors() {
    // The Codex session monitor (idle by itself without Codex), then the ChatGPT conversation
    // monitor, whose changes refresh the device's session list.
    agents_->startMonitors();
    if (chatGPTMonitor_) return;
    ChatGPTConversationMonitor::Options options;
    options.clock = &clock();
    chatGPTMonitor_ = std::make_unique<ChatGPTConversationMonitor>(makeChatGPTAccessibleTree(), options);
    connect(chatGPTMonitor_.get(), &ChatGPTConversationMonitor::conversationsChanged, this, [this] {
        if (deviceBridge_) deviceBridge_->chatGPTConversationsChanged();
    });
    chatGPTMonitor_->start();
}

void KestreliaHostApp::scheduleHookSessionSeeding() {
    // 2 s later: seed the hook session store from the Claude Code sessions known at that moment.
    agents_->scheduleHookSessionSeeding();
}

ClaudeCodeSessionManager& KestreliaHostApp::claudeSessions() {
    return agents_->claudeSessions();
}

ClaudeHookSessionStore* KestreliaHostApp::hookSessionStore() const {
    return agents_->hookSessions();
}

CodexApprovalServer* KestreliaHostApp::codexApprovalServer() const {
    return agents_->codexApproval();
}

void KestreliaHostApp::openFirstWindow() {
    // The first-run rule with the voice manager's published local availability. Most starts are
    // decided by the flags and the traces on disk. Otherwise only the cloud keys can tell, and the
    // credential store may answer slowly: the wizard shows at once, and keys found complete while
    // it is still on its first page record the earlier set-up and hand over to the main content.
    const bool local = voice_ && voice_->manager().localASRAvailable();
    const auto models = modelStore_ ? modelStore_->modelsDir() : AppPaths::modelsDir();
    if (const auto decided = FirstRunSetupState::decisionWithoutKeys(*settings_, local, models)) {
        placeFirstWindow(*decided);
        return;
    }
    placeFirstWindow(true);
    if (!credentials_ || !firstRunWizard_) return;
    awaitingFirstRunKeys_ = true;
    QCoro::connect(doubao::loadKeys(*credentials_), this, [this, local, models](const doubao::Keys& keys) {
        if (!awaitingFirstRunKeys_) return;
        awaitingFirstRunKeys_ = false;
        if (!keys.complete() || !firstRunWizard_ || firstRunWizard_->finished() ||
            firstRunWizard_->page() != 0)
            return;
        if (!FirstRunSetupState::shouldShowSetup(*settings_, local, true, models)) {
            debugLog("[window] cloud keys found: the first run was done before");
            finishFirstRun();
        }
    });
}

void KestreliaHostApp::placeFirstWindow(bool showSetup) {
    firstWindowChoice_ = chooseFirstWindow(showSetup, accessibilityTrusted());
    installMainWindowContent();
    if (*firstWindowChoice_ == FirstWindow::mainContent) return;
    debugLog(std::string("[window] first window: ") + firstWindowName(*firstWindowChoice_));
    FirstRunManagers managers;
    managers.settings = settings_.get();
    managers.clock = &clock();
    managers.trust = accessibility_.get();
    managers.voice = voice_.get();
    managers.models = modelStore_.get();
    managers.device = bleManager_.get();
    managers.credentials = credentials_.get();
    managers.fastLLM = settingsTab_ ? settingsTab_->fastLLM.get() : nullptr;
    managers.inputCapabilities = inputCapabilities_;
    // The screens call it inside a click or a timer: the window changes after that returns.
    managers.onFinish = [self = QPointer<KestreliaHostApp>(this)] {
        QTimer::singleShot(0, self, [self] {
            if (self) self->finishFirstRun();
        });
    };
    if (*firstWindowChoice_ == FirstWindow::setupWizard) {
        firstRunWizard_ = makeFirstRunWizard(managers);
        // Page 2 lists the pads and sticks nearby (the device tab's list, narrower and without a pick).
        firstRunWizard_->setDiscoveryModel(new DiscoveryModel(
            bleManager_.get(), clock(), DiscoveryModel::kWizardWidth, false, firstRunWizard_.get()));
        windowController_->beginFirstRun(QUrl(QStringLiteral("qrc:/qt/qml/Kh/FirstRun/FirstRunWizard.qml")),
                                         firstRunWizard_.get());
    } else {
        accessibilityRepair_ = makeAccessibilityRepair(managers);
        windowController_->beginFirstRun(
            QUrl(QStringLiteral("qrc:/qt/qml/Kh/FirstRun/AccessibilityRepair.qml")),
            accessibilityRepair_.get());
    }
}

void KestreliaHostApp::finishFirstRun() {
    awaitingFirstRunKeys_ = false;
    if (!windowController_ || !windowController_->inFirstRunForm()) return;
    debugLog("[window] first-run screen finished; main window");
    windowController_->endFirstRun();
}

bool KestreliaHostApp::accessibilityTrusted() {
    if (!accessibility_ && ports_.makeAccessibility) accessibility_ = ports_.makeAccessibility();
    return accessibility_ && accessibility_->isTrusted();
}

void KestreliaHostApp::wireReopenHandler() {
    // AppDelegate.showMainWindow: the show callback the reopen handling calls (window controller
    // held weakly).
    appDelegate_->showMainWindow = [controller = QPointer<MainWindowController>(windowController_.get())] {
        if (controller) controller->show();
    };
}

void KestreliaHostApp::handleReopen() {
    if (!appDelegate_ || !windowController_) return;
    QQuickWindow* window = windowController_->window();
    const bool visible = window && window->isVisible() && window->visibility() != QWindow::Minimized;
    appDelegate_->applicationShouldHandleReopen(visible);
    // A visible window is brought forward as the desktop would on a relaunch; nothing else changes.
    if (visible && window) {
        window->raise();
        window->requestActivate();
    }
}

// A text left on the clipboard instead of typed: the toast over the window and a notification,
// since the window is usually hidden while the person dictates.
void KestreliaHostApp::tellTextLeftOnClipboard(const std::string& message) {
    FallbackToast toast;
    toast.id = makeUuid();
    toast.message = message;
    toast.systemImage = "exclamationmark.triangle.fill";
    toast.iconTint = QColor(255, 149, 0);
    if (toastCenter_) toastCenter_->show(toast);
    if (notifier_) notifier_->post(UserNotification{AppL10n::tr("BM 声澜助手"), message, false});
}

void KestreliaHostApp::toggleRecordingFromCommand() {
    if (voice_) voice_->manager().toggleRecording(VoiceIntent::asrInject, VoiceTriggerSource::hotkey);
}

void KestreliaHostApp::showFirstWindow() {
    windowController_->show();
}

void KestreliaHostApp::ensureSettingsTab() {
    SettingsTabManagers managers;
    managers.settings = settings_.get();
    managers.language = languageSettings_.get();
    managers.toasts = toastCenter_.get();
    managers.analytics = analyticsClient_.get();
    managers.history = voice_ ? &voice_->history() : nullptr;
    managers.credentials = credentials_.get();
    managers.notifier = notifier_.get();
    managers.window = mainWindowModel_.get();
    managers.forcedCategory = flags_.forcedSettingsCategory;
    settingsTab_ = makeSettingsTab(managers);
}

void KestreliaHostApp::installMainWindowContent() {
    const bool deviceConnected =
        bleManager_ && bleManager_->deviceLifecycle().kind == DeviceLifecycleState::Kind::memorizedConnected;
    const int initialTab =
        initialTabTag(flags_.forcedInitialTabTag, deviceConnected, storedLastTabTag(*settings_));
    if (!mainWindowModel_) {
        mainWindowModel_ = std::make_unique<MainWindowModel>(*settings_, languageSettings_.get(), initialTab);
        mainWindowModel_->setMenuHandler([this](MenuCommand command) { menuBar_->trigger(command); });
        mainWindowModel_->setMenu(menuBar_->snapshot(), menuBar_->trayAvailable());
        // ContentView.onTabChanged: the settings page widens the window, the others narrow it.
        connect(mainWindowModel_.get(), &MainWindowModel::tabChanged, windowController_.get(),
                &MainWindowController::applyLayout);
    }
    if (!statusTab_) {
        StatusTabManagers managers;
        managers.clock = &clock();
        managers.settings = settings_.get();
        for (const QString& argument : QCoreApplication::arguments())
            managers.launchArguments.push_back(argument.toStdString());
        managers.hooks = agents_->hookSessions();
        managers.usage = usageManager_.get();
        managers.codexMonitor = [self = QPointer<KestreliaHostApp>(this)]() -> CodexSessionMonitor* {
            return self ? &self->agents_->codexMonitor() : nullptr;
        };
        managers.selection = sessionSelection_.get();
        managers.toasts = toastCenter_.get();
        managers.device = bleManager_.get();
        managers.voice = voiceManager();
        managers.codexApproval = agents_->codexApproval();
        managers.colors = sessionColors_.get();
        managers.injector = ptyInjector_.get();
        managers.navigation = sessionRouting_ ? &sessionRouting_->navigation() : nullptr;
        managers.window = mainWindowModel_.get();
        managers.chatGPT = chatGPTMonitor_.get();
        managers.pushDeviceConfig = [this] {
            if (deviceConfig_) deviceConfig_->pushV5Config();
        };
        statusTab_ = makeStatusTabModel(managers);
        windowController_->setPage(0, QUrl(QStringLiteral("qrc:/qt/qml/Kh/Status/StatusTab.qml")),
                                   statusTab_.get());
        usageSection_ = makeUsageOverviewModel(*statusTab_, localAIUsage_.get(), clock());
    }
    if (!historyTab_) {
        historyTab_ = makeHistoryTabModel({voice_ ? &voice_->history() : nullptr, settings_.get(),
                                           clipboard_.get(), voiceManager(), &clock()});
        windowController_->setPage(2, QUrl(QStringLiteral("qrc:/qt/qml/Kh/History/HistoryTab.qml")),
                                   historyTab_.get());
    }
    if (!deviceTab_) {
        QPointer<KestreliaHostApp> self(this);
        deviceTab_ = makeDeviceTabModel({&clock(), settings_.get(), bleManager_.get(), firmwareUpdater_.get(),
                                         moorptyInstaller_.get(), voice_.get(), [self] {
                                             if (self && self->deviceConfig_)
                                                 self->deviceConfig_->pushV5Config();
                                         }});
        // The "情景模式" panel: the scene-mode manager over the store, the link and the clipboard.
        if (sceneModes_ && clipboard_)
            deviceTab_->setSceneSection(
                makeSceneBindingSection(*sceneModes_, bleManager_.get(), *clipboard_, deviceTab_.get()));
        windowController_->setPage(1, QUrl(QStringLiteral("qrc:/qt/qml/Kh/Device/DeviceTab.qml")),
                                   deviceTab_.get());
    }
    if (!settingsTab_) ensureSettingsTab();
    windowController_->setPage(MainWindowController::kSettingsTab,
                               QUrl(QStringLiteral("qrc:/qt/qml/Kh/Settings/SettingsTab.qml")),
                               settingsTab_->frame.get());
    if (!settingsPages_) {
        SettingsPagesManagers pages;
        pages.settings = settings_.get();
        pages.voice = voice_.get();
        pages.models = modelStore_.get();
        pages.boost = &RecognitionBoostStore::shared();
        pages.credentials = credentials_.get();
        pages.accessibility = accessibility_.get();
        pages.device = bleManager_.get();
        pages.updates = appUpdate_.get();
        pages.clipboard = clipboard_.get();
        pages.inputCapabilities = [this] { return inputCapabilities_; };
        pages.pushDeviceConfig = [this] {
            if (deviceConfig_) deviceConfig_->pushV5Config();
        };
        pages.version = applicationVersionText();
        QPointer<SettingsFrameModel> frame = settingsTab_ ? settingsTab_->frame.get() : nullptr;
        pages.openGeneralPage = [frame] {
            if (frame) frame->setSelection(QStringLiteral("general"));
        };
        pages.presentMissingFastLLM = [frame](const QString& feature) {
            if (frame) frame->presentMissingFastLLM(feature);
        };
        settingsPages_ = makeSettingsPages(pages);
        wireSettingsPages();
    }
    // The window's frame is kept in the settings under "MainWindow-v3".
    windowController_->setFrameStore(settings_.get());
    if (!windowController_->setupWindow(mainWindowModel_.get())) {
        debugLog("[window] main window failed to load");
        return;
    }
    windowController_->applyLayout(mainWindowModel_->currentTab());
}

// The settings pages inside the settings frame, with what they read from it and the laboratory
// page's template and skill sections.
void KestreliaHostApp::wireSettingsPages() {
    SettingsFrameModel* frame = settingsTab_ ? settingsTab_->frame.get() : nullptr;
    if (!frame) return;
    for (const SettingsPageEntry& entry : settingsPages_->entries())
        frame->setPage(entry.category, entry.source, entry.viewModel);
    if (PermissionsPageModel* permissions = settingsPages_->permissions.get())
        connect(frame, &SettingsFrameModel::permissionStatusChanged, permissions,
                &PermissionsPageModel::refresh);
    if (VoicePageModel* voicePage = settingsPages_->voice.get(); voicePage && settingsTab_->fastLLM) {
        FastLLMSectionModel* fastLLM = settingsTab_->fastLLM.get();
        const auto passKey = [voicePage, fastLLM] {
            voicePage->setFastLLMKey(fastLLM->apiKey().toStdString());
        };
        connect(fastLLM, &FastLLMSectionModel::fieldsChanged, voicePage, passKey);
        passKey();
    }
    if (assistants_ && settingsPages_->laboratory) {
        templateViews_ = makeTemplateViewModels(assistants_->templates(), assistants_->skills());
        settingsPages_->laboratory->setTemplateSection(templateViews_.templateSection.get());
        settingsPages_->laboratory->setSkillSection(templateViews_.skillSection.get());
    }
}

// ---------------------------------------------------------------------------------------------
// Launch switches

Clock& KestreliaHostApp::clock() const {
    return ports_.clock ? *ports_.clock : Clock::instance();
}

void KestreliaHostApp::applyLaunchSwitches() {
    // The UI-test switches: overlay previews, the headless appearance and the timed actions.
    QPointer<KestreliaHostApp> self(this);
    LaunchSwitchDeps deps;
    deps.clock = &clock();
    deps.overlay = overlay_.get();
    deps.window = [self] { return self ? self->windowController_.get() : nullptr; };
    deps.codexApproval = [self] { return self ? self->agents_->codexApproval() : nullptr; };
    deps.selection = [self] { return self ? self->sessionSelection_.get() : nullptr; };
    deps.router = [self] { return self ? self->inputRouter_.get() : nullptr; };
    deps.lookUpSession = [self](const std::string& id) {
        return self ? self->lookUpSession(id) : std::nullopt;
    };
    deps.quit = [self] {
        if (self) self->quit();
    };
    deps.exitOnFailedSnapshot = !ports_.terminate;
    launchActions_ = std::make_unique<LaunchSwitchActions>(flags_, std::move(deps));
    launchActions_->apply();
}

}  // namespace kh
