#include "app/kestrelia_host_app.h"

#include "agents/approval/codex_approval_server.h"
#include "agents/hooks/hook_session_store.h"
#include "agents/monitors/api_endpoint_classifier.h"
#include "agents/monitors/claude_code_session_manager.h"
#include "agents/monitors/codex_session_monitor.h"
#include "analytics/analytics_client.h"
#include "analytics/analytics_support.h"
#include "app/agent_file_jobs.h"
#include "app/agent_prompt_guard.h"
#include "app/agent_services.h"
#include "app/app_reports.h"
#include "app/assistant_services.h"
#include "app/bridge/device_bridge.h"
#include "app/bridge/device_config_push.h"
#include "app/device_actions_wiring.h"
#include "app/device_bridge_wiring.h"
#include "app/file_problem_notices.h"
#include "app/first_window_flow.h"
#include "app/launch_switch_actions.h"
#include "app/main_window_content.h"
#include "app/session_routing.h"
#include "app/settings_tab_wiring.h"
#include "app/text_typing.h"
#include "app/toggle_presses.h"
#include "app/voice_composition.h"
#include "asr/local/bench_server.h"
#include "asr/local/tpass_smoke.h"
#include "asr/models/asr_model_manager.h"
#include "base/app_paths.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/path_ops.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "l10n/app_brand.h"
#include "l10n/app_l10n.h"
#include "l10n/app_language.h"
#include "l10n/app_language_settings.h"
#include "l10n/language_change.h"
#include "platform/accessibility.h"
#include "platform/ble_central.h"
#include "platform/crash_reporter.h"
#include "platform/file_manager.h"
#include "platform/http_client.h"
#include "platform/input_session.h"
#include "platform/notifier.h"
#include "platform/product_analytics.h"
#include "platform/tray_icon.h"
#include "platform/window_focus.h"
#include "routing/fallback_toast_center.h"
#include "routing/input_router.h"
#include "routing/keyboard_simulator.h"
#include "routing/moorpty_alias_installer.h"
#include "routing/routing_learning.h"
#include "routing/session_activation.h"
#include "routing/session_color_manager.h"
#include "routing/session_navigation.h"
#include "routing/session_selection_store.h"
#include "scenes/actions/chatgpt_conversation_monitor.h"
#include "scenes/actions/device_action_controller.h"
#include "scenes/scene_frames.h"
#include "scenes/scene_mode_store.h"
#include "ui/kit/ui_kit.h"
#include "ui/main/fallback_toast_model.h"
#include "ui/main/main_window_controller.h"
#include "ui/main/main_window_model.h"
#include "ui/menu/menu_bar_presenter.h"
#include "ui/overlay/qml_overlay_panel.h"
#include "ui/overlay/recording_overlay_controller.h"
#include "updates/app_update_manager.h"
#include "updates/firmware/tonewand_firmware_updater.h"
#include "updates/update_host.h"
#include "usage/anthropic_pricing_manager.h"
#include "usage/billing_mode.h"
#include "usage/claude_usage_manager.h"
#include "usage/local_ai_usage_manager.h"
#include "voice/capture/input_capability_report.h"
#include "voice/manager/voice_input_manager.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <utility>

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
    sources.router = [self] { return self ? self->inputRouter() : nullptr; };
    reports_ = std::make_unique<AppReports>(std::move(sources));
    AgentServices::Deps agents;
    agents.clock = &clock();
    agents.hookServer = ports_.hookServer;
    agents.codexApprovalSocketPath = ports_.codexApprovalSocketPath;
    agents.routing = [self] { return self ? self->sessionRouting_.get() : nullptr; };
    agents.selection = [self] { return self ? self->sessionSelection_.get() : nullptr; };
    agents.notifier = [self] { return self ? self->notifier_.get() : nullptr; };
    agents.settings = settings_.get();
    agents_ = std::make_unique<AgentServices>(std::move(agents));
}

