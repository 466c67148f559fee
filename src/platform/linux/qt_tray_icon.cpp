// Tray item over QSystemTrayIcon with one QMenu rebuilt on every setMenu().

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include "base/debug_log.h"
#include "platform/tray_icon.h"

namespace kh {
namespace {

// Widgets need a QApplication; without one (a console program) the item is simply absent.
bool haveWidgets() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

class QtTrayIcon final : public TrayIcon {
public:
    QtTrayIcon() : menu_(haveWidgets() ? new QMenu : nullptr) {}
    ~QtTrayIcon() override {
        if (icon_) icon_->hide();
        delete icon_;
        delete menu_;
    }

    bool available() const override { return menu_ && QSystemTrayIcon::isSystemTrayAvailable(); }

    void setIcon(const std::string& iconName) override {
        iconName_ = QString::fromStdString(iconName);
        if (icon_) icon_->setIcon(QIcon::fromTheme(iconName_));
    }

    void setToolTip(const std::string& text) override {
        toolTip_ = QString::fromStdString(text);
        if (icon_) icon_->setToolTip(toolTip_);
    }

    void setMenu(std::vector<TrayMenuEntry> entries) override {
        if (!menu_) return;
        menu_->clear();
        for (auto& entry : entries) {
            if (entry.kind == TrayMenuEntry::Kind::separator) {
                menu_->addSeparator();
                continue;
            }
            QAction* action = menu_->addAction(QString::fromStdString(entry.title));
            action->setEnabled(entry.enabled);
            if (entry.onTriggered) {
                QObject::connect(action, &QAction::triggered, action,
                                 [fn = std::move(entry.onTriggered)] { fn(); });
            }
        }
    }

    void show(std::function<void()> onFirstShown) override {
        if (!menu_) {
            // No widgets: nothing to show, but start-up still gets its first-shown turn.
            if (!shownOnce_ && onFirstShown && QCoreApplication::instance()) {
                shownOnce_ = true;
                QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(onFirstShown),
                                          Qt::QueuedConnection);
            }
            return;
        }
        if (!icon_) {
            icon_ = new QSystemTrayIcon;
            icon_->setIcon(QIcon::fromTheme(iconName_));
            icon_->setToolTip(toolTip_);
            icon_->setContextMenu(menu_);
        }
        if (!available()) debugLog("[Tray] no system tray answers; the item stays hidden");
        icon_->show();
        if (shownOnce_ || !onFirstShown) return;
        shownOnce_ = true;
        // Runs after the show has been handed to the tray host, on the next event-loop turn.
        QMetaObject::invokeMethod(
            icon_, [fn = std::move(onFirstShown)] { fn(); }, Qt::QueuedConnection);
    }

private:
    QMenu* menu_;
    QSystemTrayIcon* icon_ = nullptr;
    QString iconName_;
    QString toolTip_;
    bool shownOnce_ = false;
};

}  // namespace

std::unique_ptr<TrayIcon> makeTrayIcon() {
    return std::make_unique<QtTrayIcon>();
}

}  // namespace kh
