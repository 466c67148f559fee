/*
 * Holds the recognition records in memory and mirrors them to a JSON file. A change edits the
 * list, calls save() and then emits recordsChanged; save() encodes the whole list and offers it to
 * Writer, whose job runs on a serial queue and reports back to the manager, which starts the retry
 * timer after a failure. Writer is shared between the manager and the queued jobs, and its mutex
 * guards the state both threads touch. Records dropped by the limit or by clearing go to a second
 * queue that deletes their audio. The constructor loads the file last, and flush() drains both
 * queues.
 */
#include "voice/history/recognition_history_manager.h"

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/ids_time.h"
#include "base/serial_queue.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "voice/recognition_record_json.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

void historyLog(const std::string& line) {
    DebugLog::log("[History] " + line);
}

bool isUnfinished(ProcessingPhase p) {
    return p == ProcessingPhase::receiving || p == ProcessingPhase::asrProcessing ||
           p == ProcessingPhase::llmProcessing;
}

// Applies the restart rule; true when a record changed.
bool failUnfinished(std::vector<RecognitionRecord>& records) {
    bool changed = false;
    for (auto& r : records) {
        if (!isUnfinished(r.phase)) continue;
        r.phase = ProcessingPhase::failed;
        r.isSuccess = false;
        // A message the record already carries is more specific and is kept.
        if (!r.errorMessage) r.errorMessage = AppL10n::tr("未完成(应用重启)");
        changed = true;
    }
    return changed;
}

std::optional<std::vector<RecognitionRecord>> decode(const std::string& bytes) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // and ends as nullopt.
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return recognitionRecordsFromJson(json);
}

// A record's audio file in `dir`: its upper-case UUID; empty for an id that is not a UUID.
fs::path audioFileIn(const fs::path& dir, const std::string& id) {
    if (!isUuid(id)) return {};
    std::string name = id;
    // The parameter is unsigned char because toupper is undefined for negative char values.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return dir / (name + ".wav");
}

RecognitionRecord newRecord(RecognitionSource source, std::optional<std::string> sourceName) {
    RecognitionRecord r;
    r.id = makeUuid();
    r.timestamp = std::chrono::time_point_cast<std::chrono::seconds>(Clock::instance().now());
    r.source = source;
    r.sourceName = std::move(sourceName);
    // A new record counts as successful until something marks it failed; the phase tells that it
    // is still running.
    r.isSuccess = true;
    r.hasWavData = false;
    r.phase = ProcessingPhase::receiving;
    return r;
}

}  // namespace

// The worker's side: the latest encoded list waits in `pending` until a write of it succeeds;
// lists handed over while a write runs replace one another, so the file always ends with the last.
struct RecognitionHistoryManager::Writer {
    fs::path file;
    std::mutex mutex;
    std::optional<std::string> pending;
    std::uint64_t generation = 0;  // of `pending`
    // True from the claim until the job starts, not until its write ends, so a list offered during
    // a running write gets a job of its own.
    bool jobWaiting = false;
    bool failing = false;

    // True when the caller should post a job (none waits yet).
    bool offer(std::string text) {
        std::lock_guard lock(mutex);
        pending = std::move(text);
        ++generation;
        return claim();
    }
    // True when a list waits and no job does; the caller posts one.
    bool claimRetry() {
        std::lock_guard lock(mutex);
        // The test for a list comes first because claim() sets jobWaiting. Claiming with nothing
        // pending would leave the flag set with no job posted, and later offers would then post
        // none.
        return pending && claim();
    }
    bool isFailing() {
        std::lock_guard lock(mutex);
        return failing;
    }
    // The worker: writes the latest list.
    void writeLatest() {
        std::string text;
        std::uint64_t taken = 0;
        {
            std::lock_guard lock(mutex);
            // Cleared under the same lock that copies the list: an earlier offer is part of this
            // copy, a later one posts a new job.
            jobWaiting = false;
            // Happens when a retry was claimed during a running write that then succeeded and
            // emptied `pending`.
            if (!pending) return;
            // A copy, not a move, because the list has to stay pending if the write fails.
            text = *pending;
            taken = generation;
        }
        // The lock is not held during the write, so offer() on the main thread does not wait for
        // the disk.
        const WriteResult r = writeFileAtomically(file, text);
        bool failingBefore = false;
        {
            std::lock_guard lock(mutex);
            failingBefore = failing;
            failing = !r.ok;
            // The list is let go only if it is still the one written. With `taken` at 5 and
            // `generation` at 6, a newer list arrived meanwhile and stays for the next job.
            if (r.ok && generation == taken) pending.reset();
        }
        if (r.ok) {
            OwnedFileProblems::writeSucceeded(file);
            return;
        }
        // Only the first failure in a row is logged; a success resets `failing`, so the next
        // failure is logged again.
        if (!failingBefore) historyLog("history write failed: " + r.error + "; tried again later");
        OwnedFileProblems::writeFailed(file, r.error);
    }

private:
    bool claim() {
        if (jobWaiting) return false;
        jobWaiting = true;
        return true;
    }
};

