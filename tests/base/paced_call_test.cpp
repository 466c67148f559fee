// The paced call on virtual time: bursts join into one call a pace after their first request,
// a steady stream of requests costs one call per pace, and a destroyed PacedCall never calls.

#include "base/paced_call.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kh {
namespace {

using namespace std::chrono_literals;

// The expected times in the table depend on this value: a request at 5 ms is answered at 105 ms.
constexpr Millis kPace{100};

// Notes when each call happens, in virtual milliseconds since construction. `start` reads `clock`,
// so it must be declared after it.
struct Recorder {
    FakeClock clock;
    MonoTime start = clock.monotonic();
    std::vector<Millis> calls;
    void record() { calls.push_back(std::chrono::duration_cast<Millis>(clock.monotonic() - start)); }
};

struct BurstCase {
    const char* name;
    std::vector<Millis> requestsAt;  // moments of the requests, in order
    Millis runUntil;
    std::vector<Millis> callsAt;
};

class PacedCallBursts : public ::testing::TestWithParam<BurstCase> {};

TEST_P(PacedCallBursts, CallsOncePerPaceAfterTheFirstRequestOfEachBurst) {
    const BurstCase& c = GetParam();
    Recorder r;
    PacedCall call(r.clock, kPace, [&] { r.record(); });
    Millis now{0};
    for (const Millis at : c.requestsAt) {
        // The clock moves by the difference to the previous request, so `requestsAt` must not go
        // backwards. A timer due at the end of the step has fired before request() runs: with
        // requests at 0 and 100 ms, the second misses the call at 100 and gets its own at 200.
        r.clock.advance(at - now);
        now = at;
        call.request();
    }
    r.clock.advance(c.runUntil - now);
    EXPECT_EQ(r.calls, c.callsAt);
    EXPECT_FALSE(call.pending());
}

// In steadyStream the request at 0 sets the call at 100, which also covers 40 and 80; 120 sets
// 220, and 240 sets 340. Later requests in a pace do not postpone its call.
INSTANTIATE_TEST_SUITE_P(
    Table, PacedCallBursts,
    ::testing::Values(BurstCase{"none", {}, 1s, {}}, BurstCase{"one", {0ms}, 1s, {100ms}},
                      BurstCase{"burstAtOnce", {5ms, 5ms, 5ms, 5ms}, 1s, {105ms}},
                      BurstCase{"burstWithinThePace", {0ms, 30ms, 60ms, 99ms}, 1s, {100ms}},
                      BurstCase{"requestAtTheMomentOfTheCall", {0ms, 100ms}, 1s, {100ms, 200ms}},
                      BurstCase{"twoBursts", {0ms, 50ms, 400ms, 450ms}, 1s, {100ms, 500ms}},
                      BurstCase{"steadyStream",
                                {0ms, 40ms, 80ms, 120ms, 160ms, 200ms, 240ms, 280ms, 320ms},
                                1s,
                                {100ms, 220ms, 340ms}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PacedCall, ARequestMadeDuringTheCallStartsTheNextPace) {
    Recorder r;
    // Declared before it is filled because the callback reaches the object through this variable.
    std::unique_ptr<PacedCall> call;
    call = std::make_unique<PacedCall>(r.clock, kPace, [&] {
        r.record();
        // A request made here must count as new and not join the call now running, or the chain
        // would end after 100 ms. The limit of three ends it well before the clock reaches 1 s.
        if (r.calls.size() < 3) call->request();
    });
    call->request();
    r.clock.advance(1s);
    EXPECT_EQ(r.calls, (std::vector<Millis>{100ms, 200ms, 300ms}));
}

TEST(PacedCall, DestroyedWhilePendingNeverCallsAndLeavesNoTimer) {
    Recorder r;
    auto call = std::make_unique<PacedCall>(r.clock, kPace, [&] { r.record(); });
    call->request();
    EXPECT_TRUE(call->pending());
    EXPECT_EQ(r.clock.pendingTimers(), 1u);
    r.clock.advance(50ms);
    // Destroyed halfway through the pace, with its timer still waiting in the clock.
    call.reset();
    EXPECT_EQ(r.clock.pendingTimers(), 0u);
    r.clock.advance(1s);
    EXPECT_TRUE(r.calls.empty());
}

TEST(PacedCall, DestroyedAfterItsCallCancelsNothingElse) {
    Recorder r;
    int other = 0;
    auto call = std::make_unique<PacedCall>(r.clock, kPace, [&] { r.record(); });
    call->request();
    r.clock.advance(kPace);
    // Set after the paced timer has fired. If the destructor cancelled this one by mistake,
    // `other` would stay 0.
    r.clock.singleShot(50ms, [&] { ++other; });
    call.reset();
    r.clock.advance(1s);
    EXPECT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(other, 1);
}

}  // namespace
}  // namespace kh
