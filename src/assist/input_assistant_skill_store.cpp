/*
 * Loads the user's ordered skill list, repairs it against the built-in skills, and writes the full
 * list back to the settings after a change. Construction fills the built-in table, reads the
 * stored value through load() and merge(), and saves the result. Later edits change skills_ in
 * memory first and then go through persist(), which writes or records why it could not, and emits
 * changed(). The flag mayWrite_ is settled during construction and decides for the rest of the run
 * whether the stored value may be overwritten.
 */
#include "assist/input_assistant_skill_store.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/ids_time.h"
#include "base/json_util.h"
#include "base/owned_file.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"

namespace kh {

namespace {

namespace fs = std::filesystem;

// Copies the stored value beside the settings file under a name that says why
// ("inputAssistant.skills.v1.<tag>-<UTC stamp>"). Returns the copy, or empty when it could not be
// written.
fs::path keepAside(const fs::path& settingsFile, const Json& raw, const std::string& tag) {
    // An empty path means "no copy exists"; load() turns that into a ban on writing, so each
    // failure here has to return it.
    if (settingsFile.empty()) return {};
    // A string value is kept as its own text, without JSON quoting, so even text that does not
    // parse is preserved as it was. Other values are encoded with an indent of 2.
    const std::optional<std::string> bytes =
        raw.is_string() ? std::optional(raw.get<std::string>()) : json::encode(raw, 2);
    if (!bytes || !AppPaths::ensureDir(settingsFile.parent_path())) return {};
    return writeAside(settingsFile.parent_path() / InputAssistantSkillStore::kSettingsKey, *bytes, tag);
}

}  // namespace

// The order matters: skills_ starts as the built-ins, load() may replace it and may clear
// mayWrite_, and only then is anything saved.
InputAssistantSkillStore::InputAssistantSkillStore(SettingsStore& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {
    const auto& base = builtInInputAssistantSkills();
    for (const auto& s : base)
        builtIns_.emplace(s.id, s);
    skills_ = base;
    // Without the settings file the user's skills are unknown: the built-ins serve, and writing
    // them would replace the user's skills once the file reads again.
    if (defaults_.fileUnread()) {
        mayWrite_ = false;
        settingsUnread_ = true;
        debugLog(std::string("[InputAssistant] ") + kSettingsKey +
                 ": the settings file cannot be read; built-in skills serve and nothing is written this run");
    } else if (const auto raw = defaults_.raw(kSettingsKey)) {
        load(*raw);
    }
    // Saves even when nothing was stored or dropped, so the settings hold the merged list from the
    // first run on. When writing is barred, no failure is recorded until the first attempted
    // change.
    if (mayWrite_) persist();
}

// Accepts the list either directly or as JSON text inside a string. On an unreadable value skills_
// keeps the built-ins set by the constructor.
void InputAssistantSkillStore::load(const Json& raw) {
    std::optional<Json> list = raw;
    std::string notAList = "not a list of skills";
    if (raw.is_string()) {
        auto parsed = json::decode(raw.get<std::string>());
        list = std::move(parsed.value);
        if (!list) notAList = "not JSON: " + parsed.error;
    }
    const auto read = list ? readInputAssistantSkillList(*list) : std::nullopt;
    StoredValueProblem problem;
    if (!read) {
        problem.undecodable = true;
        problem.detail = notAList;
    } else {
        // These are indexes into read->skills, which lacks the unreadable entries; read->positions
        // maps them back to the stored list. If the second of four stored entries is unreadable,
        // positions is 0, 2, 3, so dropped index 1 is reported as "entry 3".
        std::vector<std::size_t> dropped;
        skills_ = merge(builtInInputAssistantSkills(), read->skills, &dropped);
        // Why each entry was left out, in stored order.
        std::vector<std::pair<std::size_t, std::string>> reasons;
        for (const auto& [position, why] : read->leftOut)
            reasons.emplace_back(position, "entry " + std::to_string(position + 1) + ": " + why);
        for (const std::size_t d : dropped) {
            const auto& s = read->skills[d];
            reasons.emplace_back(read->positions[d],
                                 "entry " + std::to_string(read->positions[d] + 1) + " (\"" + s.id +
                                     "\"): " + (s.isValid() ? "repeats an earlier id" : "not a valid skill"));
        }
        // Nothing was left out, so no copy is needed and mayWrite_ stays true.
        if (reasons.empty()) return;
        // Unreadable entries and dropped ones were collected separately; sorting by position makes
        // front() the earliest problem in the stored list.
        std::sort(reasons.begin(), reasons.end());
        problem.dropped = reasons.size();
        problem.total = list->size();
        problem.detail = reasons.front().second;
        if (reasons.size() > 1) problem.detail += " (and " + std::to_string(reasons.size() - 1) + " more)";
    }
    // The user's value is kept before anything is written over it.
    problem.keptAt = keepAside(defaults_.file(), raw, problem.undecodable ? "corrupt" : "invalid-entries");
    // Without a copy the stored value is the user's sole record, so the constructor's persist()
    // must not replace it.
    mayWrite_ = !problem.keptAt.empty();
    const std::string what = problem.undecodable ? std::string("value dropped, built-in skills used")
                                                 : std::to_string(problem.dropped) + " of " +
                                                       std::to_string(problem.total) + " entries dropped";
    debugLog(std::string("[InputAssistant] ") + kSettingsKey + ": " + problem.detail + "; " + what +
             (mayWrite_ ? "; the stored value was copied to " + problem.keptAt.string()
                        : std::string("; the stored value could not be copied aside and is not written")));
    OwnedFileProblems::report({defaults_.file(), OwnedFileProblem::Kind::undecodable, problem.keptAt,
                               std::string(kSettingsKey) + ": " + problem.detail + "; " + what,
                               !problem.keptAt.empty()});
    storedValueProblem_ = std::move(problem);
}

std::vector<InputAssistantSkillDefinition> InputAssistantSkillStore::merge(
    const std::vector<InputAssistantSkillDefinition>& base,
    const std::vector<InputAssistantSkillDefinition>& saved, std::vector<std::size_t>* dropped) {
    std::set<std::string> baseIds, kept;
    for (const auto& b : base)
        baseIds.insert(b.id);
    std::vector<InputAssistantSkillDefinition> out;
    for (std::size_t i = 0; i < saved.size(); ++i) {
        const auto& s = saved[i];
        // The first valid entry with an id wins. An invalid entry does not claim its id, so a
        // later valid one with the same id is still kept.
        if (!s.isValid() || kept.count(s.id)) {
            if (dropped) dropped->push_back(i);
            continue;
        }
        kept.insert(s.id);
        InputAssistantSkillDefinition copy = s;
        copy.isUserDefined = baseIds.count(s.id) == 0;
        out.push_back(std::move(copy));
    }
    // With built-ins a, b and saved entries u, b, b, the result is u, b, a and dropped receives 2.
    for (const auto& b : base)
        if (!kept.count(b.id)) out.push_back(b);
    return out;
}

std::vector<InputAssistantSkillDefinition> InputAssistantSkillStore::enabledSkills() const {
    std::vector<InputAssistantSkillDefinition> out;
    for (const auto& s : skills_)
        if (s.isEnabled) out.push_back(s);
    return out;
}

// Replaces the skill with the same id in place, or puts a new user skill at the front. An invalid
// skill leaves the list and the settings untouched, but changed() still fires so that listeners
// can show lastError().
void InputAssistantSkillStore::update(InputAssistantSkillDefinition skill) {
    if (!skill.isValid()) {
        lastFailure_ = Failure::invalidSkill;
        emit changed();
        return;
    }
    // The caller's flag is overridden: membership in the built-in table decides it.
    skill.isUserDefined = !isBuiltIn(skill.id);
    const auto it =
        std::find_if(skills_.begin(), skills_.end(), [&](const auto& s) { return s.id == skill.id; });
    if (it != skills_.end())
        *it = skill;
    else if (!isBuiltIn(skill.id))
        skills_.insert(skills_.begin(), skill);
    persist();
}

// An unknown id returns with no save and no signal.
void InputAssistantSkillStore::setEnabled(bool enabled, const std::string& id) {
    const auto it = std::find_if(skills_.begin(), skills_.end(), [&](const auto& s) { return s.id == id; });
    if (it == skills_.end()) return;
    it->isEnabled = enabled;
    persist();
}

// Exchanges two skills instead of shifting those between them: in a list of four, moving index 1
// by 2 swaps indexes 1 and 3 and leaves index 2 alone.
void InputAssistantSkillStore::move(const std::string& id, int offset) {
    const auto it = std::find_if(skills_.begin(), skills_.end(), [&](const auto& s) { return s.id == id; });
    if (it == skills_.end()) return;
    // Signed arithmetic lets a move above the top come out negative, so the next check can reject
    // it.
    const long target = long(it - skills_.begin()) + offset;
    if (target < 0 || target >= long(skills_.size())) return;
    std::swap(*it, skills_[std::size_t(target)]);
    persist();
}

// A built-in id is ignored. An unknown user id removes nothing, yet still saves and signals.
void InputAssistantSkillStore::deleteSkill(const std::string& id) {
    if (isBuiltIn(id)) return;
    std::erase_if(skills_, [&](const auto& s) { return s.id == id; });
    persist();
}

// Resets the whole definition, including the enabled switch, while the skill keeps its current
// place in the list.
void InputAssistantSkillStore::restore(const std::string& id) {
    const auto builtIn = builtIns_.find(id);
    if (builtIn == builtIns_.end()) return;
    const auto it = std::find_if(skills_.begin(), skills_.end(), [&](const auto& s) { return s.id == id; });
    if (it == skills_.end()) return;
    *it = builtIn->second;
    persist();
}

// Only builds a starting template; it joins the list once passed to update().
InputAssistantSkillDefinition InputAssistantSkillStore::makeNewSkill() {
    std::string uuid = makeUuid();
    std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return {"user-" + uuid,
            {"Translate Japanese", "翻译成日文", "翻譯成日文"},
            "将这段文字准确、自然地翻译成日文。",
            true,
            true};
}

// The failure is stored as a code and translated on each call, so no translated text is cached.
std::optional<std::string> InputAssistantSkillStore::lastError() const {
    if (!lastFailure_) return std::nullopt;
    switch (*lastFailure_) {
        case Failure::invalidSkill:
            return AppL10n::tr("技能内容无效");
        case Failure::notSaved:
            return AppL10n::tr("修改未保存：原技能设置未能另存，设置保持原样，修改只保留到退出。");
        case Failure::settingsUnread:
            return AppL10n::tr("修改未保存：设置文件无法读取，设置保持原样，修改只保留到退出。");
    }
    return std::nullopt;
}

// Every accepted edit ends here. The in-memory change stays and changed() is emitted whether or
// not the list could be written.
void InputAssistantSkillStore::persist() {
    if (mayWrite_) {
        defaults_.set(kSettingsKey, toJson(skills_));
        lastFailure_.reset();
    } else {
        // Both cases have mayWrite_ false; settingsUnread_ tells an unreadable settings file from
        // a failed copy of the stored value.
        lastFailure_ = settingsUnread_ ? Failure::settingsUnread : Failure::notSaved;
    }
    emit changed();
}

}  // namespace kh
