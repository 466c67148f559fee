#pragma once
// The dictation hotkey: Left Alt (the stored numbering's Left Option) held alone with one other
// key, by default "1". A matching key-down never reaches the application in front and toggles
// recording; everything else passes. While the key cannot be taken (another program holds it)
// the manager retries every 2 s, so the hotkey starts to work without a restart.
//
// Lives on the main thread. The settings "hotkeyKeyCode" and "hotkeyEnabled" are read at every
// key-down; a change re-registers the key, so a disabled hotkey lets every key-down pass.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "platform/global_hotkey.h"

namespace kh {

class SettingsStore;

class GlobalHotkeyManager : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRetryInterval{2000};

    // `hotkey`, `settings` and `clock` must outlive the manager.
    GlobalHotkeyManager(GlobalHotkey& hotkey, SettingsStore& settings, Clock& clock,
                        QObject* parent = nullptr);
    ~GlobalHotkeyManager() override;

    // Called (posted to the main thread) for every matching key-down; the voice manager's toggle.
    void setToggleHandler(std::function<void()> onToggle) { onToggle_ = std::move(onToggle); }
    // Whether this process may observe input (for the failure line); default: yes.
    void setTrustCheck(std::function<bool()> isTrusted) { isTrusted_ = std::move(isTrusted); }
    // The frontmost application's identifier for the key-down trace; default: unknown.
    void setFrontAppProvider(std::function<std::string()> frontApp) { frontApp_ = std::move(frontApp); }

    void start();
    bool isActive() const { return isActive_; }
    std::int64_t retryAttemptCount() const { return retryAttemptCount_; }

    std::int64_t hotkeyKeyCode() const;
    bool hotkeyEnabled() const;
    // The key the desktop bound to our registration, as it names it ("Alt+3"); empty while nothing
    // is registered or where the key is the stored one as such (see GlobalHotkey).
    std::string boundKeyDescription() const;

signals:
    void isActiveChanged(bool active);
    // The desktop bound another key (the user changed it in the desktop's shortcut settings).
    void boundKeyChanged();

private:
    bool tryInstall();
    void scheduleRetry();
    void uninstall();
    void setActive(bool active);
    void onEvent(const HotkeyEvent& event);
    void onSettingChanged(const QString& key);

    GlobalHotkey& hotkey_;
    SettingsStore& settings_;
    Clock& clock_;
    std::function<void()> onToggle_;
    std::function<bool()> isTrusted_;
    std::function<std::string()> frontApp_;

    bool started_ = false;
    bool isActive_ = false;
    HotkeyId registration_ = 0;
    std::int64_t registeredKeyCode_ = -1;
    TimerId retryTimer_ = 0;
    std::int64_t retryAttemptCount_ = 0;
    bool hasLoggedFailure_ = false;
    bool loggedUnavailable_ = false;
};

}  // namespace kh
