#pragma once
// How qtkeychain's error codes read as credential-store answers (shared with tests).

#include <qt6keychain/keychain.h>

#include "platform/credential_store.h"

namespace kh {

CredentialStatus keychainStatus(QKeychain::Error error);

}  // namespace kh
