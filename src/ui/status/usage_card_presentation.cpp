/*
 * Turns one agent provider's state into the record its usage card shows. providerCardPresentation
 * copies identity, session counts and quota windows from the provider, then asks
 * apiUsagePresentation for local totals, which exist only under API billing. Those totals come
 * from the LocalUsageState passed in, not from the provider. The functions are static and keep no
 * state, so the caller supplies `now` and must keep the snapshot that `local` points to alive
 * during the call.
 */
#include "ui/status/usage_card_presentation.h"

#include <QDateTime>

#include <algorithm>
#include <cctype>

#include "agents/monitors/claude_code_provider.h"

namespace kh {

namespace {

// Each byte goes through unsigned char because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold for non-ASCII text.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The same local time one calendar day earlier; `now` when the calendar cannot form it.
UsageCardPresentation::Time dayBefore(UsageCardPresentation::Time now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // addDays works on the local calendar and keeps the wall-clock time, so across a daylight
    // saving change the step is 23 or 25 hours. Subtracting a fixed 24 hours could land on the
    // wrong day close to midnight.
    const QDateTime earlier = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).addDays(-1);
    if (!earlier.isValid()) return now;
    return UsageCardPresentation::Time(std::chrono::milliseconds(earlier.toMSecsSinceEpoch()));
}

}  // namespace

bool UsageCardPresentation::apiUsageAwaitingFirstData(const LocalUsageState& local) {
    using Kind = LocalAIUsageManager::State::Kind;
    // Two absences are checked: a null pointer and an optional that holds nothing yet.
    const bool hasSnapshot = local.snapshot && local.snapshot->has_value();
    return !hasSnapshot && (local.state == Kind::idle || local.state == Kind::loading);
}

std::optional<AIAPIUsagePresentation> UsageCardPresentation::apiUsagePresentation(
    const AgentProvider& provider, const AgentBillingMode& billing, const LocalUsageState& local, Time now) {
    if (billing.kind != AgentBillingMode::Kind::api) return std::nullopt;
    if (!local.snapshot || !local.snapshot->has_value()) return std::nullopt;
    const LocalAIUsageSnapshot& snapshot = **local.snapshot;
    std::string agent = lower(provider.shortName());
    // The lowercased short name is the key for the totals, except that "cc" is looked up as
    // "claude". A short name "CC" therefore becomes "cc" and then "claude".
    if (agent == "cc") agent = "claude";
    AIAPIUsagePresentation usage;
    usage.today = snapshot.totals(agent, now, 1);
    // A one-day total like today's, asked for as of a day earlier. If dayBefore falls back to
    // `now`, it repeats today's figures.
    usage.yesterday = snapshot.totals(agent, dayBefore(now), 1);
    usage.thirtyDays = snapshot.totals(agent, now, 30);
    // The time the snapshot was captured, not `now`, so the card tells how old its figures are.
    usage.updatedAt = snapshot.capturedAt;
    return usage;
}

AIProviderCardPresentation UsageCardPresentation::providerCardPresentation(const AgentProvider& provider,
                                                                           const LocalUsageState& local,
                                                                           Time now) {
    const AgentUsageSnapshot usage = provider.usage();
    const AgentBillingMode billing = provider.billingMode();
    const std::string shortName = provider.shortName();
    AIProviderCardPresentation card;
    card.id = lower(shortName);
    card.displayName = provider.displayName();
    card.iconAssetName = provider.iconAssetName();
    card.usesSystemIcon = dynamic_cast<const MockCodexProvider*>(&provider) != nullptr;
    card.badge = provider.identityBadge();
    card.badgeHelp = provider.identityBadgeHelp();
    // Active sessions are read once so that both counts agree on them: 2 active and 3 inactive
    // give 2 and 5.
    const auto active = provider.activeSessions().size();
    card.activeSessionCount = int(active);
    card.totalSessionCount = int(active + provider.inactiveSessions().size());
    card.billingMode = billing;
    // The optional is tested, not its value, so a reported 0 percent still gets a window, while an
    // absent percentage gets none. Window ids keep the short name's case, unlike the card id: "CC"
    // gives "CC-short" beside the card id "cc".
    if (usage.todayPercent)
        card.windows.push_back(
            {shortName + "-short", usage.todayLabel, *usage.todayPercent, usage.todayResetsAt});
    if (usage.weekPercent)
        card.windows.push_back(
            {shortName + "-long", usage.weekLabel, *usage.weekPercent, usage.weekResetsAt});
    card.apiUsage = apiUsagePresentation(provider, billing, local, now);
    card.sevenDayPeaks = usage.sevenDayPeaks;
    card.lastUpdated = usage.lastUpdated;
    card.exclusiveName = usage.exclusiveName;
    // An API-billed card waits on the local usage manager, since its totals come from there; other
    // cards follow the provider's own flag.
    card.awaitingFirstData = billing.kind == AgentBillingMode::Kind::api ? apiUsageAwaitingFirstData(local)
                                                                         : usage.awaitingFirstData;
    return card;
}

}  // namespace kh
