/*
 * Cuts encoded audio into equal packets and gives each a time from the start of the stream, a
 * sequence number and a button id. The edits are matched by unedited packet index and applied in
 * list order while the packet is being built. Nothing is sent here: the caller gets a list in
 * sending order and schedules it.
 */
#include "device/sim/audio_packetizer.h"

#include <algorithm>

#include "device/protocol/audio_packet.h"

namespace kh {

std::vector<TimedNotification> packetizeAudio(std::span<const std::uint8_t> adpcm,
                                              const AudioStreamScript& script) {
    using Channel = TimedNotification::Channel;
    // At least one byte per packet, or the division below would be by zero.
    const std::size_t per = std::max<std::size_t>(1, script.adpcmBytesPerPacket);
    // Rounds up, so 500 bytes at 240 per packet make 3 packets, the last of 20 bytes.
    const std::size_t count = (adpcm.size() + per - 1) / per;
    const Millis interval =
        script.interval.count() > 0 ? script.interval : Millis{static_cast<Millis::rep>(per * 2 / 16)};

    std::vector<TimedNotification> out;
    Millis t{0};
    if (script.pushToTalkFrames) out.push_back({t, Channel::control, {0x19}});
    // Kept outside the loop so that a button change lasts, while the sequence number is worked out
    // anew for each packet and setSeq touches one packet alone.
    std::uint8_t button = script.buttonId;
    Millis last{0};
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) t += interval;
        auto seq = static_cast<std::uint16_t>(script.firstSeq + i);
        bool drop = false;
        int copies = 1;
        for (const AudioPacketEdit& e : script.edits) {
            if (e.packet != i) continue;
            switch (e.kind) {
                case AudioPacketEdit::Kind::drop:
                    drop = true;
                    break;
                case AudioPacketEdit::Kind::duplicate:
                    copies = 2;
                    break;
                case AudioPacketEdit::Kind::setSeq:
                    seq = static_cast<std::uint16_t>(e.value);
                    break;
                case AudioPacketEdit::Kind::gapBefore:
                    t += Millis{e.value};
                    break;
                case AudioPacketEdit::Kind::changeButton:
                    button = static_cast<std::uint8_t>(e.value);
                    break;
                // Returning here leaves out the stop frame as well as the remaining packets.
                case AudioPacketEdit::Kind::dropLink:
                    out.push_back({t, Channel::linkDrop, {}});
                    return out;
            }
        }
        // Set before the drop test: a dropped packet still uses up its time slot, so the stop
        // frame keeps its distance from it.
        last = t;
        if (drop) continue;
        const std::size_t begin = i * per;
        const auto chunk = adpcm.subspan(begin, std::min(per, adpcm.size() - begin));
        const auto packet = buildAudioPacket(script.protocolVersion.value_or(5), button, seq, chunk);
        for (int c = 0; c < copies; ++c)
            out.push_back({t, Channel::audio, packet});
    }
    if (script.pushToTalkFrames) out.push_back({last + script.stopDelay, Channel::control, {0x14}});
    return out;
}

}  // namespace kh
