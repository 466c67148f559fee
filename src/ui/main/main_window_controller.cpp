#include "ui/main/main_window_controller.h"

#include "l10n/l10n_bridge.h"
#include "ui/main/main_window_model.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>

namespace kh {

namespace {
// Height of a new window: the main screen's visible area, or 900 without a screen.
int createdHeight() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry().height();
    return 900;
}
}  // namespace

MainWindowController::MainWindowController(QObject* parent) : QObject(parent) {}

MainWindowController::~MainWindowController() {
    if (window_) window_->disconnect(this);
    engine_.reset();
}

void MainWindowController::setToastModel(QObject* toastModel) {
    toastModel_ = toastModel;
    if (engine_) engine_->rootContext()->setContextProperty(QStringLiteral("toastModel"), toastModel_);
}

bool MainWindowController::setupWindow(MainWindowModel* model, L10nBridge* l10n) {
    if (window_) {
        window_->setMinimumSize(QSize(kMinWidth, kMinHeight));
        return true;
    }
    engine_ = std::make_unique<QQmlApplicationEngine>();
    engine_->rootContext()->setContextProperty(QStringLiteral("mainModel"), model);
    engine_->rootContext()->setContextProperty(QStringLiteral("L10n"), l10n);
    engine_->rootContext()->setContextProperty(QStringLiteral("windowController"), this);
    engine_->rootContext()->setContextProperty(QStringLiteral("createdHeight"), createdHeight());
    engine_->rootContext()->setContextProperty(QStringLiteral("toastModel"), toastModel_);
    engine_->load(QUrl(QStringLiteral("qrc:/kh/ui/main/MainWindow.qml")));
    const auto roots = engine_->rootObjects();
    window_ = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (!window_) return false;
    window_->setMinimumSize(QSize(kMinWidth, kMinHeight));
    // Centre on the main screen.
    if (QScreen* screen = window_->screen()) {
        const QRect area = screen->availableGeometry();
        window_->setPosition(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    connect(window_, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible) setShown(false);
    });
    return true;
}

void MainWindowController::show() {
    if (!window_) return;
    window_->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) window_->raise();
    window_->requestActivate();
    setShown(true);
}

void MainWindowController::hide() {
    if (!window_) return;
    resetAutoExpandedWindow();
    window_->hide();
    setShown(false);
}

void MainWindowController::toggle() {
    if (isShown_)
        hide();
    else
        show();
}

void MainWindowController::resetAutoExpandedWindow() {
    if (!window_ || !widenedForSettings_) return;
    window_->setMinimumSize(QSize(kMinWidth, kMinHeight));
    window_->resize(kMinWidth, window_->height());
    widenedForSettings_ = false;
}

QImage MainWindowController::grabContent() const {
    if (!window_) return {};
    return window_->grabWindow();
}

void MainWindowController::handleCloseRequest() {
    if (!window_) return;
    if (trayAvailable_) {
        hide();
    } else {
        window_->showMinimized();
    }
}

void MainWindowController::setShown(bool shown) {
    if (shown == isShown_) return;
    isShown_ = shown;
    emit isShownChanged();
}

}  // namespace kh
