#pragma once
// Host-to-device frames built by the link: the handshake and the short control-characteristic
// frames (recognition result, voice state, stop recording, buzzer, LED, preference and
// transport-mode requests), and the dashboard frames of the status characteristic (time 0x54,
// sessions 0x51, agent information 0x52, the legacy status frame of devices before protocol 5).
// Every multi-byte number is little-endian; every text is UTF-8 after its one-byte length.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

using DeviceFrame = std::vector<std::uint8_t>;

// The two ways texts are cut for device frames.
// Whole characters (grapheme clusters) while the running UTF-8 length stays within maxBytes.
std::string cutWholeCharacters(std::string_view text, std::size_t maxBytes);
// The first maxBytes bytes, even inside a character.
std::string cutRawBytes(std::string_view text, std::size_t maxBytes);

// Control characteristic (written with response, never tracked or retried).
inline constexpr std::size_t kASRErrorTextMax = 28;
inline constexpr std::size_t kVoiceStateErrorTextMax = 30;
inline constexpr std::uint8_t kVoiceStateFailed = 5;

DeviceFrame buildHandshake(bool padKind);  // [0x20, 5] for the pad kind, else [0x20, 4]
// [0x06, button] on success (never text); [0x07, button, first 28 bytes of the message] on failure.
DeviceFrame buildASRNotification(bool success, std::uint8_t buttonId,
                                 const std::optional<std::string>& errorMessage);
// [state], plus the first 30 bytes of the message when the state is 5.
DeviceFrame buildVoiceState(std::uint8_t state, const std::optional<std::string>& errorMessage);
DeviceFrame buildStopRecording();                        // [0x02]
DeviceFrame buildBuzzerVolume(std::uint8_t pct);         // [0x37, pct]
DeviceFrame buildBuzzerVolumePreview(std::uint8_t pct);  // [0x39, pct]
DeviceFrame buildLedBrightness(std::uint8_t percent);    // [0x38, percent]
DeviceFrame buildDevicePreferencesRequest();             // [0x3A]
DeviceFrame buildTransportModeConfirmationRequest();     // [0x3D]

// Status characteristic: dashboard frames.
inline constexpr std::size_t kV5MaxSessions = 12;
inline constexpr std::size_t kV5MaxAgents = 2;
inline constexpr std::size_t kDeviceNameMax = 20;
inline constexpr std::size_t kLegacyStatusMinLimit = 23;

struct V5Session {
    std::string name;
    std::uint8_t agentId = 0;
    std::uint8_t state = 0;
    std::uint8_t ctxPct = 0;
    std::uint8_t colorIndex = 0;
};

struct V5AgentInfo {
    std::uint8_t agentId = 0;
    std::uint8_t usage5hPct = 0;
    std::uint8_t usage7dPct = 0;
    std::uint8_t resetInHours = 0;
    std::uint8_t activeCount = 0;
    std::uint8_t totalCount = 0;
    std::uint8_t billingMode = 0;
    std::uint32_t dailyTokens = 0;
};

struct DashboardSession {
    std::string name;
    std::uint8_t colorIndex = 0;
    std::uint8_t phase = 0;
};

// [0x54, minutes LE16]; minutes since local midnight (0 to 1439).
DeviceFrame buildV5Time(std::uint16_t minutesSinceMidnight);
// The first 12 sessions; an index at or beyond their number is sent as 0xFF.
DeviceFrame buildV5Sessions(std::span<const V5Session> sessions, std::uint8_t exclusiveIndex,
                            std::uint8_t inactiveStart);
// The first 2 agents: six bytes each, then billing mode and daily tokens (LE32) each.
DeviceFrame buildV5AgentInfo(std::span<const V5AgentInfo> agents);

struct ClaudeStatus {
    std::uint8_t phase = 0;
    std::uint8_t sessionCount = 0;
    std::string projectName;
    std::string toolName;
    std::uint8_t colorIndex = 0;
    std::uint8_t usagePercent = 0;
    std::uint8_t contextPercent = 0;
    std::uint16_t tokenIn = 0;
    std::uint16_t tokenOut = 0;
    std::uint16_t linesAdded = 0;
    std::uint16_t linesRemoved = 0;
    std::vector<DashboardSession> sessions;
    std::uint8_t exclusiveIndex = 0xFF;
};

// The legacy status frame for the device's protocol version: the base part alone below protocol 3;
// from protocol 3 the extension and up to 3 (protocol 3) or 5 (protocol 4+) session blocks,
// dropped from the end until the frame fits max(maxWriteLength, 23); the base part alone when even
// no block fits. Protocol 4+ ends with the exclusive index (0xFF when not below the block count).
DeviceFrame buildClaudeStatus(const ClaudeStatus& status, std::uint8_t protocolVersion,
                              std::size_t maxWriteLength);

// The prompt-recommendation titles that go out: the first 8, then titles dropped from the end until
// the frame `encode` builds from them fits the maximum write length (possibly none).
inline constexpr std::size_t kMaxPromptRecommendationTitles = 8;
std::vector<std::string> fitPromptRecommendationTitles(
    std::span<const std::string> titles, std::size_t maxWriteLength,
    const std::function<DeviceFrame(std::span<const std::string>)>& encode);

// Whether a frame may go out on a path with a length rule (approval, input assistant): a frame
// exactly as long as the maximum is sent.
inline bool fitsWriteLength(std::span<const std::uint8_t> frame, std::size_t maxWriteLength) {
    return frame.size() <= maxWriteLength;
}

}  // namespace kh
