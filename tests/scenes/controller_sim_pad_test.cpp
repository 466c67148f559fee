// The device action controller on a simulated pad in virtual time: raw 0x3C notifications
// through the real device link and the voice road's forwarding, the 0x57 frames the pad
// receives, and a dropped link ending everything without a frame.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/device_controls.h"
#include "device/link/link_fixture.h"
#include "device/protocol/gatt_profile.h"
#include "l10n/app_language.h"
#include "scene_controller_fixture.h"
#include "scenes/actions/scene_action_adapters.h"

namespace kh {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ControllerOnPad : public test::LinkTest {
protected:
    void connect(const std::string& name) {
        make();
        sim->addAdvertiser(SimulatedDevice::dialixPad(test::kPadId, name));
        connectThroughScan(test::kPadId);
        advance(Millis(500));
        ASSERT_EQ(link->connectionState(), BLEConnectionState::connected);
        link->requestDevicePreferences();  // the capability bits come with the preferences
        advance(Millis(200));
        ASSERT_EQ(link->deviceCapabilities(), 0x0E);
        store = std::make_unique<SceneModeStore>(settings, dir.path() / "scene-modes.json");
        DeviceActionControllerDeps deps;
        deps.sceneModes = store.get();
        deps.link = makeBleSceneDeviceLink(*link);
        auto k = std::make_unique<test::RecordingKeys>();
        keys = k.get();
        deps.keys = std::move(k);
        deps.clock = &clock;
        deps.selectedLanguage = [] { return DeviceDisplayLanguage::english; };
        controller = std::make_shared<DeviceActionModeController>(std::move(deps));
        controls = std::make_unique<DeviceControls>(DeviceControlTargets{});
        controls->attachActions(*link, controller);
        sim->clearWrites();
    }
    void TearDown() override {
        controls.reset();
        controller.reset();
    }
    // A control notification from the pad, handled on a later turn of the main thread.
    void notify(Bytes frame) {
        sim->sendControl(test::kPadId, frame);
        for (int i = 0; i < 5; ++i) {
            pump();
            QCoreApplication::processEvents();
        }
    }
    std::vector<Bytes> statusFrames() {
        std::vector<Bytes> out;
        for (const auto& f :
             sim->writtenFrames(test::kPadId, std::string(MoorPanelBLE::claudeStatusCharUUID)))
            out.emplace_back(f.begin(), f.end());
        return out;
    }
    static Bytes sceneFrame(std::string_view id, std::uint8_t token, DeviceDisplayLanguage language) {
        const auto lookup = SceneModeStore::catalogueLookup();
        const auto mode = id == SceneModeDefinition::musicID ? SceneModeDefinition::musicDefault(lookup)
                                                             : SceneModeDefinition::customOneDefault(lookup);
        return DeviceActionModeFrameEncoder::encode(
            DeviceActionModePresentation::scene(mode, token, language, {}));
    }

