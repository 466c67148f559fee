#pragma once
// A secret that earlier versions kept in clear in the settings file. It is read from the
// credential store first; when the store holds none, the settings copy is written to the store
// and removed from the file only once the store confirmed the write. Until then the copy stays in
// the file, untouched, and is used for this run. The one rule for every such secret.

#include <QCoro/QCoroTask>

#include <string>

#include "platform/credential_store.h"

namespace kh {

class SettingsStore;

struct SettingsSecret {
    enum class Source {
        none,             // no secret anywhere
        credentialStore,  // read from the credential store
        moved,            // moved from the settings file into the store, the file's copy removed
        leftInSettings,   // the store is not available or refused it: the file's copy, left there
    };
    std::string value;
    Source source = Source::none;
    // For leftInSettings: `unavailable` when no store answered the read, `failed` when it refused
    // the write (with its error text).
    CredentialStatus storeStatus = CredentialStatus::ok;
    std::string storeError;
};

// The secret of `account`, moving the copy under the settings key `setting` as above. Never fails;
// `store` may be null (no store).
QCoro::Task<SettingsSecret> readSecretMovingSettingsCopy(CredentialStore* store, SettingsStore& settings,
                                                         std::string account, std::string setting);

}  // namespace kh
