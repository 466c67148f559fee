/*
 * Hands out one shared notifier, created on the first call.
 */
#include "l10n/language_change.h"

namespace kh {

LanguageChange& LanguageChange::instance() {
    static LanguageChange notifier;
    return notifier;
}

}  // namespace kh
