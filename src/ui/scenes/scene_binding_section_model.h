#pragma once
// The device tab's scene-mode panel: how many modes are enabled, how the D button reaches them,
// the firmware hint (connected and capability bit 0 clear), and the manager it opens.

#include <QObject>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

namespace kh {

class SceneManagerModel;
class SceneModeStore;

struct SceneDeviceState {
    bool connected = false;
    std::uint8_t capabilities = 0;
};

class SceneBindingSectionModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(bool showsFirmwareHint READ showsFirmwareHint NOTIFY changed)
    Q_PROPERTY(QObject* manager READ manager NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    using ManagerFactory = std::function<SceneManagerModel*(QObject* parent)>;
    SceneBindingSectionModel(SceneModeStore& store, std::function<SceneDeviceState()> device,
                             ManagerFactory makeManager, QObject* parent = nullptr);

    QString summary() const;
    bool showsFirmwareHint() const;
    QObject* manager() const;
    QVariantMap texts() const;

    Q_INVOKABLE void openManager();
    // The device link changed (connection or capability bits).
    void deviceChanged() { emit changed(); }

signals:
    void changed();

private:
    void closeManager();

    SceneModeStore& store_;
    std::function<SceneDeviceState()> device_;
    ManagerFactory makeManager_;
    SceneManagerModel* manager_ = nullptr;
};

}  // namespace kh
