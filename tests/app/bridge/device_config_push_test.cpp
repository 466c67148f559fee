// The configuration push on simulated devices: titles from the stored prompts, the microphone
// source with the preroll and the fall-back notice, the device language rule, the laboratory
// flags, and nothing at all without a connection.

#include "app/bridge/device_config_push.h"

#include "bridge_fixture.h"
#include "platform/fake/fake_notifier.h"
#include "support/log_capture.h"

namespace kh::test {
namespace {

using namespace std::chrono_literals;

class DeviceConfigPushTest : public BridgeTest {
protected:
    // The link, microphone resolution and language are handed over as callbacks that read the
    // fixture when called, so a test can change those members between pushes. They capture this,
    // so the returned object must not outlive the fixture.
    DeviceConfigPush makePush(bool headless = false) {
        DeviceConfigPushDeps d;
        d.settings = &settings;
        d.deviceLink = [this] { return link.get(); };
        d.resolveMicSource = [this] { return resolution; };
        d.armPreroll = [this](std::uint32_t id) { preroll.push_back("arm " + std::to_string(id)); };
        d.disarmPreroll = [this] { preroll.push_back("disarm"); };
        d.notifier = [this] { return &notifier; };
        d.headless = headless;
        d.selectedLanguage = [this] { return selected; };
        return DeviceConfigPush(std::move(d));
    }
    std::vector<BleBytes> configFrames() const { return statusFrames(0x53); }

    // Left unset, it stands for a missing voice manager: the push then reports the device
    // microphone and neither arms nor disarms the preroll.
    std::optional<MicSourceResolution> resolution;
    // Records "arm <id>" and "disarm" in the order they were called.
    std::vector<std::string> preroll;
    FakeNotifier notifier;
    DeviceDisplayLanguage selected = DeviceDisplayLanguage::english;
};

// With a connected device this same resolution disarms the preroll and posts a notice. Both lists
// staying empty shows that the connection is checked before the microphone is dealt with.
TEST_F(DeviceConfigPushTest, NotConnectedDoesNothing) {
    resolution = MicSourceResolution::unavailable("gone");
    makePush().pushV5Config();
    EXPECT_TRUE(preroll.empty());
    EXPECT_TRUE(notifier.posted.empty());
}

TEST_F(DeviceConfigPushTest, PadFrameWithTitlesFlagsAndSimplifiedChinese) {
    connect(SimulatedDevice::dialixPad(kPad, "Dialix-7F21"));
    // The remembered name drives the language rule. This one isn't a Tonewand name, so the frame
    // carries simplified Chinese although the fixture's selected language is English.
    settings.set("lastConnectedBLEDeviceName", "Dialix-7F21");
    // Drops what was written while connecting, so configFrames() counts only the pushes made here.
    sim->clearWrites();
    // The entry without a title is left out, but the one with an empty title keeps its place,
    // which makes two titles.
    settings.set("dialixPrompts", Json::array({Json{{"title", "Plan"}, {"body", "Make a plan"}},
                                               Json{{"body", "no title"}}, Json{{"title", ""}}}));
    settings.set("laboratoryInputAssistantEnabled", true);
    resolution = MicSourceResolution::useSystem(42, "USB Mic");
    LogCapture log;
    makePush().pushV5Config();
    ASSERT_EQ(configFrames().size(), 1u);
    // After the first two bytes come the title count 2, length 4 with "Plan", and length 0 for the
    // empty title. Then follow 1 for the system microphone, 1 for simplified Chinese and 0x02 for
    // the input assistant flag.
    EXPECT_EQ(configFrames()[0], (BleBytes{0x53, 0, 2, 4, 'P', 'l', 'a', 'n', 0, 1, 1, 0x02}));
    EXPECT_EQ(preroll, (std::vector<std::string>{"arm 42"}));
    EXPECT_TRUE(log.contains("[T-033] mic source = system mic: USB Mic"));
    // No voice manager: device microphone, preroll untouched.
    resolution.reset();
    settings.remove("dialixPrompts");
    makePush().pushV5Config();
    // Without titles the frame shrinks to six bytes: count 0, device microphone 0, language 1 and
    // the flag that is still set. It is at index 1 because the first push's frame wasn't cleared.
    EXPECT_EQ(configFrames()[1], (BleBytes{0x53, 0, 0, 0, 1, 0x02}));
    EXPECT_EQ(preroll.size(), 1u);
}

TEST_F(DeviceConfigPushTest, FallbackOnAnOlderStickResolvesButWritesNothing) {
    connect(SimulatedDevice::spindleStick(kStick));
    sim->clearWrites();
    resolution = MicSourceResolution::unavailable("所选麦克风已断开");
    LogCapture log;
    // The microphone is resolved whatever the protocol version, so the preroll is disarmed and the
    // user is told even though this stick gets no configuration frame.
    makePush().pushV5Config();
    EXPECT_TRUE(configFrames().empty());
    EXPECT_EQ(preroll, (std::vector<std::string>{"disarm"}));
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].title, "麦克风已回退");
    EXPECT_EQ(notifier.posted[0].body, "所选麦克风已断开，已改用设备麦克风。");
    EXPECT_TRUE(log.contains("[T-033] mic fallback -> device mic: 所选麦克风已断开"));

