#include "agents/monitors/session_liveness.h"

namespace kh {

std::optional<SessionTier> sessionTierFromRaw(int raw) {
    if (raw < 1 || raw > 3) return std::nullopt;
    return SessionTier(raw);
}

int LivenessFacts::priority(const SessionPhase& phase) {
    switch (phase.kind()) {
        case SessionPhase::Kind::waitingForApproval:
            return 0;
        case SessionPhase::Kind::processing:
        case SessionPhase::Kind::compacting:
            return 1;
        case SessionPhase::Kind::waitingForInput:
            return 2;
        case SessionPhase::Kind::idle:
        case SessionPhase::Kind::ended:
            return 3;
    }
    return 3;
}

std::optional<SessionTier> LivenessFacts::tier(Time now) const {
    const auto age = now - lastActivity;
    if (approvalPending) return SessionTier::working;
    if (age < kWorkingWindow) return SessionTier::working;
    if (attached) return SessionTier::attached;
    if (age > kDropAge) return std::nullopt;
    if (startedAt && lastActivity - *startedAt < kMinActiveSpan) return std::nullopt;
    return SessionTier::detached;
}

}  // namespace kh
