/*
 * Keeps the template list in memory and mirrors it to one JSON file. The constructor builds the
 * list from the packaged templates, the user's file and the old prompts in the settings, in that
 * order, then writes it. Later edits share one path: they change a copy of `templates_` and hand
 * it to `commit`, which encodes it, checks its size, takes it over and calls `write`. The outcome
 * of a write lands in `lastFailure_` and is announced by `changed`. `builtIns_` keeps the packaged
 * originals and decides what can be deleted or restored.
 */
#include "assist/prompt_template_store.h"

#include <algorithm>
#include <set>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/bundled_files.h"
#include "base/debug_log.h"
#include "base/ids_time.h"
#include "base/json_util.h"
#include "base/settings.h"
#include "base/text_utf8.h"

namespace kh {

namespace fs = std::filesystem;

namespace {

constexpr const char* kResourceName = "BuiltInPromptTemplates.json";

std::string lowerUuid() {
    std::string id = makeUuid();
    // The unsigned char parameter keeps the argument in the range std::tolower accepts; a negative
    // char would be undefined behaviour.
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
        // Returns an empty list, not `out`, so one malformed entry also discards the entries
        // collected before it.
        if (!entry.is_object()) return {};
        for (const auto& [key, value] : entry.items())
            if (!value.is_string()) return {};
        out.emplace_back(json::getString(entry, "title"), json::getString(entry, "body"));
    }
    return out;
}

// The file's bytes for `list`: the written form with a final line feed; absent when it cannot
// be encoded.
std::optional<std::string> encodedDocument(const std::vector<PromptTemplateDefinition>& list) {
    PromptTemplateDocument doc;
    doc.templates = list;
    std::optional<std::string> bytes = json::encode(toJson(doc), 2);
    // Added before the size is checked, so the line feed counts towards the limit.
    if (bytes) bytes->push_back('\n');
    return bytes;
}

}  // namespace

