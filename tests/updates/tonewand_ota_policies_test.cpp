/*
 * Drives the small rule objects behind a firmware transfer: a time-out retry counter, the window
 * of sent and acknowledged offsets, the record of an aborted target, and the states that permit a
 * resume or count as a good boot. They are plain values changed by direct calls, with no device or
 * timer, so the order of calls alone decides each result.
 */
#include "updates/tonewand_ota_policies.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using S = TonewandOTAState;

TEST(TonewandOTAPoliciesTest, RetryCounterAllowsThreeRetries) {
    TonewandOTARetryPolicy p;
    int attempts = 1;
    // allowRetry() uses up one retry each time it returns true: three successes take attempts from
    // 1 to 4, and the fourth call ends the loop.
    while (p.allowRetry())
        ++attempts;
    EXPECT_EQ(attempts, 4);
    TonewandOTARetryPolicy two{2};
    EXPECT_TRUE(two.allowRetry());
    EXPECT_EQ(two.timeoutRetries, 3);
    EXPECT_FALSE(two.allowRetry());
}

TEST(TonewandOTAPoliciesTest, WindowRules) {
    TonewandOTATransferWindow w;
    w.restart(4096);
    EXPECT_EQ(w, (TonewandOTATransferWindow{4096, 4096, 4096}));
    EXPECT_TRUE(w.canStartBurst());
    // noteSent() takes the absolute end offset, not a chunk length. After both calls 480 bytes
    // past 4,096 are unacknowledged, so no burst may start until acknowledge() catches up.
    w.noteSent(4096 + 240);
    w.noteSent(4096 + 480);
    EXPECT_FALSE(w.canStartBurst());
    EXPECT_FALSE(w.acknowledge(1000));  // below: nothing moves
    EXPECT_EQ(w.acknowledgedOffset, 4096);
    EXPECT_TRUE(w.acknowledge(999999));  // above what was sent: up to sendOffset only
    EXPECT_EQ(w.acknowledgedOffset, 4096 + 480);
    EXPECT_TRUE(w.canStartBurst());

    // A time-out armed for 4,096 that fires after a burst moved sendOffset to 8,192 is stale.
    TonewandOTATransferWindow t{0, 4096, 4096};
    EXPECT_TRUE(t.timeoutCounts(4096));
    t.acknowledge(4096);
    t.noteSent(8192);
    EXPECT_FALSE(t.timeoutCounts(4096));
    EXPECT_TRUE(t.timeoutCounts(8192));
}

TEST(TonewandOTAPoliciesTest, AbortRecord) {
    TonewandOTAAbortState s;
    EXPECT_FALSE(blocksTransfer(s, std::string("A")));
    s.targetPeripheralID = "A";
    EXPECT_FALSE(blocksTransfer(s, std::nullopt));
    EXPECT_TRUE(blocksTransfer(s, std::string("A")));
    // An ID that does not match must leave the record in place for its own device.
    EXPECT_FALSE(consumeIfPending(s, std::string("B")));
    EXPECT_EQ(s.targetPeripheralID, "A");
    EXPECT_TRUE(consumeIfPending(s, std::string("A")));
    EXPECT_FALSE(s.targetPeripheralID);
}

TEST(TonewandOTAPoliciesTest, ResumeAndBootRules) {
    for (S s :
         {S::idle, S::prepared, S::receiving, S::validating, S::rebootPending, S::rebooted, S::confirmed}) {
        EXPECT_EQ(TonewandOTAResumePolicy::canResumeAfterFinish(s), s == S::prepared || s == S::receiving);
        EXPECT_EQ(TonewandOTABootVerificationPolicy::acceptsTarget(s, false), s == S::confirmed);
        EXPECT_EQ(TonewandOTABootVerificationPolicy::acceptsTarget(s, true),
                  s == S::confirmed || s == S::idle);
    }
}

}  // namespace
}  // namespace kh
