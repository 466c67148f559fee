/*
 * Tracks approval requests from registration to settlement and returns the actions that each event
 * calls for. A request enters pending_ under a fresh id, with keyToReqId_ leading back to it from
 * its key, and finalize moves it to a bounded record of endings. Device answers, outside
 * resolution, expiry and session end all settle through finalize, so an id that is no longer
 * pending cannot be settled twice. Tools that were always allowed for a Codex session are
 * remembered here and skip the device until that session ends.
 */
#include "agents/approval/approval_registry.h"

#include "base/debug_log.h"
#include "base/text_utf8.h"

#include <algorithm>

namespace kh {

// The cut flag comes from comparing byte lengths, not from what was kept: a two-byte character
// with a limit of 1 gives no bytes and cut = true.
TruncatedUtf8 ApprovalRegistry::truncateUTF8(std::string_view text, std::size_t limit) {
    const std::string_view kept = utf8::cutToBytes(text, limit);
    return {Bytes(kept.begin(), kept.end()), text.size() > limit};
}

// Ids count up and wrap from 65535 to 0, stepping over those still pending, so a long-waiting
// request keeps its id after a wrap.
std::uint16_t ApprovalRegistry::allocateReqId() {
    std::uint16_t candidate = nextReqId_;
    for (int tries = 0; tries < 65537 && pending_.count(candidate); ++tries) {
        candidate = static_cast<std::uint16_t>(candidate + 1);
        nextReqId_ = candidate;
    }
    nextReqId_ = static_cast<std::uint16_t>(candidate + 1);
    // A reused id must lose its old ending, in the map and in the order queue alike. A stale queue
    // entry would later evict the ending of the new request.
    if (terminal_.erase(candidate))
        terminalOrder_.erase(std::remove(terminalOrder_.begin(), terminalOrder_.end(), candidate),
                             terminalOrder_.end());
    return candidate;
}

void ApprovalRegistry::insertTerminal(std::uint16_t reqId, ApprovalTerminalState state) {
    // Recording an id again moves it to the back, which keeps one queue entry per map entry.
    if (terminal_.count(reqId))
        terminalOrder_.erase(std::remove(terminalOrder_.begin(), terminalOrder_.end(), reqId),
                             terminalOrder_.end());
    terminal_[reqId] = state;
    terminalOrder_.push_back(reqId);
    // Drops the oldest ending first: the 257th record pushes out the first.
    while (terminalOrder_.size() > terminalRingCapacity) {
        terminal_.erase(terminalOrder_.front());
        terminalOrder_.pop_front();
    }
}

void ApprovalRegistry::finalize(std::uint16_t reqId, ApprovalTerminalState state) {
    // An id that is not pending is left alone, so an ending already recorded is not overwritten.
    const auto it = pending_.find(reqId);
    if (it == pending_.end()) return;
    const auto k = keyToReqId_.find(it->second.key);
    // The key is unlinked before the entry that holds it is erased, and only if it still leads to
    // this id.
    if (k != keyToReqId_.end() && k->second == reqId) keyToReqId_.erase(k);
    pending_.erase(it);
    insertTerminal(reqId, state);
}

ApprovalRegisterResult ApprovalRegistry::registerRequest(const ApprovalRegisterInput& in,
                                                         std::uint64_t nowMs) {
    using namespace ApprovalProtocolConst;
    // Registering a key that is still waiting returns the existing id with no actions. The new
    // texts are ignored and the deadline is not extended.
    if (const auto k = keyToReqId_.find(in.key); k != keyToReqId_.end() && pending_.count(k->second))
        return {k->second, false, {}};
    const std::uint16_t id = allocateReqId();
    if (in.key.agentId == codexAgentId && codexAllowlist_.count({in.key.sessionKey, in.toolName})) {
        // The id is used up and its ending recorded, but it never becomes pending: the agent is
        // answered at once and no frame goes to the device.
        insertTerminal(id, ApprovalTerminalState::autoAllowed);
        return {id, true, {ApprovalAction::respond(in.key, true)}};
    }
    auto sess = truncateUTF8(in.sessName, maxSessNameBytes);
    auto tool = truncateUTF8(in.toolName, maxToolBytes);
    auto body = truncateUTF8(in.body, maxBodyBytes);
    std::uint8_t flags = 0;
    if (sess.cut || tool.cut || body.cut) flags |= flagTruncated;
    if (in.notifyOnly) flags |= flagNotifyOnly;
    if (in.alwaysDisabled) flags |= flagAlwaysDisabled;
    ApprovalRequestFrame frame{id,
                               in.key.agentId,
                               std::min(in.riskLevel, maxRiskLevel),
                               in.expiresInSec,
                               flags,
                               std::move(sess.bytes),
                               std::move(tool.bytes),
                               std::move(body.bytes)};
    // The texts were cut to the encoder's own limits above, so its length checks pass and the
    // empty fallback is not expected to be used.
    auto bytes = ApprovalFrameCodec::encodeApprovalRequest(frame);
    // Stores the full tool name, since the allowlist compares full names. The deadline is in
    // milliseconds: registered at 10000 with 30 seconds, it falls at 40000.
    pending_[id] =
        PendingEntry{in.key, in.toolName, nowMs + 1000ULL * in.expiresInSec, in.alwaysDisabled, false};
    keyToReqId_[in.key] = id;
    return {id, false, {ApprovalAction::sendFrame(bytes.value.value_or(Bytes{}))}};
}

ApprovalActions ApprovalRegistry::onDeviceResponse(std::uint16_t reqId, ApprovalDecision decision) {
    using O = ApprovalOutcome;
    const auto it = pending_.find(reqId);
    if (it == pending_.end()) {
        // A late dismiss needs no reply. Any other late answer gets a resolved frame, so the
        // device learns that the request is settled, whatever its actual ending was.
        if (decision == ApprovalDecision::dismiss) return {};
        return {ApprovalAction::sendFrame(
            ApprovalFrameCodec::encodeApprovalResolved(reqId, O::resolvedElsewhere))};
    }
    // A copy, because finalize erases the entry while its key and tool name are still needed for
    // the actions.
    const PendingEntry entry = it->second;
    switch (decision) {
        case ApprovalDecision::dismiss:
            // Written through the iterator, as the copy would be lost. The request stays pending,
            // so it can still be answered, resolved or expire.
            it->second.deviceDismissed = true;
            return {};
        case ApprovalDecision::allow:
        case ApprovalDecision::deny: {
            const bool allow = decision == ApprovalDecision::allow;
            finalize(reqId, allow ? ApprovalTerminalState::allowed : ApprovalTerminalState::denied);
            return {ApprovalAction::respond(entry.key, allow),
                    ApprovalAction::sendFrame(ApprovalFrameCodec::encodeApprovalResolved(
                        reqId, allow ? O::judgedAllow : O::judgedDeny))};
        }
        case ApprovalDecision::alwaysAllow:
            finalize(reqId, ApprovalTerminalState::allowed);
            // A request flagged as not offering always-allow gets a plain allow: a session-wide
            // rule is never granted for it, whatever the device sends.
            if (entry.alwaysDisabled) {
                debugLog("[Approval] always-allow downgraded to allow for reqId=" + std::to_string(reqId));
                return {ApprovalAction::respond(entry.key, true),
                        ApprovalAction::sendFrame(
                            ApprovalFrameCodec::encodeApprovalResolved(reqId, O::judgedAllow))};
            }
            // From now on registerRequest settles this session and tool by itself. For other
            // agents the rule leaves just as an action.
            if (entry.key.agentId == codexAgentId)
                codexAllowlist_.insert({entry.key.sessionKey, entry.toolName});
            // The order matters to the owner: the agent is answered first, then the rule is
            // recorded, then the device is told.
            return {
                ApprovalAction::respond(entry.key, true),
                ApprovalAction::recordSessionRule(entry.key.sessionKey, entry.key.agentId, entry.toolName),
                ApprovalAction::sendFrame(ApprovalFrameCodec::encodeApprovalResolved(reqId, O::judgedAllow))};
    }
    return {};
}

ApprovalActions ApprovalRegistry::resolveElsewhere(std::uint16_t reqId, ApprovalResolveReason reason) {
    if (!pending_.count(reqId)) return {};
    const bool ended = reason == ApprovalResolveReason::sessionEnded;
    // The session's end is recorded and reported as cancelled, any other reason as
    // resolvedElsewhere. No respond action is issued.
    finalize(reqId, ended ? ApprovalTerminalState::cancelled : ApprovalTerminalState::resolvedElsewhere);
    return {ApprovalAction::sendFrame(ApprovalFrameCodec::encodeApprovalResolved(
        reqId, ended ? ApprovalOutcome::cancelled : ApprovalOutcome::resolvedElsewhere))};
}

ApprovalActions ApprovalRegistry::expire(std::uint64_t nowMs) {
    std::vector<std::uint16_t> ids;
    // Ids are collected first because finalize erases from pending_, which would invalidate the
    // loop's iterator. A request expires at its deadline exactly, not one tick later.
    for (const auto& [id, e] : pending_)
        if (nowMs >= e.expiresAtMs) ids.push_back(id);
    ApprovalActions out;
    for (const auto id : ids) {
        finalize(id, ApprovalTerminalState::expired);
        out.push_back(ApprovalAction::sendFrame(
            ApprovalFrameCodec::encodeApprovalResolved(id, ApprovalOutcome::expired)));
    }
    return out;
}

ApprovalActions ApprovalRegistry::endSession(const std::string& sessionKey) {
    std::vector<std::uint16_t> ids;
    for (const auto& [id, e] : pending_)
        if (e.key.sessionKey == sessionKey) ids.push_back(id);
    ApprovalActions out;
    for (const auto id : ids) {
        finalize(id, ApprovalTerminalState::cancelled);
        out.push_back(ApprovalAction::sendFrame(
            ApprovalFrameCodec::encodeApprovalResolved(id, ApprovalOutcome::cancelled)));
    }
    // Always-allow grants die with their session, so a later request under the same key has to ask
    // again.
    for (auto it = codexAllowlist_.begin(); it != codexAllowlist_.end();)
        it = it->first == sessionKey ? codexAllowlist_.erase(it) : std::next(it);
    return out;
}

std::optional<ApprovalTerminalState> ApprovalRegistry::terminalState(std::uint16_t reqId) const {
    // Empty for an id that is still pending, was never issued or has dropped out of the bounded
    // record.
    const auto it = terminal_.find(reqId);
    if (it == terminal_.end()) return std::nullopt;
    return it->second;
}

std::optional<bool> ApprovalRegistry::isDeviceDismissed(std::uint16_t reqId) const {
    // Empty once the request has settled, which differs from false: pending and not dismissed.
    const auto it = pending_.find(reqId);
    if (it == pending_.end()) return std::nullopt;
    return it->second.deviceDismissed;
}

}  // namespace kh
