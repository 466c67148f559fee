#pragma once
// The session list a protocol-5 device shows: its order (waiting sessions and recent activity
// first, up to four ChatGPT conversations inside the first twelve rows, then up to five inactive
// sessions), the state code of each row and the data of the sessions frame. Pure functions: the
// stores' contents, the time and the lookups come in as arguments.

#include "agents/hooks/hook_session.h"
#include "base/clock.h"
#include "device/protocol/device_frames.h"
#include "scenes/chatgpt_conversation.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kh {

// What the device list is built from. An absent store or monitor gives empty lists.
struct DeviceSessionSources {
    std::vector<HookSession> hookActive;    // the hook store's active sessions (pinned first)
    std::vector<HookSession> hookInactive;  // the hook store's inactive tier
    std::vector<HookSession> codexActive;   // the Codex monitor's active list
    std::vector<HookSession> codexInactive;
    std::optional<ChatGPTConversationsView> chatGPT;  // absent without a conversation monitor
};

struct DeviceOrderedSessions {
    std::vector<HookSession> list;
    std::optional<std::size_t> inactiveStart;  // index of the first inactive session
};

inline constexpr std::size_t kDeviceListRows = 12;
inline constexpr std::size_t kMaxChatGPTRows = 4;
inline constexpr std::size_t kMaxInactiveRows = 5;
inline constexpr std::uint8_t kAbsentByte = 255;

// The row made for one conversation: "GPT " and its title, idle, active in the distant past.
HookSession chatGPTRow(const ChatGPTConversation& conversation);
// The first four conversations of a ready monitor as rows; none otherwise.
std::vector<HookSession> chatGPTRows(const std::optional<ChatGPTConversationsView>& view);

DeviceOrderedSessions deviceOrderedSessions(const DeviceSessionSources& sources);

// The state code of a row (5 approval, 6 error, 7 ended, 3 inactive, 2 just completed, 0 idle,
// 8 inferring, 1 processing, 4 waiting for input).
std::uint8_t v5State(const HookSession& session, bool isActive, WallTime now);

// The rows as the device shows them: the first twelve entries of the ordered list, with the
// exclusive session in the twelfth row when it lies further down.
struct DeviceSessionRows {
    std::vector<HookSession> rows;
    std::uint8_t exclusiveIndex = kAbsentByte;
    std::uint8_t inactiveStart = kAbsentByte;
};
DeviceSessionRows deviceSessionRows(const DeviceOrderedSessions& ordered,
                                    const std::optional<std::string>& exclusiveSessionId);

struct V5SessionsLookups {
    // Context use of a Claude Code session in percent; empty: no usage manager (every row 255).
    std::function<std::optional<std::int64_t>(const std::string& sessionId)> claudeContextPercent;
    // Colour index of a session (its id and process id).
    std::function<std::uint8_t(const std::string& sessionId, std::optional<std::int64_t> pid)> colorIndex;
};

struct V5SessionsFrameData {
    std::vector<V5Session> rows;
    std::uint8_t exclusiveIndex = kAbsentByte;
    std::uint8_t inactiveStart = kAbsentByte;
};
// `exclusiveSessionId`: the router's exclusive session, absent in free mode.
V5SessionsFrameData v5SessionsFrameData(const DeviceSessionSources& sources,
                                        const std::optional<std::string>& exclusiveSessionId, WallTime now,
                                        const V5SessionsLookups& lookups);

// Context percentage of a Codex session or ChatGPT row from its transcript snapshot (0 to 100),
// 255 when unknown.
std::uint8_t snapshotContextPercent(const HookSession& session);
// A Claude Code context percentage as a byte: absent 255, negative 0, 255 or more 255.
std::uint8_t claudeContextByte(std::optional<std::int64_t> percent);

}  // namespace kh
