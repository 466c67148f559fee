#pragma once
// Turns one utterance into the notifications a device sends while its push-to-talk button is held:
// the push-to-talk start 0x19, the audio packets (IMA ADPCM, a sequence number per packet, one
// packet per interval), the push-to-talk stop 0x14; with edits for the faults a radio link shows
// (a lost, duplicated or backward packet, a gap, a button change, a link drop).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.h"

namespace kh {

struct AudioPacketEdit {
    enum class Kind {
        drop,          // the packet is never sent (its sequence number is skipped)
        duplicate,     // the packet is sent twice in a row
        setSeq,        // the packet carries `value` as its sequence number (e.g. going backward)
        gapBefore,     // `value` milliseconds of silence on the radio before the packet
        changeButton,  // from this packet on the button id is `value`
        dropLink,      // the link drops before this packet; nothing more is sent
    };
    std::size_t packet = 0;  // index into the packets of the unedited stream
    Kind kind = Kind::drop;
    std::int64_t value = 0;
};

struct AudioStreamScript {
    // Packet layout; absent: the device's protocol (5 when packetising on its own).
    std::optional<std::uint8_t> protocolVersion;
    std::uint8_t buttonId = 1;
    std::uint16_t firstSeq = 0;
    std::size_t adpcmBytesPerPacket = 240;  // 480 samples, 30 ms at 16 kHz
    // Time between packets; zero means real time (samples per packet / 16 per millisecond).
    Millis interval{0};
    bool pushToTalkFrames = true;  // 0x19 before the first packet, 0x14 after the last
    Millis stopDelay{10};          // after the last packet, before 0x14
    std::vector<AudioPacketEdit> edits;
};

struct TimedNotification {
    enum class Channel { audio, control, linkDrop };
    Millis at{0};  // from the start of the stream
    Channel channel = Channel::audio;
    std::vector<std::uint8_t> bytes;
};

// `adpcm` is the whole utterance already encoded (two samples per byte).
std::vector<TimedNotification> packetizeAudio(std::span<const std::uint8_t> adpcm,
                                              const AudioStreamScript& script);

}  // namespace kh
