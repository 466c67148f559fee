#pragma once
// View model of the permissions page: five rows (accessibility, key listening, microphone,
// notifications, Bluetooth), each granted or not, with a button that opens the desktop's settings
// panel. The answers that need a round trip (D-Bus, the sound server) come from the
// `PermissionProbe` on the page's own queue; the rows show the cached answers until they return.
// A refresh runs each time the page is shown and each time the application becomes active. A
// button whose desktop has no settings panel to open says so under the rows, with what to do
// instead.
// Below them, the ways the hotkey and typing take in this session (from the start-up capability
// report) and what the user must do where the desktop offers none.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QColor>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/device_types.h"
#include "platform/input_session.h"
#include "platform/permission_probe.h"
#include "ui/settings_pages/input_ways.h"
#include "ui/settings_pages/settings_page_base.h"

namespace kh {

class SerialQueue;

struct PermissionsPageSources {
    PermissionProbe* probe = nullptr;  // required; used on the page's queue only
    // Main-thread answers (cached by their owners): an X11 session with the hotkey grab working,
    // and the Bluetooth central powered on.
    std::function<bool()> keyListening;
    std::function<bool()> bluetoothOn;
    // What keeps Bluetooth from working (the Bluetooth row says it instead of "not granted");
    // main thread, cached by the device link. None: nothing known.
    std::function<BluetoothProblem()> bluetoothProblem;
    // The session's hotkey and typing ways as found at start (none: not known, nothing shown) and
    // whether the hotkey manager has its key; main thread, cached.
    std::function<std::optional<InputCapabilities>()> inputCapabilities;
    std::function<bool()> hotkeyActive;
    // Runs a settings panel command (argv); none: the buttons only say what to do instead.
    std::function<void(const std::vector<std::string>& argv)> run;
    // Puts a text on the clipboard (the toggle command's copy button).
    std::function<void(const std::string&)> copyText;
};

class PermissionRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the permissions page")
public:
    // `buttonName`: the button's accessible name, which permission it opens and its state
    // ("在系统设置打开麦克风，未授权"): five buttons of the same text apart.
    enum Role {
        labelRole = Qt::UserRole + 1,
        grantedRole,
        statusRole,
        dotColorRole,
        buttonRole,
        buttonNameRole
    };
    Q_ENUM(Role)
    explicit PermissionRows(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Sets the granted states; rows whose state changed announce it.
    void setGranted(const std::array<bool, 5>& granted);
    // Sets why Bluetooth does not work; the Bluetooth row announces a change.
    void setBluetoothProblem(BluetoothProblem problem);
    void retranslate();
    const std::array<bool, 5>& granted() const { return granted_; }

private:
    QString status(int row) const;
    std::array<bool, 5> granted_{};
    BluetoothProblem bluetoothProblem_ = BluetoothProblem::none;
};

class PermissionsPageModel : public SettingsPageBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(kh::PermissionRows* rows READ rows CONSTANT)
    // Under the rows: the last button found no settings panel to open; what to do instead.
    Q_PROPERTY(QString settingsNote READ settingsNote NOTIFY changed)
    Q_PROPERTY(bool showInputWays READ showInputWays NOTIFY changed)
    Q_PROPERTY(QString inputWaysTitle READ inputWaysTitle NOTIFY changed)
    Q_PROPERTY(QString sessionLine READ sessionLine NOTIFY changed)
    Q_PROPERTY(QString hotkeyWayLabel READ hotkeyWayLabel NOTIFY changed)
    Q_PROPERTY(QString hotkeyWay READ hotkeyWay NOTIFY changed)
    Q_PROPERTY(QString hotkeyNote READ hotkeyNote NOTIFY changed)
    Q_PROPERTY(QColor hotkeyDotColor READ hotkeyDotColor NOTIFY changed)
    Q_PROPERTY(QString typingWayLabel READ typingWayLabel NOTIFY changed)
    Q_PROPERTY(QString typingWay READ typingWay NOTIFY changed)
    Q_PROPERTY(QString typingNote READ typingNote NOTIFY changed)
    Q_PROPERTY(QColor typingDotColor READ typingDotColor NOTIFY changed)
    // What the user must do, one line each (empty: nothing).
    Q_PROPERTY(QStringList todo READ todo NOTIFY changed)
    // Where the desktop gives no shortcut (none offered, or no key bound): the toggle command.
    Q_PROPERTY(bool showToggleCommand READ showToggleCommand NOTIFY changed)
    Q_PROPERTY(QString toggleCommand READ toggleCommand CONSTANT)
    Q_PROPERTY(QString copyLabel READ copyLabel NOTIFY changed)
public:
    explicit PermissionsPageModel(PermissionsPageSources sources, QObject* parent = nullptr);
    ~PermissionsPageModel() override;

    QString title() const;
    PermissionRows* rows() { return &rows_; }
    bool granted(PermissionKind kind) const { return rows_.granted()[static_cast<int>(kind)]; }
    QString settingsNote() const;

    bool showInputWays() const { return capabilities_.has_value(); }
    QString inputWaysTitle() const;
    QString sessionLine() const;
    QString hotkeyWayLabel() const;
    QString hotkeyWay() const;
    QString hotkeyNote() const;
    QColor hotkeyDotColor() const;
    QString typingWayLabel() const;
    QString typingWay() const;
    QString typingNote() const;
    QColor typingDotColor() const;
    QStringList todo() const;
    bool showToggleCommand() const;
    QString toggleCommand() const;
    QString copyLabel() const;

    // "复制命令": the toggle command onto the clipboard; the button then reads "已复制".
    Q_INVOKABLE void copyToggleCommand();
    // The page is shown or the application became active: asks every answer again.
    Q_INVOKABLE void refresh();
    // "在系统设置打开" of row `row`.
    Q_INVOKABLE void openSettings(int row);

signals:
    // The answers of a refresh arrived and are shown.
    void refreshed();

private:
    void readInputWays();
    settings_pages::InputWays ways() const;  // empty while the session's ways are not known
    PermissionsPageSources sources_;
    std::optional<InputCapabilities> capabilities_;
    bool hotkeyActive_ = false;
    bool copied_ = false;
    std::optional<PermissionKind> noPanel_;  // the last button's row, when it had no panel
    PermissionRows rows_;
    std::unique_ptr<SerialQueue> queue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    unsigned generation_ = 0;
};

}  // namespace kh
