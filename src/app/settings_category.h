#pragma once
// The settings page selection that the main window and a launch switch hand to the settings view.

#include <optional>
#include <string_view>

namespace kh {

enum class SettingsCategory { general, shortcuts, voice, permissions, laboratory, productUpdates };

inline constexpr SettingsCategory kAllSettingsCategories[] = {
    SettingsCategory::general,     SettingsCategory::shortcuts,  SettingsCategory::voice,
    SettingsCategory::permissions, SettingsCategory::laboratory, SettingsCategory::productUpdates};

// The raw value is the case name ("general", ..., "productUpdates").
std::string_view toRaw(SettingsCategory category);
// Exact, case-sensitive match; anything else is none.
std::optional<SettingsCategory> settingsCategoryFromRaw(std::string_view raw);

}  // namespace kh
