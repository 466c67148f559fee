#pragma once
// The main window's content: its model (tabs and menu) and the five pages with their view models
// (status with the AI usage section, device, history, settings frame and the settings pages with
// the laboratory page's template and skill sections). Made once the start-up wiring has built
// the managers it hands to the pages; every manager outlives it.

#include "app/template_views_wiring.h"
#include "app/ui_test_flags.h"
#include "platform/input_session.h"

#include <functional>
#include <memory>
#include <optional>

namespace kh {

class Accessibility;
class AgentAppActivation;
class AgentServices;
class AnalyticsClient;
class AppLanguageSettings;
class AppUpdateManager;
class ASRModelManager;
class AssistantServices;
class BLEManager;
class ChatGPTConversationMonitor;
class ClaudeUsageManager;
class Clipboard;
class Clock;
class CredentialStore;
class DeviceTabModel;
class FallbackToastCenter;
class HistoryTabModel;
class LocalAIUsageManager;
class MainWindowController;
class MainWindowModel;
class MenuBarPresenter;
class MoorptyAliasInstaller;
class Notifier;
class PtyInjector;
class SceneModeStore;
class SessionColorManager;
class SessionNavigationService;
class SessionSelectionStore;
class SettingsPages;
class SettingsStore;
class StatusTabModel;
class TonewandFirmwareUpdater;
class UsageOverviewModel;
class VoiceComposition;
struct SettingsTabParts;

// What the pages read and act on. `settings`, `clock`, `window`, `menuBar`, `agents` are required;
// any other manager may be null, and its part of a page then shows nothing.
struct MainWindowContentDeps {
    SettingsStore* settings = nullptr;
    Clock* clock = nullptr;
    MainWindowController* window = nullptr;
    MenuBarPresenter* menuBar = nullptr;
    AgentServices* agents = nullptr;  // hook sessions, the Codex monitor and approval socket, pricing
    AppLanguageSettings* language = nullptr;
    UITestFlags flags;
    ClaudeUsageManager* usage = nullptr;
    LocalAIUsageManager* localUsage = nullptr;
    SessionSelectionStore* selection = nullptr;
    FallbackToastCenter* toasts = nullptr;
    BLEManager* device = nullptr;
    VoiceComposition* voice = nullptr;
    SessionColorManager* colors = nullptr;
    PtyInjector* injector = nullptr;
    SessionNavigationService* navigation = nullptr;
    AgentAppActivation* agentApps = nullptr;
    ChatGPTConversationMonitor* chatGPT = nullptr;
    Clipboard* clipboard = nullptr;
    TonewandFirmwareUpdater* firmware = nullptr;
    MoorptyAliasInstaller* moorpty = nullptr;
    SceneModeStore* sceneModes = nullptr;
    AnalyticsClient* analytics = nullptr;
    CredentialStore* credentials = nullptr;
    Notifier* notifier = nullptr;
    ASRModelManager* models = nullptr;
    Accessibility* accessibility = nullptr;
    AppUpdateManager* updates = nullptr;
    AssistantServices* assistants = nullptr;
    // The session's hotkey and typing ways as the start-up report found them (none when headless).
    std::optional<InputCapabilities> inputCapabilities;
    std::function<void()> pushDeviceConfig;  // the device configuration push
};

class MainWindowContent {
public:
    explicit MainWindowContent(MainWindowContentDeps deps);
    ~MainWindowContent();
    MainWindowContent(const MainWindowContent&) = delete;
    MainWindowContent& operator=(const MainWindowContent&) = delete;

    // Builds what is not built yet, hands the pages to the window controller and loads the window
    // (does not show it). The opening tab: a forced one, the device tab while a remembered device
    // is connected, else the last one.
    void install();

    MainWindowModel* model() const { return model_.get(); }
    // The settings tab's models (null before install); the first-run wizard shares its fast-LLM section.
    SettingsTabParts* settingsTab() const { return settingsTab_.get(); }

private:
    void installPages();
    void installSettingsPages();

    MainWindowContentDeps deps_;
    std::unique_ptr<MainWindowModel> model_;
    std::unique_ptr<StatusTabModel> statusTab_;         // its view binds to it
    std::unique_ptr<UsageOverviewModel> usageSection_;  // the status tab's AI usage section
    std::unique_ptr<HistoryTabModel> historyTab_;
    std::unique_ptr<DeviceTabModel> deviceTab_;
    std::unique_ptr<SettingsTabParts> settingsTab_;  // the settings frame and its own models
    TemplateViewModels templateViews_;               // the laboratory page's template and skill sections
    std::unique_ptr<SettingsPages> settingsPages_;   // the pages inside the settings frame
};

}  // namespace kh
