#pragma once
// The typed settings store (the system's user defaults): one JSON object in
// $XDG_CONFIG_HOME/KestreliaHost/settings.json. Values keep their JSON type (a Boolean stays a
// Boolean); a key that was never written reads as its registered default; writes are atomic;
// every method is thread-safe; `changed` is emitted on the store's thread after a value changes.
//
// Writes are coalesced: a burst of changes becomes one write, done on the store's own writer
// thread a moment after the first change (the caller never waits for the disk); the last value
// always reaches the file, and whatever is pending is written at flush(), when the application
// quits and when the store is destroyed. A write that fails (a full or read-only disk) keeps the
// changes pending: they are written again at the next change, after `retryInterval` and at
// flush(), and the failure is told once to `OwnedFileProblems`. A file that exists but cannot be read (no
// permission, out of descriptors, too large) stays in place and is never written over: defaults serve in
// memory and the next write tries to read it again first. Only a file that was read and fails to
// decode is moved aside. Either is reported to `OwnedFileProblems`, which tells the user.

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/owned_file.h"

namespace kh {

using Json = nlohmann::json;

class SettingsStore : public QObject {
    Q_OBJECT
public:
    // Loads `file` (a missing file is an empty store; one that fails to decode is moved aside
    // with a log line and the store starts empty). With an empty path the store lives in memory.
    // The file is private: written 0600 in a 0700 folder.
    explicit SettingsStore(std::filesystem::path file, QObject* parent = nullptr);
    ~SettingsStore() override;

    // The stored value, or absent when the key was never written (defaults are NOT applied).
    std::optional<Json> raw(const std::string& key) const;
    // The stored value, else the registered default, else null.
    Json value(const std::string& key) const;
    bool contains(const std::string& key) const;

    // Typed reads: the stored value when it has the asked type, else the default when it has,
    // else `fallback`. (An integer stored where a double is asked is accepted, not the reverse.)
    bool boolValue(const std::string& key, bool fallback = false) const;
    std::int64_t intValue(const std::string& key, std::int64_t fallback = 0) const;
    double doubleValue(const std::string& key, double fallback = 0.0) const;
    std::string stringValue(const std::string& key, const std::string& fallback = {}) const;
    std::optional<std::string> optionalString(const std::string& key) const;  // stored text only

    void set(const std::string& key, Json value);
    void remove(const std::string& key);

    // Defaults are registered once at start-up (see registerStandardDefaults).
    void registerDefault(const std::string& key, Json value);

    const std::filesystem::path& file() const;
    // True while the file exists but could not be read (it is read again before each write).
    // Values then come from the defaults and this run's changes only: code that writes a value
    // it derived from what it read (a migration, a list rebuilt from defaults) must not, or the
    // change would go over the user's value once the file reads again.
    bool fileUnread() const;

    // Blocks until every change made before the call is written (or its write has failed).
    void flush();
    // For tests: how long a failed write waits before it is tried again without a new change.
    void setRetryInterval(std::chrono::milliseconds interval);

    // The application's store; set by the composition root (tests may install their own).
    static SettingsStore& standard();
    static void setStandard(SettingsStore* store);

signals:
    void changed(const QString& key);

private:
    void load();
    bool retryUnreadLocked();
    void scheduleWriteLocked(const std::string& key);
    void writerLoop();
    bool writePending();
    void notifyChanged(const std::string& key);
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::mutex writeMutex_;  // one write at a time, in the order of the snapshots taken
    std::thread writer_;
    bool dirty_ = false;
    bool writeFailed_ = false;       // the last write failed: dirty_ stays set until one succeeds
    std::uint64_t changeCount_ = 0;  // changes made; a new one ends the wait after a failed write
    std::chrono::milliseconds retryInterval_{10'000};
    bool stopping_ = false;
    bool unread_ = false;  // the file exists but could not be read: never written over
    std::map<std::string, std::optional<Json>> editsWhileUnread_;
    std::filesystem::path file_;
    OwnedFile owned_;  // reads file_; read again while it could not be read
    Json values_ = Json::object();
    Json defaults_ = Json::object();
};

// Registers the keys and defaults every subsystem shares.
void registerStandardDefaults(SettingsStore& store);

}  // namespace kh
