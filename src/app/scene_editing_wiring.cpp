#include "app/scene_editing_wiring.h"

#include "base/app_paths.h"
#include "device/link/ble_manager.h"
#include "l10n/app_l10n.h"
#include "l10n/app_language.h"
#include "scenes/scene_mode_store.h"
#include "ui/scenes/desktop_applications.h"
#include "ui/scenes/scene_binding_section_model.h"
#include "ui/scenes/scene_file_picker.h"
#include "ui/scenes/scene_manager_model.h"

#include <QFileDialog>
#include <QPointer>

#include <memory>

namespace kh {
namespace {

// The desktop's open and save dialogs (modal), for JSON files.
class DialogScenePicker final : public SceneFilePicker {
public:
    std::optional<std::filesystem::path> chooseImportFile(const std::string& title) override {
        const QString file = QFileDialog::getOpenFileName(nullptr, QString::fromStdString(title), {},
                                                          QStringLiteral("JSON (*.json)"));
        if (file.isEmpty()) return std::nullopt;
        return std::filesystem::path(file.toStdString());
    }
    std::optional<std::filesystem::path> chooseExportFile(const std::string& title,
                                                          const std::string& fileName) override {
        const QString file =
            QFileDialog::getSaveFileName(nullptr, QString::fromStdString(title),
                                         QString::fromStdString(fileName), QStringLiteral("JSON (*.json)"));
        if (file.isEmpty()) return std::nullopt;
        return std::filesystem::path(file.toStdString());
    }
};

std::string desktopLocale(DeviceDisplayLanguage language) {
    switch (language) {
        case DeviceDisplayLanguage::simplifiedChinese:
            return "zh_CN";
        case DeviceDisplayLanguage::traditionalChinese:
            return "zh_TW";
        case DeviceDisplayLanguage::english:
            break;
    }
    return "en";
}

}  // namespace

SceneBindingSectionModel* makeSceneBindingSection(SceneModeStore& store, BLEManager* device,
                                                  Clipboard& clipboard, QObject* parent) {
    QPointer<BLEManager> link(device);
    auto picker = std::make_shared<DialogScenePicker>();
    auto deviceState = [link] {
        if (!link) return SceneDeviceState{};
        return SceneDeviceState{link->connectionState() == BLEConnectionState::connected,
                                link->deviceCapabilities()};
    };
    // The picker lives in the factory, that is as long as the section and the managers it owns.
    auto makeManager = [&store, &clipboard, picker](QObject* owner) {
        return new SceneManagerModel(
            SceneManagerPorts{store, *picker, clipboard,
                              [] {
                                  return desktopApplications(AppPaths::dataFolders(),
                                                             desktopLocale(selectedDeviceDisplayLanguage()));
                              },
                              [] { return selectedDeviceDisplayLanguage(); }},
            owner);
    };
    auto* section =
        new SceneBindingSectionModel(store, std::move(deviceState), std::move(makeManager), parent);
    if (device)
        QObject::connect(device, &BLEManager::changed, section, &SceneBindingSectionModel::deviceChanged);
    return section;
}

}  // namespace kh
