#pragma once
// PromptTemplateStore: the list of prompt templates. At start-up it reads the packaged built-in
// templates and the user's file, merges them, moves the old pad prompt list in once and writes the
// result back; afterwards every change rewrites the whole file. Main thread only.
//
// A user file that exists but is rejected is moved aside before anything is written, so a file
// from a newer version or with one bad entry is never lost.

#include <QObject>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assist/prompt_template_document.h"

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

    const std::vector<PromptTemplateDefinition>& templates() const { return templates_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    std::vector<PromptTemplateDefinition> enabledTemplates() const;
    const std::filesystem::path& file() const { return file_; }

    static PromptTemplateDefinition makeNewTemplate();
    void update(const PromptTemplateDefinition& t);
    void setEnabled(bool enabled, const std::string& id);
    void deleteTemplate(const std::string& id);
    void restore(const std::string& id);
    bool isBuiltIn(const std::string& id) const { return builtIns_.count(id) > 0; }

    // $XDG_DATA_HOME/KestreliaHost/PromptTemplates/templates.json
    static std::filesystem::path defaultFileURL();
    // The installed "BuiltInPromptTemplates.json", else the one of the source tree; absent when
    // neither can be read.
    static std::optional<std::string> packagedBuiltInData();

signals:
    void changed();

private:
    bool persist();
    void migrateLegacyPromptsIfNeeded(bool& migratedNow);

    SettingsStore& defaults_;
    std::filesystem::path file_;
    std::vector<PromptTemplateDefinition> templates_;
    std::optional<std::string> lastError_;
    std::map<std::string, PromptTemplateDefinition> builtIns_;
};

}  // namespace kh
