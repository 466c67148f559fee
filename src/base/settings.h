#pragma once
// The typed settings store (the system's user defaults): one JSON object in
// $XDG_CONFIG_HOME/KestreliaHost/settings.json. Values keep their JSON type (a Boolean stays a
// Boolean); a key that was never written reads as its registered default; writes are atomic;
// every method is thread-safe; `changed` is emitted on the store's thread after a value changes.

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace kh {

using Json = nlohmann::json;

class SettingsStore : public QObject {
    Q_OBJECT
public:
    // Loads `file` (a missing file is an empty store; one that fails to decode is moved aside
    // with a log line and the store starts empty). With an empty path the store lives in memory.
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

    // The application's store; set by the composition root (tests may install their own).
    static SettingsStore& standard();
    static void setStandard(SettingsStore* store);

signals:
    void changed(const QString& key);

private:
    void persistLocked();
    void notifyChanged(const std::string& key);
    mutable std::mutex mutex_;
    std::filesystem::path file_;
    Json values_ = Json::object();
    Json defaults_ = Json::object();
};

// Registers the keys and defaults every subsystem shares.
void registerStandardDefaults(SettingsStore& store);

}  // namespace kh
