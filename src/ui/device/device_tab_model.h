#pragma once
// View model of the main window's device tab: the new layout (the remembered device's card or the
// empty state, the panels of the device's family, the input-mode introduction, the discovery
// sheet and the replace confirmation) or, when "useNewDeviceTabUI" is false, the legacy page.
// The family is decided on the remembered name alone, the device section on the lifecycle alone.
// Where this computer's Bluetooth cannot scan, a notice above the device section says why.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/paced_call.h"
#include "ui/device/device_card_model.h"
#include "ui/device/device_rules.h"
#include "ui/device/discovery_model.h"
#include "ui/device/input_mode_intro_model.h"
#include "ui/device/legacy_device_model.h"
#include "ui/device/pad_preferences_model.h"

namespace kh {

class BLEManager;
class MoorptyAliasInstaller;
class SettingsStore;

struct DeviceTabParts {
    BLEManager* link = nullptr;  // may be null: nothing remembered, nothing found
    SettingsStore* settings = nullptr;
    Clock* clock = nullptr;  // Clock::instance() when null
    FirmwareActions firmware;
    PadPreferenceSources pad;
    MoorptyAliasInstaller* installer = nullptr;
    LegacyDeviceSources legacy;
};

class DeviceTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(bool useNewUI READ useNewUI NOTIFY changed)
    Q_PROPERTY(bool showsEmptyState READ showsEmptyState NOTIFY changed)
    Q_PROPERTY(bool showsPreferences READ showsPreferences NOTIFY changed)
    Q_PROPERTY(bool showsScenes READ showsScenes NOTIFY changed)
    Q_PROPERTY(bool showsVoiceMode READ showsVoiceMode NOTIFY changed)
    Q_PROPERTY(QVariant texts READ texts NOTIFY changed)
    Q_PROPERTY(bool showsBluetoothNotice READ showsBluetoothNotice NOTIFY changed)
    Q_PROPERTY(QString bluetoothTitle READ bluetoothTitle NOTIFY changed)
    Q_PROPERTY(QString bluetoothMessage READ bluetoothMessage NOTIFY changed)
    Q_PROPERTY(bool showDiscovery READ showDiscovery NOTIFY changed)
    Q_PROPERTY(bool replacePending READ replacePending NOTIFY changed)
    Q_PROPERTY(QString replaceMessage READ replaceMessage NOTIFY changed)
    Q_PROPERTY(kh::DeviceCardModel* card READ card CONSTANT)
    Q_PROPERTY(kh::PadPreferencesModel* preferences READ preferences CONSTANT)
    Q_PROPERTY(kh::InputModeIntroModel* intro READ intro CONSTANT)
    Q_PROPERTY(kh::DiscoveryModel* discovery READ discovery CONSTANT)
    Q_PROPERTY(kh::LegacyDeviceModel* legacy READ legacy CONSTANT)
    // The "情景模式" panel's content: the scene section's view model (null until wired).
    Q_PROPERTY(QObject* sceneSection READ sceneSection WRITE setSceneSection NOTIFY sceneSectionChanged)
    Q_PROPERTY(int languageRevision READ languageRevision NOTIFY languageRevisionChanged)
public:
    static constexpr Millis kPublishPace{100};

    explicit DeviceTabModel(DeviceTabParts parts, QObject* parent = nullptr);
    ~DeviceTabModel() override;

    bool useNewUI() const;
    bool showsEmptyState() const { return noMemory_; }
    bool showsPreferences() const { return device_ui::isPadFamily(family_); }
    bool showsScenes() const { return family_ == device_ui::DeviceFamily::tonewand; }
    bool showsVoiceMode() const { return device_ui::isPadFamily(family_); }
    QVariantMap texts() const;
    bool showsBluetoothNotice() const { return bluetoothProblem_ != BluetoothProblem::none; }
    QString bluetoothTitle() const;
    QString bluetoothMessage() const;
    bool showDiscovery() const { return showDiscovery_; }
    bool replacePending() const { return pendingReplaceLabel_.has_value(); }
    QString replaceMessage() const;
    DeviceCardModel* card() { return card_.get(); }
    PadPreferencesModel* preferences() { return preferences_.get(); }
    InputModeIntroModel* intro() { return intro_.get(); }
    DiscoveryModel* discovery() { return discovery_.get(); }
    LegacyDeviceModel* legacy() { return legacy_.get(); }
    QObject* sceneSection() const { return sceneSection_; }
    void setSceneSection(QObject* section);
    int languageRevision() const { return languageRevision_; }

    // The empty state's "添加设备": the discovery sheet, or the replace confirmation when a device
    // has become remembered meanwhile.
    Q_INVOKABLE void add();
    // "替换设备": forget the remembered device (the link refuses during a firmware transfer), then
    // the discovery sheet.
    Q_INVOKABLE void confirmReplace();
    Q_INVOKABLE void cancelReplace();
    // The sheet's own dismissal.
    Q_INVOKABLE void dismissDiscovery();

    // Publishes the link's state now.
    void refresh();

signals:
    void changed();
    void sceneSectionChanged();
    void languageRevisionChanged();

private:
    void linkChanged();

    DeviceTabParts parts_;
    Clock& clock_;
    std::unique_ptr<DeviceCardModel> card_;
    std::unique_ptr<PadPreferencesModel> preferences_;
    std::unique_ptr<InputModeIntroModel> intro_;
    std::unique_ptr<DiscoveryModel> discovery_;
    std::unique_ptr<LegacyDeviceModel> legacy_;
    QPointer<QObject> sceneSection_;
    PacedCall pace_{clock_, kPublishPace, [this] { refresh(); }};
    device_ui::DeviceFamily family_ = device_ui::DeviceFamily::other;
    bool noMemory_ = true;
    BluetoothProblem bluetoothProblem_ = BluetoothProblem::none;
    bool showDiscovery_ = false;
    std::optional<std::string> pendingReplaceLabel_;
    int languageRevision_ = 0;
};

}  // namespace kh
