// Bluetooth LE central on Linux: no adapter yet. Power reads "unsupported", scans find nothing and a
// connection attempt fails at once, so the device link stays in its no-Bluetooth state.

#include "platform/ble_central.h"

namespace kh {
namespace {

// Only connect answers through the events. The other requests return without a callback, so a
// caller that waits for a scan result or a read would wait for good.
class UnavailableBleCentral final : public BleCentral {
public:
    // Replaces the whole set of handlers given before.
    void setEvents(BleCentralEvents events) override { events_ = std::move(events); }
    BlePowerState powerState() const override { return BlePowerState::unsupported; }
    void scan(const std::vector<std::string>&) override {}
    void stopScan() override {}
    std::vector<BlePeripheralInfo> connectedPeripherals(const std::vector<std::string>&) override {
        return {};
    }
    std::vector<BlePeripheralInfo> knownPeripherals(const std::vector<std::string>&) override { return {}; }
    // The failure is reported from inside this call, before it returns, so the handler runs on the
    // caller's stack and must cope with that. Where no handler is set, the attempt ends silently.
    void connect(const std::string& id) override {
        if (events_.failedToConnect) events_.failedToConnect(id, "Bluetooth is not available");
    }
    void cancelConnection(const std::string&) override {}
    void discoverServices(const std::string&, const std::vector<std::string>&) override {}
    void discoverCharacteristics(const std::string&, const std::string&,
                                 const std::vector<std::string>&) override {}
    void setNotify(const std::string&, const std::string&, bool) override {}
    void read(const std::string&, const std::string&) override {}
    void write(const std::string&, const std::string&, const BleBytes&, BleWriteType) override {}
    // Zero agrees with write, which drops its bytes: no payload fits, whatever the write type.
    std::size_t maximumWriteLength(const std::string&, BleWriteType) const override { return 0; }
    bool canSendWriteWithoutResponse(const std::string&) const override { return false; }

private:
    BleCentralEvents events_;
};

}  // namespace

// Each call makes a separate object with its own handlers; the caller owns it.
std::unique_ptr<BleCentral> makeBleCentral() {
    return std::make_unique<UnavailableBleCentral>();
}

}  // namespace kh
