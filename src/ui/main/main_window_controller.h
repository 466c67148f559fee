#pragma once
// Owns the single main window: creates it once from QML, shows, hides and toggles it, and keeps
// `isShown` in step. Closing the window only hides it (the tray menu brings it back); without a
// tray it is minimised instead, so it stays reachable.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <memory>

class QQmlApplicationEngine;

namespace kh {

class MainWindowModel;
class L10nBridge;

class MainWindowController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isShown READ isShown NOTIFY isShownChanged)
public:
    static constexpr int kMinWidth = 370;
    static constexpr int kMinHeight = 500;

    explicit MainWindowController(QObject* parent = nullptr);
    ~MainWindowController() override;

    // Creates the window with the main content on first use (it is never destroyed afterwards)
    // and binds it to `model`. The window is not shown. Returns false when the view fails to load.
    bool setupWindow(MainWindowModel* model, L10nBridge* l10n);
    // The toast shown over the pages (may come before or after the window is set up).
    void setToastModel(QObject* toastModel);
    void setTrayAvailable(bool available) { trayAvailable_ = available; }

    void show();
    void hide();
    void toggle();
    bool isShown() const { return isShown_; }
    // Undoes a widening for the settings page: minimum 370 × 500 and width 370.
    void resetAutoExpandedWindow();

    QQuickWindow* window() const { return window_; }
    // The window's content rendered into an image; null when there is no window.
    QImage grabContent() const;

    // Called by the view when the user closes the window.
    Q_INVOKABLE void handleCloseRequest();

signals:
    void isShownChanged();

private:
    QObject* toastModel_ = nullptr;
    void setShown(bool shown);
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QPointer<QQuickWindow> window_;
    bool isShown_ = false;
    bool trayAvailable_ = true;
    bool widenedForSettings_ = false;
};

}  // namespace kh
