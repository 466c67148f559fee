/*
 * Checks tab tags against the `kMainTabs` table and uses that check on the way into the settings,
 * on the way out, and when picking the first page.
 */
#include "ui/main/content_tabs.h"

#include "base/settings.h"

namespace kh {

namespace {
constexpr const char* kLastTabKey = "lastSelectedMainTab";
}

bool isValidTabTag(int tag) {
    for (const MainTab& t : kMainTabs) {
        if (t.tag == tag) return true;
    }
    return false;
}

int initialTabTag(std::optional<int> forcedTab, bool isDeviceConnected, std::optional<int> storedLastTab) {
    if (forcedTab && isValidTabTag(*forcedTab)) return *forcedTab;
    // Without a connected device the device page comes first, whatever was chosen last.
    if (!isDeviceConnected) return 1;
    if (storedLastTab && isValidTabTag(*storedLastTab)) return *storedLastTab;
    return 0;
}

std::optional<int> storedLastTabTag(const SettingsStore& defaults) {
    const auto raw = defaults.raw(kLastTabKey);
    if (!raw || !raw->is_number_integer()) return std::nullopt;
    const auto value = raw->get<std::int64_t>();
    // The range is checked before the cast to int, which could turn 4294967297 into the valid tag
    // 1; 3 passes the range but fails the tag check.
    if (value < 0 || value > 4 || !isValidTabTag(static_cast<int>(value))) return std::nullopt;
    return static_cast<int>(value);
}

void persistLastTabTag(int tag, SettingsStore& defaults) {
    if (!isValidTabTag(tag)) return;
    defaults.set(kLastTabKey, tag);
}

}  // namespace kh
