#pragma once
// One press of a key bound to the toggle command is one toggle, however long the key is held. The
// desktop runs the command again at every key repeat: the first repeat one repeat delay after the
// press (measured on KWin 5.27: 0.64-0.68 s after the first run, KDE's delay being 0.6 s; GNOME's
// 0.5 s; the user may set a longer one), then one run per repeat (every 40 ms at 25 per second; on a
// loaded 2-core machine KWin's repeats came up to 164 ms apart).
//
// Runs are timed by when the desktop made the command's process (it says so in its request), not by
// when the program got going or its request reached this object: on a busy machine a run takes a
// varying time, up to seconds, to load, start and connect, and the main thread that hands the
// requests over may itself be busy for longer than the repeat pace (the press has just started a
// dictation), so the arrivals of one hold can be spaced like separate presses although the desktop
// ran the command at the key's repeat rate. A request without a start time is timed by its arrival.
//
// A run started within kRepeatWindow of the latest one is the same press, as is one started before
// a run already seen (requests may arrive out of order). A run started later than that but within
// kLongestRepeatDelay may still be a held key's first repeat, late because the desktop or this
// machine was slow or the user chose a long delay: it toggles only when no run started within
// kRepeatPace after it (or just before it, overtaken on its way); one that did is the key held and
// repeating, the same press. A run started earlier than that, arriving while the late one is
// undecided, belongs to a press already counted and decides nothing about it. A new press of
// the key cannot repeat that soon: its own first repeat is a repeat delay away. Whether such a run
// exists is known once it has arrived: the decision waits kRepeatPace after the late run arrived
// (the next run, started at most kRepeatPace later, takes about as long to arrive), and then for as
// long as requests are still waiting to be handed over (`requestWaiting`: connected but not yet
// read, or read but not yet delivered), at most kLongestDecisionWait after the late run arrived.
// Main thread; timed by `clock`.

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
    static constexpr std::chrono::milliseconds kWaitingRecheck{20};
    static constexpr std::chrono::milliseconds kLongestDecisionWait{1500};

    // `toggle` runs once per press; `clock` must outlive this object. `requestWaiting` (may be
    // empty): whether a request of the command has reached the instance and not yet this object.
    TogglePresses(Clock& clock, std::function<void()> toggle, std::function<bool()> requestWaiting = {});
    ~TogglePresses();
    TogglePresses(const TogglePresses&) = delete;
    TogglePresses& operator=(const TogglePresses&) = delete;

    // The toggle command reached the instance once; `started`: when that run of the command started
    // (absent: now). A start later than now counts as now.
    void request(std::optional<MonoTime> started = std::nullopt);

private:
    void decideLate();
    void toggleLate();

    Clock& clock_;
    std::function<void()> toggle_;
    std::function<bool()> requestWaiting_;
    std::optional<MonoTime> latest_;  // the start of the latest run
    TimerId pending_ = 0;             // a late run waiting to see whether the key repeats
    MonoTime lateArrived_{};          // when that late run arrived
};

}  // namespace kh
