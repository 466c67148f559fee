/*
 * Turns the stored check time into a yes or no for the automatic check, and produces the text that
 * is stored.
 */
#include "updates/app_update_schedule.h"

#include "base/ids_time.h"

namespace kh {

bool automaticCheckDue(const std::optional<nlohmann::json>& stored,
                       std::chrono::system_clock::time_point now) {
    if (!stored || !stored->is_string()) return true;
    const auto last = parseRfc3339(stored->get<std::string>());
    if (!last) return true;
    // At 86'399 seconds the check still waits; at 86'400 it is due.
    return now - *last >= kAutomaticCheckInterval;
}

nlohmann::json checkDateValue(std::chrono::system_clock::time_point at) {
    return iso8601Millis(at);
}

}  // namespace kh
