// Notification dispatch: each value goes by its characteristic to the audio stream, the control
// decoder or the firmware-update code; decoded control frames fire the link's callbacks.

#include "base/debug_log.h"
#include "base/settings.h"
#include "device/link/ble_log.h"
#include "device/link/ble_manager.h"
#include "device/protocol/audio_stream.h"
#include "device/protocol/control_notification.h"

namespace kh {

// Routes incoming characteristic values to the code that uses them. handleValueUpdated drops
// values from any peripheral but the connected one, then sends audio to the stream, OTA status to
// the update code and control frames to handleControlNotification. That method decodes a frame
// once into a kind and fires the matching callback or internal handler. Preference frames are
// written to the settings and also set the capabilities that the decoding of later control frames
// depends on.
void setDevicePreferenceEchoSuppressedUntil(WallTime t);  // ble_manager.cpp

// A read error on the OTA status, or a status frame the update code rejects, fails an update only
// if one is active; otherwise it is just logged.
void BLEManager::handleValueUpdated(const std::string& id, const std::string& characteristic,
                                    const BleBytes& value, const std::string& error) {
    if (connectedPeripheral_ != id) return;
    if (characteristic == LinkUUID::otaStatusCharUUID && !error.empty()) {
        logTonewandOTA("STATUS readError detail=" + error);
        if (isActive(firmwareUpdateState)) {
            if (firmwareUpdate.abort) firmwareUpdate.abort();
            firmwareUpdateState = TonewandFirmwareUpdateState::failed;
            firmwareUpdateProgress.reset();
            notifyChanged();
        }
        return;
    }
    if (characteristic == LinkUUID::audioDataCharUUID) {
        // Passed on with every audio value, because the version may change when the handshake
        // reply arrives and the stream has to follow it.
        audio_->setProtocolVersion(deviceProtocolVersion_);
        audio_->handleNotification(value);
    } else if (characteristic == LinkUUID::controlCharUUID) {
        handleControlNotification(value);
    } else if (characteristic == LinkUUID::otaStatusCharUUID) {
        // Only frames starting with 0x81 or 0x82 go on. The empty test comes first, so value[0] is
        // never read from an empty frame.
        if (value.empty() || (value[0] != 0x81 && value[0] != 0x82)) return;
        std::optional<std::string> failure;
        // An empty result means the frame was accepted or no handler is set; a text is the reason
        // it was rejected.
        if (firmwareUpdate.handleStatusValue) failure = firmwareUpdate.handleStatusValue(value);
        if (failure) {
            logTonewandOTA("FAIL statusDecode bytes=" + std::to_string(value.size()) + " error=" + *failure);
            bleError("Invalid Tonewand OTA status frame: " + *failure);
            if (isActive(firmwareUpdateState)) {
                if (firmwareUpdate.abort) firmwareUpdate.abort();
                firmwareUpdateState = TonewandFirmwareUpdateState::failed;
                notifyChanged();
            }
        }
    }
}

// Decodes with the capabilities last reported by the device, which are 0 until the first
// preferences frame on this link. A frame of kind none is dropped without logging its debug lines,
// and callbacks that are not set are skipped.
void BLEManager::handleControlNotification(const BleBytes& frame) {
    const ControlNotification n = decodeControlNotification(frame, deviceCapabilities_);
    if (n.kind == ControlNotificationKind::none) return;
    // The device-mode frame logs its mode line after the request's callback.
    const bool modeFrame = n.kind == ControlNotificationKind::deviceMode;
    // Holds back the last line of a device-mode frame: of three lines, two are logged now and the
    // third after the request's callback. The empty test keeps the unsigned size from wrapping
    // below 0.
    const std::size_t before =
        modeFrame && !n.debugLines.empty() ? n.debugLines.size() - 1 : n.debugLines.size();
    for (std::size_t i = 0; i < before; ++i)
        debugLog(n.debugLines[i]);
    auto& cb = callbacks;
    switch (n.kind) {
        case ControlNotificationKind::none:
            break;
        case ControlNotificationKind::pttStop:
            audio_->handlePTTStop();
            break;
        case ControlNotificationKind::pttStart:
            audio_->handlePTTStart();
            break;
        case ControlNotificationKind::handshakeReply:
            handleHandshakeReply(n.protocolVersion);
            break;
        case ControlNotificationKind::statusRequest:
            if (cb.onStatusRequestFromDevice) cb.onStatusRequestFromDevice();
            break;
        case ControlNotificationKind::dynamicPromptSelect:
            if (cb.onDynamicPromptSelect) cb.onDynamicPromptSelect(n.requestId, n.index);
            break;
        case ControlNotificationKind::promptSelect:
            if (cb.onPromptSelect) cb.onPromptSelect(n.index);
            break;
        case ControlNotificationKind::inputAssistantAction:
            if (cb.onInputAssistantAction) cb.onInputAssistantAction(n.requestId, n.operation);
            break;
        case ControlNotificationKind::exclusiveToggle:
            if (cb.onExclusiveToggle) cb.onExclusiveToggle(n.index);
            break;
        case ControlNotificationKind::deviceMode:
            // The request callback runs before onDeviceModeChange, so a listener to both gets the
            // request first.
            if (n.request == DeviceModeRequest::promptRecommendation && cb.onPromptRecommendationRequest)
                cb.onPromptRecommendationRequest(n.requestId);
            if (n.request == DeviceModeRequest::inputAssistant && cb.onInputAssistantRequest)
                cb.onInputAssistantRequest(n.requestId);
            if (!n.debugLines.empty()) debugLog(n.debugLines.back());
            if (cb.onDeviceModeChange) cb.onDeviceModeChange(n.mode);
            break;
        case ControlNotificationKind::approvalResponse:
            // The receiver gets the raw frame and not the decoded fields.
            if (cb.onApprovalResponse) cb.onApprovalResponse(frame);
            break;
        case ControlNotificationKind::devicePreferences:
            handleDevicePreferences(frame);
            break;
        case ControlNotificationKind::deviceAction:
            if (cb.onDeviceAction) {
                // A frame that does not parse as an action is dropped without a callback.
                if (auto event = DeviceActionEvent::fromBytes(frame)) cb.onDeviceAction(*event);
            }
            break;
        case ControlNotificationKind::controlCommand:
            if (cb.onControlCommand) cb.onControlCommand(n.opcode);
            break;
    }
}

// Copies the device's own preferences into the settings and keeps its hardware revision and
// capabilities until the link's clean-up sets them to 0.
void BLEManager::handleDevicePreferences(const BleBytes& frame) {
    const DevicePreferencesFrame p = decodeControlNotification(frame, deviceCapabilities_).preferences;
    // Set before the settings are written, so that code reacting to those writes already finds the
    // 500 ms window open.
    setDevicePreferenceEchoSuppressedUntil(clock_.now() + Millis(500));
    // A volume of 0 means muted and leaves the stored volume alone. After 60 and then 0, the
    // settings hold muted with 60; a later 40 clears the mute and stores 40.
    if (p.buzzerVolumePercent != 0) {
        settings_.set("buzzerMuted", false);
        settings_.set("buzzerVolumePercent", p.buzzerVolumePercent);
    } else {
        settings_.set("buzzerMuted", true);
    }
    settings_.set("ledBrightnessPercent", p.ledBrightnessPercent);
    deviceHardwareRevision_ = p.hardwareRevision;
    deviceCapabilities_ = p.capabilities;
    notifyChanged();
}

}  // namespace kh
