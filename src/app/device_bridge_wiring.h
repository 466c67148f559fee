#pragma once
// What the device bridge and the device configuration push do through the application's managers:
// the voice manager's state and edit mode, the router, navigation, the PTY channels, the prompt
// templates and assistants, the ChatGPT monitor, approvals and the analytics steps. Every manager
// is asked for at the moment of use, so one that is gone, or not made yet (the usage manager until
// the polling step), counts as absent.

#include "app/bridge/device_bridge.h"
#include "app/bridge/device_config_push.h"

#include <functional>

namespace kh {

class AgentServices;
class AnalyticsClient;
class AppReports;
class ASRModelManager;
class AssistantServices;
class BLEManager;
class ChatGPTConversationMonitor;
class ClaudeUsageManager;
class Clock;
class FallbackToastCenter;
class InputRouter;
class Notifier;
class PtyInjector;
class SessionColorManager;
class SessionRouting;
class SessionSelectionStore;
class SettingsStore;
class VoiceComposition;

// `clock` and `settings` are required; a getter that is empty or answers null means "absent".
struct DeviceBridgeManagers {
    Clock* clock = nullptr;
    SettingsStore* settings = nullptr;
    bool headless = false;  // the headless UI-test mode (the configuration push's notices)
    std::function<BLEManager*()> device;
    std::function<AgentServices*()> agents;
    std::function<ClaudeUsageManager*()> usage;
    std::function<SessionSelectionStore*()> selection;
    std::function<FallbackToastCenter*()> toasts;
    std::function<SessionColorManager*()> colors;
    std::function<VoiceComposition*()> voice;
    std::function<InputRouter*()> router;
    std::function<SessionRouting*()> routing;
    std::function<PtyInjector*()> injector;
    std::function<DeviceConfigPush*()> config;
    std::function<Notifier*()> notifier;
    std::function<AppReports*()> reports;
    std::function<AnalyticsClient*()> analytics;
    std::function<ASRModelManager*()> models;
    std::function<AssistantServices*()> assistants;
    std::function<ChatGPTConversationMonitor*()> chatGPT;
};

DeviceConfigPushDeps deviceConfigPushDeps(const DeviceBridgeManagers& managers);
DeviceBridgeDeps deviceBridgeDeps(const DeviceBridgeManagers& managers);

}  // namespace kh
