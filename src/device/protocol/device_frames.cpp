/*
 * Builds the frames the host sends to the device, each as an opcode or state byte followed by its
 * fields, with multi-byte numbers low byte first. Small helpers append numbers and text, and the
 * builders limit texts and lists before writing their counts. The session and agent frames cap
 * their lists at fixed sizes, while the status frame and the title fitting also shrink their
 * content until the encoded size fits the write length.
 */
#include "device/protocol/device_frames.h"

#include <algorithm>

#include "base/text_utf8.h"

namespace kh {
namespace {

void put16(DeviceFrame& f, std::uint16_t v) {
    f.push_back(static_cast<std::uint8_t>(v & 0xFF));
    f.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(DeviceFrame& f, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A one-byte length, then the text.
void putText(DeviceFrame& f, const std::string& text) {
    // The length must fit one byte, so callers cut the text first; beyond 255 bytes the count
    // would wrap while the whole text was still appended.
    f.push_back(static_cast<std::uint8_t>(text.size()));
    f.insert(f.end(), text.begin(), text.end());
}

// Writes no length, so the text has to be the last field and runs to the end of the frame. A
// missing text adds nothing.
void appendRaw(DeviceFrame& f, const std::optional<std::string>& text, std::size_t max) {
    if (!text) return;
    const std::string cut = cutRawBytes(*text, max);
    f.insert(f.end(), cut.begin(), cut.end());
}

}  // namespace

std::string cutWholeCharacters(std::string_view text, std::size_t maxBytes) {
    return utf8::cutToBytesAtGrapheme(text, maxBytes);
}

std::string cutRawBytes(std::string_view text, std::size_t maxBytes) {
    // Counts bytes only, so the cut can fall inside a multi-byte UTF-8 character.
    return std::string(text.substr(0, std::min(text.size(), maxBytes)));
}

DeviceFrame buildHandshake(bool padKind) {
    return {0x20, static_cast<std::uint8_t>(padKind ? 5 : 4)};
}

DeviceFrame buildASRNotification(bool success, std::uint8_t buttonId,
                                 const std::optional<std::string>& errorMessage) {
    DeviceFrame f{static_cast<std::uint8_t>(success ? 0x06 : 0x07), buttonId};
    // An error text passed along with a success is ignored, and the frame stays at two bytes.
    if (!success) appendRaw(f, errorMessage, kASRErrorTextMax);
    return f;
}

DeviceFrame buildVoiceState(std::uint8_t state, const std::optional<std::string>& errorMessage) {
    DeviceFrame f{state};
    if (state == kVoiceStateFailed) appendRaw(f, errorMessage, kVoiceStateErrorTextMax);
    return f;
}

DeviceFrame buildStopRecording() {
    return {0x02};
}
DeviceFrame buildBuzzerVolume(std::uint8_t pct) {
    return {0x37, pct};
}
DeviceFrame buildBuzzerVolumePreview(std::uint8_t pct) {
    return {0x39, pct};
}
DeviceFrame buildLedBrightness(std::uint8_t percent) {
    return {0x38, percent};
}
DeviceFrame buildDevicePreferencesRequest() {
    return {0x3A};
}
DeviceFrame buildTransportModeConfirmationRequest() {
    return {0x3D};
}

DeviceFrame buildV5Time(std::uint16_t minutes) {
    DeviceFrame f{0x54};
    // 605 minutes is 0x025D, so the frame is 54 5D 02.
    put16(f, minutes);
    return f;
}

DeviceFrame buildV5Sessions(std::span<const V5Session> sessions, std::uint8_t exclusiveIndex,
                            std::uint8_t inactiveStart) {
    const std::size_t n = std::min(sessions.size(), kV5MaxSessions);
    // Indexes are tested against the capped count, so one that points at a dropped session becomes
    // 0xFF, meaning none. An empty list gives 51 FF 00 FF.
    DeviceFrame f{0x51, static_cast<std::uint8_t>(exclusiveIndex < n ? exclusiveIndex : 0xFF),
                  static_cast<std::uint8_t>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const V5Session& s = sessions[i];
        f.insert(f.end(), {s.agentId, s.state, s.ctxPct, s.colorIndex});
        putText(f, cutWholeCharacters(s.name, kDeviceNameMax));
    }
    f.push_back(static_cast<std::uint8_t>(inactiveStart < n ? inactiveStart : 0xFF));
    return f;
}

DeviceFrame buildV5AgentInfo(std::span<const V5AgentInfo> agents) {
    const std::size_t n = std::min(agents.size(), kV5MaxAgents);
    DeviceFrame f{0x52, static_cast<std::uint8_t>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const V5AgentInfo& a = agents[i];
        f.insert(f.end(),
                 {a.agentId, a.usage5hPct, a.usage7dPct, a.resetInHours, a.activeCount, a.totalCount});
    }
    // The billing fields follow as a second block after all the six-byte records, not beside each
    // agent. Two agents take 2 + 2 x 6 + 2 x 5 = 24 bytes.
    for (std::size_t i = 0; i < n; ++i) {
        f.push_back(agents[i].billingMode);
        put32(f, agents[i].dailyTokens);
    }
    return f;
}

DeviceFrame buildClaudeStatus(const ClaudeStatus& s, std::uint8_t protocolVersion,
                              std::size_t maxWriteLength) {
    DeviceFrame base{s.phase, s.sessionCount, s.colorIndex};
    putText(base, cutRawBytes(s.projectName, kDeviceNameMax));
    putText(base, cutRawBytes(s.toolName, kDeviceNameMax));
    base.push_back(s.usagePercent);
    base.push_back(s.contextPercent);
    // Older protocols get only this short form, which is also the fallback when the longer one
    // cannot fit.
    if (protocolVersion < 3) return base;

    DeviceFrame head = base;
    put16(head, s.tokenIn);
    put16(head, s.tokenOut);
    put16(head, s.linesAdded);
    put16(head, s.linesRemoved);

    // A small reported write length is raised to the floor, so the frame can be longer than
    // maxWriteLength.
    const std::size_t limit = std::max(maxWriteLength, kLegacyStatusMinLimit);
    const std::size_t cap = protocolVersion == 3 ? 3 : 5;
    std::size_t k = std::min(s.sessions.size(), cap);
    // Each round encodes the first k sessions from scratch and drops the last one if the frame is
    // too long. It ends at the latest when k is 0, and the short form returned then is not
    // measured against the limit.
    while (true) {
        DeviceFrame f = head;
        f.push_back(static_cast<std::uint8_t>(k));
        for (std::size_t i = 0; i < k; ++i) {
            putText(f, cutWholeCharacters(s.sessions[i].name, kDeviceNameMax));
            f.push_back(s.sessions[i].colorIndex);
            f.push_back(s.sessions[i].phase);
        }
        if (protocolVersion >= 4)
            f.push_back(static_cast<std::uint8_t>(s.exclusiveIndex < k ? s.exclusiveIndex : 0xFF));
        if (f.size() <= limit) return f;
        if (k == 0) return base;
        --k;
    }
}

std::vector<std::string> fitPromptRecommendationTitles(
    std::span<const std::string> titles, std::size_t maxWriteLength,
    const std::function<DeviceFrame(std::span<const std::string>)>& encode) {
    std::vector<std::string> kept(
        titles.begin(), titles.begin() + static_cast<std::ptrdiff_t>(
                                             std::min(titles.size(), kMaxPromptRecommendationTitles)));
    // Titles are dropped from the end, so the earlier ones win, and a frame of exactly the limit
    // is kept. The result is empty when even one title is too long, and encode is not called for
    // an empty list.
    while (!kept.empty() && encode(kept).size() > maxWriteLength)
        kept.pop_back();
    return kept;
}

}  // namespace kh
