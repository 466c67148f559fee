#pragma once
// View model of the permissions page: five rows (accessibility, key listening, microphone,
// notifications, Bluetooth), each granted or not, with a button that opens the desktop's settings
// panel. The answers that need a round trip (D-Bus, the sound server) come from the
// `PermissionProbe` on the page's own queue; the rows show the cached answers until they return.
// A refresh runs each time the page is shown and each time the application becomes active.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QColor>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/permission_probe.h"
#include "ui/settings_pages/settings_page_base.h"

namespace kh {

class SerialQueue;

struct PermissionsPageSources {
    PermissionProbe* probe = nullptr;  // required; used on the page's queue only
    // Main-thread answers (cached by their owners): an X11 session with the hotkey grab working,
    // and the Bluetooth central powered on.
    std::function<bool()> keyListening;
    std::function<bool()> bluetoothOn;
    // Runs a settings panel command (argv); none: the buttons do nothing.
    std::function<void(const std::vector<std::string>& argv)> run;
};

class PermissionRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the permissions page")
public:
    enum Role { labelRole = Qt::UserRole + 1, grantedRole, statusRole, dotColorRole, buttonRole };
    explicit PermissionRows(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Sets the granted states; rows whose state changed announce it.
    void setGranted(const std::array<bool, 5>& granted);
    void retranslate();
    const std::array<bool, 5>& granted() const { return granted_; }

private:
    std::array<bool, 5> granted_{};
};

class PermissionsPageModel : public SettingsPageBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(kh::PermissionRows* rows READ rows CONSTANT)
public:
    explicit PermissionsPageModel(PermissionsPageSources sources, QObject* parent = nullptr);
    ~PermissionsPageModel() override;

    QString title() const;
    PermissionRows* rows() { return &rows_; }
    bool granted(PermissionKind kind) const { return rows_.granted()[static_cast<int>(kind)]; }

    // The page is shown or the application became active: asks every answer again.
    Q_INVOKABLE void refresh();
    // "在系统设置打开" of row `row`.
    Q_INVOKABLE void openSettings(int row);

signals:
    // The answers of a refresh arrived and are shown.
    void refreshed();

private:
    PermissionsPageSources sources_;
    PermissionRows rows_;
    std::unique_ptr<SerialQueue> queue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    unsigned generation_ = 0;
};

}  // namespace kh
