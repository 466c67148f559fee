// The three state snapshots: their properties, labels and signatures, and the settings snapshot
// sent again at once after a change through the real client rule.

#include <gtest/gtest.h>

#include "analytics/analytics_client.h"
#include "analytics/analytics_snapshots.h"
#include "base/clock.h"
#include "base/settings.h"
#include "platform/fake/fake_product_analytics.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// Keeps the order in which the properties are stored, so the tests can check the layout as well as
// the content.
std::vector<std::string> snapshotKeys(const AnalyticsProperties& p) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items())
        keys.push_back(k);
    return keys;
}

TEST(PermissionSnapshot, PropertiesAndSignature) {
    const auto s = permissionSnapshot({true, false, true});
    EXPECT_EQ(s.event, "permission_state");
    // The parts follow the property order. The second flag is accessibility, hence the single
    // "denied"; the microphone has no flag here and reads on_demand.
    EXPECT_EQ(s.signature, "on_demand|granted|denied|granted");
    EXPECT_EQ(snapshotKeys(s.properties),
              (std::vector<std::string>{"microphone", "bluetooth", "accessibility", "notification"}));
    EXPECT_EQ(s.properties["accessibility"], "denied");
    // Flags left out are false, so an empty input reports three denied permissions.
    EXPECT_EQ(permissionSnapshot({}).signature, "on_demand|denied|denied|denied");
}

// A missing name and an empty one are separate cases; neither is reported.
struct NameCase {
    std::optional<std::string> name;
    bool reported;
};

class DeviceNames : public ::testing::TestWithParam<NameCase> {};

// The snapshot exists only for a recognised name. When it does, it carries the fixed type "dialix"
// whatever the name was, such as "tonewand 2", and the name itself must not appear anywhere in the
// dump.
TEST_P(DeviceNames, OnlyPadFamilyDevicesAreReported) {
    SettingsStore settings{std::filesystem::path{}};
    const auto s = devicePreferenceSnapshot(GetParam().name, settings);
    EXPECT_EQ(s.has_value(), GetParam().reported) << GetParam().name.value_or("(none)");
    if (s) {
        EXPECT_EQ(s->properties["device_type"], "dialix");
        EXPECT_EQ(s->properties.dump().find(*GetParam().name), std::string::npos);  // the name is never sent
    }
}

// The rows pin down the match: "Dialix" has to stand at the start, since "My Dialix" fails, while
// "tonewand" matches in either case and also after "Kestrelia". "kestrelia" alone is not enough.
INSTANTIATE_TEST_SUITE_P(AnalyticsDeviceNames, DeviceNames,
                         ::testing::Values(NameCase{std::nullopt, false}, NameCase{"Dialix-7F3A", true},
                                           NameCase{"dialix-7F3A", false},  // "Dialix" is case-sensitive
                                           NameCase{"tonewand 2", true}, NameCase{"ToneWand-Stick", true},
                                           NameCase{"KestreliaToneWand A1", true},
                                           NameCase{"kestrelia", false}, NameCase{"My Dialix", false},
                                           NameCase{"", false}));

TEST(DevicePreferenceSnapshot, DefaultsLabelsAndSignature) {
    SettingsStore settings{std::filesystem::path{}};
    auto s = devicePreferenceSnapshot("Dialix", settings);
    ASSERT_TRUE(s);
    EXPECT_EQ(snapshotKeys(s->properties),
              (std::vector<std::string>{"device_type", "buzzer_muted", "buzzer_volume_percent",
                                        "led_brightness_percent", "led_brightness_label", "mic_source",
                                        "voice_mode", "custom_prompt_count"}));
    EXPECT_EQ(s->properties["buzzer_volume_percent"], 60);
    EXPECT_EQ(s->properties["led_brightness_percent"], 32);
    EXPECT_EQ(s->properties["led_brightness_label"], "standard");
    EXPECT_EQ(s->properties["mic_source"], "device");
    // Six parts for eight properties: the device type is fixed and the brightness label follows
    // from the percentage, so neither can change without a part that is already there.
    EXPECT_EQ(s->signature, "false|60|32|device|automatic|0");

    settings.set("buzzerMuted", true);
    settings.set("buzzerVolumePercent", "loud");  // not an integer: the default
    // A valid percentage without a label of its own, so it is reported as "custom" and the number
    // is kept.
    settings.set("ledBrightnessPercent", 50);
    settings.set("micSourceMode", 1);
    // The second entry has no prompt text and still counts, which gives 2.
    settings.set("dialixPrompts", Json::array({{{"title", "a"}, {"prompt", "b"}}, {{"title", "c"}}}));
    s = devicePreferenceSnapshot("Dialix", settings);
    EXPECT_EQ(s->properties["led_brightness_label"], "custom");
    EXPECT_EQ(s->properties["custom_prompt_count"], 2);
    EXPECT_EQ(s->signature, "true|60|50|system|automatic|2");

    // One value that is not text makes the whole list count as 0, not just its own entry;
    // otherwise the result would be 1.
    settings.set("dialixPrompts", Json::array({{{"title", "a"}}, {{"title", 3}}}));  // not text-to-text
    EXPECT_EQ(devicePreferenceSnapshot("Dialix", settings)->properties["custom_prompt_count"], 0);
}

