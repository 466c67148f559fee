// The analytics client on the recording double, a real settings file and virtual time: the
// install event, the user's switch, the hourly counters across restarts and the snapshot rule.

#include <gtest/gtest.h>

#include "analytics/analytics_client.h"
#include "analytics/analytics_support.h"
#include "base/clock.h"
#include "base/ids_time.h"
#include "base/settings.h"
#include "platform/fake/fake_product_analytics.h"
#include "support/temp_home.h"

#include <limits>

namespace kh {
namespace {

using namespace std::chrono_literals;

// The parse result is dereferenced unchecked, so a literal passed here must be valid RFC 3339.
WallTime at(const char* iso) {
    return *parseRfc3339(iso);
}

// Tests compare this with the whole key list of an event. The order is not alphabetical, so the
// properties have to keep their insertion order for the comparison to hold.
const std::vector<std::string> kCommonKeys = {"uploaded_at_utc", "app_version", "build", "channel",
                                              "macos_major",     "macos_minor", "arch"};

std::vector<std::string> eventKeys(const AnalyticsProperties& p) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items())
        keys.push_back(k);
    return keys;
}

// An empty key stands for a build without analytics; the tests that need it pass it through
// make(). The app values come back in each event's common properties.
AnalyticsClient::Options options(std::string key = "phc_test") {
    AnalyticsClient::Options o;
    o.projectKey = std::move(key);
    o.host = "https://ingest.invalid";
    o.app = {"1.2.3", "45", 12, 4, "x86_64"};
    return o;
}

// The order of the members matters: file_ needs dir_, and make() uses the settings, the fake and
// the clock, so client_ comes last. It is then also destroyed first, before the objects it was
// built on.
class AnalyticsClientTest : public ::testing::Test {
protected:
    test::TempDir dir_;
    std::filesystem::path file_ = dir_.path() / "settings.json";
    FakeClock clock_{at("2025-03-01T00:10:00Z")};  // 08:10 in Shanghai
    FakeProductAnalytics fake_;
    std::unique_ptr<SettingsStore> settings_ = std::make_unique<SettingsStore>(file_);
    std::unique_ptr<AnalyticsClient> client_ = make();

    std::unique_ptr<AnalyticsClient> make(std::string key = "phc_test") {
        return std::make_unique<AnalyticsClient>(*settings_, fake_, clock_, options(std::move(key)));
    }
    // Quits and starts again on the same settings file.
    void restart() {
        // The client goes before the store it was built on, and the old store goes before a new
        // one opens the same file. The fake stays, so its events and call counts add up across
        // restarts.
        client_.reset();
        settings_.reset();
        settings_ = std::make_unique<SettingsStore>(file_);
        client_ = make();
    }
    // Returns copies in the order they were sent, so the result outlives a later clear of the
    // fake's events.
    std::vector<FakeProductAnalytics::Event> eventsNamed(const std::string& name) const {
        std::vector<FakeProductAnalytics::Event> out;
        for (const auto& e : fake_.events)
            if (e.name == name) out.push_back(e);
        return out;
    }
    // Looks for the bucket as well as the counters, because a finished or dropped hour must leave
    // neither behind: a bucket without counts would still be a pending hour in the settings.
    bool anyHourlyKey() const {
        if (settings_->contains("analyticsHourlyStats.bucket")) return true;
        for (const auto& name : HourlyStats::counterNames())
            if (settings_->contains("analyticsHourlyStats." + name)) return true;
        return false;
    }
};

