/*
 * Keeps learned corrections in one file and holds no decoded copy between calls. Reading, marking
 * and merging each take lock_, load the whole file, apply rb_rules to it and save if needed, so
 * two threads cannot lose each other's changes. The methods ending in Locked expect the caller to
 * hold lock_ and to have checked enabled(). A successful save or a clear() then announces the
 * change through a queued signal.
 */
#include "recognition_boost/recognition_boost_store.h"

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/ids_time.h"
#include "base/serial_queue.h"
#include "recognition_boost/boost_file_codec.h"
#include "recognition_boost/recognition_boost_rules.h"
#include "recognition_boost/recognition_boost_settings.h"
#include "recognition_boost/text_units.h"

namespace kh {

// A null clock or settings is allowed: now() and enabled() then fall back to the shared ones.
// owned_ is built from fileURL_, so the class must declare fileURL_ first.
RecognitionBoostStore::RecognitionBoostStore(std::optional<std::filesystem::path> fileURL, Clock* clock,
                                             SettingsStore* settings, QObject* parent)
    : QObject(parent),
      fileURL_(fileURL ? *fileURL : AppPaths::dataDir() / "recognition-boost.json"),
      owned_(fileURL_, kMaxRecognitionBoostFileBytes, "[RecognitionBoost]", OwnedFile::TooLarge::leave),
      clock_(clock),
      settings_(settings) {
    // The change notification is queued to this object's thread. The store may be made first by
    // background learning work, whose thread has no event loop: keep it on the main thread.
    if (!parent) {
        // Qt moves only objects without a parent, and only from the thread they live on; both hold
        // here. Without an application object the store stays on the thread that made it.
        if (auto* app = QCoreApplication::instance(); app && thread() != app->thread())
            moveToThread(app->thread());
    }
}

RecognitionBoostStore& RecognitionBoostStore::shared() {
    // Never deleted, so no QObject destructor runs during static teardown, after the application
    // object may be gone.
    static RecognitionBoostStore* instance = new RecognitionBoostStore();
    return *instance;
}

TimePoint RecognitionBoostStore::now() const {
    return clock_ ? clock_->now() : Clock::instance().now();
}

bool RecognitionBoostStore::enabled() const {
    return RecognitionBoostSettings::enabled(settings_);
}

// save() calls this while lock_ is held. Queuing lets a receiver call back into the store later
// instead of from inside that locked call.
void RecognitionBoostStore::postChange() {
    postTo(this, [this] { emit dataFileDidChange(); });
}

// Always returns usable content, so callers cannot tell a missing file from an unusable one;
// owned_ carries that difference on to save().
RecognitionBoostFile RecognitionBoostStore::load() {
    auto fresh = [this] {
        RecognitionBoostFile f;
        f.version = 1;
        f.updatedAt = now();
        return f;
    };
    // Missing: a fresh content. Unreadable or too large: left where it is, and save() never
    // writes over it while it cannot be read.
    const auto bytes = owned_.load();
    if (!bytes) return fresh();
    if (auto decoded = decodeRecognitionBoostFile(*bytes)) return std::move(*decoded);
    // Read but does not decode: keep the bytes for inspection under a new name and start empty.
    // Should the move fail, the file stays and save() does not write over it either.
    owned_.reject("learned corrections do not decode");
    debugLog("[RecognitionBoost] corrupt store backed up");
    return fresh();
}

// On any false return the caller's changes are lost, since the next operation loads from disk
// again. The signal is posted only once the write has succeeded.
bool RecognitionBoostStore::save(const RecognitionBoostFile& content) {
    const auto folder = fileURL_.parent_path();
    if (!folder.empty() && !AppPaths::ensureDir(folder)) {
        debugLog("[RecognitionBoost] save failed: cannot create folder " + folder.string());
        return false;
    }
    if (!owned_.mayWrite()) {
        debugLog("[RecognitionBoost] save failed: " + fileURL_.string() + " cannot be used (" +
                 owned_.problem()->detail + ") and is not written over");
        return false;
    }
    const WriteResult result = writeFileAtomically(fileURL_, encodeRecognitionBoostFile(content));
    if (!result.ok) {
        debugLog("[RecognitionBoost] save failed: " + result.error);
        return false;
    }
    postChange();
    return true;
}

std::vector<std::string> RecognitionBoostStore::activeHotwords(long limit) {
    // Zero and negative limits must stop here, because further down a negative limit means no
    // limit. Testing the switch before locking also avoids touching the file while the feature is
    // off.
    if (limit < 1 || !enabled()) return {};
    std::lock_guard guard(lock_);
    const auto records = activeHotwordRecordsLocked(-1);
    std::vector<std::string> out;
    std::vector<std::string> taken;
    for (const auto& r : records) {
        if (static_cast<long>(out.size()) >= limit) break;
        const std::string key = rb_text::lower(r.word);
        if (std::find(taken.begin(), taken.end(), key) != taken.end()) continue;
        taken.push_back(key);
        out.push_back(r.word);
    }
    return out;
}

// Unlike activeHotwords(), a negative limit here returns all active records.
std::vector<StoredRecognitionHotword> RecognitionBoostStore::activeHotwordRecords(long limit) {
    if (!enabled()) return {};
    std::lock_guard guard(lock_);
    return activeHotwordRecordsLocked(limit);
}

// A read can therefore write and signal a change. If that save fails, the result is still right,
// because the ranking uses the trimmed content in memory.
std::vector<StoredRecognitionHotword> RecognitionBoostStore::activeHotwordRecordsLocked(long limit) {
    RecognitionBoostFile content = load();
    const TimePoint t = now();
    if (rb_rules::removeExpiredHotwords(content, t) > 0) {
        content.updatedAt = t;
        save(content);
    }
    return rb_rules::rankedActive(content.hotwords, limit);
}

void RecognitionBoostStore::markHotwordsUsed(const std::vector<std::string>& words, TimePoint date) {
    if (words.empty() || !enabled()) return;
    std::lock_guard guard(lock_);
    markHotwordsUsedLocked(words, date);
}

void RecognitionBoostStore::markHotwordsUsedLocked(const std::vector<std::string>& words, TimePoint date) {
    if (words.empty()) return;
    RecognitionBoostFile content = load();
    // Saves only when an active word matched, so text without learned words causes no write and no
    // signal.
    if (rb_rules::markUsed(content, words, date)) save(content);
}

void RecognitionBoostStore::merge(const RecognitionBoostExtraction& extraction,
                                  const RecognitionBoostPendingRevision& revision,
                                  const std::string& revisedText) {
    if (!enabled()) return;
    std::lock_guard guard(lock_);
    mergeLocked(extraction, revision, revisedText);
}

namespace {

// Ids are written as upper-case UUID text. An id that is not a UUID would make the whole file
// unreadable at the next load (and every learned word would be moved aside), so it gets a fresh one.
std::string storableId(const std::string& id) {
    if (!isUuid(id)) return makeUuid();
    std::string upper = id;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

}  // namespace

void RecognitionBoostStore::mergeLocked(const RecognitionBoostExtraction& extraction,
                                        const RecognitionBoostPendingRevision& revisionIn,
                                        const std::string& revisedText) {
    RecognitionBoostPendingRevision revision = revisionIn;
    revision.id = storableId(revision.id);
    for (auto& segment : revision.segments)
        segment.id = storableId(segment.id);
    RecognitionBoostFile content = load();
    const TimePoint t = now();
    // Must come before the merge: a candidate last seen 91 days ago is dropped and starts again at
    // count 1, where otherwise the new sighting would raise it to 2 and activate it. The number
    // removed is not needed, as the save below happens either way.
    rb_rules::removeExpiredHotwords(content, t);
    rb_rules::merge(content, extraction, revision, revisedText, t);
    save(content);
    // The totals describe the content in memory and are logged whether or not the save went
    // through.
    debugLog("[RecognitionBoost] merge hotwords=" + std::to_string(extraction.hotwords.size()) +
             " total=" + std::to_string(content.hotwords.size()) +
             " revisions=" + std::to_string(content.revisions.size()));
}

// Works with the switch off too. Learned covers candidates as well: 3 active words and 2
// candidates give learned 5, active 3.
RecognitionBoostStore::Counts RecognitionBoostStore::counts() {
    std::lock_guard guard(lock_);
    RecognitionBoostFile content = load();
    const TimePoint t = now();
    if (rb_rules::removeExpiredHotwords(content, t) > 0) {
        content.updatedAt = t;
        save(content);
    }
    Counts c;
    c.learned = static_cast<long>(content.hotwords.size());
    for (const auto& h : content.hotwords)
        if (h.state == RecognitionBoostHotwordState::active) ++c.active;
    return c;
}

// Tests only that the file exists, so an empty or undecodable one counts as data. With the error
// code, a failed check gives false instead of throwing.
bool RecognitionBoostStore::hasData() {
    std::lock_guard guard(lock_);
    std::error_code ec;
    return std::filesystem::exists(fileURL_, ec);
}

// The inner block releases lock_ before the notification. The signal is posted even when there was
// no file to remove, and the next load() that finds none starts with fresh content.
void RecognitionBoostStore::clear() {
    {
        std::lock_guard guard(lock_);
        std::error_code ec;
        std::filesystem::remove(fileURL_, ec);
    }
    postChange();
    debugLog("[RecognitionBoost] cleared");
}

}  // namespace kh
