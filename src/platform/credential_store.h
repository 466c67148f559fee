#pragma once
// The protected credential store (Secret Service on Linux). Secrets live only here: never in
// settings, logs or plain files. When no store answers, operations report `unavailable`;
// there is no plaintext fallback.

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>

namespace kh {

enum class CredentialStatus { ok, notFound, unavailable, failed };

struct CredentialRead {
    CredentialStatus status = CredentialStatus::failed;
    std::optional<std::string> value;  // set when status == ok
    std::string error;
};

struct CredentialWrite {
    CredentialStatus status = CredentialStatus::failed;  // ok when the store confirmed the write
    std::string error;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Whether a store answers at all (probed once; cheap afterwards).
    virtual QCoro::Task<bool> available() = 0;
    virtual QCoro::Task<CredentialRead> read(std::string account) = 0;
    virtual QCoro::Task<CredentialWrite> write(std::string account, std::string secret) = 0;
    virtual QCoro::Task<CredentialWrite> remove(std::string account) = 0;
};

// Account names of the system's secrets (service "com.brightmoor.KestreliaHost").
namespace CredentialAccounts {
inline constexpr const char* fastLLMApiKey = "deepseekAPIKey";
inline constexpr const char* doubaoAppKey = "doubaoAppKey";
inline constexpr const char* doubaoAccessKey = "doubaoAccessKey";
// The desktop portal's keyboard grant (its restore token) on Wayland desktops.
inline constexpr const char* remoteDesktopRestoreToken = "waylandRemoteDesktopRestoreToken";
}  // namespace CredentialAccounts

std::unique_ptr<CredentialStore> makeCredentialStore();  // linux/ adapter (qtkeychain)

}  // namespace kh
