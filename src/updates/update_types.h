#pragma once
// Shared vocabulary of firmware and application updates: versions and the application's
// published update state (the stick's is in device/firmware_update_state.h).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

// A dotted version of any length. 1.2 equals 1.2.0: a missing component counts as 0.
struct AppVersion {
    std::vector<std::int64_t> components;  // never empty

    // Every "."-separated piece must be a whole base-10 signed 64-bit integer (optional sign).
    static std::optional<AppVersion> parse(std::string_view text);
    // Plain decimal components joined with ".".
    std::string description() const;

    friend std::weak_ordering operator<=>(const AppVersion& a, const AppVersion& b);
    friend bool operator==(const AppVersion& a, const AppVersion& b) { return (a <=> b) == 0; }
};

// The application self-update state shown by the views.
struct AppUpdateState {
    enum class Kind { idle, checking, upToDate, available, downloading, verifying, ready, failed };

    Kind kind = Kind::idle;
    std::optional<AppVersion> version;  // available
    double fraction = 0;                // downloading, 0 to 1
    std::string text;                   // ready: file location; failed: the message

    static AppUpdateState idle() { return {}; }
    static AppUpdateState checking() { return {Kind::checking, {}, 0, {}}; }
    static AppUpdateState upToDate() { return {Kind::upToDate, {}, 0, {}}; }
    static AppUpdateState available(AppVersion v) { return {Kind::available, std::move(v), 0, {}}; }
    static AppUpdateState downloading(double f) {
        return {Kind::downloading, {}, f < 0 ? 0 : (f > 1 ? 1 : f), {}};
    }
    static AppUpdateState verifying() { return {Kind::verifying, {}, 0, {}}; }
    static AppUpdateState ready(std::string location) { return {Kind::ready, {}, 0, std::move(location)}; }
    static AppUpdateState failed(std::string message) { return {Kind::failed, {}, 0, std::move(message)}; }

    // Same case and equal payload (versions by their order).
    friend bool operator==(const AppUpdateState& a, const AppUpdateState& b) {
        if (a.kind != b.kind) return false;
        switch (a.kind) {
            case Kind::available:
                return a.version == b.version;
            case Kind::downloading:
                return a.fraction == b.fraction;
            case Kind::ready:
            case Kind::failed:
                return a.text == b.text;
            default:
                return true;
        }
    }
};

}  // namespace kh
