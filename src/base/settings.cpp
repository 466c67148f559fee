/*
 * Holds settings as a JSON object in memory and copies them to a file from a background thread.
 * Reads consult values_ and, unless they ask for stored values only, then defaults_; set and
 * remove change values_, mark it dirty, wake the writer and announce the key after the lock is
 * released. The writer, flush and the destructor share writePending, which takes a snapshot under
 * mutex_ and writes the file without it, so readers go on during the write. Locks are taken in the
 * order liveMutex, writeMutex_, mutex_; the reverse order can deadlock.
 */
#include "base/settings.h"

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/json_util.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <sys/stat.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>

namespace kh {

namespace {

// 16 MiB, or 16,777,216 bytes; the same limit holds for reading the file and for decoding it.
constexpr std::size_t kMaxSettingsBytes = 16u << 20;
// Changes within this long after the first one of a burst go to disk in one write.
constexpr std::chrono::milliseconds kCoalesce{150};

// Not owned. While it is null, standard() serves its own fallback store.
std::atomic<SettingsStore*> g_standard{nullptr};

// Every store over a file, so a store opened later first sees what the others have not yet
// written.
std::mutex& liveMutex() {
    static std::mutex m;
    return m;
}
std::set<SettingsStore*>& liveStores() {
    static std::set<SettingsStore*> stores;
    return stores;
}

// The unsigned test comes first because nlohmann also reports unsigned numbers as integers.
// 9223372036854775808, one above the int64 maximum, gives nullopt instead of wrapping to a
// negative number; 5.0 gives nullopt too, being a float.
std::optional<std::int64_t> asInt(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

// owned_ is built from file_, so file_ must stay declared before it in the class.
SettingsStore::SettingsStore(std::filesystem::path file, QObject* parent)
    : QObject(parent),
      file_(std::move(file)),
      owned_(file_, kMaxSettingsBytes, "[Settings]", OwnedFile::TooLarge::leave) {
    if (file_.empty()) return;
    {
        // Held during the flushes so that no store in the set can finish its destructor meanwhile:
        // a store must take this mutex to leave the set.
        std::lock_guard live(liveMutex());
        for (SettingsStore* other : liveStores())
            if (other->file_ == file_) other->flush();
        liveStores().insert(this);
    }
    // A constructor that throws runs no destructor: the registry must not keep this address.
    try {
        load();
    } catch (...) {
        std::lock_guard live(liveMutex());
        liveStores().erase(this);
        throw;
    }
    // Pending changes reach the disk before the application ends, whichever thread owns the store.
    if (auto* app = QCoreApplication::instance())
        connect(
            app, &QCoreApplication::aboutToQuit, this, [this] { flush(); }, Qt::DirectConnection);
}

void SettingsStore::load() {
    const auto bytes = owned_.load();
    if (!bytes) {
        // A missing file and an unreadable one both give no bytes; mayWrite() tells them apart,
        // and only the second sets unread_.
        unread_ = !owned_.mayWrite();
        if (unread_)
            debugLog("[Settings] cannot read " + file_.string() + " (" + owned_.problem()->detail +
                     "); defaults serve and the file is left as it is");
        return;
    }
    auto decoded = json::decodeObject(*bytes, kMaxSettingsBytes);
    if (!decoded.value) {
        owned_.reject("settings file does not decode: " + decoded.error);
        // Still not writable after reject() means the bad file is where it was, so unread_ keeps
        // writePending from replacing it.
        unread_ = !owned_.mayWrite();
        if (unread_) debugLog("[Settings] cannot move aside " + file_.string() + "; it is left as it is");
        return;
    }
    values_ = std::move(*decoded.value);
}

// Reads the file that could not be read at start; on success the changes made meanwhile go on
// top of what it holds. False while it still cannot be read.
bool SettingsStore::retryUnreadLocked() {
    Json changes = std::move(values_);
    // A moved-from nlohmann value is null, and erasing a key from null throws, so load() and the
    // merge below start from an empty object.
    values_ = Json::object();
    unread_ = false;
    load();
    if (unread_) {
        // Memory goes back to what it was, and editsWhileUnread_ is kept for the next attempt.
        values_ = std::move(changes);
        return false;
    }
    // If the file holds a=1, b=2, c=3 and this run set a to 5, then set and removed b, the result
    // is a=5, c=3.
    for (const auto& [key, value] : editsWhileUnread_) {
        if (value)
            values_[key] = *value;
        else
            values_.erase(key);
    }
    editsWhileUnread_.clear();
    return true;
}

SettingsStore::~SettingsStore() {
    SettingsStore* self = this;
    // Clears the pointer only when this store is the installed one. The exchange overwrites its
    // first argument on a mismatch, hence the local copy.
    g_standard.compare_exchange_strong(self, nullptr);
    {
        std::lock_guard live(liveMutex());
        liveStores().erase(this);
    }
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so the writer cannot test its condition, miss the flag and then
        // sleep through the notify. It also keeps scheduleWriteLocked from starting a thread.
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined without mutex_ held, as the writer needs that mutex to wake and return. The write
    // after it is the last one: no thread is left to retry it.
    if (writer_.joinable()) writer_.join();
    writePending();
}

std::optional<Json> SettingsStore::raw(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

// A stored null counts as stored and hides the default.
Json SettingsStore::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return *it;
    if (auto it = defaults_.find(key); it != defaults_.end()) return *it;
    return nullptr;
}

bool SettingsStore::fileUnread() const {
    std::lock_guard lock(mutex_);
    return unread_;
}

bool SettingsStore::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

bool SettingsStore::boolValue(const std::string& key, bool fallback) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end() && it->is_boolean()) return it->get<bool>();
    if (auto it = defaults_.find(key); it != defaults_.end() && it->is_boolean()) return it->get<bool>();
    return fallback;
}

// A stored value of the wrong type falls through to the default before the fallback: with
// maxHistoryRecords stored as "50" or 50.5 and a default of 200, the result is 200.
std::int64_t SettingsStore::intValue(const std::string& key, std::int64_t fallback) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end())
        if (auto v = asInt(*it)) return *v;
    if (auto it = defaults_.find(key); it != defaults_.end())
        if (auto v = asInt(*it)) return *v;
    return fallback;
}