RecognitionHistoryManager::RecognitionHistoryManager(SettingsStore& settings, QObject* parent)
    : RecognitionHistoryManager(AppPaths::dataDir() / "history.json", AppPaths::dataDir() / "audio", settings,
                                parent) {}

// owned_ is built from the member fileURL_, not from the moved-from argument, so fileURL_ has to
// stay declared before it.
RecognitionHistoryManager::RecognitionHistoryManager(fs::path fileURL, fs::path audioDir,
                                                     SettingsStore& settings, QObject* parent)
    : QObject(parent),
      writer_(std::make_shared<Writer>()),
      queue_(std::make_unique<SerialQueue>("HistoryWrite")),
      fileURL_(std::move(fileURL)),
      owned_(fileURL_, 64u << 20, "[History]", OwnedFile::TooLarge::leave),
      audioDir_(std::move(audioDir)),
      settings_(settings) {
    // Errors are ignored here: a missing folder shows up later as a failed write, which is handled
    // there.
    std::error_code ec;
    fs::create_directories(fileURL_.parent_path(), ec);
    fs::create_directories(audioDir_, ec);
    // Must be set before load(), which can already post a write when it fails unfinished records.
    writer_->file = fileURL_;
    retryTimer_.setInterval(std::chrono::seconds(10));
    // A tick has three outcomes: a list waits without a job and one is posted; nothing is failing
    // and the timer stops; or a job is already queued after a failure and the timer keeps running.
    connect(&retryTimer_, &QTimer::timeout, this, [this] {
        if (writer_->claimRetry())
            startWrite();
        else if (!writer_->isFailing())
            retryTimer_.stop();
    });
    // What is still waiting reaches the disk before the application ends.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
    load();
}

RecognitionHistoryManager::~RecognitionHistoryManager() {
    flush();
}

void RecognitionHistoryManager::startWrite() {
    // The job holds the shared Writer and works on that alone, so the worker does not touch the
    // manager's members; the manager is reached only through the posted callback.
    queue_->post([writer = writer_, self = static_cast<QObject*>(this)] {
        writer->writeLatest();
        postTo(self, [self] {
            if (auto* history = qobject_cast<RecognitionHistoryManager*>(self)) history->writeFinished();
        });
    });
}

void RecognitionHistoryManager::writeFinished() {
    // start() on a running timer would begin the interval again, so repeated failures could keep
    // pushing the next try away.
    if (writer_->isFailing() && !retryTimer_.isActive()) retryTimer_.start();
}

void RecognitionHistoryManager::flush() {
    // The removal queue does not exist until the first records are dropped.
    if (removals_) removals_->drain();
    queue_->drain();
    // The quit's attempt at a list whose write failed.
    if (writer_->claimRetry()) {
        startWrite();
        queue_->drain();
    }
}

void RecognitionHistoryManager::setRetryInterval(std::chrono::milliseconds interval) {
    retryTimer_.setInterval(interval);
}

