/*
 * Drives the alert checks with a fake clock and a fake notifier, so hours of cool-down pass at
 * once, then checks the message text on its own. The steps of the first test build on each other:
 * the clock and the list of posts carry over, so an expected count depends on the checks before
 * it.
 */
#include "usage/usage_alert.h"
#include "base/clock.h"
#include "platform/fake/fake_notifier.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using AlertKind = UsageAlert::Kind;

TEST(UsageAlertTest, ThresholdsAndThrottlingInVirtualTime) {
    FakeClock clock;
    FakeNotifier notifier;
    UsageAlertNotifier alerts(clock, &notifier);
    EXPECT_FALSE(alerts.checkThresholds(94.9, 97.9));
    EXPECT_FALSE(alerts.checkThresholds(std::nullopt, std::nullopt));
    EXPECT_TRUE(notifier.posted.empty());

    EXPECT_EQ(alerts.checkThresholds(99.7, 99.0),
              (UsageAlert{AlertKind::sessionHigh, 99.7}));  // session wins
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].title, "Claude Code 用量告警");
    EXPECT_EQ(notifier.posted[0].body, "当前会话用量已达 99%");
    EXPECT_TRUE(notifier.posted[0].sound);

    // The cool-down of four hours is shared by both kinds; the alert itself is still returned.
    clock.advance(std::chrono::seconds(14'399));
    EXPECT_EQ(alerts.checkThresholds(10, 98), (UsageAlert{AlertKind::weekHigh, 98}));
    EXPECT_EQ(notifier.posted.size(), 1u);
    clock.advance(std::chrono::seconds(1));
    alerts.checkThresholds(10, 98.5);
    ASSERT_EQ(notifier.posted.size(), 2u);
    EXPECT_EQ(notifier.posted[1].body, "本周用量已达 98%");
    // A failed post still starts the cool-down.
    notifier.authorized = false;
    clock.advance(std::chrono::hours(4));
    alerts.checkThresholds(96, std::nullopt);
    notifier.authorized = true;
    // Seven hours after the last post that got through, but only three after the refused one: the
    // count stays at 2 only because the refused attempt restarted the wait.
    clock.advance(std::chrono::hours(3));
    alerts.checkThresholds(96, std::nullopt);
    EXPECT_EQ(notifier.posted.size(), 2u);
}

TEST(UsageAlertTest, MessageCutsTheFraction) {
    // 1e30 does not fit a 64-bit integer, so the text shows the largest one, 2^63 - 1.
    EXPECT_EQ((UsageAlert{AlertKind::weekHigh, 1e30}.message()), "本周用量已达 9223372036854775807%");
    EXPECT_EQ((UsageAlert{AlertKind::sessionHigh, 100.99}.message()), "当前会话用量已达 100%");
}

}  // namespace
}  // namespace kh
