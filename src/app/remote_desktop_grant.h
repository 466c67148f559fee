#pragma once
// The desktop portal's keyboard grant (its restore token) kept between runs in the system's
// credential store, never in the settings. A token an older version left in the settings moves to
// the store at the first read and leaves the settings.

#include <chrono>
#include <memory>
#include <string>

namespace kh {

class CredentialStore;
class SettingsStore;

class RemoteDesktopGrant {
public:
    // Both outlive the grant. Main thread.
    RemoteDesktopGrant(CredentialStore& store, SettingsStore& settings);
    ~RemoteDesktopGrant();

    // Any thread but the main one: the kept token, read once from the store (empty when there is
    // none, the store does not answer within `limit`, or the store is unavailable).
    std::string waitForToken(std::chrono::milliseconds limit);
    // Any thread: keeps a new token (empty forgets it).
    void save(const std::string& token);

    // Main thread: starts the read; waitForToken starts it too.
    void load();

private:
    struct State;
    void startRead();
    void write(std::string token);

    CredentialStore& store_;
    SettingsStore& settings_;
    std::shared_ptr<State> state_;
};

}  // namespace kh
