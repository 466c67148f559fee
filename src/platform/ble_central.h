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

enum class BlePowerState { unknown, unsupported, unauthorized, poweredOff, poweredOn };
enum class BleWriteType { withResponse, withoutResponse };

struct BlePeripheralInfo {
    std::string id;    // stable identifier of the peripheral (address on Linux)
    std::string name;  // advertised or cached name; may be empty
    int rssi = 0;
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

using BleBytes = std::vector<std::uint8_t>;

// Every callback is optional; errors are empty on success.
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
};

class BleCentral {
public:
    virtual ~BleCentral() = default;
    virtual void setEvents(BleCentralEvents events) = 0;
    virtual BlePowerState powerState() const = 0;

    // Reports each peripheral advertising one of the services once per scan.
    virtual void scan(const std::vector<std::string>& serviceUuids) = 0;
    virtual void stopScan() = 0;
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
