/*
 * Orders session cards with one comparison: sessions waiting for the user lead, and recency
 * decides within each group. A second sort ignores the waiting state and goes by recency alone.
 */
#include "agents/session_card_order.h"

#include <algorithm>

namespace kh {

bool isWaitingForUser(const HookSession& session) {
    return session.phase.is(SessionPhase::Kind::waitingForApproval) ||
           session.phase.is(SessionPhase::Kind::waitingForInput);
}

bool precedesForCards(const HookSession& a, const HookSession& b) {
    const bool aWaits = isWaitingForUser(a);
    const bool bWaits = isWaitingForUser(b);
    // Reached with different answers only, so the waiting one wins: a session waiting since an
    // hour ago precedes one that was processing a second ago.
    if (aWaits != bWaits) return aWaits;
    return a.lastActivity > b.lastActivity;
}

void sortForCards(std::vector<HookSession>& sessions) {
    std::stable_sort(sessions.begin(), sessions.end(), precedesForCards);
}

void sortByRecentActivity(std::vector<HookSession>& sessions) {
    std::stable_sort(sessions.begin(), sessions.end(), [](const HookSession& a, const HookSession& b) {
        return a.lastActivity > b.lastActivity;
    });
}

}  // namespace kh
