#pragma once
// One device utterance at a time: the link hands every audio notification and the push-to-talk
// frames (0x19 start, 0x14 stop) here; this class opens and closes streams by the stream rules
// (sequence going backward, another button, a gap over 1.0 s, 1.5 s of silence, the 0.15 s drain
// after a push-to-talk stop), checks sequence numbers, decodes ADPCM to 16 kHz PCM, and ends every
// stream with exactly one of onAudioReady (WAV image) or onAudioStreamAborted (too short or empty).
// Timers run on the injected Clock; everything is called on the clock's (main) thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "device/protocol/adpcm.h"

namespace kh {

class DeviceAudioStream {
public:
    // Stream constants.
    static constexpr Millis kSilenceTimeout{1500};
    static constexpr Millis kPttStopDrainTimeout{150};
    static constexpr Millis kPttWatchdogTimeout{60000};
    static constexpr Millis kStreamGapLimit{1000};
    static constexpr std::int64_t kMinRecordingDurationMs = 500;
    static constexpr std::size_t kMinPcmBytes = 16000;
    // An utterance is kept whole however long it runs. Only at the most samples a WAV image can
    // carry (its 32-bit size fields, over 37 hours of audio) is a stream finalised, so a device
    // that never stops cannot grow the buffer past what could be delivered; the next packet opens
    // a new stream.
    static constexpr std::size_t kMaxStreamSamples = (0xFFFFFFFFu - 36u) / 2u;

    explicit DeviceAudioStream(Clock& clock);
    ~DeviceAudioStream();
    DeviceAudioStream(const DeviceAudioStream&) = delete;
    DeviceAudioStream& operator=(const DeviceAudioStream&) = delete;

    // The protocol version from the handshake reply decides the packet layout.
    void setProtocolVersion(std::uint8_t version) { protocolVersion_ = version; }
    std::uint8_t protocolVersion() const { return protocolVersion_; }

    // One audio notification: the stream rules, then processAudioPacket.
    void handleNotification(std::span<const std::uint8_t> data);
    // Control frames 0x14 and 0x19 (any length).
    void handlePTTStop();
    void handlePTTStart();
    // Ends the open stream (no effect without one).
    void finalizeRecording();
    // The link clean-up: stops the silence timer, finalises an open stream, zeroes the counters.
    // The push-to-talk watchdog survives (only a stop or the next start cancels it).
    void linkCleanup();

    // Published state.
    bool isReceivingAudio() const { return receiving_; }
    std::uint32_t packetsReceived() const { return packetsReceived_; }
    std::int64_t bytesReceived() const { return bytesReceived_; }
    std::int64_t packetsLost() const { return packetsLost_; }
    std::int64_t packetsOutOfOrder() const { return packetsOutOfOrder_; }
    std::uint16_t lastSeq() const { return lastSeq_; }
    std::uint8_t audioStreamButtonId() const { return buttonId_; }
    bool pttStopReceived() const { return pttStopReceived_; }
    bool pttWatchdogArmed() const { return watchdogTimer_ != 0; }
    std::size_t bufferedSamples() const;

    // Callbacks (each optional, called on the clock's thread).
    std::function<void(std::uint8_t buttonId)> onAudioStreamStarted;
    std::function<void(const std::vector<std::int16_t>&)> onPCMChunk;
    std::function<void(float)> onLevel;  // through postLevel
    std::function<void(std::vector<std::uint8_t> wav)> onAudioReady;
    std::function<void()> onAudioStreamAborted;
    std::function<void()> onPTTStart;
    std::function<void()> onPTTStop;
    // Called when a stream ends, before the WAV is built: the link sends the protocol-1 stop frame
    // [0x02] here (sendStopRecording).
    std::function<void()> onStopRecording;
    // Published values changed (isReceivingAudio, packetsReceived, bytesReceived).
    std::function<void()> onStateChanged;
    // Lines for the platform log (category "BLE"): level is "error", "info" or "debug".
    std::function<void(const char* level, const std::string& line)> systemLog;
    // How onLevel is posted to the main queue; unset: called at once.
    std::function<void(std::function<void()>)> postLevel;

    // Level of one chunk: min(rms / 32767 x 6, 1).
    static float levelOf(std::span<const std::int16_t> samples);

private:
    void processAudioPacket(std::span<const std::uint8_t> data);
    void startStream(std::span<const std::uint8_t> data);
    void armSilence(Millis delay);
    void cancelSilence();
    void log(const char* level, const std::string& line) const;
    void changed() const;

    Clock& clock_;
    std::uint8_t protocolVersion_ = 0;
    bool receiving_ = false;
    std::uint32_t packetsReceived_ = 0;
    std::int64_t bytesReceived_ = 0;
    std::int64_t packetsLost_ = 0;
    std::int64_t packetsOutOfOrder_ = 0;
    std::uint16_t lastSeq_ = 0;
    std::uint8_t buttonId_ = 1;
    bool pttStopReceived_ = false;
    std::optional<MonoTime> sessionStart_;
    std::optional<MonoTime> lastPacket_;
    TimerId silenceTimer_ = 0;
    TimerId watchdogTimer_ = 0;
    ADPCMDecoder adpcmDecoder_;
    mutable std::mutex pcmLock_;
    std::vector<std::int16_t> pcm_;
    std::shared_ptr<bool> alive_;
};

}  // namespace kh
