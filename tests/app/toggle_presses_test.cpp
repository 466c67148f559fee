// One toggle per press of a key bound to the toggle command, with the request patterns desktops
// produce: a held key's first repeat after the repeat delay (on time, late, or a long delay the
// user chose), then a run per repeat; separate presses, taps and presses soon after a long hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/toggle_presses.h"
#include "base/clock.h"

namespace kh {
namespace {

using std::chrono::milliseconds;

// Requests from `from` to `to` every `every` ms (the repeats of a held key), `to` included.
std::vector<int> repeats(int from, int to, int every = 40) {
    std::vector<int> out;
    for (int t = from; t <= to; t += every)
        out.push_back(t);
    return out;
}

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(TogglePressesTest, EachPressTogglesOnceHoweverLongItIsHeld) {
    struct Case {
        const char* what;
        std::vector<int> requests;  // ms from the first
        std::vector<int> toggles;   // ms from the first
    };
    const Case cases[] = {
        // As measured on KWin 5.27: the first repeat 0.66 s after the press.
        {"held 1.5 s, first repeat on time", join({{0}, repeats(660, 1500)}), {0}},
        {"held 3 s", join({{0}, repeats(660, 3000)}), {0}},
        // The first repeat late (a slow machine), or a longer delay set by the user.
        {"held, first repeat late", join({{0}, repeats(800, 1500)}), {0}},
        {"held, repeat delay 1.5 s", join({{0}, repeats(1500, 3000)}), {0}},
        {"two presses, each held", join({{0}, repeats(660, 1500), {4000}, repeats(4660, 5500)}), {0, 4000}},
        // A new press soon after the previous: a tap toggles once it is clear that nothing repeats.
        {"tap, tap 1 s later", {0, 1000}, {0, 1250}},
        {"tap, press 1 s later held", join({{0, 1000}, repeats(1660, 2500)}), {0, 1250}},
        {"held, pressed again 1 s after letting go", join({{0}, repeats(660, 1500), {2500}}), {0, 2750}},
        {"tap, tap 2.5 s later", {0, 2500}, {0, 2500}},
        // Closer than the repeat window: one press, as before.
        {"tap, tap 0.5 s later", {0, 500}, {0}},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        const MonoTime start = clock.monotonic();
        std::vector<int> toggled;
        TogglePresses presses(clock, [&] {
            toggled.push_back(static_cast<int>(
                std::chrono::duration_cast<milliseconds>(clock.monotonic() - start).count()));
        });
        int at = 0;
        for (int t : c.requests) {
            clock.advance(milliseconds(t - at));
            at = t;
            presses.request();
        }
        clock.advance(milliseconds(5000));
        EXPECT_EQ(toggled, c.toggles) << c.what;
    }
}

// On a busy machine the runs of one hold reach the instance at other spacings than the desktop ran
// them: each run takes its own time to start and connect, and the main thread that hands the
// requests over may be busy (the press has just started a dictation) while the repeats queue up.
// Runs are timed by when they started; a late run's decision waits while requests are still on
// their way to this object.
TEST(TogglePressesTest, RunsAreTimedByTheirStartAndTheDecisionWaitsForRequestsOnTheirWay) {
    struct Run {
        int started;  // ms from the first run's start
        int arrived;  // ms from the same start
    };
    struct Case {
        const char* what;
        std::vector<Run> runs;
        std::vector<std::pair<int, int>> waiting;  // [from, to): a request is on its way
        std::vector<int> toggles;                  // ms from the first start
    };
    // A held key's runs every `every` ms from `from` to `to`, arriving `late` ms after they started.
    auto held = [](int from, int to, int late, int every = 40) {
        std::vector<Run> out;
        for (int t = from; t <= to; t += every)
            out.push_back({t, t + late});
        return out;
    };
    auto join = [](std::initializer_list<std::vector<Run>> parts) {
        std::vector<Run> out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Case cases[] = {
        // The first repeat ran on time (0.66 s) but reached the instance at 1 s, and the next one
        // 0.3 s after that: timed by arrival the first repeat looked late and alone.
        {"held, repeats handed over late and far apart",
         join({{{0, 0}, {660, 1000}, {700, 1300}}, held(740, 1500, 570)}),
         {},
         {0}},
        // Runs reach the instance out of the order they started in.
        {"held, runs arriving out of order",
         join({{{0, 0}, {700, 720}, {660, 730}, {780, 790}, {740, 800}}, held(820, 1500, 10)}),
         {},
         {0}},
        // A long repeat delay (0.9 s): the first repeat is late; the next one started 40 ms after
        // it but is still on its way (connected at 1.19 s, handed over at 1.3 s) when the repeat
        // pace is up.
        {"held, repeat delay 0.9 s, the next repeat on its way at the decision",
         join({{{0, 0}, {900, 950}, {940, 1300}}, held(980, 2000, 330)}),
         {{1190, 1301}},
         {0}},
        // A second press 1 s after a tap toggles once nothing more is on its way.
        {"tap, tap 1 s later, a request on its way until 1.6 s",
         {{0, 0}, {1000, 1000}},
         {{1000, 1600}},
         {0, 1610}},
        // Something that stays on its way (a connection that sends nothing) delays the decision a
        // bounded time.
        {"tap, tap 1 s later, a connection that never sends",
         {{0, 0}, {1000, 1000}},
         {{1000, 100000}},
         {0, 2510}},
        // A run that started before the late one (overtaken on its way here) arrives while the
        // late one is undecided: it belongs to the press already counted and decides nothing.
        {"tap, tap 1 s later, an earlier run arriving while that is still undecided",
         {{0, 0}, {1000, 1000}, {40, 1100}},
         {},
         {0, 1250}},
        {"tap, tap 1.5 s later, a run of the first press arriving after it",
         {{0, 0}, {1500, 1500}, {300, 1520}},
         {},
         {0, 1750}},
        // One started just before it is the same repeating key, whichever arrives first.
        {"held, the first late repeat overtaken by the next", {{0, 0}, {1500, 1500}, {1460, 1600}}, {}, {0}},
        // A late run followed by one started well after the repeat pace: the late run was a press.
        {"tap, tap 1 s later, another tap 0.4 s after it while that is still undecided",
         {{0, 0}, {1000, 1000}, {1400, 1420}},
         {{1000, 1420}},
         {0, 1420}},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        const MonoTime start = clock.monotonic();
        auto sinceStart = [&] {
            return static_cast<int>(
                std::chrono::duration_cast<milliseconds>(clock.monotonic() - start).count());
        };
        std::vector<int> toggled;
        TogglePresses presses(
            clock, [&] { toggled.push_back(sinceStart()); },
            [&] {
                const int now = sinceStart();
                for (const auto& [from, to] : c.waiting)
                    if (now >= from && now < to) return true;
                return false;
            });
        std::vector<Run> byArrival = c.runs;
        std::stable_sort(byArrival.begin(), byArrival.end(),
                         [](const Run& a, const Run& b) { return a.arrived < b.arrived; });
        int at = 0;
        for (const Run& run : byArrival) {
            clock.advance(milliseconds(run.arrived - at));
            at = run.arrived;
            presses.request(start + milliseconds(run.started));
        }
        clock.advance(milliseconds(5000));
        EXPECT_EQ(toggled, c.toggles) << c.what;
    }
}

// A start time still to come (another clock, a wrong one) counts as the arrival.
TEST(TogglePressesTest, AStartTimeStillToComeCountsAsTheArrival) {
    FakeClock clock;
    int toggles = 0;
    TogglePresses presses(clock, [&] { ++toggles; });
    presses.request(clock.monotonic() + std::chrono::hours(1));
    clock.advance(milliseconds(3000));
    // Had the first run counted as started an hour from now, this one would be "before" it.
    presses.request(clock.monotonic());
    clock.advance(milliseconds(5000));
    EXPECT_EQ(toggles, 2);
}

}  // namespace
}  // namespace kh