std::int64_t RecognitionHistoryManager::maxRecords() const {
    const std::int64_t v = settings_.intValue("maxHistoryRecords", kDefaultMaxRecords);
    // Zero is a valid limit and keeps no records; -1 gives 200.
    return v < 0 ? kDefaultMaxRecords : v;
}

fs::path RecognitionHistoryManager::audioFile(const std::string& id) const {
    return audioFileIn(audioDir_, id);
}

void RecognitionHistoryManager::load() {
    const auto bytes = owned_.load();
    if (!bytes) {
        // No bytes can mean that there is no file yet or that it could not be read; mayWrite()
        // tells the two apart, and only the second blocks saving.
        fileUnread_ = !owned_.mayWrite();
        if (fileUnread_)
            historyLog("history file cannot be read; it is kept and not written until it can be read");
        return;
    }
    auto decoded = decode(*bytes);
    if (!decoded) {
        owned_.reject("recognition history does not decode");
        fileUnread_ = !owned_.mayWrite();
        return;
    }
    records_ = std::move(*decoded);
    // Written back only if a record was changed, so an ordinary start causes no write.
    if (failUnfinished(records_)) save();
}

// Called by save() before each write. While the file stays unusable, changes live in memory only;
// once it can be read, its records are merged in, so the next write does not lose them.
bool RecognitionHistoryManager::recoverUnreadFile() {
    if (!fileUnread_) return true;
    if (const auto bytes = owned_.load()) {
        if (auto decoded = decode(*bytes)) {
            // Records of the file that this run does not know yet go behind the newer ones.
            failUnfinished(*decoded);
            for (auto& r : *decoded) {
                // For an id in both lists the record in memory wins, as it holds this run's
                // changes.
                const bool known = std::any_of(records_.begin(), records_.end(),
                                               [&](const RecognitionRecord& m) { return m.id == r.id; });
                if (!known) records_.push_back(std::move(r));
            }
            // The merge can add records the listeners have not seen, so they are told here as well
            // as by the change that led to the save.
            emit recordsChanged();
        } else {
            owned_.reject("recognition history does not decode");
        }
    }
    // Asked again after either branch: a rejected file that no longer blocks writing lets this
    // save go ahead.
    fileUnread_ = !owned_.mayWrite();
    return !fileUnread_;
}

// The pointer lasts only until records_ changes. save() can append recovered records and so
// reallocate the vector, which is why callers finish using the pointer before they call it.
RecognitionRecord* RecognitionHistoryManager::find(const std::string& id) {
    for (auto& r : records_)
        if (r.id == id) return &r;
    return nullptr;
}

