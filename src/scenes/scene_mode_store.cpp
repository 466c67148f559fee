#include "scenes/scene_mode_store.h"

#include <QCoreApplication>

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <utility>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/ids_time.h"
#include "base/owned_file.h"
#include "base/serial_queue.h"
#include "base/settings.h"
#include "base/text_utf8.h"
#include "l10n/app_l10n.h"
#include "l10n/device_i18n.h"

namespace kh {

namespace {

using Json = nlohmann::json;
using Kind = SceneModeDocumentErrorKind;

constexpr std::string_view kCopySuffix = " Copy";
constexpr const char* kLogTag = "[SceneModes]";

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

// Trims white space and line breaks at both ends; a text with none (most) is left untouched.
void trimInPlace(std::string& s) {
    const auto plain = [](char c) { return c > ' ' && c < 0x7F; };
    if (!s.empty() && plain(s.front()) && plain(s.back())) return;
    s = utf8::trim(s);
}

// The bundle identifiers bound so far, compared ignoring case, for lists of thousands: an ASCII
// identifier (nearly all are) is folded as it is hashed and compared, so it is not copied; others
// are folded once. The identifiers must stay in place while the set is used.
class BoundApps {
public:
    explicit BoundApps(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected)
            capacity *= 2;
        slots_.resize(capacity);
    }

    // False when an identifier equal to `id` ignoring case is already there.
    bool insert(std::string_view id) {
        const bool ascii = std::all_of(id.begin(), id.end(), [](char c) { return (unsigned char)c < 0x80; });
        Key key{id, ascii};
        if (!ascii) key.text = folded_.emplace_back(utf8::foldCase(id));
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            if (slots_[i].text.data() == nullptr) {
                slots_[i] = key;
                if (++used_ * 2 > slots_.size()) grow();
                return true;
            }
            if (equal(slots_[i], key)) return false;
        }
    }

private:
    struct Key {
        std::string_view text;
        bool ascii = false;  // compared as its ASCII lower case; else already folded
    };
    static char at(const Key& k, std::size_t i) {
        const char c = k.text[i];
        return k.ascii && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    static std::size_t hash(const Key& k) {
        std::size_t h = 1469598103934665603u;
        for (std::size_t i = 0; i < k.text.size(); ++i)
            h = (h ^ (unsigned char)at(k, i)) * 1099511628211u;
        return h;
    }
    static bool equal(const Key& a, const Key& b) {
        if (a.text.size() != b.text.size()) return false;
        for (std::size_t i = 0; i < a.text.size(); ++i)
            if (at(a, i) != at(b, i)) return false;
        return true;
    }
    void grow() {
        std::vector<Key> old = std::exchange(slots_, std::vector<Key>(slots_.size() * 2));
        const std::size_t mask = slots_.size() - 1;
        for (const Key& k : old) {
            if (k.text.data() == nullptr) continue;
            std::size_t i = hash(k) & mask;
            while (slots_[i].text.data() != nullptr)
                i = (i + 1) & mask;
            slots_[i] = k;
        }
    }

    std::vector<Key> slots_;
    std::size_t used_ = 0;
    std::deque<std::string> folded_;
};

bool isBuiltInID(std::string_view id) {
    return id == SceneModeDefinition::chatGPTID || id == SceneModeDefinition::musicID;
}

// Pretty printed with sorted keys (nlohmann's objects keep their keys sorted). Bytes that are not
// UTF-8 (a file name from the desktop, say) are written as U+FFFD instead of failing the write.
std::string encodeDocument(std::span<const SceneModeDefinition> modes) {
    return sceneModeDocumentJson(modes).dump(2, ' ', false, Json::error_handler_t::replace);
}

constexpr const char* kOverLimitTag = "over-limit";

// Whether a copy of `bytes` was kept beside `path` already ("<name>.over-limit-<stamp>").
bool hasOverLimitCopy(const std::filesystem::path& path, const std::string& bytes) {
    const std::string prefix = path.filename().string() + "." + kOverLimitTag + "-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
        std::error_code sizeError;
        if (it->file_size(sizeError) != bytes.size() || sizeError) continue;
        if (readWholeFile(it->path(), bytes.size()) == bytes) return true;
    }
    return false;
}

