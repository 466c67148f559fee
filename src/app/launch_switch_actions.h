#pragma once
// What the launch switches of UI-test runs do once the application is wired: the overlay
// previews, the light appearance of headless runs, and the timed actions (answer the first
// pending Codex approval, select a session exclusively, route a text, write a snapshot of the
// main window and quit), which print their progress to standard output. Each object it acts on
// is asked for at the moment of use and may be gone (null).

#include "agents/hooks/hook_session.h"
#include "app/ui_test_flags.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace kh {

class Clock;
class CodexApprovalServer;
class InputRouter;
class MainWindowController;
class RecordingOverlayController;
class SessionSelectionStore;

struct LaunchSwitchDeps {
    Clock* clock = nullptr;                         // Clock::instance() when null
    RecordingOverlayController* overlay = nullptr;  // no previews without it
    std::function<MainWindowController*()> window;
    std::function<CodexApprovalServer*()> codexApproval;
    std::function<SessionSelectionStore*()> selection;
    std::function<InputRouter*()> router;
    std::function<std::optional<HookSession>(const std::string& id)> lookUpSession;
    std::function<void()> quit;  // after the snapshot
    // A snapshot that could not be written ends the process with status 1 (else it quits too).
    bool exitOnFailedSnapshot = true;
};

class LaunchSwitchActions : public QObject {
    Q_OBJECT
public:
    LaunchSwitchActions(UITestFlags flags, LaunchSwitchDeps deps, QObject* parent = nullptr);

    // Applies the switches and starts their timers (on the clock).
    void apply();

private:
    Clock& clock() const;
    void after(double seconds, std::function<void()> action);
    void startCodexApprovalTimer(const std::string& decision);
    void selectExclusiveSession(const std::string& id);
    void routeLaunchText(const std::string& text);
    void applyOverlayPreviews();
    void showErrorPreviewOnceSettled(int triesLeft);
    void applyHeadlessAppearance();
    void writeSnapshot();

    UITestFlags flags_;
    LaunchSwitchDeps deps_;
};

}  // namespace kh
