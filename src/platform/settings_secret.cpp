/*
 * Looks up one secret in the credential store, falls back to the settings copy and tries to move
 * that copy into the store. The result is filled in before each step that may end the coroutine,
 * so an early return carries the state reached so far.
 */
#include "platform/settings_secret.h"

#include "base/settings.h"

namespace kh {

QCoro::Task<SettingsSecret> readSecretMovingSettingsCopy(CredentialStore* store, SettingsStore& settings,
                                                         std::string account, std::string setting) {
    SettingsSecret secret;
    bool storeAnswers = false;
    CredentialRead read;
    if (store && co_await store->available()) {
        read = co_await store->read(account);
        // notFound counts as an answer: the store works and merely lacks the entry, so a write is
        // worth trying later. An ok read with an empty value also goes on to the settings copy.
        storeAnswers = read.status == CredentialStatus::ok || read.status == CredentialStatus::notFound;
    }
    if (read.status == CredentialStatus::ok && read.value && !read.value->empty()) {
        secret.value = *read.value;
        secret.source = SettingsSecret::Source::credentialStore;
        co_return secret;
    }
    const auto copy = settings.optionalString(setting);
    if (!copy || copy->empty()) co_return secret;
    secret.value = *copy;
    secret.source = SettingsSecret::Source::leftInSettings;
    secret.storeStatus = CredentialStatus::unavailable;
    if (!storeAnswers) co_return secret;
    const CredentialWrite w = co_await store->write(account, *copy);
    if (w.status == CredentialStatus::ok) {
        // Only a confirmed write lets the file's copy go.
        settings.remove(setting);
        secret.source = SettingsSecret::Source::moved;
        secret.storeStatus = CredentialStatus::ok;
        co_return secret;
    }
    secret.storeStatus = CredentialStatus::failed;  // it answered the read, then refused the write
    secret.storeError = w.error;
    co_return secret;
}

}  // namespace kh
