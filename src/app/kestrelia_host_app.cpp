#include "app/kestrelia_host_app.h"

#include "app/asr_diagnostics.h"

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
#include "analytics/analytics_client.h"
#include "analytics/analytics_snapshots.h"
#include "analytics/analytics_support.h"
#include "app/bridge/device_bridge.h"
#include "app/bridge/device_config_push.h"
#include "asr/local/bench_server.h"
#include "asr/local/tpass_smoke.h"
#include "asr/models/asr_model_manager.h"
#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "base/text_utf8.h"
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
#include "platform/login_item.h"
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
#include "voice/capture/audio_capture_manager.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/voice_composition.h"
#include "voice/manager/voice_input_manager.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QSysInfo>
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

std::string modelStateName(ModelDownloadState::Kind kind) {
    switch (kind) {
        case ModelDownloadState::Kind::downloading:
            return "downloading";
        case ModelDownloadState::Kind::failed:
            return "failed";
        case ModelDownloadState::Kind::verifying:
            return "verifying";
        case ModelDownloadState::Kind::ready:
            return "ready";
        case ModelDownloadState::Kind::notDownloaded:
            break;
    }
    return "notDownloaded";
}

// Lines of the timed launch-switch actions go to standard output, unbuffered.
void printLine(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// The first 8 characters of a session id, as the logs show it.
std::string firstEight(const std::string& id) {
    std::size_t at = 0;
    for (int n = 0; n < 8 && at < id.size(); ++n)
        utf8::decodeNext(id, at);
    return id.substr(0, at);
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

void KestreliaHostApp::captureAnalyticsSnapshots() {
    if (!analyticsClient_) return;
    // Permissions. Bluetooth needs no grant on Linux: it counts as granted unless the adapter
    // refuses this user; the notification answer comes from the notification service.
    PermissionSnapshotInput permissions;
    permissions.bluetoothAllowed =
        bleManager_ && bleManager_->hasCentral() &&
        bleManager_->centralStateNumber() != static_cast<int>(BlePowerState::unauthorized);
    permissions.accessibilityTrusted = accessibility_ && accessibility_->isTrusted();
    auto sendPermissions = [self = QPointer<KestreliaHostApp>(this), permissions](bool authorized) {
        if (!self || !self->analyticsClient_) return;
        PermissionSnapshotInput input = permissions;
        input.notificationsAuthorized = authorized;
        const AnalyticsSnapshot s = permissionSnapshot(input);
        self->analyticsClient_->captureSnapshot(s.event, s.signature, s.properties);
    };
    if (notifier_)
        QCoro::connect(notifier_->requestAuthorization(), this, std::move(sendPermissions));
    else
        sendPermissions(false);

    // The remembered pad's preferences (only with the device link).
    if (bleManager_) {
        if (const auto s = devicePreferenceSnapshot(bleManager_->memorizedDeviceName(), *settings_))
            analyticsClient_->captureSnapshot(s->event, s->signature, s->properties);
    }

    // The main settings, as long as the voice manager, the model store and the history exist.
    if (!voice_ || !modelStore_) return;
    SettingsSnapshotInput input = readSettingsSnapshotInput(*settings_);
    input.launchAtLoginEnabled = makeLoginItem()->status() == LoginItemStatus::enabled;
    input.historyLimit = voice_->history().maxRecords();
    input.historyCount = static_cast<std::int64_t>(voice_->history().records().size());
    input.localOfflineModelDownloaded = modelStore_->state().kind == ModelDownloadState::Kind::ready;
    input.localStreamingModelDownloaded =
        modelStore_->streamingState().kind == ModelDownloadState::Kind::ready;
    const AnalyticsSnapshot s = settingsSnapshot(input);
    analyticsClient_->captureSnapshot(s.event, s.signature, s.properties);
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
    // The scene modes' device action controller is not made yet: no action events are forwarded.
    if (!voice_) return;
    voice_->setupBLEAudioHandler(bleManager_.get());
    voice_->setupBLEControlHandler(bleManager_.get());
    voice_->setupDeviceActionHandler(bleManager_.get());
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
        if (self && self->crashReporter_) self->reportRecognitionFailure(report);
    });
}

