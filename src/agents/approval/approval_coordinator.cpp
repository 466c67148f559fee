/*
 * Registers tool-permission requests, shows them on the device one at a time and carries decisions
 * back to the agent. Requests, resolutions and device frames are queued to one thread, go through
 * the registry, and come back as actions that consume carries out. The maps link a request's key,
 * id, frame and deadline; a resolved frame from the registry is what clears them and lets
 * showOnDevice pick the next request. configure must supply the sink and the responders before
 * requests arrive, or frames are dropped and answers find no responder.
 */
#include "agents/approval/approval_coordinator.h"

#include "agents/approval/approval_risk.h"
#include "base/serial_queue.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>
#include <vector>

namespace kh {
namespace {

Q_LOGGING_CATEGORY(lcApproval, "com.brightmoor.KestreliaHost.ApprovalCoordinator")

bool isNotifyOnlyTool(const std::string& toolName) {
    return toolName == "AskUserQuestion" || toolName == "ExitPlanMode";
}

}  // namespace

ApprovalCoordinator::ApprovalCoordinator(Clock* clock, QObject* parent)
    : QObject(parent), clock_(clock ? clock : &Clock::instance()) {}

// The timer's callback captures this, so it must not fire after destruction.
ApprovalCoordinator::~ApprovalCoordinator() {
    if (expireTimer_) clock_->cancel(*expireTimer_);
}

// The application object is the parent and deletes the coordinator as its child, so the
// application must exist before the first call.
ApprovalCoordinator& ApprovalCoordinator::shared() {
    static auto* instance = new ApprovalCoordinator(nullptr, QCoreApplication::instance());
    return *instance;
}

std::string ApprovalCoordinator::formatToolInput(
    const std::optional<std::map<std::string, AnyCodable>>& toolInput) {
    return formatApprovalToolInput(toolInput);
}

void ApprovalCoordinator::post(std::function<void()> job) {
    postTo(this, std::move(job));
}

// Monotonic time keeps deadlines unaffected by changes to the wall clock.
std::uint64_t ApprovalCoordinator::nowMs() const {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_->monotonic().time_since_epoch());
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, ms.count()));
}

void ApprovalCoordinator::configure(FrameSink sendFrame, std::unique_ptr<ApprovalResponder> claude,
                                    std::unique_ptr<ApprovalResponder> codex, CodexAbandon abandonCodex) {
    sendFrame_ = std::move(sendFrame);
    abandonCodex_ = std::move(abandonCodex);
    // std::function needs a copyable callable, so the responders move into shared pointers before
    // the lambda captures them.
    std::shared_ptr<ApprovalResponder> c(std::move(claude)), x(std::move(codex));
    post([this, c, x] {
        responders_[kAgentIdClaudeCode] = c;
        responders_[kAgentIdCodex] = x;
    });
    // Expiry is polled, so its actions can come up to about 5 s after a deadline.
    // frameWithRemainingLifetime therefore compares the deadline itself instead of relying on this
    // timer.
    if (!expireTimer_)
        expireTimer_ = clock_->repeating(kExpireInterval, [this] { consume(registry_.expire(nowMs())); });
}

void ApprovalCoordinator::registerClaude(const std::string& sessionId, const std::string& toolUseId,
                                         const std::string& toolName, const std::string& sessionName,
                                         const std::optional<std::map<std::string, AnyCodable>>& toolInput) {
    // The tool use id is part of the key by which resolveClaude finds the request, so a request
    // without one is not registered.
    if (toolUseId.empty()) return;
    // The input is formatted on the caller's thread, and the queued job owns the resulting text.
    std::string body = formatToolInput(toolInput);
    post([=, this, body = std::move(body)] {
        registerRequest(ApprovalKey{sessionId, kAgentIdClaudeCode, toolUseId}, toolName, sessionName, body,
                        kClaudeLifetimeSec);
    });
}

