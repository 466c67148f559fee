#include "scenes/scene_mode_store.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/ids_time.h"
#include "base/settings.h"
#include "base/text_utf8.h"
#include "l10n/device_i18n.h"

namespace kh {

namespace {

using Json = nlohmann::json;
using Kind = SceneModeDocumentErrorKind;

constexpr std::string_view kCopySuffix = " Copy";

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Old device menu lines and the lines that replace them.
const std::vector<std::pair<std::string_view, std::string_view>>& navigationCopyMigration() {
    static const std::vector<std::pair<std::string_view, std::string_view>> table = {
        {"D CW:Left CCW:Right Press:Exit Hold:Switch", "D CW:Left CCW:Right Tap:Switch Hold:Exit"},
        {"D PgUp/PgDown Press:Exit Hold:Switch", "D PgUp/PgDown Tap:Switch Hold:Exit"},
        {"D 顺转左逆转右/单击退出/长按切换", "D 顺转左逆转右/单击切换/长按退出"},
        {"D PgUp/PgDown/单击退出/长按切换", "D PgUp/PgDown/单击切换/长按退出"},
        {"D 順轉左逆轉右/單擊退出/長按切換", "D 順轉左逆轉右/單擊切換/長按退出"},
        {"D PgUp/PgDown/單擊退出/長按切換", "D PgUp/PgDown/單擊切換/長按退出"},
    };
    return table;
}

void migrateNavigationCopy(SceneModeCopy& copy) {
    for (auto& line : copy.lines)
        for (const auto& [from, to] : navigationCopyMigration())
            if (line == from) line = std::string(to);
}

template <class F>
void forEachCopy(SceneModeLocalizedCopy& c, F&& f) {
    f(c.english);
    if (c.simplifiedChinese) f(*c.simplifiedChinese);
    if (c.traditionalChinese) f(*c.traditionalChinese);
}

bool copyWithinLimits(const SceneModeCopy& c) {
    if (c.lines.size() != 3 || c.title.size() > SceneModeStore::kMaxTitleBytes) return false;
    return std::all_of(c.lines.begin(), c.lines.end(),
                       [](const std::string& l) { return l.size() <= SceneModeStore::kMaxLineBytes; });
}

SceneModeDocumentError invalidMode(std::string reason) {
    return {Kind::invalidMode, 0, std::move(reason)};
}

std::optional<SceneModeDocumentError> validateMode(const SceneModeDefinition& mode) {
    if (utf8::trim(mode.copy.english.title).empty()) return invalidMode("the English title is required");
    for (const auto* c :
         {&mode.copy.english, mode.copy.simplifiedChinese ? &*mode.copy.simplifiedChinese : nullptr,
          mode.copy.traditionalChinese ? &*mode.copy.traditionalChinese : nullptr})
        if (c && !copyWithinLimits(*c)) return invalidMode("menu copy exceeds its display limits");
    for (const auto& [key, action] : mode.actions)
        if (!sceneModeInputFromRaw(key) || !action.isValid())
            return invalidMode("an action or shortcut is unsupported");
    for (const auto& app : mode.appBindings)
        if (utf8::trim(app.bundleIdentifier).empty()) return invalidMode("an App binding has no Bundle ID");
    return std::nullopt;
}

std::vector<SceneModeDefinition> stableSortedByOrder(std::vector<SceneModeDefinition> modes) {
    std::stable_sort(modes.begin(), modes.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });
    return modes;
}

bool isBuiltInID(std::string_view id) {
    return id == SceneModeDefinition::chatGPTID || id == SceneModeDefinition::musicID;
}

std::string encodeDocument(const std::vector<SceneModeDefinition>& modes) {
    SceneModeDocument doc;
    doc.modes = modes;
    // nlohmann's objects keep their keys sorted.
    return toJson(doc).dump(2);
}

}  // namespace

