// Tray item over QSystemTrayIcon with one QMenu rebuilt on every setMenu(). A left click opens
// the same menu as a right click.

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

#include "base/debug_log.h"
#include "platform/tray_icon.h"

namespace kh {
namespace {

// Widgets need a QApplication; without one (a console program) the item is simply absent.
bool haveWidgets() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// A bundled SVG (a resource or file path) drawn at the sizes tray hosts ask for; any other
// name is looked up in the desktop's icon theme.
QIcon iconFor(const QString& name) {
    if (!name.startsWith(QLatin1Char(':')) && !name.startsWith(QLatin1Char('/')))
        return QIcon::fromTheme(name);
    QSvgRenderer svg(name);
    if (!svg.isValid()) {
        debugLog("[Tray] icon cannot be drawn: " + name.toStdString());
        return {};
    }
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64, 128}) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter, QRectF(0, 0, side, side));
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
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
        const QString name = QString::fromStdString(iconName);
        if (name == iconName_) return;
        iconName_ = name;
        image_ = iconFor(name);
        if (icon_) icon_->setIcon(image_);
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
            icon_->setIcon(image_);
            icon_->setToolTip(toolTip_);
            icon_->setContextMenu(menu_);
            // The item's click opens its menu, as the right click does.
            QObject::connect(icon_, &QSystemTrayIcon::activated, icon_,
                             [this](QSystemTrayIcon::ActivationReason reason) {
                                 if (reason == QSystemTrayIcon::Trigger) popUpMenu();
                             });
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
    void popUpMenu() {
        if (!menu_ || menu_->isVisible()) return;
        menu_->popup(QCursor::pos());
    }

    QMenu* menu_;
    QSystemTrayIcon* icon_ = nullptr;
    QString iconName_;
    QIcon image_;
    QString toolTip_;
    bool shownOnce_ = false;
};

}  // namespace

std::unique_ptr<TrayIcon> makeTrayIcon() {
    return std::make_unique<QtTrayIcon>();
}

}  // namespace kh
