#pragma once
// What the status tab shows of one agent family besides its sessions: how it is paid for and
// its quota figures.

#include "usage/api_endpoint_classification.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

// How an agent family is paid for.
struct AgentBillingMode {
    enum class Kind { subscription, api, unknown };

    Kind kind = Kind::unknown;
    std::optional<std::string> plan;                    // subscription only
    std::optional<APIEndpointClassification> endpoint;  // api only

    static AgentBillingMode subscription(std::optional<std::string> plan) {
        return {Kind::subscription, std::move(plan), std::nullopt};
    }
    static AgentBillingMode api(APIEndpointClassification endpoint) {
        return {Kind::api, std::nullopt, std::move(endpoint)};
    }
    static AgentBillingMode unknown() { return {}; }

    bool operator==(const AgentBillingMode&) const = default;

    struct Badge {
        std::string text;
        bool isPlan = false;
        bool operator==(const Badge&) const = default;
    };
    // Untranslated badge text of a subscription without a plan name.
    static constexpr std::string_view kAccountBadgeKey = "账号";
    // The card's identity badge: the plan name in title case, the account badge, or the endpoint
    // badge; none for `unknown`. `translate` (identity when empty) translates the account badge.
    std::optional<Badge> identityBadge(
        const std::function<std::string(std::string_view)>& translate = {}) const;
};

// Quota figures of one agent family.
struct AgentUsageSnapshot {
    // Untranslated default captions; providers pass them through the translation layer.
    static constexpr std::string_view kTodayLabelKey = "5小时用量";
    static constexpr std::string_view kWeekLabelKey = "本周用量";

    std::optional<double> todayPercent;
    std::optional<std::chrono::system_clock::time_point> todayResetsAt;
    std::optional<double> weekPercent;
    std::optional<std::chrono::system_clock::time_point> weekResetsAt;
    std::string todayLabel{kTodayLabelKey};
    std::string weekLabel{kWeekLabelKey};
    std::optional<std::string> exclusiveName;
    std::optional<std::vector<std::optional<double>>> sevenDayPeaks;  // oldest first
    std::optional<std::chrono::system_clock::time_point> lastUpdated;
    bool awaitingFirstData = false;

    bool operator==(const AgentUsageSnapshot&) const = default;
};

// Helpers for every provider: the default snapshot with both captions translated, the identity
// badge with the account badge translated, and API mode's help text (the endpoint's full URL).
AgentUsageSnapshot defaultUsageSnapshot();
std::optional<AgentBillingMode::Badge> translatedBadge(const AgentBillingMode& mode);
std::optional<std::string> endpointHelp(const AgentBillingMode& mode);

}  // namespace kh