TEST(SnapshotLabels, Tables) {
    // Labels belong to exact percentages, not ranges: 50 lies between two named levels and 100
    // above them, and both are "custom".
    const std::pair<std::int64_t, const char*> led[] = {{0, "off"},     {8, "weak"},    {32, "standard"},
                                                        {70, "bright"}, {50, "custom"}, {100, "custom"}};
    for (const auto& [percent, label] : led)
        EXPECT_EQ(ledBrightnessLabel(percent), label) << percent;
    // Each bucket includes its upper end: 20 is still in 1_20 and 21 opens the next. Zero has a
    // bucket of its own.
    const std::pair<std::int64_t, const char*> history[] = {
        {0, "0"},        {1, "1_20"},      {20, "1_20"},     {21, "21_100"},
        {100, "21_100"}, {101, "101_500"}, {500, "101_500"}, {501, "gt_500"}};
    for (const auto& [count, label] : history)
        EXPECT_EQ(historyCountBucket(count), label) << count;
    // The scale is matched exactly as well: 2.5 is not rounded to a neighbour but falls back to
    // "default", like an absent value.
    EXPECT_EQ(overlayFontSizeLabel(2.0), "large");
    EXPECT_EQ(overlayFontSizeLabel(3.0), "xlarge");
    EXPECT_EQ(overlayFontSizeLabel(2.5), "default");
    EXPECT_EQ(overlayFontSizeLabel(std::nullopt), "default");
}

TEST(SettingsSnapshot, ReadsTheStoreWithItsDefaults) {
    SettingsStore settings{std::filesystem::path{}};
    registerStandardDefaults(settings);
    SettingsSnapshotInput in = readSettingsSnapshotInput(settings);
    // Set by hand after the store is read; 21 shows up as 21_100 in the signature, so the exact
    // count is not part of it.
    in.historyCount = 21;
    const auto s = settingsSnapshot(in);
    EXPECT_EQ(s.event, "settings_state");
    EXPECT_EQ(s.properties.size(), 15u);
    EXPECT_EQ(snapshotKeys(s.properties).front(), "launch_at_login_enabled");
    EXPECT_EQ(snapshotKeys(s.properties).back(), "first_run_completed");
    // Fifteen parts, as many as there are properties.
    EXPECT_EQ(s.signature,
              "false|true|capsule|default|200|21_100|local|true|true|true|false|0|false|false|false");

    settings.set("asrEngine", "sensevoice");
    settings.set("overlayMode", "editor");
    settings.set("overlayFontScale", 3);
    settings.set("claudeIntegrationEnabled", "off");  // not a Boolean: on
    settings.set("deepseekPostprocessEnabled", true);
    settings.set("hasCompletedFirstRunSetup", true);
    in = readSettingsSnapshotInput(settings);
    // The input keeps the engine name as stored; settingsSnapshot() is what turns it into "local"
    // below.
    EXPECT_EQ(in.asrEngine, "sensevoice");
    const auto changed = settingsSnapshot(in);
    EXPECT_EQ(changed.properties["asr_engine"], "local");
    EXPECT_EQ(changed.properties["overlay_input_mode"], "editor");
    EXPECT_EQ(changed.properties["overlay_font_size"], "xlarge");
    EXPECT_EQ(changed.properties["ai_usage_stats_enabled"], true);
    EXPECT_EQ(changed.properties["deepseek_postprocess_enabled"], true);
    EXPECT_EQ(changed.properties["first_run_completed"], true);
}

TEST(SettingsSnapshot, CustomHotwordsAreCountedAsTheParserReadsThemAtMostTwenty) {
    SettingsStore settings{std::filesystem::path{}};
    std::string words;
    // The two added letters make all thirty words different, from "wordaa" at 0 through "wordab"
    // at 26. The 20 below therefore comes from the cap and not from dropped repeats.
    for (int i = 0; i < 30; ++i)
        words += "word" + std::string(1, static_cast<char>('a' + i % 26)) +
                 std::string(1, static_cast<char>('a' + i / 26)) + "\n";
    settings.set("customHotwords", words);
    EXPECT_EQ(readSettingsSnapshotInput(settings).customHotwordCount, 20);
    // Repeats are found without regard to case, so "alpha" and "beta" remain.
    settings.set("customHotwords", "alpha\nALPHA\nbeta\nx\n123");  // a repeat, too short, no letter
    EXPECT_EQ(readSettingsSnapshotInput(settings).customHotwordCount, 2);
}

TEST(SettingsSnapshot, AChangedSwitchIsSentAtTheNextTickAndNothingOtherwise) {
    SettingsStore settings{std::filesystem::path{}};
    registerStandardDefaults(settings);
    FakeClock clock;
    FakeProductAnalytics fake;
    AnalyticsClient::Options o;
    o.projectKey = "phc_test";
    o.host = "https://ingest.invalid";
    AnalyticsClient client(settings, fake, clock, o);
    client.configure();
    // Removes the install event, so the counts below cover snapshots only.
    fake.events.clear();
    // Reads the store anew each time, as the change below is only noticed through a different
    // signature.
    auto tick = [&] {
        const auto s = settingsSnapshot(readSettingsSnapshotInput(settings));
        client.captureSnapshot(s.event, s.signature, s.properties);
    };
    tick();
    EXPECT_EQ(fake.events.size(), 1u);
    // One hour is well under the daily limit, so the unchanged signature is held back. After the
    // next hour the limit has still not passed, and only the changed switch explains the second
    // event.
    clock.setWall(clock.now() + 1h);
    tick();
    EXPECT_EQ(fake.events.size(), 1u);
    settings.set("enablePunctuation", false);
    clock.setWall(clock.now() + 1h);
    tick();
    ASSERT_EQ(fake.events.size(), 2u);
    EXPECT_EQ(fake.events[1].properties["punctuation_enabled"], false);
}

}  // namespace
}  // namespace kh
