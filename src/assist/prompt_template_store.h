#pragma once
// PromptTemplateStore: the list of prompt templates. At start-up it reads the packaged built-in
// templates and the user's file, merges them, moves the old pad prompt list in once and writes the
// result back; afterwards every change rewrites the whole file. Main thread only.
//
// The user's file is an owned file: one that is rejected or too large is moved aside before
// anything is written, so a file from a newer version or with one bad entry is never lost; one
// that cannot be read at all is never written during the run (the changes stay in memory and
// `lastError` says they are not saved). No write ever makes a file larger than the store reads.
// A write the disk refuses (full, read-only) stays pending: the list is written again at the next
// change, on a timer and at flush() (the quit and the destructor), and the failure is told once to
// `OwnedFileProblems`.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assist/prompt_template_document.h"
#include "base/owned_file.h"

namespace kh {

class SettingsStore;

class PromptTemplateStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kMigratedKey = "promptTemplates.migratedLegacy.v1";
    static constexpr const char* kLegacyKey = "dialixPrompts";

    // `file` absent: the default file; `builtInData` absent: the packaged resource.
    PromptTemplateStore(SettingsStore& defaults, std::optional<std::filesystem::path> file = std::nullopt,
                        std::optional<std::string> builtInData = std::nullopt, QObject* parent = nullptr);
    ~PromptTemplateStore() override;  // flushes

    const std::vector<PromptTemplateDefinition>& templates() const { return templates_; }
    // For tests: the message of the last failed change or write (English); absent after a successful write.
    std::optional<std::string> lastError() const;
    const std::optional<PromptTemplateStoreError>& lastFailure() const { return lastFailure_; }
    // What was wrong with the user's file at start-up (moved aside, or unreadable and left alone).
    const std::optional<OwnedFileProblem>& fileProblem() const { return file_.problem(); }
    std::vector<PromptTemplateDefinition> enabledTemplates() const;
    const std::filesystem::path& file() const { return file_.path(); }

    static PromptTemplateDefinition makeNewTemplate();
    void update(const PromptTemplateDefinition& t);
    void setEnabled(bool enabled, const std::string& id);
    void deleteTemplate(const std::string& id);
    void restore(const std::string& id);
    bool isBuiltIn(const std::string& id) const { return builtIns_.count(id) > 0; }

    // Writes the list again when its last write failed.
    void flush();
    // True while the list's last write failed and waits for the next attempt.
    bool writePending() const { return writePending_; }
    // For tests: how long a failed write waits before it is tried again without a new change.
    void setRetryInterval(std::chrono::milliseconds interval);

    // $XDG_DATA_HOME/KestreliaHost/PromptTemplates/templates.json
    static std::filesystem::path defaultFileURL();
    // The installed "BuiltInPromptTemplates.json", else the one of the source tree; absent when
    // neither can be read.
    static std::optional<std::string> packagedBuiltInData();

signals:
    void changed();

private:
    // Takes `next` as the list and writes it, unless its file would be too large to read back
    // (then the change is refused and the list stays as it was).
    void commit(std::vector<PromptTemplateDefinition> next);
    bool persist();
    // Sets the failure when `bytes` would make a file larger than the store reads.
    bool refusedAsTooLarge(const std::optional<std::string>& bytes);
    bool write(const std::optional<std::string>& bytes);
    void migrateLegacyPromptsIfNeeded(bool& migratedNow);

    SettingsStore& defaults_;
    OwnedFile file_;
    std::vector<PromptTemplateDefinition> templates_;
    std::optional<PromptTemplateStoreError> lastFailure_;
    std::map<std::string, PromptTemplateDefinition> builtIns_;
    QTimer retryTimer_;
    bool writePending_ = false;
};

}  // namespace kh
