// Fuzzes what the devices send: control notifications, audio notifications through the stream
// assembly (on virtual time, so gaps and timers are exercised too), and WAV files. The first byte
// picks the protocol version and capability bits; the rest is a sequence of notifications, each a
// channel byte, a length byte and that many bytes (cut at the end of the input).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/clock.h"
#include "base/debug_log.h"
#include "device/protocol/adpcm.h"
#include "device/protocol/audio_stream.h"
#include "device/protocol/control_notification.h"
#include "device/protocol/wav.h"

// The stream's debug lines go to a scratch file (it rotates at 10 MB), never the user's log.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kh::DebugLog::overridePathForTesting("/tmp/kh-fuzz-device-debug.log");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data, size);
    (void)kh::readPcmWav(input.subspan(1));

    kh::FakeClock clock;
    kh::DeviceAudioStream stream(clock);
    const std::uint8_t caps = input[0];
    stream.setProtocolVersion(input[0] % 7);
    std::size_t outcomes = 0;
    std::size_t samples = 0;
    stream.onPCMChunk = [&](const std::vector<std::int16_t>& c) { samples += c.size(); };
    stream.onAudioReady = [&](std::vector<std::uint8_t> wav) {
        if (wav.size() < kh::kWavHeaderSize || (wav.size() - kh::kWavHeaderSize) % 2 != 0) __builtin_trap();
        ++outcomes;
    };
    stream.onAudioStreamAborted = [&] { ++outcomes; };

    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::uint8_t channel = input[at];
        const std::size_t len = std::min<std::size_t>(input[at + 1], size - at - 2);
        const auto frame = input.subspan(at + 2, len);
        at += 2 + len;
        switch (channel % 4) {
            case 0: {
                const auto n = kh::decodeControlNotification(frame, caps);
                if (!frame.empty() && n.opcode != frame[0]) __builtin_trap();
                if (n.kind == kh::ControlNotificationKind::pttStop) stream.handlePTTStop();
                if (n.kind == kh::ControlNotificationKind::pttStart) stream.handlePTTStart();
                break;
            }
            case 1:
                stream.handleNotification(frame);
                break;
            case 2:
                clock.advance(kh::Millis{channel * 8});
                break;
            default: {
                kh::ADPCMDecoder d;
                d.index = channel;  // any start state, also out of range
                std::vector<std::int16_t> samples;
                d.decodeInto(frame, samples);
                if (samples.size() != 2 * frame.size()) __builtin_trap();
                break;
            }
        }
    }
    stream.linkCleanup();
    if (stream.isReceivingAudio()) __builtin_trap();
    (void)samples;
    (void)outcomes;
    return 0;
}
