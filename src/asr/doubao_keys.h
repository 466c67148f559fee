#pragma once
// The two keys of the cloud recogniser. Every caller trims them with trimKey (white space and
// line breaks at both ends, Unicode-aware), so the same key gives the same request, check and
// fingerprint everywhere. A key that still holds a line break or another control character
// after trimming is never put into a request header.

#include <QCoro/QCoroTask>

#include <string>
#include <string_view>

#include "platform/credential_store.h"

namespace kh {
class SettingsStore;
}

namespace kh::doubao {

std::string trimKey(std::string_view key);

// True when `value` may stand in an HTTP header: no CR, LF, NUL, other C0 controls
// (horizontal tab excepted) or DEL.
bool isHeaderSafe(std::string_view value);

struct Keys {
    std::string appKey;     // trimmed
    std::string accessKey;  // trimmed
    bool complete() const { return !appKey.empty() && !accessKey.empty(); }
    // A key found only in the settings file of an earlier version that the store did not take: it
    // stays in the file and is used for this run. `storeStatus` is `unavailable` (no store) or
    // `failed` (the store refused it, `storeError` says why).
    bool appKeyInSettings = false;
    bool accessKeyInSettings = false;
    CredentialStatus storeStatus = CredentialStatus::ok;
    std::string storeError;
};

// The settings keys under which earlier versions kept the two keys in clear.
inline constexpr const char* kLegacyAppKeySetting = "doubaoAppKey";
inline constexpr const char* kLegacyAccessKeySetting = "doubaoAccessKey";

// Reads both keys from the credential store (accounts doubaoAppKey and doubaoAccessKey) and
// trims them; a key the store lacks that `settings` still holds under its old key is moved into
// the store (readSecretMovingSettingsCopy). A missing item, or a store that does not answer, reads
// as the empty text.
QCoro::Task<Keys> loadKeys(CredentialStore& store, SettingsStore& settings);

}  // namespace kh::doubao
