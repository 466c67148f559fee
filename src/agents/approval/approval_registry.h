#pragma once
// Bookkeeping of the approval protocol: issues request ids, keeps the requests that wait for an
// answer, builds their frames and turns every settling event into an ordered list of actions for
// its one owner to carry out. No input or output, no clock, not thread-safe.

#include "agents/approval/approval_frames.h"
#include "agents/approval/approval_key.h"
#include "agents/hooks/hook_session_store.h"  // ApprovalResolveReason

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kh {

struct ApprovalRegisterInput {
    ApprovalKey key;
    std::string toolName;
    std::string sessName;
    std::string body;
    std::uint8_t riskLevel = 0;
    std::uint16_t expiresInSec = 0;
    bool notifyOnly = false;
    bool alwaysDisabled = false;
};

struct ApprovalAction {
    enum class Kind { respond, sendFrame, recordSessionRule };
    Kind kind = Kind::sendFrame;
    ApprovalKey key;       // respond; recordSessionRule uses its sessionKey and agentId
    bool allow = false;    // respond
    Bytes frame;           // sendFrame
    std::string toolName;  // recordSessionRule

    static ApprovalAction respond(ApprovalKey key, bool allow) {
        return {Kind::respond, std::move(key), allow, {}, {}};
    }
    static ApprovalAction sendFrame(Bytes frame) {
        return {Kind::sendFrame, {}, false, std::move(frame), {}};
    }
    static ApprovalAction recordSessionRule(std::string sessionKey, std::uint8_t agentId,
                                            std::string toolName) {
        return {Kind::recordSessionRule,
                ApprovalKey{std::move(sessionKey), agentId, {}},
                false,
                {},
                std::move(toolName)};
    }
    bool operator==(const ApprovalAction&) const = default;
};
using ApprovalActions = std::vector<ApprovalAction>;

struct ApprovalRegisterResult {
    std::uint16_t reqId = 0;
    bool autoAllowed = false;
    ApprovalActions actions;
    bool operator==(const ApprovalRegisterResult&) const = default;
};

enum class ApprovalTerminalState { allowed, denied, resolvedElsewhere, expired, cancelled, autoAllowed };

struct TruncatedUtf8 {
    Bytes bytes;
    bool cut = false;
};

class ApprovalRegistry {
public:
    static constexpr std::uint8_t codexAgentId = kAgentIdCodex;
    static constexpr std::size_t terminalRingCapacity = 256;

    struct PendingEntry {
        ApprovalKey key;
        std::string toolName;  // full, not cut to the frame's limit
        std::uint64_t expiresAtMs = 0;
        bool alwaysDisabled = false;
        bool deviceDismissed = false;
    };

    ApprovalRegisterResult registerRequest(const ApprovalRegisterInput& input, std::uint64_t nowMs);
    ApprovalActions onDeviceResponse(std::uint16_t reqId, ApprovalDecision decision);
    ApprovalActions resolveElsewhere(std::uint16_t reqId, ApprovalResolveReason reason);
    ApprovalActions expire(std::uint64_t nowMs);
    ApprovalActions endSession(const std::string& sessionKey);

    bool isPending(std::uint16_t reqId) const { return pending_.count(reqId) != 0; }
    // For tests: how a request ended, and whether the device dismissed it.
    std::optional<ApprovalTerminalState> terminalState(std::uint16_t reqId) const;
    std::optional<bool> isDeviceDismissed(std::uint16_t reqId) const;
    std::size_t pendingCount() const { return pending_.size(); }

    // At most `limit` bytes of the text's UTF-8, never ending inside a character.
    static TruncatedUtf8 truncateUTF8(std::string_view text, std::size_t limit);

private:
    std::uint16_t allocateReqId();
    void insertTerminal(std::uint16_t reqId, ApprovalTerminalState state);
    void finalize(std::uint16_t reqId, ApprovalTerminalState state);

    std::map<std::uint16_t, PendingEntry> pending_;  // ordered: settling runs go by ascending id
    std::unordered_map<ApprovalKey, std::uint16_t, ApprovalKeyHash> keyToReqId_;
    std::unordered_map<std::uint16_t, ApprovalTerminalState> terminal_;
    std::deque<std::uint16_t> terminalOrder_;
    std::uint16_t nextReqId_ = 0;
    std::set<std::pair<std::string, std::string>> codexAllowlist_;  // (session key, tool name)
};

}  // namespace kh
