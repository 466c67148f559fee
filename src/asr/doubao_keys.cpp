/*
 * Loads the recogniser's two keys in turn, trimming each, and tests whether a text can stand in an
 * HTTP header. loadKeys passes one Keys object to both readKey calls, which return the key text
 * and fill the status fields as a side effect. Loading does not run the header test, so a loaded
 * key can still fail isHeaderSafe.
 */
#include "asr/doubao_keys.h"

#include "base/debug_log.h"
#include "base/text_utf8.h"
#include "platform/credential_store.h"
#include "platform/settings_secret.h"

namespace kh::doubao {

std::string trimKey(std::string_view key) {
    return utf8::trim(key);
}

bool isHeaderSafe(std::string_view value) {
    // Unsigned, because a signed 0xE4 would be negative, compare below 0x20 and reject non-ASCII
    // UTF-8 text. An empty value passes, so emptiness needs its own check.
    for (unsigned char c : value) {
        if (c == '\t') continue;
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

namespace {
// One key; a settings copy the store did not take is noted in `keys`.
QCoro::Task<std::string> readKey(CredentialStore& store, SettingsStore& settings, const char* account,
                                 const char* setting, bool& inSettings, Keys& keys) {
    const SettingsSecret secret = co_await readSecretMovingSettingsCopy(&store, settings, account, setting);
    if (secret.source == SettingsSecret::Source::moved)
        debugLog(std::string("[Doubao] ") + account + " moved from settings to the credential store");
    if (secret.source == SettingsSecret::Source::leftInSettings) {
        inSettings = true;
        // Both keys share these two fields: when both stay in settings, the access key's outcome,
        // read second, replaces the app key's.
        keys.storeStatus = secret.storeStatus;
        keys.storeError = secret.storeError;
        debugLog(std::string("[Doubao] ") + account +
                 (secret.storeStatus == CredentialStatus::unavailable
                      ? " stays in settings: no credential store available"
                      : " stays in settings: the credential store refused it") +
                 (secret.storeError.empty() ? std::string() : " (" + secret.storeError + ")"));
    }
    co_return trimKey(secret.value);
}
}  // namespace

QCoro::Task<Keys> loadKeys(CredentialStore& store, SettingsStore& settings) {
    Keys keys;
    keys.appKey = co_await readKey(store, settings, CredentialAccounts::doubaoAppKey, kLegacyAppKeySetting,
                                   keys.appKeyInSettings, keys);
    keys.accessKey = co_await readKey(store, settings, CredentialAccounts::doubaoAccessKey,
                                      kLegacyAccessKeySetting, keys.accessKeyInSettings, keys);
    co_return keys;
}

}  // namespace kh::doubao
