// One toggle per press of a key bound to the toggle command, with the request patterns desktops
// produce: a held key's first repeat after the repeat delay (on time, late, or a long delay the
// user chose), then a run per repeat; separate presses, taps and presses soon after a long hold.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kh
