/*
 * Drives one QML window through its life: built once, laid out for each tab, shown, hidden, and
 * lent for a time to a first-run form. Toast and pages are held as members, so they reach the view
 * as initial properties when set early and as property writes when set later. The geometry goes
 * out through `saveFrame` and comes back through `restoreFrame`; `firstRun_` suspends the saving
 * and the tab layout. `isShown_` changes only in `setShown`, which `show`, `hide` and the window's
 * own visibility signal call.
 */
#include "ui/main/main_window_controller.h"

#include "base/settings.h"
#include "ui/kit/view_engine.h"
#include "ui/main/fallback_toast_model.h"
#include "ui/main/main_window_model.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace kh {

namespace {
// Qt's "no maximum" window size.
constexpr int kNoMaximumSize = 16777215;

// Height of a new window: the main screen's visible area, or 900 without a screen.
int createdHeight() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry().height();
    return 900;
}
}  // namespace

MainWindowController::MainWindowController(EnginePreparation prepareEngine, QObject* parent)
    : QObject(parent), prepareEngine_(std::move(prepareEngine)) {}

MainWindowController::~MainWindowController() {
    // Disconnected first, because destroying the engine destroys its window, and a visibility
    // change on the way would otherwise call back into this half-destroyed controller.
    if (window_) window_->disconnect(this);
    engine_.reset();
}

void MainWindowController::setToastModel(FallbackToastModel* toastModel) {
    toastModel_ = toastModel;
    if (window_) window_->setProperty("toastModel", QVariant::fromValue(toastModel_));
}

void MainWindowController::setPage(int tag, const QUrl& source, QObject* viewModel) {
    // Keyed by the tag as text, since QVariantMap keys are strings; a second call for the same tag
    // replaces its page.
    pages_.insert(QString::number(tag),
                  QVariantMap{{QStringLiteral("source"), source},
                              {QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}});
    if (window_) window_->setProperty("pages", pages_);
}

