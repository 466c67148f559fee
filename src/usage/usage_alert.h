#pragma once
// Quota alerts of Claude Code's usage windows and the throttled user notification they raise.

#include "base/clock.h"

#include <optional>
#include <string>

namespace kh {

class Notifier;

struct UsageAlert {
    enum class Kind { sessionHigh, weekHigh };
    Kind kind = Kind::sessionHigh;
    double percent = 0;
    bool operator==(const UsageAlert&) const = default;
    // Translated text with the percentage as whole digits (fraction dropped toward zero).
    std::string message() const;
};

// Thresholds 95 % (5-hour window) and 98 % (7-day window); at most one notification per 4 hours,
// shared by both kinds. Main thread only.
class UsageAlertNotifier {
public:
    static constexpr double kSessionThreshold = 95.0;
    static constexpr double kWeekThreshold = 98.0;
    static constexpr std::chrono::seconds kNotificationCooldown{14'400};

    UsageAlertNotifier(Clock& clock, Notifier* notifier);

    // The alert of these readings (the session window wins); posts a notification when one is
    // due. Returns the alert to publish.
    std::optional<UsageAlert> checkThresholds(std::optional<double> sessionUsedPercent,
                                              std::optional<double> weekUsedPercent);
    void sendNotificationIfNeeded(const UsageAlert& alert);

private:
    Clock& clock_;
    Notifier* notifier_;
    std::optional<WallTime> lastNotificationDate_;
};

}  // namespace kh