double SettingsStore::doubleValue(const std::string& key, double fallback) const {
    std::lock_guard lock(mutex_);
    // is_number() covers integers, so a stored 6 reads as 6.0.
    if (auto it = values_.find(key); it != values_.end() && it->is_number()) return it->get<double>();
    if (auto it = defaults_.find(key); it != defaults_.end() && it->is_number()) return it->get<double>();
    return fallback;
}

std::string SettingsStore::stringValue(const std::string& key, const std::string& fallback) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end() && it->is_string()) return it->get<std::string>();
    if (auto it = defaults_.find(key); it != defaults_.end() && it->is_string())
        return it->get<std::string>();
    return fallback;
}

std::optional<std::string> SettingsStore::optionalString(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

void SettingsStore::set(const std::string& key, Json value) {
    {
        std::lock_guard lock(mutex_);
        // nlohmann compares numbers across types, so 1 equals 1.0; without the type test,
        // replacing one by the other would be dropped as no change.
        if (auto it = values_.find(key); it != values_.end() && *it == value && it->type() == value.type())
            return;
        values_[key] = std::move(value);
        scheduleWriteLocked(key);
    }
    // Called after the lock is released: a slot run directly may read or set a setting, and mutex_
    // is not recursive.
    notifyChanged(key);
}

void SettingsStore::remove(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        // An absent key causes no write and no signal, even when it has a default.
        if (values_.erase(key) == 0) return;
        scheduleWriteLocked(key);
    }
    notifyChanged(key);
}

// Defaults stay apart from values_, so they are not written to the file and registering one emits
// no signal.
void SettingsStore::registerDefault(const std::string& key, Json value) {
    std::lock_guard lock(mutex_);
    defaults_[key] = std::move(value);
}

