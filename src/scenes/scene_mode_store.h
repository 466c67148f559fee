#pragma once
// The user's scene modes: loaded from the scene-mode document (falling back to its backup, then to
// the default modes with the older per-application bindings migrated), repaired after structural
// changes, and written back whole after every change. Used on the main thread; the encoding, the
// backup copy and the atomic write of each change run on a worker of their own. A write that fails
// (a full or read-only disk) keeps the state pending: it is written again at the next change, on
// a timer and at flush() (the quit), and the failure is told once to `OwnedFileProblems`.
// A document with more modes than the limit stays in place; a copy of it is kept beside it
// ("<name>.over-limit-<stamp>"), once for each content.
//
// The document and its backup follow the rule for owned files (base/owned_file.h): one that is
// read but too large or does not decode is moved aside before anything is written; one that
// exists but cannot be read is left as it is, and then the store writes nothing for the rest of
// the run. `lastError` says so, in the interface language.
//
// Sizes are chosen together so that the store can always read what it writes: one mode as written
// (alone in a document) is at most kMaxModeBytes, so 32 modes stay far below the read cap of the
// document; an import file may be as large as an export of 32 such modes. Documents of older
// builds with larger modes are still read whole, up to the read cap.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "scenes/scene_mode.h"

namespace kh {

class SerialQueue;
class SettingsStore;
struct OwnedFileProblem;

enum class SceneModeDocumentErrorKind {
    decoding,
    unsupportedSchema,
    invalidMode,
    emptyDocument,
    tooManyModes,
    duplicateModeID,
    modeTooLarge,      // one mode as written would pass kMaxModeBytes (reason: its title)
    documentTooLarge,  // the document as written would pass kMaxDocumentBytes
};

struct SceneModeDocumentError {
    SceneModeDocumentErrorKind kind = SceneModeDocumentErrorKind::decoding;
    std::int64_t version = 0;  // unsupportedSchema
    std::string reason;        // invalidMode reason, the decoder's description, or the mode's title
    // The user-facing description ("Unsupported scene schema version: 2", ...); the two size
    // limits are described in the interface language.
    std::string description() const;
    bool operator==(const SceneModeDocumentError&) const = default;
};

struct SceneModeDecodeResult {
    std::optional<SceneModeDocument> document;
    std::optional<SceneModeDocumentError> error;
};

// A decoded import readied off the main thread: fresh ids where the store's were taken, and the
// size as written of each mode of `document.modes` (0 for a built-in mode, which is not imported).
struct SceneModePreparedImport {
    SceneModeDocument document;
    std::vector<std::size_t> writtenSizes;
};

struct SceneModeImportResult {
    std::optional<int> added;  // how many modes were added; absent on failure
    std::optional<SceneModeDocumentError> error;
};

class SceneModeStore : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxModes = 32;
    static constexpr std::size_t kMaxTitleBytes = 24;
    static constexpr std::size_t kMaxLineBytes = 48;
    // One mode as written, alone in a document (what exporting it alone gives).
    static constexpr std::size_t kMaxModeBytes = 256u << 10;
    // The read cap of the document and of its backup; also what a written document may reach.
    static constexpr std::size_t kMaxDocumentBytes = 64u << 20;
    // The largest import file: an export of 32 modes within kMaxModeBytes, with room to spare.
    static constexpr std::size_t kMaxImportBytes = kMaxModes * kMaxModeBytes + (1u << 20);
    static constexpr const char* kLegacyBindingsKey = "sceneModeAppBindings.v1";

    // Loads at once (and on the fallback path writes the defaults). Absent file: the default one.
    explicit SceneModeStore(SettingsStore& defaults, std::optional<std::filesystem::path> file = std::nullopt,
                            QObject* parent = nullptr);
    ~SceneModeStore() override;  // writes what is still waiting

    static std::filesystem::path defaultFileURL();  // <data>/SceneModes/scene-modes.json
    const std::filesystem::path& fileURL() const { return file_; }
    std::filesystem::path backupURL() const;

    const std::vector<SceneModeDefinition>& modes() const { return modes_; }
    // What the user should know, in the interface language: the last failed write or refused
    // change (until a later write succeeds), else what happened to an unusable document at start.
    std::optional<std::string> lastError() const;
    int enabledCount() const;

