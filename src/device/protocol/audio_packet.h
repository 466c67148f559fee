#pragma once
// Audio notifications of the audio-data characteristic. Below protocol 2:
//   AA 55 seq(LE16) adpcm...            (button 1, at least 5 bytes)
// protocol 2 and later:
//   AA 55 button seq(LE16) adpcm...     (at least 6 bytes)

#include <cstdint>
#include <span>
#include <vector>

namespace kh {

inline constexpr std::uint8_t kAudioMagic0 = 0xAA;
inline constexpr std::uint8_t kAudioMagic1 = 0x55;

struct AudioPacket {
    std::uint8_t buttonId = 1;
    std::uint16_t seq = 0;
    std::span<const std::uint8_t> adpcm;  // points into the notification
};

enum class AudioPacketError { none, invalid, tooShortForV2 };

struct AudioPacketParse {
    AudioPacketError error = AudioPacketError::none;
    AudioPacket packet;
};

// The strict parse: "invalid" below 5 bytes or without the magic, "tooShortForV2" for a 5-byte
// packet on protocol 2 and later.
AudioPacketParse parseAudioPacket(std::span<const std::uint8_t> data, std::uint8_t protocolVersion);

// The provisional reading the stream rules use before the packet is validated: the v2 header when
// the protocol allows and the packet is long enough, else the v1 header, else button 1 and seq 0.
AudioPacket provisionalAudioHeader(std::span<const std::uint8_t> data, std::uint8_t protocolVersion);

// Builds one notification (what a device sends).
std::vector<std::uint8_t> buildAudioPacket(std::uint8_t protocolVersion, std::uint8_t buttonId,
                                           std::uint16_t seq, std::span<const std::uint8_t> adpcm);

}  // namespace kh
