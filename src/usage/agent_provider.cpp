/*
 * Chooses the badge that stands for a billing mode. A subscription shows its title-cased plan name
 * or else the account text, an API mode shows its endpoint's badge text, and an unknown mode has
 * no badge.
 */
#include "usage/agent_provider.h"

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
    // Must be checked before words is used. On failure the plan name is shown as it was given.
    if (U_FAILURE(status)) return text;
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
            // Without a translate function the key itself becomes the badge text, because calling
            // an empty std::function would throw.
            return Badge{translate ? translate(kAccountBadgeKey) : std::string(kAccountBadgeKey), true};
        case Kind::api:
            return Badge{endpoint ? endpoint->badgeText : std::string(), false};
        case Kind::unknown:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kh
