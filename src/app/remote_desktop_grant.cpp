/*
 * Holds the token of the remote-desktop keyboard grant and keeps it in the credential store. The
 * store is read by a coroutine started on the application's thread, and other threads can block in
 * waitForToken() until the result arrives. What they share lives in State, under its mutex; queued
 * calls and waiters hold it by shared_ptr, so it can outlast the grant object.
 */
#include "app/remote_desktop_grant.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include "base/debug_log.h"
#include "base/settings.h"
#include "platform/credential_store.h"

namespace kh {

namespace {
constexpr const char* kLegacySettingKey = "waylandRemoteDesktopRestoreToken";
}  // namespace

struct RemoteDesktopGrant::State {
    std::mutex mutex;
    std::condition_variable loaded;
    // Set by the first load() and not cleared again, so the store is read at most once per object.
    bool reading = false;
    // Also set by the destructor, so it means that waiting is over, not that a token was found.
    bool done = false;
    bool alive = true;  // the grant object still exists (checked on the main thread)
    std::string token;
};

RemoteDesktopGrant::RemoteDesktopGrant(CredentialStore& store, SettingsStore& settings)
    : store_(store), settings_(settings), state_(std::make_shared<State>()) {}

// Setting done along with the wake-up releases blocked threads at once; otherwise they would sit
// out their limit.
RemoteDesktopGrant::~RemoteDesktopGrant() {
    std::lock_guard lock(state_->mutex);
    state_->alive = false;
    state_->done = true;
    state_->loaded.notify_all();
}

void RemoteDesktopGrant::load() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->reading) return;
        state_->reading = true;
    }
    // Called with the mutex released: a read that completes at once would lock it again on this
    // same thread.
    startRead();
}

void RemoteDesktopGrant::startRead() {
    const std::shared_ptr<State> state = state_;
    const std::string legacy = settings_.stringValue(kLegacySettingKey, "");
    // Everything is passed as a parameter, which the coroutine frame copies. Captures would die
    // with the lambda object at the end of this statement, while the read is still running.
    [](RemoteDesktopGrant* self, std::shared_ptr<State> state, std::string legacy) -> QCoro::Task<void> {
        const CredentialRead read = co_await self->store_.read(CredentialAccounts::remoteDesktopRestoreToken);
        std::string token = read.status == CredentialStatus::ok ? read.value.value_or("") : "";
        {
            std::lock_guard lock(state->mutex);
            // The grant may have been destroyed during the read; self is not touched before this
            // check.
            if (!state->alive) co_return;
        }
        if (!legacy.empty()) {
            // An older version kept the grant in the settings: it moves to the store and leaves
            // the settings whether or not the store takes it (no plain copy stays behind).
            self->settings_.remove(kLegacySettingKey);
            // A token in the store wins: with B stored and A in the settings the result is B, and
            // A is just removed.
            if (token.empty()) {
                token = legacy;
                self->write(legacy);
            }
        }
        if (read.status == CredentialStatus::unavailable)
            debugLog("[WaylandInput] no credential store answers: the keyboard grant is asked for each run");
        std::lock_guard lock(state->mutex);
        state->token = std::move(token);
        state->done = true;
        state->loaded.notify_all();
    }(this, state, legacy);
}

std::string RemoteDesktopGrant::waitForToken(std::chrono::milliseconds limit) {
    const std::shared_ptr<State> state = state_;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return {};
    if (QThread::currentThread() == app->thread()) {
        // The read finishes on this thread: waiting here would only wait out the limit.
        load();
        // Gives what is known so far, so a first call here usually returns an empty token and a
        // later one the real one.
        std::lock_guard lock(state->mutex);
        return state->done ? state->token : std::string();
    }
    QMetaObject::invokeMethod(
        app,
        [this, state] {
            {
                std::lock_guard lock(state->mutex);
                if (!state->alive) return;
            }
            load();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(state->mutex);
    // The predicate ignores spurious wake-ups and returns at once if the read is already done.
    // After a timeout the result is empty, but the read goes on and can serve a later call.
    state->loaded.wait_for(lock, limit, [&] { return state->done; });
    return state->done ? state->token : std::string();
}

// May be called from any thread. The change is queued even on the application's thread, so it is
// not visible yet when this returns.
void RemoteDesktopGrant::save(const std::string& token) {
    const std::shared_ptr<State> state = state_;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [this, state, token] {
            {
                std::lock_guard lock(state->mutex);
                if (!state->alive) return;
                state->token = token;
            }
            write(token);
        },
        Qt::QueuedConnection);
}

void RemoteDesktopGrant::write(std::string token) {
    [](CredentialStore& store, std::string token) -> QCoro::Task<void> {
        // (GCC 12 miscompiles co_await inside a conditional expression.)
        CredentialWrite w;
        if (token.empty())
            w = co_await store.remove(CredentialAccounts::remoteDesktopRestoreToken);
        else
            w = co_await store.write(CredentialAccounts::remoteDesktopRestoreToken, token);
        // Removing an entry that does not exist counts as success.
        if (w.status != CredentialStatus::ok && !(token.empty() && w.status == CredentialStatus::notFound))
            debugLog("[WaylandInput] the keyboard grant could not be kept in the credential store");
    }(store_, std::move(token));
}

}  // namespace kh
