/*
 * Builds the state snapshots for analytics: an event name, a signature and the properties to send.
 * The signature joins the reported values with '|', so that a caller can tell by comparing one
 * text whether the state has changed. Permissions and general settings arrive as plain input
 * structs, the latter partly filled from the settings store, while device preferences are read
 * from the store directly. Small label functions at the end turn numbers into fixed texts.
 */
#include "analytics/analytics_snapshots.h"

#include "base/settings.h"
#include "recognition_boost/asr_hotword_input_parser.h"

#include <QString>

#include <vector>

namespace kh {

namespace {

std::string flag(bool value) {
    return value ? "true" : "false";
}

// The separator goes between parts only: three parts give two bars, an empty list gives an empty
// text.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '|';
        out += parts[i];
    }
    return out;
}

// A stored Boolean, else `fallback` (absent or another type).
bool storedBool(const SettingsStore& settings, const std::string& key, bool fallback) {
    const auto v = settings.raw(key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// A stored integer, else `fallback`.
std::int64_t storedInt(const SettingsStore& settings, const std::string& key, std::int64_t fallback) {
    const auto v = settings.raw(key);
    return v && v->is_number_integer() ? v->get<std::int64_t>() : fallback;
}

// A prefix test: rfind with position 0 can match only at the start. "Dialix" must match in case;
// the other two prefixes are compared in lower case, so "ToneWand 2" matches.
bool isPadFamilyName(const std::string& name) {
    if (name.rfind("Dialix", 0) == 0) return true;
    const std::string lower = QString::fromStdString(name).toLower().toStdString();
    return lower.rfind("tonewand", 0) == 0 || lower.rfind("kestreliatonewand", 0) == 0;
}

// Entries of "dialixPrompts" when it holds a list of text-to-text maps, else 0.
std::int64_t customPromptCount(const SettingsStore& settings) {
    const auto v = settings.raw("dialixPrompts");
    if (!v || !v->is_array()) return 0;
    // One unsuitable entry voids the whole list: three maps of which one holds a number count as
    // 0, not 2. An empty map is accepted and counted.
    for (const auto& entry : *v) {
        if (!entry.is_object()) return 0;
        for (const auto& [key, value] : entry.items())
            if (!value.is_string()) return 0;
    }
    return static_cast<std::int64_t>(v->size());
}

}  // namespace

// The signature has the fixed order microphone, bluetooth, accessibility, notification, for
// example "on_demand|granted|denied|granted". The microphone part is constant, so it never causes
// a change.
AnalyticsSnapshot permissionSnapshot(const PermissionSnapshotInput& input) {
    const std::string microphone = "on_demand";
    const std::string bluetooth = input.bluetoothAllowed ? "granted" : "denied";
    const std::string accessibility = input.accessibilityTrusted ? "granted" : "denied";
    const std::string notification = input.notificationsAuthorized ? "granted" : "denied";
    AnalyticsSnapshot s{"permission_state", joined({microphone, bluetooth, accessibility, notification}),
                        AnalyticsProperties::object()};
    s.properties["microphone"] = microphone;
    s.properties["bluetooth"] = bluetooth;
    s.properties["accessibility"] = accessibility;
    s.properties["notification"] = notification;
    return s;
}

// Gives none without a remembered device or when its name is outside the accepted prefixes. With
// nothing stored, the signature is "false|60|32|device|automatic|0".
std::optional<AnalyticsSnapshot> devicePreferenceSnapshot(
    const std::optional<std::string>& rememberedDeviceName, const SettingsStore& settings) {
    if (!rememberedDeviceName || !isPadFamilyName(*rememberedDeviceName)) return std::nullopt;
    const bool muted = storedBool(settings, "buzzerMuted", false);
    const std::int64_t volume = storedInt(settings, "buzzerVolumePercent", 60);
    const std::int64_t led = storedInt(settings, "ledBrightnessPercent", 32);
    // Only a stored integer 1 means "system"; another number, another type or no value gives
    // "device".
    const std::string mic = storedInt(settings, "micSourceMode", 0) == 1 ? "system" : "device";
    const std::int64_t prompts = customPromptCount(settings);
    AnalyticsSnapshot s{"device_preference_state",
                        joined({flag(muted), std::to_string(volume), std::to_string(led), mic, "automatic",
                                std::to_string(prompts)}),
                        AnalyticsProperties::object()};
    s.properties["device_type"] = "dialix";
    s.properties["buzzer_muted"] = muted;
    s.properties["buzzer_volume_percent"] = volume;
    s.properties["led_brightness_percent"] = led;
    // The label is left out of the signature because it follows from the percentage, which is in
    // it.
    s.properties["led_brightness_label"] = ledBrightnessLabel(led);
    s.properties["mic_source"] = mic;
    s.properties["voice_mode"] = "automatic";
    s.properties["custom_prompt_count"] = prompts;
    return s;
}

// Fills only what the settings store holds. The launch-at-login flag, the history count and the
// two model-download flags are not set here, so the caller has to supply them before building the
// snapshot.
SettingsSnapshotInput readSettingsSnapshotInput(const SettingsStore& settings) {
    SettingsSnapshotInput in;
    in.aiUsageStatsEnabled = storedBool(settings, "claudeIntegrationEnabled", true);
    in.overlayMode = settings.stringValue("overlayMode", "capsule");
    const Json scale = settings.value("overlayFontScale");
    // Without a stored number the scale keeps its initial value from the struct.
    if (scale.is_number()) in.overlayFontScale = scale.get<double>();
    in.historyLimit = settings.intValue("maxHistoryRecords", 200);
    in.asrEngine = settings.stringValue("asrEngine", "local");
    in.punctuationEnabled = settings.boolValue("enablePunctuation", true);
    in.itnPostprocessEnabled = settings.boolValue("itnPostProcessEnabled", true);
    in.recognitionBoostEnabled = storedBool(settings, "recognitionBoostEnabled", true);
    in.deepseekPostprocessEnabled = storedBool(settings, "deepseekPostprocessEnabled", false);
    // Only the number of parsed hotwords is kept, not the words themselves.
    in.customHotwordCount = static_cast<std::int64_t>(
        ASRHotwordInputParser::parse(settings.stringValue("customHotwords"), 20).size());
    in.firstRunCompleted = storedBool(settings, "hasCompletedFirstRunSetup", false);
    return in;
}

AnalyticsSnapshot settingsSnapshot(const SettingsSnapshotInput& in) {
    // Unknown stored texts collapse to the default here and for the engine below, so neither the
    // event nor the signature ever carries an arbitrary settings value.
    const std::string overlayMode = in.overlayMode == "editor" ? "editor" : "capsule";
    const std::string fontSize = overlayFontSizeLabel(in.overlayFontScale);
    // The signature gets the bucket, not the exact count: going from 21 to 22 records changes
    // nothing, going from 20 to 21 does.
    const std::string bucket = historyCountBucket(in.historyCount);
    const std::string engine = in.asrEngine == "doubao" ? "doubao" : "local";
    AnalyticsSnapshot s{"settings_state", {}, AnalyticsProperties::object()};
    auto& p = s.properties;
    p["launch_at_login_enabled"] = in.launchAtLoginEnabled;
    p["ai_usage_stats_enabled"] = in.aiUsageStatsEnabled;
    p["overlay_input_mode"] = overlayMode;
    p["overlay_font_size"] = fontSize;
    p["history_limit"] = in.historyLimit;
    p["history_count_bucket"] = bucket;
    p["asr_engine"] = engine;
    p["punctuation_enabled"] = in.punctuationEnabled;
    p["itn_postprocess_enabled"] = in.itnPostprocessEnabled;
    p["recognition_boost_enabled"] = in.recognitionBoostEnabled;
    p["deepseek_postprocess_enabled"] = in.deepseekPostprocessEnabled;
    p["custom_hotword_count"] = in.customHotwordCount;
    p["local_offline_model_downloaded"] = in.localOfflineModelDownloaded;
    p["local_streaming_model_downloaded"] = in.localStreamingModelDownloaded;
    p["first_run_completed"] = in.firstRunCompleted;
    std::vector<std::string> parts;
    // Must follow the last assignment above, since the signature is made from whatever the
    // properties hold by then. A property added there joins the signature by itself, and
    // reordering or adding one changes the signature, which makes an unchanged state look new
    // once.
    for (const auto& [key, value] : p.items()) {
        if (value.is_boolean())
            parts.push_back(flag(value.get<bool>()));
        else if (value.is_number_integer())
            parts.push_back(std::to_string(value.get<std::int64_t>()));
        else
            parts.push_back(value.get<std::string>());
    }
    s.signature = joined(parts);
    return s;
}

// Only exact presets have a name: 32 is "standard", while 31 and 33 are "custom".
std::string ledBrightnessLabel(std::int64_t percent) {
    switch (percent) {
        case 0:
            return "off";
        case 8:
            return "weak";
        case 32:
            return "standard";
        case 70:
            return "bright";
        default:
            return "custom";
    }
}

// Upper bounds are inclusive: 20 gives "1_20", 21 gives "21_100", 500 gives "101_500" and 501
// gives "gt_500". Negative counts fall in with "0".
std::string historyCountBucket(std::int64_t count) {
    if (count <= 0) return "0";
    if (count <= 20) return "1_20";
    if (count <= 100) return "21_100";
    if (count <= 500) return "101_500";
    return "gt_500";
}

// Compares exactly, which works because 2.0 and 3.0 have exact binary forms. A scale of 2.5, like
// an absent one, gives "default".
std::string overlayFontSizeLabel(std::optional<double> scale) {
    if (scale && *scale == 2.0) return "large";
    if (scale && *scale == 3.0) return "xlarge";
    return "default";
}

}  // namespace kh
