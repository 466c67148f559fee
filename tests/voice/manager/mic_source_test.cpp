// The microphone source of a device push-to-talk and the hot-plug watch over the device-list double.

#include "voice/manager/mic_source.h"

#include "voice/capture/mic_source_resolver.h"

#include "l10n/app_l10n.h"
#include "manager_test_support.h"
#include "platform/fake/fake_audio_devices.h"

namespace kh {
namespace {

class MicSource : public test::VoiceFixture {
protected:
    FakeAudioDevices devices;
};

TEST_F(MicSource, TheSettingAndTheDeviceListDecideTheSource) {
    const std::vector<AudioDeviceInfo> two{{11, "usb-a", "USB A"}, {12, "usb-b", "USB B"}};
    struct Case {
        std::optional<std::int64_t> mode;
        std::vector<AudioDeviceInfo> list;
        std::optional<std::uint32_t> defaultId;
        MicSourceResolution expected;
    };
    // Only mode 1 asks for a system microphone. The default device is taken if it is in the list;
    // if it is missing, 0 or unknown such as 99, the first entry, 11, is used. An empty list gives
    // unavailable.
    const std::vector<Case> cases{
        {std::nullopt, two, 12, MicSourceResolution::useDevice()},
        {0, two, 12, MicSourceResolution::useDevice()},
        {2, two, 12, MicSourceResolution::useDevice()},
        {1, {}, std::nullopt, MicSourceResolution::unavailable(AppL10n::tr("无可用系统麦克风"))},
        {1, two, 12, MicSourceResolution::useSystem(12, "USB B")},
        {1, two, std::nullopt, MicSourceResolution::useSystem(11, "USB A")},
        {1, two, 0, MicSourceResolution::useSystem(11, "USB A")},
        {1, two, 99, MicSourceResolution::useSystem(11, "USB A")},
    };
    // One watch serves all the rows, so the setting and the device list must be read afresh on
    // each call and not remembered.
    MicSourceWatch watch(*settings, &devices, false);
    for (const auto& c : cases) {
        if (c.mode) {
            settings->set("micSourceMode", *c.mode);
        } else {
            settings->remove("micSourceMode");
        }
        devices.devices = c.list;
        devices.defaultId = c.defaultId;
        // An empty optional never equals 1, so the row without a stored mode expects false.
        EXPECT_EQ(watch.currentMicSourceIsSystem(), c.mode == 1);
        EXPECT_EQ(watch.resolveMicSourceNow(), c.expected) << (c.mode ? *c.mode : -1);
    }
}

TEST_F(MicSource, APreferredDeviceThatIsGoneIsUnavailable) {
    const std::vector<AudioInputDevice> list{{11, "usb-a", "USB A"}};
    EXPECT_EQ(MicSourceResolver::resolve(MicSourceMode::system, "usb-a", list, std::nullopt),
              MicSourceResolution::useSystem(11, "USB A"));
    // The default device 11 is present, yet it must not stand in for the chosen one: a preferred
    // device that is gone gives an error and no silent change of microphone.
    EXPECT_EQ(MicSourceResolver::resolve(MicSourceMode::system, "usb-z", list, 11),
              MicSourceResolution::unavailable(AppL10n::tr("所选系统麦克风已不可用")));
}

TEST_F(MicSource, APlugLogsTheNewCountAndResendsTheConfigurationOnce) {
    MicSourceWatch watch(*settings, &devices, false);
    int pushes = 0;
    watch.pushConfig = [&] { ++pushes; };
    watch.setupMicHotplugListener();
    watch.setupMicHotplugListener();  // registers nothing more
    EXPECT_EQ(devices.listenerRegistrations, 1);
    devices.plug({{11, "usb-a", "USB A"}, {12, "usb-b", "USB B"}}, 11);
    // The log line and the push are checked after the queue has run, so the reaction to a plug may
    // be posted rather than immediate.
    drain();
    EXPECT_EQ(logCount("[T-033] audio devices changed, count=2"), 1u);
    EXPECT_EQ(pushes, 1);
}

TEST_F(MicSource, HeadlessRunsRegisterNoListener) {
    // The last argument marks a headless run, in which the setup call must leave the device list
    // alone.
    MicSourceWatch watch(*settings, &devices, true);
    watch.setupMicHotplugListener();
    EXPECT_FALSE(watch.listenerRegistered());
    EXPECT_EQ(devices.listenerRegistrations, 0);
    // The list does change here, so the missing log line shows that nobody was listening.
    devices.plug({{11, "usb-a", "USB A"}}, 11);
    drain();
    EXPECT_FALSE(logHas("[T-033]"));
}

}  // namespace
}  // namespace kh
