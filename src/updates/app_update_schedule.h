#pragma once
// The once-a-day rule of the automatic application update check. The moment the last automatic
// check began is kept in the settings under "appUpdate.lastAutomaticCheck" as an ISO 8601 text.
// Pure: time is an argument.

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace kh {

inline constexpr const char* kLastAutomaticCheckKey = "appUpdate.lastAutomaticCheck";
inline constexpr std::chrono::seconds kAutomaticCheckInterval{86'400};

// Due when nothing is stored, the stored value is not a date, or at least a day has passed since
// it. A date in the future keeps the automatic check off until a day after that date.
bool automaticCheckDue(const std::optional<nlohmann::json>& stored,
                       std::chrono::system_clock::time_point now);

// The stored form of a check's start.
nlohmann::json checkDateValue(std::chrono::system_clock::time_point at);

}  // namespace kh