std::string SceneModeDocumentError::description() const {
    switch (kind) {
        case Kind::decoding:
            return reason;
        case Kind::unsupportedSchema:
            return "Unsupported scene schema version: " + std::to_string(version);
        case Kind::invalidMode:
            return "Invalid scene mode: " + reason;
        case Kind::emptyDocument:
            return "The scene document contains no modes.";
        case Kind::tooManyModes:
            return "A maximum of " + std::to_string(SceneModeStore::kMaxModes) + " scene modes is supported.";
        case Kind::duplicateModeID:
            return "The scene document contains duplicate mode identifiers.";
    }
    return reason;
}

SceneModeStore::SceneModeStore(SettingsStore& defaults, std::optional<std::filesystem::path> file,
                               QObject* parent)
    : QObject(parent), defaults_(defaults), file_(file ? *file : defaultFileURL()) {
    load();
}

std::filesystem::path SceneModeStore::defaultFileURL() {
    return AppPaths::dataDir() / "SceneModes" / "scene-modes.json";
}

std::filesystem::path SceneModeStore::backupURL() const {
    return std::filesystem::path(file_.string() + ".backup");
}

SceneModeDefinition::CopyLookup SceneModeStore::catalogueLookup() {
    return [](std::string_view key, DeviceDisplayLanguage language) {
        return DeviceI18n::action(key, language);
    };
}

int SceneModeStore::enabledCount() const {
    return int(std::count_if(modes_.begin(), modes_.end(), [](const auto& m) { return m.isEnabled; }));
}

// ---------------------------------------------------------------------------------------------
// Loading

void SceneModeStore::load() {
    bool documentRejected = false;
    for (const auto& path : {file_, backupURL()}) {
        const ReadResult read = readFileReporting(path, 4u << 20);
        if (!read.bytes) {
            if (read.failure == ReadResult::Failure::missing) continue;
            debugLog("[SceneModes] cannot read " + path.string() + ": " + read.error);
            continue;
        }
        const SceneModeDecodeResult decoded = decodeAndValidate(*read.bytes);
        if (!decoded.document) {
            // Kept under another name so that the next write cannot lose it.
            debugLog("[SceneModes] rejected " + path.string() + ": " + decoded.error->description());
            moveAside(path, "scene-mode document rejected");
            if (path == file_) documentRejected = true;
            continue;
        }
        std::size_t dropped = 0;
        modes_ = sanitized(decoded.document->modes, &dropped);
        if (dropped > 0) {
            // The next write leaves these modes out: keep the file as it was beside it.
            debugLog("[SceneModes] " + std::to_string(dropped) + " modes give way to the built-in modes");
            if (!moveAside(path, "scene modes over the limit").empty())
                writePrivateFileAtomically(path, *read.bytes);
        }
        return;
    }
    if (documentRejected) debugLog("[SceneModes] no usable document; starting from the default modes");
    modes_ = migratedDefaults();
    persist();
}

std::vector<SceneModeDefinition> SceneModeStore::migratedDefaults() const {
    const auto lookup = catalogueLookup();
    std::vector<SceneModeDefinition> modes{SceneModeDefinition::chatGPTDefault(lookup),
                                           SceneModeDefinition::customOneDefault(lookup),
                                           SceneModeDefinition::musicDefault(lookup)};
    std::optional<Json> stored = defaults_.raw(kLegacyBindingsKey);
    if (!stored) return modes;
    // A data value: the JSON array itself, or its text.
    if (stored->is_string()) {
        stored = Json::parse(stored->get<std::string>(), nullptr, false);
        if (stored->is_discarded()) return modes;
    }
    const auto bindings = sceneModeAppBindingsFromJson(*stored);
    if (!bindings) return modes;
    for (const auto& binding : *bindings) {
        std::string_view target = SceneModeDefinition::customOneID;
        if (binding.mode == DeviceActionContext::music) target = SceneModeDefinition::musicID;
        if (binding.mode == DeviceActionContext::chatGPTApp) target = SceneModeDefinition::chatGPTID;
        const std::string key = lower(binding.bundleIdentifier);
        for (auto& mode : modes)
            std::erase_if(mode.appBindings, [&](const auto& a) { return lower(a.bundleIdentifier) == key; });
        for (auto& mode : modes)
            if (mode.id == target) mode.appBindings.push_back({binding.bundleIdentifier, binding.appName});
    }
    return sanitized(std::move(modes));
}