TEST_F(AnalyticsClientTest, FirstStartCreatesTheIdentifierAndReportsTheInstallOnce) {
    client_->configure();
    EXPECT_EQ(fake_.configureCalls, 1);
    EXPECT_EQ(fake_.config.projectKey, "phc_test");
    EXPECT_FALSE(fake_.config.captureApplicationLifecycleEvents);
    EXPECT_FALSE(fake_.config.captureScreenViews);
    EXPECT_EQ(fake_.config.personProfiles, PersonProfiles::identifiedOnly);
    EXPECT_FALSE(fake_.config.optOut);

    const auto id = settings_->optionalString("analyticsInstallId");
    ASSERT_TRUE(id);
    EXPECT_TRUE(isUuid(*id));
    // The identifier is stored in upper case. This matters because the hash is taken over the
    // text, so the same UUID in lower case would give a different user.
    EXPECT_EQ(*id, QString::fromStdString(*id).toUpper().toStdString());
    ASSERT_EQ(fake_.identifyCalls.size(), 1u);
    // Only the SHA-256 of the stored identifier is handed to the analytics service.
    EXPECT_EQ(fake_.identifyCalls[0], AnalyticsSupport::sha256Hex(*id));

    ASSERT_EQ(fake_.events.size(), 1u);
    EXPECT_EQ(fake_.events[0].name, "app_install");
    EXPECT_EQ(eventKeys(fake_.events[0].properties), kCommonKeys);
    const auto& p = fake_.events[0].properties;
    EXPECT_EQ(p["uploaded_at_utc"], "2025-03-01T00:10:00.000Z");
    EXPECT_EQ(p["app_version"], "1.2.3");
    EXPECT_EQ(p["build"], "45");
    EXPECT_EQ(p["channel"], "website_dmg");
    EXPECT_EQ(p["macos_major"], 12);
    EXPECT_EQ(p["macos_minor"], 4);
    EXPECT_EQ(p["arch"], "x86_64");
    EXPECT_EQ(fake_.events[0].properties.dump().find(*id), std::string::npos);  // the raw id stays here

    client_->configure();  // once per process
    EXPECT_EQ(fake_.configureCalls, 1);

    // The second start finds the stored identifier: it identifies with the same hash again, which
    // makes two identify calls in all, but reports no second install.
    restart();
    client_->configure();
    EXPECT_EQ(settings_->optionalString("analyticsInstallId"), id);
    EXPECT_EQ(fake_.identifyCalls.size(), 2u);
    EXPECT_EQ(fake_.identifyCalls[1], AnalyticsSupport::sha256Hex(*id));
    EXPECT_EQ(eventsNamed("app_install").size(), 1u);
}

TEST_F(AnalyticsClientTest, OffAtFirstStartCreatesNothingUntilSwitchedOn) {
    // Set before configure(), so the client never runs switched on in this test before
    // setEnabled(true).
    settings_->set("analyticsEnabled", false);
    client_->configure();
    EXPECT_TRUE(fake_.config.optOut);
    EXPECT_TRUE(fake_.isOptedOut());
    EXPECT_FALSE(settings_->contains("analyticsInstallId"));
    EXPECT_TRUE(fake_.identifyCalls.empty());
    // Calls made while the switch is off must not leave local traces either; a stored count or
    // signature could otherwise affect what is sent after switching on.
    client_->recordHourlyStat("recording_total_count");
    client_->captureSnapshot("settings_state", "a", AnalyticsProperties::object());
    EXPECT_FALSE(anyHourlyKey());
    EXPECT_FALSE(settings_->contains("analyticsSnapshot.settings_state.signature"));

    // Switching on makes up for what configure() left out: the identifier is created and the
    // install reported. Repeating the call must not report it again.
    client_->setEnabled(true);
    EXPECT_FALSE(fake_.isOptedOut());
    EXPECT_TRUE(settings_->contains("analyticsInstallId"));
    EXPECT_EQ(eventsNamed("app_install").size(), 1u);
    client_->setEnabled(true);
    EXPECT_EQ(eventsNamed("app_install").size(), 1u);
}

// Only a stored Boolean false turns analytics off. The text "no" and the number 0 are of the wrong
// type and count as if nothing were set.
TEST_F(AnalyticsClientTest, SwitchReadsAbsentOrNonBooleanAsOn) {
    EXPECT_TRUE(client_->isEnabled());
    settings_->set("analyticsEnabled", "no");
    EXPECT_TRUE(client_->isEnabled());
    settings_->set("analyticsEnabled", 0);
    EXPECT_TRUE(client_->isEnabled());
    settings_->set("analyticsEnabled", false);
    EXPECT_FALSE(client_->isEnabled());
}

TEST_F(AnalyticsClientTest, WithoutAProjectKeyNothingIsCreatedCountedOrSent) {
    // Replaces the fixture's client before configure() has been called on it, so nothing done with
    // the valid key can be left in the settings.
    client_ = make("");
    client_->configure();
    client_->recordHourlyStat("recording_total_count");
    client_->captureSnapshot("settings_state", "a", AnalyticsProperties::object());
    EXPECT_FALSE(settings_->contains("analyticsInstallId"));
    EXPECT_FALSE(anyHourlyKey());
    EXPECT_TRUE(fake_.identifyCalls.empty());
    EXPECT_TRUE(fake_.events.empty());
}

