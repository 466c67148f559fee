#pragma once
// The check of the cloud recogniser's two keys against the service, its stored result (status,
// message, SHA-256 fingerprints of the keys tested; never the keys) and the line the settings
// page shows for it.

#include "asr/doubao_asr_client.h"
#include "asr/doubao_keys.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

class SettingsStore;

enum class DoubaoConfigCheckStatus { unchecked, success, failed };
std::optional<DoubaoConfigCheckStatus> doubaoConfigCheckStatusFromRaw(std::string_view raw);

// Trimmed key → SHA-256 → 64 lower-case hex digits.
std::string doubaoKeyFingerprint(std::string_view key);
// The message stored for a failed check.
std::string friendlyDoubaoConfigError(const std::exception_ptr& error);

class CloudKeyCheck {
public:
    static constexpr const char* kStatusKey = "doubaoConfigCheckStatus";
    static constexpr const char* kMessageKey = "doubaoConfigCheckMessage";
    static constexpr const char* kAppFingerprintKey = "doubaoConfigCheckedAppKeyFingerprint";
    static constexpr const char* kAccessFingerprintKey = "doubaoConfigCheckedAccessKeyFingerprint";
    static constexpr double kCheckSeconds = 15.0;

    // `keys` answers the current keys (as stored; they are trimmed here again).
    CloudKeyCheck(SettingsStore& settings, std::function<doubao::Keys()> keys);

    bool isDoubaoConfigComplete() const;
    bool isDoubaoConfigChangedSinceCheck() const;
    std::string doubaoConfigCheckDisplayText() const;
    std::optional<DoubaoConfigCheckStatus> status() const;

    // Tests the keys against the service's one-shot endpoint and stores the outcome; incomplete
    // keys are ignored. `changed` runs after a stored outcome (the manager's change notification).
    QCoro::Task<void> validateDoubaoConfiguration();
    std::function<void()> changed;
    // For tests: adjusts the client before it connects (e.g. trusts a test certificate).
    std::function<void(DoubaoASRClient&)> configureClientForTesting;

private:
    SettingsStore& settings_;
    std::function<doubao::Keys()> keys_;
};

}  // namespace kh
