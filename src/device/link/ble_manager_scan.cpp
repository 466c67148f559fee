// Bluetooth power state, scanning and device classification.

#include "base/settings.h"
#include "device/link/ble_log.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"

#include <algorithm>

namespace kh {

namespace {

// Follows the Bluetooth power state and builds the list of devices the user can pick from. When
// the radio comes on, the remembered device is tried; when it goes off, the link state is cleared.
// A scan first lists peripherals already connected to the system and then adds or updates entries
// as handleDiscovered receives reports. Scanning shares connectionState_ with connecting, so a
// scan starts only when no connection is being made, held or closed.
constexpr const char* kUnnamedPlaceholder = "KestreliaStick Device";

// Both conditions are needed for dialix: a matching name without the audio service in the
// advertisement gives spindle.
DeviceType classify(bool knownService, const std::string& name) {
    return knownService && isPadKindName(name) ? DeviceType::dialix : DeviceType::spindle;
}

std::string typeText(const std::optional<DeviceType>& t) {
    return t ? std::string(toRaw(*t)) : std::string("nil");
}

}  // namespace

// Acts only on the on and off states; the others are logged. Listeners are notified in every case.
void BLEManager::handlePowerState(BlePowerState state) {
    const int number = blePowerStateNumber(state);
    logState("central.stateUpdate raw=" + std::to_string(number));
    switch (state) {
        case BlePowerState::unauthorized:
            bleError("Bluetooth unauthorized");
            break;
        case BlePowerState::poweredOff:
            bleError("Bluetooth powered off");
            // The pending request is forgotten without asking the platform to cancel it, as the
            // radio is already off. The manual flag goes too, so that it cannot mark a later drop
            // as wanted.
            pendingPeripheral_.reset();
            isPendingWait_ = false;
            isManualDisconnect_ = false;
            cleanup();
            break;
        case BlePowerState::poweredOn:
            bleInfo("Bluetooth powered on");
            // The attempt counter is not reset here, so an interrupted run goes on from where it
            // stood.
            if (rememberedUuid()) attemptAutoReconnect();
            break;
        default:
            bleInfo("Bluetooth state: " + std::to_string(number));
            break;
    }
    notifyChanged();
}

// Checks run from the most temporary obstacle on: a disconnect still under way postpones the scan,
// while an active connection or a radio that is not on refuses it. Only then is the old list
// cleared and the state set to scanning.
void BLEManager::startScan() {
    if (!central_) return;
    Busy busy(*this);
    logState("scan.begin");
    DeviceEventLog::logEvent("SCAN preflight state=" + std::to_string(centralStateNumber()) +
                             " isScanning=" + boolText(central_->isScanning()) +
                             " scanAll=false map=" + std::to_string(peripheralMap_.size()));
    if (disconnectingPeripheral_) {
        // handleDisconnected starts the scan once the report for that peripheral arrives; several
        // requests before then lead to one scan.
        shouldScanAfterDisconnect_ = true;
        DeviceEventLog::logEvent("SCAN deferred disconnecting=" + *disconnectingPeripheral_);
        return;
    }
    if (connectionState_ == BLEConnectionState::connecting ||
        connectionState_ == BLEConnectionState::connected) {
        DeviceEventLog::logEvent("SCAN blocked activeState=" + std::string(toRaw(connectionState_)));
        return;
    }
    if (central_->powerState() != BlePowerState::poweredOn) {
        bleError("Bluetooth not powered on, state: " + std::to_string(centralStateNumber()));
        DeviceEventLog::logEvent("SCAN blocked state=" + std::to_string(centralStateNumber()));
        return;
    }
    // Only the visible list is emptied; peripheralMap_ keeps its entries.
    discoveredDevices_.clear();
    connectionState_ = BLEConnectionState::scanning;

    const std::vector<std::string> services{LinkUUID::audioServiceUUID};
    // A peripheral already connected to the system may no longer advertise, so a scan alone could
    // miss it.
    const auto already = central_->connectedPeripherals(services);
    std::string ids;
    for (const auto& p : already) {
        if (!ids.empty()) ids += ',';
        ids += (p.name.empty() ? std::string("?") : p.name) + ":" + p.id;
    }
    DeviceEventLog::logEvent("SCAN retrieveConnected services=" + LinkUUID::audioServiceUUID +
                             " count=" + std::to_string(already.size()) + " ids=" + ids);
    for (const auto& p : already) {
        const std::string name = p.name.empty() ? std::string("Unknown") : p.name;
        notePeripheral(p);
        // The name alone decides here, because the query was already limited to the audio service.
        const DeviceType type = isPadKindName(name) ? DeviceType::dialix : DeviceType::spindle;
        // The signal strength is entered as 0, as no advertisement was received; a later report
        // for the same id fills it in.
        discoveredDevices_.push_back({p.id, name, 0, type});
        DeviceEventLog::logEvent("SCAN retrieveConnected.add name=" + name + " id=" + p.id +
                                 " type=" + std::string(toRaw(type)));
        bleInfo("Already connected: " + name);
    }
    DeviceEventLog::logEvent("SCAN issue services=" + LinkUUID::audioServiceUUID +
                             " allowDuplicates=false isScanningBefore=" + boolText(central_->isScanning()));
    central_->scan(services);
    DeviceEventLog::logEvent(std::string("SCAN start scanAll=false isScanningAfter=") +
                             boolText(central_->isScanning()));
    logState("scan.started");
    bleInfo("Started scanning (scanAll: 0)");
    notifyChanged();
}

// Also called by connect, after it has set the connecting state.
void BLEManager::stopScan() {
    if (!central_) return;
    Busy busy(*this);
    logState("scan.stop.begin");
    DeviceEventLog::logEvent(std::string("SCAN stop.issue isScanningBefore=") +
                             boolText(central_->isScanning()));
    central_->stopScan();
    // Only scanning falls back to disconnected; a connecting or connected link keeps its state.
    if (connectionState_ == BLEConnectionState::scanning) connectionState_ = BLEConnectionState::disconnected;
    DeviceEventLog::logEvent(std::string("SCAN stop isScanningAfter=") + boolText(central_->isScanning()));
    logState("scan.stop.end");
    bleInfo("Stopped scanning");
    notifyChanged();
}

// Keeps one list entry per id, however often a device reports. The name is the platform's, else
// the advertised local name, else the placeholder.
void BLEManager::handleDiscovered(const BlePeripheralInfo& info) {
    std::string name = info.name;
    if (name.empty()) name = info.advertisement.localName.value_or("");
    if (name.empty()) name = kUnnamedPlaceholder;
    const int rssi = info.rssi;
    const auto& services = info.advertisement.serviceUuids;
    const bool knownService =
        std::find(services.begin(), services.end(), LinkUUID::audioServiceUUID) != services.end();
    DeviceEventLog::logEvent(
        "DISCOVER raw name=" + name + " periphName=" + (info.name.empty() ? "nil" : info.name) +
        " rssi=" + std::to_string(rssi) + " id=" + info.id + " knownService=" + boolText(knownService) +
        " adv=" + describeAdvertisementData(info.advertisement));

    const DeviceType type = classify(knownService, name);
    DeviceEventLog::logEvent("DISCOVER classify name=" + name + " knownService=" + boolText(knownService) +
                             " scanAll=false type=" + std::string(toRaw(type)) +
                             " state=" + std::string(toRaw(connectionState_)));
    notePeripheral(info);

    auto it = std::find_if(discoveredDevices_.begin(), discoveredDevices_.end(),
                           [&](const DiscoveredDevice& d) { return d.id == info.id; });
    // The signal strength is updated on every report, but name and type change only with a new
    // real name. An entry found as the placeholder is replaced once a name arrives, while a later
    // report without a name does not overwrite it.
    if (it != discoveredDevices_.end()) {
        it->rssi = rssi;
        // Logged before the replacement below, so that the old name and type are still there to
        // record.
        DeviceEventLog::logEvent("DISCOVER update name=" + name + " rssi=" + std::to_string(rssi) + " id=" +
                                 info.id + " oldName=" + it->name + " oldType=" + typeText(it->type) +
                                 " state=" + std::string(toRaw(connectionState_)));
        if (name != kUnnamedPlaceholder && name != it->name)
            *it = DiscoveredDevice{info.id, name, rssi, type};
    } else {
        discoveredDevices_.push_back({info.id, name, rssi, type});
        std::string list;
        for (const auto& s : services)
            list += (list.empty() ? "" : ",") + s;
        DeviceEventLog::logEvent("DISCOVER append name=" + name + " rssi=" + std::to_string(rssi) +
                                 " id=" + info.id + " type=" + std::string(toRaw(type)) +
                                 " count=" + std::to_string(discoveredDevices_.size()) + " services=" + list);
        bleInfo("Discovered: " + name + " (RSSI: " + std::to_string(rssi) + ")");
    }
    notifyChanged();
}

}  // namespace kh
