#include "ui/kit/window_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace kh {

namespace {
// How often, and for how long, the window is fitted again after it is shown: the window manager
// reparents it and tells its decorations within a few hundred milliseconds, more on a loaded
// machine.
constexpr int kSettleIntervalMs = 50;
constexpr int kSettleTicks = 60;
}  // namespace

WindowFit::WindowFit(QObject* parent) : QObject(parent) {
    settle_.setInterval(kSettleIntervalMs);
    connect(&settle_, &QTimer::timeout, this, [this] {
        fitOnce();
        // Done once the decorations are known and the window is on screen, or when the window
        // manager never tells them.
        const bool known = window_ && !window_->frameMargins().isNull() && window_->isExposed();
        if (known || ++settleTicks_ >= kSettleTicks || !window_ || !window_->isVisible()) settle_.stop();
    });
}

void WindowFit::setWindow(QWindow* window) {
    if (window_ == window) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_) {
        window_->installEventFilter(this);
        if (window_->isVisible()) fitNow();
    }
    emit windowChanged();
}

QRect WindowFit::fitted(const QRect& client, const QMargins& frame, const QRect& area) {
    const int width = std::clamp(client.width(), 0, std::max(0, area.width() - frame.left() - frame.right()));
    const int height =
        std::clamp(client.height(), 0, std::max(0, area.height() - frame.top() - frame.bottom()));
    const int left = area.left() + frame.left();
    const int top = area.top() + frame.top();
    const int x = std::max(left, std::min(client.x(), area.right() + 1 - frame.right() - width));
    const int y = std::max(top, std::min(client.y(), area.bottom() + 1 - frame.bottom() - height));
    return QRect(x, y, width, height);
}

QScreen* WindowFit::screenFor(const QRect& frame) {
    QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect seen = screen->availableGeometry().intersected(frame);
        const qint64 area = qint64(seen.width()) * seen.height();
        if (!seen.isEmpty() && area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best ? best : QGuiApplication::primaryScreen();
}

void WindowFit::fitNow() {
    fitOnce();
    settleTicks_ = 0;
    if (window_ && window_->isVisible()) settle_.start();
}

bool WindowFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Show) {
        // After the show has gone through: the window is mapped by then.
        QTimer::singleShot(0, this, [this] { fitNow(); });
    }
    return QObject::eventFilter(watched, event);
}

QMargins WindowFit::frameMargins() const {
    if (!window_) return lastMargins_;
    const QMargins margins = window_->frameMargins();
    if (margins.isNull()) return lastMargins_;
    lastMargins_ = margins;
    return margins;
}

void WindowFit::fitOnce() {
    if (!window_ || !window_->isVisible()) return;
    // The offscreen platform (renders, snapshots) has no window manager and a made-up screen:
    // windows keep the sizes they are given there.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect now = window_->geometry();
    const QRect want = fitted(now, frameMargins(), screen->availableGeometry());
    if (want == now) return;
    // A minimum larger than the screen would keep the window from fitting.
    const QSize minimum = window_->minimumSize();
    if (minimum.width() > want.width() || minimum.height() > want.height())
        window_->setMinimumSize(minimum.boundedTo(want.size()));
    window_->setGeometry(want);
}

}  // namespace kh
