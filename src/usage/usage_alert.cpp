/*
 * Turns the session and week readings into at most one alert and raises a user notification for
 * it. The last notification time is shared by both kinds, so a week alert can be held back by an
 * earlier session alert; the alert is returned either way.
 */
#include "usage/usage_alert.h"

#include "l10n/app_l10n.h"
#include "platform/notifier.h"

#include <cmath>
#include <limits>

namespace kh {

std::string UsageAlert::message() const {
    // NaN becomes 0 and huge values are pinned to the integer limits before the cast, which is
    // undefined out of range; 97.9 gives 97.
    double whole = std::trunc(percent);
    long long digits = 0;
    if (std::isnan(whole))
        digits = 0;
    else if (whole >= 9.2e18)
        digits = std::numeric_limits<long long>::max();
    else if (whole <= -9.2e18)
        digits = std::numeric_limits<long long>::min();
    else
        digits = static_cast<long long>(whole);
    const char* key = kind == Kind::sessionHigh ? "当前会话用量已达 %@%" : "本周用量已达 %@%";
    return AppL10n::tr(key, std::to_string(digits));
}

UsageAlertNotifier::UsageAlertNotifier(Clock& clock, Notifier* notifier)
    : clock_(clock), notifier_(notifier) {}

std::optional<UsageAlert> UsageAlertNotifier::checkThresholds(std::optional<double> session,
                                                              std::optional<double> week) {
    std::optional<UsageAlert> alert;
    if (session && *session >= kSessionThreshold)
        alert = UsageAlert{UsageAlert::Kind::sessionHigh, *session};
    else if (week && *week >= kWeekThreshold)
        alert = UsageAlert{UsageAlert::Kind::weekHigh, *week};
    if (alert) sendNotificationIfNeeded(*alert);
    return alert;
}

void UsageAlertNotifier::sendNotificationIfNeeded(const UsageAlert& alert) {
    const WallTime now = clock_.now();
    if (lastNotificationDate_ && now - *lastNotificationDate_ < kNotificationCooldown) return;
    if (notifier_)
        notifier_->post(UserNotification{AppL10n::tr("Claude Code 用量告警"), alert.message(), true});
    // Set without a notifier too, so the cooldown starts then as well.
    lastNotificationDate_ = now;
}

}  // namespace kh
