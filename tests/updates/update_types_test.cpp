/*
 * Checks the value types of the update code: dotted versions, which are parsed, printed and
 * compared number by number, and the two update states. The firmware state converts from a raw
 * integer and knows which steps count as active. The application state carries a payload that
 * takes part in equality, a version's own equality included.
 */
#include "updates/update_types.h"

#include "device/firmware_update_state.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

// A bad text is reported as a failure and replaced by version 0, so the test goes on without
// reading an empty optional. ASSERT_TRUE cannot be used here, because it needs a function that
// returns void.
AppVersion v(std::string_view text) {
    auto parsed = AppVersion::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(AppVersion{{0}});
}

TEST(AppVersionTest, Parsing) {
    struct Case {
        const char* text;
        std::optional<std::string> printed;
    };
    // Each part is a whole number with at most one sign, and printing normalizes it: "01.2"
    // becomes "1.2". The last row has 20 digits, too many for 64 bits, and is refused instead of
    // wrapping.
    const Case cases[] = {
        {"7", "7"},
        {"1.2", "1.2"},
        {"1.2.3.4", "1.2.3.4"},
        {"01.2", "1.2"},
        {"+1.2", "1.2"},
        {"-1.0", "-1.0"},
        {"1..2", std::nullopt},
        {"1.", std::nullopt},
        {".1", std::nullopt},
        {"", std::nullopt},
        {"1.2a", std::nullopt},
        {"1.2.0-beta", std::nullopt},
        {" 1.2", std::nullopt},
        {"1,2", std::nullopt},
        {"+-1", std::nullopt},
        {"+", std::nullopt},
        {"v1.2", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = AppVersion::parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.printed.has_value()) << c.text;
        if (parsed && c.printed) {
            EXPECT_EQ(parsed->description(), *c.printed) << c.text;
        }
    }
}

TEST(AppVersionTest, Ordering) {
    EXPECT_EQ(v("1.2"), v("1.2.0"));
    EXPECT_EQ(v("1.2"), v("1.2.0.0"));
    EXPECT_FALSE(v("1.2") < v("1.2.0"));
    EXPECT_LT(v("1.2.0"), v("1.2.0.1"));
    EXPECT_GT(v("1.10"), v("1.9"));
    EXPECT_GT(v("2"), v("1.99.99"));
    // Missing parts count as 0, so "1" compares as 1.0 and lies above 1.-1.
    EXPECT_LT(v("1.-1"), v("1"));
    EXPECT_LE(v("1.2"), v("1.2.0"));
    EXPECT_GE(v("1.2"), v("1.2.0"));
}

TEST(FirmwareUpdateStateTest, RawValuesAndActiveStates) {
    using S = TonewandFirmwareUpdateState;
    const S all[] = {S::unavailable,      S::checking,  S::available, S::downloading, S::transferring,
                     S::waitingForReboot, S::verifying, S::succeeded, S::cancelled,   S::failed};
    // The array follows the raw values, so reordering the enumeration fails here. Active means 3
    // to 6, from downloading to verifying.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(tonewandFirmwareUpdateStateFromRaw(i), all[i]);
        EXPECT_EQ(isActive(all[i]), i >= 3 && i <= 6) << i;
    }
    EXPECT_FALSE(tonewandFirmwareUpdateStateFromRaw(10));
    EXPECT_FALSE(tonewandFirmwareUpdateStateFromRaw(-1));
}

TEST(AppUpdateStateTest, EqualityByCaseAndPayload) {
    EXPECT_EQ(AppUpdateState::available(v("1.2")), AppUpdateState::available(v("1.2.0")));
    EXPECT_NE(AppUpdateState::available(v("1.2")), AppUpdateState::available(v("1.3")));
    // Progress above 1 counts as 1, so these two are equal.
    EXPECT_EQ(AppUpdateState::downloading(1.5), AppUpdateState::downloading(1.0));
    EXPECT_NE(AppUpdateState::failed("a"), AppUpdateState::failed("b"));
    EXPECT_NE(AppUpdateState::checking(), AppUpdateState::verifying());
    EXPECT_EQ(AppUpdateState::idle(), AppUpdateState());
}

}  // namespace
}  // namespace kh
