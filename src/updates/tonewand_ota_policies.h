#pragma once
// Small value types and rules of one firmware transfer: the retry counter, the transfer window,
// and the two decisions over the state the stick reports.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "device/firmware_update_state.h"
#include "updates/tonewand_ota_protocol.h"

namespace kh {

// Failed attempts of one operation since it last made progress: the first attempt and three retries.
struct TonewandOTARetryPolicy {
    int timeoutRetries = 0;
    // On a failed attempt: false when the operation has failed for good, else counts the retry.
    bool allowRetry() {
        if (timeoutRetries > 2) return false;
        ++timeoutRetries;
        return true;
    }
    friend bool operator==(const TonewandOTARetryPolicy&, const TonewandOTARetryPolicy&) = default;
};

// acknowledgedOffset <= sendOffset <= endOffset.
struct TonewandOTATransferWindow {
    std::int64_t acknowledgedOffset = 0;
    std::int64_t sendOffset = 0;
    std::int64_t endOffset = 0;

    void restart(std::int64_t offset) { acknowledgedOffset = sendOffset = endOffset = offset; }
    bool canStartBurst() const { return acknowledgedOffset >= endOffset; }
    void noteSent(std::int64_t pastChunk) {
        if (pastChunk >= sendOffset) {
            sendOffset = pastChunk;
            endOffset = std::max(endOffset, pastChunk);
        }
    }
    // A STATUS without error; true when it moved the acknowledgement forward (progress).
    bool acknowledge(std::int64_t accepted) {
        const std::int64_t clamped = std::clamp(accepted, acknowledgedOffset, sendOffset);
        const bool progress = clamped > acknowledgedOffset;
        acknowledgedOffset = clamped;
        return progress;
    }
    // An acknowledgement time-out armed for `expected` counts only when nothing moved since.
    bool timeoutCounts(std::int64_t expected) const {
        return expected == sendOffset && acknowledgedOffset < expected;
    }
    friend bool operator==(const TonewandOTATransferWindow&, const TonewandOTATransferWindow&) = default;
};

inline bool blocksTransfer(const TonewandOTAAbortState& s, const std::optional<std::string>& peripheral) {
    return peripheral && s.targetPeripheralID && *s.targetPeripheralID == *peripheral;
}
inline bool consumeIfPending(TonewandOTAAbortState& s, const std::optional<std::string>& connected) {
    if (!blocksTransfer(s, connected)) return false;
    s.targetPeripheralID.reset();
    return true;
}

namespace TonewandOTAResumePolicy {
inline bool canResumeAfterFinish(TonewandOTAState deviceState) {
    return deviceState == TonewandOTAState::prepared || deviceState == TonewandOTAState::receiving;
}
}  // namespace TonewandOTAResumePolicy

namespace TonewandOTABootVerificationPolicy {
inline bool acceptsTarget(TonewandOTAState state, bool afterStableIdleRead) {
    return state == TonewandOTAState::confirmed || (state == TonewandOTAState::idle && afterStableIdleRead);
}
}  // namespace TonewandOTABootVerificationPolicy

}  // namespace kh
