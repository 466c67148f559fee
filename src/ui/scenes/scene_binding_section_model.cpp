/*
 * Backs the scene-mode panel: it reads the counts from the store and the device state from a
 * callback whenever the view asks, and caches neither. The changed signal is therefore what keeps
 * the panel current, and it is sent on store changes, device changes, language changes and when
 * the manager opens or closes. At most one manager exists at a time, from openManager until its
 * own closeRequested.
 */
#include "ui/scenes/scene_binding_section_model.h"

#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "scenes/scene_mode_store.h"
#include "ui/scenes/scene_manager_model.h"

namespace kh {

SceneBindingSectionModel::SceneBindingSectionModel(SceneModeStore& store,
                                                   std::function<SceneDeviceState()> device,
                                                   ManagerFactory makeManager, QObject* parent)
    : QObject(parent), store_(store), device_(std::move(device)), makeManager_(std::move(makeManager)) {
    connect(&store_, &SceneModeStore::modesChanged, this, &SceneBindingSectionModel::changed);
    // Both signals are needed: summary is a translated text too, but its property listens to
    // changed.
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        emit textsChanged();
        emit changed();
    });
}

QString SceneBindingSectionModel::summary() const {
    return QString::fromStdString(AppL10n::tr("已启用 %@/%@ 个情景模式",
                                              std::to_string(store_.enabledCount()),
                                              std::to_string(store_.modes().size())));
}

bool SceneBindingSectionModel::showsFirmwareHint() const {
    // Without a device callback the default state stands in, which is not connected, so no hint
    // shows. A connected device with capabilities 0x02 gets the hint, one with 0x03 does not.
    const SceneDeviceState d = device_ ? device_() : SceneDeviceState{};
    return d.connected && (d.capabilities & 0x01) == 0;
}

void SceneBindingSectionModel::openManager() {
    // A second call while a manager is open does nothing, so the open one keeps its state.
    if (manager_ || !makeManager_) return;
    manager_ = makeManager_(this);
    if (!manager_) return;
    connect(manager_, &SceneManagerModel::closeRequested, this, &SceneBindingSectionModel::closeManager);
    emit changed();
}

void SceneBindingSectionModel::closeManager() {
    if (!manager_) return;
    // This runs inside the manager's own closeRequested signal, so deleting it at once would
    // destroy the sender while it is still emitting. The pointer is cleared before changed goes
    // out, so the view lets go of the manager before it is destroyed.
    manager_->deleteLater();
    manager_ = nullptr;
    emit changed();
}

QVariantMap SceneBindingSectionModel::texts() const {
    return {
        {QStringLiteral("usage"),
         toQString(AppL10n::tr("长按 D 根据当前前台 App 打开优先模式；在模式内长按 D 循环切换。"))},
        {QStringLiteral("firmwareHint"),
         toQString(AppL10n::tr("更新设备固件后可使用新增的自定义情景模式。"))},
        {QStringLiteral("manage"), toQString(AppL10n::tr("管理情景模式…"))},
    };
}

}  // namespace kh