// ---------------------------------------------------------------------------------------------
// Validation and repair

SceneModeDecodeResult SceneModeStore::decodeAndValidate(const std::string& bytes) {
    SceneModeDecodeResult result;
    const Json value = Json::parse(bytes, nullptr, false);
    if (value.is_discarded()) {
        result.error = SceneModeDocumentError{Kind::decoding, 0, "The data is not valid JSON."};
        return result;
    }
    std::string why;
    auto doc = sceneModeDocumentFromJson(value, &why);
    if (!doc) {
        result.error = SceneModeDocumentError{Kind::decoding, 0, "The data could not be read: " + why};
        return result;
    }
    if (doc->schemaVersion != SceneModeDocument::kCurrentSchemaVersion) {
        result.error = SceneModeDocumentError{Kind::unsupportedSchema, doc->schemaVersion, {}};
        return result;
    }
    if (doc->modes.empty()) {
        result.error = SceneModeDocumentError{Kind::emptyDocument, 0, {}};
        return result;
    }
    if (doc->modes.size() > kMaxModes) {
        result.error = SceneModeDocumentError{Kind::tooManyModes, 0, {}};
        return result;
    }
    std::set<std::string> ids;
    for (const auto& m : doc->modes)
        ids.insert(m.id);
    if (ids.size() < doc->modes.size()) {
        result.error = SceneModeDocumentError{Kind::duplicateModeID, 0, {}};
        return result;
    }
    for (const auto& mode : doc->modes)
        if (auto error = validateMode(mode)) {
            result.error = std::move(error);
            return result;
        }
    result.document = std::move(doc);
    return result;
}

std::vector<SceneModeDefinition> SceneModeStore::sanitized(std::vector<SceneModeDefinition> modes,
                                                           std::size_t* droppedForRoom) {
    modes = stableSortedByOrder(std::move(modes));
    // The built-in modes always have a place: custom modes share what is left of the limit.
    const std::size_t customRoom = kMaxModes - 2;
    std::set<std::string> kept;
    std::set<std::string> bound;
    std::vector<SceneModeDefinition> out;
    std::size_t customKept = 0;
    std::size_t dropped = 0;
    for (auto& mode : modes) {
        if (kept.count(mode.id)) continue;
        const bool builtIn = isBuiltInID(mode.id);
        if (!builtIn && customKept == customRoom) {
            ++dropped;
            continue;
        }
        kept.insert(mode.id);
        if (!builtIn) ++customKept;
        if (mode.id == SceneModeDefinition::chatGPTID)
            mode.builtInKind = SceneModeBuiltInKind::chatGPT;
        else if (mode.id == SceneModeDefinition::musicID)
            mode.builtInKind = SceneModeBuiltInKind::music;
        else
            mode.builtInKind.reset();
        forEachCopy(mode.copy, [](SceneModeCopy& c) {
            c = c.normalized();
            migrateNavigationCopy(c);
        });
        std::erase_if(mode.actions, [](const auto& entry) {
            return !sceneModeInputFromRaw(entry.first) || !entry.second.isValid();
        });
        std::vector<SceneModeAppReference> apps;
        for (auto& app : mode.appBindings) {
            std::string id = utf8::trim(app.bundleIdentifier);
            if (id.empty() || !bound.insert(lower(id)).second) continue;
            std::string name = utf8::trim(app.appName);
            apps.push_back({id, name.empty() ? id : name});
        }
        mode.appBindings = std::move(apps);
        out.push_back(std::move(mode));
    }
    const auto lookup = catalogueLookup();
    if (!kept.count(std::string(SceneModeDefinition::chatGPTID)))
        out.push_back(SceneModeDefinition::chatGPTDefault(lookup));
    if (!kept.count(std::string(SceneModeDefinition::musicID)))
        out.push_back(SceneModeDefinition::musicDefault(lookup));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i].order = std::int64_t(i);
    if (droppedForRoom) *droppedForRoom = dropped;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Writing

