#pragma once
// The device tab's scene-mode panel: how many modes are enabled, how the D button reaches them,
// the firmware hint (connected and capability bit 0 clear), and the manager it opens.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/scenes/scene_manager_model.h"

namespace kh {

class SceneModeStore;

struct SceneDeviceState {
    bool connected = false;
    std::uint8_t capabilities = 0;
};

class SceneBindingSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(bool showsFirmwareHint READ showsFirmwareHint NOTIFY changed)
    Q_PROPERTY(kh::SceneManagerModel* manager READ manager NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)

public:
    using ManagerFactory = std::function<SceneManagerModel*(QObject* parent)>;
    SceneBindingSectionModel(SceneModeStore& store, std::function<SceneDeviceState()> device,
                             ManagerFactory makeManager, QObject* parent = nullptr);

    QString summary() const;
    bool showsFirmwareHint() const;
    SceneManagerModel* manager() const { return manager_; }
    QVariantMap texts() const;

    Q_INVOKABLE void openManager();
    // The device link changed (connection or capability bits).
    void deviceChanged() { emit changed(); }

signals:
    void changed();
    void textsChanged();

private:
    void closeManager();

    SceneModeStore& store_;
    std::function<SceneDeviceState()> device_;
    ManagerFactory makeManager_;
    SceneManagerModel* manager_ = nullptr;
};

}  // namespace kh