void ApprovalCoordinator::registerCodex(const std::string& pendingKey, const std::string& toolUseId,
                                        const std::string& toolName, const std::string& sessionName,
                                        const std::optional<std::map<std::string, AnyCodable>>& toolInput,
                                        std::uint16_t expiresInSec) {
    std::string body = formatToolInput(toolInput);
    // The pending key already serves as the session key; it also fills in for a missing tool use
    // id so that the key is complete.
    const std::string useId = toolUseId.empty() ? pendingKey : toolUseId;
    post([=, this, body = std::move(body)] {
        registerRequest(ApprovalKey{pendingKey, kAgentIdCodex, useId}, toolName, sessionName, body,
                        expiresInSec);
    });
}

void ApprovalCoordinator::registerRequest(const ApprovalKey& key, const std::string& toolName,
                                          const std::string& sessName, const std::string& body,
                                          std::uint16_t expiresInSec) {
    using namespace ApprovalProtocolConst;
    const bool notifyOnly = isNotifyOnlyTool(toolName);
    const std::uint8_t risk = ApprovalRiskClassifier::classify(toolName, body);
    // Sizes are compared in bytes, not characters, and one field over its limit is enough.
    const bool overflow =
        body.size() > maxBodyBytes || sessName.size() > maxSessNameBytes || toolName.size() > maxToolBytes;
    // Overflow matters only at risk 1: a body one byte over the limit disables "always" there but
    // not at risk 0. Risk 2 and the Bash tool disable it at any size.
    const bool alwaysDisabled = risk == 2 || (risk == 1 && overflow) || toolName == "Bash";
    const std::uint64_t now = nowMs();
    auto result = registry_.registerRequest(
        ApprovalRegisterInput{key, toolName, sessName, body, risk, expiresInSec, notifyOnly, alwaysDisabled},
        now);
    // Neither allowed nor given anything to do: there is no request to file or show.
    if (!result.autoAllowed && result.actions.empty()) return;
    // An automatically allowed request needs no decision from the device, so it gets no entry in
    // the maps and can't hold up the queue.
    if (!result.autoAllowed) {
        reqIdByKey_[key] = result.reqId;
        keyByReqId_[result.reqId] = key;
        // The deadline is stored as an absolute time, so that each later send can work out what is
        // left: 290 s from now is now + 290000 ms.
        expiresAtMsByReqId_[result.reqId] = now + 1000ULL * expiresInSec;
        for (const auto& a : result.actions)
            if (a.kind == ApprovalAction::Kind::sendFrame && !a.frame.empty() &&
                a.frame[0] == ApprovalProtocolConst::requestMagic)
                pendingFrames_[result.reqId] = a.frame;
    }
    qCInfo(lcApproval, "register reqId=%hu agent=%hhu tool=%s risk=%hhu notifyOnly=%d autoAllowed=%d",
           result.reqId, key.agentId, toolName.c_str(), risk, notifyOnly ? 1 : 0, result.autoAllowed ? 1 : 0);
    // The request frame leaves only when the device shows no other request (showOnDevice).
    ApprovalActions rest;
    for (const auto& a : result.actions)
        if (!(a.kind == ApprovalAction::Kind::sendFrame && !a.frame.empty() &&
              a.frame[0] == ApprovalProtocolConst::requestMagic))
            rest.push_back(a);
    consume(rest);
    if (onDevice_)
        qCInfo(lcApproval, "reqId=%hu waits behind reqId=%hu on the device", result.reqId, *onDevice_);
    showOnDevice();
}

// Rebuilds the stored request frame with the time it has left, leaving the stored copy as it is.
// Returns nothing for an unknown, dismissed or lapsed request, or when the frame can't be decoded
// or encoded.
std::optional<Bytes> ApprovalCoordinator::frameWithRemainingLifetime(std::uint16_t reqId,
                                                                     std::uint64_t now) const {
    const auto stored = pendingFrames_.find(reqId);
    const auto e = expiresAtMsByReqId_.find(reqId);
    if (stored == pendingFrames_.end() || e == expiresAtMsByReqId_.end() || now >= e->second)
        return std::nullopt;
    auto decoded = ApprovalFrameCodec::decodeApprovalRequest(stored->second);
    if (!decoded) return std::nullopt;
    // Rounds up, so a live request never shows 0 s: 1 ms left gives 1, 1500 ms gives 2.
    const std::uint64_t remaining = (e->second - now + 999) / 1000;
    decoded.value->expiresInSec = static_cast<std::uint16_t>(std::min<std::uint64_t>(remaining, 65535));
    auto encoded = ApprovalFrameCodec::encodeApprovalRequest(*decoded.value);
    if (!encoded) return std::nullopt;
    return std::move(*encoded.value);
}