void KestreliaHostApp::reportRecognitionFailure(const ASRErrorReport& report) {
    ASRFailureFacts facts;
    if (voice_) {
        const ASRContext context = voice_->manager().context().buildASRContextForButtonA(true);
        facts.hotwordCount = static_cast<int>(context.hotwords.size());
        facts.dialogContextCount = static_cast<int>(context.dialogLines.size());
    }
    if (modelStore_) {
        facts.localModelState = modelStateName(modelStore_->state().kind);
        facts.streamingModelState = modelStateName(modelStore_->streamingState().kind);
    }
    if (bleManager_) {
        facts.bleConnected = bleManager_->connectionState() == BLEConnectionState::connected;
        facts.deviceProtocolVersion = bleManager_->deviceProtocolVersion();
        facts.deviceType = bleManager_->diagnosticDeviceType();
        facts.deviceUUID = bleManager_->diagnosticDeviceUUID().value_or("");
    }
    if (inputRouter_) facts.routingMode = inputRouter_->currentMode().isExclusive() ? "exclusive" : "free";
    facts.axTrusted = accessibility_ && accessibility_->isTrusted();
    const AnalyticsAppInfo app = AnalyticsAppInfo::current(KH_APP_VERSION, "");
    facts.osVersion = QSysInfo::productVersion().toStdString();
    facts.arch = app.arch;
    facts.hardwareModel = DiagnosticsReporter::hardwareModel();
    facts.appVersion = app.appVersion;
    facts.build = app.build;
    DiagnosticsReporter::send(*crashReporter_, asrFailureEvent(report, facts));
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
    // One coordinator per application object, on its clock (the process-wide one in production).
    if (!approvals_) approvals_ = std::make_unique<ApprovalCoordinator>(&clock());
    if (!codexApproval_) {
        CodexApprovalServerOptions codexOptions;
        codexOptions.clock = &clock();
        codexOptions.coordinator = approvals_.get();
        if (!ports_.codexApprovalSocketPath.empty()) codexOptions.path = ports_.codexApprovalSocketPath;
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
    // The live approval requests go out again after every protocol-5 handshake as the last step of
    // the device bridge's device-ready sequence (wireDeviceBridge), which owns onDeviceReadyV5.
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
    // bind: every publication of either session store runs the presence check with both maps.
    QPointer<SessionSelectionStore> selection(sessionSelection_.get());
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
    if (bleManager_) {
        QPointer<BLEManager> link(bleManager_.get());
        auto last = std::make_shared<DeviceLifecycleState::Kind>(link->deviceLifecycle().kind);
        connect(link.data(), &BLEManager::changed, selection.data(), [selection, link, last] {
            if (!selection || !link) return;
            const DeviceLifecycleState state = link->deviceLifecycle();
            if (state.kind == *last) return;
            *last = state.kind;
            selection->deviceLifecycleChanged(state);
        });
    }
}

void KestreliaHostApp::wireRouterHooks() {
    // InputRouter: session resolver, active-session resolver, activator, clear selection, toast.
    syntheticInput_ = ports_.makeSyntheticInput ? ports_.makeSyntheticInput() : makeSyntheticInput();
    clipboard_ = ports_.makeClipboard ? ports_.makeClipboard() : makeClipboard();
    keyboard_ = std::make_unique<KeyboardSimulator>(*syntheticInput_, *clipboard_, *settings_);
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
    const std::map<std::string, HookSession>* map = nullptr;
    if (id.starts_with("codex-")) {
        if (codexMonitor_) map = &codexMonitor_->sessions();
    } else if (hookSessions_) {
        map = &hookSessions_->sessions();
    }
    if (!map) return std::nullopt;
    const auto it = map->find(id);
    return it == map->end() ? std::nullopt : std::optional<HookSession>(it->second);
}

std::optional<HookSession> KestreliaHostApp::latestActiveSession() const {
    // The latest of each store (a later candidate wins only when strictly later), then the hook
    // store's unless the Codex one is strictly later.
    const auto latest = [](const std::map<std::string, HookSession>* map) -> std::optional<HookSession> {
        std::optional<HookSession> best;
        if (map)
            for (const auto& [key, session] : *map)
                if (!best || session.lastActivity > best->lastActivity) best = session;
        return best;
    };
    const auto hook = latest(hookSessions_ ? &hookSessions_->sessions() : nullptr);
    const auto codex = latest(codexMonitor_ ? &codexMonitor_->sessions() : nullptr);
    if (!hook) return codex;
    if (!codex) return hook;
    return hook->lastActivity >= codex->lastActivity ? hook : codex;
}

void KestreliaHostApp::wirePromptRecommendations() {
    // PromptRecommendationController: create once, with its context provider and device callbacks.
}

void KestreliaHostApp::wireInputAssistant() {
    // InputAssistantCoordinator: create once, with its device callbacks and the voice manager link.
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
    config.resolveMicSource = []() -> std::optional<MicSourceResolution> {
        VoiceInputManager* voice = VoiceInputManager::shared();
        if (!voice) return std::nullopt;
        return voice->micSource().resolveMicSourceNow();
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
        return self ? self->hookSessions_.get() : nullptr;
    };
    deps.usageManager = [self]() -> ClaudeUsageManager* {
        return self ? self->usageManager_.get() : nullptr;
    };
    deps.selection = [self]() -> SessionSelectionStore* {
        return self ? self->sessionSelection_.get() : nullptr;
    };
    deps.toasts = [self]() -> FallbackToastCenter* { return self ? self->toastCenter_.get() : nullptr; };
    deps.colors = [self]() -> SessionColorManager* { return self ? self->sessionColors_.get() : nullptr; };
    deps.codexMonitor = [self]() -> CodexSessionMonitor* { return self ? &self->codexMonitor() : nullptr; };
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
        if (self && self->sessionNavigation_) self->sessionNavigation_->open(session);
    };
    deps.isChannelAvailable = [self](std::int64_t pid) {
        return self && self->ptyInjector_ && self->ptyInjector_->client().isChannelAvailable(pid);
    };
    deps.pushV5Config = [self] {
        if (self && self->deviceConfig_) self->deviceConfig_->pushV5Config();
    };
    deps.approvalsDeviceReconnected = [self] {
        if (self && self->approvals_) self->approvals_->deviceReconnected();
    };
    deps.startupSnapshots = [self] {
        if (self) self->captureAnalyticsSnapshots();
    };
    // The hourly step needs the voice manager, the model store and the history.
    deps.hourlyStep = [self] {
        if (!self || !self->voice_ || !self->modelStore_) return;
        if (self->analyticsClient_) self->analyticsClient_->flushHourlyStatsIfNeeded(self->clock().now());
        self->captureAnalyticsSnapshots();
    };
    // The ChatGPT conversation monitor, the prompt templates and the two assistants do not exist
    // yet: no conversation rows, no template pick, nothing to cancel.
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
    if (!localAIUsage_)
        localAIUsage_ =
            std::make_unique<LocalAIUsageManager>(clock(), LocalAIUsageManager::defaultCacheFile());
    localAIUsage_->startPolling();
}

