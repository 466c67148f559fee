/*
 * Stateless helpers that turn keys, times and percentages into what the usage views display.
 */
#include "ui/usage/usage_text.h"

#include <QDateTime>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kh::usage_text {

std::string lower(std::string s) {
    // Taking unsigned char matters: tolower is undefined for the negative values that bytes of
    // non-ASCII text can have as char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool agentColor(const std::string& key, QColor& out) {
    const std::string k = lower(key);
    if (k == "cc" || k == "claude") {
        out = QColor::fromRgbF(0.75f, 0.52f, 0.44f);
        return true;
    }
    if (k == "codex") {
        out = QColor::fromRgbF(0.40f, 0.53f, 0.77f);
        return true;
    }
    // An unknown key leaves `out` untouched, so the caller must check the result.
    return false;
}

QString shortDate(Time t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("M/d HH:mm"));
}

Remaining remaining(double usedPercent) {
    const double difference = 100 - usedPercent;
    double left = difference >= 0 ? difference : 0;  // not a number fails the test too
    left = std::min(left, 100.0);
    // Critical is judged before rounding: 90.4 used leaves 9.6, which is critical although it
    // rounds to 10.
    return {left, left < 10, static_cast<long long>(std::round(left))};
}

}  // namespace kh::usage_text