// With nothing on the device, both values of again pick the next request. A resend also restarts
// the settle time, since the device may only now be showing the request.
void ApprovalCoordinator::showOnDevice(bool again) {
    if (onDevice_ && !again) return;
    const std::uint64_t now = nowMs();
    if (onDevice_) {
        if (auto frame = frameWithRemainingLifetime(*onDevice_, now)) {
            onDeviceSinceMs_ = now;
            send(*frame);
            return;
        }
        // The shown request has lapsed or lost its frame, so the slot is freed and the search
        // below goes on.
        onDevice_.reset();
    }
    for (const auto& [id, stored] : pendingFrames_) {  // ascending request id: the oldest first
        auto frame = frameWithRemainingLifetime(id, now);
        // A lapsed request can still be stored until the expiry timer clears it; it must not block
        // those behind it.
        if (!frame) continue;
        onDevice_ = id;
        onDeviceSinceMs_ = now;
        send(*frame);
        return;
    }
}

// Session rules are gathered in a first pass, because a respond action must carry the tool name of
// a rule for the same session and agent wherever that rule stands in the list.
void ApprovalCoordinator::consume(const ApprovalActions& actions) {
    std::vector<const ApprovalAction*> rules;
    for (const auto& a : actions)
        if (a.kind == ApprovalAction::Kind::recordSessionRule) rules.push_back(&a);
    for (const auto& a : actions) {
        switch (a.kind) {
            case ApprovalAction::Kind::respond: {
                std::optional<std::string> alwaysTool;
                for (const auto* r : rules)
                    if (r->key.sessionKey == a.key.sessionKey && r->key.agentId == a.key.agentId) {
                        alwaysTool = r->toolName;
                        break;
                    }
                const auto it = responders_.find(a.key.agentId);
                if (it == responders_.end() || !it->second) {
                    // This leaves only the switch, so the remaining actions, such as the resolved
                    // frame, are still carried out.
                    qCCritical(lcApproval, "no responder for agentId=%hhu — respond 丢失", a.key.agentId);
                    break;
                }
                it->second->respond(a.key, a.allow, alwaysTool);
                break;
            }
            case ApprovalAction::Kind::sendFrame:
                if (a.frame.size() == 4 && a.frame[0] == ApprovalProtocolConst::resolvedMagic) {
                    // The id is little-endian: bytes 0x34 0x12 after the magic give 0x1234.
                    const auto id = static_cast<std::uint16_t>(a.frame[1] | (a.frame[2] << 8));
                    // The frame goes before showOnDevice runs below, or the resolved request could
                    // be picked again.
                    pendingFrames_.erase(id);
                    expiresAtMsByReqId_.erase(id);
                    if (const auto k = keyByReqId_.find(id); k != keyByReqId_.end()) {
                        // The same key may have been registered again under a newer id; resolving
                        // the old id must leave that newer entry in place.
                        if (const auto r = reqIdByKey_.find(k->second);
                            r != reqIdByKey_.end() && r->second == id)
                            reqIdByKey_.erase(r);
                        keyByReqId_.erase(k);
                    }
                    // The resolved frame is sent ahead of the next request's frame, so the device
                    // sees one end before the other begins.
                    send(a.frame);
                    // The device is free for the next request once this one is off it.
                    if (onDevice_ == id) {
                        onDevice_.reset();
                        showOnDevice();
                    }
                    break;
                }
                send(a.frame);
                break;
            case ApprovalAction::Kind::recordSessionRule:
                // The rule is only logged here; it reaches the agent through alwaysTool in the
                // respond action.
                qCInfo(lcApproval, "recordSessionRule agent=%hhu tool=%s", a.key.agentId, a.toolName.c_str());
                break;
        }
    }
}