KestreliaHostApp::~KestreliaHostApp() {
    // A text still being typed ends first, while the toast, the notifier and the window it may
    // tell where the text went are all still there.
    if (typing_) typing_->finish();
    // The window goes first: tearing it down reports it hidden, and its view binds to the model.
    if (windowController_) windowController_->disconnect(this);
    windowController_.reset();
    firstWindow_.reset();
    content_.reset();        // its pages read managers that go below
    voice_.reset();          // it drives the overlay
    AgentFileJobs::drain();  // an edit of the agents' files under way is finished, never cut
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
    windowController_ = std::make_unique<MainWindowController>(installViewKit);
    createOverlay();
    voice_ = std::make_unique<VoiceComposition>(*settings_, clock(), overlay_.get(), flags_.isHeadless,
                                                ports_.voice);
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
    overlayPanels_ = std::make_shared<QmlOverlayPanelFactory>(*settings_, clock(), installViewKit);
    // On X11 (our windows on a wlroots compositor's Xwayland among them).
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        overlayPanels_->setUnmanagedCapsule(wlrootsCompositor());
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
    if (MainWindowModel* model = content_ ? content_->model() : nullptr)
        model->setMenu(menuBar_->snapshot(), menuBar_->trayAvailable());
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
        {"wireFileProblemNotices", &KestreliaHostApp::wireFileProblemNotices},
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

void KestreliaHostApp::wireFileProblemNotices() {
    // Every file of ours that could not be used, also those met before now, becomes a notification.
    if (notifier_) fileProblemNotices_ = std::make_unique<FileProblemNotices>(*notifier_);
}

void KestreliaHostApp::wireUpdateCheck() {
    // AppUpdateManager.checkForUpdates(force: false): the daily automatic update check. Without an
    // update host (build setting or "updateHost") it asks nothing.
    if (!appUpdate_) {
        updateHttp_ = makeHttpClient();
        fileManager_ = ports_.makeFileManager ? ports_.makeFileManager() : makeFileManager();
        AppUpdateManager::Options options;
        options.currentVersion = applicationVersionText();
        if (ports_.installKind) options.installKind = *ports_.installKind;
        appUpdate_ =
            std::make_unique<AppUpdateManager>(*updateHttp_, *fileManager_, *settings_, clock(), options);
    }
    appUpdate_->checkForUpdates(false);
}

void KestreliaHostApp::wireBootLogLine() {
    const bool trusted = accessibility() && accessibility_->isTrusted();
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
    QPointer<KestreliaHostApp> self(this);
    DeviceActionManagers actions;
    actions.sceneModes = sceneModes_.get();
    actions.clock = &clock();
    actions.device = bleManager_.get();
    actions.keyboard = [self] { return self && self->typing_ ? self->typing_->keyboard.get() : nullptr; };
    actions.accessibility = accessibility_.get();
    voice_->setupDeviceActionHandler(bleManager_.get(), makeDeviceActions(actions));
    // A new device display language: the device's built-in scene screen follows it.
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [self] {
        if (self && self->bleManager_)
            self->bleManager_->refreshActiveActionMode(selectedDeviceDisplayLanguage(),
                                                       DeviceActionModeFrameEncoder::builtInScreen);
    });
    wireVoiceReports();
}

