#pragma once
// The device link's own event log, "ble-events.log" in the state folder: one line per event,
// "<UTC ISO 8601 with Z> <message>\n", appended in call order; opened, written and closed per line.
// Control characters in the message are escaped (utf8::escapeControls): one call, one line.
// Never fails towards the caller. Above 10,000,000 bytes the file is first moved to ".1".
// Also the small text helpers of the link's diagnostics.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ble_central.h"

namespace kh {

class DeviceEventLog {
public:
    // Appends one line stamped with the process clock's wall time.
    static void logEvent(std::string_view message);
    // The file, fixed on first use (the folder is created then; a failure is ignored).
    static std::filesystem::path eventLogURL();
    // For tests: write somewhere else (an empty path chooses the folder again on next use).
    static void overridePathForTesting(const std::filesystem::path& file);
};

// One line describing an advertisement: its entries sorted by key, joined by one space.
std::string describeAdvertisementData(const BleAdvertisement& adv);

// "true" / "false".
inline const char* boolText(bool b) {
    return b ? "true" : "false";
}

}  // namespace kh
