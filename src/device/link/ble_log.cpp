/*
 * Writes the link's messages to its Qt log category and formats numbers for them.
 */
#include "device/link/ble_log.h"

#include <cstdio>

namespace kh {

Q_LOGGING_CATEGORY(lcBle, "com.brightmoor.KestreliaHost.BLE")

void bleInfo(const std::string& message) {
    qCInfo(lcBle).noquote() << QString::fromStdString(message);
}

void bleError(const std::string& message) {
    qCWarning(lcBle).noquote() << QString::fromStdString(message);
}

std::string fixed(double value, int decimals) {
    char buf[64];
    // Text longer than 63 characters is cut, never written past the buffer.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

}  // namespace kh