bool MainWindowController::setupWindow(MainWindowModel* model) {
    // A later call keeps the existing window and the model it was built with: `model` is ignored
    // and only the minimum size is reset.
    if (window_) {
        window_->setMinimumSize(QSize(kMinWidth, fittingMinHeight()));
        currentMinWidth_ = kMinWidth;
        return true;
    }
    engine_ = std::make_unique<QQmlApplicationEngine>();
    prepareViewEngine(*engine_, prepareEngine_);
    // Has to come before `load`, which creates the root object with these values.
    engine_->setInitialProperties({
        {QStringLiteral("mainModel"), QVariant::fromValue(model)},
        {QStringLiteral("windowController"), QVariant::fromValue(this)},
        {QStringLiteral("toastModel"), QVariant::fromValue(toastModel_)},
        {QStringLiteral("pages"), pages_},
        {QStringLiteral("createdHeight"), createdHeight()},
    });
    engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/Kh/Main/MainWindow.qml")));
    const auto roots = engine_->rootObjects();
    // Null when loading failed or the root is not a window. The next call then starts over with a
    // new engine.
    window_ = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (!window_) return false;
    window_->setMinimumSize(QSize(kMinWidth, fittingMinHeight()));
    currentMinWidth_ = kMinWidth;
    // Centre on the main screen, unless a kept frame puts it back where it was; the decorations are
    // fitted in once the window manager has them.
    if (QScreen* screen = window_->screen()) {
        const QRect area = screen->availableGeometry();
        window_->setPosition(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    // The order matters: `restoreFrame` overrides the centred position and calls `fit_.fitNow()`,
    // which needs the window set here.
    fit_.setWindow(window_);
    restoreFrame();
    // Catches the window being hidden by other means than `hide()`. Becoming visible is not
    // tracked here; `show()` reports that itself.
    connect(window_, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible) setShown(false);
    });
    // Moves and resizes are kept shortly after they settle.
    auto* saveSoon = new QTimer(this);
    saveSoon->setSingleShot(true);
    saveSoon->setInterval(300);
    connect(saveSoon, &QTimer::timeout, this, [this] { saveFrame(); });
    // Each change restarts the 300 ms timer, so a drag with hundreds of moves writes the settings
    // once, after the last one.
    for (auto signal :
         {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
        connect(window_, signal, saveSoon, qOverload<>(&QTimer::start));
    return true;
}

bool MainWindowController::beginFirstRun(const QUrl& source, QObject* viewModel) {
    if (!window_) return false;
    firstRun_ = true;
    window_->setProperty("firstRun",
                         QVariantMap{{QStringLiteral("source"), source},
                                     {QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}});
    // Equal minimum and maximum: the window manager offers no resize.
    window_->setMinimumSize(QSize(kFirstRunWidth, kFirstRunHeight));
    window_->setMaximumSize(QSize(kFirstRunWidth, kFirstRunHeight));
    window_->resize(kFirstRunWidth, kFirstRunHeight);
    if (QScreen* screen = window_->screen()) {
        // On a 1920 × 1080 area at the origin the centre is (959, 539), which puts the form at
        // (479, 219).
        const QRect area = screen->availableGeometry();
        window_->setPosition(area.center() - QPoint(kFirstRunWidth / 2, kFirstRunHeight / 2));
    }
    fit_.fitNow();
    return true;
}

void MainWindowController::endFirstRun() {
    if (!firstRun_ || !window_) return;
    // Cleared before the layout below, because `applyLayout` does nothing but note the tab while
    // it is set.
    firstRun_ = false;
    window_->setProperty("firstRun", QVariant());
    // The limits are opened before the resize: the form's fixed 960 × 640 would otherwise still
    // bind the window.
    window_->setMaximumSize(QSize(kNoMaximumSize, kNoMaximumSize));
    window_->setMinimumSize(QSize(kMinWidth, fittingMinHeight()));
    currentMinWidth_ = kMinWidth;
    const QRect before = window_->geometry();
    window_->resize(kMinWidth, createdHeight());
    if (QScreen* screen = window_->screen()) {
        const QRect area = screen->availableGeometry();
        window_->setPosition(before.center().x() - kMinWidth / 2, area.top());
    }
    // A kept frame replaces the default size and place set above; without a usable one they stand.
    // The tab layout comes last, so it has the final say on the width.
    restoreFrame();
    applyLayout(lastAppliedTab_);
    fit_.fitNow();
}

void MainWindowController::restoreFrame() {
    if (!frameStore_ || !window_) return;
    const auto stored = frameStore_->raw(kFrameKey);
    if (!stored || !stored->is_object()) return;
    // Accepts only integers within ±100000, which keeps the cast to int exact and the later frame
    // arithmetic far from overflow. One bad or absent value discards the whole frame.
    const auto number = [&](const char* key) -> std::optional<int> {
        const auto it = stored->find(key);
        if (it == stored->end() || !it->is_number_integer()) return std::nullopt;
        const auto v = it->get<std::int64_t>();
        if (v < -100000 || v > 100000) return std::nullopt;
        return static_cast<int>(v);
    };
    const auto x = number("x"), y = number("y"), w = number("width"), h = number("height");
    if (!x || !y || !w || !h) return;
    // A kept 300 × 400 comes back as 370 × 500.
    const QRect frame(*x, *y, std::max(*w, kMinWidth), std::max(*h, kMinHeight));
    // Only a frame that still shows on one of the screens (screens may have changed), fitted to the
    // screen that shows most of it: a frame kept on a larger screen, or at another scale, is cut to
    // this one.
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect seen = screen->availableGeometry().intersected(frame);
        // At least 100 × 100 must show on a single screen: a frame starting at x 1850 on a lone
        // 1920-wide screen shows 70 columns and is dropped, leaving the window where it was.
        if (seen.width() >= 100 && seen.height() >= 100) {
            QScreen* target = WindowFit::screenFor(frame);
            const QRect area = target->availableGeometry();
            const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
            const QRect fitted = offscreen ? frame : WindowFit::fitted(frame, window_->frameMargins(), area);
            // Lowered along with the frame, so that the minimum does not exceed the height the
            // screen allows.
            window_->setMinimumHeight(std::min(fittingMinHeight(), fitted.height()));
            window_->setGeometry(fitted);
            fit_.fitNow();
            return;
        }
    }
}

int MainWindowController::fittingMinHeight() const {
    // The minimum height, or what the screen holds below the decorations when that is less.
    QScreen* screen = window_ && window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen || !window_) return kMinHeight;
    const QMargins frame = window_->frameMargins();
    // With 480 available and a title bar of 30 this gives 450. Before the decorations are known
    // they count as zero, so callers ask again at later layouts.
    return std::min(kMinHeight, screen->availableGeometry().height() - frame.top() - frame.bottom());
}

