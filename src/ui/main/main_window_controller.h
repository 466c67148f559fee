#pragma once
// Owns the single main window: creates it once from QML, shows, hides and toggles it, and keeps
// `isShown` in step. Closing the window only hides it (the tray menu brings it back); without a
// tray it is minimised instead, so it stays reachable. The window's frame is kept in the settings
// under "MainWindow-v3" and restored at the next creation when it still lies on a screen, fitted to
// that screen; the settings page widens the window to 620, the other pages bring it back to 370.
// The window, its title bar and borders included, is kept within the screen's visible area.

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "ui/kit/view_engine.h"
#include "ui/kit/window_fit.h"

class QQmlApplicationEngine;
class QQmlEngine;

namespace kh {

class SettingsStore;
class MainWindowModel;
class FallbackToastModel;

class MainWindowController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(bool isShown READ isShown NOTIFY isShownChanged)
public:
    static constexpr int kMinWidth = 370;
    static constexpr int kMinHeight = 500;
    static constexpr int kSettingsTab = 4;
    static constexpr int kSettingsMinWidth = 620;
    static constexpr const char* kFrameKey = "MainWindow-v3";
    // The first-run form: 960 × 640, not resizable (its minimum and maximum size), centred.
    static constexpr int kFirstRunWidth = 960;
    static constexpr int kFirstRunHeight = 640;

    // `prepareEngine` readies the window's engine for the view modules (the kit's import path, the
    // modules' plugins and the symbols).
    explicit MainWindowController(EnginePreparation prepareEngine, QObject* parent = nullptr);
    ~MainWindowController() override;

    // Creates the window with the main content on first use (it is never destroyed afterwards)
    // and binds it to `model`. The window is not shown. Returns false when the view fails to load.
    bool setupWindow(MainWindowModel* model);
    // The toast shown over the pages (may come before or after the window is set up).
    void setToastModel(FallbackToastModel* toastModel);
    // The page shown on tab `tag`: the QML file `source` (a component of a view module, e.g.
    // "qrc:/qt/qml/Kh/Status/StatusTab.qml") created with its required `viewModel`. A page whose
    // view model has a `languageRevisionChanged` signal is rebuilt on it. Tabs without a page show
    // their title. May come before or after the window is set up.
    void setPage(int tag, const QUrl& source, QObject* viewModel);
    void setTrayAvailable(bool available) { trayAvailable_ = available; }
    // Where the frame is kept; without one it is neither restored nor saved.
    void setFrameStore(SettingsStore* settings) { frameStore_ = settings; }

    // Lays the window out for a tab: the settings tab (4) makes it exactly 620 wide, any other tab
    // narrows a widened (or 620 or wider) window back to 370; both about the window's centre.
    void applyLayout(int tab);
    int lastAppliedTab() const { return lastAppliedTab_; }
    int currentMinWidth() const { return currentMinWidth_; }

    // Puts the set-up window in its first-run form showing `source` (a module file with a required
    // `viewModel`) over the main content. Returns false without a window.
    bool beginFirstRun(const QUrl& source, QObject* viewModel);
    // The first-run screen is done: the same window shows the main content again (resizable,
    // minimum 370 × 500, its kept frame or the main window's size) and stays open.
    void endFirstRun();
    bool inFirstRunForm() const { return firstRun_; }

    void show();
    void hide();
    void toggle();
    bool isShown() const { return isShown_; }
    // Undoes a widening for the settings page: minimum 370 × 500 and width 370.
    void resetAutoExpandedWindow();

    QQuickWindow* window() const { return window_; }
    // The frame `frame` resized to `width` about its centre, moved into the visible area (its left
    // edge when the width does not fit); vertical position and height unchanged.
    static QRect resizedFrame(const QRect& frame, int width, const std::optional<QRect>& visibleArea);
    // The window's content rendered into an image; null when there is no window.
    QImage grabContent() const;

    // Called by the view when the user closes the window.
    Q_INVOKABLE void handleCloseRequest();

signals:
    void isShownChanged();

private:
    FallbackToastModel* toastModel_ = nullptr;
    QVariantMap pages_;
    void setShown(bool shown);
    void resizeWindow(int width);
    void restoreFrame();
    void saveFrame();
    int fittingMinHeight() const;
    SettingsStore* frameStore_ = nullptr;
    int lastAppliedTab_ = 0;
    int currentMinWidth_ = kMinWidth;
    EnginePreparation prepareEngine_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QPointer<QQuickWindow> window_;
    WindowFit fit_;
    bool isShown_ = false;
    bool trayAvailable_ = true;
    bool widenedForSettings_ = false;
    bool firstRun_ = false;
};

}  // namespace kh