const std::filesystem::path& SettingsStore::file() const {
    // Needs no lock: file_ does not change after construction.
    return file_;
}

// The caller holds mutex_ and has already changed values_, because the key's new state is read
// from there.
void SettingsStore::scheduleWriteLocked(const std::string& key) {
    if (file_.empty()) return;
    if (unread_) {
        auto it = values_.find(key);
        // Only the latest state of a key is kept; nullopt records a removal.
        editsWhileUnread_[key] = it == values_.end() ? std::nullopt : std::optional<Json>(*it);
    }
    dirty_ = true;
    ++changeCount_;
    // The thread starts with the first change, so a store that is only read never has one.
    if (!writer_.joinable() && !stopping_) writer_ = std::thread([this] { writerLoop(); });
    wake_.notify_all();
}

void SettingsStore::writerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // After a failed write dirty_ is still set, so this passes at once and the pause below is
        // what spaces the attempts.
        wake_.wait(lock, [this] { return dirty_ || stopping_; });
        if (stopping_) return;  // the destructor writes what is left
        if (writeFailed_) {
            // The last write failed: try again after a while, or at once for a new change.
            const std::uint64_t seen = changeCount_;
            // With the initial 10 s interval, a change 2 s into the wait ends it there, and the
            // write follows after the 150 ms burst delay.
            wake_.wait_for(lock, retryInterval_, [&] { return stopping_ || changeCount_ != seen; });
            if (stopping_) return;
        }
        // Let the burst finish, then write it once.
        wake_.wait_for(lock, kCoalesce, [this] { return stopping_; });
        if (stopping_) return;
        // writePending locks writeMutex_ and then mutex_ itself, so mutex_ must be free here.
        lock.unlock();
        writePending();
        lock.lock();
    }
}

void SettingsStore::flush() {
    writePending();
}

void SettingsStore::setRetryInterval(std::chrono::milliseconds interval) {
    {
        std::lock_guard lock(mutex_);
        retryInterval_ = interval;
    }
    wake_.notify_all();
}

bool SettingsStore::writePending() {
    // Held until the write ends, so a flush() that meets a running write waits for it and then
    // writes whatever changed since.
    std::lock_guard writing(writeMutex_);
    Json snapshot;
    {
        std::lock_guard lock(mutex_);
        // Edits made while the file was unread count as pending even with dirty_ clear, so flush()
        // and the destructor try the file again after a failed read.
        if (file_.empty() || (!dirty_ && editsWhileUnread_.empty())) return true;
        // Cleared in the same locked section that takes the snapshot: a change made during the
        // disk write sets it again and gets its own write.
        dirty_ = false;
        if (unread_ && !retryUnreadLocked()) return false;  // the next change tries again
        snapshot = values_;
    }
    // dirty_ stays clear when encoding fails, so there is no timed retry; a later change brings
    // the next attempt.
    const auto text = json::encode(snapshot, 2);
    if (!text) {
        debugLog("[Settings] not written: the values could not be encoded; " + file_.string() +
                 " is left as it is");
        return false;
    }
    AppPaths::ensureDir(file_.parent_path());
    const WriteResult result = writePrivateFileAtomically(file_, *text + "\n");
    bool failingBefore = false;
    {
        std::lock_guard lock(mutex_);
        // The earlier state limits the log to the first failure of a row.
        failingBefore = writeFailed_;
        writeFailed_ = !result.ok;
        // Still to be written: the snapshot did not reach the disk.
        if (!result.ok) dirty_ = true;
    }
    if (!result.ok) {
        if (!failingBefore) debugLog("[Settings] write failed: " + result.error + "; tried again later");
        OwnedFileProblems::writeFailed(file_, result.error);
        // When flush() was the caller, the writer may be asleep with dirty_ clear; this wakes it
        // to begin its retry wait.
        wake_.notify_all();
        return false;
    }
    OwnedFileProblems::writeSucceeded(file_);
    return true;
}

