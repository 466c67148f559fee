/*
 * Fills one status frame in a single pass: the usage figures, then the session rows, then the
 * fields of one primary session. An exclusive session that is known and not ended takes both the
 * primary place and the first row. Otherwise rows and primary are chosen separately, so the
 * primary need not be among the rows. The small converters limit a number before narrowing it, so
 * large values stop at the top instead of wrapping.
 */
#include "app/bridge/legacy_status_data.h"

#include <algorithm>
#include <cmath>

namespace kh {

std::uint8_t legacyPhaseCode(const SessionPhase& phase) {
    using Kind = SessionPhase::Kind;
    switch (phase.kind()) {
        case Kind::idle:
            return 0;
        case Kind::processing:
            return 1;
        case Kind::waitingForInput:
            return 2;
        case Kind::waitingForApproval:
            return 3;
        case Kind::compacting:
            return 4;
        case Kind::ended:
            return 5;
    }
    return kLegacyNoSessionPhase;
}

std::uint8_t legacyPercent(double percent) {
    if (!(percent > 0)) return 0;  // negative, zero and NaN
    // The limit comes before the cast, since converting a double outside the byte's range is
    // undefined: 99.9 gives 99, 250 gives 100.
    return static_cast<std::uint8_t>(std::trunc(std::min(percent, 100.0)));
}

std::uint16_t legacyCount(std::int64_t count) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(count, 0, 65535));
}

ClaudeStatus legacyStatusData(const LegacyStatusInputs& in) {
    ClaudeStatus status;
    if (in.stats) {
        status.usagePercent = legacyPercent(in.stats->sessionUsedPercent);
        status.contextPercent = legacyPercent(in.stats->contextUsedPercent);
        // Whole thousands by integer division: 999 tokens give 0 and 1999 give 1.
        status.tokenIn = legacyCount(in.stats->inputTokens / 1000);
        status.tokenOut = legacyCount(in.stats->outputTokens / 1000);
        status.linesAdded = legacyCount(in.stats->linesAdded);
        status.linesRemoved = legacyCount(in.stats->linesRemoved);
    }
    const auto colorOf = [&](const HookSession& s) -> std::uint8_t {
        return in.colorIndex ? in.colorIndex(s.id, s.pid) : 0;
    };

    std::vector<const HookSession*> listed;
    std::optional<HookSession> primary;
    std::uint8_t exclusiveIndex = 0xFF;
    const HookSession* selected = nullptr;
    if (in.exclusiveSessionId) {
        const auto it = in.sessions.find(*in.exclusiveSessionId);
        // An unknown or ended exclusive session leaves `selected` null, and the frame is built as
        // in free mode.
        if (it != in.sessions.end() && !it->second.phase.is(SessionPhase::Kind::ended))
            selected = &it->second;
    }
    if (selected) {
        listed.push_back(selected);
        for (const auto& s : in.activeSessions) {
            if (listed.size() == kLegacyStatusSessions) break;
            // The selected session already holds the first row, so it is skipped here and at most
            // four others follow.
            if (s.id != selected->id) listed.push_back(&s);
        }
        exclusiveIndex = 0;
        primary = *selected;
    } else {
        for (const auto& s : in.activeSessions) {
            if (listed.size() == kLegacyStatusSessions) break;
            listed.push_back(&s);
        }
        primary = in.pendingApproval ? in.pendingApproval : in.activeSession;
    }

    for (const HookSession* s : listed)
        status.sessions.push_back(DashboardSession{s->displayName(), colorOf(*s), legacyPhaseCode(s->phase)});

    // The usage figures and any rows set above still go out without a primary session.
    if (!primary) {
        status.phase = kLegacyNoSessionPhase;
        status.sessionCount = 0;
        status.colorIndex = 0;
        status.exclusiveIndex = 0xFF;
        return status;
    }
    status.phase = legacyPhaseCode(primary->phase);
    // Counts the active sessions, not the rows: eight active sessions give 8 beside five rows.
    status.sessionCount = static_cast<std::uint8_t>(std::min<std::size_t>(in.activeSessions.size(), 255));
    status.projectName = primary->displayName();
    status.toolName = primary->lastTool.value_or("");
    status.colorIndex = colorOf(*primary);
    status.exclusiveIndex = exclusiveIndex;
    return status;
}

}  // namespace kh