    std::optional<SceneModeDefinition> addMode();
    std::optional<SceneModeDefinition> duplicate(const std::string& id);
    void restoreBuiltIn(const std::string& id);
    void move(const std::string& id, int offset);
    void deleteMode(const std::string& id);
    void setEnabled(bool enabled, const std::string& id);
    void update(SceneModeDefinition definition);
    void bind(const std::string& appName, const std::string& bundleIdentifier, const std::string& modeId);
    // Merges the custom modes of a document `decodeAndValidate` accepted and `prepareImport` made
    // ready (off the main thread): each mode brings its size as written, so nothing is encoded
    // here but for a mode whose id had to change since. A document that would take the list past
    // 32 modes, or a mode or the document past its size limit, changes nothing and reports why.
    SceneModeImportResult importDocument(SceneModePreparedImport prepared);
    // For tests: the whole import of a document's bytes in one step on the calling thread, by the
    // road the scene manager takes in its steps (decodeAndValidate, prepareImport, importDocument).
    SceneModeImportResult importData(const std::string& bytes);
    // Readies a decoded document for `importDocument` on any thread: a mode whose id is one of
    // `takenIds` (the store's ids when the import began) or repeats in the file gets a fresh id,
    // and each mode's size as written is measured.
    static SceneModePreparedImport prepareImport(SceneModeDocument document, std::set<std::string> takenIds);
    // An export in two halves: the chosen modes (all when absent), copied, and their document,
    // which any thread may make (the store's own file is written the same way): pretty-printed with
    // sorted keys. Never throws: text that is not UTF-8 is written with U+FFFD in place of the bad
    // bytes.
    std::vector<SceneModeDefinition> modesToExport(const std::optional<std::set<std::string>>& modeIDs) const;
    static std::string exportDocument(std::span<const SceneModeDefinition> modes);
    // For tests: both halves in one step.
    std::string exportData(const std::optional<std::set<std::string>>& modeIDs = std::nullopt) const;

    // Blocks until every change made so far is on disk and its outcome is in `lastError`; a state
    // whose write failed is tried once more.
    void flush();
    // For tests: how long a failed write waits before it is tried again without a new change.
    void setRetryInterval(std::chrono::milliseconds interval);

    static SceneModeDecodeResult decodeAndValidate(const std::string& bytes);
    // Repairs a list: order, unique ids, at most 32 modes with both built-in modes present,
    // normalised copy, valid actions, each application bound once (ignoring case). `droppedForRoom`
    // (optional) counts the modes that gave way to the limit.
    static std::vector<SceneModeDefinition> sanitized(std::vector<SceneModeDefinition> modes,
                                                      std::size_t* droppedForRoom = nullptr);
    // The bytes of `mode` written alone in a document, as the store writes it.
    static std::size_t writtenBytes(const SceneModeDefinition& mode);

    // The device catalogue lookup the default modes are built with.
    static SceneModeDefinition::CopyLookup catalogueLookup();

signals:
    void modesChanged();

private:
    struct Writer;

    void load();
    std::vector<SceneModeDefinition> migratedDefaults() const;
    void persist();
    void submitSnapshot();
    void postWrite();
    void retryWrite();
    void applyWrites();
    void noteProblem(const OwnedFileProblem& problem, bool backup);
    void refuse(std::string message);
    // `mode` repaired on its own, as in a list of its own: written, it takes at least the room it
    // takes in the list (where a binding that an earlier mode holds is dropped).
    static SceneModeDefinition repairedAlone(const SceneModeDefinition& mode);
    // Why `changed` (`bytes` as written, `previousBytes` before the change) may not be stored.
    std::optional<SceneModeDocumentError> sizeProblem(const SceneModeDefinition& changed, std::size_t bytes,
                                                      std::size_t previousBytes) const;
    void normalizeOrder();
    void publish(std::vector<SceneModeDefinition> modes);
    std::int64_t nextOrder() const;
    SceneModeDefinition* find(const std::string& id);

    SettingsStore& defaults_;
    std::filesystem::path file_;
    std::vector<SceneModeDefinition> modes_;
    std::optional<std::string> error_;   // failed write or refused change
    std::uint64_t errorGeneration_ = 0;  // writes after this one clear error_
    bool errorFromWrite_ = false;        // error_ is a failed write (its retry clears it too)
    std::vector<std::string> notices_;   // unusable files found at start or while writing
    bool writesBlocked_ = false;         // the document exists but cannot be read
    std::size_t documentBytes_ = 0;      // size of the document as last read or written (about)
    std::uint64_t generation_ = 0;       // of the latest state handed to the writer
    bool snapshotDue_ = false;           // a change waits for the end of this event-loop turn
    std::shared_ptr<Writer> writer_;
    std::unique_ptr<SerialQueue> queue_;
    QTimer retryTimer_;
};

}  // namespace kh