void KestreliaHostApp::wireCodexIntegration() {
    // Only when Codex is installed: the Codex hook installer, the monitor's view of the approval
    // server's pending requests, the rescan when they change, and the approval socket. Without
    // Codex the socket stays closed for the life of the process.
    if (!codexApproval_ || !CodexSessionMonitor::isInstalled()) return;
    CodexHookInstaller::installIfNeeded(CodexHookInstaller::defaultOptions());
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
    // Whatever the device bridge already listens for keeps running; the rescan follows it.
    codexApproval_->onPendingChanged = [previous = std::move(codexApproval_->onPendingChanged),
                                        watched = QPointer<CodexSessionMonitor>(&monitor)] {
        if (previous) previous();
        if (watched) watched->scan(false);
    };
    codexApproval_->start();
}

void KestreliaHostApp::wireMonitors() {
    // The Codex session monitor starts whether Codex is installed or not (without it, it stays
    // idle by itself). The ChatGPT conversation monitor is not built.
    codexMonitor().start();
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
    // The first-run rule with the voice manager's published state (its cloud keys and local
    // availability may still be loading), then the Accessibility trust, tested now.
    const bool keys = voice_ && voice_->manager().isConfigured();
    const bool local = voice_ && voice_->manager().localASRAvailable();
    const auto models = modelStore_ ? modelStore_->modelsDir() : AppPaths::modelsDir();
    const bool showSetup = FirstRunSetupState::shouldShowSetup(*settings_, local, keys, models);
    firstWindowChoice_ = chooseFirstWindow(showSetup, accessibilityTrusted());
    if (*firstWindowChoice_ != FirstWindow::mainContent) {
        // The wizard and the repair screen have no view yet: the main content stands in for both.
        debugLog(std::string("[window] the ") + firstWindowName(*firstWindowChoice_) +
                 " is not built; opening the main window instead");
    }
    installMainWindowContent();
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

void KestreliaHostApp::showFirstWindow() {
    windowController_->show();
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
    // The window's frame is kept in the settings under "MainWindow-v3".
    windowController_->setFrameStore(settings_.get());
    if (!windowController_->setupWindow(mainWindowModel_.get(), l10nBridge_.get())) {
        debugLog("[window] main window failed to load");
        return;
    }
    windowController_->applyLayout(mainWindowModel_->currentTab());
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
    if (flags_.codexApproval) startCodexApprovalTimer(*flags_.codexApproval);
    if (flags_.exclusiveSid) {
        const std::string sid = *flags_.exclusiveSid;
        after(std::max(d - 3.0, 1.0), [this, sid] { selectExclusiveSession(sid); });
    }
    if (flags_.routeText) {
        const std::string text = *flags_.routeText;
        after(d, [this, text] { routeLaunchText(text); });
    }
    if (flags_.isHeadless) applyHeadlessAppearance();
    if (flags_.snapshotPath) after(d + (flags_.routeText ? 5.0 : 0.0), [this] { writeSnapshot(); });
}

void KestreliaHostApp::startCodexApprovalTimer(const std::string& decision) {
    // Every second: the first pending Codex request found is answered 5 s later with the decision
    // (passed on as it is; the server sends it as a JSON string). Waits for ever without one.
    QPointer<KestreliaHostApp> self(this);
    auto timer = std::make_shared<TimerId>(0);
    *timer = clock().repeating(Millis(1000), [self, timer, decision] {
        if (!self || !self->codexApproval_ || self->codexApproval_->pending().empty()) return;
        self->clock().cancel(*timer);
        const std::string key = self->codexApproval_->pending().begin()->first;
        printLine("[ui-test-codex-approval] pending " + key + " -> " + decision + " in 5s");
        QPointer<CodexApprovalServer> server(self->codexApproval_.get());
        self->after(5.0, [server, key, decision] {
            if (!server) return;
            server->respond(key, decision, std::nullopt);
            printLine("[ui-test-codex-approval] responded " + decision);
        });
    });
}

void KestreliaHostApp::selectExclusiveSession(const std::string& id) {
    if (sessionSelection_) {
        debugLog("[Selection] select sid=" + firstEight(id));
        sessionSelection_->setSelectedSessionId(id);
    }
    printLine("[ui-test-exclusive-sid] selected " + id);
}

void KestreliaHostApp::routeLaunchText(const std::string& text) {
    std::string mode = "free";
    std::optional<HookSession> session;
    if (inputRouter_) {
        const InputRoutingMode current = inputRouter_->currentMode();
        mode = current.logForm();
        if (current.isExclusive()) session = lookUpSession(*current.exclusiveSessionId);
    }
    const std::string pid = session && session->pid ? std::to_string(*session->pid) : std::string("nil");
    const std::string phase = session ? session->phase.description() : std::string("?");
    printLine("[ui-test-route-text] pre: mode=" + mode + " found=" + (session ? "true" : "false") +
              " pid=" + pid + " phase=" + phase);
    if (!inputRouter_) return;
    inputRouter_->route(text, InputSource::text);
    printLine("[ui-test-route-text] routed " + std::to_string(utf8::graphemeCount(text)) + " chars");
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
