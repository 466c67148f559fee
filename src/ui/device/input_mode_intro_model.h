#pragma once
// View model of the "输入模式介绍" panel: the free and pass-through modes explained, the state of
// the pass-through wrapper and its shell aliases as the installer reports it, the one button that
// installs, repairs or updates it, and the installer's error with its log. The re-check in the
// installed state reads "已检测" for 2 s after each press (each press schedules its own reset).

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QVariantMap>

#include <optional>
#include <vector>

#include "base/clock.h"

namespace kh {

class MoorptyAliasInstaller;

class InputModeIntroModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the device tab")
    Q_PROPERTY(QVariant texts READ texts NOTIFY changed)
    // 0 installing, 1 checking, 2 installed, 3 a status line with a button below, 4 a status line
    // with the update button beside it, 5 a detection error with the retry button below.
    Q_PROPERTY(int statusLayout READ statusLayout NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY changed)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString logText READ logText NOTIFY changed)
    // Whether the status block is on screen now (the view binds it); each time it comes on screen
    // the status is checked anew.
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)
public:
    static constexpr Millis kAcknowledgement{2000};

    // `installer` may be null: the panel then shows the checking row and does nothing.
    InputModeIntroModel(MoorptyAliasInstaller* installer, Clock& clock, QObject* parent = nullptr);
    ~InputModeIntroModel() override;

    QVariantMap texts() const;
    int statusLayout() const;
    QString statusText() const;
    QString statusSymbol() const;
    QColor statusColor() const;
    QString note() const;
    QString buttonLabel() const;
    bool buttonEnabled() const;
    QString errorText() const;
    // The install output, shown only with an error and only when not empty.
    QString logText() const;
    bool recheckAcknowledged() const { return acknowledged_; }

    bool onScreen() const { return onScreen_; }
    // Coming on screen (false to true) runs `appear`.
    void setOnScreen(bool onScreen);
    // The status block came on screen: a fresh check.
    Q_INVOKABLE void appear();
    // The status block's button: re-check (installed), retry (error) or install.
    Q_INVOKABLE void press();

signals:
    void changed();
    void onScreenChanged();

private:
    MoorptyAliasInstaller* installer_;
    Clock& clock_;
    bool acknowledged_ = false;
    bool onScreen_ = false;
    std::vector<TimerId> resets_;
};

}  // namespace kh
