#pragma once
// Builds the settings tab's view models over the managers they act on: the general page (login
// item, language, statistics, the agent hook and status line, toasts, history), the fast-LLM
// section (credential store, its own HTTP client for the test request) and the frame, whose
// selected category follows the main window's and starts at the one a launch switch names. The
// first-run wizard shares the fast-LLM section.

#include <functional>
#include <memory>
#include <optional>

#include "agents/hooks/hook_installer.h"
#include "app/settings_category.h"

namespace kh {

class AnalyticsClient;
class AppLanguageSettings;
class CredentialStore;
class FallbackToastCenter;
class FastLLMSectionModel;
class GeneralPageModel;
class HttpClient;
class LoginItem;
class MainWindowModel;
class Notifier;
class RecognitionHistoryManager;
class SettingsFrameModel;
class SettingsStore;

struct SettingsTabManagers {
    SettingsStore* settings = nullptr;  // required
    AppLanguageSettings* language = nullptr;
    FallbackToastCenter* toasts = nullptr;
    AnalyticsClient* analytics = nullptr;
    RecognitionHistoryManager* history = nullptr;
    CredentialStore* credentials = nullptr;
    Notifier* notifier = nullptr;
    MainWindowModel* window = nullptr;
    std::optional<SettingsCategory> forcedCategory;
    // The Claude Code hook installer's options for the agent switch; the defaults when empty.
    std::function<HookInstallerOptions()> claudeHookOptions;
};

struct SettingsTabParts {
    std::unique_ptr<LoginItem> loginItem;
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<GeneralPageModel> general;
    std::unique_ptr<FastLLMSectionModel> fastLLM;
    std::unique_ptr<SettingsFrameModel> frame;
    ~SettingsTabParts();
};

std::unique_ptr<SettingsTabParts> makeSettingsTab(const SettingsTabManagers& managers);

}  // namespace kh
