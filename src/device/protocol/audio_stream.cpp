/*
 * Turns a run of audio notifications into one WAV image per utterance. Each notification first
 * passes the stream rules, which may finalise the open stream; a new stream is then opened if none
 * is, and the packet is parsed, checked for sequence, decoded and appended to the PCM buffer.
 * Timers on the injected clock close streams that fall quiet. Every way of closing goes through
 * finalizeRecording, which swaps the buffer out and reports a WAV or an abort. Only the PCM buffer
 * is under a lock; the rest of the state relies on calls staying on the clock's thread.
 */
#include "device/protocol/audio_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/debug_log.h"
#include "device/protocol/audio_packet.h"
#include "device/protocol/wav.h"

namespace kh {
namespace {

template <typename... Args>
std::string format(const char* fmt, Args... args) {
    // snprintf cuts a longer line to 511 characters plus the terminator.
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

const char* boolText(bool b) {
    return b ? "true" : "false";
}

}  // namespace

DeviceAudioStream::DeviceAudioStream(Clock& clock) : clock_(clock), alive_(std::make_shared<bool>(true)) {}

DeviceAudioStream::~DeviceAudioStream() {
    if (silenceTimer_) clock_.cancel(silenceTimer_);
    if (watchdogTimer_) clock_.cancel(watchdogTimer_);
}

std::size_t DeviceAudioStream::bufferedSamples() const {
    std::lock_guard lock(pcmLock_);
    return pcm_.size();
}

float DeviceAudioStream::levelOf(std::span<const std::int16_t> samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0.0;
    for (const std::int16_t s : samples)
        sum += static_cast<double>(s) * s;
    const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
    // The level reaches 1 at an RMS of about 5461 (32767 / 6); a chunk of constant 1000 gives
    // about 0.18.
    return static_cast<float>(std::min(rms / 32767.0 * 6.0, 1.0));
}

void DeviceAudioStream::log(const char* level, const std::string& line) const {
    if (systemLog) systemLog(level, line);
}

void DeviceAudioStream::changed() const {
    if (onStateChanged) onStateChanged();
}

void DeviceAudioStream::cancelSilence() {
    if (silenceTimer_) clock_.cancel(silenceTimer_);
    silenceTimer_ = 0;
}

// Restarts the single silence timer, so each call replaces the earlier deadline instead of adding
// a second one.
void DeviceAudioStream::armSilence(Millis delay) {
    cancelSilence();
    // The callback tests this weak pointer before it touches the object, because alive_ expires
    // with the stream.
    std::weak_ptr<bool> alive = alive_;
    silenceTimer_ = clock_.singleShot(delay, [this, alive] {
        if (alive.expired()) return;
        // Id 0 means no timer. Clearing it first keeps finalizeRecording from cancelling a timer
        // that has already fired.
        silenceTimer_ = 0;
        finalizeRecording();
    });
}

void DeviceAudioStream::handleNotification(std::span<const std::uint8_t> data) {
    const AudioPacket header = provisionalAudioHeader(data, protocolVersion_);
    const MonoTime now = clock_.monotonic();
    if (receiving_) {
        // The gap limit is shorter than the silence time-out, so a packet 1.2 s after the last one
        // closes the old stream here before the 1.5 s timer does, and then opens a new one.
        const bool stuck = lastPacket_ && now - *lastPacket_ > kStreamGapLimit;
        if (stuck) {
            const double gap = std::chrono::duration<double>(now - *lastPacket_).count();
            debugLog(format("[BLE] isReceivingAudio stuck (last packet %.1fs ago), force finalize", gap));
            finalizeRecording();
        } else if (header.buttonId == buttonId_) {
            // Until a packet has been accepted, lastSeq_ is just its reset value and cannot show a
            // step backward. A repeated non-zero number is not backward either: it stays in the
            // stream and is counted as out of order later.
            if (packetsReceived_ != 0 && (header.seq == 0 || header.seq < lastSeq_)) {
                debugLog("[BLE] Seq backward (" + std::to_string(header.seq) + " < " +
                         std::to_string(lastSeq_) + ", packets=" + std::to_string(packetsReceived_) +
                         "), new recording from same button, force finalize");
                finalizeRecording();
            }
        } else {
            debugLog("[BLE] ButtonId changed " + std::to_string(buttonId_) + " → " +
                     std::to_string(header.buttonId) + ", force finalize old stream");
            finalizeRecording();
        }
    }
    // Set only after the gap test, which needs the previous arrival time, and before parsing, so
    // rejected packets also count as arrivals.
    lastPacket_ = now;
    if (!receiving_) startStream(data);
    processAudioPacket(data);
    // A stream opened by a packet that was then rejected still ends after the silence time-out,
    // so it cannot stay open (and block other voice input) until some later packet arrives.
    if (receiving_ && silenceTimer_ == 0 && !pttStopReceived_) armSilence(kSilenceTimeout);
}

void DeviceAudioStream::startStream(std::span<const std::uint8_t> data) {
    receiving_ = true;
    sessionStart_ = clock_.monotonic();
    // Each stream is coded from state (0, 0); a predictor left over from the last utterance would
    // distort the first samples of this one.
    adpcmDecoder_.reset();
    {
        std::lock_guard lock(pcmLock_);
        pcm_.clear();
    }
    packetsReceived_ = 0;
    bytesReceived_ = 0;
    packetsLost_ = 0;
    packetsOutOfOrder_ = 0;
    lastSeq_ = 0;
    const bool v2 =
        protocolVersion_ >= 2 && data.size() >= 6 && data[0] == kAudioMagic0 && data[1] == kAudioMagic1;
    // Later packets are compared with this button, so it is read under the same condition as in
    // provisionalAudioHeader; otherwise the second packet could look like a change of button.
    buttonId_ = v2 ? data[2] : 1;
    debugLog("[BLE] Audio stream started, buttonId=" + std::to_string(buttonId_) +
             ", onAudioStreamStarted=" + boolText(static_cast<bool>(onAudioStreamStarted)));
    // The state is published before the start callback, so listeners already see
    // isReceivingAudio() as true and the counters at zero.
    changed();
    if (onAudioStreamStarted) onAudioStreamStarted(buttonId_);
}

void DeviceAudioStream::processAudioPacket(std::span<const std::uint8_t> data) {
    const AudioPacketParse parsed = parseAudioPacket(data, protocolVersion_);
    if (parsed.error == AudioPacketError::invalid) {
        log("error", format("Invalid audio packet: %ld bytes", static_cast<long>(data.size())));
        return;
    }
    if (parsed.error == AudioPacketError::tooShortForV2) {
        log("error", format("V2 audio packet too short: %ld bytes", static_cast<long>(data.size())));
        return;
    }
    const AudioPacket& p = parsed.packet;
    if (protocolVersion_ < 2) buttonId_ = 1;
    const std::uint16_t seq = p.seq;
    // Only the first packets of a stream are dumped, up to 16 bytes each, to keep the debug log
    // small.
    if (seq <= 2) {
        std::string hex;
        for (std::size_t i = 0; i < std::min<std::size_t>(16, p.adpcm.size()); ++i) {
            if (i) hex += ' ';
            hex += format("%02X", p.adpcm[i]);
        }
        debugLog("[BLE] Packet seq=" + std::to_string(seq) + " adpcmLen=" + std::to_string(p.adpcm.size()) +
                 " first16=[" + hex + "]");
    }
    // The first accepted packet sets the baseline, so a stream may begin at any sequence number
    // without counting a loss.
    if (packetsReceived_ != 0) {
        const auto expected = static_cast<std::uint16_t>(lastSeq_ + 1);
        if (expected != seq) {
            if (expected < seq) {
                // With lastSeq_ 7 and seq 10, packet 8 was expected and 10 - 7 - 1 = 2 packets are
                // lost.
                const long lost = static_cast<std::uint16_t>(seq - lastSeq_ - 1);
                packetsLost_ += lost;
                log("error", format("Packet loss detected: expected seq %hu, got %hu (lost %ld)", expected,
                                    seq, lost));
            } else {
                packetsOutOfOrder_ += 1;
                log("error", format("Out-of-order packet: expected seq %hu, got %hu", expected, seq));
            }
        }
    }
    lastSeq_ = seq;

    std::vector<std::int16_t> samples;
    // Decoding goes into a local vector outside the lock, so pcmLock_ is held only for the append.
    adpcmDecoder_.decodeInto(p.adpcm, samples);
    std::size_t total = 0;
    {
        std::lock_guard lock(pcmLock_);
        // The packet that reaches the WAV size limit is kept up to it.
        samples.resize(std::min(samples.size(), kMaxStreamSamples - pcm_.size()));
        pcm_.insert(pcm_.end(), samples.begin(), samples.end());
        total = pcm_.size();
    }
    if (onPCMChunk) onPCMChunk(samples);
    if (onLevel && !samples.empty()) {
        const float level = levelOf(samples);
        // The posted call carries its own copies of the callback and the level, so it does not
        // depend on this object when it runs later.
        if (postLevel)
            postLevel([cb = onLevel, level] { cb(level); });
        else
            onLevel(level);
    }
    packetsReceived_ += 1;
    bytesReceived_ += static_cast<std::int64_t>(data.size());
    changed();
    // After a push-to-talk stop the drain timer is left alone; restarting it here would let late
    // packets stretch the 0.15 s to another 1.5 s.
    if (!pttStopReceived_) armSilence(kSilenceTimeout);
    // Tested after the counters are updated, so the closing log line includes the packet that
    // filled the buffer.
    if (total >= kMaxStreamSamples) {
        debugLog("[BLE] Audio stream reached the WAV size limit, finalize");
        finalizeRecording();
    }
}

void DeviceAudioStream::finalizeRecording() {
    if (!receiving_) {
        debugLog("[BLE] finalizeRecording: not receiving audio, skip");
        return;
    }
    cancelSilence();
    // Cleared for the next stream, which would otherwise run without a silence timer of its own.
    pttStopReceived_ = false;
    const std::size_t samplesNow = bufferedSamples();
    const double sum = static_cast<double>(packetsReceived_) + static_cast<double>(packetsLost_);
    // With 97 packets received and 3 lost the rate is 3 / 100, or 3.0 %; with neither, the
    // division is skipped.
    const double lossRate = sum < 1.0 ? 0.0 : static_cast<double>(packetsLost_) / sum * 100.0;
    debugLog(
        format("[BLE] finalizeRecording: packets=%u bytes=%lld pcmSamples=%zu lost=%lld outOfOrder=%lld "
               "lossRate=%.1f%%",
               packetsReceived_, static_cast<long long>(bytesReceived_), samplesNow,
               static_cast<long long>(packetsLost_), static_cast<long long>(packetsOutOfOrder_), lossRate));
    std::int64_t wallMs = 0;
    if (sessionStart_)
        wallMs = std::chrono::duration_cast<Millis>(clock_.monotonic() - *sessionStart_).count();
    sessionStart_.reset();

    // sendStopRecording: the protocol-1 stop frame, the end of the stream, the buffer swapped out.
    if (onStopRecording) onStopRecording();
    // Cleared after onStopRecording, so that callback still sees the stream as open.
    receiving_ = false;
    std::vector<std::int16_t> samples;
    {
        std::lock_guard lock(pcmLock_);
        // The swap leaves pcm_ empty and takes constant time, so the WAV is built without holding
        // the lock.
        samples.swap(pcm_);
    }
    log("info", format("Building WAV: %ld samples (%.*fs)", static_cast<long>(samples.size()), 1,
                       static_cast<double>(samples.size()) / kDeviceSampleRate));
    std::vector<std::uint8_t> wav = createWAV(samples);
    samples = {};
    changed();

    const auto pcmBytes = static_cast<long>(wav.size() - kWavHeaderSize);
    // Both minimums must be met. 16000 bytes are 8000 samples, half a second at 16 kHz. The wall
    // time includes the wait for the silence timer, so for a stream closed by that timer the byte
    // count normally decides.
    if (wallMs < kMinRecordingDurationMs || pcmBytes < static_cast<long>(kMinPcmBytes)) {
        if (pcmBytes > 0 || wallMs >= 1) {
            log("debug",
                format("[BLE] discarded: too short %ldms wall-clock / %ldbytes (min=%ldms / %ldbytes)",
                       static_cast<long>(wallMs), pcmBytes, 500L, 16000L));
            debugLog(format("[BLE] Audio too short (wall=%ldms / bytes=%ld, %.2fs), skipping ASR",
                            static_cast<long>(wallMs), pcmBytes, static_cast<double>(pcmBytes) / 32000.0));
        } else {
            debugLog("[BLE] No audio data after finalize, triggering abort");
        }
        if (onAudioStreamAborted) onAudioStreamAborted();
        return;
    }
    debugLog(format("[BLE] WAV ready: %zu bytes (%.1fs wall=%ldms), onAudioReady=%s", wav.size(),
                    static_cast<double>(pcmBytes) / 32000.0, static_cast<long>(wallMs),
                    boolText(static_cast<bool>(onAudioReady))));
    if (onAudioReady) onAudioReady(std::move(wav));
}

void DeviceAudioStream::handlePTTStop() {
    debugLog("[BLE] PTT stop received (0x14), draining in-flight packets");
    if (watchdogTimer_) clock_.cancel(watchdogTimer_);
    watchdogTimer_ = 0;
    if (receiving_) {
        // Set only while a stream is open; it stops processAudioPacket from moving the drain
        // deadline set on the next line.
        pttStopReceived_ = true;
        armSilence(kPttStopDrainTimeout);
    }
    // Fires at once, so for an open stream it comes before the onAudioReady or
    // onAudioStreamAborted that follows the drain.
    if (onPTTStop) onPTTStop();
}

void DeviceAudioStream::handlePTTStart() {
    debugLog("[BLE] PTT start received (0x19), system-mic mode");
    // A repeated start replaces the old watchdog, so the full 60 s count from the latest start
    // frame.
    if (watchdogTimer_) clock_.cancel(watchdogTimer_);
    std::weak_ptr<bool> alive = alive_;
    watchdogTimer_ = clock_.singleShot(kPttWatchdogTimeout, [this, alive] {
        if (alive.expired()) return;
        watchdogTimer_ = 0;  // fired: nothing left to cancel
        debugLog("[BUG-032] PTT watchdog fired (60s, no 0x14) — forcing PTT stop");
        // The watchdog reports only the stop; it does not close an audio stream, which keeps its
        // own silence timer.
        if (onPTTStop) onPTTStop();
    });
    if (onPTTStart) onPTTStart();
}

void DeviceAudioStream::linkCleanup() {
    cancelSilence();
    pttStopReceived_ = false;
    // Runs before the counters are zeroed, because finalizeRecording uses them for its loss rate
    // and log line. It can still deliver a WAV during the clean-up.
    if (receiving_) finalizeRecording();
    receiving_ = false;
    sessionStart_.reset();
    packetsReceived_ = 0;
    bytesReceived_ = 0;
    changed();
}

}  // namespace kh
