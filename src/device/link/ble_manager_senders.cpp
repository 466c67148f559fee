// The frame senders: their conditions, the write path each uses and their log lines.

#include "device/link/ble_log.h"
#include "device/link/ble_manager.h"
#include "device/protocol/control_notification.h"
#include "device/protocol/device_frames.h"
#include "l10n/app_language.h"

#include <cstdio>
#include <ctime>

namespace kh {

namespace {

// A message that is present but empty still adds " msg="; only an absent one adds nothing.
std::string msgSuffix(const std::optional<std::string>& message) {
    return message ? " msg=" + *message : std::string();
}

// The buffer holds seven digits and the terminator. The caller passes a single byte, so at most
// two digits are printed.
std::string lowerHex(unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", value);
    return buf;
}

}  // namespace

// ---- Control characteristic

void BLEManager::sendASRNotification(bool success, std::uint8_t buttonId,
                                     const std::optional<std::string>& errorMessage) {
    // False means that nothing was issued, so the log line below appears only for a frame handed
    // to the central. It does not mean the device acknowledged it, because the write's result
    // arrives later in handleWriteCompleted.
    if (!writeControlFrame(buildASRNotification(success, buttonId, errorMessage))) return;
    bleInfo(std::string("Sent ASR notification: ") + (success ? "OK" : "FAIL") +
            " btn=" + std::to_string(buttonId) + msgSuffix(errorMessage));
}

void BLEManager::sendVoiceState(std::uint8_t state, const std::optional<std::string>& errorMessage) {
    if (!writeControlFrame(buildVoiceState(state, errorMessage))) return;
    char hex[3];
    // A byte needs at most two digits, which with the terminator fills the three-character buffer
    // exactly.
    std::snprintf(hex, sizeof hex, "%02X", state);
    bleInfo(std::string("Sent voice state: 0x") + hex + msgSuffix(errorMessage));
}

void BLEManager::sendStopRecording() {
    // This gate runs the opposite way from the others: only devices at protocol version 1 or below
    // are sent this frame.
    if (deviceProtocolVersion_ > 1) return;
    if (writeControlFrame(buildStopRecording())) bleInfo("Sent stop recording command (v1 protocol)");
}

void BLEManager::sendBuzzerVolume(std::uint8_t pct) {
    if (writeControlFrame(buildBuzzerVolume(pct)))
        bleInfo("Sent buzzer volume: " + std::to_string(pct) + "%");
}

void BLEManager::sendBuzzerVolumePreview(std::uint8_t pct) {
    if (writeControlFrame(buildBuzzerVolumePreview(pct)))
        bleInfo("Sent buzzer volume preview: " + std::to_string(pct) + "%");
}

void BLEManager::sendLedBrightness(std::uint8_t percent) {
    // Below version 5 the call ends silently, with neither a frame nor a log line.
    if (deviceProtocolVersion_ < 5) return;
    if (writeControlFrame(buildLedBrightness(percent)))
        bleInfo("Sent LED brightness: " + std::to_string(percent) + "%");
}

void BLEManager::requestDevicePreferences() {
    if (deviceProtocolVersion_ < 5) return;
    if (writeControlFrame(buildDevicePreferencesRequest())) bleInfo("Requested device preferences");
}

void BLEManager::requestDeviceTransportModeConfirmation() {
    // Hardware revision and protocol version are separate gates: revision 13 with protocol 4 sends
    // nothing, and neither does revision 12 with protocol 5.
    if (!isConnectedTonewand() || deviceHardwareRevision_ < 13 || deviceProtocolVersion_ < 5) return;
    if (writeControlFrame(buildTransportModeConfirmationRequest()))
        bleInfo("Requested device transport-mode confirmation for PCB v" +
                std::to_string(deviceHardwareRevision_));
}

// ---- Status characteristic: dashboard frames

void BLEManager::sendV5Time() {
    // writeStatusFrame returns nothing, so the conditions are tested here as well, before the log
    // line reports a send.
    if (deviceProtocolVersion_ < 5 || firmwareGuard() || !claudeStatusCharacteristic_ ||
        !connectedPeripheral_)
        return;
    const std::time_t t = std::chrono::system_clock::to_time_t(clock_.now());
    // localtime_r fills this caller-owned struct, unlike localtime, which returns shared static
    // storage. The result is in the host's local time zone.
    std::tm local{};
    localtime_r(&t, &local);
    // Minutes since local midnight: 14:05 gives 14 * 60 + 5 = 845. The largest value is 1439, well
    // within 16 bits.
    const auto minutes = static_cast<std::uint16_t>(local.tm_hour * 60 + local.tm_min);
    writeStatusFrame(buildV5Time(minutes));
    bleInfo("Sent v5 time: " + std::to_string(minutes / 60) + ":" + std::to_string(minutes % 60));
}

void BLEManager::sendV5Sessions(const std::vector<V5Session>& sessions, std::uint8_t exclusiveIndex,
                                std::uint8_t inactiveStart) {
    // Only the version is checked here. With no connection or during a firmware update,
    // writeStatusFrame drops the frame silently, and no log line needs protecting.
    if (deviceProtocolVersion_ < 5) return;
    writeStatusFrame(buildV5Sessions(sessions, exclusiveIndex, inactiveStart));
}

void BLEManager::sendV5AgentInfo(const std::vector<V5AgentInfo>& agents) {
    if (deviceProtocolVersion_ < 5) return;
    writeStatusFrame(buildV5AgentInfo(agents));
}

void BLEManager::sendClaudeStatus(const ClaudeStatus& status) {
    // There is no version gate, unlike the v5 senders; the builder receives the version instead.
    // The connection is checked first because maximumWriteLength() returns 0 without a peripheral,
    // and that limit is passed to the builder.
    if (firmwareGuard() || !claudeStatusCharacteristic_ || !connectedPeripheral_) return;
    writeStatusFrame(buildClaudeStatus(status, deviceProtocolVersion_, maximumWriteLength()));
}

// ---- Frames built elsewhere

void BLEManager::sendV5Config(const BleBytes& frame, std::uint8_t voiceMode, std::size_t promptCount,
                              std::uint8_t micSource, DeviceDisplayLanguage language,
                              std::uint8_t laboratoryFeatures) {
    if (deviceProtocolVersion_ < 5 || firmwareGuard() || !claudeStatusCharacteristic_ ||
        !connectedPeripheral_)
        return;
    // The frame arrives already encoded and is sent as it is. The other arguments feed only the
    // log line, so changing them does not change what the device receives.
    writeStatusFrame(frame);
    bleInfo("Sent v5 config: voiceMode=" + std::to_string(voiceMode) +
            " prompts=" + std::to_string(std::min<std::size_t>(promptCount, 8)) + " micSource=" +
            std::to_string(micSource) + " language=" + std::to_string(static_cast<int>(language)) +
            " laboratory=0x" + lowerHex(laboratoryFeatures));
}

void BLEManager::sendActionMode(std::uint8_t token, const BleBytes& frame) {
    if (deviceProtocolVersion_ < 5 || firmwareGuard() || !claudeStatusCharacteristic_ ||
        !connectedPeripheral_)
        return;
    // Recorded only once the conditions above have passed, so a call refused there leaves the
    // earlier context in place. refreshActiveActionMode later reads this value to decide which
    // screen to build again.
    activeActionModeContext_ = deviceActionContextFromRaw(token);
    writeStatusFrame(frame);
}

// Sends the active action-mode screen again in the given language after 250 ms. The context is
// read when the timer fires, not when this is called, so a screen entered in the meantime is the
// one refreshed.
void BLEManager::refreshActiveActionMode(DeviceDisplayLanguage language, BuiltInActionScreen builtInScreen) {
    std::weak_ptr<int> alive = alive_;
    after(Millis(250), [this, alive, language, builtInScreen = std::move(builtInScreen)] {
        // The lifetime token is tested first, because the other operands touch members that are
        // gone once the manager is destroyed. The language test drops a refresh overtaken by a
        // newer selection, so of several quick changes only those matching the final language send
        // anything.
        if (!alive.lock() || language != selectedDeviceDisplayLanguage() || !activeActionModeContext_) return;
        // Other devices keep Simplified Chinese whatever the selection.
        std::string name = memorizedDeviceName().value_or("");
        // The cast matters: std::tolower is undefined for negative values, which a plain char can
        // hold for non-ASCII bytes.
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (!name.starts_with("tonewand") && !name.starts_with("kestreliatonewand")) return;
        // Held by value because sendActionMode assigns the member again.
        const DeviceActionContext context = *activeActionModeContext_;
        // An unset callback, or one that returns nothing for this context, leaves the device's
        // screen as it is.
        const std::optional<BleBytes> frame = builtInScreen ? builtInScreen(context, language) : std::nullopt;
        if (frame) sendActionMode(toRaw(context), *frame);
    });
}

void BLEManager::sendActionModeExit() {
    if (deviceProtocolVersion_ < 5 || firmwareGuard() || !claudeStatusCharacteristic_ ||
        !connectedPeripheral_)
        return;
    // Clearing the context also cancels a refresh still waiting out its delay: it finds no context
    // and returns, so it cannot bring back the screen being left.
    activeActionModeContext_.reset();
    writeStatusFrame({0x57, 0x00});
}

void BLEManager::sendPromptRecommendationFrame(const BleBytes& frame) {
    // Only the capability bit is tested here; writeStatusFrame checks the connection and the
    // firmware guard.
    if (!(deviceCapabilities_ & DeviceCapability::promptRecommendations)) return;
    writeStatusFrame(frame);
}

void BLEManager::sendPromptRecommendations(
    std::uint8_t requestID, std::vector<std::string> titles,
    const std::function<BleBytes(std::uint8_t, const std::vector<std::string>&)>& encodeReady) {
    if (!connectedPeripheral_ || !encodeReady) return;
    // The fitting step receives the current write limit and an encoder, so it can measure real
    // frames for candidate title lists. The chosen titles are then encoded once more for sending,
    // so encodeReady may run several times and should give the same result for the same input.
    const std::vector<std::string> fitting =
        fitPromptRecommendationTitles(titles, maximumWriteLength(), [&](std::span<const std::string> some) {
            return encodeReady(requestID, std::vector<std::string>(some.begin(), some.end()));
        });
    sendPromptRecommendationFrame(encodeReady(requestID, fitting));
}

void BLEManager::sendInputAssistantFrame(const BleBytes& frame) {
    if (!(deviceCapabilities_ & DeviceCapability::inputAssistant)) return;
    // An oversized frame is dropped, not split. Without a connection the limit is 0, so every
    // non-empty frame stops here.
    if (frame.size() > maximumWriteLength()) return;
    writeStatusFrame(frame);
}

void BLEManager::sendApplicationSwitcher(std::vector<BleBytes> frames) {
    if (!(deviceCapabilities_ & DeviceCapability::applicationSwitcher) || firmwareGuard() ||
        !claudeStatusCharacteristic_ || !connectedPeripheral_)
        return;
    // Frames from an earlier call that are still waiting are discarded; one already in flight is
    // left to complete.
    replaceApplicationSwitcherQueue(std::move(frames));
}

void BLEManager::sendApplicationSwitcherExit(std::uint8_t requestID) {
    if (!(deviceCapabilities_ & DeviceCapability::applicationSwitcher) || firmwareGuard() ||
        !claudeStatusCharacteristic_ || !connectedPeripheral_)
        return;
    // The exit frame goes through the same queue, so it removes switcher frames still waiting and
    // cannot overtake the one in flight.
    replaceApplicationSwitcherQueue({{0x5B, requestID, 0x03}});
}

}  // namespace kh
