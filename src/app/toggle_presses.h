#pragma once
// One press of a key bound to the toggle command is one toggle, however long the key is held. The
// desktop runs the command again at every key repeat: the first repeat one repeat delay after the
// press (measured on KWin 5.27: 0.64-0.68 s after the first run, KDE's delay being 0.6 s; GNOME's
// 0.5 s; the user may set a longer one), then one run per repeat (every 40 ms at 25 per second).
// A request within kRepeatWindow of the latest one is the same press. A request later than that
// but within kLongestRepeatDelay may still be a held key's first repeat, late because the desktop
// or this machine was slow or the user chose a long delay: it toggles only when no other request
// follows within kRepeatPace; when one does, the key is held and repeating, and it is the same
// press. A new press of the key cannot repeat that soon: its own first repeat is a repeat delay
// away. Main thread; timed by `clock`.

#include <chrono>
#include <functional>
#include <optional>

#include "base/clock.h"

namespace kh {

class TogglePresses {
public:
    static constexpr std::chrono::milliseconds kRepeatWindow{750};
    static constexpr std::chrono::milliseconds kLongestRepeatDelay{2000};
    static constexpr std::chrono::milliseconds kRepeatPace{250};

    // `toggle` runs once per press; `clock` must outlive this object.
    TogglePresses(Clock& clock, std::function<void()> toggle);
    ~TogglePresses();
    TogglePresses(const TogglePresses&) = delete;
    TogglePresses& operator=(const TogglePresses&) = delete;

    // The toggle command reached the instance once.
    void request();

private:
    Clock& clock_;
    std::function<void()> toggle_;
    std::optional<MonoTime> latest_;
    TimerId pending_ = 0;  // a late request waiting to see whether the key repeats
};

}  // namespace kh
