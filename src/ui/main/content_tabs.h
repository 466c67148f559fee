#pragma once
// The main window's pages and the rule that picks the first one. Tags: 0 status, 1 device,
// 2 history, 4 settings (there is no 3).

#include <array>
#include <optional>
#include <string_view>

namespace kh {

class SettingsStore;

struct MainTab {
    int tag;
    std::string_view title;   // translation key
    std::string_view symbol;  // the system symbol name of its label
};

inline constexpr std::array<MainTab, 4> kMainTabs{{
    {0, "状态", "chart.bar.fill"},
    {1, "设备", "antenna.radiowaves.left.and.right"},
    {2, "历史", "clock.arrow.circlepath"},
    {4, "设置", "gearshape"},
}};

bool isValidTabTag(int tag);

// A valid forced tag wins; else the device page when no device is connected; else the page the
// user last chose, or status when none was.
int initialTabTag(std::optional<int> forcedTab, bool isDeviceConnected, std::optional<int> storedLastTab);

// The tag stored under "lastSelectedMainTab" when it is an integer and a valid tag.
std::optional<int> storedLastTabTag(const SettingsStore& defaults);
// Stores a valid tag under "lastSelectedMainTab"; other tags are ignored.
void persistLastTabTag(int tag, SettingsStore& defaults);

}  // namespace kh
