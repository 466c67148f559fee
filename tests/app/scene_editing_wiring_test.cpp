// The device tab's scene-mode panel as the application builds it: the real store in a temporary
// folder and the real device link over the simulated Tonewand stick, whose capability bits decide
// the firmware hint.

#include "app/scene_editing_wiring.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "base/clock.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"
#include "device/sim/device_simulator.h"
#include "platform/fake/fake_clipboard.h"
#include "scenes/scene_mode_store.h"
#include "support/temp_home.h"
#include "ui/scenes/scene_binding_section_model.h"
#include "ui/scenes/scene_manager_model.h"

namespace kh {
namespace {

const std::string kStick = "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B0D2";

// Each test gets a fake clock, a simulated radio behind a real link, and a section built without
// that link. Time moves only when a test calls settle, so nothing here waits on the wall clock.
class SceneEditingWiringTest : public ::testing::Test {
protected:
    SceneEditingWiringTest() {
        Clock::setInstance(&clock);
        DeviceEventLog::overridePathForTesting(dir.path() / "ble-events.log");
        auto central = std::make_unique<DeviceSimulator>(clock);
        // The link takes ownership of the simulator, so this raw pointer is valid only until link
        // is reset.
        sim = central.get();
        link = std::make_unique<BLEManager>(std::move(central), settings, clock, BLEManager::Options{});
        pump();
    }
    ~SceneEditingWiringTest() override {
        // The section goes first because a test may have built it over the link, and it also
        // refers to the store and clipboard members, which outlive this body.
        delete section;
        link.reset();
        DeviceEventLog::overridePathForTesting({});
        Clock::setInstance(nullptr);
    }
    void pump() {
        // Handling Qt events can queue more simulator work, so rounds repeat until one flushes
        // nothing and the queue is empty. The caps of 20 rounds and 1000 flushes keep endless
        // traffic from hanging the test.
        for (int round = 0; round < 20; ++round) {
            int n = 0;
            for (int i = 0; i < 1000 && sim->flush() > 0; ++i)
                ++n;
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
            if (n == 0 && sim->queuedEvents() == 0) break;
        }
    }
    void settle() {
        // 60 steps of 50 ms make 3 s of fake time, with events delivered after each step so that
        // follow-up work can start before the next.
        for (int i = 0; i < 60; ++i) {
            clock.advance(Millis(50));
            pump();
        }
    }
    // Call this only after rebuilding the section over the link, since the hint expected midway
    // never shows without one. A failed ASSERT leaves only this helper, not the calling test.
    void connectStick(std::uint8_t capabilities) {
        SimulatedDevice stick = SimulatedDevice::tonewandStick(kStick);
        stick.capabilities = capabilities;
        sim->addAdvertiser(std::move(stick));
        link->startScan();
        pump();
        for (const auto& d : link->discoveredDevices())
            if (d.id == kStick) link->connect(d);
        settle();
        ASSERT_EQ(link->connectionState(), BLEConnectionState::connected);
        // Until the preferences report arrives the bits read 0: the hint shows.
        EXPECT_TRUE(section->showsFirmwareHint());
        link->requestDevicePreferences();  // the capability bits come with the preferences
        settle();
    }

    // Declaration order matters: the store's initializer uses dir and settings, and the section's
    // uses store and clipboard.
    test::TempDir dir;
    FakeClock clock;
    SettingsStore settings{std::filesystem::path{}};
    DeviceSimulator* sim = nullptr;
    std::unique_ptr<BLEManager> link;
    SceneModeStore store{settings, dir.path() / "SceneModes" / "scene-modes.json"};
    FakeClipboard clipboard;
    SceneBindingSectionModel* section = makeSceneBindingSection(store, nullptr, clipboard, nullptr);
};

TEST_F(SceneEditingWiringTest, TheHintFollowsTheConnectedSticksCapabilityBitZero) {
    delete section;
    section = makeSceneBindingSection(store, link.get(), clipboard, nullptr);
    QSignalSpy changed(section, &SceneBindingSectionModel::changed);
    EXPECT_FALSE(section->showsFirmwareHint());
    // 0x0E is binary 1110: three other bits are set but bit 0 is clear, so the hint must stay
    // after the report.
    connectStick(0x0E);
    EXPECT_EQ(link->deviceCapabilities(), 0x0E);
    EXPECT_TRUE(section->showsFirmwareHint());
    EXPECT_GT(changed.count(), 0);
    link->disconnect();
    settle();
    EXPECT_FALSE(section->showsFirmwareHint());
}

TEST_F(SceneEditingWiringTest, AStickWithTheNewFirmwareShowsNoHint) {
    delete section;
    section = makeSceneBindingSection(store, link.get(), clipboard, nullptr);
    // Only bit 0 is set, so the hint seen on connecting must vanish once the preferences arrive.
    connectStick(0x01);
    EXPECT_EQ(link->deviceCapabilities(), 0x01);
    EXPECT_FALSE(section->showsFirmwareHint());
}

TEST_F(SceneEditingWiringTest, WithoutADeviceLinkThereIsNoHintAndTheManagerOpens) {
    EXPECT_FALSE(section->showsFirmwareHint());
    EXPECT_EQ(section->summary(), QStringLiteral("已启用 3/3 个情景模式"));
    section->openManager();
    auto* manager = qobject_cast<SceneManagerModel*>(section->manager());
    ASSERT_NE(manager, nullptr);
    // The added mode starts enabled, so both numbers of the summary rise from 3 to 4.
    manager->addMode();
    EXPECT_EQ(section->summary(), QStringLiteral("已启用 4/4 个情景模式"));
    EXPECT_NE(manager->editor(), nullptr);
}

}  // namespace
}  // namespace kh
