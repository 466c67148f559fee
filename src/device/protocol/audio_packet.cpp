/*
 * Reads and writes the bytes of one audio notification and keeps no state between calls. A lenient
 * header reading says which button and sequence number a packet claims, the strict parse decides
 * whether its ADPCM bytes may be used, and the builder writes the same two layouts.
 */
#include "device/protocol/audio_packet.h"

namespace kh {
namespace {

bool hasMagic(std::span<const std::uint8_t> d) {
    return d.size() >= 2 && d[0] == kAudioMagic0 && d[1] == kAudioMagic1;
}

std::uint16_t le16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

}  // namespace

AudioPacket provisionalAudioHeader(std::span<const std::uint8_t> data, std::uint8_t protocolVersion) {
    AudioPacket p;
    // A 5-byte packet on protocol 2 falls through to the v1 reading: AA 55 03 04 00 gives button 1
    // and seq 0x0403, while parseAudioPacket answers tooShortForV2.
    if (protocolVersion >= 2 && data.size() >= 6 && hasMagic(data)) {
        p.buttonId = data[2];
        p.seq = le16(data, 3);
    } else if (data.size() >= 5 && hasMagic(data)) {
        p.seq = le16(data, 2);
    }
    return p;
}

AudioPacketParse parseAudioPacket(std::span<const std::uint8_t> data, std::uint8_t protocolVersion) {
    AudioPacketParse r;
    if (data.size() < 5 || !hasMagic(data)) {
        r.error = AudioPacketError::invalid;
        return r;
    }
    if (protocolVersion < 2) {
        r.packet.buttonId = 1;
        r.packet.seq = le16(data, 2);
        r.packet.adpcm = data.subspan(4);
        return r;
    }
    if (data.size() < 6) {
        r.error = AudioPacketError::tooShortForV2;
        return r;
    }
    r.packet.buttonId = data[2];
    r.packet.seq = le16(data, 3);
    // The size tests above leave at least one ADPCM byte here, and the view is valid only as long
    // as the caller's bytes.
    r.packet.adpcm = data.subspan(5);
    return r;
}

std::vector<std::uint8_t> buildAudioPacket(std::uint8_t protocolVersion, std::uint8_t buttonId,
                                           std::uint16_t seq, std::span<const std::uint8_t> adpcm) {
    std::vector<std::uint8_t> out{kAudioMagic0, kAudioMagic1};
    if (protocolVersion >= 2) out.push_back(buttonId);
    out.push_back(static_cast<std::uint8_t>(seq & 0xFF));
    out.push_back(static_cast<std::uint8_t>(seq >> 8));
    out.insert(out.end(), adpcm.begin(), adpcm.end());
    return out;
}

}  // namespace kh
