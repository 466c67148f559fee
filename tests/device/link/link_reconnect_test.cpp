// Automatic reconnection in virtual time: a remembered pad out of range goes through ten attempts
// at the specified pauses, then the pending wait; when it comes into range it connects, handshakes
// and reports ready. Also the connection lifecycle around it.

#include <QObject>

#include <algorithm>

#include "link_fixture.h"

namespace kh::test {
namespace {

using Kind = DeviceLifecycleState::Kind;

class LinkReconnectTest : public LinkTest {};

TEST_F(LinkReconnectTest, OutOfRangePadGoesThroughTheAttemptsThenThePendingWaitThenReady) {
    remember(kPadId, "Dialix-7F21");
    make(BlePowerState::poweredOff);
    auto pad = SimulatedDevice::dialixPad(kPadId);
    pad.inRange = false;
    sim->addAdvertiser(pad);
    int ready = 0;
    link->callbacks.onDeviceReadyV5 = [&] { ++ready; };

    const MonoTime start = clock.monotonic();
    sim->powerOn();
    pump();
    // Record when each connect request goes out, and the lifecycle seen just after it.
    std::vector<std::int64_t> at;
    std::vector<DeviceLifecycleState> lifecycle;
    auto note = [&] {
        while (at.size() < sim->connectRequests().size()) {
            at.push_back(std::chrono::duration_cast<Millis>(clock.monotonic() - start).count());
            lifecycle.push_back(link->deviceLifecycle());
        }
    };
    note();
    for (int i = 0; i < 2000 && at.size() < 11; ++i) {
        clock.advance(Millis(100));
        pump();
        note();
    }
    // Attempt n+1 follows attempt n after the 3 s time-out and the pause for n: 2, 3, 5, 8, 10 ... s;
    // the pending wait's connect follows the tenth attempt's time-out.
    const std::vector<std::int64_t> expected{0,      5'000,  11'000, 19'000, 30'000, 43'000,
                                             56'000, 69'000, 82'000, 95'000, 98'000};
    EXPECT_EQ(at, expected);
    for (int n = 1; n <= 9; ++n)
        EXPECT_EQ(lifecycle[n - 1], DeviceLifecycleState::reconnecting(n)) << n;
    EXPECT_EQ(lifecycle[9], DeviceLifecycleState::of(Kind::memorizedFailed));  // during attempt 10
    EXPECT_EQ(link->deviceLifecycle(), DeviceLifecycleState::of(Kind::memorizedWaiting));
    EXPECT_TRUE(link->isPendingWait());
    EXPECT_EQ(eventsStartingWith("PENDING_WAIT"), std::vector<std::string>{"PENDING_WAIT start"});
    // Time-outs are not counted as failed connections.
    EXPECT_TRUE(stats.empty());

    // No further attempts while waiting, however long.
    advance(Millis(120'000), Millis(1'000));
    EXPECT_EQ(sim->connectRequests().size(), 11u);

    sim->setInRange(kPadId, true);
    pump();
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connected);
    EXPECT_EQ(link->deviceLifecycle(), DeviceLifecycleState::of(Kind::memorizedConnected));
    EXPECT_FALSE(link->isPendingWait());
    EXPECT_EQ(link->autoReconnectAttempts(), 0);
    EXPECT_TRUE(link->characteristicsReady());
    EXPECT_EQ(link->deviceProtocolVersion(), 5);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(sim->writtenFrames(kPadId, LinkUUID::controlCharUUID).front(), (BleBytes{0x20, 0x05}));
    EXPECT_EQ(stats, std::vector<std::string>{"ble_connect_success_count"});
}

TEST_F(LinkReconnectTest, UnexpectedDropStartsAttemptOneAndTheDeviceStaysNamed) {
    make();
    sim->addAdvertiser(SimulatedDevice::dialixPad(kPadId));
    connectThroughScan(kPadId);
    ASSERT_EQ(link->connectionState(), BLEConnectionState::connected);
    EXPECT_EQ(settings.stringValue("lastConnectedBLEDeviceUUID"), kPadId);
    EXPECT_EQ(settings.stringValue("lastConnectedBLEDeviceName"), "Dialix-7F21");
    sim->setInRange(kPadId, false);
    pump();
    EXPECT_EQ(link->deviceLifecycle(), DeviceLifecycleState::reconnecting(1));
    EXPECT_EQ(link->connectedDeviceName(), std::optional<std::string>("Dialix-7F21"));
    EXPECT_EQ(link->discoveredDevices().size(), 1u);  // a lost link keeps the scan results
    EXPECT_EQ(link->deviceProtocolVersion(), 5);      // kept after a disconnect
    EXPECT_EQ(link->deviceCapabilities(), 0);
    EXPECT_EQ(eventsStartingWith("UNEXPECTED_DISCONNECT"),
              std::vector<std::string>{
                  "UNEXPECTED_DISCONNECT Dialix-7F21 err=The connection has timed out unexpectedly."});
    sim->setInRange(kPadId, true);
    advance(Millis(6'000));
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connected);
}

TEST_F(LinkReconnectTest, UserDisconnectAndForget) {
    make();
    sim->addAdvertiser(SimulatedDevice::dialixPad(kPadId));
    connectThroughScan(kPadId);
    link->disconnect();
    pump();
    EXPECT_EQ(link->deviceLifecycle(), DeviceLifecycleState::of(Kind::memorizedFailed));
    advance(Millis(30'000), Millis(500));
    EXPECT_EQ(link->connectionState(), BLEConnectionState::disconnected);  // no reconnection

    link->reconnectRemembered();
    pump();
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connected);

    link->forgetDevice();
    pump();
    EXPECT_EQ(link->deviceLifecycle(), DeviceLifecycleState::of(Kind::noMemory));
    EXPECT_FALSE(settings.raw("lastConnectedBLEDeviceUUID").has_value());
    EXPECT_TRUE(link->discoveredDevices().empty());
    EXPECT_FALSE(link->memorizedDeviceName().has_value());
}

TEST_F(LinkReconnectTest, RenameOfTheConnectedDeviceIsRemembered) {
    make();
    sim->addAdvertiser(SimulatedDevice::spindleStick(kPadId, "KestreliaStick-11"));
    connectThroughScan(kPadId);
    ASSERT_EQ(link->connectionState(), BLEConnectionState::connected);
    sim->rename(kPadId, "Tonewand-77");
    sim->rename(kPadId, "");  // an empty name changes nothing
    pump();
    EXPECT_EQ(link->connectedDeviceName(), std::optional<std::string>("Tonewand-77"));
    EXPECT_EQ(settings.stringValue("lastConnectedBLEDeviceName"), "Tonewand-77");
    EXPECT_EQ(eventsStartingWith("NAME_UPDATED"), std::vector<std::string>{"NAME_UPDATED Tonewand-77"});
    // The list entry follows the name and becomes the pad kind by the name rule.
    EXPECT_EQ(link->discoveredDevices().at(0).type, std::optional<DeviceType>(DeviceType::dialix));
    EXPECT_TRUE(link->isConnectedTonewand());
    EXPECT_EQ(link->diagnosticDeviceType(), "dialix");
}

TEST_F(LinkReconnectTest, ManualConnectTimesOutAfterTwentySeconds) {
    make();
    sim->addAdvertiser(SimulatedDevice::dialixPad(kPadId));
    sim->setConnectHangs(kPadId, true);
    connectThroughScan(kPadId);
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connecting);
    advance(Millis(19'900));
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connecting);
    advance(Millis(200));
    EXPECT_EQ(link->connectionState(), BLEConnectionState::disconnected);
    EXPECT_EQ(stats, std::vector<std::string>{"ble_connect_failure_count"});
    EXPECT_EQ(link->discoveredDevices().size(), 1u);
    EXPECT_EQ(eventsStartingWith("CONNECT manualTimeout"),
              std::vector<std::string>{"CONNECT manualTimeout 20s name=Dialix-7F21 id=" + kPadId});
    // The platform's disconnect report of the cancelled connect took the time-out branch: no run.
    EXPECT_EQ(link->autoReconnectAttempts(), 0);
}

// A second connect while one is under way or established is ignored and names the peripheral
// that is active: the connecting one, else the connected one (each read only when present).
TEST_F(LinkReconnectTest, ASecondConnectIsIgnoredAndNamesTheActivePeripheral) {
    struct Case {
        const char* name;
        bool firstHangs;  // the first connect stays under way
        const char* state;
    };
    for (const Case& c :
         {Case{"while connecting", true, "connecting"}, Case{"while connected", false, "connected"}}) {
        SCOPED_TRACE(c.name);
        make();
        sim->addAdvertiser(SimulatedDevice::dialixPad(kPadId));
        sim->addAdvertiser(SimulatedDevice::dialixPad(kPad2Id));
        sim->setConnectHangs(kPadId, c.firstHangs);
        connectThroughScan(kPadId);
        ASSERT_EQ(std::string(toRaw(link->connectionState())), c.state);
        const auto devices = link->discoveredDevices();
        const auto second =
            std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.id == kPad2Id; });
        ASSERT_NE(second, devices.end());
        link->connect(*second);
        pump();
        EXPECT_EQ(eventsStartingWith("CONNECT ignored"),
                  std::vector<std::string>{"CONNECT ignored active=" + kPadId + " requested=" + kPad2Id +
                                           " state=" + c.state});
        EXPECT_EQ(std::string(toRaw(link->connectionState())), c.state);
        link.reset();
        std::filesystem::remove(dir.path() / "ble-events.log");
    }
}

TEST_F(LinkReconnectTest, FailedConnectDuringARunSchedulesTheNextAttempt) {
    remember(kPadId, "Dialix-7F21");
    make(BlePowerState::poweredOff);
    sim->addAdvertiser(SimulatedDevice::dialixPad(kPadId));
    sim->failNextConnect(kPadId);
    sim->powerOn();
    pump();
    EXPECT_EQ(link->connectionState(), BLEConnectionState::disconnected);
    EXPECT_EQ(link->deviceLifecycle(), DeviceLifecycleState::reconnecting(1));
    EXPECT_EQ(stats, std::vector<std::string>{"ble_connect_failure_count"});
    advance(Millis(2'100));
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connected);
    EXPECT_EQ(sim->connectRequests().size(), 2u);
}

TEST_F(LinkReconnectTest, AFailureDuringTheTenthAttemptStillEndsInThePendingWait) {
    remember(kPadId, "Dialix-7F21");
    make(BlePowerState::poweredOff);
    auto pad = SimulatedDevice::dialixPad(kPadId);
    pad.inRange = false;
    sim->addAdvertiser(pad);
    sim->powerOn();
    pump();
    for (int i = 0; i < 2000 && sim->connectRequests().size() < 9; ++i) {
        clock.advance(Millis(100));
        pump();
    }
    ASSERT_EQ(link->autoReconnectAttempts(), 9);
    sim->failNextConnect(kPadId);  // the tenth attempt is refused instead of timing out
    advance(Millis(13'000), Millis(100));
    EXPECT_EQ(sim->connectRequests().size(), 11u);
    EXPECT_TRUE(link->isPendingWait());
    sim->setInRange(kPadId, true);
    pump();
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connected);
}

TEST_F(LinkReconnectTest, NoRememberedOrInvalidIdentifierDoesNothing) {
    make();
    link->reconnectRemembered();
    remember("not-a-uuid", "Dialix-1");
    link->reconnectRemembered();
    pump();
    EXPECT_TRUE(sim->connectRequests().empty());
    EXPECT_EQ(link->autoReconnectAttempts(), 0);
}

}  // namespace
}  // namespace kh::test
