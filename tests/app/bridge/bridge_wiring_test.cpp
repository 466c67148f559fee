// The composition root's bridge on the simulated pad of UI-test builds: a pad that completes its
// handshake gets the configuration, clock, sessions and agent-information frames in that order,
// each once, through the real wiring.

#include "app/bridge/device_bridge.h"
#include "app/host_app_fixture.h"
#include "device/link/ble_manager.h"
#include "device/sim/device_simulator.h"

namespace kh {
namespace {

using BridgeWiringTest = test::HostAppTest;

// Start-up is followed by a scan, a connect and a handshake, and only then are the frames in the
// simulator's write log compared.
TEST_F(BridgeWiringTest, SimulatedPadGetsTheDeviceReadyFrames) {
    UITestFlags flags;
    flags.isHeadless = true;
    flags.simulatedDevice = true;
    makeApp(false, flags);
    app->start();
    spin();
    ASSERT_TRUE(inside(*app).isWired());
    ASSERT_NE(inside(*app).deviceBridge(), nullptr);
    ASSERT_NE(inside(*app).deviceConfig(), nullptr);
    BLEManager* link = inside(*app).deviceLink();
    auto* sim = dynamic_cast<DeviceSimulator*>(link->central());
    ASSERT_NE(sim, nullptr);
    // Alternates the simulator's queued work with the app's event loop. One exchange takes several
    // turns, because a reply from one side has to be delivered before the other side can act on
    // it.
    const auto pump = [&] {
        for (int i = 0; i < 50; ++i) {
            sim->flush();
            spin();
        }
    };
    pump();
    link->startScan();
    pump();
    ASSERT_FALSE(link->discoveredDevices().empty());
    const DiscoveredDevice pad = link->discoveredDevices().front();
    link->connect(pad);
    pump();
    ASSERT_EQ(link->connectionState(), BLEConnectionState::connected);
    ASSERT_EQ(link->deviceProtocolVersion(), 5);

    std::vector<int> opcodes;
    // Empty writes are skipped because frame[0] needs at least one byte.
    for (const auto& frame : sim->writtenFrames(pad.id, LinkUUID::claudeStatusCharUUID))
        if (!frame.empty()) opcodes.push_back(frame[0]);
    const auto config = std::find(opcodes.begin(), opcodes.end(), 0x53);
    ASSERT_NE(config, opcodes.end());
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), 0x53), 1);
    // Four entries must remain from 0x53 onwards, or the vector built from config to config + 4
    // would read past the end.
    ASSERT_GE(opcodes.end() - config, 4);
    EXPECT_EQ((std::vector<int>(config, config + 4)), (std::vector<int>{0x53, 0x54, 0x51, 0x52}));
    // The 0x3A request goes to the control characteristic, so it can't appear among the four
    // status frames compared above.
    const auto control = sim->writtenFrames(pad.id, LinkUUID::controlCharUUID);
    EXPECT_NE(std::find(control.begin(), control.end(), BleBytes{0x3A}), control.end());
}

}  // namespace
}  // namespace kh
