/*
 * Keeps one key registered with the hotkey backend and turns its key-downs into toggle calls. Both
 * start() and a change of the settings lead to tryInstall, which gives up the old registration
 * before it asks for a new one. A refusal arms a one-shot timer that calls tryInstall again.
 * Accepted presses are posted to the event loop instead of being handled inside the backend's
 * callback.
 */
#include "voice/capture/global_hotkey_manager.h"

#include <QMetaObject>

#include <cstdio>

#include "base/debug_log.h"
#include "base/settings.h"
#include "voice/capture/hotkey_match.h"

namespace kh {

GlobalHotkeyManager::GlobalHotkeyManager(GlobalHotkey& hotkey, SettingsStore& settings, Clock& clock,
                                         QObject* parent)
    : QObject(parent), hotkey_(hotkey), settings_(settings), clock_(clock) {
    connect(&settings_, &SettingsStore::changed, this, &GlobalHotkeyManager::onSettingChanged);
    hotkey_.setBindingChangedHandler([this] { emit boundKeyChanged(); });
}

GlobalHotkeyManager::~GlobalHotkeyManager() {
    // The backend and the clock outlive this object and hold callbacks that capture `this`, so all
    // of them are withdrawn here.
    hotkey_.setBindingChangedHandler({});
    if (retryTimer_) clock_.cancel(retryTimer_);
    uninstall();
}

std::string GlobalHotkeyManager::boundKeyDescription() const {
    return registration_ ? hotkey_.boundKeyDescription(registration_) : std::string();
}

std::int64_t GlobalHotkeyManager::hotkeyKeyCode() const {
    return settings_.intValue("hotkeyKeyCode", kDefaultHotkeyKeyCode);
}

bool GlobalHotkeyManager::hotkeyEnabled() const {
    return settings_.boolValue("hotkeyEnabled", true);
}

void GlobalHotkeyManager::start() {
    // Calling this again while active changes nothing; while retries are running it resets their
    // count and tries at once.
    if (isActive_) return;
    started_ = true;
    retryAttemptCount_ = 0;
    hasLoggedFailure_ = false;
    if (retryTimer_) clock_.cancel(retryTimer_);
    retryTimer_ = 0;
    tryInstall();
}

bool GlobalHotkeyManager::tryInstall() {
    // No retry is scheduled on this path: only another start() or a relevant settings change tries
    // again.
    if (!hotkey_.available()) {
        if (!loggedUnavailable_)
            DebugLog::log("[GlobalHotkeyManager] global hotkey unavailable: " + hotkey_.unavailableReason());
        loggedUnavailable_ = true;
        setActive(false);
        return false;
    }
    uninstall();
    const std::int64_t keyCode = hotkeyKeyCode();
    std::string error;
    // A disabled hotkey takes no key, so every key-down reaches the application in front.
    if (hotkeyEnabled()) {
        // The stored value has 64 bits and is narrowed to 16 below. Without the check 65554 would
        // wrap to 18 and take the wrong key.
        if (keyCode >= 0 && keyCode <= 0xFFFF) {
            registration_ = hotkey_.registerHotkey(
                HotkeySpec{static_cast<std::uint16_t>(keyCode), KeyModifier::option},
                [this](const HotkeyEvent& e) { onEvent(e); }, &error);
        } else {
            error = "key code out of range";
        }
        if (registration_ == 0) {
            // One pair of log lines covers a whole run of refusals; success or start() resets the
            // flag.
            if (!hasLoggedFailure_) {
                const bool trusted = isTrusted_ ? isTrusted_() : true;
                DebugLog::log(std::string("[GlobalHotkeyManager] tapCreate failed ax=") +
                              (trusted ? "Y" : "N") + " — will auto-retry every 2s until success");
                DebugLog::log("[GlobalHotkeyManager] key grab refused: " + error);
                hasLoggedFailure_ = true;
            }
            setActive(false);
            scheduleRetry();
            return false;
        }
        registeredKeyCode_ = keyCode;
    }
    // A disabled hotkey gets here too, so active can be true while registration_ is 0.
    setActive(true);
    if (retryAttemptCount_ > 0)
        DebugLog::log("[GlobalHotkeyManager] tapCreate succeeded after " +
                      std::to_string(retryAttemptCount_) + " retries");
    retryAttemptCount_ = 0;
    hasLoggedFailure_ = false;
    return true;
}

void GlobalHotkeyManager::scheduleRetry() {
    if (retryTimer_) clock_.cancel(retryTimer_);
    retryTimer_ = clock_.singleShot(kRetryInterval, [this] {
        // The id is cleared first because this timer has already fired, and a new refusal in
        // tryInstall would otherwise cancel it.
        retryTimer_ = 0;
        ++retryAttemptCount_;
        tryInstall();
    });
}

void GlobalHotkeyManager::uninstall() {
    if (registration_ != 0) hotkey_.unregisterHotkey(registration_);
    registration_ = 0;
    registeredKeyCode_ = -1;
}

void GlobalHotkeyManager::setActive(bool active) {
    if (isActive_ == active) return;
    isActive_ = active;
    emit isActiveChanged(active);
}

void GlobalHotkeyManager::onSettingChanged(const QString& key) {
    if (key != QLatin1String("hotkeyEnabled") && key != QLatin1String("hotkeyKeyCode")) return;
    if (!started_) return;
    const bool wantGrab = hotkeyEnabled();
    // Nothing to do if the registration already fits: disabled with no key held, or enabled with
    // the same code. Disabling during a retry also returns here, and the pending timer then finds
    // the hotkey disabled and stops retrying.
    if (wantGrab == (registration_ != 0) && (!wantGrab || registeredKeyCode_ == hotkeyKeyCode())) return;
    if (retryTimer_) clock_.cancel(retryTimer_);
    retryTimer_ = 0;
    tryInstall();
}

void GlobalHotkeyManager::onEvent(const HotkeyEvent& event) {
    if (!event.pressed) return;
    const std::int64_t keyCode = hotkeyKeyCode();
    // Traced before the modifier test, so presses with the wrong modifiers and repeats are logged
    // too.
    if (settings_.boolValue("keyDownTraceEnabled", false) && event.keyCode == keyCode) {
        char flags[32];
        std::snprintf(flags, sizeof flags, "0x%llX", static_cast<unsigned long long>(event.flags));
        std::string front = frontApp_ ? frontApp_() : std::string();
        DebugLog::log("[keyDown] keyCode=" + std::to_string(event.keyCode) + " flags=" + flags +
                      " frontApp=" + (front.empty() ? "<unknown>" : front));
    }
    if (!hotkeyEnabled() || !hotkeyMatches(event.keyCode, event.flags, keyCode)) return;
    // A held key repeats its key-down many times a second; only the first press toggles.
    if (event.isRepeat) return;
    // Queued with `this` as context, so a press still waiting when the manager is destroyed is
    // dropped.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (onToggle_) onToggle_();
        },
        Qt::QueuedConnection);
}

}  // namespace kh