    test::LogCapture log;
    std::unique_ptr<SceneModeStore> store;
    std::shared_ptr<DeviceActionModeController> controller;
    std::unique_ptr<DeviceControls> controls;
    test::RecordingKeys* keys = nullptr;
};

TEST_F(ControllerOnPad, ScenesDialAndStaleTokensOnADialix) {
    connect("Dialix-7F21");  // capability bits 0x0E: the switcher screen, the three default modes only
    notify({0x3C, 0x00, 0x03, 0x03, 0x00});  // home, dial hold: enter
    ASSERT_EQ(statusFrames().size(), 1u);
    // Not a Tonewand: Simplified Chinese.
    EXPECT_EQ(statusFrames()[0],
              sceneFrame(SceneModeDefinition::customOneID, 1, DeviceDisplayLanguage::simplifiedChinese));
    notify({0x3C, 0x01, 0x03, 0x01, 0x00});  // tap before the release: ignored
    notify({0x3C, 0x01, 0x03, 0x05, 0xF5});  // -11 before the release: ignored
    EXPECT_TRUE(keys->log.empty());
    EXPECT_EQ(statusFrames().size(), 1u);
    notify({0x3C, 0x01, 0x03, 0x04, 0x00});  // release arms the dial
    notify({0x3C, 0x01, 0x03, 0x05, 0xF5});  // -11: eight presses of `right`
    EXPECT_EQ(keys->log, (std::vector<std::string>(8, "key 124+0x0")));
    notify({0x3C, 0x11, 0x01, 0x01, 0x00});  // token 17 is not on screen
    EXPECT_TRUE(log.contains("[DeviceAction] drop stale scene event token=17 active=1"));
    EXPECT_EQ(keys->log.size(), 8u);
    notify({0x3C, 0x01, 0x03, 0x01, 0x00});  // with bit 0x08 a tap cycles: music
    ASSERT_EQ(statusFrames().size(), 2u);
    EXPECT_EQ(statusFrames()[1],
              sceneFrame(SceneModeDefinition::musicID, 3, DeviceDisplayLanguage::simplifiedChinese));
    notify({0x3C, 0x03, 0x03, 0x03, 0x00});  // and a hold leaves
    ASSERT_EQ(statusFrames().size(), 3u);
    EXPECT_EQ(statusFrames()[2], (Bytes{0x57, 0x00}));
    notify({0x3C, 0x03, 0x00, 0x01, 0x00});  // control 0: no event at all
    EXPECT_EQ(statusFrames().size(), 3u);
    // A Dialix keeps Simplified Chinese: a language change sends nothing.
    notify({0x3C, 0x00, 0x03, 0x03, 0x00});
    ASSERT_EQ(statusFrames().size(), 4u);
    link->refreshActiveActionMode(selectedDeviceDisplayLanguage(),
                                  DeviceActionModeFrameEncoder::builtInScreen);
    advance(Millis(500));
    EXPECT_EQ(statusFrames().size(), 4u);
}

TEST_F(ControllerOnPad, TonewandNamesGetTheSelectedLanguageAndADropEndsEverything) {
    connect("Tonewand-Pad");
    notify({0x3C, 0x00, 0x03, 0x03, 0x00});
    ASSERT_EQ(statusFrames().size(), 1u);
    EXPECT_EQ(statusFrames()[0],
              sceneFrame(SceneModeDefinition::customOneID, 1, DeviceDisplayLanguage::english));
    // A new device language: 250 ms later the built-in screen again in it.
    SettingsStore::setStandard(&settings);
    settings.set("appLanguageOverride", "zh-Hant");
    link->refreshActiveActionMode(DeviceDisplayLanguage::traditionalChinese,
                                  DeviceActionModeFrameEncoder::builtInScreen);
    advance(Millis(200));
    EXPECT_EQ(statusFrames().size(), 1u);
    advance(Millis(100));
    ASSERT_EQ(statusFrames().size(), 2u);
    const auto refreshed = DeviceActionModePresentation::customOne(DeviceDisplayLanguage::traditionalChinese);
    EXPECT_EQ(statusFrames()[1], DeviceActionModeFrameEncoder::encode(refreshed));
    link->refreshActiveActionMode(DeviceDisplayLanguage::english,
                                  DeviceActionModeFrameEncoder::builtInScreen);  // no longer the selected one
    advance(Millis(500));
    EXPECT_EQ(statusFrames().size(), 2u);
    SettingsStore::setStandard(nullptr);

    notify({0x3C, 0x00, 0x02, 0x03, 0x00});  // C hold: the device switcher opens
    ASSERT_TRUE(controller->applicationSwitcherSelection());
    const auto before = sim->writes().size();
    sim->dropLink(test::kPadId);
    for (int i = 0; i < 5; ++i) {
        pump();
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(controller->activeSceneToken());
    EXPECT_FALSE(controller->applicationSwitcherSelection());
    advance(Millis(20000));
    // No exit frame, nothing at the switcher's time-out (a reconnection may write its own frames).
    for (std::size_t i = before; i < sim->writes().size(); ++i) {
        const auto& v = sim->writes()[i].value;
        EXPECT_FALSE(!v.empty() && (v[0] == 0x57 || v[0] == 0x5B)) << "frame " << int(v[0]);
    }
}

}  // namespace
}  // namespace kh
