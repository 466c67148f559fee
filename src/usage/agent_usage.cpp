/*
 * Prepares usage and billing data for display by joining it with the application's translations.
 * translatedBadge passes the AppL10n lookup into identityBadge, which itself knows nothing of the
 * translation source; the other helpers fill in default labels and pick the endpoint text.
 */
#include "usage/agent_usage.h"

#include "l10n/app_l10n.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace kh {

namespace {

// Each word with its first letter in upper case and the rest in lower case.
std::string titleCase(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text;
    // The root locale keeps the result independent of the user's language; Turkish rules, for
    // example, would capitalise "i" differently. "pro MAX" becomes "Pro Max".
    u.toTitle(words.get(), icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::optional<AgentBillingMode::Badge> AgentBillingMode::identityBadge(
    const std::function<std::string(std::string_view)>& translate) const {
    switch (kind) {
        case Kind::subscription:
            if (plan && !plan->empty()) return Badge{titleCase(*plan), true};
            return Badge{translate ? translate(kAccountBadgeKey) : std::string(kAccountBadgeKey), true};
        case Kind::api:
            // An API mode without an endpoint still yields a badge, with empty text; only the
            // unknown kind yields none.
            return Badge{endpoint ? endpoint->badgeText : std::string(), false};
        case Kind::unknown:
            return std::nullopt;
    }
    return std::nullopt;
}

AgentUsageSnapshot defaultUsageSnapshot() {
    AgentUsageSnapshot s;
    // Labels are translated at the time of the call, so a snapshot made earlier keeps its old text
    // if the language changes.
    s.todayLabel = AppL10n::tr(AgentUsageSnapshot::kTodayLabelKey);
    s.weekLabel = AppL10n::tr(AgentUsageSnapshot::kWeekLabelKey);
    return s;
}

std::optional<AgentBillingMode::Badge> translatedBadge(const AgentBillingMode& mode) {
    return mode.identityBadge([](std::string_view key) { return AppL10n::tr(key); });
}

std::optional<std::string> endpointHelp(const AgentBillingMode& mode) {
    // The kind is tested as well as the endpoint, so an endpoint left set on a subscription is not
    // shown.
    if (mode.kind != AgentBillingMode::Kind::api || !mode.endpoint) return std::nullopt;
    return mode.endpoint->fullURL;
}

}  // namespace kh
