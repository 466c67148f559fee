#pragma once
// The stored form of the history tab's collapsed days (the "collapsedHistoryDateGroups" setting):
// a compact JSON array of the collapsed day labels, sorted ascending; "[]" when nothing is.

#include <set>
#include <string>

namespace kh {

struct HistoryCollapsedDateGroups {
    static constexpr const char* kSettingKey = "collapsedHistoryDateGroups";
    // Anything but a JSON array of strings is the empty set.
    static std::set<std::string> decode(const std::string& stored);
    // Sorted by byte (code point) order; "[]" when encoding fails.
    static std::string encode(const std::set<std::string>& labels);
};

}  // namespace kh
