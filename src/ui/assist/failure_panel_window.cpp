/*
 * Puts the failure panel's view model on the screen through a QML item in a window of its own. A
 * message goes to the model with its field converted to logical pixels; the model's change signal
 * then leads back here, where the window is placed and raised or hidden. The window therefore
 * changes only in response to the model, including when the model's timer runs out.
 */
#include "ui/assist/failure_panel_window.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <cmath>

#include "base/debug_log.h"
#include "ui/kit/view_engine.h"

namespace kh {

namespace {

std::optional<ScreenRect> workArea() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    const QRect r = screen->availableGeometry();
    return ScreenRect{double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

// Accessibility reports device pixels; windows are placed in logical ones.
std::optional<ScreenRect> logical(std::optional<ScreenRect> r) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    // With a ratio of 2, a field at x = 800 moves to 400. No field stays no field, and a missing
    // screen counts as ratio 1.
    if (!r || ratio <= 0) return r;
    return ScreenRect{r->x / ratio, r->y / ratio, r->width / ratio, r->height / ratio};
}

}  // namespace

FailurePanelWindow::FailurePanelWindow(Clock& clock, const EnginePreparation& prepareEngine, QObject* parent)
    : QObject(parent),
      engine_(std::make_unique<QQmlEngine>()),
      model_(std::make_unique<FailurePanelModel>(clock, workArea)) {
    // Preparation comes before the component is created, because loading the QML resolves its
    // imports through this engine.
    prepareViewEngine(*engine_, prepareEngine);
    QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/qt/qml/Kh/Assist/FailurePanel.qml")));
    QObject* root = component.createWithInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue(model_.get())}});
    auto* item = qobject_cast<QQuickItem*>(root);
    // A failed load leaves window_ null and the signal unconnected, so loaded() is false and later
    // messages alter only the model.
    if (!item) {
        debugLog("[InputAssistant] failure panel failed to load: " + component.errorString().toStdString());
        delete root;
        return;
    }
    window_ = new QQuickWindow;
    window_->setColor(Qt::transparent);
    window_->setTitle(QStringLiteral("KestreliaHost"));
    // Never the focus, never a click: the user's field keeps both. The window manager does not
    // manage it (a managed window sits in a frame of the manager's, and the frame takes clicks).
    window_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                      Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                      Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint);
    // The QObject parent makes the window own the item; the parent item is what puts it in the
    // scene. Neither implies the other.
    item->setParent(window_);
    item->setParentItem(window_->contentItem());
    connect(model_.get(), &FailurePanelModel::changed, this, &FailurePanelWindow::follow);
}

FailurePanelWindow::~FailurePanelWindow() {
    // The window takes its item with it here, before the model and engine that the item uses are
    // destroyed as members.
    delete window_.data();
}

void FailurePanelWindow::show(const std::string& message, std::optional<ScreenRect> field) {
    model_->show(QString::fromStdString(message), logical(field));
}

void FailurePanelWindow::follow() {
    if (!window_) return;
    if (!model_->shown()) {
        window_->hide();
        return;
    }
    const QRectF f = model_->frame();
    // The position is rounded to the nearest pixel but the size upwards, so a width of 300.2
    // becomes 301 and the edge is not cut off.
    window_->setGeometry(QRect(int(std::lround(f.x())), int(std::lround(f.y())), int(std::ceil(f.width())),
                               int(std::ceil(f.height()))));
    window_->show();
    window_->raise();
}

}  // namespace kh
