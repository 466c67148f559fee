// The two application switchers of the device action controller: the device's own switcher
// screen (capability bit 0x08) fed with the running applications in recent-use order, and
// otherwise the window manager's switcher, driven by holding Alt and pressing Tab once a second.

#include "base/debug_log.h"
#include "base/text_utf8.h"
#include "scenes/actions/device_action_controller.h"

namespace kh {

namespace {

constexpr std::uint16_t kTabKey = 48;

void logLine(const std::string& text) {
    debugLog("[DeviceAction] " + text);
}

// Password fields: their focus is never recorded or restored.
bool isSecure(const AccessibleElement& element) {
    // Two naming schemes are covered: the macOS accessibility name, which may stand in the role or
    // the subrole, and the AT-SPI role name "password text".
    return element.subrole == "AXSecureTextField" || element.role == "AXSecureTextField" ||
           element.role == "password text";
}

}  // namespace

// Each activation updates recent_, which beginApplicationSwitcher() later uses as the first part
// of its preference order. The callback holds a bare this, so the weak alive_ is checked before
// any member is touched. Applications without an id are passed over, as the list is kept by id.
void DeviceActionModeController::observeRunningApplications() {
    if (!deps_.workspace) return;
    std::weak_ptr<int> alive = alive_;
    deps_.workspace->setActivationObserver([this, alive](const RunningApp& app) {
        if (!alive.lock() || app.appId.empty()) return;
        noteApplicationActivation(recent_, app.appId);
    });
}

// Falls back to the window manager's switcher when the device is absent or lacks the capability.
// Otherwise it builds the selection, records the keyboard focus, sends the list and starts the
// timeout; the dial and button events then work on selection_ until it is closed.
void DeviceActionModeController::beginApplicationSwitcher() {
    const bool device = deps_.link && deps_.link->present() && (deps_.link->capabilities() & 0x08);
    if (!device) return beginNativeApplicationSwitcher();
    // A list that is already open stays as it is, with its request id and snapshots.
    if (selection_) return;
    std::vector<RunningApplicationDescriptor> descriptors;
    std::optional<std::string> front;
    // Recorded activations come first and the window order is appended behind them, so
    // applications not yet seen being activated still get a place. An id may therefore occur
    // twice.
    std::vector<std::string> preference = recent_;
    if (deps_.workspace) {
        for (const auto& app : deps_.workspace->runningApps())
            descriptors.push_back({app.pid, app.appId, app.name, true});
        for (auto& id : deps_.workspace->windowOrderedAppIds())
            preference.push_back(std::move(id));
        if (const auto f = deps_.workspace->frontmostApp(); f && !f->appId.empty()) front = f->appId;
    }
    const std::optional<std::string> own =
        deps_.ownAppId.empty() ? std::nullopt : std::optional<std::string>(deps_.ownAppId);
    selection_ = RunningApplicationListBuilder::build(descriptors, preference, front, own);
    // Has to happen now, while the front application still holds its focus; after a switch the
    // focused element would be another one.
    snapshots_ = captureApplicationFocusSnapshots(selection_->applications);
    // Runs 254, 255, 1: the wrap leaves out 0.
    requestID_ = requestID_ == 255 ? 1 : std::uint8_t(requestID_ + 1);
    const DeviceDisplayLanguage lang = language();
    ApplicationSwitcherPresentation p;
    p.requestID = requestID_;
    p.title = ApplicationSwitcherPresentation::titleText(lang);
    p.footer = ApplicationSwitcherPresentation::footerText(lang);
    for (const auto& app : selection_->applications)
        p.items.push_back(app.name);
    const int n = int(p.items.size());
    // The empty list needs its own case because std::clamp requires low <= high, and n - 1 would
    // be -1. With 3 items an index of 5 becomes 2.
    p.selectedIndex = std::uint8_t(n == 0 ? 0 : std::clamp(selection_->selectedIndex, 0, n - 1));
    logLine("application list open count=" + std::to_string(n) +
            " selected=" + std::to_string(p.selectedIndex));
    deps_.link->sendApplicationSwitcher(p);
    restartSwitcherTimeout();
}

// Every turn of the dial starts the full time again. The handle is reset first inside the
// callback, so that the close that follows does not cancel a timer that has already fired.
void DeviceActionModeController::restartSwitcherTimeout() {
    cancel(switcherTimeout_);
    switcherTimeout_ = after(kSwitcherTimeout, [this] {
        switcherTimeout_.reset();
        closeApplicationSwitcher(true);
    });
}

// Works only while a list is open. Turning dial D moves the selection and tapping it activates the
// choice; a tap of button C closes the list without activating. The end of a hold on button C also
// closes it, but sends the device no exit message.
void DeviceActionModeController::handleApplicationSwitcherEvent(const DeviceActionEvent& event) {
    if (!selection_) return;
    using C = DeviceActionControl;
    using G = DeviceActionGesture;
    if (event.control == C::dialD && event.gesture == G::rotate) {
        if (selection_->applications.empty()) return;
        selection_ = selection_->moving(event.delta);
        restartSwitcherTimeout();
    } else if (event.control == C::dialD && event.gesture == G::tap) {
        const int i = selection_->selectedIndex;
        if (i >= 0 && i < int(selection_->applications.size()))
            activateApplication(selection_->applications[i]);
        // Must come after the activation, which still looks up snapshots_; closing clears them.
        closeApplicationSwitcher(true);
    } else if (event.control == C::buttonC && event.gesture == G::tap) {
        closeApplicationSwitcher(true);
    } else if (event.control == C::buttonC && event.gesture == G::holdEnd) {
        closeApplicationSwitcher(false);
    }
}

// May be called repeatedly: once selection_ is empty only the timer is cancelled and no second
// exit message goes out. The exit carries the request id under which the list was opened.
void DeviceActionModeController::closeApplicationSwitcher(bool notifyDevice) {
    cancel(switcherTimeout_);
    if (!selection_) return;
    selection_.reset();
    snapshots_.clear();
    if (notifyDevice && deps_.link && deps_.link->present())
        deps_.link->sendApplicationSwitcherExit(requestID_);
}

void DeviceActionModeController::activateApplication(const RunningApplicationDescriptor& application) {
    std::optional<RunningApp> running;
    if (deps_.workspace) {
        // Asked anew, because an application can quit or restart while the list is on display.
        const auto apps = deps_.workspace->runningApps();
        for (const auto& a : apps)
            if (a.pid == application.processIdentifier) running = a;
        // The process id is gone, so an instance with the same application id, compared without
        // regard to case, is taken instead.
        if (!running)
            for (const auto& a : apps)
                if (utf8::foldCase(a.appId) == utf8::foldCase(application.bundleIdentifier)) {
                    running = a;
                    break;
                }
    }
    if (!running) {
        logLine("selected application quit before activation bundle=" + application.bundleIdentifier);
        return;
    }
    // Looked up by the running process id: a restarted application has a new one and finds no
    // snapshot, so its old element is not used.
    const auto snapshot = snapshots_.find(running->pid);
    // A restore still waiting from an earlier choice would otherwise act during this switch.
    cancel(focusRestore_);
    const bool ns = deps_.workspace->activate(running->pid);
    // No forced front-process call exists here: the window manager's activation is the one way.
    const bool forced = false;
    if (!ns && !forced) logLine("application activation failed bundle=" + application.bundleIdentifier);
    logLine("application activation bundle=" + application.bundleIdentifier + " ns=" + (ns ? "YES" : "NO") +
            " forced=" + (forced ? "YES" : "NO"));
    if (snapshot == snapshots_.end()) return;
    // Copies, because the caller clears snapshots_ right after this method returns while the
    // timers below still need the data.
    const FocusSnapshot kept = snapshot->second;
    const RunningApp app = *running;
    // Once the window manager made it active; otherwise it is asked once more first.
    focusRestore_ = after(kFocusRestoreDelay, [this, kept, app] {
        focusRestore_.reset();
        const auto front = deps_.workspace ? deps_.workspace->frontmostApp() : std::nullopt;
        if (front && front->pid == app.pid) return restoreApplicationFocus(kept, app);
        if (deps_.workspace) deps_.workspace->activate(app.pid);
        focusRestore_ = after(kFocusRestoreRetryDelay, [this, kept, app] {
            focusRestore_.reset();
            restoreApplicationFocus(kept, app);
        });
    });
}

std::map<int, DeviceActionModeController::FocusSnapshot>
DeviceActionModeController::captureApplicationFocusSnapshots(
    const std::vector<RunningApplicationDescriptor>& applications) {
    // Holds at most one entry, for the application that has the focus now; the other listed
    // applications get none and are later only activated. A password field leaves an entry marked
    // secure without its element, which restoreApplicationFocus() then skips.
    std::map<int, FocusSnapshot> out;
    // Without trust nothing of another application's focus is read.
    if (!deps_.accessibility || !deps_.accessibility->isTrusted()) return out;
    const auto focused = deps_.accessibility->focusedApplication();
    if (!focused) return out;
    for (const auto& app : applications) {
        if (app.processIdentifier != focused->pid) continue;
        FocusSnapshot s;
        s.processIdentifier = app.processIdentifier;
        if (const auto element = deps_.accessibility->focusedElement()) {
            s.elementSubrole = element->subrole;
            s.secure = isSecure(*element);
            if (!s.secure) s.element = element;
        }
        out[app.processIdentifier] = s;
    }
    return out;
}

// Checks the front application again, since the user may have moved on during the delay. An
// unknown front application counts as stale, and the element must belong to the same process as
// the application.
void DeviceActionModeController::restoreApplicationFocus(const FocusSnapshot& snapshot,
                                                         const RunningApp& application) {
    const auto front = deps_.workspace ? deps_.workspace->frontmostApp() : std::nullopt;
    const bool stale =
        !front || front->pid != application.pid || snapshot.processIdentifier != application.pid;
    if (stale || snapshot.secure) {
        logLine("skip stale/secure focus restore bundle=" +
                (application.appId.empty() ? "<none>" : application.appId));
        return;
    }
    // The window came forward with the activation (the window manager raises the application's
    // last active window); the element recorded in it takes the keyboard focus back.
    if (!snapshot.element || snapshot.element->pid != application.pid || !deps_.accessibility) return;
    const bool focused = deps_.accessibility->setFocused(*snapshot.element);
    logLine("restored application focus bundle=" + application.appId + " status=" + (focused ? "0" : "-1"));
}

// ---------------------------------------------------------------------------------------------
// The window manager's switcher

void DeviceActionModeController::beginNativeApplicationSwitcher() {
    // A second start would overwrite the handles of the running timers and press Tab once more.
    if (nativeSwitcherActive_) return;
    nativeSwitcherActive_ = true;
    if (!deps_.keys) return;
    if (deps_.keys->ensureTrusted("setModifierKey")) deps_.keys->holdSwitcherKey(true);
    // Alt is held: Tab alone steps the switcher (a Tab with its own Alt would let Alt go).
    deps_.keys->pressKeyCombo(kTabKey, 0);
    std::weak_ptr<int> alive = alive_;
    // The first Tab was pressed above at once; this timer supplies the following steps until the
    // end or the limit.
    nativeSwitcherTimer_ = clock_.repeating(kNativeSwitcherStep, [this, alive] {
        if (alive.lock() && deps_.keys) deps_.keys->pressKeyCombo(kTabKey, 0);
    });
    // A lost release must not leave Alt held: every key typed would become a shortcut.
    nativeSwitcherLimit_ = after(kNativeSwitcherLimit, [this] {
        nativeSwitcherLimit_.reset();
        logLine("application switcher released after " + std::to_string(kNativeSwitcherLimit.count() / 1000) +
                " s without the button's release");
        endNativeApplicationSwitcher();
    });
}

void DeviceActionModeController::endNativeApplicationSwitcher() {
    // The repeating Tab stops before Alt is let go, so that no stray Tab reaches the chosen
    // application. The flag makes a second end, or one without a start, release nothing.
    cancel(nativeSwitcherTimer_);
    cancel(nativeSwitcherLimit_);
    if (!nativeSwitcherActive_) return;
    nativeSwitcherActive_ = false;
    if (deps_.keys && deps_.keys->ensureTrusted("setModifierKey")) deps_.keys->holdSwitcherKey(false);
}

}  // namespace kh
