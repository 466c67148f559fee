/*
 * Converts a set of labels to the JSON text kept in a setting and back; malformed text in either
 * direction ends as an empty result instead of an exception.
 */
#include "ui/history/history_collapsed_date_groups.h"

#include <nlohmann/json.hpp>

namespace kh {

std::set<std::string> HistoryCollapsedDateGroups::decode(const std::string& stored) {
    const nlohmann::json value = nlohmann::json::parse(stored, nullptr, false);
    if (!value.is_array()) return {};
    std::set<std::string> labels;
    for (const nlohmann::json& element : value) {
        // One element of another type discards the whole array: ["a", 1] decodes to nothing, not
        // to "a".
        if (!element.is_string()) return {};
        labels.insert(element.get<std::string>());
    }
    return labels;
}

std::string HistoryCollapsedDateGroups::encode(const std::set<std::string>& labels) {
    try {
        nlohmann::json array = nlohmann::json::array();
        for (const std::string& label : labels)
            array.push_back(label);
        return array.dump();  // throws on text that is not UTF-8
    } catch (const nlohmann::json::exception&) {
        return "[]";
    }
}

}  // namespace kh