TEST_F(AnalyticsClientTest, OneHourlyEventForTheFinishedHourAcrossARestart) {
    client_->configure();
    // Drops the app_install event, so that index 0 below is the first hourly event.
    fake_.events.clear();
    // 07:59:30 Shanghai: one connection, in the hour before.
    client_->recordHourlyStat("ble_connect_success_count", 1, at("2025-02-28T23:59:30Z"));
    // 08:10: the first update of the new hour sends hour 07.
    client_->recordHourlyStat("recording_total_count", 1, at("2025-03-01T00:10:00Z"));
    ASSERT_EQ(eventsNamed("app_hourly_stats").size(), 1u);
    EXPECT_EQ(fake_.events[0].properties["hour_bucket"], "2025-03-01T07");
    EXPECT_EQ(fake_.events[0].properties["ble_connect_success_count"], 1);
    // With the update at 00:10 these make three recordings in hour 08, the value expected after
    // the restart.
    client_->recordHourlyStat("recording_total_count", 1, at("2025-03-01T00:20:00Z"));
    client_->recordHourlyStat("recording_total_count", 1, at("2025-03-01T00:30:00Z"));
    client_->recordHourlyStat("asr_text_units", 7, at("2025-03-01T00:31:00Z"));
    // A name that is not in counterNames() is ignored rather than stored under a new key.
    client_->recordHourlyStat("not_a_counter", 5, at("2025-03-01T00:32:00Z"));
    EXPECT_FALSE(settings_->contains("analyticsHourlyStats.not_a_counter"));

    // Quit at 08:40 and start again at 08:50: the counts survive, nothing is sent yet.
    clock_.setWall(at("2025-03-01T00:50:00Z"));
    // Only what reached the settings file can survive this, since both the client and its store
    // are new.
    restart();
    client_->configure();
    EXPECT_EQ(settings_->stringValue("analyticsHourlyStats.bucket"), "2025-03-01T08");
    EXPECT_EQ(settings_->intValue("analyticsHourlyStats.recording_total_count"), 3);
    fake_.events.clear();

    // The hourly tick at 09:05.
    clock_.setWall(at("2025-03-01T01:05:00Z"));
    // The first call sends hour 08 and clears it; the second finds nothing pending, so one event
    // is expected from the two calls.
    client_->flushHourlyStatsIfNeeded(clock_.now());
    client_->flushHourlyStatsIfNeeded(clock_.now());
    ASSERT_EQ(fake_.events.size(), 1u);
    const auto& event = fake_.events[0];
    EXPECT_EQ(event.name, "app_hourly_stats");
    // The full layout of an hourly event: the common keys, then the bucket, then each counter in
    // the order of counterNames(), including those that were never touched.
    std::vector<std::string> expected = kCommonKeys;
    expected.push_back("hour_bucket");
    for (const auto& name : HourlyStats::counterNames())
        expected.push_back(name);
    EXPECT_EQ(eventKeys(event.properties), expected);
    EXPECT_EQ(event.properties["hour_bucket"], "2025-03-01T08");
    // Positions follow counterNames(): index 2 is recording_total_count with 3 and index 6 is
    // asr_text_units with 7. Untouched counters are sent as 0. Changing the order of the names
    // means changing this list too.
    const std::vector<std::int64_t> counts = {0, 0, 3, 0, 0, 0, 7, 0, 0};
    for (std::size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(event.properties[HourlyStats::counterNames()[i]], counts[i])
            << HourlyStats::counterNames()[i];
    EXPECT_FALSE(anyHourlyKey());
}

TEST_F(AnalyticsClientTest, AnHourWithOnlyZeroCountsIsClearedWithoutAnEvent) {
    client_->configure();
    fake_.events.clear();
    // One and minus one bring the counter back to 0, and the third call adds 0 to another. The
    // hour therefore has a bucket but no count worth sending.
    client_->recordHourlyStat("injection_total_count", 1, at("2025-03-01T00:10:00Z"));
    client_->recordHourlyStat("injection_total_count", -1, at("2025-03-01T00:11:00Z"));
    client_->recordHourlyStat("asr_failure_count", 0, at("2025-03-01T00:12:00Z"));
    // 01:00:00Z is 09:00:00 in Shanghai, the first second at which hour 08 is over.
    client_->flushHourlyStatsIfNeeded(at("2025-03-01T01:00:00Z"));
    EXPECT_TRUE(fake_.events.empty());
    EXPECT_FALSE(anyHourlyKey());
}

TEST_F(AnalyticsClientTest, SwitchingOffDropsThePendingHourAndStopsCounting) {
    client_->configure();
    fake_.events.clear();
    client_->recordHourlyStat("asr_total_count", 2, at("2025-03-01T00:10:00Z"));
    client_->setEnabled(false);
    EXPECT_TRUE(fake_.isOptedOut());
    EXPECT_FALSE(anyHourlyKey());
    client_->recordHourlyStat("asr_total_count", 1, at("2025-03-01T00:20:00Z"));
    EXPECT_FALSE(anyHourlyKey());
    // Switching on again must not bring back the two counts from before. The flush comes two hours
    // later, so a pending hour would have been sent by then.
    client_->setEnabled(true);
    client_->flushHourlyStatsIfNeeded(at("2025-03-01T02:00:00Z"));
    EXPECT_TRUE(eventsNamed("app_hourly_stats").empty());
}

TEST_F(AnalyticsClientTest, CounterAtTheEndOfTheRangeSaturates) {
    client_->configure();
    // The stored bucket is the hour of the update below, 00:10Z being 08:10 in Shanghai. The
    // update therefore adds to the stored maximum instead of closing an older hour. A plain signed
    // addition of 10 would overflow, which is undefined behaviour in C++.
    settings_->set("analyticsHourlyStats.bucket", "2025-03-01T08");
    settings_->set("analyticsHourlyStats.asr_text_units", std::numeric_limits<std::int64_t>::max());
    client_->recordHourlyStat("asr_text_units", 10, at("2025-03-01T00:10:00Z"));
    EXPECT_EQ(settings_->intValue("analyticsHourlyStats.asr_text_units"),
              std::numeric_limits<std::int64_t>::max());
}

// Shanghai is eight hours ahead of UTC, so its day begins at 16:00Z. The cases cross that moment
// at the end of a year and on the way into a leap day: 16:30Z on 28 February 2024 is already hour
// 00 of the 29th.
TEST(HourBucket, ShanghaiHours) {
    EXPECT_EQ(HourlyStats::hourBucket(at("2025-03-01T00:15:30Z")), "2025-03-01T08");
    EXPECT_EQ(HourlyStats::hourBucket(at("2025-02-28T23:59:59Z")), "2025-03-01T07");
    EXPECT_EQ(HourlyStats::hourBucket(at("2024-12-31T15:59:59Z")), "2024-12-31T23");
    EXPECT_EQ(HourlyStats::hourBucket(at("2024-12-31T16:00:00Z")), "2025-01-01T00");
    EXPECT_EQ(HourlyStats::hourBucket(at("2024-02-28T16:30:00Z")), "2024-02-29T00");
}

TEST_F(AnalyticsClientTest, SnapshotIsSentAtMostOnceADayUnlessItsSignatureChanges) {
    client_->configure();
    fake_.events.clear();
    AnalyticsProperties props = AnalyticsProperties::object();
    props["microphone"] = "on_demand";
    props["arch"] = "own";  // an event's own value wins over a common one
    const auto start = clock_.now();

    client_->captureSnapshot("permission_state", "sig-a", props);
    ASSERT_EQ(fake_.events.size(), 1u);
    EXPECT_EQ(fake_.events[0].properties["arch"], "own");
    EXPECT_EQ(fake_.events[0].properties["microphone"], "on_demand");
    // Only microphone adds a key. The event's arch replaces the common one, so it does not raise
    // the count.
    EXPECT_EQ(eventKeys(fake_.events[0].properties).size(), kCommonKeys.size() + 1);
    EXPECT_EQ(settings_->stringValue("analyticsSnapshot.permission_state.signature"), "sig-a");
    // The time of the last send is kept as seconds since the epoch in a floating-point value, read
    // from the injected clock.
    EXPECT_DOUBLE_EQ(settings_->doubleValue("analyticsSnapshot.permission_state.lastAt"),
                     std::chrono::duration<double>(start.time_since_epoch()).count());

    struct Step {
        std::chrono::seconds after;  // since the first send
        const char* signature;
        bool sent;
    };
    // Times count from the first send, and a skipped attempt does not renew the stored time: the
    // try at 3600 s leaves 86401 s still more than a day after the send. In the last step the
    // clock stands before the latest send at 86402 s, so the elapsed time is negative and the
    // unchanged signature is skipped.
    const Step steps[] = {
        {3600s, "sig-a", false},                            // the hourly tick, nothing changed
        {86400s, "sig-a", false},                           // exactly 24 hours: still skipped
        {86401s, "sig-a", true},                            // more than 24 hours
        {86402s, "sig-b", true},                            // a changed signature goes at once
        {86403s, "sig-b", false}, {3600s, "sig-b", false},  // the clock set back: skipped
    };
    // Starts at one for the send before the loop.
    std::size_t expected = 1;
    for (const Step& step : steps) {
        clock_.setWall(start + step.after);
        client_->captureSnapshot("permission_state", step.signature, props);
        expected += step.sent ? 1 : 0;
        EXPECT_EQ(fake_.events.size(), expected) << step.after.count() << " " << step.signature;
    }
    // Other events keep their own record.
    client_->captureSnapshot("settings_state", "sig-a", props);
    // The signature equals one already used for permission_state, yet this event is sent, because
    // nothing is stored under its own name.
    EXPECT_EQ(fake_.events.size(), expected + 1);
}

}  // namespace
}  // namespace kh
