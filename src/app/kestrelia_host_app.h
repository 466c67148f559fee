#pragma once
// The application object and composition root: creates every long-lived object once, starts the
// outside clients, shows the tray item and, on its first display (or at once when the desktop has
// no tray), wires the subsystems together in a fixed order and opens the first window.

#include "app/first_window.h"
#include "app/ui_test_flags.h"
#include "app/voice_composition.h"
#include "base/clock.h"
#include "platform/input_session.h"
#include "updates/app_install_hint.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kh {

class Accessibility;
class AssistantServices;
class Clipboard;
class FallbackToastCenter;
class FallbackToastModel;
class FileProblemNotices;
class InputRouter;
struct TextTyping;
class MoorptyAliasInstaller;
class SessionRouting;
class AppReports;
class AgentServices;
class LaunchSwitchActions;
class SessionColorManager;
class SessionSelectionStore;
class BLEManager;
class TonewandFirmwareUpdater;
class ClaudeHookSessionStore;
struct HookSession;
class HookSocketServer;
class CodexApprovalServer;
class ClaudeCodeSessionManager;
class SyntheticInput;
class TogglePresses;
class Clock;
class AppLanguageSettings;
class AnalyticsClient;
class CrashReporter;
class MainWindowContent;
class MainWindowController;
class MainWindowModel;
class FirstWindowFlow;
class MenuBarPresenter;
class Notifier;
class ProductAnalytics;
class QmlOverlayPanelFactory;
class RecordingOverlayController;
class VoiceComposition;
class VoiceInputManager;
class ASRModelManager;
class HttpClient;
class AppUpdateManager;
class FileManager;
class LocalAIUsageManager;
class ClaudeUsageManager;
class DeviceBridge;
class DeviceConfigPush;
class SettingsStore;
class SceneModeStore;
class ChatGPTConversationMonitor;
class TrayIcon;
class WindowFocus;

// The platform adapters the application runs on; tests hand in doubles. Any maker may be empty.
struct PlatformPorts {
    std::function<std::unique_ptr<TrayIcon>()> makeTray;
    std::function<std::unique_ptr<Notifier>()> makeNotifier;
    std::function<std::unique_ptr<CrashReporter>()> makeCrashReporter;
    std::function<std::unique_ptr<ProductAnalytics>()> makeAnalytics;
    std::function<std::unique_ptr<Accessibility>()> makeAccessibility;
    // Keyboard input and the clipboard of text routing; the X11 ones when empty.
    std::function<std::unique_ptr<SyntheticInput>()> makeSyntheticInput;
    std::function<std::unique_ptr<Clipboard>()> makeClipboard;
    // The active window and activation (the overlay editor's focus return); the X11 one when empty.
    std::function<std::unique_ptr<WindowFocus>()> makeWindowFocus;
    // Shows the application update's folder; the desktop's file manager when empty.
    std::function<std::unique_ptr<FileManager>()> makeFileManager;
    // How this copy was installed, which decides what the update page tells to do with a
    // downloaded release; the kind the build was made as (KH_INSTALL_KIND) when empty.
    std::optional<AppInstallKind> installKind;
    // Ends the process's event loop; QCoreApplication::quit when empty.
    std::function<void()> terminate;
    // Timers of the launch-switch actions; the process clock when null.
    Clock* clock = nullptr;
    // The Claude Code hook socket server; the process-wide one on its fixed path when null.
    HookSocketServer* hookServer = nullptr;
    // The Codex approval socket's path; its fixed path when empty.
    std::string codexApprovalSocketPath;
    // The voice road's microphone, hotkey, credential store and cloud stream; the real ones when empty.
    VoicePorts voice;
    // For tests: each start-up wiring step appends its name here, in the order run.
    std::vector<std::string>* wiringTrace = nullptr;
};

class KestreliaHostApp : public QObject {
    Q_OBJECT
public:
    KestreliaHostApp(PlatformPorts ports, UITestFlags flags, QObject* parent = nullptr);
    ~KestreliaHostApp() override;

    // The initialisation steps, run once on the main thread before anything is shown.
    void init();
    // Builds and shows the tray item; the wiring follows on its first display, or on the first
    // turn of the event loop when there is no tray.
    void start();

    // The start-up wiring; runs once (later calls do nothing).
    void wireServices();

    // "退出": undo a settings-page widening, then end the process.
    void quit();