PromptTemplateStore::PromptTemplateStore(SettingsStore& defaults, std::optional<fs::path> file,
                                         std::optional<std::string> builtInData, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      file_(file ? *file : defaultFileURL(), kMaxPromptTemplateDocumentBytes, "[PromptTemplates]") {
    // An absent resource becomes empty bytes, which decoding rejects; the store then logs it and
    // runs on without built-in templates.
    const std::string builtInBytes = builtInData ? *builtInData : packagedBuiltInData().value_or("");
    std::vector<PromptTemplateDefinition> builtIns;
    const auto decodedBuiltIns = decodeAndValidatePromptTemplates(builtInBytes);
    if (decodedBuiltIns.document) {
        builtIns = decodedBuiltIns.document->templates;
    } else {
        debugLog("[PromptTemplates] built-in templates rejected: " + decodedBuiltIns.error.message());
    }
    // A separate copy from `templates_`: edits change the list, while `restore` still finds the
    // packaged text here.
    for (const auto& t : builtIns)
        builtIns_.emplace(t.id, t);

    // Set before the file is looked at, so the packaged list stands whenever the file is absent or
    // rejected.
    templates_ = builtIns;
    // A file that is too large, unreadable or rejected is moved aside or left alone by the owned
    // file, which then says whether the fallback list may be written.
    if (const auto bytes = file_.load()) {
        const auto saved = decodeAndValidatePromptTemplates(*bytes);
        if (saved.document)
            templates_ = mergePromptTemplates(builtIns, saved.document->templates);
        else
            file_.reject(saved.error.message());
    }
    bool migratedNow = false;
    migrateLegacyPromptsIfNeeded(migratedNow);
    // The list is written even when nothing was migrated. Asking `mayWrite` first keeps an
    // unusable file from being recorded as a failed change at start-up.
    const bool written = file_.mayWrite() && persist();
    // The flag follows a successful write. Set earlier, it would lose the old prompts if the write
    // failed; this way the next start migrates them again.
    if (migratedNow && written) defaults_.set(kMigratedKey, true);
}

void PromptTemplateStore::migrateLegacyPromptsIfNeeded(bool& migratedNow) {
    if (defaults_.boolValue(kMigratedKey, false)) return;
    // Without the settings file neither the old prompts nor the flag can be read: migrate later.
    if (defaults_.fileUnread()) return;
    // Set even if there turn out to be no old prompts, so that an empty migration is also marked
    // as done.
    migratedNow = true;
    for (const auto& [title, body] : legacyPrompts(defaults_)) {
        if (!title || !body || body->empty()) continue;
        const std::string trimmed = utf8::trim(*title);
        if (trimmed.empty()) continue;
        // The limit is in bytes: a Chinese character of three UTF-8 bytes fits 8 times into 24.
        const std::string cutTitle =
            utf8::cutToBytesAtGrapheme(trimmed, PromptTemplateDefinition::kMaxTitleBytes);
        // Cutting can leave nothing when the first grapheme alone is over the limit, such as an
        // emoji of four 4-byte code points and three 3-byte joiners, 25 bytes in all.
        if (cutTitle.empty()) continue;
        // A body over the limit would make the whole file rejected at the next start: cut it.
        const std::string cutBody = utf8::firstGraphemes(*body, PromptTemplateDefinition::kMaxBodyCharacters);
        PromptTemplateDefinition t;
        // A fresh id for each prompt matters because a repeated id makes decoding reject the whole
        // document.
        t.id = "legacy-" + lowerUuid();
        t.category = PromptTemplateCategory::action;
        t.providers = {PromptTemplateProvider::any};
        t.phases = {PromptWorkPhase::starting, PromptWorkPhase::implementing, PromptWorkPhase::debugging,
                    PromptWorkPhase::verifying, PromptWorkPhase::completing};
        t.priority = 65;
        // An old prompt has a single text, and looking up a language has no fallback, so all three
        // fields are filled with it.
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

// Only builds the template; it joins the list when it is passed to `update`, which appends an id
// it does not find.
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
        lastFailure_ = PromptTemplateStoreError{PromptTemplateStoreError::Kind::invalidTemplate, t.id};
        // Nothing in the list changed, but listeners need the signal to learn of the new failure.
        emit changed();
        return;
    }
    // Edits go to a copy so that `templates_` is untouched if `commit` refuses the result as too
    // large.
    std::vector<PromptTemplateDefinition> next = templates_;
    const auto it = std::find_if(next.begin(), next.end(), [&](const auto& x) { return x.id == t.id; });
    if (it != next.end())
        *it = t;
    else if (!isBuiltIn(t.id))
        next.push_back(t);
    commit(std::move(next));
}

void PromptTemplateStore::setEnabled(bool enabled, const std::string& id) {
    std::vector<PromptTemplateDefinition> next = templates_;
    const auto it = std::find_if(next.begin(), next.end(), [&](const auto& x) { return x.id == id; });
    // An unknown id is ignored: no write, no signal and no failure.
    if (it == next.end()) return;
    it->isEnabled = enabled;
    commit(std::move(next));
}

void PromptTemplateStore::deleteTemplate(const std::string& id) {
    // Deleting a built-in would not last, since the merge at the next start puts every packaged
    // template back.
    if (isBuiltIn(id)) return;
    std::vector<PromptTemplateDefinition> next = templates_;
    std::erase_if(next, [&](const auto& x) { return x.id == id; });
    commit(std::move(next));
}

void PromptTemplateStore::restore(const std::string& id) {
    const auto builtIn = builtIns_.find(id);
    if (builtIn == builtIns_.end()) return;
    std::vector<PromptTemplateDefinition> next = templates_;
    const auto it = std::find_if(next.begin(), next.end(), [&](const auto& x) { return x.id == id; });
    // Overwriting the entry in place keeps its position; the packaged version replaces all user
    // edits, the enabled state included.
    if (it == next.end()) return;
    *it = builtIn->second;
    commit(std::move(next));
}

std::optional<std::string> PromptTemplateStore::lastError() const {
    if (!lastFailure_) return std::nullopt;
    return lastFailure_->message();
}

// The size is checked before the list is replaced, so a refused change leaves no trace but the
// failure. A write that fails later does not roll back: the new list stays in memory. The bytes
// are encoded once and used for both steps.
void PromptTemplateStore::commit(std::vector<PromptTemplateDefinition> next) {
    const std::optional<std::string> bytes = encodedDocument(next);
    if (refusedAsTooLarge(bytes)) return;
    templates_ = std::move(next);
    write(bytes);
}

bool PromptTemplateStore::persist() {
    const std::optional<std::string> bytes = encodedDocument(templates_);
    return !refusedAsTooLarge(bytes) && write(bytes);
}

bool PromptTemplateStore::refusedAsTooLarge(const std::optional<std::string>& bytes) {
    // Absent bytes are not a size problem; they pass through so that `write` reports the encoding
    // failure. A file of exactly the limit is accepted.
    if (!bytes || bytes->size() <= kMaxPromptTemplateDocumentBytes) return false;
    lastFailure_ = PromptTemplateStoreError{PromptTemplateStoreError::Kind::tooLarge, {}};
    debugLog("[PromptTemplates] " + lastFailure_->message());
    emit changed();
    return true;
}

// Tries the obstacles in order and touches the disk only once the bytes exist and the file may be
// written. The first obstacle met becomes the failure.
bool PromptTemplateStore::write(const std::optional<std::string>& bytes) {
    using Kind = PromptTemplateStoreError::Kind;
    const fs::path& path = file_.path();
    std::optional<PromptTemplateStoreError> failure;
    if (!bytes) {
        failure = PromptTemplateStoreError{Kind::writeFailed, "The prompt templates could not be encoded."};
    } else if (!file_.mayWrite()) {
        // The owned file may forbid writing without a recorded problem, hence the general wording
        // as a substitute.
        const std::string why = file_.problem() ? file_.problem()->detail : std::string("it cannot be used");
        failure = PromptTemplateStoreError{Kind::notSaved, path.string() + " could not be used (" + why +
                                                               ") and is left as it is; the change is kept "
                                                               "until the application quits."};
    } else if (!AppPaths::ensureDir(path.parent_path())) {
        failure =
            PromptTemplateStoreError{Kind::writeFailed, "Could not create " + path.parent_path().string()};
    } else {
        const WriteResult w = writePrivateFileAtomically(path, *bytes);
        if (!w.ok) failure = PromptTemplateStoreError{Kind::writeFailed, w.error};
    }
    if (failure) debugLog("[PromptTemplates] not saved: " + failure->message());
    // Assigned on success too, when it is empty, which clears the failure of an earlier change.
    lastFailure_ = failure;
    emit changed();
    return !failure;
}

fs::path PromptTemplateStore::defaultFileURL() {
    return AppPaths::dataDir() / "PromptTemplates" / "templates.json";
}

std::optional<std::string> PromptTemplateStore::packagedBuiltInData() {
    const auto file = bundledFile("assist/" + std::string(kResourceName));
    if (!file) return std::nullopt;
    // Uses the same limit as decoding, so no more is read than could be accepted.
    return readWholeFile(*file, kMaxPromptTemplateDocumentBytes);
}

}  // namespace kh
