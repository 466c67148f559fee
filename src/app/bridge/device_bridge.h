#pragma once
// DeviceBridge: keeps a connected device's dashboard in step with the agent sessions, the usage
// figures and the exclusive selection, and answers the device's requests about sessions, prompts
// and screens. It decides when the sessions (or legacy status), agent-information, configuration
// and clock frames go out; the data of each frame is gathered by the pure functions beside it.
//
// Set up once; everything it installs lives as long as it does. Every manager is reached through
// a getter that answers null once the manager is gone (the managers are held weakly), and an
// absent manager has the effect stated at each step. Main thread only.

#include "app/bridge/agent_info_data.h"
#include "app/bridge/device_session_list.h"
#include "base/clock.h"
#include "device/device_types.h"
#include "routing/routing_types.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kh {

class BLEManager;
class ClaudeHookSessionStore;
class ClaudeUsageManager;
class CodexSessionMonitor;
class DailyTokenAccumulator;
class FallbackToastCenter;
class SessionColorManager;
class SessionSelectionStore;
class SettingsStore;

struct DeviceBridgeDeps {
    Clock* clock = nullptr;             // Clock::instance() when null
    SettingsStore* settings = nullptr;  // required ("exclusiveSelectedSessionId", "dialixPrompts")

    // Managers, each null when absent.
    std::function<BLEManager*()> deviceLink;
    std::function<ClaudeHookSessionStore*()> hookStore;
    std::function<ClaudeUsageManager*()> usageManager;
    std::function<SessionSelectionStore*()> selection;
    std::function<FallbackToastCenter*()> toasts;
    std::function<SessionColorManager*()> colors;
    std::function<DailyTokenAccumulator*()> dailyTokens;  // the shared accumulator when empty
    // The Codex session monitor: observed for session changes; its facts read through `codexFacts`.
    std::function<CodexSessionMonitor*()> codexMonitor;
    // The Codex facts; none without a monitor. Read from `codexMonitor` when empty.
    std::function<std::optional<CodexAgentFacts>()> codexFacts;
    // The ChatGPT conversation monitor: its conversations, none without one; opening a cached one.
    std::function<std::optional<ChatGPTConversationsView>()> chatGPT;
    std::function<bool(const std::string& conversationId)> openChatGPTConversation;

    // The voice manager; each empty or answering false/nothing without one.
    std::function<bool()> voiceExists;
    std::function<bool()> voiceRecordingOrProcessing;
    std::function<void(bool on)> setDeviceEditMode;
    std::function<void()> prewarmProjectStreamingHotwords;

    // Routing and navigation.
    std::function<void(const std::string& text, InputSource source)> routePromptText;
    std::function<void(const HookSession& session)> openSession;  // "go to this session"
    std::function<bool(std::int64_t pid)> isChannelAvailable;     // the PTY wrapper's socket exists

    // Prompt templates: the first enabled template's body in the given language; none without a
    // store or an enabled template.
    std::function<std::optional<std::string>(DeviceDisplayLanguage language)> firstEnabledTemplateBody;
    std::function<DeviceDisplayLanguage()> selectedLanguage;  // selectedDeviceDisplayLanguage() when empty

    // Assistants (absent: nothing).
    std::function<void()> cancelPromptRecommendations;
    std::function<void()> cancelInputAssistant;  // without clearing the device

    // The configuration push, the approvals' re-send after a reconnection, analytics.
    std::function<void()> pushV5Config;
    std::function<void()> approvalsDeviceReconnected;
    std::function<void()> startupSnapshots;
    std::function<void()> hourlyStep;
};

class DeviceBridge : public QObject {
    Q_OBJECT
public:
    static constexpr Millis kQuiet{500};
    static constexpr Millis kAgentInfoPeriod{60'000};
    static constexpr Millis kTimePeriod{600'000};
    static constexpr Millis kHourlyPeriod{3'600'000};

    explicit DeviceBridge(DeviceBridgeDeps deps, QObject* parent = nullptr);
    ~DeviceBridge() override;

    // Installs the observations, the device-link callbacks and the timers, once. Pushes nothing
    // itself: the first pushes come from the observations' first deliveries.
    void setup();
    bool isSetUp() const { return setUp_; }

    // The pushes (each checks its own conditions).
    void pushSessionsToDevice();
    void pushV5AgentInfo();
    void deviceReadySequence();

    // Device requests.
    void promptSelected(std::uint8_t index);
    void exclusiveToggled(std::uint8_t index);
    void deviceModeChanged(std::uint8_t mode);

    // Change notices of the observed managers (the observations call them; so may tests).
    void hookSessionsChanged();
    void codexSessionsChanged();
    void chatGPTConversationsChanged();

    // Gathered data.
    DeviceSessionSources sessionSources() const;
    DeviceOrderedSessions deviceOrderedSessions() const;
    const AgentCounts& lastAgentCounts() const { return lastAgentCounts_; }

private:
    struct Debounce {
        std::optional<TimerId> timer;
    };
    void attachObservations();
    void installLinkCallbacks();
    void installRequestCallbacks();
    void debounce(Debounce& d, void (DeviceBridge::*handler)());
    void queued(void (DeviceBridge::*handler)());
    void sessionChangeHandler();
    void billingModeDelivered();
    void linkChanged();
    void selectionDelivered();
    void pushClaudeStatus();
    void pushV5Sessions();
    std::optional<CodexAgentFacts> codexFacts() const;
    std::optional<std::string> exclusiveSessionId() const;
    bool clearSelection(const HookSession& picked);
    void showToast(const FallbackReason& reason);
    void toggleSelection(const HookSession& session);
    TimerId every(Millis period, void (DeviceBridge::*handler)());
    void timeTick();
    void hourlyTick();

    DeviceBridgeDeps deps_;
    Clock* clock_;
    bool setUp_ = false;
    AgentCounts lastAgentCounts_;
    Debounce hookQuiet_, codexQuiet_, chatQuiet_;
    std::vector<TimerId> timers_;
    // Attached observation targets and the last values of the observations that drop repeats.
    QPointer<QObject> hookObserved_, codexObserved_, usageObserved_, linkObserved_, selectionObserved_;
    std::optional<AgentBillingMode> lastBilling_;
    bool lastCharacteristicsReady_ = false;
    std::optional<std::string> lastSelection_;
    bool selectionAttached_ = false;
};

}  // namespace kh
