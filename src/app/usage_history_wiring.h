#pragma once
// Hands the usage section of the status tab and the history tab their view models: the section
// reads the status tab's agent providers and the local usage manager, and is rebuilt whenever the
// status tab publishes or the local figures change; the history tab reads the recognition history,
// copies through the clipboard and retries through the voice manager.

#include <memory>

namespace kh {

class Clipboard;
class Clock;
class HistoryTabModel;
class LocalAIUsageManager;
class RecognitionHistoryManager;
class SettingsStore;
class StatusTabModel;
class UsageOverviewModel;
class VoiceInputManager;

// Sets itself as the status tab's usage section. Null managers show nothing of theirs.
std::unique_ptr<UsageOverviewModel> makeUsageOverviewModel(StatusTabModel& statusTab,
                                                           LocalAIUsageManager* localUsage, Clock& clock);

struct HistoryTabManagers {
    RecognitionHistoryManager* history = nullptr;
    SettingsStore* settings = nullptr;
    Clipboard* clipboard = nullptr;
    VoiceInputManager* voice = nullptr;
    Clock* clock = nullptr;
};
std::unique_ptr<HistoryTabModel> makeHistoryTabModel(const HistoryTabManagers& managers);

}  // namespace kh
