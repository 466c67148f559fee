/*
 * Explains why Bluetooth cannot be used. One probe counts controllers in a folder, the other asks
 * the system bus for BlueZ, and unsupportedReason turns their plain results into a reason without
 * touching either.
 */
#include "platform/linux/bluetooth_presence.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <algorithm>
#include <cctype>

#include "base/dir_listing.h"

namespace kh::ble_presence {

int kernelControllers(const std::string& classFolder) {
    const auto entries = DirListing::open(classFolder).entries();
    // An unreadable folder counts as no controllers.
    if (!entries) return 0;
    // Controllers are "hci" and a number; their connections ("hci0:12") are listed beside them.
    return static_cast<int>(std::count_if(entries->begin(), entries->end(), [](const DirEntry& e) {
        const std::string_view name = e.name;
        // The length test keeps out a bare "hci", whose empty rest would pass all_of.
        return name.size() > 3 && name.substr(0, 3) == "hci" &&
               std::all_of(name.begin() + 3, name.end(), [](char c) { return std::isdigit(c) != 0; });
    }));
}

bool bluezRunning() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    return bus.interface()->isServiceRegistered(QStringLiteral("org.bluez")).value();
}

BleUnsupportedReason unsupportedReason(int kernelControllers, bool bluezRunning) {
    // Checked first: without a controller, the state of BlueZ does not matter.
    if (kernelControllers == 0) return BleUnsupportedReason::noAdapter;
    if (!bluezRunning) return BleUnsupportedReason::serviceNotRunning;
    return BleUnsupportedReason::unknown;
}

}  // namespace kh::ble_presence
