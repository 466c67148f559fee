/*
 * Decides what the window shows first. Stored flags are asked before the traces of an earlier
 * set-up: complete cloud keys, a remembered device or a local model set. decisionWithoutKeys runs
 * the same steps as shouldShowSetup with the keys taken as missing, and gives no answer where the
 * keys could still change it. A trace that is found is recorded as a flag, so a later start is
 * decided without searching again. The answer then goes to chooseFirstWindow together with the
 * trust state.
 */
#include "app/first_window.h"

#include "asr/models/model_manifest.h"
#include "base/atomic_file.h"
#include "base/settings.h"

#include <system_error>

namespace kh {

namespace {

// Blank after trimming spaces, tabs and line ends.
bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

}  // namespace

namespace FirstRunSetupState {

bool shouldShowSetup(SettingsStore& settings, bool localASRAvailable, bool cloudKeysComplete,
                     const std::filesystem::path& modelsDir) {
    // Skipping wins over the completed flag. Only a stored boolean true counts; a missing value,
    // false or another type falls through to the next test.
    if (const auto skipped = settings.raw("hasSkippedFirstRunSetup");
        skipped && skipped->is_boolean() && skipped->get<bool>())
        return false;
    // Here either boolean settles the matter: a stored false shows the wizard even when traces of
    // an earlier set-up exist.
    if (const auto completed = settings.raw("hasCompletedFirstRunSetup");
        completed && completed->is_boolean())
        return !completed->get<bool>();
    if (hasLegacySetupTrace(settings, localASRAvailable, cloudKeysComplete, modelsDir)) {
        settings.set("hasCompletedFirstRunSetup", true);
        return false;
    }
    return true;
}

std::optional<bool> decisionWithoutKeys(SettingsStore& settings, bool localASRAvailable,
                                        const std::filesystem::path& modelsDir) {
    if (const auto skipped = settings.raw("hasSkippedFirstRunSetup");
        skipped && skipped->is_boolean() && skipped->get<bool>())
        return false;
    if (const auto completed = settings.raw("hasCompletedFirstRunSetup");
        completed && completed->is_boolean())
        return !completed->get<bool>();
    // Every trace but the keys.
    if (hasLegacySetupTrace(settings, localASRAvailable, false, modelsDir)) {
        settings.set("hasCompletedFirstRunSetup", true);
        return false;
    }
    return std::nullopt;
}

bool hasLegacySetupTrace(const SettingsStore& settings, bool localASRAvailable, bool cloudKeysComplete,
                         const std::filesystem::path& modelsDir) {
    // The trace on disk comes last, so the manifest is read only when the cheaper answers are all
    // negative.
    if (cloudKeysComplete) return true;
    if (const auto device = settings.optionalString("lastConnectedBLEDeviceUUID");
        device && !isBlank(*device))
        return true;
    if (localASRAvailable) return true;
    return hasLocalASRAvailableTrace(modelsDir);
}

bool hasLocalASRAvailableTrace(const std::filesystem::path& modelsDir) {
    // An empty folder would turn the path below into a relative one, looked up in the working
    // directory.
    if (modelsDir.empty()) return false;
    const auto bytes = readWholeFile(modelsDir / "manifest.json");
    if (!bytes) return false;
    // The model store's strict decoder: names that could leave the folder make it invalid.
    const ManifestDecodeResult decoded = decodeModelManifest(*bytes);
    if (!decoded.manifest || decoded.manifest->version != kOfflineModelVersion) return false;
    const std::filesystem::path folder = modelsDir / decoded.manifest->version;
    for (const ModelFileSpec& file : decoded.manifest->files) {
        // With an error code the check does not throw; a file that cannot be examined counts as
        // missing.
        std::error_code ec;
        if (!std::filesystem::exists(folder / file.name, ec)) return false;
    }
    return true;
}

}  // namespace FirstRunSetupState

FirstWindow chooseFirstWindow(bool showSetup, bool accessibilityTrusted) {
    if (showSetup) return FirstWindow::setupWizard;
    return accessibilityTrusted ? FirstWindow::mainContent : FirstWindow::accessibilityRepair;
}

const char* firstWindowName(FirstWindow window) {
    switch (window) {
        case FirstWindow::setupWizard:
            return "first-run wizard";
        case FirstWindow::accessibilityRepair:
            return "Accessibility repair screen";
        case FirstWindow::mainContent:
            return "main window";
    }
    return "main window";
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) const {
    if (!hasVisibleWindows && showMainWindow) showMainWindow();
    return false;
}

}  // namespace kh