// The value of a simdjson element as the JSON parser makes it (keys and strings copied whole, a
// later duplicate key over an earlier one, positive integers unsigned).
Json fromSimdjson(simdjson::dom::element e) {
    using Type = simdjson::dom::element_type;
    switch (e.type()) {
        case Type::ARRAY: {
            const simdjson::dom::array items = e.get_array().value_unsafe();  // copied before the result goes
            Json array = Json::array();
            for (simdjson::dom::element item : items)
                array.push_back(fromSimdjson(item));
            return array;
        }
        case Type::OBJECT: {
            const simdjson::dom::object fields = e.get_object().value_unsafe();
            Json object = Json::object();
            for (simdjson::dom::key_value_pair field : fields)
                object[std::string(field.key)] = fromSimdjson(field.value);
            return object;
        }
        case Type::INT64: {
            const std::int64_t v = e.get_int64().value_unsafe();
            if (v >= 0) return Json(static_cast<std::uint64_t>(v));
            return Json(v);
        }
        case Type::UINT64:
            return Json(e.get_uint64().value_unsafe());
        case Type::DOUBLE:
            return Json(e.get_double().value_unsafe());
        case Type::STRING:
            return Json(std::string(e.get_string().value_unsafe()));
        case Type::BOOL:
            return Json(e.get_bool().value_unsafe());
        case Type::NULL_VALUE:
            return Json(nullptr);
    }
    return Json(nullptr);
}

// Parses a scene document: documents reach tens of megabytes (long binding lists, labels), which
// simdjson reads in bulk; what it refuses (numbers past 64 bits, very deep nesting) is left to the
// JSON parser, whose answer stands. Discarded when neither reads it.
Json parseDocument(const std::string& bytes) {
    try {
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        if (parser.parse(bytes).get(root) == simdjson::SUCCESS) return fromSimdjson(root);
    } catch (const std::exception&) {
        // (allocation failure) the JSON parser below decides
    }
    return Json::parse(bytes, nullptr, false);
}

// "256 KiB", "64 MiB".
std::string sizeText(std::size_t bytes) {
    if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes >> 10) + " KiB";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The writer: the latest state waits in `pending`; the worker takes it, keeps the document as it
// was in the backup and writes the new one atomically. States handed over while the worker is
// busy replace one another, so the disk sees them in order and always the last one.

namespace {

struct Snapshot {
    std::uint64_t generation = 0;
    std::vector<SceneModeDefinition> modes;
};

struct WriteOutcome {
    std::uint64_t generation = 0;
    bool ok = false;
    bool blocked = false;  // the document cannot be read (any more): nothing was written
    std::string error;     // why the write failed
    std::size_t bytes = 0;
    std::vector<std::pair<OwnedFileProblem, bool>> problems;  // (problem, is the backup)
};

}  // namespace

struct SceneModeStore::Writer {
    std::filesystem::path file;
    std::filesystem::path backup;

    std::mutex mutex;
    std::optional<Snapshot> pending;
    std::vector<WriteOutcome> outcomes;

    // The worker's own (set by the store before it hands over the first state).
    bool blocked = false;
    bool backupChecked = false;
    bool backupBlocked = false;

    bool jobWaiting = false;
    bool failing = false;  // the last write failed: `pending` keeps its state for the next attempt

    // True when no job waits for the state yet: the caller posts one.
    bool offer(Snapshot snapshot) {
        std::lock_guard lock(mutex);
        pending = std::move(snapshot);
        return claim();
    }
    // True when a state whose write failed waits and no job does: the caller posts one.
    bool claimRetry() {
        std::lock_guard lock(mutex);
        return pending && claim();
    }
    bool isFailing() {
        std::lock_guard lock(mutex);
        return failing;
    }

