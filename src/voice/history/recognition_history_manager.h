#pragma once
// The recognition history: every utterance's record, newest first, kept as one compact JSON file
// ("history.json", written atomically at every change) and, for records that may be retried, one
// WAV file per record in the "audio" folder, named by the record's upper-case UUID.
//
// Lives on the main thread. The history file is written on a serial worker of its own (a hung
// disk never stops the window): each change hands the encoded list over, the worker writes the
// latest one, in order. A write that fails (a full or read-only disk) keeps that list pending: it
// is written again at the next change, on a timer and at flush() (the application's quit and the
// destructor), and the failure is told once to `OwnedFileProblems`. Audio files are written at
// once. The audio files of records that a trim or clearAll() drops are removed on a second worker
// (thousands of files after a lowered limit take seconds), so neither the window nor the list's
// own writes wait for them; the dropped records are freed there too, and a new record is put in
// front of a full list by building the kept list anew, so adding one costs the limit's size on
// the main thread, never the history's. No operation reports a failure: the list in memory is the truth for
// the running process.
// A history file that cannot be decoded is moved
// aside (never overwritten); one that exists but cannot be read (or is too large), or could not
// be moved aside, stays untouched and is not written until it can be read.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/owned_file.h"
#include "voice/voice_types.h"

namespace kh {

class Clock;
class SerialQueue;
class SettingsStore;

// The fourteen detail fields of a record, each optional (absent clears the field).
struct RecognitionRecordDetails {
    std::optional<std::string> rawText, itnText, programmingText, finalText, asrEngineName,
        postprocessStrategy;
    std::optional<std::int64_t> hotwordCount;
    std::optional<bool> usedProjectHotwords, usedLearnedHotwords;
    std::optional<std::string> audioId, llmText;
    std::optional<std::int64_t> llmMs;
    std::optional<std::string> llmModel, llmError;
};

class RecognitionHistoryManager : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kDefaultMaxRecords = 200;

    // The application's folders: AppPaths::dataDir()/history.json and .../audio.
    explicit RecognitionHistoryManager(SettingsStore& settings, QObject* parent = nullptr);
    RecognitionHistoryManager(std::filesystem::path fileURL, std::filesystem::path audioDir,
                              SettingsStore& settings, QObject* parent = nullptr);
    ~RecognitionHistoryManager() override;  // flushes

    const std::vector<RecognitionRecord>& records() const { return records_; }
    const std::filesystem::path& fileURL() const { return fileURL_; }
    const std::filesystem::path& audioDir() const { return audioDir_; }
    // Where a record's audio lives; empty for an id that is not a UUID.
    std::filesystem::path audioFile(const std::string& id) const;
    // "maxHistoryRecords", read afresh at every trim (negative values read as the default).
    std::int64_t maxRecords() const;

    RecognitionRecord addPendingRecord(RecognitionSource source, std::optional<std::string> sourceName);
    void addRecord(RecognitionRecord record);
    void addFailedRecord(RecognitionSource source, std::optional<std::string> sourceName, std::string error,
                         std::optional<std::string> wavData);
    void removeRecord(const std::string& id);
    void markFailed(const std::string& id, std::string error, std::optional<std::string> wavData);
    void setHasWav(const std::string& id, bool hasWav);
    void updatePhase(const std::string& id, ProcessingPhase phase);
    void updateWithASRResult(const std::string& id, const std::string& text, ProcessingPhase nextPhase,
                             const std::string& method);
    void updateRecordDetails(const std::string& id, const RecognitionRecordDetails& details);
    void markCompleted(const std::string& id);
    void prepareForRetry(const std::string& id);
    void updateRecordWithRetryResult(const std::string& id, const std::string& text);
    void updateRecordWithRetryError(const std::string& id, std::string error);
    void clearAll();

    void save();
    // Blocks until every list handed over is written, or its write failed again after one more
    // attempt, and every audio removal handed over is done (the quit).
    void flush();
    // For tests: what removes one audio file on the removal worker (std::filesystem::remove when unset).
    void setAudioRemovalForTesting(std::function<void(const std::filesystem::path&)> remove);
    // For tests: how long a failed write waits before it is tried again without a new change.
    void setRetryInterval(std::chrono::milliseconds interval);

signals:
    void recordsChanged();

private:
    void load();
    RecognitionRecord* find(const std::string& id);
    bool writeAudio(const std::string& id, const std::string& wav);
    // Puts a new record in front and applies the limit.
    void addInFront(RecognitionRecord record);
    // Hands a list that is let go to the removal worker: the audio files of its records from
    // `from` on are removed there, and the list is freed there.
    void dropRecords(std::vector<RecognitionRecord> old, std::size_t from);
    // Retries a read that failed at start; false while the file still cannot be read.
    bool recoverUnreadFile();
    void changed();
    // Posts a write job unless one waits already.
    void startWrite();
    void writeFinished();

    struct Writer;
    std::shared_ptr<Writer> writer_;
    std::unique_ptr<SerialQueue> queue_;
    std::unique_ptr<SerialQueue> removals_;  // made at the first removal
    std::shared_ptr<const std::function<void(const std::filesystem::path&)>> removeFile_;
    QTimer retryTimer_;
    std::filesystem::path fileURL_;
    OwnedFile owned_;  // reads fileURL_; read again before each write while it could not be
    std::filesystem::path audioDir_;
    SettingsStore& settings_;
    std::vector<RecognitionRecord> records_;
    bool fileUnread_ = false;  // the file exists but could not be used: do not overwrite it
};

}  // namespace kh
