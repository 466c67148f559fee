#pragma once
// The failure panel on the screen: a frameless tool window above the others that never takes the
// keyboard focus and lets every click through to the window below, so the field the user works in
// keeps both. It follows its view model: placed at the model's frame while shown, hidden after.
// Field rectangles come in screen pixels and are turned into the window system's logical pixels.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/accessibility.h"
#include "ui/assist/failure_panel_model.h"
#include "ui/kit/view_engine.h"

class QQmlEngine;

namespace kh {

class Clock;

class FailurePanelWindow : public QObject {
    Q_OBJECT
public:
    // `prepareEngine` readies the engine for the view modules (the kit's import path and symbols).
    FailurePanelWindow(Clock& clock, const EnginePreparation& prepareEngine, QObject* parent = nullptr);
    ~FailurePanelWindow() override;

    // The coordinator's hook: a message near the field's screen rectangle.
    void show(const std::string& message, std::optional<ScreenRect> field);

    FailurePanelModel& model() { return *model_; }
    QQuickWindow* window() const { return window_; }
    bool loaded() const { return window_ != nullptr; }

private:
    void follow();

    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<FailurePanelModel> model_;
    QPointer<QQuickWindow> window_;
};

}  // namespace kh
