#pragma once
// Builds the view models of the settings pages (shortcuts, voice, permissions, laboratory, product
// updates) over the managers the application owns, and lists them for the settings frame: each
// entry is a category, the page's module file and its view model, as the frame's
// `setPage(category, source, viewModel)` takes them. Every change the managers announce reaches
// the page models; the permissions page asks again whenever the application becomes active.

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_session.h"

namespace kh {

class ASRModelManager;
class Accessibility;
class AppUpdateManager;
class BLEManager;
class Clipboard;
class CredentialStore;
class LaboratoryPageModel;
class PermissionProbe;
class PermissionsPageModel;
class ProductUpdatesPageModel;
class RecognitionBoostStore;
class SettingsStore;
class ShortcutsPageModel;
class VoiceComposition;
class VoicePageModel;

struct SettingsPagesManagers {
    SettingsStore* settings = nullptr;  // required
    VoiceComposition* voice = nullptr;  // the voice manager, its hotkey, input devices and cloud keys
    ASRModelManager* models = nullptr;
    RecognitionBoostStore* boost = nullptr;
    CredentialStore* credentials = nullptr;  // the fast LLM's key (the laboratory gate)
    Accessibility* accessibility = nullptr;
    BLEManager* device = nullptr;
    AppUpdateManager* updates = nullptr;
    Clipboard* clipboard = nullptr;  // the toggle command's copy button
    // The session's hotkey and typing ways as the start-up report found them (none until then);
    // the shortcuts and permissions pages show them.
    std::function<std::optional<InputCapabilities>()> inputCapabilities;
    std::function<void()> pushDeviceConfig;  // the device configuration push
    std::function<void()> openGeneralPage;   // the frame shows its general page
    // The frame's fast-LLM alert for a refused laboratory feature ("promptRecommendations",
    // "inputAssistant").
    std::function<void(const QString& feature)> presentMissingFastLLM;
    std::string version;  // this build's short version
};

struct SettingsPageEntry {
    QString category;  // "shortcuts", "voice", "permissions", "laboratory", "productUpdates"
    QUrl source;
    QObject* viewModel = nullptr;
};

class SettingsPages {
public:
    ~SettingsPages();
    // Category order of the frame's sidebar; a page whose managers are missing is left out.
    std::vector<SettingsPageEntry> entries() const;

    std::unique_ptr<ShortcutsPageModel> shortcuts;
    std::unique_ptr<VoicePageModel> voice;
    std::unique_ptr<PermissionProbe> probe;  // before the page that uses it goes
    std::unique_ptr<PermissionsPageModel> permissions;
    std::unique_ptr<LaboratoryPageModel> laboratory;
    std::unique_ptr<ProductUpdatesPageModel> productUpdates;
    std::unique_ptr<QObject> connections;  // the connections to the managers
};

std::unique_ptr<SettingsPages> makeSettingsPages(const SettingsPagesManagers& managers);

}  // namespace kh
