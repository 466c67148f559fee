#pragma once
// In-memory credential store with switches for an absent store and failing operations. The log
// names operations and accounts only, never values.

#include <QCoro/QCoroTimer>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/credential_store.h"

namespace kh {

class FakeCredentialStore final : public CredentialStore {
public:
    bool isAvailable = true;
    bool failReads = false;
    bool failWrites = false;  // writes and removals
    // How long each read takes (a keyring that answers slowly, or waits for its unlock prompt).
    std::chrono::milliseconds readDelay{0};
    // As the desktop's keyring client does it: one operation at a time, in the order they were
    // asked for, and none while `held` (a keyring still waiting to be unlocked, say).
    bool serial = false;
    bool held = false;
    std::map<std::string, std::string> secrets;
    std::vector<std::string> log;  // "read <account>", "write <account>", "remove <account>"

    // Every operation asked for has answered.
    bool idle() const { return answered_ == asked_; }

    QCoro::Task<bool> available() override { co_return isAvailable; }

    QCoro::Task<CredentialRead> read(std::string account) override {
        log.push_back("read " + account);
        const Turn turn = co_await takeTurn();
        if (readDelay.count() > 0) co_await QCoro::sleepFor(readDelay);
        CredentialRead r;
        if (!isAvailable) {
            r.status = CredentialStatus::unavailable;
        } else if (failReads) {
            r.status = CredentialStatus::failed;
            r.error = "read failed";
        } else if (auto it = secrets.find(account); it == secrets.end()) {
            r.status = CredentialStatus::notFound;
        } else {
            r.status = CredentialStatus::ok;
            r.value = it->second;
        }
        co_return r;
    }

    QCoro::Task<CredentialWrite> write(std::string account, std::string secret) override {
        log.push_back("write " + account);
        const Turn turn = co_await takeTurn();
        CredentialWrite w;
        if (!isAvailable) {
            w.status = CredentialStatus::unavailable;
        } else if (failWrites) {
            w.status = CredentialStatus::failed;
            w.error = "write failed";
        } else {
            secrets[account] = std::move(secret);
            w.status = CredentialStatus::ok;
        }
        co_return w;
    }

    QCoro::Task<CredentialWrite> remove(std::string account) override {
        log.push_back("remove " + account);
        const Turn turn = co_await takeTurn();
        CredentialWrite w;
        if (!isAvailable) {
            w.status = CredentialStatus::unavailable;
        } else if (failWrites) {
            w.status = CredentialStatus::failed;
            w.error = "remove failed";
        } else {
            secrets.erase(account);
            w.status = CredentialStatus::ok;
        }
        co_return w;
    }

private:
    // An operation's turn; it ends (the next may run) when the operation answers.
    struct Turn {
        FakeCredentialStore* store = nullptr;
        explicit Turn(FakeCredentialStore* s) : store(s) {}
        Turn(Turn&& other) noexcept : store(std::exchange(other.store, nullptr)) {}
        Turn(const Turn&) = delete;
        ~Turn() {
            if (store) ++store->answered_;
        }
    };
    QCoro::Task<Turn> takeTurn() {
        const std::uint64_t ticket = asked_++;
        while (serial && (held || ticket != answered_))
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return Turn(this);
    }

    std::uint64_t asked_ = 0;
    std::uint64_t answered_ = 0;
};

}  // namespace kh
