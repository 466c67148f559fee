// What the Linux layer tells of a computer without usable Bluetooth: the controllers the kernel
// lists in its class folder (a folder laid out as /sys/class/bluetooth is), and the reason made of
// them and of BlueZ on the system bus.

#include "platform/linux/bluetooth_presence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_home.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

TEST(BluetoothPresenceTest, CountsTheControllersButNotTheirConnections) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "bluetooth";
    EXPECT_EQ(ble_presence::kernelControllers(folder.string()), 0) << "no folder: no Bluetooth in the kernel";
    fs::create_directories(folder);
    EXPECT_EQ(ble_presence::kernelControllers(folder.string()), 0);
    // The kernel links each controller to its device, and lists connections beside it.
    fs::create_directories(dir.path() / "devices" / "hci0");
    fs::create_symlink(dir.path() / "devices" / "hci0", folder / "hci0");
    fs::create_directories(folder / "hci0:12");
    std::ofstream(folder / "hcidump").put('x');
    EXPECT_EQ(ble_presence::kernelControllers(folder.string()), 1);
    fs::create_directories(folder / "hci1");
    EXPECT_EQ(ble_presence::kernelControllers(folder.string()), 2);
}

TEST(BluetoothPresenceTest, NoControllerIsNoAdapterAControllerWithoutBlueZIsAServiceToStart) {
    using R = BleUnsupportedReason;
    const struct {
        int controllers;
        bool bluez;
        R reason;
    } cases[] = {
        {0, false, R::noAdapter},         {0, true, R::noAdapter}, {1, false, R::serviceNotRunning},
        {2, false, R::serviceNotRunning}, {1, true, R::unknown},  // BlueZ serves a controller it does not
                                                                  // offer: not known why
    };
    for (const auto& c : cases)
        EXPECT_EQ(ble_presence::unsupportedReason(c.controllers, c.bluez), c.reason)
            << c.controllers << " " << c.bluez;
}

}  // namespace
}  // namespace kh
