#pragma once
// Bluetooth LE central role: scan for one advertised service, known and connected peripherals,
// connect, discover services and characteristics, notifications, reads and writes. Results
// arrive through BleCentralEvents on the main thread. UUIDs are upper-case text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kh {

enum class BlePowerState { unknown, resetting, unsupported, unauthorized, poweredOff, poweredOn };
// The number logs print for a power state: 0 unknown, 1 resetting, 2 unsupported, 3 unauthorized,
// 4 powered off, 5 powered on.
inline int blePowerStateNumber(BlePowerState s) {
    return static_cast<int>(s);
}
// Why a central reports "unsupported", where the platform can tell: no Bluetooth controller on this
// computer, or a controller but no Bluetooth service (BlueZ) to reach it through.
enum class BleUnsupportedReason { unknown, noAdapter, serviceNotRunning };
enum class BleWriteType { withResponse, withoutResponse };

using BleBytes = std::vector<std::uint8_t>;

// What one advertisement carried; absent fields were not in it.
struct BleAdvertisement {
    std::optional<std::string> localName;
    std::vector<std::string> serviceUuids;
    std::optional<BleBytes> manufacturerData;  // company identifier (little-endian) then payload
    std::optional<int> txPowerLevel;
    std::optional<bool> isConnectable;
    bool operator==(const BleAdvertisement&) const = default;
};

struct BlePeripheralInfo {
    // Stable identifier of the peripheral: upper-case UUID text (on Linux derived from the address).
    std::string id;
    std::string name;  // the peripheral's own (cached) name; may be empty
    int rssi = 0;
    BleAdvertisement advertisement;  // filled for scan results only
};

// Characteristic property bits, numbered as Bluetooth GATT defines them.
namespace BleProperty {
inline constexpr std::uint32_t read = 0x02;
inline constexpr std::uint32_t writeWithoutResponse = 0x04;
inline constexpr std::uint32_t write = 0x08;
inline constexpr std::uint32_t notify = 0x10;
inline constexpr std::uint32_t indicate = 0x20;
}  // namespace BleProperty

struct BleCharacteristicInfo {
    std::string serviceUuid;
    std::string uuid;
    std::uint32_t properties = 0;
};

// Every callback is optional; errors are empty on success. Events are delivered on the main thread
// and never from inside a call into the central (always on a later turn of the event loop), and
// write completions of one characteristic arrive in the order of the writes. After setEvents the
// central reports its power state once, and again on every change.
struct BleCentralEvents {
    std::function<void(BlePowerState)> powerStateChanged;
    std::function<void(const BlePeripheralInfo&)> discovered;
    std::function<void(const std::string& id)> connected;
    std::function<void(const std::string& id, const std::string& error)> failedToConnect;
    std::function<void(const std::string& id, const std::string& error)> disconnected;
    std::function<void(const std::string& id, const std::vector<std::string>& serviceUuids,
                       const std::string& error)>
        servicesDiscovered;
    std::function<void(const std::string& id, const std::string& serviceUuid,
                       const std::vector<BleCharacteristicInfo>& characteristics, const std::string& error)>
        characteristicsDiscovered;
    // A notification or the answer to a read.
    std::function<void(const std::string& id, const std::string& characteristicUuid, const BleBytes& value,
                       const std::string& error)>
        valueUpdated;
    std::function<void(const std::string& id, const std::string& characteristicUuid,
                       const std::string& error)>
        writeCompleted;  // with-response writes only
    std::function<void(const std::string& id, const std::string& characteristicUuid, bool enabled,
                       const std::string& error)>
        notifyStateChanged;
    std::function<void(const std::string& id)> readyToSendWithoutResponse;
    // The peripheral's own name changed (also for a peripheral that is not connected).
    std::function<void(const std::string& id, const std::string& name)> nameUpdated;
};

class BleCentral {
public:
    virtual ~BleCentral() = default;
    virtual void setEvents(BleCentralEvents events) = 0;
    virtual BlePowerState powerState() const = 0;
    // Meaningful while the power state is "unsupported".
    virtual BleUnsupportedReason unsupportedReason() const { return BleUnsupportedReason::unknown; }

    // Reports each peripheral advertising one of the services once per scan.
    virtual void scan(const std::vector<std::string>& serviceUuids) = 0;
    virtual void stopScan() = 0;
    virtual bool isScanning() const { return false; }
    virtual std::vector<BlePeripheralInfo> connectedPeripherals(
        const std::vector<std::string>& serviceUuids) = 0;
    virtual std::vector<BlePeripheralInfo> knownPeripherals(const std::vector<std::string>& ids) = 0;

    virtual void connect(const std::string& id) = 0;
    virtual void cancelConnection(const std::string& id) = 0;
    // Empty uuid lists ask for everything.
    virtual void discoverServices(const std::string& id, const std::vector<std::string>& serviceUuids) = 0;
    virtual void discoverCharacteristics(const std::string& id, const std::string& serviceUuid,
                                         const std::vector<std::string>& characteristicUuids) = 0;
    virtual void setNotify(const std::string& id, const std::string& characteristicUuid, bool enabled) = 0;
    virtual void read(const std::string& id, const std::string& characteristicUuid) = 0;
    virtual void write(const std::string& id, const std::string& characteristicUuid, const BleBytes& value,
                       BleWriteType type) = 0;
    virtual std::size_t maximumWriteLength(const std::string& id, BleWriteType type) const = 0;
    virtual bool canSendWriteWithoutResponse(const std::string& id) const = 0;
};

std::unique_ptr<BleCentral> makeBleCentral();  // linux/ adapter

}  // namespace kh