void SceneModeStore::persist() {
    const auto folder = file_.parent_path();
    if (!AppPaths::ensureDir(folder)) {
        lastError_ = "Could not create the folder " + folder.string();
        emit modesChanged();
        return;
    }
    // The backup receives the document as it was before this write.
    if (auto previous = readWholeFile(file_, 4u << 20)) writePrivateFileAtomically(backupURL(), *previous);
    const WriteResult written = writePrivateFileAtomically(file_, encodeDocument(modes_));
    if (written.ok)
        lastError_.reset();
    else
        lastError_ = written.error;
    emit modesChanged();
}

void SceneModeStore::publish(std::vector<SceneModeDefinition> modes) {
    modes_ = std::move(modes);
    persist();
}

void SceneModeStore::normalizeOrder() {
    modes_ = stableSortedByOrder(std::move(modes_));
    for (std::size_t i = 0; i < modes_.size(); ++i)
        modes_[i].order = std::int64_t(i);
}

std::int64_t SceneModeStore::nextOrder() const {
    if (modes_.empty()) return 0;
    std::int64_t highest = modes_.front().order;
    for (const auto& m : modes_)
        highest = std::max(highest, m.order);
    return highest + 1;
}

SceneModeDefinition* SceneModeStore::find(const std::string& id) {
    for (auto& m : modes_)
        if (m.id == id) return &m;
    return nullptr;
}

std::string SceneModeStore::exportData(const std::optional<std::set<std::string>>& modeIDs) const {
    std::vector<SceneModeDefinition> chosen;
    for (const auto& m : modes_)
        if (!modeIDs || modeIDs->count(m.id)) chosen.push_back(m);
    return encodeDocument(chosen);
}

// ---------------------------------------------------------------------------------------------
// Edits

std::optional<SceneModeDefinition> SceneModeStore::addMode() {
    if (modes_.size() >= kMaxModes) {
        lastError_ = SceneModeDocumentError{Kind::tooManyModes, 0, {}}.description();
        emit modesChanged();
        return std::nullopt;
    }
    SceneModeDefinition mode;
    mode.id = makeUuid();
    mode.isEnabled = true;
    mode.order = nextOrder();
    const std::vector<std::string> lines{"B —", "C —", "D —"};
    mode.copy.english = {"Custom mode", lines};
    mode.copy.simplifiedChinese = SceneModeCopy{"自定义模式", lines};
    mode.copy.traditionalChinese = SceneModeCopy{"自訂模式", lines};
    modes_.push_back(mode);
    persist();
    return mode;
}

std::optional<SceneModeDefinition> SceneModeStore::duplicate(const std::string& id) {
    const SceneModeDefinition* found = find(id);
    if (modes_.size() >= kMaxModes || !found) return std::nullopt;
    SceneModeDefinition copy = *found;
    copy.id = makeUuid();
    copy.builtInKind.reset();
    copy.order = nextOrder();
    // Whole characters of the title are kept so that the suffix fits the device's 24 bytes.
    forEachCopy(copy.copy, [](SceneModeCopy& c) {
        c.title = utf8::cutToBytesAtGrapheme(c.title, kMaxTitleBytes - kCopySuffix.size()) +
                  std::string(kCopySuffix);
    });
    copy.appBindings.clear();
    modes_.push_back(copy);
    persist();
    return copy;
}

