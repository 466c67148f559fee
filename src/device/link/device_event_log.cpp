/*
 * Appends timestamped event lines to a log file and renders Bluetooth advertisements as one-line
 * text for diagnostics. The chosen path is shared state, set on first use or by the test override,
 * and one mutex guards both it and the file work. Each event resolves the path, builds its line,
 * moves an overgrown file aside and then appends. File errors are swallowed, so logging does not
 * disturb the link.
 */
#include "device/link/device_event_log.h"

#include "base/app_paths.h"
#include "base/clock.h"
#include "base/file_read.h"
#include "base/ids_time.h"
#include "base/text_utf8.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>

namespace kh {

namespace {

// The size is tested before appending, and only a larger size rotates, so the file can pass this
// limit by one line.
constexpr long long kRotateAboveBytes = 10'000'000;

// A function-local static is created on first use, so logging works even during static
// initialisation.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
std::optional<std::filesystem::path>& chosenPath() {
    static std::optional<std::filesystem::path> p;
    return p;
}

// Two digits per byte, high half first: 0x5B gives 5 and then 11, written "5B".
std::string upperHex(const BleBytes& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

// Swift's debug text of a string: inside double quotation marks, with \ and " escaped.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

std::filesystem::path DeviceEventLog::eventLogURL() {
    std::lock_guard lock(logMutex());
    auto& p = chosenPath();
    if (!p) {
        AppPaths::ensureDir(AppPaths::stateDir());
        p = AppPaths::stateDir() / "ble-events.log";
    }
    return *p;
}

void DeviceEventLog::overridePathForTesting(const std::filesystem::path& file) {
    std::lock_guard lock(logMutex());
    if (file.empty())
        chosenPath().reset();
    else
        chosenPath() = file;
}

void DeviceEventLog::logEvent(std::string_view message) {
    // Called before the lock below is taken: eventLogURL locks the same non-recursive mutex, so
    // calling it while holding the lock would deadlock.
    const std::filesystem::path file = eventLogURL();
    std::string line = iso8601(Clock::instance().now());
    line += ' ';
    line += utf8::escapeControls(message);  // one line whatever a device named itself
    line += '\n';
    std::lock_guard lock(logMutex());
    std::error_code ec;
    // For a missing file this sets ec instead of throwing, which skips the rotation.
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec && static_cast<long long>(size) > kRotateAboveBytes) {
        std::filesystem::path old = file;
        old += ".1";
        // Replaces any earlier ".1", so one old file is kept. If the rename fails, the line is
        // still appended to the current file.
        std::filesystem::rename(file, old, ec);
    }
    // Appending never follows a symbolic link nor writes into a FIFO or device.
    const OpenedFile out = openRegularFileForAppend(file, true, 0600);
    if (out.ok()) writeAll(out.fd.get(), line);
}

// Absent fields are left out, so an empty advertisement gives an empty string. Manufacturer bytes
// 0A FF appear as kCBAdvDataManufacturerData=data[2]:0AFF.
std::string describeAdvertisementData(const BleAdvertisement& adv) {
    // The platform's key names, which sort in this order.
    std::vector<std::pair<std::string, std::string>> entries;
    if (adv.isConnectable)
        entries.emplace_back("kCBAdvDataIsConnectable",
                             "Optional(" + std::string(*adv.isConnectable ? "1" : "0") + ")");
    if (adv.localName)
        entries.emplace_back("kCBAdvDataLocalName", "Optional(" + quoted(*adv.localName) + ")");
    if (adv.manufacturerData)
        entries.emplace_back(
            "kCBAdvDataManufacturerData",
            "data[" + std::to_string(adv.manufacturerData->size()) + "]:" + upperHex(*adv.manufacturerData));
    if (!adv.serviceUuids.empty()) {
        std::string list;
        for (const auto& u : adv.serviceUuids)
            list += (list.empty() ? "" : ",") + u;
        entries.emplace_back("kCBAdvDataServiceUUIDs", list);
    }
    if (adv.txPowerLevel)
        entries.emplace_back("kCBAdvDataTxPowerLevel", "Optional(" + std::to_string(*adv.txPowerLevel) + ")");
    // Pairs compare by key first, and the keys all differ, so the values do not affect the order.
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const auto& [key, value] : entries) {
        if (!out.empty()) out += ' ';
        out += key + "=" + value;
    }
    return out;
}

}  // namespace kh
