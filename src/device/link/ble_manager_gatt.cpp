// GATT set-up and the protocol handshake.

#include "base/debug_log.h"
#include "device/link/ble_log.h"
#include "device/link/ble_manager.h"
#include "device/link/device_event_log.h"
#include "device/protocol/device_frames.h"
#include "l10n/app_l10n.h"

#include <algorithm>

namespace kh {

namespace {

// Takes a fresh connection through service discovery, characteristic discovery and the protocol
// handshake. handleServicesDiscovered asks for the characteristics of the services found, and
// handleCharacteristicsDiscovered records them as flags, subscribes to notifications and sends the
// handshake. The device's reply then decides whether the link is kept. Each discovery step allows
// one delayed retry before the link is given up, and reports for a peripheral other than the
// connected one are ignored.
constexpr Millis kDiscoveryRetryDelay{500};

// Puts commas only between items: {"a", "b"} gives "a,b", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items)
        out += (out.empty() ? "" : ",") + s;
    return out;
}

std::vector<std::string> voiceChars() {
    return {LinkUUID::audioDataCharUUID, LinkUUID::controlCharUUID, LinkUUID::claudeStatusCharUUID,
            LinkUUID::permRequestCharUUID};
}
std::vector<std::string> otaChars() {
    return {LinkUUID::otaControlCharUUID, LinkUUID::otaDataCharUUID, LinkUUID::otaStatusCharUUID};
}

}  // namespace

// On success, tells the update code whether the OTA service exists and requests characteristics
// service by service. On a first error it retries after 500 ms; a second error in a row
// disconnects.
void BLEManager::handleServicesDiscovered(const std::string& id, const std::vector<std::string>& services,
                                          const std::string& error) {
    if (!central_ || connectedPeripheral_ != id) return;
    if (!error.empty()) {
        bleError("Service discovery failed: " + error);
        if (serviceDiscoveryRetries_ > 0) {
            bleError("Service discovery failed after retry \u2014 disconnecting");
            // The update code is told before disconnect is called, because disconnect refuses to
            // act while an update is active.
            if (firmwareUpdate.failForDiscoveryError) firmwareUpdate.failForDiscoveryError();
            disconnect();
            return;
        }
        serviceDiscoveryRetries_ = 1;
        bleInfo("Retrying service discovery (attempt 2)");
        after(kDiscoveryRetryDelay, [this, id] {
            // The link may have dropped or moved to another peripheral during the delay, and no
            // timer handle is kept to cancel this call.
            if (central_ && connectedPeripheral_ == id)
                central_->discoverServices(id, {LinkUUID::audioServiceUUID, LinkUUID::otaServiceUUID});
        });
        return;
    }
    serviceDiscoveryRetries_ = 0;
    DeviceEventLog::logEvent("SERVICES count=" + std::to_string(services.size()) +
                             " list=" + joined(services));
    const bool hasOta =
        std::find(services.begin(), services.end(), LinkUUID::otaServiceUUID) != services.end();
    if (firmwareUpdate.handleServiceDiscovery) firmwareUpdate.handleServiceDiscovery(hasOta, true);
    for (const auto& service : services) {
        bleInfo("Service: " + service);
        if (service == LinkUUID::audioServiceUUID)
            central_->discoverCharacteristics(id, service, voiceChars());
        else if (service == LinkUUID::otaServiceUUID)
            central_->discoverCharacteristics(id, service, otaChars());
        else
            central_->discoverCharacteristics(id, service, {});
    }
}