    // A second start of the application asked this one to come forward: the delegate's reopen
    // handling shows a hidden window; a visible one is only raised.
    void handleReopen();
    // "kestreliahost --toggle-recording" reached this instance: the same toggle as the hotkey,
    // once per press of the key the desktop runs it for (app/toggle_presses.h: a held key runs it
    // again at every repeat). `started`: when that run of the command started; `requestWaiting`:
    // whether a further request of the command has reached the instance's socket and not yet this
    // object (SingleInstance::requestWaiting; the first call's is kept).
    void toggleRecordingFromCommand(MonoTime started, std::function<bool()> requestWaiting = {});

private:
    // Tests look inside through KestreliaHostAppProbe (tests/app/host_app_probe.h); views and
    // the executable get what they need handed to them, never from the application object.
    friend class KestreliaHostAppProbe;

    bool isWired() const { return wired_; }
    // For tests: what the wiring chose to open first (the main content until the wizard views
    // exist).
    std::optional<FirstWindow> firstWindowChoice() const;

    SettingsStore& settings() const { return *settings_; }
    MainWindowController* windowController() const { return windowController_.get(); }
    // For tests: the main window's model, made during the wiring.
    MainWindowModel* mainWindowModel() const;
    AppLanguageSettings* languageSettings() const { return languageSettings_.get(); }
    // Text routing, made during the wiring (null before it).
    InputRouter* inputRouter() const;
    SessionSelectionStore* sessionSelection() const { return sessionSelection_.get(); }
    // For tests: the agent hook session store and the Codex approval socket, made during the
    // wiring.
    ClaudeHookSessionStore* hookSessionStore() const;
    CodexApprovalServer* codexApprovalServer() const;
    // The Claude Code session list, made on first use.
    ClaudeCodeSessionManager& claudeSessions();
    FallbackToastCenter* toastCenter() const { return toastCenter_.get(); }
    // The user's scene modes, made during the wiring (null before it).
    SceneModeStore* sceneModes() const { return sceneModes_.get(); }
    // The recording overlay, made with the menu-bar item; the voice manager drives it.
    RecordingOverlayController* overlayController() const { return overlay_.get(); }
    // The device link, made at the start of the wiring (null before it).
    BLEManager* deviceLink() const { return bleManager_.get(); }
    TonewandFirmwareUpdater* firmwareUpdater() const { return firmwareUpdater_.get(); }
    // The device bridge (dashboard frames and device requests), set up by the wiring (null before).
    DeviceBridge* deviceBridge() const { return deviceBridge_.get(); }
    // The device configuration push and the computer-microphone notices (null before the wiring).
    DeviceConfigPush* deviceConfig() const { return deviceConfig_.get(); }
    // The application's self-update, made by the first wiring step (null before it).
    AppUpdateManager* appUpdateManager() const { return appUpdate_.get(); }

    // Initialisation steps.
    void installAppDelegate();
    void startCrashReporting();
    void configureAnalytics();
    // Adds one to an hourly usage counter (held weakly; nothing when analytics is off).
    std::function<void(const std::string& key)> hourlyStatRecorder();
    void runTpassSmokeIfRequested();
    void requestNotificationAuthorization();

    // Objects the tray item needs.
    void createMenuBarItem();
    void refreshMenuBar();
    void createOverlay();

    // Start-up wiring, in order.
    void createDeviceLink();
    void wireFileProblemNotices();
    void wireUpdateCheck();
    void wireBootLogLine();
    void wireHotkey();
    void wireVoiceManagerCollaborators();
    void wireDeviceHandlers();
    void wireVoiceReports();
    void wireLocalRecogniser();
    void wireBenchServer();
    void wireLocalRecognitionRefresh();
    void wireAgentInstallers();
    void wireApprovalCoordinator();
    void wireDeviceReadyPredicate();
    void wireApprovalResponses();
    void wireCodexSessionNames();
    void wireCodexPromptNotes();
    void wireHookSessionStore();
    void wireSessionSelection();
    void wireRouterHooks();
    void wireSessionRouting();
    void wireProjectWords();
    void wireOverlayCallbacks();
    void wirePromptRecommendations();
    void wireInputAssistant();
    void wireDeviceBridge();
    void wirePolling();
    void wireCodexIntegration();
    void wireMonitors();
    void scheduleHookSessionSeeding();
    void openFirstWindow();
    void wireReopenHandler();
    void showFirstWindow();
    void applyLaunchSwitches();

