/*
 * Joins the scene-mode store, the device link and the clipboard into the view model of the scene
 * panel. The section gets two closures: one reports the device's connection and capabilities when
 * asked, the other builds a manager on demand. Each manager reaches files through Qt's modal
 * dialogs and lists the desktop applications in the language selected for the device. The managers
 * of one section share a picker, so the folder left by one dialog is known to the next, even in a
 * new manager.
 */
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

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

#include <memory>

namespace kh {
namespace {

// The desktop's open and save dialogs (modal), for JSON files. They start in the folder last used
// (for this run), else in the user's documents.
class DialogScenePicker final : public SceneFilePicker {
public:
    std::optional<std::filesystem::path> chooseImportFile(const std::string& title) override {
        const QString file = QFileDialog::getOpenFileName(nullptr, QString::fromStdString(title),
                                                          startFolder(), QStringLiteral("JSON (*.json)"));
        return taken(file);
    }
    std::optional<std::filesystem::path> chooseExportFile(const std::string& title,
                                                          const std::string& fileName) override {
        // Joins folder and name: "/home/u/Documents" and "a.json" propose
        // "/home/u/Documents/a.json".
        const QString proposed = QDir(startFolder()).filePath(QString::fromStdString(fileName));
        const QString file = QFileDialog::getSaveFileName(nullptr, QString::fromStdString(title), proposed,
                                                          QStringLiteral("JSON (*.json)"));
        return taken(file);
    }

private:
    QString startFolder() const {
        // Qt gives an empty string for a location it cannot determine, which becomes an empty path
        // here.
        const auto standard = [](QStandardPaths::StandardLocation where) {
            return std::filesystem::path(QStandardPaths::writableLocation(where).toStdString());
        };
        return QString::fromStdString(sceneDialogFolder(lastFolder_,
                                                        standard(QStandardPaths::DocumentsLocation),
                                                        standard(QStandardPaths::HomeLocation))
                                          .string());
    }
    std::optional<std::filesystem::path> taken(const QString& file) {
        // A cancelled dialog gives an empty name. Returning here leaves the remembered folder as
        // it was.
        if (file.isEmpty()) return std::nullopt;
        std::filesystem::path path(file.toStdString());
        // Remembered as soon as a file is chosen, before the caller reads or writes it:
        // "/home/u/scenes/a.json" leaves "/home/u/scenes".
        lastFolder_ = path.parent_path();
        return path;
    }
    std::optional<std::filesystem::path> lastFolder_;
};

// No default label, so a compiler that checks enum switches can point out a new language. English
// and values outside the enum share the last return.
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
    // Becomes null when the manager is destroyed, so a later call of the state closure gives the
    // default state instead of using a dead object.
    QPointer<BLEManager> link(device);
    auto picker = std::make_shared<DialogScenePicker>();
    auto deviceState = [link] {
        if (!link) return SceneDeviceState{};
        return SceneDeviceState{link->connectionState() == BLEConnectionState::connected,
                                link->deviceCapabilities()};
    };
    // The picker lives in the factory, that is as long as the section and the managers it owns.
    auto makeManager = [&store, &clipboard, picker](QObject* owner) {
        // The store and the clipboard are captured by reference and must outlive the section.
        // `*picker` hands over the object without a share in it, so a manager must not outlive the
        // factory closure.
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
    // With the section as receiver, Qt ends the connection when either side is destroyed.
    if (device)
        QObject::connect(device, &BLEManager::changed, section, &SceneBindingSectionModel::deviceChanged);
    return section;
}

}  // namespace kh