void SceneModeStore::restoreBuiltIn(const std::string& id) {
    SceneModeDefinition* mode = find(id);
    if (!mode || !mode->builtInKind) return;
    const bool enabled = mode->isEnabled;
    const std::int64_t order = mode->order;
    const auto lookup = catalogueLookup();
    *mode = id == SceneModeDefinition::chatGPTID ? SceneModeDefinition::chatGPTDefault(lookup)
                                                 : SceneModeDefinition::musicDefault(lookup);
    mode->isEnabled = enabled;
    mode->order = order;
    publish(sanitized(modes_));
}

void SceneModeStore::move(const std::string& id, int offset) {
    std::vector<SceneModeDefinition> sorted = stableSortedByOrder(modes_);
    const auto it = std::find_if(sorted.begin(), sorted.end(), [&](const auto& m) { return m.id == id; });
    if (it == sorted.end()) return;
    const auto position = std::int64_t(it - sorted.begin());
    const std::int64_t target =
        std::clamp<std::int64_t>(position + offset, 0, std::int64_t(sorted.size()) - 1);
    if (target == position) return;
    SceneModeDefinition moving = std::move(*it);
    sorted.erase(it);
    sorted.insert(sorted.begin() + target, std::move(moving));
    for (std::size_t i = 0; i < sorted.size(); ++i)
        sorted[i].order = std::int64_t(i);
    publish(std::move(sorted));
}

void SceneModeStore::deleteMode(const std::string& id) {
    const SceneModeDefinition* mode = find(id);
    if (!mode || mode->builtInKind) return;
    std::erase_if(modes_, [&](const auto& m) { return m.id == id; });
    normalizeOrder();
    persist();
}

void SceneModeStore::setEnabled(bool enabled, const std::string& id) {
    SceneModeDefinition* mode = find(id);
    if (!mode) return;
    mode->isEnabled = enabled;
    persist();
}

void SceneModeStore::update(SceneModeDefinition definition) {
    SceneModeDefinition* stored = find(definition.id);
    if (!stored) return;
    if (stored->builtInKind) definition.builtInKind = stored->builtInKind;
    *stored = std::move(definition);
    publish(sanitized(modes_));
}

void SceneModeStore::bind(const std::string& appName, const std::string& bundleIdentifier,
                          const std::string& modeId) {
    const std::string id = utf8::trim(bundleIdentifier);
    if (id.empty() || !find(modeId)) return;
    const std::string key = lower(id);
    for (auto& mode : modes_)
        std::erase_if(mode.appBindings, [&](const auto& a) { return lower(a.bundleIdentifier) == key; });
    find(modeId)->appBindings.push_back({id, utf8::trim(appName).empty() ? id : appName});
    persist();
}

SceneModeImportResult SceneModeStore::importData(const std::string& bytes) {
    SceneModeImportResult result;
    SceneModeDecodeResult decoded = decodeAndValidate(bytes);
    if (!decoded.document) {
        result.error = decoded.error;
        return result;
    }
    // Merged on a copy: a document that does not fit leaves the list as it was.
    std::vector<SceneModeDefinition> merged = modes_;
    const auto highest = [&merged] {
        std::int64_t h = -1;
        for (const auto& m : merged)
            h = std::max(h, m.order);
        return h;
    };
    int added = 0;
    for (auto mode : decoded.document->modes) {
        if (mode.builtInKind) continue;
        if (merged.size() >= kMaxModes) {
            result.error = SceneModeDocumentError{Kind::tooManyModes, 0, {}};
            return result;
        }
        if (std::any_of(merged.begin(), merged.end(), [&](const auto& m) { return m.id == mode.id; }))
            mode.id = makeUuid();
        mode.order = highest() + 1;
        merged.push_back(std::move(mode));
        ++added;
    }
    publish(sanitized(std::move(merged)));
    result.added = added;
    return result;
}

}  // namespace kh
