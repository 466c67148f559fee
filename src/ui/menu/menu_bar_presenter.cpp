/*
 * Carries menu snapshots to the tray and brings clicks back. refresh() rebuilds the snapshot,
 * stops if nothing changed, otherwise updates the tray and then emits snapshotChanged. A tray
 * click is queued and ends in trigger(), which checks it against the snapshot held at that moment.
 */
#include "ui/menu/menu_bar_presenter.h"

#include "l10n/app_brand.h"
#include "l10n/app_l10n.h"
#include "platform/tray_icon.h"

#include <QPointer>

namespace kh {

MenuBarPresenter::MenuBarPresenter(TrayIcon* tray, CommandHandler onCommand, QObject* parent)
    : QObject(parent), tray_(tray), onCommand_(std::move(onCommand)) {}

// A tray object may exist and still be unavailable; refresh() updates it in either case.
bool MenuBarPresenter::trayAvailable() const {
    return tray_ && tray_->available();
}

void MenuBarPresenter::refresh(const MenuBarInput& input) {
    MenuBarSnapshot next = buildMenuBar(input, [](std::string_view key) { return AppL10n::tr(key); });
    // The first refresh gets past this, because snapshot_ starts without entries and buildMenuBar
    // returns five.
    if (next == snapshot_ && !snapshot_.entries.empty()) return;
    snapshot_ = std::move(next);
    if (tray_) {
        tray_->setIcon(std::string(trayIconFor(snapshot_.iconSymbol)));
        tray_->setToolTip(AppBrand::displayName());
        std::vector<TrayMenuEntry> entries;
        for (const MenuBarEntry& e : snapshot_.entries) {
            TrayMenuEntry t;
            t.kind = e.separator ? TrayMenuEntry::Kind::separator : TrayMenuEntry::Kind::action;
            t.title = e.title;
            t.enabled = e.enabled;
            if (!e.separator) {
                // Queued, so the menu is never replaced while it is still delivering its own click.
                QPointer<MenuBarPresenter> self(this);
                // Copied, because e refers into snapshot_, which the next refresh replaces.
                const MenuCommand command = e.command;
                t.onTriggered = [self, command] {
                    if (!self) return;
                    QMetaObject::invokeMethod(
                        self.data(),
                        [self, command] {
                            // Checked again, since the presenter may go away between the click and
                            // this queued call.
                            if (self) self->trigger(command);
                        },
                        Qt::QueuedConnection);
                };
            }
            entries.push_back(std::move(t));
        }
        tray_->setMenu(std::move(entries));
    }
    emit snapshotChanged();
}

// A click queued before a refresh obeys the newer enabled state. Commands are unique among the
// entries, so the first match decides.
void MenuBarPresenter::trigger(MenuCommand command) {
    for (const MenuBarEntry& e : snapshot_.entries) {
        if (!e.separator && e.command == command) {
            if (e.enabled && onCommand_) onCommand_(command);
            return;
        }
    }
}

}  // namespace kh