    // Marks the start of a wiring step for tests that follow the order.
    void traceStep(const char* name) {
        if (ports_.wiringTrace) ports_.wiringTrace->emplace_back(name);
    }
    Accessibility* accessibility();           // made on first use
    VoiceInputManager* voiceManager() const;  // null before the menu-bar item
    // A session by id: "codex-" ids in the Codex monitor, others in the hook store.
    std::optional<HookSession> lookUpSession(const std::string& id) const;
    std::optional<HookSession> latestActiveSession() const;

    Clock& clock() const;

    PlatformPorts ports_;
    UITestFlags flags_;
    bool initialised_ = false;
    bool started_ = false;
    bool wired_ = false;
    std::unique_ptr<AppDelegate> appDelegate_;

    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<CrashReporter> crashReporter_;
    std::unique_ptr<ProductAnalytics> analytics_;
    std::unique_ptr<AnalyticsClient> analyticsClient_;    // drives analytics_
    std::unique_ptr<AppReports> reports_;                 // analytics snapshots, failure reports
    std::unique_ptr<LaunchSwitchActions> launchActions_;  // the UI-test switches, once wired
    std::unique_ptr<Notifier> notifier_;
    std::unique_ptr<FileProblemNotices> fileProblemNotices_;  // after the notifier it posts through
    std::unique_ptr<Accessibility> accessibility_;
    std::unique_ptr<TrayIcon> tray_;

    // Text routing: the router uses the keyboard and the injector; hooks reach the stores.
    std::unique_ptr<TextTyping> typing_;  // keyboard, clipboard, PTY injector and the router over them
    std::unique_ptr<FallbackToastCenter> toastCenter_;
    std::unique_ptr<FallbackToastModel> toastModel_;
    // Approvals, the hook session store, the Codex monitor and the Claude Code session list.
    std::unique_ptr<AgentServices> agents_;  // made with the application object
    std::unique_ptr<SessionSelectionStore> sessionSelection_;
    std::unique_ptr<SessionColorManager> sessionColors_;
    std::unique_ptr<MoorptyAliasInstaller> moorptyInstaller_;
    // Around agent sessions: learning from edits, host activation, jump targets and navigation.
    std::unique_ptr<SessionRouting> sessionRouting_;

    std::unique_ptr<AppLanguageSettings> languageSettings_;
    std::unique_ptr<MainWindowContent> content_;              // the main window's model and pages
    std::unique_ptr<FirstWindowFlow> firstWindow_;            // the first-run screens, when shown
    std::optional<InputCapabilities> inputCapabilities_;      // the session's hotkey and typing ways
    std::unique_ptr<MainWindowController> windowController_;  // after the model: its view binds to it
    std::unique_ptr<MenuBarPresenter> menuBar_;
    std::unique_ptr<WindowFocus> windowFocus_;
    std::shared_ptr<QmlOverlayPanelFactory> overlayPanels_;
    std::unique_ptr<RecordingOverlayController> overlay_;  // after its focus port and panels
    std::unique_ptr<SceneModeStore> sceneModes_;           // outlives the device action controller
    std::unique_ptr<ChatGPTConversationMonitor> chatGPTMonitor_;
    std::unique_ptr<BLEManager> bleManager_;    // the device link; outlives the voice road that uses it
    std::unique_ptr<HttpClient> firmwareHttp_;  // the firmware update's requests
    std::unique_ptr<TonewandFirmwareUpdater> firmwareUpdater_;  // rides on the link through its hooks
    std::unique_ptr<VoiceComposition> voice_;  // the voice manager and its collaborators; after the overlay
    std::unique_ptr<TogglePresses> togglePresses_;  // toggles voice_: goes before it
    std::unique_ptr<HttpClient> modelHttp_;         // the model store's requests; outlives the store
    std::unique_ptr<ASRModelManager> modelStore_;
    std::unique_ptr<LocalAIUsageManager> localAIUsage_;  // the 30-day local usage figures
    std::unique_ptr<ClaudeUsageManager> usageManager_;
    std::unique_ptr<DeviceConfigPush> deviceConfig_;  // the device configuration push
    std::unique_ptr<DeviceBridge> deviceBridge_;      // reaches the managers above weakly
    // The application update: its requests and the file manager outlive the manager.
    std::unique_ptr<HttpClient> updateHttp_;
    std::unique_ptr<FileManager> fileManager_;
    std::unique_ptr<AppUpdateManager> appUpdate_;
    std::unique_ptr<AssistantServices> assistants_;  // the prompt and input-assistant screens
};

}  // namespace kh
