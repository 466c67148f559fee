#pragma once
// Carries the coding agents' tool-permission requests to the device and the device's decisions
// back to the agents. It owns the approval registry and carries out the actions it returns:
// answers through the agent's responder, approval frames through the device link's frame sink.
//
// Every entry point queues its work on the coordinator's thread (the main thread) and returns at
// once; the registry and the maps below are only touched there. Frames leave in action order.

#include "agents/approval/approval_registry.h"
#include "agents/approval/approval_responder.h"
#include "agents/hooks/hook_session_store.h"
#include "base/clock.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kh {

class ApprovalCoordinator : public QObject, public ClaudeApprovalSink {
    Q_OBJECT
public:
    using FrameSink = std::function<void(const Bytes& frame)>;
    using CodexAbandon = std::function<void(const std::string& sessionKey)>;

    static constexpr std::uint16_t kClaudeLifetimeSec = 290;
    static constexpr Millis kExpireInterval{5000};
    // A device answer to a request that has been on the device for less than this is refused.
    static constexpr Millis kDeviceSettleTime{500};

    explicit ApprovalCoordinator(Clock* clock = nullptr, QObject* parent = nullptr);
    ~ApprovalCoordinator() override;

    // The process-wide coordinator, made on first use on the main thread.
    static ApprovalCoordinator& shared();

    // Keeps the device link's frame sink, files the two responders under their agent ids and
    // starts the expiry timer (once). `abandonCodex` hands a dismissed Codex request back to
    // Codex's own prompt. A later call replaces the sink and the responders, never the timer.
    void configure(FrameSink sendFrame, std::unique_ptr<ApprovalResponder> claude,
                   std::unique_ptr<ApprovalResponder> codex, CodexAbandon abandonCodex);

    // ClaudeApprovalSink (the hook session store).
    void registerClaude(const std::string& sessionId, const std::string& toolUseId,
                        const std::string& toolName, const std::string& sessionName,
                        const std::optional<std::map<std::string, AnyCodable>>& toolInput) override;
    void resolveClaude(const std::string& sessionId, const std::string& toolUseId,
                       ApprovalResolveReason reason) override;
    void endSession(const std::string& sessionKey) override;

    // The Codex approval server.
    void registerCodex(const std::string& pendingKey, const std::string& toolUseId,
                       const std::string& toolName, const std::string& sessionName,
                       const std::optional<std::map<std::string, AnyCodable>>& toolInput,
                       std::uint16_t expiresInSec);
    void resolveCodex(const std::string& pendingKey, ApprovalResolveReason reason);

    // The device link: one 0x36 frame, and every completed handshake. The device is given one
    // request at a time, the oldest live one: a request that comes while another is on the device
    // waits until that one is settled or dismissed, so that the device's buttons only ever answer
    // the request it shows. An answer to any other request, or one that comes within
    // kDeviceSettleTime of the request reaching the device, is refused and the request on the
    // device is sent again. A reconnection sends the device its request again.
    void handleDeviceFrame(const Bytes& frame);
    void deviceReconnected();

    static std::string formatToolInput(const std::optional<std::map<std::string, AnyCodable>>& toolInput);

    // For tests: the number of live requests (after the queued work has run).
    std::size_t liveCount() const { return reqIdByKey_.size(); }

private:
    void post(std::function<void()> job);
    void registerRequest(const ApprovalKey& key, const std::string& toolName, const std::string& sessName,
                         const std::string& body, std::uint16_t expiresInSec);
    void consume(const ApprovalActions& actions);
    void send(const Bytes& frame);
    // Puts the oldest live request on the device when none is there (`again`: the one there is
    // sent again, as after a reconnection).
    void showOnDevice(bool again = false);
    std::optional<Bytes> frameWithRemainingLifetime(std::uint16_t reqId, std::uint64_t now) const;
    std::uint64_t nowMs() const;

    Clock* clock_;
    ApprovalRegistry registry_;
    FrameSink sendFrame_;
    CodexAbandon abandonCodex_;
    std::map<std::uint8_t, std::shared_ptr<ApprovalResponder>> responders_;
    std::map<ApprovalKey, std::uint16_t> reqIdByKey_;
    std::map<std::uint16_t, ApprovalKey> keyByReqId_;
    std::map<std::uint16_t, Bytes> pendingFrames_;
    std::map<std::uint16_t, std::uint64_t> expiresAtMsByReqId_;
    std::optional<TimerId> expireTimer_;
    std::optional<std::uint16_t> onDevice_;  // the request the device shows
    std::uint64_t onDeviceSinceMs_ = 0;
};

}  // namespace kh