void RecognitionHistoryManager::save() {
    if (!recoverUnreadFile()) return;
    std::string text;
    try {
        // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw
        // and the whole list would go unsaved.
        text = toJson(records_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return;
    }
    // When offer() returns false, a job is already queued and will pick up this list.
    if (writer_->offer(std::move(text))) startWrite();
}

void RecognitionHistoryManager::addInFront(RecognitionRecord record) {
    // maxRecords() returns no negative number, so the cast cannot wrap to a huge limit.
    const auto limit = static_cast<std::size_t>(maxRecords());
    if (records_.size() < limit) {
        records_.insert(records_.begin(), std::move(record));
        save();
        return;
    }
    // Full: the kept list is built anew from the record and the newest `limit - 1` (one pass
    // over what stays), and the old list goes to the removal worker whole, so what this thread
    // does follows the limit, never the history's size.
    std::vector<RecognitionRecord> kept;
    kept.reserve(limit);
    std::vector<RecognitionRecord> droppedNew;
    if (limit > 0) {
        kept.push_back(std::move(record));
        // With a limit of 200 and 200 records, old records 0 to 198 move behind the new one and
        // 199 is dropped. If the limit was lowered to 50, 0 to 48 move and the other 151 go. The
        // list holds at least `limit` records here, so the range stays inside it.
        std::move(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(limit - 1),
                  std::back_inserter(kept));
    } else {
        droppedNew.push_back(std::move(record));
    }
    // From here on `kept` is the old list, and its first limit - 1 entries are moved-from shells.
    // The start index passed to dropRecords() must skip them, since they stand for records that
    // live on.
    std::swap(records_, kept);
    // With a limit of 0 the new record is dropped at once, together with audio it may already
    // have.
    if (!droppedNew.empty()) dropRecords(std::move(droppedNew), 0);
    dropRecords(std::move(kept), limit > 0 ? limit - 1 : 0);
    save();
}

void RecognitionHistoryManager::changed() {
    emit recordsChanged();
}

bool RecognitionHistoryManager::writeAudio(const std::string& id, const std::string& wav) {
    const fs::path file = audioFile(id);
    if (file.empty()) return false;
    std::error_code ec;
    // Made again before each write, in case the folder was removed while the application ran.
    fs::create_directories(audioDir_, ec);
    const auto r = writeFileAtomically(file, wav);
    if (!r.ok) historyLog("audio write failed: " + r.error);
    return r.ok;
}

// An empty function restores the normal removal. Jobs already posted keep the function they
// captured.
void RecognitionHistoryManager::setAudioRemovalForTesting(std::function<void(const fs::path&)> remove) {
    removeFile_ =
        remove ? std::make_shared<const std::function<void(const fs::path&)>>(std::move(remove)) : nullptr;
}

void RecognitionHistoryManager::dropRecords(std::vector<RecognitionRecord> old, std::size_t from) {
    if (from >= old.size()) return;
    // The files are named by record ids, which are never used again, so a record added meanwhile
    // never loses its audio. The records themselves are let go on the worker too: tens of
    // thousands of them take a while to free.
    if (!removals_) removals_ = std::make_unique<SerialQueue>("HistoryAudioRemoval");
    // The folder and the removal function are captured by value, so the job does not read the
    // manager's members from its thread; it is mutable so that it can free `old` itself.
    removals_->post([old = std::move(old), from, dir = audioDir_, remove = removeFile_]() mutable {
        for (auto it = old.begin() + static_cast<std::ptrdiff_t>(from); it != old.end(); ++it) {
            if (!it->hasWavData) continue;
            const fs::path file = audioFileIn(dir, it->id);
            if (file.empty()) continue;
            if (remove) {
                (*remove)(file);
                continue;
            }
            std::error_code ec;
            fs::remove(file, ec);  // a failure is ignored
        }
        // clear() would keep the vector's storage; the swap releases it inside the job.
        std::vector<RecognitionRecord>().swap(old);
    });
}

RecognitionRecord RecognitionHistoryManager::addPendingRecord(RecognitionSource source,
                                                              std::optional<std::string> sourceName) {
    RecognitionRecord r = newRecord(source, std::move(sourceName));
    // A copy goes into the list because the caller needs the id for its later updates. If the
    // limit is 0 the record is already gone, and those updates find nothing.
    addInFront(r);
    changed();
    return r;
}

void RecognitionHistoryManager::addRecord(RecognitionRecord record) {
    addInFront(std::move(record));
    changed();
}

void RecognitionHistoryManager::addFailedRecord(RecognitionSource source,
                                                std::optional<std::string> sourceName, std::string error,
                                                std::optional<std::string> wavData) {
    RecognitionRecord r = newRecord(source, std::move(sourceName));
    r.isSuccess = false;
    r.errorMessage = std::move(error);
    r.hasWavData = wavData.has_value();
    r.phase = ProcessingPhase::failed;
    // The audio is written before the record enters the list, so if the limit drops the record at
    // once, the removal job comes after the file exists.
    if (wavData) writeAudio(r.id, *wavData);
    addInFront(std::move(r));
    changed();
}

void RecognitionHistoryManager::removeRecord(const std::string& id) {
    const auto it = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r.id == id; });
    if (it == records_.end()) return;
    records_.erase(it);
    save();
    changed();
}

void RecognitionHistoryManager::markFailed(const std::string& id, std::string error,
                                           std::optional<std::string> wavData) {
    RecognitionRecord* r = find(id);
    // An id no longer in the list, for example one trimmed while its recognition ran, is ignored
    // without a write or a signal. The other updates by id do the same.
    if (!r) return;
    r->isSuccess = false;
    r->errorMessage = std::move(error);
    r->phase = ProcessingPhase::failed;
    // Without new audio, hasWavData keeps its value, so a recording stored earlier stays
    // available.
    if (wavData) {
        writeAudio(r->id, *wavData);
        r->hasWavData = true;
    }
    save();
    changed();
}