    std::vector<WriteOutcome> takeOutcomes() {
        std::lock_guard lock(mutex);
        return std::exchange(outcomes, {});
    }

    void writeLatest() {
        std::optional<Snapshot> snapshot;
        {
            std::lock_guard lock(mutex);
            jobWaiting = false;
            snapshot = pending;
        }
        if (!snapshot) return;
        WriteOutcome out;
        out.generation = snapshot->generation;
        try {
            write(snapshot->modes, out);
        } catch (const std::exception& e) {
            out.ok = false;
            out.error = e.what();
        }
        // A failed write keeps its state for the next attempt (unless a newer one came meanwhile);
        // a blocked document is not written at all.
        const bool failed = !out.ok && !out.blocked;
        if (failed)
            OwnedFileProblems::writeFailed(file, out.error);
        else if (out.ok)
            OwnedFileProblems::writeSucceeded(file);
        std::lock_guard lock(mutex);
        failing = failed;
        if (!failed && pending && pending->generation == snapshot->generation) pending.reset();
        outcomes.push_back(std::move(out));
    }

private:
    bool claim() {
        if (jobWaiting) return false;
        jobWaiting = true;
        return true;
    }

    void write(const std::vector<SceneModeDefinition>& modes, WriteOutcome& out) {
        if (blocked) {
            out.blocked = true;
            return;
        }
        const auto folder = file.parent_path();
        if (!AppPaths::ensureDir(folder)) {
            out.error = "Could not create the folder " + folder.string();
            return;
        }
        // The document as it is now becomes the backup. One that cannot be read any more is left
        // as it is, and nothing is written from now on.
        OwnedFile current(file, kMaxDocumentBytes, kLogTag);
        const std::optional<std::string> previous = current.load();
        if (current.problem()) out.problems.emplace_back(*current.problem(), false);
        if (!current.mayWrite()) {
            blocked = true;
            out.blocked = true;
            return;
        }
        if (previous) keepAsBackup(*previous, out);
        const std::string bytes = encodeDocument(modes);
        const WriteResult written = writePrivateFileAtomically(file, bytes);
        out.ok = written.ok;
        out.error = written.error;
        out.bytes = bytes.size();
    }

    void keepAsBackup(const std::string& previous, WriteOutcome& out) {
        if (!backupChecked) {
            // Read once, only to learn whether it may be replaced.
            backupChecked = true;
            OwnedFile old(backup, kMaxDocumentBytes, kLogTag);
            static_cast<void>(old.load());
            if (old.problem()) out.problems.emplace_back(*old.problem(), true);
            backupBlocked = !old.mayWrite();
        }
        if (backupBlocked) return;
        // A failure keeps the older backup; the document itself is still written.
        static_cast<void>(writePrivateFileAtomically(backup, previous));
    }
};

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
        case Kind::modeTooLarge:
            return AppL10n::tr("情景模式“%@”超过单个模式的大小上限（%@）。", reason,
                               sizeText(SceneModeStore::kMaxModeBytes));
        case Kind::documentTooLarge:
            return AppL10n::tr("情景模式文件会超过大小上限（%@）。",
                               sizeText(SceneModeStore::kMaxDocumentBytes));
    }
    return reason;
}

