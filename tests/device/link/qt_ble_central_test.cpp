// The Linux Bluetooth central on a machine without a Bluetooth adapter (this one, and CI): it
// reports "unsupported" (or "off"), never scans, fails a connect, and the link over it stays idle.
// Without any controller in the kernel it says there is no adapter, and the link tells the views.

#include <QCoreApplication>
#include <QEventLoop>

#include "base/app_paths.h"
#include "base/owned_file.h"
#include "link_fixture.h"
#include "platform/linux/bluetooth_presence.h"
#include "support/owned_store_check.h"

namespace kh::test {
namespace {

void spin() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(LinkQtCentral, WithoutAnAdapterReportsUnavailableAndNeverCrashes) {
    auto central = makeBleCentral();
    if (central->powerState() == BlePowerState::poweredOn)
        GTEST_SKIP() << "a powered Bluetooth adapter is present";
    std::vector<BlePowerState> reported;
    std::vector<std::string> failed;
    BleCentralEvents events;
    events.powerStateChanged = [&](BlePowerState s) { reported.push_back(s); };
    events.failedToConnect = [&](const std::string& id, const std::string&) { failed.push_back(id); };
    central->setEvents(events);
    EXPECT_TRUE(reported.empty());  // reported on a later turn, never inside the call
    spin();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0] == BlePowerState::unsupported || reported[0] == BlePowerState::poweredOff);
    if (ble_presence::kernelControllers() == 0) {
        EXPECT_EQ(reported[0], BlePowerState::unsupported);
        EXPECT_EQ(central->unsupportedReason(), BleUnsupportedReason::noAdapter);
    }

    central->scan({std::string(MoorPanelBLE::audioServiceUUID)});
    EXPECT_FALSE(central->isScanning());
    EXPECT_TRUE(central->connectedPeripherals({std::string(MoorPanelBLE::audioServiceUUID)}).empty());
    EXPECT_TRUE(central->knownPeripherals({kPadId}).empty());
    central->connect(kPadId);
    spin();
    EXPECT_EQ(failed, std::vector<std::string>{kPadId});
    central->cancelConnection(kPadId);
    central->discoverServices(kPadId, {});
    central->write(kPadId, std::string(MoorPanelBLE::controlCharUUID), {0x20, 5}, BleWriteType::withResponse);
    EXPECT_EQ(central->maximumWriteLength(kPadId, BleWriteType::withResponse), 0u);
    EXPECT_FALSE(central->canSendWriteWithoutResponse(kPadId));
    central->stopScan();
}

// The map of the peripherals seen before, when it does not decode: moved aside and reported, so
// that the next device seen never writes over it.
TEST(LinkQtCentral, AMapOfPeripheralsThatDoesNotDecodeIsMovedAside) {
    const std::filesystem::path folder = AppPaths::stateDir();
    const std::filesystem::path map = folder / "ble-peripherals.json";
    test::writeFile(map, "[\"not\", \"a map\"]");
    OwnedFileProblems::clearForTesting();
    { auto central = makeBleCentral(); }
    EXPECT_FALSE(std::filesystem::exists(map));
    const auto aside = test::movedAside(folder, "ble-peripherals.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::readFile(aside[0]), "[\"not\", \"a map\"]");
    EXPECT_TRUE(test::reported(map, OwnedFileProblem::Kind::undecodable, true));
    OwnedFileProblems::clearForTesting();
}

class LinkQtCentralTest : public LinkTest {};

TEST_F(LinkQtCentralTest, LinkOverTheLinuxCentralStaysIdle) {
    remember(kPadId, "Dialix-7F21");
    BLEManager::Options options;
    link = std::make_unique<BLEManager>(makeBleCentral(), settings, clock, options);
    if (link->centralStateNumber() == 5) GTEST_SKIP() << "a powered Bluetooth adapter is present";
    spin();
    link->startScan();
    link->reconnectRemembered();
    spin();
    EXPECT_EQ(link->connectionState(), BLEConnectionState::disconnected);
    EXPECT_EQ(link->autoReconnectAttempts(), 0);
    const auto blocked = eventsStartingWith("SCAN blocked state=");
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_TRUE(blocked[0] == "SCAN blocked state=2" || blocked[0] == "SCAN blocked state=4") << blocked[0];
    EXPECT_EQ(link->deviceLifecycle(), DeviceLifecycleState::of(DeviceLifecycleState::Kind::memorizedFailed));
    if (ble_presence::kernelControllers() == 0) {
        EXPECT_EQ(link->bluetoothProblem(), BluetoothProblem::noAdapter);
    }
}

}  // namespace
}  // namespace kh::test
