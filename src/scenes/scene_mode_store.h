#pragma once
// The user's scene modes: loaded from the scene-mode document (falling back to its backup, then to
// the default modes with the older per-application bindings migrated), repaired after structural
// changes, and written back whole after every change. Main thread only.
//
// A document or backup that cannot be used is moved aside (and logged) instead of being lost at
// the next write; modes that must give way to the built-in modes leave a copy of the file aside.

#include <QObject>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scenes/scene_mode.h"

namespace kh {

class SettingsStore;

enum class SceneModeDocumentErrorKind {
    decoding,
    unsupportedSchema,
    invalidMode,
    emptyDocument,
    tooManyModes,
    duplicateModeID
};

struct SceneModeDocumentError {
    SceneModeDocumentErrorKind kind = SceneModeDocumentErrorKind::decoding;
    std::int64_t version = 0;  // unsupportedSchema
    std::string reason;        // invalidMode reason, or the decoder's description
    // The user-facing description ("Unsupported scene schema version: 2", ...).
    std::string description() const;
    bool operator==(const SceneModeDocumentError&) const = default;
};

struct SceneModeDecodeResult {
    std::optional<SceneModeDocument> document;
    std::optional<SceneModeDocumentError> error;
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
    static constexpr const char* kLegacyBindingsKey = "sceneModeAppBindings.v1";

    // Loads at once (and on the fallback path writes the defaults). Absent file: the default one.
    explicit SceneModeStore(SettingsStore& defaults, std::optional<std::filesystem::path> file = std::nullopt,
                            QObject* parent = nullptr);

    static std::filesystem::path defaultFileURL();  // <data>/SceneModes/scene-modes.json
    const std::filesystem::path& fileURL() const { return file_; }
    std::filesystem::path backupURL() const;

    const std::vector<SceneModeDefinition>& modes() const { return modes_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    int enabledCount() const;

    std::optional<SceneModeDefinition> addMode();
    std::optional<SceneModeDefinition> duplicate(const std::string& id);
    void restoreBuiltIn(const std::string& id);
    void move(const std::string& id, int offset);
    void deleteMode(const std::string& id);
    void setEnabled(bool enabled, const std::string& id);
    void update(SceneModeDefinition definition);
    void bind(const std::string& appName, const std::string& bundleIdentifier, const std::string& modeId);
    // Merges the document's custom modes. A document that would take the list past 32 modes
    // changes nothing and reports tooManyModes.
    SceneModeImportResult importData(const std::string& bytes);
    // The chosen modes (all when absent) as a pretty-printed document with sorted keys.
    std::string exportData(const std::optional<std::set<std::string>>& modeIDs = std::nullopt) const;

    static SceneModeDecodeResult decodeAndValidate(const std::string& bytes);
    // Repairs a list: order, unique ids, at most 32 modes with both built-in modes present,
    // normalised copy, valid actions, each application bound once. `droppedForRoom` (optional)
    // counts the modes that gave way to the limit.
    static std::vector<SceneModeDefinition> sanitized(std::vector<SceneModeDefinition> modes,
                                                      std::size_t* droppedForRoom = nullptr);

    // The device catalogue lookup the default modes are built with.
    static SceneModeDefinition::CopyLookup catalogueLookup();

signals:
    void modesChanged();

private:
    void load();
    std::vector<SceneModeDefinition> migratedDefaults() const;
    void persist();
    void normalizeOrder();
    void publish(std::vector<SceneModeDefinition> modes);
    std::int64_t nextOrder() const;
    SceneModeDefinition* find(const std::string& id);

    SettingsStore& defaults_;
    std::filesystem::path file_;
    std::vector<SceneModeDefinition> modes_;
    std::optional<std::string> lastError_;
};

}  // namespace kh