SceneModeStore::SceneModeStore(SettingsStore& defaults, std::optional<std::filesystem::path> file,
                               QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      file_(file ? *file : defaultFileURL()),
      writer_(std::make_shared<Writer>()),
      queue_(std::make_unique<SerialQueue>("SceneModeWrite")) {
    writer_->file = file_;
    writer_->backup = backupURL();
    retryTimer_.setInterval(std::chrono::seconds(10));
    connect(&retryTimer_, &QTimer::timeout, this, [this] { retryWrite(); });
    // What is still waiting (or failed) is written before the application ends.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
    load();
}

SceneModeStore::~SceneModeStore() {
    submitSnapshot();
    queue_->drain();
    if (writer_->claimRetry()) {
        postWrite();
        queue_->drain();
    }
}

void SceneModeStore::setRetryInterval(std::chrono::milliseconds interval) {
    retryTimer_.setInterval(interval);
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

std::optional<std::string> SceneModeStore::lastError() const {
    std::string text = error_.value_or("");
    for (const auto& notice : notices_)
        text += (text.empty() ? "" : "\n") + notice;
    if (text.empty()) return std::nullopt;
    return text;
}

std::size_t SceneModeStore::writtenBytes(const SceneModeDefinition& mode) {
    return encodeDocument({&mode, 1}).size();
}

// ---------------------------------------------------------------------------------------------
// Loading

void SceneModeStore::load() {
    for (const bool isBackup : {false, true}) {
        const std::filesystem::path path = isBackup ? backupURL() : file_;
        OwnedFile owned(path, kMaxDocumentBytes, kLogTag);
        std::optional<std::string> bytes = owned.load();
        std::optional<SceneModeDocument> document;
        if (bytes) {
            SceneModeDecodeResult decoded = decodeAndValidate(*bytes);
            if (decoded.document)
                document = std::move(decoded.document);
            else
                owned.reject(decoded.error->description());  // kept under another name
        }
        if (owned.problem()) noteProblem(*owned.problem(), isBackup);
        if (isBackup) {
            writer_->backupChecked = true;
            writer_->backupBlocked = !owned.mayWrite();
        } else if (!owned.mayWrite()) {
            // Never written over: what it holds comes back once it can be read again.
            writesBlocked_ = true;
        }
        if (!document) continue;
        std::size_t dropped = 0;
        modes_ = sanitized(std::move(document->modes), &dropped);
        documentBytes_ = bytes->size();
        if (dropped > 0) {
            // The next write leaves these modes out: keep a copy of the file as it is beside it.
            // The document itself stays in place (a copy, never a move: nothing is ever missing),
            // and content kept aside once is not copied or told again at the next start.
            debugLog("[SceneModes] " + std::to_string(dropped) + " modes give way to the built-in modes");
            if (!hasOverLimitCopy(path, *bytes)) {
                const auto copiedTo = writeAside(path, *bytes, kOverLimitTag);
                if (!copiedTo.empty())
                    notices_.push_back(
                        AppL10n::tr("有 %@ 个情景模式超出 %@ 个的上限，未载入；原文件另存在 %@。",
                                    std::to_string(dropped), std::to_string(kMaxModes), copiedTo.string()));
            }
        }
        return;
    }
    modes_ = migratedDefaults();
    persist();
}

void SceneModeStore::noteProblem(const OwnedFileProblem& problem, bool backup) {
    const std::string path = problem.file.string();
    std::string text;
    if (problem.kind == OwnedFileProblem::Kind::unreadable)
        text = backup ? AppL10n::tr("无法读取情景模式备份 %@（%@），它保持原样，不再更新。", path,
                                    problem.detail)
                      : AppL10n::tr(
                            "无法读取情景模式文件 "
                            "%@（%@）。文件保持原样，在它能被读取之前，对情景模式的更改不会保存。",
                            path, problem.detail);
    else if (!problem.movedTo.empty())
        text = AppL10n::tr("情景模式文件 %@ 无法使用（%@），已移到 %@。", path, problem.detail,
                           problem.movedTo.string());
    else
        text =
            backup
                ? AppL10n::tr("情景模式备份 %@ 无法使用（%@），也无法移开，它不再更新。", path,
                              problem.detail)
                : AppL10n::tr(
                      "情景模式文件 %@ 无法使用（%@），也无法移开；在处理好之前，对情景模式的更改不会保存。",
                      path, problem.detail);
    notices_.push_back(std::move(text));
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
        const std::string key = utf8::foldCase(binding.bundleIdentifier);
        for (auto& mode : modes)
            std::erase_if(mode.appBindings,
                          [&](const auto& a) { return utf8::foldCase(a.bundleIdentifier) == key; });
        for (auto& mode : modes)
            if (mode.id == target) mode.appBindings.push_back({binding.bundleIdentifier, binding.appName});
    }
    return sanitized(std::move(modes));
}

// ---------------------------------------------------------------------------------------------
// Validation and repair

SceneModeDecodeResult SceneModeStore::decodeAndValidate(const std::string& bytes) {
    SceneModeDecodeResult result;
    const Json value = parseDocument(bytes);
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
    std::size_t bindings = 0;
    for (const auto& mode : modes)
        bindings += mode.appBindings.size();
    BoundApps bound(bindings);
    std::vector<SceneModeDefinition> out;
    out.reserve(modes.size() + 2);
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
        // Kept bindings move up in place (the lists may be long); each is entered in `bound` where
        // it stays, and `out` never moves the lists' elements.
        auto& apps = mode.appBindings;
        std::size_t keptApps = 0;
        for (std::size_t i = 0; i < apps.size(); ++i) {
            trimInPlace(apps[i].bundleIdentifier);
            if (apps[i].bundleIdentifier.empty()) continue;
            if (i != keptApps) apps[keptApps] = std::move(apps[i]);
            SceneModeAppReference& app = apps[keptApps];
            if (!bound.insert(app.bundleIdentifier)) continue;
            trimInPlace(app.appName);
            if (app.appName.empty()) app.appName = app.bundleIdentifier;
            ++keptApps;
        }
        apps.resize(keptApps);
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
    if (writesBlocked_) {
        // Nothing is written while the document cannot be read; the notice says why.
        error_.reset();
        emit modesChanged();
        return;
    }
    // Handed to the writer once the current event-loop turn ends, so that several changes made by
    // one action (an editor's save binds each application) make one copy of the list.
    if (!snapshotDue_) {
        snapshotDue_ = true;
        postTo(this, [this] { submitSnapshot(); });
    }
    emit modesChanged();
}

void SceneModeStore::submitSnapshot() {
    if (!snapshotDue_) return;
    snapshotDue_ = false;
    ++generation_;
    if (!writer_->offer({generation_, modes_})) return;  // the job already waiting takes it
    postWrite();
}

void SceneModeStore::postWrite() {
    queue_->post([writer = writer_, self = static_cast<QObject*>(this)] {
        writer->writeLatest();
        // The store outlives its worker's jobs: its destructor waits for them.
        postTo(self, [self] {
            if (auto* store = qobject_cast<SceneModeStore*>(self)) store->applyWrites();
        });
    });
}

void SceneModeStore::applyWrites() {
    std::vector<WriteOutcome> outcomes = writer_->takeOutcomes();
    if (outcomes.empty()) return;
    for (auto& outcome : outcomes) {
        for (const auto& [problem, isBackup] : outcome.problems)
            noteProblem(problem, isBackup);
        if (outcome.blocked) {
            writesBlocked_ = true;
            error_.reset();
            continue;
        }
        if (outcome.ok) {
            // A failed write is cleared by its own retry too; a refusal only by later changes.
            if (outcome.generation > errorGeneration_ ||
                (errorFromWrite_ && outcome.generation == errorGeneration_))
                error_.reset();
            if (outcome.generation == generation_) documentBytes_ = outcome.bytes;
        } else {
            error_ = AppL10n::tr("情景模式未能保存：%@", outcome.error);
            errorGeneration_ = outcome.generation;
            errorFromWrite_ = true;
        }
    }
    if (writer_->isFailing() && !retryTimer_.isActive()) retryTimer_.start();
    emit modesChanged();
}

void SceneModeStore::flush() {
    submitSnapshot();
    queue_->drain();
    // The quit's attempt at a state whose write failed.
    if (writer_->claimRetry()) {
        postWrite();
        queue_->drain();
    }
    applyWrites();
}

void SceneModeStore::retryWrite() {
    if (writer_->claimRetry())
        postWrite();
    else if (!writer_->isFailing())
        retryTimer_.stop();
}

void SceneModeStore::refuse(std::string message) {
    // A change still waiting was made before this refusal: it goes first, and its write keeps the
    // message; the writes of later changes clear it.
    submitSnapshot();
    error_ = std::move(message);
    errorGeneration_ = generation_;
    errorFromWrite_ = false;
    emit modesChanged();
}

SceneModeDefinition SceneModeStore::repairedAlone(const SceneModeDefinition& mode) {
    for (auto& repaired : sanitized({mode}))
        if (repaired.id == mode.id) {
            // The widest order a mode can have in the list.
            repaired.order = std::int64_t(kMaxModes) - 1;
            return repaired;
        }
    return mode;
}

std::optional<SceneModeDocumentError> SceneModeStore::sizeProblem(const SceneModeDefinition& changed,
                                                                  std::size_t bytes,
                                                                  std::size_t previousBytes) const {
    if (bytes <= previousBytes) return std::nullopt;  // what shrinks or stays always fits
    if (bytes > kMaxModeBytes)
        return SceneModeDocumentError{Kind::modeTooLarge, 0, utf8::trim(changed.copy.english.title)};
    if (documentBytes_ + (bytes - previousBytes) > kMaxDocumentBytes)
        return SceneModeDocumentError{Kind::documentTooLarge, 0, {}};
    return std::nullopt;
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
    return exportDocument(modesToExport(modeIDs));
}

std::vector<SceneModeDefinition> SceneModeStore::modesToExport(
    const std::optional<std::set<std::string>>& modeIDs) const {
    std::vector<SceneModeDefinition> chosen;
    for (const auto& m : modes_)
        if (!modeIDs || modeIDs->count(m.id)) chosen.push_back(m);
    return chosen;
}

std::string SceneModeStore::exportDocument(std::span<const SceneModeDefinition> modes) {
    return encodeDocument(modes);
}

// ---------------------------------------------------------------------------------------------
// Edits

std::optional<SceneModeDefinition> SceneModeStore::addMode() {
    if (modes_.size() >= kMaxModes) {
        refuse(SceneModeDocumentError{SceneModeDocumentErrorKind::tooManyModes}.description());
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
    const std::size_t bytes = writtenBytes(mode);
    if (auto problem = sizeProblem(mode, bytes, 0)) {
        refuse(problem->description());
        return std::nullopt;
    }
    documentBytes_ += bytes;
    modes_.push_back(mode);
    persist();
    return mode;
}

std::optional<SceneModeDefinition> SceneModeStore::duplicate(const std::string& id) {
    const SceneModeDefinition* found = find(id);
    // At the limit the copy is refused without a message.
    if (!found || modes_.size() >= kMaxModes) return std::nullopt;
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
    const std::size_t bytes = writtenBytes(copy);
    if (auto problem = sizeProblem(copy, bytes, 0)) {
        refuse(problem->description());
        return std::nullopt;
    }
    documentBytes_ += bytes;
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
    publish(sanitized(std::move(modes_)));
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
    // The mode as it will be written must fit; one that does not leaves the stored mode as it is.
    const SceneModeDefinition repaired = repairedAlone(definition);
    const std::size_t before = writtenBytes(*stored);
    const std::size_t after = writtenBytes(repaired);
    if (auto problem = sizeProblem(repaired, after, before)) {
        refuse(problem->description());
        return;
    }
    if (after > before) documentBytes_ += after - before;
    *stored = std::move(definition);
    publish(sanitized(std::move(modes_)));
}

void SceneModeStore::bind(const std::string& appName, const std::string& bundleIdentifier,
                          const std::string& modeId) {
    const std::string id = utf8::trim(bundleIdentifier);
    SceneModeDefinition* target = find(modeId);
    if (id.empty() || !target) return;
    const std::string key = utf8::foldCase(id);
    const auto sameApp = [&](const SceneModeAppReference& a) {
        return utf8::foldCase(a.bundleIdentifier) == key;
    };
    SceneModeDefinition grown = *target;
    std::erase_if(grown.appBindings, sameApp);
    grown.appBindings.push_back({id, utf8::trim(appName).empty() ? id : appName});
    const std::size_t before = writtenBytes(*target);
    const std::size_t after = writtenBytes(grown);
    if (auto problem = sizeProblem(grown, after, before)) {
        refuse(problem->description());
        return;
    }
    if (after > before) documentBytes_ += after - before;
    for (auto& mode : modes_)
        std::erase_if(mode.appBindings, sameApp);
    target->appBindings.push_back(grown.appBindings.back());
    persist();
}

SceneModeImportResult SceneModeStore::importData(const std::string& bytes) {
    SceneModeDecodeResult decoded = decodeAndValidate(bytes);
    if (!decoded.document) {
        SceneModeImportResult result;
        result.error = decoded.error;
        return result;
    }
    std::set<std::string> takenIds;
    for (const auto& mode : modes_)
        takenIds.insert(mode.id);
    return importDocument(prepareImport(std::move(*decoded.document), std::move(takenIds)));
}

SceneModePreparedImport SceneModeStore::prepareImport(SceneModeDocument document,
                                                      std::set<std::string> takenIds) {
    SceneModePreparedImport prepared;
    prepared.writtenSizes.reserve(document.modes.size());
    for (auto& mode : document.modes) {
        if (mode.builtInKind) {
            prepared.writtenSizes.push_back(0);
            continue;
        }
        if (!takenIds.insert(mode.id).second) {
            mode.id = makeUuid();
            takenIds.insert(mode.id);
        }
        prepared.writtenSizes.push_back(writtenBytes(repairedAlone(mode)));
    }
    prepared.document = std::move(document);
    return prepared;
}

SceneModeImportResult SceneModeStore::importDocument(SceneModePreparedImport prepared) {
    SceneModeDocument& document = prepared.document;
    // A size measured when the import was readied holds while the mode keeps its id.
    const bool measured = prepared.writtenSizes.size() == document.modes.size();
    std::vector<std::optional<std::size_t>> knownSizes;
    SceneModeImportResult result;
    // Everything is checked before the list changes: a document that does not fit leaves it as
    // it was.
    std::set<std::string> taken;
    for (const auto& m : modes_)
        taken.insert(m.id);
    std::int64_t order = nextOrder() - 1;
    std::vector<SceneModeDefinition> added;
    for (std::size_t i = 0; i < document.modes.size(); ++i) {
        auto& mode = document.modes[i];
        if (mode.builtInKind) continue;
        if (modes_.size() + added.size() >= kMaxModes) {
            result.error = SceneModeDocumentError{Kind::tooManyModes, 0, {}};
            return result;
        }
        std::optional<std::size_t> known;
        if (measured) known = prepared.writtenSizes[i];
        if (!taken.insert(mode.id).second) {
            mode.id = makeUuid();
            taken.insert(mode.id);
            known.reset();
        }
        mode.order = ++order;
        added.push_back(std::move(mode));
        knownSizes.push_back(known);
    }
    // Each added mode as it will be written (names filled in, pretty printed) must fit. The size
    // is that of the mode alone at the widest order, so it does not depend on where it lands.
    std::size_t growth = 0;
    for (std::size_t i = 0; i < added.size(); ++i) {
        const std::size_t modeBytes = knownSizes[i] ? *knownSizes[i] : writtenBytes(repairedAlone(added[i]));
        if (modeBytes > kMaxModeBytes) {
            result.error = SceneModeDocumentError{Kind::modeTooLarge, 0,
                                                  utf8::trim(repairedAlone(added[i]).copy.english.title)};
            return result;
        }
        growth += modeBytes;
    }
    if (documentBytes_ + growth > kMaxDocumentBytes) {
        result.error = SceneModeDocumentError{Kind::documentTooLarge, 0, {}};
        return result;
    }
    documentBytes_ += growth;
    result.added = int(added.size());
    modes_.insert(modes_.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    publish(sanitized(std::move(modes_)));
    return result;
}

}  // namespace kh
