#pragma once
// Writes text, speech and control keys into the terminal of an agent session through its PTY
// wrapper, after the phase gate and the process checks. Every refusal becomes a FallbackReason;
// the router decides what follows. Synchronous: blocks for at most the wrapper's time-outs.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "agents/hooks/hook_session.h"
#include "routing/moorpty_client.h"
#include "routing/process_probe.h"
#include "routing/routing_types.h"

namespace kh {

// Delivered (speech may carry the wrapper's span id) or denied with a reason.
struct InjectOutcome {
    std::optional<FallbackReason> reason;  // absent when delivered
    std::optional<std::string> spanId;

    static InjectOutcome delivered(std::optional<std::string> span = std::nullopt) {
        return {std::nullopt, std::move(span)};
    }
    static InjectOutcome denied(FallbackReason r) { return {std::move(r), std::nullopt}; }
    bool isDelivered() const { return !reason.has_value(); }
};

// Text for a terminal's input line: line breaks and tabs become one space; every other control
// character (ESC, ^C, DEL, C1 controls …) is dropped, so recognised text can never act as a key.
std::string terminalSafeText(std::string_view text);

class PtyInjector {
public:
    using Probe = std::function<ProbeResult(std::int64_t pid)>;
    // Tools during whose approval wait text and speech may still be written.
    static const std::set<std::string>& textInputApprovalTools();

    explicit PtyInjector(MoorptyClient client = MoorptyClient(), Probe probe = {});
    virtual ~PtyInjector() = default;

    virtual InjectOutcome inject(const std::string& text, const HookSession& session) const;
    virtual InjectOutcome injectAsrSpan(const std::string& text, const HookSession& session) const;
    virtual InjectOutcome injectControl(std::string_view bytes, const HookSession& session,
                                        const std::string& label) const;

    const MoorptyClient& client() const { return client_; }

private:
    InjectOutcome writeText(const std::string& text, const HookSession& session, bool asr) const;
    InjectOutcome writeBytes(std::string_view bytes, const HookSession& session, const std::string& label,
                             bool asr) const;

    MoorptyClient client_;
    Probe probe_;
};

}  // namespace kh
