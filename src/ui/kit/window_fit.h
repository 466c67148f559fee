#pragma once
// Keeps a top-level window, its decorations included, inside the visible area of its screen.
//
// A window's geometry is its client area; the window manager draws the title bar and borders
// around it (their sizes come from _NET_FRAME_EXTENTS once the window is managed). A window placed
// at the top of the screen with the screen's height therefore has its title bar above the screen.
// `WindowFit` moves and shrinks the window so that the whole frame lies within the work area: for
// a short while after the window is shown (the decorations are known only once the window manager
// has taken the window) and whenever `fitNow()` is called. Moves the user makes later are left
// alone.
//
//   WindowFit { window: sheetWindow }   // in QML, beside a Window
//   auto* fit = new WindowFit(this); fit->setWindow(window);   // in C++

#include <QtQml/qqmlregistration.h>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWindow>

#include <optional>

namespace kh {

class WindowFit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
public:
    explicit WindowFit(QObject* parent = nullptr);

    QWindow* window() const { return window_; }
    void setWindow(QWindow* window);

    // The client rectangle `client` moved, and shrunk where it must, so that it together with
    // the decorations `frame` lies within `area`. An area smaller than the decorations leaves the
    // client at the area's top-left with its size cut to zero at most.
    static QRect fitted(const QRect& client, const QMargins& frame, const QRect& area);
    // The screen whose visible area holds most of `frame`; the primary screen when none does.
    static QScreen* screenFor(const QRect& frame);

    // Fits the window now with the decorations it has (or the last ones seen, before the window
    // manager has told them), and again for a short while as the window manager takes it.
    Q_INVOKABLE void fitNow();

signals:
    void windowChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitOnce();
    QMargins frameMargins() const;

    QPointer<QWindow> window_;
    QTimer settle_;
    int settleTicks_ = 0;
    mutable QMargins lastMargins_;  // the decorations last seen, for a window not yet managed
};

}  // namespace kh
