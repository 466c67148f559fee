#pragma once
// Hands the status tab's view model the managers it reads and acts on: the agent providers over
// the hook session store, the usage manager and the Codex session monitor; the device link; the
// voice manager; the selection, toasts, session colours and navigation; the approval paths; the
// main window's tab; and the ChatGPT conversation monitor for the chats section. Every change
// those managers announce reaches the view model.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kh {

class AgentAppActivation;
class BLEManager;
class ChatGPTConversationMonitor;
class ClaudeHookSessionStore;
class ClaudeUsageManager;
class Clock;
class CodexApprovalServer;
class CodexSessionMonitor;
class FallbackToastCenter;
class MainWindowModel;
class PtyInjector;
class SessionColorManager;
class SessionNavigationService;
class SessionSelectionStore;
class SettingsStore;
class StatusTabModel;
class VoiceInputManager;

struct StatusTabManagers {
    Clock* clock = nullptr;
    SettingsStore* settings = nullptr;
    std::vector<std::string> launchArguments;
    ClaudeHookSessionStore* hooks = nullptr;
    ClaudeUsageManager* usage = nullptr;
    std::function<CodexSessionMonitor*()> codexMonitor;  // asked only while Codex is installed
    SessionSelectionStore* selection = nullptr;
    FallbackToastCenter* toasts = nullptr;
    BLEManager* device = nullptr;
    VoiceInputManager* voice = nullptr;
    CodexApprovalServer* codexApproval = nullptr;
    SessionColorManager* colors = nullptr;
    PtyInjector* injector = nullptr;
    SessionNavigationService* navigation = nullptr;
    AgentAppActivation* agentApps = nullptr;  // the Codex desktop and VS Code actions
    MainWindowModel* window = nullptr;
    ChatGPTConversationMonitor* chatGPT = nullptr;
    // Sends the device its configuration again (it carries the display language): called once
    // the tab is in a new interface language.
    std::function<void()> pushDeviceConfig;
};

// Any manager may be null: its part of the tab then shows nothing and does nothing.
std::unique_ptr<StatusTabModel> makeStatusTabModel(const StatusTabManagers& managers);

}  // namespace kh
