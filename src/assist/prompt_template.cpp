/*
 * Converts prompt templates and input assistant skills between their structs and JSON, checks
 * their contents and holds the built-in skills. One name table per enum serves both directions,
 * indexed by the enum value. Reading a template document stops at the first problem and reports
 * its path, while a skill list is read entry by entry and keeps the good ones. The readers check
 * only presence, type, known names and integer range; empty titles or over-long bodies pass them
 * and are refused by isValid, which the readers do not call.
 */
#include "assist/prompt_template.h"

#include "base/text_utf8.h"

#include <algorithm>
#include <array>

namespace kh {

namespace {

using Json = nlohmann::json;

// A name's position is the numeric value of its enumerator, so review is 2 in both directions.
// Adding or moving a name without the same change in the enum would silently map to wrong values.
// The strings are also the JSON form: renaming one makes documents that hold the old name
// unreadable.
constexpr std::array<std::string_view, 7> kCategories = {"planning", "action", "review",  "debug",
                                                         "test",     "finish", "external"};
constexpr std::array<std::string_view, 4> kProviders = {"any", "codex", "claudeCode", "general"};
constexpr std::array<std::string_view, 5> kPhases = {"starting", "implementing", "debugging", "verifying",
                                                     "completing"};
constexpr std::array<std::string_view, 3> kSignals = {"dirty", "error", "ahead"};

// The match is exact and case-sensitive: codex is found, Codex is not. The index is cast straight
// to the enum.
template <typename E, std::size_t N>
std::optional<E> fromTable(const std::array<std::string_view, N>& names, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == raw) return E(i);
    return std::nullopt;
}

// The limit counts bytes, not characters. A common Chinese character takes three bytes in UTF-8,
// so a title of four such characters uses 12.
bool titleOk(const std::string& s) {
    return !s.empty() && s.size() <= PromptTemplateDefinition::kMaxTitleBytes;
}

// Carries the caller's optional error text through the nested readers. Because fail returns false,
// a reader can record the problem and leave in one statement.
struct Reader {
    std::string* error;
    bool fail(const std::string& path, const std::string& what) {
        // The first message wins, so the text must be empty when reading starts; a null pointer
        // means that the caller wants no message.
        if (error && error->empty()) *error = path + ": " + what;
        return false;
    }
};

// A JSON null counts as a missing key, so an optional field set to null keeps its default and a
// required one is reported as missing. The pointer refers into obj and is valid only as long as
// obj is unchanged.
const Json* present(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// Appends to out, so the caller passes an empty list. Duplicates are kept and an empty array is
// accepted; for providers and phases isValid refuses the empty list later. After a failure out may
// hold the values read so far.
template <typename E, std::size_t N>
bool readEnumList(Reader& r, const Json* v, const std::string& path,
                  const std::array<std::string_view, N>& names, std::vector<E>& out) {
    if (!v->is_array()) return r.fail(path, "not an array");
    for (const auto& item : *v) {
        if (!item.is_string()) return r.fail(path, "not a string");
        const auto e = fromTable<E>(names, item.get<std::string>());
        if (!e) return r.fail(path, "unknown value \"" + item.get<std::string>() + "\"");
        out.push_back(*e);
    }
    return true;
}

// Values must be real enumerators, because the table index is not checked.
template <typename E, std::size_t N>
Json enumList(const std::vector<E>& values, const std::array<std::string_view, N>& names) {
    Json out = Json::array();
    for (E v : values)
        out.push_back(std::string(names[std::size_t(v)]));
    return out;
}

// The id, category, providers, phases, title and body are required; signals, priority and the two
// switches keep the struct's defaults when absent. On false the template is partly filled and has
// to be dropped.
bool readTemplate(Reader& r, const Json& v, const std::string& path, PromptTemplateDefinition& t) {
    if (!v.is_object()) return r.fail(path, "not an object");
    const Json* id = present(v, "id");
    if (!id || !id->is_string()) return r.fail(path + ".id", "missing or not a string");
    t.id = id->get<std::string>();
    const Json* category = present(v, "category");
    if (!category || !category->is_string()) return r.fail(path + ".category", "missing or not a string");
    const auto c = promptTemplateCategoryFromRaw(category->get<std::string>());
    if (!c) return r.fail(path + ".category", "unknown value");
    t.category = *c;
    const Json* providers = present(v, "providers");
    if (!providers) return r.fail(path + ".providers", "missing");
    if (!readEnumList(r, providers, path + ".providers", kProviders, t.providers)) return false;
    const Json* phases = present(v, "phases");
    if (!phases) return r.fail(path + ".phases", "missing");
    if (!readEnumList(r, phases, path + ".phases", kPhases, t.phases)) return false;
    if (const Json* listed = present(v, "signals"))
        if (!readEnumList(r, listed, path + ".signals", kSignals, t.contextSignals)) return false;
    if (const Json* priority = present(v, "priority")) {
        // A number written as 10.0 is a floating-point value in the JSON library and is refused.
        if (!priority->is_number_integer()) return r.fail(path + ".priority", "not an integer");
        // The library stores non-negative parsed integers as unsigned, so 9223372036854775808
        // passes the integer test but would turn negative in the signed conversion below.
        if (priority->is_number_unsigned() && priority->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return r.fail(path + ".priority", "out of range");
        t.priority = priority->get<std::int64_t>();
    }
    // Pairs of key and target pointer let both fields share the same checks and error wording.
    for (auto [key, slot] : {std::pair{"title", &t.title}, std::pair{"body", &t.body}}) {
        const Json* text = present(v, key);
        if (!text) return r.fail(path + "." + key, "missing");
        auto parsed = promptLocalizedTextFromJson(*text);
        if (!parsed) return r.fail(path + "." + key, "not a localised text");
        *slot = std::move(*parsed);
    }
    for (auto [key, slot] :
         {std::pair{"isEnabled", &t.isEnabled}, std::pair{"isUserDefined", &t.isUserDefined}}) {
        if (const Json* b = present(v, key)) {
            if (!b->is_boolean()) return r.fail(path + "." + key, "not a Boolean");
            *slot = b->get<bool>();
        }
    }
    return true;
}

}  // namespace

// Returns a reference into this object, so a caller that may drop the object first needs a copy.
const std::string& PromptLocalizedText::text(DeviceDisplayLanguage language) const {
    switch (language) {
        case DeviceDisplayLanguage::english:
            return english;
        case DeviceDisplayLanguage::simplifiedChinese:
            return simplifiedChinese;
        case DeviceDisplayLanguage::traditionalChinese:
            return traditionalChinese;
    }
    // Only a value outside the enum gets here; English is the fallback.
    return english;
}

// The views returned by this and the three functions below point into constant tables and stay
// valid for the whole run of the program.
std::string_view toRaw(PromptTemplateCategory v) {
    return kCategories[std::size_t(v)];
}
std::string_view toRaw(PromptTemplateProvider v) {
    return kProviders[std::size_t(v)];
}
std::string_view toRaw(PromptWorkPhase v) {
    return kPhases[std::size_t(v)];
}
std::string_view toRaw(PromptContextSignal v) {
    return kSignals[std::size_t(v)];
}
std::optional<PromptTemplateCategory> promptTemplateCategoryFromRaw(std::string_view raw) {
    return fromTable<PromptTemplateCategory>(kCategories, raw);
}
std::optional<PromptTemplateProvider> promptTemplateProviderFromRaw(std::string_view raw) {
    return fromTable<PromptTemplateProvider>(kProviders, raw);
}
std::optional<PromptWorkPhase> promptWorkPhaseFromRaw(std::string_view raw) {
    return fromTable<PromptWorkPhase>(kPhases, raw);
}
std::optional<PromptContextSignal> promptContextSignalFromRaw(std::string_view raw) {
    return fromTable<PromptContextSignal>(kSignals, raw);
}

// Says whether the contents can be used, which a successful read does not promise. All three
// languages must be filled in; there is no falling back from an empty translation to another
// language.
bool PromptTemplateDefinition::isValid() const {
    if (utf8::trim(id).empty()) return false;
    for (const auto* s : {&title.english, &title.simplifiedChinese, &title.traditionalChinese})
        if (!titleOk(*s)) return false;
    // Bodies are limited by user-visible characters, unlike titles: a letter with a combining
    // accent counts once however many bytes it takes.
    for (const auto* s : {&body.english, &body.simplifiedChinese, &body.traditionalChinese})
        if (s->empty() || utf8::graphemeCount(*s) > kMaxBodyCharacters) return false;
    return !providers.empty() && !phases.empty();
}

// The provider general is not covered by any in a template that is not user-defined. Example: such
// a template listing only any supports codex but not general, while a user-defined one with the
// same list supports both.
bool PromptTemplateDefinition::supports(PromptTemplateProvider provider) const {
    const auto has = [&](PromptTemplateProvider p) {
        return std::find(providers.begin(), providers.end(), p) != providers.end();
    };
    if (provider == PromptTemplateProvider::general)
        return has(PromptTemplateProvider::general) || (isUserDefined && has(PromptTemplateProvider::any));
    return has(PromptTemplateProvider::any) || has(provider);
}

Json toJson(const PromptLocalizedText& t) {
    return Json{{"english", t.english},
                {"simplifiedChinese", t.simplifiedChinese},
                {"traditionalChinese", t.traditionalChinese}};
}

// Writes every key, defaults and empty lists included, so reading the result back does not depend
// on the struct's defaults.
Json toJson(const PromptTemplateDefinition& t) {
    return Json{{"id", t.id},
                {"category", std::string(toRaw(t.category))},
                {"providers", enumList(t.providers, kProviders)},
                {"phases", enumList(t.phases, kPhases)},
                {"signals", enumList(t.contextSignals, kSignals)},
                {"priority", t.priority},
                {"title", toJson(t.title)},
                {"body", toJson(t.body)},
                {"isEnabled", t.isEnabled},
                {"isUserDefined", t.isUserDefined}};
}

Json toJson(const PromptTemplateDocument& d) {
    Json templates = Json::array();
    for (const auto& t : d.templates)
        templates.push_back(toJson(t));
    return Json{{"schemaVersion", d.schemaVersion}, {"templates", templates}};
}

// All three languages must be present as strings, though an empty string passes. Other keys are
// ignored.
std::optional<PromptLocalizedText> promptLocalizedTextFromJson(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    PromptLocalizedText out;
    for (auto [key, slot] :
         {std::pair{"english", &out.english}, std::pair{"simplifiedChinese", &out.simplifiedChinese},
          std::pair{"traditionalChinese", &out.traditionalChinese}}) {
        const Json* s = present(v, key);
        if (!s || !s->is_string()) return std::nullopt;
        *slot = s->get<std::string>();
    }
    return out;
}

// All or nothing: one bad template rejects the document. The error then names the place with a
// zero-based index, as in templates[1].id for the second template.
std::optional<PromptTemplateDocument> promptTemplateDocumentFromJson(const Json& value, std::string* error) {
    // Needed because fail writes only into an empty text; a message left from an earlier call
    // would hide the new one.
    if (error) error->clear();
    Reader r{error};
    if (!value.is_object()) {
        r.fail("document", "not an object");
        return std::nullopt;
    }
    PromptTemplateDocument d;
    const Json* version = present(value, "schemaVersion");
    // Any integer in the signed 64-bit range passes; the number is not compared with a known
    // schema version here.
    if (!version || !version->is_number_integer() ||
        (version->is_number_unsigned() && version->get<std::uint64_t>() > std::uint64_t(INT64_MAX))) {
        r.fail("document.schemaVersion", "missing or not an integer");
        return std::nullopt;
    }
    d.schemaVersion = version->get<std::int64_t>();
    const Json* templates = present(value, "templates");
    if (!templates || !templates->is_array()) {
        r.fail("document.templates", "missing or not an array");
        return std::nullopt;
    }
    for (std::size_t i = 0; i < templates->size(); ++i) {
        // A fresh object for each pass, since the list readers append to what they are given.
        PromptTemplateDefinition t;
        if (!readTemplate(r, (*templates)[i], "templates[" + std::to_string(i) + "]", t)) return std::nullopt;
        d.templates.push_back(std::move(t));
    }
    return d;
}

// An instruction made of blanks is refused, but the length is counted on the untrimmed text, so
// surrounding spaces use up the limit. Titles follow the same byte limit as those of templates.
bool InputAssistantSkillDefinition::isValid() const {
    if (utf8::trim(id).empty()) return false;
    for (const auto* s : {&title.english, &title.simplifiedChinese, &title.traditionalChinese})
        if (!titleOk(*s)) return false;
    return !utf8::trim(instruction).empty() &&
           utf8::graphemeCount(instruction) <= PromptTemplateDefinition::kMaxBodyCharacters;
}

// Built on the first call and kept until the program ends, so the reference can be held. The
// titles come in three languages, the instruction in one only.
const std::vector<InputAssistantSkillDefinition>& builtInInputAssistantSkills() {
    static const std::vector<InputAssistantSkillDefinition> skills = {
        {"shorten",
         {"Shorten", "缩短内容", "縮短內容"},
         "在不丢失关键信息的前提下缩短这段文字。",
         true,
         false},
        {"polish",
         {"Polish", "优化表达", "最佳化表達"},
         "优化这段文字的表达，使其清晰、自然、准确。",
         true,
         false},
        {"professional",
         {"Professional", "更加专业", "更加專業"},
         "将这段文字改写得更专业、严谨。",
         true,
         false},
        {"conversational",
         {"Conversational", "更加口语", "更加口語"},
         "将这段文字改写得更自然、更口语化。",
         true,
         false},
        {"proofread",
         {"Fix spelling", "修正错字标点", "修正錯字標點"},
         "只修正错别字、病句和标点，尽量保持原意与语气。",
         true,
         false},
        {"bullet-points",
         {"Summarize", "总结为要点", "整理為重點"},
         "将这段文字总结成简洁的要点列表。",
         true,
         false},
        {"translate-english",
         {"Translate English", "翻译成英文", "翻譯成英文"},
         "将这段文字准确、自然地翻译成英文。",
         true,
         false},
        {"translate-chinese",
         {"Translate Chinese", "翻译成中文", "翻譯成中文"},
         "将这段文字准确、自然地翻译成简体中文。",
         true,
         false},
    };
    return skills;
}

Json toJson(const InputAssistantSkillDefinition& s) {
    return Json{{"id", s.id},
                {"title", toJson(s.title)},
                {"instruction", s.instruction},
                {"isEnabled", s.isEnabled},
                {"isUserDefined", s.isUserDefined}};
}

// Gives a bare array with no schema version around it, the form that readInputAssistantSkillList
// takes.
Json toJson(const std::vector<InputAssistantSkillDefinition>& skills) {
    Json out = Json::array();
    for (const auto& s : skills)
        out.push_back(toJson(s));
    return out;
}

// Stricter than the template reader: every field is required, the two switches included. On
// success why is left as it was.
std::optional<InputAssistantSkillDefinition> inputAssistantSkillFromJson(const Json& v, std::string* why) {
    // Lets each check below store its reason and return the empty result in one statement.
    const auto fail = [why](std::string reason) -> std::optional<InputAssistantSkillDefinition> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (!v.is_object()) return fail("not an object");
    InputAssistantSkillDefinition s;
    for (auto [key, slot] : {std::pair{"id", &s.id}, std::pair{"instruction", &s.instruction}}) {
        const Json* text = present(v, key);
        if (!text) return fail(std::string("\"") + key + "\" is missing");
        if (!text->is_string()) return fail(std::string("\"") + key + "\" is not a string");
        *slot = text->get<std::string>();
    }
    for (auto [key, slot] :
         {std::pair{"isEnabled", &s.isEnabled}, std::pair{"isUserDefined", &s.isUserDefined}}) {
        const Json* flag = present(v, key);
        if (!flag) return fail(std::string("\"") + key + "\" is missing");
        if (!flag->is_boolean()) return fail(std::string("\"") + key + "\" is not true or false");
        *slot = flag->get<bool>();
    }
    const Json* title = present(v, "title");
    if (!title) return fail("\"title\" is missing");
    auto t = promptLocalizedTextFromJson(*title);
    if (!t) return fail("\"title\" is not three strings (english, simplifiedChinese, traditionalChinese)");
    s.title = std::move(*t);
    return s;
}

// The strict form: a single unreadable entry discards the whole list, where
// readInputAssistantSkillList would keep the others.
std::optional<std::vector<InputAssistantSkillDefinition>> inputAssistantSkillsFromJson(const Json& value) {
    const auto read = readInputAssistantSkillList(value);
    if (!read || !read->leftOut.empty()) return std::nullopt;
    return read->skills;
}

// Empty only when the value is not an array; bad entries never make it fail. Example: good, bad,
// good gives two skills with positions 0 and 2, and one left-out entry with index 1 and its
// reason.
std::optional<InputAssistantSkillListRead> readInputAssistantSkillList(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    InputAssistantSkillListRead out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        std::string why;
        if (auto s = inputAssistantSkillFromJson(value[i], &why)) {
            // skills and positions grow together, so the same index in both belongs to one entry.
            out.skills.push_back(std::move(*s));
            out.positions.push_back(i);
        } else {
            out.leftOut.emplace_back(i, std::move(why));
        }
    }
    return out;
}

}  // namespace kh
