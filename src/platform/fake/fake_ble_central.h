/*
 * Stands in for the radio with plain public state: a request is noted in a vector, flag or counter
 * and returns at once, and nothing here answers it. The test looks at what was recorded, then
 * calls the matching callback through events() itself; only setPower raises one on its own.
 * Queries return what the public fields hold at that moment, so a test sets those before the code
 * under test asks.
 */
#pragma once
// Bluetooth central double: records every request and lets the test play the radio's answers
// through events(). The simulated devices build on it.

#include <map>
#include <vector>

#include "platform/ble_central.h"

namespace kh {

class FakeBleCentral final : public BleCentral {
public:
    struct Write {
        std::string id;
        std::string characteristicUuid;
        BleBytes value;
        BleWriteType type;
    };
    BlePowerState power = BlePowerState::poweredOn;
    BleUnsupportedReason unsupported = BleUnsupportedReason::unknown;  // answers unsupportedReason()
    bool scanning = false;
    std::vector<std::string> scannedServices;
    std::vector<BlePeripheralInfo> connected;  // answers connectedPeripherals()
    std::vector<BlePeripheralInfo> known;      // answers knownPeripherals() by id
    std::vector<std::string> connectRequests;
    std::vector<std::string> cancelRequests;
    std::vector<std::pair<std::string, bool>> notifyRequests;  // characteristic, enabled
    std::vector<std::string> readRequests;
    std::vector<Write> writes;
    // One limit for every peripheral and write type. write() does not enforce it: a longer value
    // is recorded whole, so a test of chunking has to check the recorded sizes.
    std::size_t maxWriteLength = 182;
    // write() neither checks nor clears this, and changing it raises no callback.
    bool readyForWithoutResponse = true;

    void setEvents(BleCentralEvents e) override { events_ = std::move(e); }
    const BleCentralEvents& events() const { return events_; }

    // Changes the power state and tells the listener.
    void setPower(BlePowerState state) {
        // Stored before the callback runs, so a listener that asks powerState() from inside it
        // sees the new state. Setting the same state again still signals.
        power = state;
        if (events_.powerStateChanged) events_.powerStateChanged(state);
    }

    BlePowerState powerState() const override { return power; }
    BleUnsupportedReason unsupportedReason() const override { return unsupported; }
    void scan(const std::vector<std::string>& serviceUuids) override {
        scanning = true;
        // A second scan replaces the service list; stopScan() leaves it in place for later checks.
        scannedServices = serviceUuids;
    }
    void stopScan() override { scanning = false; }
    bool isScanning() const override { return scanning; }
    // The service filter is ignored: the whole list comes back.
    std::vector<BlePeripheralInfo> connectedPeripherals(const std::vector<std::string>&) override {
        return connected;
    }
    std::vector<BlePeripheralInfo> knownPeripherals(const std::vector<std::string>& ids) override {
        // Results follow the order of `known`, not of the ids asked for. Unknown ids are skipped
        // and a repeated id repeats its entry: known A, B asked with B, A, B gives A, B, B.
        std::vector<BlePeripheralInfo> out;
        for (const auto& p : known)
            for (const auto& id : ids)
                if (p.id == id) out.push_back(p);
        return out;
    }
    // Only logs the id; `connected` stays as the test set it.
    void connect(const std::string& id) override { connectRequests.push_back(id); }
    void cancelConnection(const std::string& id) override { cancelRequests.push_back(id); }
    void discoverServices(const std::string&, const std::vector<std::string>&) override {
        ++serviceDiscoveries;
    }
    void discoverCharacteristics(const std::string&, const std::string& serviceUuid,
                                 const std::vector<std::string>&) override {
        characteristicDiscoveries.push_back(serviceUuid);
    }
    void setNotify(const std::string&, const std::string& characteristicUuid, bool enabled) override {
        notifyRequests.emplace_back(characteristicUuid, enabled);
    }
    void read(const std::string&, const std::string& characteristicUuid) override {
        readRequests.push_back(characteristicUuid);
    }
    void write(const std::string& id, const std::string& characteristicUuid, const BleBytes& value,
               BleWriteType type) override {
        writes.push_back({id, characteristicUuid, value, type});
    }
    std::size_t maximumWriteLength(const std::string&, BleWriteType) const override { return maxWriteLength; }
    bool canSendWriteWithoutResponse(const std::string&) const override { return readyForWithoutResponse; }

    int serviceDiscoveries = 0;
    std::vector<std::string> characteristicDiscoveries;

private:
    BleCentralEvents events_;
};

}  // namespace kh