void RecognitionHistoryManager::setHasWav(const std::string& id, bool hasWav) {
    RecognitionRecord* r = find(id);
    if (!r) return;
    r->hasWavData = hasWav;
    save();
    changed();
}

void RecognitionHistoryManager::updatePhase(const std::string& id, ProcessingPhase phase) {
    RecognitionRecord* r = find(id);
    if (!r) return;
    r->phase = phase;
    save();
    changed();
}

void RecognitionHistoryManager::updateWithASRResult(const std::string& id, const std::string& text,
                                                    ProcessingPhase nextPhase, const std::string& method) {
    RecognitionRecord* r = find(id);
    if (!r) return;
    r->text = text;
    // Both texts start out equal; updateRecordDetails() can replace finalText afterwards, so it
    // has to be called after this method for its value to last.
    r->finalText = text;
    r->phase = nextPhase;
    r->isSuccess = true;
    // An empty method leaves the one recorded earlier.
    if (!method.empty()) r->asrMethod = method;
    save();
    changed();
}

// Replaces the detail fields as a block, so a caller passes the full set, not just what changed.
// The record's `text`, phase and success flag are left alone.
void RecognitionHistoryManager::updateRecordDetails(const std::string& id,
                                                    const RecognitionRecordDetails& d) {
    RecognitionRecord* r = find(id);
    if (!r) return;
    r->rawText = d.rawText;
    r->itnText = d.itnText;
    r->programmingText = d.programmingText;
    r->finalText = d.finalText;
    r->asrEngineName = d.asrEngineName;
    r->postprocessStrategy = d.postprocessStrategy;
    r->hotwordCount = d.hotwordCount;
    r->usedProjectHotwords = d.usedProjectHotwords;
    r->usedLearnedHotwords = d.usedLearnedHotwords;
    r->audioId = d.audioId;
    r->llmText = d.llmText;
    r->llmMs = d.llmMs;
    r->llmModel = d.llmModel;
    r->llmError = d.llmError;
    save();
    changed();
}

void RecognitionHistoryManager::markCompleted(const std::string& id) {
    RecognitionRecord* r = find(id);
    if (!r) return;
    r->phase = ProcessingPhase::completed;
    r->isSuccess = true;
    save();
    changed();
}

void RecognitionHistoryManager::prepareForRetry(const std::string& id) {
    RecognitionRecord* r = find(id);
    if (!r) return;
    r->phase = ProcessingPhase::asrProcessing;
    // updateRecordWithRetryError() relies on this value, as it does not set the flag itself. The
    // old text is also kept while the retry runs.
    r->isSuccess = true;
    r->errorMessage.reset();
    save();
    changed();
}

// Ends a retry in the completed phase directly, with no markCompleted() needed.
void RecognitionHistoryManager::updateRecordWithRetryResult(const std::string& id, const std::string& text) {
    RecognitionRecord* r = find(id);
    if (!r) return;
    r->text = text;
    r->finalText = text;
    r->phase = ProcessingPhase::completed;
    r->isSuccess = true;
    r->errorMessage.reset();
    save();
    changed();
}

void RecognitionHistoryManager::updateRecordWithRetryError(const std::string& id, std::string error) {
    RecognitionRecord* r = find(id);
    if (!r) return;
    // The phase tells the failure; the success flag stays as the retry set it, so a text the
    // record already held keeps counting as the user's (dialog context).
    r->errorMessage = std::move(error);
    r->phase = ProcessingPhase::failed;
    save();
    changed();
}

void RecognitionHistoryManager::clearAll() {
    // The exchange leaves records_ empty before save() encodes it, and index 0 covers the audio of
    // the whole old list.
    dropRecords(std::exchange(records_, {}), 0);
    save();
    changed();
}

}  // namespace kh
