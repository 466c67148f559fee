#pragma once
// The learned-correction store: one JSON file ("recognition-boost.json" in the application
// support folder) read, changed and written back under one lock by every operation; nothing is
// cached in memory. A file that fails to decode is moved aside and the store starts empty; one
// that cannot be read (no permission, too large) stays where it is and is never written over.

#include <QObject>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/owned_file.h"
#include "recognition_boost/boost_types.h"

namespace kh {
class Clock;
class SettingsStore;

class RecognitionBoostStore final : public QObject {
    Q_OBJECT
public:
    struct Counts {
        long learned = 0;
        long active = 0;
        bool operator==(const Counts&) const = default;
    };

    // Without a file the store uses recognition-boost.json in AppPaths::dataDir(). Without a clock
    // or settings it uses the process-wide ones. Touches no file.
    explicit RecognitionBoostStore(std::optional<std::filesystem::path> fileURL = std::nullopt,
                                   Clock* clock = nullptr, SettingsStore* settings = nullptr,
                                   QObject* parent = nullptr);

    // The process-wide store, made at first use.
    static RecognitionBoostStore& shared();

    const std::filesystem::path& fileURL() const { return fileURL_; }
    // The store's lock, for callers that use the ...Locked operations. Not recursive.
    std::mutex& lock() { return lock_; }

    std::vector<std::string> activeHotwords(long limit);
    // For tests: takes the lock itself (the program calls activeHotwordRecordsLocked).
    std::vector<StoredRecognitionHotword> activeHotwordRecords(long limit);
    std::vector<StoredRecognitionHotword> activeHotwordRecordsLocked(long limit);
    // For tests: takes the lock itself (the program calls markHotwordsUsedLocked).
    void markHotwordsUsed(const std::vector<std::string>& words, TimePoint date);
    void markHotwordsUsedLocked(const std::vector<std::string>& words, TimePoint date);
    void merge(const RecognitionBoostExtraction& extraction, const RecognitionBoostPendingRevision& revision,
               const std::string& revisedText);
    void mergeLocked(const RecognitionBoostExtraction& extraction,
                     const RecognitionBoostPendingRevision& revision, const std::string& revisedText);
    Counts counts();
    bool hasData();
    void clear();

signals:
    // "RecognitionBoostDataFileDidChange": queued to this object's thread after every successful
    // save and after every clear.
    void dataFileDidChange();

private:
    RecognitionBoostFile load();
    bool save(const RecognitionBoostFile& content);
    TimePoint now() const;
    bool enabled() const;
    void postChange();

    std::filesystem::path fileURL_;
    OwnedFile owned_;  // read at every load, under the lock
    Clock* clock_;
    SettingsStore* settings_;
    std::mutex lock_;
};

}  // namespace kh
