// The device tab's rules as tables: the family by name, the two signal classifications, the
// cards' lifecycle, protocol and live rows, the firmware rows, and the pad preferences' numbers.

#include <gtest/gtest.h>

#include <string>

#include "base/settings.h"
#include "ui/device/device_rules.h"

namespace kh::device_ui {
namespace {

// The rules take plain values, so the fixture supplies only a standard settings store whose
// language is fixed to zh-Hans. The expected literals are Chinese and would not match under
// another app language.
class DeviceRulesTest : public ::testing::Test {
protected:
    // The store is a member and is already built when this body runs, so its address can be
    // registered here although it is declared further down.
    DeviceRulesTest() {
        SettingsStore::setStandard(&store);
        store.set("appLanguageOverride", std::string("zh-Hans"));
    }
    // This body runs before the members are destroyed, so the global pointer is cleared while the
    // store still exists. Without that, later code would reach a dead store through it.
    ~DeviceRulesTest() override { SettingsStore::setStandard(nullptr); }
    SettingsStore store{std::filesystem::path{}};
};

// The pad prefix needs its exact case, while both Tonewand prefixes match in any case. A prefix
// must be complete ("Tonewan" is one letter short), and an empty name and a missing name both fall
// to other.
TEST_F(DeviceRulesTest, FamilyFollowsTheNamePrefixes) {
    const struct {
        std::optional<std::string> name;
        DeviceFamily family;
    } cases[] = {
        {"Dialix-7F21", DeviceFamily::dialix},
        {"dialix-7F21", DeviceFamily::other},  // the pad prefix is case-sensitive
        {"DIALIX", DeviceFamily::other},
        {"TONEWAND-3C08", DeviceFamily::tonewand},
        {"tonewand", DeviceFamily::tonewand},
        {"KestreliaTonewand-1", DeviceFamily::tonewand},
        {"kestreliatonewand", DeviceFamily::tonewand},
        {"KestreliaStick-11", DeviceFamily::other},
        {"Tonewan", DeviceFamily::other},
        {"", DeviceFamily::other},
        {std::nullopt, DeviceFamily::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(familyOf(c.name), c.family) << c.name.value_or("<none>");
}

// Label and icon change at different levels: the label after -65 and after -75, the icon after
// -70. So -70 and -71 share one label and colour but differ in symbol. Zero stands for an unknown
// reading and needs its own check before the bands, because 0 is above -65 and would otherwise
// count as good, as 5 does.
TEST_F(DeviceRulesTest, DiscoverySignalHasThreeLabelBandsAndFourIconBands) {
    const struct {
        int rssi;
        const char* label;
        const char* symbol;
        ThemeColor color;
        const char* help;
    } cases[] = {
        {-65, "信号良好", "wifi", ThemeColor::green, "信号强度 -65 dBm"},
        {-66, "信号一般", "wifi", ThemeColor::orange, "信号强度 -66 dBm"},
        {-70, "信号一般", "wifi", ThemeColor::orange, "信号强度 -70 dBm"},
        {-71, "信号一般", "wifi.exclamationmark", ThemeColor::orange, "信号强度 -71 dBm"},
        {-75, "信号一般", "wifi.exclamationmark", ThemeColor::orange, "信号强度 -75 dBm"},
        {-76, "信号较弱", "wifi.exclamationmark", ThemeColor::red, "信号强度 -76 dBm"},
        {-128, "信号较弱", "wifi.exclamationmark", ThemeColor::red, "信号强度 -128 dBm"},
        {0, "信号未知", "wifi.slash", ThemeColor::secondary, "信号强度未知"},
        {5, "信号良好", "wifi", ThemeColor::green, "信号强度 5 dBm"},
        {127, "信号良好", "wifi", ThemeColor::green, "信号强度 127 dBm"},
    };
    for (const auto& c : cases) {
        const Look look = discoverySignal(c.rssi);
        EXPECT_EQ(look.text, c.label) << c.rssi;
        EXPECT_EQ(look.symbol, c.symbol) << c.rssi;
        EXPECT_EQ(look.color, c.color) << c.rssi;
        // The help text carries the raw number, except for 0, which has no number to show.
        EXPECT_EQ(discoverySignalHelp(c.rssi), c.help) << c.rssi;
    }
}

// These bands are stricter than the discovery ones: green starts at -50 and red at -71. A reading
// of -60 is therefore orange here but green in the discovery list, so the two functions cannot
// share thresholds.
TEST_F(DeviceRulesTest, LegacySignalBands) {
    const struct {
        int rssi;
        const char* text;
        const char* symbol;
        ThemeColor color;
    } cases[] = {
        {-70, "-70 dBm", "wifi", ThemeColor::orange},
        {-71, "-71 dBm", "wifi.exclamationmark", ThemeColor::red},
        {-51, "-51 dBm", "wifi", ThemeColor::orange},
        {-50, "-50 dBm", "wifi", ThemeColor::green},
        {0, "-- dBm", "wifi.slash", ThemeColor::secondary},
        {-128, "-128 dBm", "wifi.exclamationmark", ThemeColor::red},
        {127, "127 dBm", "wifi", ThemeColor::green},
    };
    for (const auto& c : cases)
        EXPECT_EQ(legacySignal(c.rssi), (Look{c.text, c.symbol, c.color})) << c.rssi;
}

// Status and action both derive from the one lifecycle value. The reconnecting state also carries
// its attempt number, which the status text prints.
TEST_F(DeviceRulesTest, CardStatusAndActionFollowTheLifecycle) {
    using K = DeviceLifecycleState::Kind;
    const struct {
        DeviceLifecycleState lifecycle;
        const char* status;
        ThemeColor color;
        CardAction action;
        const char* label;
    } cases[] = {
        {DeviceLifecycleState::of(K::noMemory), "", ThemeColor::secondary, CardAction::none, ""},
        {DeviceLifecycleState::of(K::memorizedConnected), "已连接", ThemeColor::green, CardAction::disconnect,
         "断开"},
        {DeviceLifecycleState::reconnecting(4), "连接中 · 第 4 次", ThemeColor::secondary,
         CardAction::cancelReconnect, "取消重连"},
        {DeviceLifecycleState::of(K::memorizedWaiting), "等待设备出现 · 自动重连", ThemeColor::orange,
         CardAction::cancelWait, "取消等待"},
        {DeviceLifecycleState::of(K::memorizedFailed), "未连接", ThemeColor::red, CardAction::reconnect,
         "重新连接"},
    };
    for (const auto& c : cases) {
        const Look status = cardStatus(c.lifecycle);
        EXPECT_EQ(status.text, c.status);
        EXPECT_EQ(status.color, c.color) << c.status;
        EXPECT_EQ(cardAction(c.lifecycle), c.action) << c.status;
        // The label is looked up from the action the card would really offer, so a mismatch
        // between the two functions shows here. The action none has an empty label.
        EXPECT_EQ(cardActionLabel(cardAction(c.lifecycle)), c.label);
    }
}

TEST_F(DeviceRulesTest, ProtocolLinesOfBothCards) {
    // The pad card accepts version 5 alone: both 4 and 6 are red. Version 0 means not yet known
    // and stays in the neutral colour.
    EXPECT_EQ(dialixProtocol(0), (Look{"协议未知 · 需要 v5", {}, ThemeColor::secondary}));
    EXPECT_EQ(dialixProtocol(4), (Look{"协议 v4 · 需要 v5", {}, ThemeColor::red}));
    EXPECT_EQ(dialixProtocol(5), (Look{"协议 v5 · 需要 v5", {}, ThemeColor::secondary}));
    EXPECT_EQ(dialixProtocol(6), (Look{"协议 v6 · 需要 v5", {}, ThemeColor::red}));
    // The Spindle card treats its version as a minimum, so 5 is as acceptable as 4 and only the
    // known older version 3 turns red.
    EXPECT_EQ(spindleProtocol(0), (Look{"协议 v? / 要求 v4", {}, ThemeColor::secondary}));
    EXPECT_EQ(spindleProtocol(3), (Look{"协议 v3 / 要求 v4", {}, ThemeColor::red}));
    EXPECT_EQ(spindleProtocol(4), (Look{"协议 v4 / 要求 v4", {}, ThemeColor::secondary}));
    EXPECT_EQ(spindleProtocol(5), (Look{"协议 v5 / 要求 v4", {}, ThemeColor::secondary}));
}

TEST_F(DeviceRulesTest, LiveRowCountsWholeKilobytes) {
    // While receiving, the row shows the packet count alone and leaves the byte count out.
    EXPECT_EQ(liveRow(true, 37, 9000), (Look{"接收中 37 包", "waveform", ThemeColor::green}));
    EXPECT_EQ(liveRow(false, 12, 1500).text, "12 包 · 1 KB");
    // This value fixes the divisor: 1023 / 1024 gives 0 whole kilobytes, where a divisor of 1000
    // would give 1.
    EXPECT_EQ(liveRow(false, 12, 1023).text, "12 包 · 0 KB");
    EXPECT_EQ(liveRow(false, 0, 0), (Look{"已就绪", {}, ThemeColor::secondary}));
}

// The release flag decides what a failure means: without a known release the check failed, with
// one the update did. A transfer without a progress value falls back to a text without a
// percentage.
TEST_F(DeviceRulesTest, FirmwareRowForEveryState) {
    using S = TonewandFirmwareUpdateState;
    using R = FirmwareRow::Kind;
    struct Case {
        S state;
        std::optional<double> progress;
        bool release;
        R kind;
        const char* text;
        bool cancellable;
    };
    const Case cases[] = {
        {S::unavailable, {}, false, R::none, "", false},
        {S::checking, {}, false, R::activity, "正在检查更新…", false},
        {S::available, {}, true, R::none, "", false},
        {S::downloading, {}, true, R::progress, "正在下载固件", true},
        {S::transferring, 0.426, true, R::progress, "正在传输 42%", true},
        {S::transferring, {}, true, R::progress, "正在传输固件", true},
        {S::waitingForReboot, {}, true, R::verifying, "正在验证固件", false},
        {S::verifying, {}, true, R::verifying, "正在验证固件", false},
        {S::succeeded, {}, true, R::succeeded, "更新完成", false},
        {S::cancelled, {}, true, R::retry, "更新已取消", false},
        {S::failed, {}, false, R::retry, "无法检查固件更新", false},
        {S::failed, {}, true, R::retry, "固件更新失败", false},
    };
    for (const Case& c : cases) {
        const FirmwareRow row = firmwareRow(c.state, c.progress, c.release);
        EXPECT_EQ(row.kind, c.kind) << int(c.state);
        EXPECT_EQ(row.text, c.text) << int(c.state);
        EXPECT_EQ(row.cancellable, c.cancellable) << int(c.state);
    }
    // Only the text drops the fraction (42.6 becomes 42%, not 43%); the row's progress field keeps
    // the exact value for the bar.
    EXPECT_DOUBLE_EQ(*firmwareRow(S::transferring, 0.426, true).progress, 0.426);
    EXPECT_EQ(firmwareRow(S::verifying, {}, true).note, "更新期间请勿断开设备电源");
    // A missing version and an empty one read the same, so a blank report never shows as a bare
    // "v".
    EXPECT_EQ(firmwareVersionText(std::nullopt), "固件版本读取中…");
    EXPECT_EQ(firmwareVersionText(std::string()), "固件版本读取中…");
    EXPECT_EQ(firmwareVersionText(std::string("1.2.0")), "固件 v1.2.0");
    // The loop goes by the numeric values of the enumerators, with 3 to 6 as the busy ones. Adding
    // or reordering a state shifts that range and this check must move with it.
    for (int raw = 0; raw <= 9; ++raw)
        EXPECT_EQ(firmwareBusy(S(raw)), raw >= 3 && raw <= 6) << raw;
}

// Volume snaps to the nearest multiple of 20, with halves going up, and is held within 0 to 100.
// For example 10 / 20 = 0.5 gives 20, 29 / 20 = 1.45 gives 20, and 55 / 20 = 2.75 gives 60.
TEST_F(DeviceRulesTest, VolumeStepsAndPercentLimits) {
    const std::pair<double, int> steps[] = {{0, 0},   {9.9, 0},  {10, 20},   {29, 20},   {30, 40},
                                            {55, 60}, {90, 100}, {100, 100}, {130, 100}, {-10, 0}};
    for (const auto& [value, stored] : steps)
        EXPECT_EQ(steppedVolume(value), stored) << value;
    // This limit only clamps and does not snap to steps, so 55 stays 55.
    EXPECT_EQ(limitPercent(-5), 0);
    EXPECT_EQ(limitPercent(55), 55);
    EXPECT_EQ(limitPercent(100), 100);
    EXPECT_EQ(limitPercent(180), 100);  // above 100 is no percentage
    EXPECT_EQ(limitPercent(300), 100);
}

TEST_F(DeviceRulesTest, AdvertisedNamesAreCleanedBeforeTheyAreShown) {
    // Only the control characters go; the printable rest of the escape sequence, "[31m", stays in
    // the name.
    EXPECT_EQ(shownName("Dialix\x01\x1b[31m-7F21", "x"), "Dialix[31m-7F21");
    EXPECT_EQ(shownName("<b>Pad</b>", "x"), "<b>Pad</b>");  // shown as plain text by the view
    // The fallback is chosen after cleaning, so a name made up of control characters alone counts
    // as empty.
    EXPECT_EQ(shownName("\x07\x08", "fallback"), "fallback");
    EXPECT_EQ(shownName("", "fallback"), "fallback");
    // A byte that is not valid UTF-8 is replaced by U+FFFD (EF BF BD), not dropped, so the result
    // can be handed on as UTF-8.
    EXPECT_EQ(shownName("Pad\xff", "x"), "Pad\xEF\xBF\xBD");
    // A long name is kept whole here; any shortening is left to the display.
    EXPECT_EQ(shownName(std::string(248, 'A'), "x").size(), 248u);
}

}  // namespace
}  // namespace kh::device_ui
