// Connection lifecycle: the user's connect with its time-out, the platform's connection reports,
// name updates, the user's disconnect and forget, and the two clean-ups.

#include "base/settings.h"
#include "device/link/ble_log.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"
#include "device/protocol/audio_stream.h"

#include <algorithm>

namespace kh {

namespace {

// Moves the link between disconnected, connecting and connected, and decides what follows a
// failure or a drop. A connect sets the connecting state and starts a time-out; the platform's
// report then arrives at one of the handle methods. These read isManualDisconnect_ and
// isTimeoutCancel_ to tell a wanted end from an unexpected one, so the flag has to be set before
// the connection is cancelled. The user's disconnect and forget share one opening step and then
// run the full clean-up, while paths that may reconnect use the partial one, which keeps the
// device name and lists.
constexpr Millis kManualConnectTimeout{20'000};

std::string orText(const std::string& s, const char* fallback) {
    return s.empty() ? std::string(fallback) : s;
}

}  // namespace

// Accepts only an id present in peripheralMap_, and only while no peripheral is connecting or
// connected. A missing id counts as a connect failure; a busy link is just logged. The full
// clean-up empties the map, so a device picked before a disconnect has to be found again first.
void BLEManager::connect(const DiscoveredDevice& device) {
    if (!central_) return;
    Busy busy(*this);
    logState("connect.begin name=" + device.name + " id=" + device.id);
    if (!peripheralMap_.count(device.id)) {
        bleError("No peripheral found for " + device.id);
        DeviceEventLog::logEvent("CONNECT missingPeripheral id=" + device.id + " name=" + device.name);
        if (options_.recordHourlyStat) options_.recordHourlyStat("ble_connect_failure_count");
        return;
    }
    if (connectingPeripheral_ || connectedPeripheral_) {
        // The connecting peripheral, else the connected one: only the one present is read.
        const std::string& active = connectingPeripheral_ ? *connectingPeripheral_ : *connectedPeripheral_;
        DeviceEventLog::logEvent("CONNECT ignored active=" + active + " requested=" + device.id +
                                 " state=" + std::string(toRaw(connectionState_)));
        return;
    }
    isManualDisconnect_ = false;
    connectingPeripheral_ = device.id;
    // Set before stopScan, which turns only the scanning state into disconnected and so leaves
    // connecting alone.
    connectionState_ = BLEConnectionState::connecting;
    central_->connect(device.id);
    stopScan();
    DeviceEventLog::logEvent("CONNECT manual name=" + device.name + " id=" + device.id);
    logState("connect.issued name=" + device.name + " id=" + device.id);
    cancelTimer(connectTimeoutTimer_);
    // The device is captured by copy, since the caller's reference may no longer be valid when the
    // timer fires.
    connectTimeoutTimer_ = after(kManualConnectTimeout, [this, device] {
        connectTimeoutTimer_.reset();
        // The attempt may have ended, or another peripheral may be connecting by now; then there
        // is nothing to cancel.
        if (connectionState_ != BLEConnectionState::connecting || connectingPeripheral_ != device.id) return;
        DeviceEventLog::logEvent("CONNECT manualTimeout 20s name=" + device.name + " id=" + device.id);
        logState("connect.timeout name=" + device.name + " id=" + device.id);
        if (options_.recordHourlyStat) options_.recordHourlyStat("ble_connect_failure_count");
        // Makes handleDisconnected treat the report of this cancel as a time-out, not as an
        // unexpected drop that would start automatic reconnection.
        isTimeoutCancel_ = true;
        central_->cancelConnection(device.id);
        cleanupForReconnect();
        logState("connect.timeout.afterCleanup name=" + device.name + " id=" + device.id);
        notifyChanged();
    });
    bleInfo("Connecting to " + device.name);
    notifyChanged();
}

// Turns a platform connection into the connected state, whichever path asked for it: manual
// connect, fast attempt or pending wait. It stops all three, resets what was learnt from the
// previous link and starts service discovery, whose result goes to handleServicesDiscovered.
void BLEManager::handleConnected(const std::string& id) {
    const std::string periphName = peripheralName(id);
    DeviceEventLog::logEvent("DID_CONNECT_ENTER name=" + orText(periphName, "?") + " id=" + id);
    logState("didConnect.enter name=" + orText(periphName, "?") + " id=" + id);
    const bool updating = isActive(firmwareUpdateState);
    // An update survives a reconnection only to its own target. With no target recorded, the empty
    // fallback differs from the id, so the update is reset as well.
    if (updating && otaTargetPeripheralID.value_or("") != id) {
        bleError("Discarding OTA state for a different Tonewand");
        if (firmwareUpdate.resetState) firmwareUpdate.resetState();
    }
    connectedPeripheral_ = id;
    deviceHardwareRevision_ = 0;
    deviceCapabilities_ = 0;
    connectingPeripheral_.reset();
    const std::string name = periphName.empty() ? std::string("KestreliaStick") : periphName;
    connectedDeviceName_ = name;
    for (auto& d : discoveredDevices_) {
        if (d.id != id) continue;
        // Only an entry still carrying the placeholder name is replaced; one that already has a
        // real name keeps it.
        if (d.name == "KestreliaStick Device")
            d = DiscoveredDevice{id, name, d.rssi, isPadKindName(name) ? DeviceType::dialix : d.type};
        break;
    }
    cancelTimer(connectTimeoutTimer_);
    isManualDisconnect_ = false;
    connectionState_ = BLEConnectionState::connected;
    DeviceEventLog::logEvent("CONNECTED " + orText(periphName, "?"));
    logState("didConnect.connected name=" + orText(periphName, "?") + " id=" + id);
    cancelAutoReconnect();
    // The fields are cleared directly because clearPendingWait(true) would cancel the connection
    // that has just been made when the pending peripheral is this one.
    pendingPeripheral_.reset();
    isPendingWait_ = false;
    rememberDevice(id, name);
    // Both discovery steps get their single retry afresh on a new link.
    serviceDiscoveryRetries_ = 0;
    charDiscoveryRetries_ = 0;
    otaControlCharacteristic_ = otaDataCharacteristic_ = otaStatusCharacteristic_ = false;
    if (firmwareUpdate.prepareForConnection)
        firmwareUpdate.prepareForConnection(isActive(firmwareUpdateState));
    // During an update the known version and the update state are kept, so that the update can go
    // on over the new link.
    if (!isActive(firmwareUpdateState)) {
        tonewandFirmwareVersion_.reset();
        firmwareUpdateState = TonewandFirmwareUpdateState::unavailable;
    }
    central_->discoverServices(id, {LinkUUID::audioServiceUUID, LinkUUID::otaServiceUUID});
    bleInfo("Connected to " + orText(periphName, "unknown"));
    notifyChanged();
}

void BLEManager::rememberDevice(const std::string& id, const std::string& name) {
    settings_.set("lastConnectedBLEDeviceUUID", id);
    settings_.set("lastConnectedBLEDeviceName", name);
}

// Ends the failed attempt and picks the next step. A counter of 1 to 10 means the fast run goes
// on, or moves to the pending wait after the tenth attempt. With the counter outside that range, a
// failed pending wait is restarted after a delay; a failed manual connect outside a run is not
// retried.
void BLEManager::handleFailedToConnect(const std::string& id, const std::string& error) {
    const std::string periphName = peripheralName(id);
    DeviceEventLog::logEvent("DID_FAIL_TO_CONNECT name=" + orText(periphName, "?") + " id=" + id +
                             " err=" + orText(error, "nil"));
    logState("didFail.enter name=" + orText(periphName, "?") + " id=" + id + " err=" + orText(error, "nil"));
    bleError("Failed to connect: " + orText(error, "unknown"));
    if (options_.recordHourlyStat) options_.recordHourlyStat("ble_connect_failure_count");
    connectingPeripheral_.reset();
    cancelTimer(connectTimeoutTimer_);
    // A failure during the tenth attempt goes on to the pending wait, as its time-out does;
    // otherwise the remembered device would never be reconnected without the user.
    const bool runActive = autoReconnectAttempts_ >= 1 && autoReconnectAttempts_ <= 10;
    // Read before the block below clears the flag.
    const bool wasPending = isPendingWait_;
    // The failed connect was the pending one: it is over.
    if (pendingPeripheral_ == id) {
        pendingPeripheral_.reset();
        isPendingWait_ = false;
    }
    cleanupForReconnect();
    if (runActive)
        scheduleNextAttemptOrGiveUp();
    else if (wasPending)
        restartPendingWaitLater();
    notifyChanged();
}

// Sorts the report by the flags: manual runs the full clean-up, a cancelled time-out the partial
// one, and anything else counts as a drop and starts a new reconnection run. Each flag is cleared
// once used, so it covers a single report.
void BLEManager::handleDisconnected(const std::string& id, const std::string& error) {
    const std::string periphName = peripheralName(id);
    const std::string m = orText(periphName, "unknown");
    logState("didDisconnect.enter name=" + m + " id=" + id + " err=" + orText(error, "nil"));
    const bool wasDisconnecting = disconnectingPeripheral_ == id;
    if (isManualDisconnect_) {
        bleInfo("Disconnected from " + m + " (manual)");
        isManualDisconnect_ = false;
        if (isActive(firmwareUpdateState)) {
            // handleCharacteristicsDiscovered compares this id with the connected one and calls
            // the abort when they match.
            otaAbortState.targetPeripheralID = id;
            if (firmwareUpdate.resetState) firmwareUpdate.resetState();
        }
        cleanup();
    } else if (isTimeoutCancel_) {
        bleInfo("Disconnected from " + m + " (timeout cancel)");
        isTimeoutCancel_ = false;
        cleanupForReconnect();
    } else {
        bleError("Unexpected disconnect from " + m + ": " + orText(error, "no error"));
        DeviceEventLog::logEvent("UNEXPECTED_DISCONNECT " + m + " err=" + orText(error, "nil"));
        // The clean-up sets the state to disconnected; attemptAutoReconnect returns at once while
        // it still reads connected.
        cleanupForReconnect();
        // Starting from 0, the call below makes this attempt 1, so a fresh drop gets all ten
        // attempts.
        autoReconnectAttempts_ = 0;
        attemptAutoReconnect();
    }
    if (wasDisconnecting) {
        DeviceEventLog::logEvent("DISCONNECT complete name=" + m + " id=" + id);
        // Cleared before startScan, which would otherwise defer the scan again.
        disconnectingPeripheral_.reset();
        if (shouldScanAfterDisconnect_) {
            shouldScanAfterDisconnect_ = false;
            startScan();
        }
    }
    notifyChanged();
}

// Carries a new name into the stored records, the connected name and the scan list; an empty name
// changes nothing. A name that passes isPadKindName makes the listed type dialix, while other
// names keep the type already there.
void BLEManager::handleNameUpdated(const std::string& id, const std::string& name) {
    if (name.empty()) return;
    // The check keeps operator[] from adding an entry for an unknown id.
    if (peripheralMap_.count(id)) peripheralMap_[id].name = name;
    peripheralNames_[id] = name;
    if (connectedPeripheral_ == id) {
        connectedDeviceName_ = name;
        settings_.set("lastConnectedBLEDeviceName", name);
        DeviceEventLog::logEvent("NAME_UPDATED " + name);
    }
    for (auto& d : discoveredDevices_) {
        if (d.id != id) continue;
        d = DiscoveredDevice{id, name, d.rssi, isPadKindName(name) ? DeviceType::dialix : d.type};
        break;
    }
    notifyChanged();
}

// Shared start of disconnect and forgetDevice. Returns false, with no connection state changed,
// while an update is active. Otherwise it stops reconnection and cancels whatever is connected,
// connecting or pending; the caller then has to run cleanup, because the ids are still set here.
bool BLEManager::beginManualDisconnect(const std::string& refusal, const std::string& event,
                                       const std::string& stage) {
    if (isActive(firmwareUpdateState)) {
        bleError(refusal);
        return false;
    }
    DeviceEventLog::logEvent(event + " requested state=" + std::string(toRaw(connectionState_)) +
                             " connected=" + connectedPeripheral_.value_or("nil") +
                             " connecting=" + connectingPeripheral_.value_or("nil"));
    logState(stage + ".begin");
    // Set only if some connection can still report its end. Otherwise the flag would stay up and
    // make a later unexpected drop look manual. It is worked out before clearPendingWait empties
    // pendingPeripheral_.
    isManualDisconnect_ =
        connectedPeripheral_ || connectingPeripheral_ || pendingPeripheral_ || disconnectingPeripheral_;
    cancelAutoReconnect();
    clearPendingWait(true);
    if (central_ && connectedPeripheral_) {
        // Until the report for this id arrives, startScan only notes the request and
        // handleDisconnected carries it out.
        disconnectingPeripheral_ = connectedPeripheral_;
        central_->cancelConnection(*connectedPeripheral_);
    }
    if (central_ && connectingPeripheral_) central_->cancelConnection(*connectingPeripheral_);
    return true;
}

// Cleans up at once without waiting for the platform's report, which runs cleanup a second time
// through the manual branch.
void BLEManager::disconnect() {
    Busy busy(*this);
    if (!beginManualDisconnect("Ignoring manual disconnect while Tonewand OTA is in progress", "DISCONNECT",
                               "disconnect"))
        return;
    cleanup();
    logState("disconnect.afterCleanup");
    notifyChanged();
}

// The stored id and name go only after the refusal check, so a refused call still leaves the
// device remembered.
void BLEManager::forgetDevice() {
    Busy busy(*this);
    if (!beginManualDisconnect("Ignoring device removal while Tonewand OTA is in progress", "FORGET",
                               "forget"))
        return;
    settings_.remove("lastConnectedBLEDeviceUUID");
    settings_.remove("lastConnectedBLEDeviceName");
    cleanup();
    if (firmwareUpdate.resetState) firmwareUpdate.resetState();
    logState("forget.afterCleanup");
    notifyChanged();
}

void BLEManager::cleanupForReconnect() {
    logState("cleanupForReconnect.begin");
    cleanupCommon(false);
    logState("cleanupForReconnect.end");
}

void BLEManager::cleanup() {
    logState("cleanup.begin");
    cleanupCommon(true);
    logState("cleanup.end");
}

// Brings the link state back to disconnected. The update code and the audio stream are told first,
// while the ids and characteristic flags still hold their values. The full form also drops the
// device name, the peripheral map and the scan list, which a reconnection would still use.
void BLEManager::cleanupCommon(bool full) {
    if (firmwareUpdate.pauseBootVerificationForDisconnect)
        firmwareUpdate.pauseBootVerificationForDisconnect();
    if (firmwareUpdate.clearControlWriteForDisconnect) firmwareUpdate.clearControlWriteForDisconnect();
    // The recording ends while the peripheral and characteristics are still set.
    audio_->linkCleanup();
    if (firmwareUpdate.prepareForLinkLoss) firmwareUpdate.prepareForLinkLoss();
    // The partial form must keep this flag: a manual time-out sets it and cleans up before the
    // disconnect report that reads it arrives.
    if (full) isTimeoutCancel_ = false;
    connectingPeripheral_.reset();
    connectedPeripheral_.reset();
    deviceHardwareRevision_ = 0;
    deviceCapabilities_ = 0;
    applicationSwitcherWriteQueue_.clear();
    applicationSwitcherWriteInFlight_.reset();
    audioDataCharacteristic_ = controlCharacteristic_ = claudeStatusCharacteristic_ =
        permRequestCharacteristic_ = otaControlCharacteristic_ = otaDataCharacteristic_ =
            otaStatusCharacteristic_ = false;
    characteristicsReady_ = false;
    activeActionModeContext_.reset();
    connectionState_ = BLEConnectionState::disconnected;
    if (!full) pendingWrites_.clear();
    inFlightWriteKinds_.clear();
    approvalInFlight_.clear();
    if (full) {
        connectedDeviceName_.reset();
        peripheralMap_.clear();
        discoveredDevices_.clear();
    }
    notifyChanged();
}

}  // namespace kh
