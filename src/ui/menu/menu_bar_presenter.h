#pragma once
// Keeps the tray item's icon, tooltip and menu in step with the menu model, and publishes the same
// entries for the main window, which offers them when there is no tray.

#include "ui/menu/menu_bar_model.h"

#include <QObject>

#include <functional>

namespace kh {

class TrayIcon;

class MenuBarPresenter : public QObject {
    Q_OBJECT
public:
    using CommandHandler = std::function<void(MenuCommand)>;

    // `tray` may be null (no tray at all); it must outlive the presenter.
    MenuBarPresenter(TrayIcon* tray, CommandHandler onCommand, QObject* parent = nullptr);

    bool trayAvailable() const;
    // Recomputes icon, titles and enabled states and hands them to the tray and the window.
    void refresh(const MenuBarInput& input);
    const MenuBarSnapshot& snapshot() const { return snapshot_; }
    // Runs the entry's command when the entry exists and is enabled.
    void trigger(MenuCommand command);

signals:
    void snapshotChanged();

private:
    TrayIcon* tray_;
    CommandHandler onCommand_;
    MenuBarSnapshot snapshot_;
};

}  // namespace kh
