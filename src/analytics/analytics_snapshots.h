#pragma once
// The three state snapshots of the installation, built from plain inputs: the permission state,
// the preferences of a remembered pad-family device and the main settings. Each is a fixed set of
// coarse properties (flags, small integers, labels; no names, paths or texts of the user) and a
// signature that changes whenever one of the values changes. Sending (and the once-a-day rule) is
// AnalyticsClient::captureSnapshot's business.

#include "platform/product_analytics.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kh {

class SettingsStore;

struct AnalyticsSnapshot {
    std::string event;
    std::string signature;
    AnalyticsProperties properties;
};

// "permission_state".
struct PermissionSnapshotInput {
    bool bluetoothAllowed = false;         // allowed always
    bool accessibilityTrusted = false;     // trusted for synthetic input and reading the focus
    bool notificationsAuthorized = false;  // authorised or provisional
};
AnalyticsSnapshot permissionSnapshot(const PermissionSnapshotInput& input);

// "device_preference_state": only for a remembered device whose name begins with "Dialix" or,
// lower-cased, with "tonewand" or "kestreliatonewand"; absent otherwise. The preferences are read
// from `settings`; the name itself is never reported.
std::optional<AnalyticsSnapshot> devicePreferenceSnapshot(
    const std::optional<std::string>& rememberedDeviceName, const SettingsStore& settings);

// "settings_state".
struct SettingsSnapshotInput {
    bool launchAtLoginEnabled = false;
    bool aiUsageStatsEnabled = true;
    std::string overlayMode = "capsule";
    std::optional<double> overlayFontScale;
    std::int64_t historyLimit = 0;
    std::int64_t historyCount = 0;
    std::string asrEngine = "local";
    bool punctuationEnabled = true;
    bool itnPostprocessEnabled = true;
    bool recognitionBoostEnabled = true;
    bool deepseekPostprocessEnabled = false;
    std::int64_t customHotwordCount = 0;
    bool localOfflineModelDownloaded = false;
    bool localStreamingModelDownloaded = false;
    bool firstRunCompleted = false;
};
// The values kept in the settings store, with the stores' defaults (the custom hotwords counted
// as the parser reads them, at most 20). The caller adds the login item, the history and the
// model states.
SettingsSnapshotInput readSettingsSnapshotInput(const SettingsStore& settings);
AnalyticsSnapshot settingsSnapshot(const SettingsSnapshotInput& input);

// The labels of the reported values.
std::string ledBrightnessLabel(std::int64_t percent);           // 0 off, 8 weak, 32 standard, 70 bright
std::string historyCountBucket(std::int64_t count);             // "0", "1_20", "21_100", "101_500", "gt_500"
std::string overlayFontSizeLabel(std::optional<double> scale);  // 2 large, 3 xlarge, else default

}  // namespace kh
