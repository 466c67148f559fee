#pragma once
// The user's switch for learned corrections, read afresh at every use.

namespace kh {
class SettingsStore;

struct RecognitionBoostSettings {
    static constexpr const char* key = "recognitionBoostEnabled";
    // True unless the setting holds the Boolean false. With no store given, the standard one.
    static bool enabled(const SettingsStore* settings = nullptr);
};

}  // namespace kh