void ApprovalCoordinator::send(const Bytes& frame) {
    // Already on the main thread, where the device link lives; frames go out in action order.
    if (sendFrame_) sendFrame_(frame);
}

void ApprovalCoordinator::resolveClaude(const std::string& sessionId, const std::string& toolUseId,
                                        ApprovalResolveReason reason) {
    post([=, this] {
        const auto it = reqIdByKey_.find(ApprovalKey{sessionId, kAgentIdClaudeCode, toolUseId});
        // A request that is already settled has no entry here, so resolving it again does nothing.
        if (it != reqIdByKey_.end()) consume(registry_.resolveElsewhere(it->second, reason));
    });
}

void ApprovalCoordinator::resolveCodex(const std::string& pendingKey, ApprovalResolveReason reason) {
    post([=, this] {
        // The caller knows only the pending key and not the tool use id, so the map is searched
        // instead of looked up.
        for (const auto& [key, id] : reqIdByKey_)
            if (key.agentId == kAgentIdCodex && key.sessionKey == pendingKey) {
                // consume may erase this very entry, so the id is copied first and the loop is
                // left right after.
                const auto reqId = id;
                consume(registry_.resolveElsewhere(reqId, reason));
                return;
            }
    });
}

void ApprovalCoordinator::endSession(const std::string& sessionKey) {
    post([=, this] { consume(registry_.endSession(sessionKey)); });
}

void ApprovalCoordinator::handleDeviceFrame(const Bytes& frame) {
    post([this, frame] {
        const auto decoded = ApprovalFrameCodec::decodeApprovalResponse(frame);
        if (!decoded) {
            qCCritical(lcApproval, "0x36 decode error(丢弃): %s", decoded.error->description().c_str());
            return;
        }
        const auto [reqId, decision] = *decoded.value;
        qCInfo(lcApproval, "0x36 reqId=%hu decision=%hhu", reqId, static_cast<std::uint8_t>(decision));
        if (decision == ApprovalDecision::dismiss) {
            // Without its frame the request can't be picked for the device again, though it may
            // stay live in the registry.
            pendingFrames_.erase(reqId);
            const auto k = keyByReqId_.find(reqId);
            if (k != keyByReqId_.end() && k->second.agentId == kAgentIdCodex) {
                // Copied because consume can erase the entry that k points to, and the key is
                // still needed for the abandon call.
                const std::string sessionKey = k->second.sessionKey;
                // A dismissed Codex request is settled here first and then handed back, whereas
                // other agents' requests stay live after a dismissal.
                consume(registry_.resolveElsewhere(reqId, ApprovalResolveReason::macUI));
                if (abandonCodex_) abandonCodex_(sessionKey);
                return;
            }
            consume(registry_.onDeviceResponse(reqId, decision));
            if (onDevice_ == reqId) {  // off the device, still live: the next one may come
                onDevice_.reset();
                showOnDevice();
            }
            return;
        }
        // An answer counts only for the request the device shows, once it has been shown long
        // enough to be read; else that request is shown again.
        const bool settled = onDevice_ == reqId && nowMs() - onDeviceSinceMs_ >=
                                                       static_cast<std::uint64_t>(kDeviceSettleTime.count());
        // With a request shown at 10000 ms, an answer at 10499 is refused and one at 10500 counts.
        // Answers to ids that are no longer pending skip this check and are left to the registry.
        if (registry_.isPending(reqId) && !settled) {
            qCInfo(lcApproval, "0x36 reqId=%hu refused: the device shows %s", reqId,
                   onDevice_ == reqId ? "it only since a moment" : "another request");
            // The resend restarts the settle time, so after a refusal the user has the full 500 ms
            // again.
            showOnDevice(true);
            return;
        }
        consume(registry_.onDeviceResponse(reqId, decision));
    });
}

void ApprovalCoordinator::deviceReconnected() {
    post([this] {
        // Dismissed requests have no frame left, so a reconnection doesn't bring them back.
        if (pendingFrames_.empty()) return;
        qCInfo(lcApproval, "device reconnected → 重推 pending 0x55");
        showOnDevice(true);
    });
}

}  // namespace kh
