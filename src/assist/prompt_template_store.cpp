#include "assist/prompt_template_store.h"

#include <QCoreApplication>

#include <algorithm>
#include <set>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/ids_time.h"
#include "base/json_util.h"
#include "base/settings.h"
#include "base/text_utf8.h"

namespace kh {

namespace fs = std::filesystem;

namespace {

constexpr const char* kResourceName = "BuiltInPromptTemplates.json";
constexpr std::size_t kMaxFileBytes = 16u << 20;

std::string lowerUuid() {
    std::string id = makeUuid();
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return id;
}

// The old prompt list: an array of string-to-string objects; anything else counts as absent.
std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> legacyPrompts(
    const SettingsStore& settings) {
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> out;
    const auto raw = settings.raw(PromptTemplateStore::kLegacyKey);
    if (!raw || !raw->is_array()) return {};
    for (const auto& entry : *raw) {
        if (!entry.is_object()) return {};
        for (const auto& [key, value] : entry.items())
            if (!value.is_string()) return {};
        out.emplace_back(json::getString(entry, "title"), json::getString(entry, "body"));
    }
    return out;
}

}  // namespace

PromptTemplateStore::PromptTemplateStore(SettingsStore& defaults, std::optional<fs::path> file,
                                         std::optional<std::string> builtInData, QObject* parent)
    : QObject(parent), defaults_(defaults), file_(file ? *file : defaultFileURL()) {
    const std::string builtInBytes = builtInData ? *builtInData : packagedBuiltInData().value_or("");
    std::vector<PromptTemplateDefinition> builtIns;
    const auto decodedBuiltIns = decodeAndValidatePromptTemplates(builtInBytes);
    if (decodedBuiltIns.document) {
        builtIns = decodedBuiltIns.document->templates;
    } else {
        debugLog("[PromptTemplates] built-in templates rejected: " + decodedBuiltIns.error.message());
    }
    for (const auto& t : builtIns)
        builtIns_.emplace(t.id, t);

    bool mayWrite = true;
    const ReadResult read = readFileReporting(file_, kMaxFileBytes);
    templates_ = builtIns;
    if (read.bytes) {
        const auto saved = decodeAndValidatePromptTemplates(*read.bytes);
        if (saved.document) {
            templates_ = mergePromptTemplates(builtIns, saved.document->templates);
        } else {
            // Keep the user's file: move it aside before the fallback list is written.
            const std::string reason = saved.error.message();
            mayWrite = !moveAside(file_, reason).empty();
            debugLog("[PromptTemplates] user file rejected (" + reason + ")" +
                     (mayWrite ? std::string() : std::string("; not moved, left unwritten")));
        }
    } else if (read.failure != ReadResult::Failure::missing) {
        mayWrite = false;
        debugLog("[PromptTemplates] user file unreadable: " + read.error);
    }
    bool migratedNow = false;
    migrateLegacyPromptsIfNeeded(migratedNow);
    const bool written = mayWrite && persist();
    if (migratedNow && written) defaults_.set(kMigratedKey, true);
}

void PromptTemplateStore::migrateLegacyPromptsIfNeeded(bool& migratedNow) {
    if (defaults_.boolValue(kMigratedKey, false)) return;
    migratedNow = true;
    for (const auto& [title, body] : legacyPrompts(defaults_)) {
        if (!title || !body || body->empty()) continue;
        const std::string trimmed = utf8::trim(*title);
        if (trimmed.empty()) continue;
        const std::string cutTitle =
            utf8::cutToBytesAtGrapheme(trimmed, PromptTemplateDefinition::kMaxTitleBytes);
        if (cutTitle.empty()) continue;
        // A body over the limit would make the whole file rejected at the next start: cut it.
        const std::string cutBody = utf8::firstGraphemes(*body, PromptTemplateDefinition::kMaxBodyCharacters);
        PromptTemplateDefinition t;
        t.id = "legacy-" + lowerUuid();
        t.category = PromptTemplateCategory::action;
        t.providers = {PromptTemplateProvider::any};
        t.phases = {PromptWorkPhase::starting, PromptWorkPhase::implementing, PromptWorkPhase::debugging,
                    PromptWorkPhase::verifying, PromptWorkPhase::completing};
        t.priority = 65;
        t.title = {cutTitle, cutTitle, cutTitle};
        t.body = {cutBody, cutBody, cutBody};
        t.isEnabled = true;
        t.isUserDefined = true;
        templates_.push_back(std::move(t));
    }
}

std::vector<PromptTemplateDefinition> PromptTemplateStore::enabledTemplates() const {
    std::vector<PromptTemplateDefinition> out;
    for (const auto& t : templates_)
        if (t.isEnabled) out.push_back(t);
    return out;
}

PromptTemplateDefinition PromptTemplateStore::makeNewTemplate() {
    PromptTemplateDefinition t;
    t.id = "user-" + lowerUuid();
    t.category = PromptTemplateCategory::action;
    t.providers = {PromptTemplateProvider::any};
    t.phases = {PromptWorkPhase::starting, PromptWorkPhase::implementing, PromptWorkPhase::debugging,
                PromptWorkPhase::verifying, PromptWorkPhase::completing};
    t.priority = 60;
    t.title = {"Custom", "自定义", "自訂"};
    t.body = {"Enter an instruction.", "请输入指令。", "請輸入指令。"};
    t.isEnabled = true;
    t.isUserDefined = true;
    return t;
}

void PromptTemplateStore::update(const PromptTemplateDefinition& t) {
    if (!t.isValid()) {
        lastError_ =
            PromptTemplateStoreError{PromptTemplateStoreError::Kind::invalidTemplate, t.id}.message();
        emit changed();
        return;
    }
    const auto it =
        std::find_if(templates_.begin(), templates_.end(), [&](const auto& x) { return x.id == t.id; });
    if (it != templates_.end())
        *it = t;
    else if (!isBuiltIn(t.id))
        templates_.push_back(t);
    persist();
}

void PromptTemplateStore::setEnabled(bool enabled, const std::string& id) {
    const auto it =
        std::find_if(templates_.begin(), templates_.end(), [&](const auto& x) { return x.id == id; });
    if (it == templates_.end()) return;
    it->isEnabled = enabled;
    persist();
}

void PromptTemplateStore::deleteTemplate(const std::string& id) {
    if (isBuiltIn(id)) return;
    std::erase_if(templates_, [&](const auto& x) { return x.id == id; });
    persist();
}

void PromptTemplateStore::restore(const std::string& id) {
    const auto builtIn = builtIns_.find(id);
    if (builtIn == builtIns_.end()) return;
    const auto it =
        std::find_if(templates_.begin(), templates_.end(), [&](const auto& x) { return x.id == id; });
    if (it == templates_.end()) return;
    *it = builtIn->second;
    persist();
}

bool PromptTemplateStore::persist() {
    PromptTemplateDocument doc;
    doc.templates = templates_;
    std::optional<std::string> bytes = json::encode(toJson(doc), 2);
    std::string error;
    if (!bytes) {
        error = "The prompt templates could not be encoded.";
    } else if (!AppPaths::ensureDir(file_.parent_path())) {
        error = "Could not create " + file_.parent_path().string();
    } else {
        bytes->push_back('\n');
        const WriteResult w = writePrivateFileAtomically(file_, *bytes);
        if (!w.ok) error = w.error;
    }
    if (error.empty())
        lastError_.reset();
    else
        lastError_ = error;
    emit changed();
    return error.empty();
}

fs::path PromptTemplateStore::defaultFileURL() {
    return AppPaths::dataDir() / "PromptTemplates" / "templates.json";
}

std::optional<std::string> PromptTemplateStore::packagedBuiltInData() {
    std::vector<fs::path> candidates;
    if (QCoreApplication::instance())
        candidates.push_back(fs::path(QCoreApplication::applicationDirPath().toStdString()) /
                             "../share/kestreliahost/assist" / kResourceName);
#ifdef KH_ASSIST_RESOURCE_DIR
    candidates.push_back(fs::path(KH_ASSIST_RESOURCE_DIR) / kResourceName);
#endif
    for (const auto& p : candidates)
        if (auto bytes = readWholeFile(p, kMaxFileBytes)) return bytes;
    return std::nullopt;
}

}  // namespace kh
