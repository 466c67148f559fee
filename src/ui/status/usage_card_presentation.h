#pragma once
// What the status tab hands the usage overview for each agent provider: one card record with its
// quota windows and, for an agent billed through an API key, the local usage totals of today,
// yesterday and the last 30 days. Read anew on every evaluation; nothing is cached.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "agents/monitors/agent_provider.h"
#include "usage/local_ai_usage_manager.h"
#include "usage/local_ai_usage_snapshot.h"

namespace kh {

struct AIQuotaWindowPresentation {
    std::string id;
    std::string label;
    double usedPercent = 0;
    std::optional<std::chrono::system_clock::time_point> resetsAt;
    bool operator==(const AIQuotaWindowPresentation&) const = default;
};

struct AIAPIUsagePresentation {
    LocalAIUsageSnapshot::AgentTotals today, yesterday, thirtyDays;
    std::chrono::system_clock::time_point updatedAt;
    bool operator==(const AIAPIUsagePresentation&) const = default;
};

struct AIProviderCardPresentation {
    std::string id;
    std::string displayName;
    std::string iconAssetName;
    bool usesSystemIcon = false;
    std::optional<AgentBillingMode::Badge> badge;
    std::optional<std::string> badgeHelp;
    int activeSessionCount = 0;
    int totalSessionCount = 0;
    AgentBillingMode billingMode;
    std::vector<AIQuotaWindowPresentation> windows;
    std::optional<AIAPIUsagePresentation> apiUsage;
    std::optional<std::vector<std::optional<double>>> sevenDayPeaks;
    std::optional<std::chrono::system_clock::time_point> lastUpdated;
    std::optional<std::string> exclusiveName;
    bool awaitingFirstData = false;
};

// The local usage manager's published state, as the card records read it.
struct LocalUsageState {
    const std::optional<LocalAIUsageSnapshot>* snapshot = nullptr;
    LocalAIUsageManager::State::Kind state = LocalAIUsageManager::State::Kind::idle;
};

struct UsageCardPresentation {
    using Time = std::chrono::system_clock::time_point;
    static AIProviderCardPresentation providerCardPresentation(const AgentProvider& provider,
                                                               const LocalUsageState& local, Time now);
    // Absent unless the billing is `api` and the local usage manager holds a snapshot.
    static std::optional<AIAPIUsagePresentation> apiUsagePresentation(const AgentProvider& provider,
                                                                      const AgentBillingMode& billing,
                                                                      const LocalUsageState& local, Time now);
    // No snapshot yet while the manager is idle or loading.
    static bool apiUsageAwaitingFirstData(const LocalUsageState& local);
};

}  // namespace kh