void MainWindowController::saveFrame() {
    // The first-run form is left out so that its 960 × 640 never replaces the main window's kept
    // frame.
    if (!frameStore_ || !window_ || !window_->isVisible() || firstRun_) return;
    const QRect frame = window_->geometry();
    frameStore_->set(
        kFrameKey,
        nlohmann::json{
            {"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}});
}

void MainWindowController::applyLayout(int tab) {
    // Noted even during the first run or without a window, since `endFirstRun` and `show` lay out
    // for this tab later.
    lastAppliedTab_ = tab;
    if (firstRun_) return;  // the first-run form keeps its size
    currentMinWidth_ = tab == kSettingsTab ? kSettingsMinWidth : kMinWidth;
    if (!window_) return;
    if (tab == kSettingsTab) {
        // Resized before the new minimum is set: a larger minimum would widen the window at its
        // left edge first.
        if (window_->width() != kSettingsMinWidth) resizeWindow(kSettingsMinWidth);
        window_->setMinimumSize(QSize(currentMinWidth_, fittingMinHeight()));
        widenedForSettings_ = true;
        return;
    }
    // The minimum drops first here, the reverse of the widening, because a standing minimum of 620
    // would oppose the narrower width.
    window_->setMinimumSize(QSize(currentMinWidth_, fittingMinHeight()));
    // A width the user chose below 620 survives a tab change: 500 stays 500, while 700 becomes
    // 370. The flag also covers a widened window that the screen cut to less than 620.
    if (widenedForSettings_ || window_->width() >= kSettingsMinWidth) resizeWindow(kMinWidth);
    widenedForSettings_ = false;
}

QRect MainWindowController::resizedFrame(const QRect& frame, int width,
                                         const std::optional<QRect>& visibleArea) {
    // About the centre, kept within the visible area of the screen.
    int x = frame.x() + (frame.width() - width) / 2;
    if (visibleArea) {
        // Handled apart because `std::clamp` requires its lower bound not to exceed its upper one.
        // In the other case, 370 wide at x 100 widened to 620 gives x -25, moved to 0 on an area
        // that starts there.
        if (width >= visibleArea->width())
            x = visibleArea->left();
        else
            x = std::clamp(x, visibleArea->left(), visibleArea->right() + 1 - width);
    }
    return QRect(x, frame.y(), width, frame.height());
}

void MainWindowController::resizeWindow(int width) {
    if (!window_) return;
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    const std::optional<QRect> area = screen ? std::optional(screen->availableGeometry()) : std::nullopt;
    QRect frame = resizedFrame(window_->geometry(), width, area);
    if (area && QGuiApplication::platformName() != QLatin1String("offscreen"))
        frame = WindowFit::fitted(frame, window_->frameMargins(), *area);
    window_->setGeometry(frame);
}

void MainWindowController::show() {
    if (!window_) return;
    // `hide()` narrows a window widened for settings but leaves the noted tab alone, so reopening
    // on the settings tab has to widen it again.
    applyLayout(lastAppliedTab_);
    if (window_->visibility() == QWindow::Minimized)
        window_->showNormal();
    else
        window_->show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) window_->raise();
    window_->requestActivate();
    setShown(true);
}

void MainWindowController::hide() {
    if (!window_) return;
    resetAutoExpandedWindow();
    // Saved before hiding, because `saveFrame` skips a hidden window; a move still waiting on the
    // 300 ms timer would otherwise be lost.
    saveFrame();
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
    if (!window_ || !widenedForSettings_ || firstRun_) return;
    currentMinWidth_ = kMinWidth;
    window_->setMinimumSize(QSize(kMinWidth, fittingMinHeight()));
    resizeWindow(kMinWidth);
    widenedForSettings_ = false;
    saveFrame();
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
        // A minimised window still counts as visible to Qt, so `isShown` stays true.
        window_->showMinimized();
    }
}

void MainWindowController::setShown(bool shown) {
    // `hide()` arrives here twice, through the visibility signal and directly; the second call
    // stops here and the change is announced once.
    if (shown == isShown_) return;
    isShown_ = shown;
    emit isShownChanged();
}

}  // namespace kh