    // Headless runs post nothing.
    notifier.posted.clear();
    // The resolution is still unavailable, so this push would post the fall-back notice again if
    // it weren't headless.
    makePush(true).pushV5Config();
    makePush(true).notifyMicCaptureEmpty();
    EXPECT_TRUE(notifier.posted.empty());
    makePush().notifyMicCaptureEmpty();
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].title, "系统麦克风无音频输入");
}

TEST_F(DeviceConfigPushTest, LanguageRule) {
    // The name has to begin with the product word, in either letter case, for the selected
    // language to apply. "My Tonewand" contains it further on and gets simplified Chinese, as does
    // a missing name.
    struct Case {
        std::optional<std::string> remembered;
        DeviceDisplayLanguage expected;
    } cases[] = {
        {"Tonewand-3C08", DeviceDisplayLanguage::english},
        {"KestreliaTonewand 2", DeviceDisplayLanguage::english},
        {"TONEWAND", DeviceDisplayLanguage::english},
        {"Dialix-7F21", DeviceDisplayLanguage::simplifiedChinese},
        {"My Tonewand", DeviceDisplayLanguage::simplifiedChinese},
        {std::nullopt, DeviceDisplayLanguage::simplifiedChinese},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deviceConfigLanguage(c.remembered, DeviceDisplayLanguage::english), c.expected)
            << c.remembered.value_or("none");

    // End to end: a protocol-5 Tonewand stick gets the selected language.
    connect(SimulatedDevice::tonewandStick(kStick, "Tonewand-3C08"));
    settings.set("lastConnectedBLEDeviceName", "Tonewand-3C08");
    sim->clearWrites();
    selected = DeviceDisplayLanguage::traditionalChinese;
    makePush().pushV5Config();
    ASSERT_EQ(configFrames().size(), 1u);
    // With no titles stored, index 4 is the language byte: 0x53, 0, count 0, microphone 0,
    // language. Traditional Chinese is 2, where the pad's simplified Chinese was 1.
    EXPECT_EQ(configFrames()[0][4], 2);
}

TEST_F(DeviceConfigPushTest, PromptTitles) {
    EXPECT_TRUE(loadDialixPromptTitles(settings).empty());
    // A missing title drops the entry while an empty one is kept, so three entries give two
    // titles.
    settings.set("dialixPrompts", Json::array({Json{{"title", "T1"}, {"body", "B1"}}, Json{{"body", "B2"}},
                                               Json{{"title", ""}}}));
    EXPECT_EQ(loadDialixPromptTitles(settings), (std::vector<std::string>{"T1", ""}));
    settings.set("dialixPrompts", Json::object({{"title", "T"}}));
    EXPECT_TRUE(loadDialixPromptTitles(settings).empty());
}

}  // namespace
}  // namespace kh::test
