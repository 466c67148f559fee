/*
 * Converts settings categories to their text names and back, with the switch as the only table of
 * names.
 */
#include "app/settings_category.h"

namespace kh {

std::string_view toRaw(SettingsCategory category) {
    switch (category) {
        case SettingsCategory::general:
            return "general";
        case SettingsCategory::shortcuts:
            return "shortcuts";
        case SettingsCategory::voice:
            return "voice";
        case SettingsCategory::permissions:
            return "permissions";
        case SettingsCategory::laboratory:
            return "laboratory";
        case SettingsCategory::productUpdates:
            return "productUpdates";
    }
    // Reached only by a value outside the enum.
    return "general";
}

std::optional<SettingsCategory> settingsCategoryFromRaw(std::string_view raw) {
    // A category absent from this array still has a name, but that name reads back as none.
    for (SettingsCategory c : kAllSettingsCategories) {
        if (toRaw(c) == raw) return c;
    }
    return std::nullopt;
}

}  // namespace kh
