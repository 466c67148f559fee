#pragma once
// Which content the single window shows first (the first-run wizard, the Accessibility repair
// screen or the main content), the rule that says whether the wizard is due, and the application
// delegate that brings the window back when the running application is started again.

#include <filesystem>
#include <functional>
#include <optional>

namespace kh {

class SettingsStore;

// The first-run rule: no state of its own; its one effect is recording the first run as completed
// when an earlier set-up is recognisable.
namespace FirstRunSetupState {

// The offline model set the local model store requires.
inline constexpr const char* kOfflineModelVersion = "seaco-paraformer-zh-2024-2";

// True when the wizard is to be shown. `cloudKeysComplete`: both cloud recognition keys are
// non-blank (read through the voice manager, which owns them). May write
// "hasCompletedFirstRunSetup" = true.
bool shouldShowSetup(SettingsStore& settings, bool localASRAvailable, bool cloudKeysComplete,
                     const std::filesystem::path& modelsDir);
// The same decision where it does not depend on the cloud keys (the flags, a remembered device,
// a local model); absent when only the keys can tell. A trace found here is recorded as for
// shouldShowSetup. The keys are read from the credential store, which may answer slowly, so the
// start asks for them only when this is absent.
std::optional<bool> decisionWithoutKeys(SettingsStore& settings, bool localASRAvailable,
                                        const std::filesystem::path& modelsDir);
// Whether the system was evidently set up before (keys, a remembered device, a local model).
bool hasLegacySetupTrace(const SettingsStore& settings, bool localASRAvailable, bool cloudKeysComplete,
                         const std::filesystem::path& modelsDir);
// A cached "manifest.json" of the offline set in `modelsDir` whose listed files all exist.
bool hasLocalASRAvailableTrace(const std::filesystem::path& modelsDir);

}  // namespace FirstRunSetupState

enum class FirstWindow { setupWizard, accessibilityRepair, mainContent };

// The wizard when it is due; else the main content when the process is trusted for Accessibility;
// else the repair screen.
FirstWindow chooseFirstWindow(bool showSetup, bool accessibilityTrusted);
const char* firstWindowName(FirstWindow window);

// The application's delegate: the reopen handling of a second start.
class AppDelegate {
public:
    // Set by the start-up wiring; absent until then.
    std::function<void()> showMainWindow;

    // The running application was started again. With a visible window nothing is done;
    // otherwise the show callback runs when it is set. Always false: no further handling wanted.
    bool applicationShouldHandleReopen(bool hasVisibleWindows) const;
    void applicationDidBecomeActive() const {}
};

}  // namespace kh
