#pragma once
// What a computer without a usable Bluetooth adapter lacks, as far as Linux tells: the controllers
// the kernel knows (/sys/class/bluetooth) and the BlueZ service on the system bus, through which
// every Bluetooth program reaches them.

#include <string>

#include "platform/ble_central.h"

namespace kh::ble_presence {

// The controllers ("hci0", "hci1", ...) listed in `classFolder`; 0 when the folder is missing.
int kernelControllers(const std::string& classFolder = "/sys/class/bluetooth");
// Whether BlueZ ("org.bluez") owns its name on the system bus; false without a system bus.
bool bluezRunning();
// No controller at all: no adapter; a controller that BlueZ does not serve: the service is not
// running; otherwise the reason is not known.
BleUnsupportedReason unsupportedReason(int kernelControllers, bool bluezRunning);

}  // namespace kh::ble_presence
