/*
 * Adapts BLEManager to the DeviceVoiceLink interface. Handlers travel inwards into the manager's
 * callback table, with the audio types converted on the way, while queries and reports are
 * forwarded directly. The manager is held weakly, and each call tests that pointer before using
 * it.
 */
#include "voice/manager/device_road_link.h"

#include "device/link/ble_manager.h"

#include <QPointer>

namespace kh {

namespace {

// The device road's view of BLEManager; every call does nothing once the link is gone.
class BleVoiceLink final : public DeviceVoiceLink {
public:
    explicit BleVoiceLink(BLEManager& link) : link_(&link) {}
    bool isReceivingAudio() const override { return link_ && link_->isReceivingAudio(); }
    void setOnPCMChunk(SampleHandler handler) override {
        if (!link_) return;
        // A cleared handler must leave the callback empty, since a lambda around an empty function
        // would look set and throw when called.
        if (!handler) {
            link_->callbacks.onPCMChunk = nullptr;
            return;
        }
        link_->callbacks.onPCMChunk =
            [handler = std::move(handler)](const std::vector<std::int16_t>& samples) { handler(samples); };
    }
    std::optional<std::string> connectedDeviceName() const override {
        return link_ ? link_->connectedDeviceName() : std::nullopt;
    }
    std::optional<std::string> memorizedDeviceName() const override {
        return link_ ? link_->memorizedDeviceName() : std::nullopt;
    }
    std::uint8_t audioStreamButtonId() const override { return link_ ? link_->audioStreamButtonId() : 1; }
    // Without a link the version is 0, so callers that branch on a version below 2 take the
    // sendVoiceState path, which then does nothing.
    std::uint8_t deviceProtocolVersion() const override { return link_ ? link_->deviceProtocolVersion() : 0; }
    void sendASRNotification(bool success, std::uint8_t buttonId,
                             const std::optional<std::string>& errorText) override {
        if (link_) link_->sendASRNotification(success, buttonId, errorText);
    }
    void sendVoiceState(std::uint8_t state, const std::optional<std::string>& errorText) override {
        if (link_) link_->sendVoiceState(state, errorText);
    }
    // Replaces all six callbacks, so a handler left empty in `h` removes the earlier one;
    // setupBLEAudioHandler first passes a level-only set in this way. The PCM chunk callback is
    // set separately and stays untouched.
    void setAudioHandlers(const DeviceAudioHandlers& h) override {
        if (!link_) return;
        LinkCallbacks& cb = link_->callbacks;
        cb.onLevel = h.onLevel;
        cb.onAudioStreamStarted = h.onAudioStreamStarted;
        cb.onPTTStart = h.onPTTStart;
        cb.onPTTStop = h.onPTTStop;
        cb.onAudioStreamAborted = h.onAudioStreamAborted;
        cb.onAudioReady = nullptr;
        if (h.onAudioReady) {
            // The bytes are copied one for one into a string, zero bytes included, because the
            // device road carries a WAV image as std::string.
            cb.onAudioReady = [ready = h.onAudioReady](const std::vector<std::uint8_t>& wav) {
                ready(std::string(wav.begin(), wav.end()));
            };
        }
    }

private:
    // QPointer turns null when the manager is destroyed; a raw pointer would dangle.
    QPointer<BLEManager> link_;
};

}  // namespace

std::unique_ptr<DeviceVoiceLink> makeBleVoiceLink(BLEManager& link) {
    return std::make_unique<BleVoiceLink>(link);
}

}  // namespace kh