void KestreliaHostApp::wireVoiceReports() {
    // What the voice road reports outward: the device's configuration and the empty-capture notice
    // (through the device bridge's push, made later in the wiring), why a toggle started nothing,
    // the hourly counters, and the
    // diagnostics report of a recognition failure.
    QPointer<KestreliaHostApp> self(this);
    VoiceInputManager& voice = voice_->manager();
    voice.setDeviceConfigPush([self] {
        if (self && self->deviceConfig_) self->deviceConfig_->pushV5Config();
    });
    voice.setMicCaptureEmptyNotice([self] {
        if (self && self->deviceConfig_) self->deviceConfig_->notifyMicCaptureEmpty();
    });
    // A toggle (key, command, menu) that started no recording says why, where the user is: on the
    // desktop, as a notification.
    voice.setToggleRefusedNotice([self](const std::string& why) {
        if (self && self->notifier_)
            self->notifier_->post(UserNotification{AppL10n::tr("BM 声澜助手"), why, false});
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
    // hands it its recogniser (wireRouterHooks). A headless test start leaves the shared path alone
    // (it listens only on a path of its own, KESTRELIA_BENCH_SOCKET).
    if (flags_.isHeadless && BenchServer::shared().options().path == BenchServer::Options{}.path) return;
    BenchServer::shared().start();
}

void KestreliaHostApp::wireLocalRecognitionRefresh() {
    // VoiceInputManager.refreshLocalRecognitionState in a main-thread task; the wiring goes on at once.
    if (voice_) voice_->refreshLocalRecognition();
}

void KestreliaHostApp::wireAgentInstallers() {
    // HookInstaller and StatusLineInstaller, unless "claudeIntegrationEnabled" holds the Boolean false
    // (absent, true or a value of another type all count as enabled).
    // Without the settings file the user's choice is unknown: nothing is installed this run.
    if (settings_->fileUnread()) {
        debugLog("[App] the settings file cannot be read; the Claude Code hooks are left as they are");
        return;
    }
    const auto enabled = settings_->raw("claudeIntegrationEnabled");
    if (enabled && enabled->is_boolean() && !enabled->get<bool>()) return;
    AgentFileJobs::applyClaudeIntegration(true);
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
    QPointer<KestreliaHostApp> self(this);
    TextTypingDeps typingDeps;
    typingDeps.settings = settings_.get();
    typingDeps.makeSyntheticInput = ports_.makeSyntheticInput;
    typingDeps.makeClipboard = ports_.makeClipboard;
    typingDeps.toasts = [self] { return self ? self->toastCenter_.get() : nullptr; };
    typingDeps.notifier = [self] { return self ? self->notifier_.get() : nullptr; };
    typingDeps.recordHourlyStat = hourlyStatRecorder();
    typingDeps.windowFocus = [self] { return self ? self->windowFocus_.get() : nullptr; };
    typing_ = makeTextTyping(std::move(typingDeps));
    InputRouter& router = *typing_->router;
    InputRouter::Hooks hooks;
    // Sessions are looked up in the hook store and the Codex monitor (held weakly through this).
    hooks.sessionResolver = [self](const std::string& id) -> std::optional<HookSession> {
        return self ? self->lookUpSession(id) : std::nullopt;
    };
    hooks.activeSessionResolver = [self]() -> std::optional<HookSession> {
        return self ? self->latestActiveSession() : std::nullopt;
    };
    // No dictated text is typed into a terminal while Codex may ask there in its own prompt.
    hooks.typingGuard = [self]() -> std::optional<FallbackReason> {
        const CodexSessionMonitor* monitor =
            self && self->agents_ ? self->agents_->codexMonitorIfMade() : nullptr;
        if (!monitor) return std::nullopt;
        const auto asking = sessionsAskingInTheirTerminal(monitor->sessions());
        if (asking.empty()) return std::nullopt;
        std::optional<FocusedWindow> focused;
        if (self->windowFocus_ && self->windowFocus_->available())
            focused = self->windowFocus_->activeWindow();
        return promptTypingRefusal(asking, focused, [](int pid) {
            return readLinkTarget("/proc/" + std::to_string(pid) + "/exe").value_or("");
        });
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
    router.setHooks(std::move(hooks));
    router.setLearning(&sessionRouting_->learning());
    // VoiceInputManager: whole-utterance recognition, the chain and the presentation through the router.
    if (voice_) voice_->wireRecognitionRoad(&router, typing_->keyboard.get());
    // The window a dictation's text is for is the one in front when the recording stops.
    if (voice_) {
        auto wasRecording = std::make_shared<bool>(false);
        connect(&voice_->manager(), &VoiceInputManager::changed, this, [self, wasRecording] {
            if (!self || !self->voice_ || !self->typing_) return;
            const bool recording = self->voice_->manager().state().is(VoiceInputState::Kind::recording);
            if (*wasRecording && !recording) self->typing_->keyboard->noteTextTarget();
            *wasRecording = recording;
        });
    }
    wireProjectWords();
    // BenchServer.shared: the benchmark socket asks the voice road's recogniser (held weakly).
    if (voice_) BenchServer::shared().setVoiceManager(voice_->benchRecognizer());
}

void KestreliaHostApp::wireProjectWords() {
    // VoiceComposition.warmProjectWords: whenever the sessions or the selection change, the focused
    // session's project words are made ready off the main thread for the next recording.
    if (!voice_) return;
    QPointer<VoiceComposition> voice(voice_.get());
    const auto warm = [voice] {
        if (voice) voice->warmProjectWords();
    };
    if (ClaudeHookSessionStore* hooks = agents_->hookSessions())
        connect(hooks, &ClaudeHookSessionStore::sessionsChanged, voice_.get(), warm);
    if (const CodexSessionMonitor* codex = agents_->codexMonitorIfMade())
        connect(codex, &CodexSessionMonitor::sessionsChanged, voice_.get(), warm);
    connect(settings_.get(), &SettingsStore::changed, voice_.get(), [warm](const QString& key) {
        if (key == QLatin1String("exclusiveSelectedSessionId")) warm();
    });
    warm();
}

void KestreliaHostApp::wireSessionRouting() {
    // RoutingRecognitionLearning, SessionActivator (asking the Claude Code session list first),
    // TerminalSessionNavigator and SessionNavigationService, with their worker.
    SessionRouting::Deps deps;
    deps.clock = &clock();
    deps.settings = settings_.get();
    deps.injector = typing_->injector.get();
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
    QPointer<KestreliaHostApp> self(this);
    AssistantServicesDeps deps;
    deps.settings = settings_.get();
    deps.clock = &clock();
    deps.deviceLink = [self]() -> BLEManager* { return self ? self->bleManager_.get() : nullptr; };
    deps.router = [self]() -> InputRouter* { return self ? self->inputRouter() : nullptr; };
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
    deps.accessibility = accessibility();
    deps.keyboard = typing_ ? typing_->keyboard.get() : nullptr;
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
    const auto get = [self](auto member) {
        return [self, member] { return self ? (self.data()->*member).get() : nullptr; };
    };
    DeviceBridgeManagers managers;
    managers.clock = &clock();
    managers.settings = settings_.get();
    managers.headless = flags_.isHeadless;
    managers.device = get(&KestreliaHostApp::bleManager_);
    managers.agents = get(&KestreliaHostApp::agents_);
    managers.usage = get(&KestreliaHostApp::usageManager_);
    managers.selection = get(&KestreliaHostApp::sessionSelection_);
    managers.toasts = get(&KestreliaHostApp::toastCenter_);
    managers.colors = get(&KestreliaHostApp::sessionColors_);
    managers.voice = get(&KestreliaHostApp::voice_);
    managers.router = [self] { return self ? self->inputRouter() : nullptr; };
    managers.routing = get(&KestreliaHostApp::sessionRouting_);
    managers.injector = [self] { return self && self->typing_ ? self->typing_->injector.get() : nullptr; };
    managers.config = get(&KestreliaHostApp::deviceConfig_);
    managers.notifier = get(&KestreliaHostApp::notifier_);
    managers.reports = get(&KestreliaHostApp::reports_);
    managers.analytics = get(&KestreliaHostApp::analyticsClient_);
    managers.models = get(&KestreliaHostApp::modelStore_);
    managers.assistants = get(&KestreliaHostApp::assistants_);
    managers.chatGPT = get(&KestreliaHostApp::chatGPTMonitor_);
    deviceConfig_ = std::make_unique<DeviceConfigPush>(deviceConfigPushDeps(managers));
    deviceBridge_ = std::make_unique<DeviceBridge>(deviceBridgeDeps(managers));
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
    // The window's content over the managers the steps above made, then its first screen.
    QPointer<KestreliaHostApp> self(this);
    const auto pushDeviceConfig = [self] {
        if (self && self->deviceConfig_) self->deviceConfig_->pushV5Config();
    };
    if (!content_) {
        MainWindowContentDeps deps;
        deps.settings = settings_.get();
        deps.clock = &clock();
        deps.window = windowController_.get();
        deps.menuBar = menuBar_.get();
        deps.agents = agents_.get();
        deps.language = languageSettings_.get();
        deps.flags = flags_;
        deps.usage = usageManager_.get();
        deps.localUsage = localAIUsage_.get();
        deps.selection = sessionSelection_.get();
        deps.toasts = toastCenter_.get();
        deps.device = bleManager_.get();
        deps.voice = voice_.get();
        deps.colors = sessionColors_.get();
        deps.injector = typing_ ? typing_->injector.get() : nullptr;
        deps.navigation = sessionRouting_ ? &sessionRouting_->navigation() : nullptr;
        deps.agentApps = sessionRouting_ ? &sessionRouting_->agentApps() : nullptr;
        deps.chatGPT = chatGPTMonitor_.get();
        deps.clipboard = typing_ ? typing_->clipboard.get() : nullptr;
        deps.firmware = firmwareUpdater_.get();
        deps.moorpty = moorptyInstaller_.get();
        deps.sceneModes = sceneModes_.get();
        deps.analytics = analyticsClient_.get();
        deps.credentials = typing_ ? typing_->credentials.get() : nullptr;
        deps.notifier = notifier_.get();
        deps.models = modelStore_.get();
        deps.accessibility = accessibility();
        deps.updates = appUpdate_.get();
        deps.assistants = assistants_.get();
        deps.inputCapabilities = inputCapabilities_;
        deps.pushDeviceConfig = pushDeviceConfig;
        content_ = std::make_unique<MainWindowContent>(std::move(deps));
    }
    if (firstWindow_) return;
    FirstWindowDeps first;
    first.window = windowController_.get();
    first.screens.settings = settings_.get();
    first.screens.clock = &clock();
    first.screens.trust = accessibility();
    first.screens.voice = voice_.get();
    first.screens.models = modelStore_.get();
    first.screens.device = bleManager_.get();
    first.screens.credentials = typing_ ? typing_->credentials.get() : nullptr;
    first.screens.inputCapabilities = inputCapabilities_;
    first.installMainContent = [content = content_.get()] { content->install(); };
    first.fastLLM = [content = content_.get()]() -> FastLLMSectionModel* {
        return content->settingsTab() ? content->settingsTab()->fastLLM.get() : nullptr;
    };
    firstWindow_ = std::make_unique<FirstWindowFlow>(std::move(first));
    firstWindow_->open();
}

std::optional<FirstWindow> KestreliaHostApp::firstWindowChoice() const {
    return firstWindow_ ? firstWindow_->choice() : std::nullopt;
}

InputRouter* KestreliaHostApp::inputRouter() const {
    return typing_ ? typing_->router.get() : nullptr;
}

MainWindowModel* KestreliaHostApp::mainWindowModel() const {
    return content_ ? content_->model() : nullptr;
}

Accessibility* KestreliaHostApp::accessibility() {
    if (!accessibility_ && ports_.makeAccessibility) accessibility_ = ports_.makeAccessibility();
    return accessibility_.get();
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

void KestreliaHostApp::toggleRecordingFromCommand(MonoTime started, std::function<bool()> requestWaiting) {
    if (!togglePresses_)
        togglePresses_ = std::make_unique<TogglePresses>(
            clock(),
            [this] {
                if (voice_)
                    voice_->manager().toggleRecording(VoiceIntent::asrInject, VoiceTriggerSource::hotkey);
            },
            std::move(requestWaiting));
    togglePresses_->request(started);
}

void KestreliaHostApp::showFirstWindow() {
    windowController_->show();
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
    deps.router = [self] { return self ? self->inputRouter() : nullptr; };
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
