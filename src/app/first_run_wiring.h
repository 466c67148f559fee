#pragma once
// Builds the first-run screens' view models over the application's managers: the wizard (trust,
// the device link's remembered device, the voice manager's engine and cloud keys, the local model
// store, the settings tab's fast-LLM section) and the Accessibility repair screen. Both hear the
// application becoming active; `onFinish` is the hand-over to the main content.

#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "platform/input_session.h"

namespace kh {

class Accessibility;
class AccessibilityRepairModel;
class ASRModelManager;
class BLEManager;
class Clock;
class CredentialStore;
class FastLLMSectionModel;
class FirstRunWizardModel;
class SettingsStore;
class VoiceComposition;

struct FirstRunManagers {
    SettingsStore* settings = nullptr;  // required
    Clock* clock = nullptr;             // required
    Accessibility* trust = nullptr;
    VoiceComposition* voice = nullptr;
    ASRModelManager* models = nullptr;
    BLEManager* device = nullptr;
    CredentialStore* credentials = nullptr;  // where the wizard writes the cloud keys
    FastLLMSectionModel* fastLLM = nullptr;
    // The session's hotkey and typing ways as the start-up report found them (none when headless).
    std::optional<InputCapabilities> inputCapabilities;
    std::function<void()> onFinish;
};

// Under Wayland the first-run screens say which hotkey and typing ways this desktop offers and
// what the user must do, from the start-up report; empty on X11 (where the accessibility text
// covers it) and without a report.
QString firstRunSessionNote(const std::optional<InputCapabilities>& capabilities);

std::unique_ptr<FirstRunWizardModel> makeFirstRunWizard(const FirstRunManagers& managers);
std::unique_ptr<AccessibilityRepairModel> makeAccessibilityRepair(const FirstRunManagers& managers);

}  // namespace kh