// Handles one service's characteristics per call. The flags set here are what later code checks
// before writing, and the clean-up clears them when the link ends.
void BLEManager::handleCharacteristicsDiscovered(const std::string& id, const std::string& service,
                                                 const std::vector<BleCharacteristicInfo>& chars,
                                                 const std::string& error) {
    if (!central_ || connectedPeripheral_ != id) return;
    if (!error.empty()) {
        bleError("Characteristic discovery failed: " + error);
        // One counter serves all services of the link. A success for any of them sets it back to
        // 0, so two errors with no success between them end the link, even if they concern
        // different services.
        if (charDiscoveryRetries_ > 0) {
            bleError("Characteristic discovery failed after retry \u2014 disconnecting");
            if (firmwareUpdate.failForDiscoveryError) firmwareUpdate.failForDiscoveryError();
            disconnect();
            return;
        }
        charDiscoveryRetries_ = 1;
        bleInfo("Retrying characteristic discovery (attempt 2)");
        after(kDiscoveryRetryDelay, [this, id, service] {
            if (central_ && connectedPeripheral_ == id)
                central_->discoverCharacteristics(
                    id, service, service == LinkUUID::otaServiceUUID ? otaChars() : voiceChars());
        });
        return;
    }
    charDiscoveryRetries_ = 0;
    std::vector<std::string> uuids;
    for (const auto& c : chars)
        uuids.push_back(c.uuid);
    DeviceEventLog::logEvent("CHARS service=" + service + " count=" + std::to_string(chars.size()) +
                             " list=" + joined(uuids));
    for (const auto& c : chars) {
        bleInfo("  Char: " + c.uuid + " props: " + std::to_string(c.properties));
        if (c.uuid == LinkUUID::audioDataCharUUID) {
            audioDataCharacteristic_ = true;
            central_->setNotify(id, c.uuid, true);
            bleInfo("Subscribed to audio data characteristic");
        } else if (c.uuid == LinkUUID::controlCharUUID) {
            controlCharacteristic_ = true;
            // The property bits are tested first, so a control characteristic without notify is
            // still recorded but not subscribed to.
            if (c.properties & BleProperty::notify) {
                central_->setNotify(id, c.uuid, true);
                bleInfo("Subscribed to control notifications");
            }
            bleInfo("Found control characteristic");
        } else if (c.uuid == LinkUUID::claudeStatusCharUUID) {
            claudeStatusCharacteristic_ = true;
            characteristicsReady_ = true;
            // sendHandshake returns without writing unless the control characteristic is already
            // recorded, so the handshake goes out here only when that one came earlier in the list
            // or in a previous report.
            sendHandshake();
            bleInfo("Found Claude status characteristic");
        } else if (c.uuid == LinkUUID::permRequestCharUUID) {
            permRequestCharacteristic_ = true;
            bleInfo("Found permission request characteristic");
        } else if (c.uuid == LinkUUID::otaControlCharUUID) {
            otaControlCharacteristic_ = true;
            bleInfo("Found Tonewand OTA control characteristic");
        } else if (c.uuid == LinkUUID::otaDataCharUUID) {
            otaDataCharacteristic_ = true;
            bleInfo("Found Tonewand OTA data characteristic");
        } else if (c.uuid == LinkUUID::otaStatusCharUUID) {
            otaStatusCharacteristic_ = true;
            bleInfo("Found Tonewand OTA status characteristic");
        }
    }
    // Checked after the loop because the three OTA flags may be set in any order.
    if (service == LinkUUID::otaServiceUUID) {
        if (otaControlCharacteristic_ && otaDataCharacteristic_ && otaStatusCharacteristic_) {
            if (firmwareUpdate.handleServiceDiscovery) firmwareUpdate.handleServiceDiscovery(true, true);
            // Subscribes and also reads once: the read asks for the current status without waiting
            // for the next notification. The values arrive in handleValueUpdated.
            central_->setNotify(id, LinkUUID::otaStatusCharUUID, true);
            central_->read(id, LinkUUID::otaStatusCharUUID);
            // An update to this peripheral was cut off by a manual disconnect, so it is aborted
            // now that the characteristics are there, and the info fallback is not scheduled.
            if (otaAbortState.targetPeripheralID == id) {
                if (firmwareUpdate.abort) firmwareUpdate.abort();
            } else if (firmwareUpdate.scheduleInfoFallback) {
                firmwareUpdate.scheduleInfoFallback(id);
            }
        } else {
            // The service is present but at least one of its three characteristics is not; the
            // second argument is false only in this case.
            if (firmwareUpdate.handleServiceDiscovery) firmwareUpdate.handleServiceDiscovery(true, false);
            bleError("Tonewand OTA service is missing required characteristics");
        }
    }
    notifyChanged();
}

// Sends nothing while an update is active or before the control characteristic is known. The frame
// depends on whether the connected device is a Dialix, and its second byte carries the version
// that is logged.
void BLEManager::sendHandshake() {
    if (isActive(firmwareUpdateState) || !controlCharacteristic_ || !connectedPeripheral_ || !central_)
        return;
    Busy busy(*this);
    const DeviceFrame handshake = buildHandshake(isConnectedDialix());
    ++writeCounts_.control;
    central_->write(*connectedPeripheral_, LinkUUID::controlCharUUID, handshake, BleWriteType::withResponse);
    bleInfo("Sent protocol handshake: version " + std::to_string(handshake[1]));
}

// Stores the device's protocol version and decides whether the link may stay. Only a Dialix is
// held to version 5: a reply of 4 from a Dialix sets the message and disconnects, while the same
// reply from another device is accepted.
void BLEManager::handleHandshakeReply(std::uint8_t v) {
    deviceProtocolVersion_ = v;
    debugLog("[BLE] Device protocol version: " + std::to_string(v));
    // Counted at the reply, not at the connection, so a link that never answers is no success. A
    // mismatched version still counts, because the check comes later.
    if (options_.recordHourlyStat) options_.recordHourlyStat("ble_connect_success_count");
    if (isConnectedDialix() && v != 5) {
        versionMismatchMessage_ = AppL10n::tr("固件协议 v%@ 与 App 要求 v%@ 不匹配,请升级固件后重连",
                                              std::to_string(v), std::string("5"));
        debugLog("[BLE] Dialix protocol mismatch (device v" + std::to_string(v) + " != v5), disconnecting");
        notifyChanged();
        // Going through the manual disconnect keeps handleDisconnected from reconnecting to the
        // same device and meeting the same mismatch again. The clean-up leaves the message in
        // place; the next accepted reply clears it.
        disconnect();
        return;
    }
    versionMismatchMessage_.reset();
    notifyChanged();
    // A Dialix that gets this far has answered with version 5.
    if (isConnectedDialix() && callbacks.onDeviceReadyV5) callbacks.onDeviceReadyV5();
}

}  // namespace kh