// On the store's thread, slots run before set() or remove() returns. From another thread the
// signal waits for the store's event loop, so a slot may already read a newer value than the one
// announced.
void SettingsStore::notifyChanged(const std::string& key) {
    const QString k = QString::fromStdString(key);
    if (QThread::currentThread() == thread()) {
        emit changed(k);
    } else {
        QMetaObject::invokeMethod(
            this, [this, k] { emit changed(k); }, Qt::QueuedConnection);
    }
}

SettingsStore& SettingsStore::standard() {
    // Acquire pairs with the release in setStandard, so a store seen here is seen fully built.
    if (SettingsStore* s = g_standard.load(std::memory_order_acquire)) return *s;
    // No store installed by the composition root: one over the user's settings file, kept for the
    // life of the process.
    static SettingsStore* fallback = [] {
        auto* s = new SettingsStore(AppPaths::settingsFile());
        registerStandardDefaults(*s);
        // Never destroyed, so its pending changes are written at process exit.
        static SettingsStore* leaked = s;
        // atexit takes a plain function, so the lambda cannot capture and reaches the store
        // through a static.
        std::atexit([] { leaked->flush(); });
        // A first call from a worker would tie the store to that thread, whose event loop may end
        // or never run; queued signals need the application's thread.
        if (auto* app = QCoreApplication::instance(); app && app->thread() != QThread::currentThread())
            s->moveToThread(app->thread());
        return s;
    }();
    return *fallback;
}

// The caller keeps ownership and must keep the store alive while it is in use. Null brings the
// fallback back.
void SettingsStore::setStandard(SettingsStore* store) {
    g_standard.store(store, std::memory_order_release);
}

// The JSON type of a default matters: intValue on deepseekTimeoutSeconds would skip the default
// 6.0 and return the caller's fallback.
void registerStandardDefaults(SettingsStore& s) {
    s.registerDefault("asrEngine", "local");
    s.registerDefault("doubaoEnableDDC", false);
    s.registerDefault("doubaoEnableITN", true);
    s.registerDefault("enablePunctuation", true);
    s.registerDefault("customHotwords", "");
    s.registerDefault("itnPostProcessEnabled", true);
    s.registerDefault("recognitionBoostEnabled", true);
    s.registerDefault("deepseekPostprocessEnabled", false);
    s.registerDefault("deepseekBaseURL", "https://api.deepseek.com");
    s.registerDefault("deepseekModel", "deepseek-v4-flash");
    s.registerDefault("deepseekTimeoutSeconds", 6.0);
    s.registerDefault("overlayMode", "capsule");
    s.registerDefault("overlayFontScale", 1.0);
    s.registerDefault("hotkeyEnabled", true);
    s.registerDefault("hotkeyKeyCode", 18);
    s.registerDefault("maxHistoryRecords", 200);
    s.registerDefault("micSourceMode", 0);
    s.registerDefault("textInjectionMode", "unicode");
    s.registerDefault("clipboardRestoreFast", false);
    s.registerDefault("keyboardFlagsResetEnabled", false);
    s.registerDefault("buzzerVolumePercent", 60);
    s.registerDefault("buzzerMuted", false);
    s.registerDefault("ledBrightnessPercent", 32);
    s.registerDefault("laboratoryPromptRecommendationsEnabled", false);
    s.registerDefault("laboratoryInputAssistantEnabled", false);
    s.registerDefault("claudeIntegrationEnabled", true);
    s.registerDefault("analyticsEnabled", true);
    s.registerDefault("lastSelectedMainTab", 0);
    s.registerDefault("useNewDeviceTabUI", true);
    // exclusiveSelectedSessionId, lastConnectedBLEDeviceUUID/Name, appLanguageOverride and the
    // first-run flags have no default (absent means "not set"); inputAssistant.skills.v1 gets its
    // built-in list from the assistant's own store.
}

}  // namespace kh
