#pragma once
// The order of agent session cards: sessions that wait for the user (approval or input) first,
// then the most recent activity first; sessions equal under both keep their input order. The
// status tab's cards and the device's session list use the same rule.

#include "agents/hooks/hook_session.h"

#include <vector>

namespace kh {

// Waiting for approval or for input.
bool isWaitingForUser(const HookSession& session);
// Whether `a` comes before `b` (a strict weak order; equal sessions compare false both ways).
bool precedesForCards(const HookSession& a, const HookSession& b);
// Stable sort of `sessions` by precedesForCards.
void sortForCards(std::vector<HookSession>& sessions);
// Stable sort by the most recent activity first (ties keep their input order).
void sortByRecentActivity(std::vector<HookSession>& sessions);

}  // namespace kh
