/*
 * Converts scene modes to and from JSON, turns device gestures into bound actions and supplies
 * three default modes. Decoding hands one reader down through nested functions; the first problem
 * makes each of them return false, and the whole result is dropped. A gesture is first resolved to
 * an input, whose raw name is then the key into a mode's action map. Those raw names tie the parts
 * together: the defaults, the lookup and the JSON form all use them as keys. Decoding checks the
 * shape of an action, while its fitness for use is tested only at lookup.
 */
#include "scenes/scene_mode.h"

#include "base/ids_time.h"
#include "base/text_utf8.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace kh {

namespace {

using Json = nlohmann::json;

// Positions must follow SceneModeInput: toRaw() indexes with the enum value and
// sceneModeInputFromRaw() casts the position back. The names are also the keys of stored actions,
// so changing one detaches the bindings saved under it.
constexpr std::array<std::string_view, 10> kInputNames = {
    "buttonBTap",       "buttonBDoubleTap", "buttonBHold",   "buttonBRepeat", "buttonCTap",
    "buttonCDoubleTap", "buttonCHold",      "buttonCRepeat", "dialClockwise", "dialCounterClockwise"};

// Same rule as above: the position is the value of SceneModeAction::Kind, in both directions.
constexpr std::array<std::string_view, 4> kActionKindNames = {"none", "semantic", "keyStroke", "activateApp"};

// The lambda takes unsigned char because std::toupper is undefined for negative char values. One
// letter case lets ids be compared as plain strings.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// Collects the first decoding problem as "path: what".
struct Reader {
    // May be null, in which case a failure shows only in the return value. The text has to be
    // empty at the start, or no problem is recorded; both decoders clear it first.
    std::string* error;
    // Returns false so that callers can report and leave in one statement. Later calls keep the
    // first message, for example "document.schemaVersion: missing".
    bool fail(const std::string& path, const std::string& what) {
        if (error && error->empty()) *error = path + ": " + what;
        return false;
    }
    // Treats an explicit null like an absent key. The pointer refers into obj, so it is valid only
    // as long as that JSON value stays alive and unchanged.
    const Json* member(const Json& obj, const char* key) {
        const auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return nullptr;
        return &*it;
    }
    bool reqString(const Json& obj, const char* key, const std::string& path, std::string& out) {
        const Json* v = member(obj, key);
        if (!v) return fail(path + "." + key, "missing");
        if (!v->is_string()) return fail(path + "." + key, "not a string");
        out = v->get<std::string>();
        return true;
    }
    // An absent key is a success that leaves out as it was; only a value of the wrong type fails.
    bool optString(const Json& obj, const char* key, const std::string& path,
                   std::optional<std::string>& out) {
        const Json* v = member(obj, key);
        if (!v) return true;
        if (!v->is_string()) return fail(path + "." + key, "not a string");
        out = v->get<std::string>();
        return true;
    }
    bool reqBool(const Json& obj, const char* key, const std::string& path, bool& out) {
        const Json* v = member(obj, key);
        if (!v) return fail(path + "." + key, "missing");
        if (!v->is_boolean()) return fail(path + "." + key, "not a Boolean");
        out = v->get<bool>();
        return true;
    }
    bool reqInt(const Json& obj, const char* key, const std::string& path, std::int64_t& out) {
        const Json* v = member(obj, key);
        if (!v) return fail(path + "." + key, "missing");
        // True for signed and unsigned integers alike, but 1.0 is stored as a floating-point
        // number and is refused.
        if (!v->is_number_integer()) return fail(path + "." + key, "not an integer");
        // Reading a larger unsigned value as signed would wrap: 9223372036854775808 would turn
        // negative. The test has to come before the conversion.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return fail(path + "." + key, "out of range");
        out = v->get<std::int64_t>();
        return true;
    }
    // Accepts the null pointer member() gives for an absent key, so the two can be chained without
    // a check in between. A JSON null at the root is reported as "not an object", since its
    // pointer is set.
    bool object(const Json* v, const std::string& path) {
        if (!v) return fail(path, "missing");
        if (!v->is_object()) return fail(path, "not an object");
        return true;
    }
    bool array(const Json* v, const std::string& path) {
        if (!v) return fail(path, "missing");
        if (!v->is_array()) return fail(path, "not an array");
        return true;
    }
};

// Any number of lines is accepted and kept; normalized() brings them to three when the copy is
// used.
bool readCopy(Reader& r, const Json& v, const std::string& path, SceneModeCopy& out) {
    if (!r.object(&v, path)) return false;
    if (!r.reqString(v, "title", path, out.title)) return false;
    const Json* lines = r.member(v, "lines");
    if (!r.array(lines, path + ".lines")) return false;
    out.lines.clear();
    for (const auto& line : *lines) {
        if (!line.is_string()) return r.fail(path + ".lines", "not a list of strings");
        out.lines.push_back(line.get<std::string>());
    }
    return true;
}

// English is required because copyFor() ends its fallback there; the two Chinese copies may be
// absent.
bool readLocalizedCopy(Reader& r, const Json& v, const std::string& path, SceneModeLocalizedCopy& out) {
    if (!r.object(&v, path)) return false;
    const Json* english = r.member(v, "english");
    if (!english) return r.fail(path + ".english", "missing");
    if (!readCopy(r, *english, path + ".english", out.english)) return false;
    // Pairs each optional language with its slot, so both follow the same steps.
    for (auto [key, slot] : {std::pair{"simplifiedChinese", &out.simplifiedChinese},
                             std::pair{"traditionalChinese", &out.traditionalChinese}}) {
        const Json* c = r.member(v, key);
        if (!c) continue;
        // Read into a local first, so the slot is set only once the whole copy has been decoded.
        SceneModeCopy copy;
        if (!readCopy(r, *c, path + "." + key, copy)) return false;
        *slot = std::move(copy);
    }
    return true;
}

// Checks types, names and number ranges but not whether the kind has the fields it needs. {"kind":
// "semantic"} alone decodes, then isValid() turns it down and actionFor() returns nothing.
bool readAction(Reader& r, const Json& v, const std::string& path, SceneModeAction& out) {
    if (!r.object(&v, path)) return false;
    std::string kind;
    if (!r.reqString(v, "kind", path, kind)) return false;
    const auto k = sceneModeActionKindFromRaw(kind);
    if (!k) return r.fail(path + ".kind", "unknown kind \"" + kind + "\"");
    out.kind = *k;
    std::optional<std::string> semantic;
    if (!r.optString(v, "semantic", path, semantic)) return false;
    // An unknown name is an error rather than an absent action, and it rejects the whole document.
    if (semantic) {
        out.semantic = deviceSemanticActionFromRaw(*semantic);
        if (!out.semantic) return r.fail(path + ".semantic", "unknown action \"" + *semantic + "\"");
    }
    if (const Json* code = r.member(v, "keyCode")) {
        if (!code->is_number_integer()) return r.fail(path + ".keyCode", "not an integer");
        // Parsed text stores non-negative integers as unsigned, so a signed value here is a
        // negative one. toJson() writes this field from an unsigned type, so its output passes as
        // well. With 65535 as the upper bound, the cast below loses nothing.
        if (!code->is_number_unsigned() || code->get<std::uint64_t>() > 65535)
            return r.fail(path + ".keyCode", "out of range");
        out.keyCode = std::uint16_t(code->get<std::uint64_t>());
    }
    if (const Json* mods = r.member(v, "modifiers")) {
        if (!mods->is_number_integer()) return r.fail(path + ".modifiers", "not an integer");
        if (!mods->is_number_unsigned()) return r.fail(path + ".modifiers", "negative");
        out.modifiers = mods->get<std::uint64_t>();
    }
    return r.optString(v, "bundleIdentifier", path, out.bundleIdentifier) &&
           r.optString(v, "displayName", path, out.displayName);
}

// May leave out partly filled when it fails, so the caller has to discard it. The order of the
// reads decides which of several problems is reported.
bool readMode(Reader& r, const Json& v, const std::string& path, SceneModeDefinition& out) {
    if (!r.object(&v, path)) return false;
    std::string id;
    if (!r.reqString(v, "id", path, id)) return false;
    // 36 is the length of the hyphenated form: 32 hexadecimal digits and 4 hyphens.
    if (id.size() != 36 || !isUuid(id)) return r.fail(path + ".id", "not a UUID");
    out.id = upper(std::move(id));
    std::optional<std::string> builtIn;
    if (!r.optString(v, "builtInKind", path, builtIn)) return false;
    if (builtIn) {
        out.builtInKind = sceneModeBuiltInKindFromRaw(*builtIn);
        if (!out.builtInKind) return r.fail(path + ".builtInKind", "unknown kind \"" + *builtIn + "\"");
    }
    if (!r.reqBool(v, "isEnabled", path, out.isEnabled) || !r.reqInt(v, "order", path, out.order))
        return false;
    const Json* copy = r.member(v, "copy");
    if (!copy) return r.fail(path + ".copy", "missing");
    if (!readLocalizedCopy(r, *copy, path + ".copy", out.copy)) return false;
    const Json* apps = r.member(v, "appBindings");
    // The list is required even when there is nothing to bind: [] passes, a missing key or null
    // does not.
    if (!r.array(apps, path + ".appBindings")) return false;
    for (std::size_t i = 0; i < apps->size(); ++i) {
        const Json& a = (*apps)[i];
        // Gives messages such as "modes[0].appBindings[2].appName: missing".
        const std::string p = path + ".appBindings[" + std::to_string(i) + "]";
        SceneModeAppReference ref;
        if (!r.object(&a, p) || !r.reqString(a, "bundleIdentifier", p, ref.bundleIdentifier) ||
            !r.reqString(a, "appName", p, ref.appName))
            return false;
        out.appBindings.push_back(std::move(ref));
    }
    const Json* actions = r.member(v, "actions");
    if (!r.object(actions, path + ".actions")) return false;
    // Keys are not checked against the input names. An action under an unknown key still has to
    // decode; it is kept and written back by toJson(), but actionFor() looks up only known names
    // and does not find it.
    for (const auto& [key, value] : actions->items()) {
        SceneModeAction action;
        if (!readAction(r, value, path + ".actions." + key, action)) return false;
        out.actions.emplace(key, std::move(action));
    }
    return true;
}

// Writes the copy as it is held, without trimming or padding, so saving does not alter the text.
Json copyJson(const SceneModeCopy& c) {
    return Json{{"title", c.title}, {"lines", c.lines}};
}

std::string trimmed(std::string_view s) {
    return utf8::trim(s);
}

// Calls lookup for four keys in each of three languages, twelve calls in all. It has to hold a
// function, since calling an empty std::function throws. With all three languages filled in, the
// defaults need no fallback.
SceneModeLocalizedCopy localizedCopy(const SceneModeDefinition::CopyLookup& lookup, std::string_view titleKey,
                                     const std::array<std::string_view, 3>& lineKeys) {
    auto copyIn = [&](DeviceDisplayLanguage lang) {
        SceneModeCopy c;
        c.title = lookup(titleKey, lang);
        for (auto key : lineKeys)
            c.lines.push_back(lookup(key, lang));
        return c;
    };
    // The order follows the members of SceneModeLocalizedCopy: English, simplified, traditional.
    return {copyIn(DeviceDisplayLanguage::english), copyIn(DeviceDisplayLanguage::simplifiedChinese),
            copyIn(DeviceDisplayLanguage::traditionalChinese)};
}

// Builds a map of semantic actions under the inputs' raw names, the keys actionFor() searches. If
// an input were listed twice, emplace would keep the first entry.
std::map<std::string, SceneModeAction> actionMap(
    std::initializer_list<std::pair<SceneModeInput, DeviceSemanticAction>> pairs) {
    std::map<std::string, SceneModeAction> out;
    for (const auto& [input, semantic] : pairs) {
        SceneModeAction a;
        a.kind = SceneModeAction::Kind::semantic;
        a.semantic = semantic;
        out.emplace(std::string(toRaw(input)), a);
    }
    return out;
}

}  // namespace

std::string_view toRaw(SceneModeBuiltInKind k) {
    // Whatever is not chatGPT is written as music, so a further kind needs its own case here and
    // in the reverse function below.
    return k == SceneModeBuiltInKind::chatGPT ? "chatGPT" : "music";
}

std::optional<SceneModeBuiltInKind> sceneModeBuiltInKindFromRaw(std::string_view raw) {
    if (raw == "chatGPT") return SceneModeBuiltInKind::chatGPT;
    if (raw == "music") return SceneModeBuiltInKind::music;
    return std::nullopt;
}

// Casts 0 to 9 into inputs, which relies on the enum starting at 0 without gaps. The array is
// built once, on the first call.
const std::array<SceneModeInput, 10>& allSceneModeInputs() {
    static const std::array<SceneModeInput, 10> all = [] {
        std::array<SceneModeInput, 10> a{};
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = SceneModeInput(i);
        return a;
    }();
    return all;
}

// The value has to be a declared input, because the index is not checked.
std::string_view toRaw(SceneModeInput i) {
    return kInputNames[std::size_t(i)];
}

std::optional<SceneModeInput> sceneModeInputFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < kInputNames.size(); ++i)
        if (kInputNames[i] == raw) return SceneModeInput(i);
    return std::nullopt;
}

// B and C share one gesture table, while the dial is judged by its direction alone. The size of
// the turn is not part of the result: deltas of 1 and 3 both give dialClockwise, so a caller that
// wants steps has to read the event's delta.
std::optional<SceneModeInput> resolveSceneModeInput(const DeviceActionEvent& event) {
    using G = DeviceActionGesture;
    using I = SceneModeInput;
    const auto button = [&](I tap, I doubleTap, I hold, I repeat) -> std::optional<I> {
        switch (event.gesture) {
            case G::tap:
                return tap;
            case G::doubleTap:
                return doubleTap;
            case G::holdStart:
                return hold;
            case G::repeatTick:
                return repeat;
            // A hold is resolved when it starts, so its end yields no second input; rotation
            // belongs to the dial.
            case G::holdEnd:
            case G::rotate:
                return std::nullopt;
        }
        return std::nullopt;
    };
    switch (event.control) {
        case DeviceActionControl::buttonB:
            return button(I::buttonBTap, I::buttonBDoubleTap, I::buttonBHold, I::buttonBRepeat);
        case DeviceActionControl::buttonC:
            return button(I::buttonCTap, I::buttonCDoubleTap, I::buttonCHold, I::buttonCRepeat);
        case DeviceActionControl::dialD:
            // A delta of 0 has no direction and would otherwise count as counter-clockwise.
            if (event.gesture != G::rotate || event.delta == 0) return std::nullopt;
            return event.delta > 0 ? I::dialClockwise : I::dialCounterClockwise;
    }
    return std::nullopt;
}

// Only the title is trimmed; spaces within the lines stay. The byte limits are not applied here
// but when the frame is encoded.
SceneModeCopy SceneModeCopy::normalized() const {
    SceneModeCopy out;
    out.title = trimmed(title);
    out.lines = lines;
    out.lines.resize(3);  // pads with empty texts or cuts to three
    return out;
}

// The fallback works on whole copies, not on single fields: a simplified copy with an empty title
// is used as it stands and does not borrow the English title.
SceneModeCopy SceneModeLocalizedCopy::copyFor(DeviceDisplayLanguage language) const {
    switch (language) {
        case DeviceDisplayLanguage::english:
            return english.normalized();
        case DeviceDisplayLanguage::simplifiedChinese:
            return simplifiedChinese.value_or(english).normalized();
        case DeviceDisplayLanguage::traditionalChinese:
            if (traditionalChinese) return traditionalChinese->normalized();
            // Simplified Chinese comes before English for a traditional reader, so English appears
            // only when both Chinese copies are absent.
            return simplifiedChinese.value_or(english).normalized();
    }
    return english.normalized();
}

std::string_view toRaw(SceneModeAction::Kind k) {
    return kActionKindNames[std::size_t(k)];
}

std::optional<SceneModeAction::Kind> sceneModeActionKindFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < kActionKindNames.size(); ++i)
        if (kActionKindNames[i] == raw) return SceneModeAction::Kind(i);
    return std::nullopt;
}

// Looks only at the fields its kind uses; a semantic action with a stray key code is still valid.
bool SceneModeAction::isValid() const {
    switch (kind) {
        case Kind::none:
            return true;
        case Kind::semantic:
            return semantic.has_value();
        case Kind::keyStroke:
            // Stricter than decoding, which takes key codes up to 65535: 127 passes and 128 does
            // not. Modifiers may be absent or 0, but a bit outside the mask makes the action
            // invalid: 0x120000 passes, 0x010000 fails.
            return keyCode && *keyCode < 128 && (!modifiers || (*modifiers & ~kAllowedModifiers) == 0);
        case Kind::activateApp:
            // An identifier of white space alone counts as missing.
            return bundleIdentifier && !trimmed(*bundleIdentifier).empty();
    }
    return false;
}

// An absent binding, an invalid one and an explicit none look the same to the caller. The result
// is a copy, so later changes to the map do not affect it.
std::optional<SceneModeAction> SceneModeDefinition::actionFor(SceneModeInput input) const {
    const auto it = actions.find(std::string(toRaw(input)));
    if (it == actions.end() || !it->second.isValid() || it->second.kind == SceneModeAction::Kind::none)
        return std::nullopt;
    return it->second;
}

// The id is a constant, so each call describes the same mode. Both repeat inputs are left out, and
// actionFor() returns nothing for them.
SceneModeDefinition SceneModeDefinition::chatGPTDefault(const CopyLookup& lookup) {
    using I = SceneModeInput;
    using A = DeviceSemanticAction;
    SceneModeDefinition d;
    d.id = std::string(chatGPTID);
    d.builtInKind = SceneModeBuiltInKind::chatGPT;
    d.order = 0;
    d.copy =
        localizedCopy(lookup, "action.codex.title", {"action.codex.b", "action.codex.c", "action.codex.d"});
    // Two bundle identifiers are listed under one application name.
    d.appBindings = {{"com.openai.chat", "ChatGPT"}, {"com.openai.codex", "ChatGPT"}};
    d.actions = actionMap({{I::buttonBTap, A::chatGPTNextChat},
                           {I::buttonBDoubleTap, A::chatGPTNewChat},
                           {I::buttonBHold, A::chatGPTNewTemporaryChat},
                           {I::buttonCTap, A::chatGPTPreviousChat},
                           {I::buttonCDoubleTap, A::chatGPTToggleSidebar},
                           {I::buttonCHold, A::chatGPTArchiveChat},
                           {I::dialClockwise, A::pageUp},
                           {I::dialCounterClockwise, A::pageDown}});
    return d;
}

// Has no built-in kind, so toJson() leaves that key out, and it has no application bindings. B's
// hold is unbound while its repeat is bound, so each repeat tick resolves to a backspace.
SceneModeDefinition SceneModeDefinition::customOneDefault(const CopyLookup& lookup) {
    using I = SceneModeInput;
    using A = DeviceSemanticAction;
    SceneModeDefinition d;
    d.id = std::string(customOneID);
    d.order = 1;
    d.copy = localizedCopy(lookup, "action.custom_one.title",
                           {"action.custom_one.b", "action.custom_one.c", "action.custom_one.d"});
    d.actions = actionMap({{I::buttonBTap, A::up},
                           {I::buttonBDoubleTap, A::pageUp},
                           {I::buttonBRepeat, A::backspace},
                           {I::buttonCTap, A::down},
                           {I::buttonCDoubleTap, A::pageDown},
                           {I::buttonCHold, A::undo},
                           {I::dialClockwise, A::left},
                           {I::dialCounterClockwise, A::right}});
    return d;
}

SceneModeDefinition SceneModeDefinition::musicDefault(const CopyLookup& lookup) {
    using I = SceneModeInput;
    using A = DeviceSemanticAction;
    SceneModeDefinition d;
    d.id = std::string(musicID);
    // This kind, not the id, is what lets the scene screen show the playing track in place of the
    // menu lines.
    d.builtInKind = SceneModeBuiltInKind::music;
    d.order = 2;
    d.copy =
        localizedCopy(lookup, "action.music.title", {"action.music.b", "action.music.c", "action.music.d"});
    d.appBindings = {{"com.apple.music", "Apple Music"}};
    // Double taps, repeats and B's hold have no binding here.
    d.actions = actionMap({{I::buttonBTap, A::playPause},
                           {I::buttonCTap, A::nextTrack},
                           {I::buttonCHold, A::previousTrack},
                           {I::dialClockwise, A::volumeUp},
                           {I::dialCounterClockwise, A::volumeDown}});
    return d;
}

// Writes every optional that is set, whatever the kind, so fields the current kind does not use
// survive saving and loading.
Json toJson(const SceneModeAction& a) {
    Json o{{"kind", std::string(toRaw(a.kind))}};
    if (a.semantic) o["semantic"] = std::string(toRaw(*a.semantic));
    if (a.keyCode) o["keyCode"] = *a.keyCode;
    if (a.modifiers) o["modifiers"] = *a.modifiers;
    if (a.bundleIdentifier) o["bundleIdentifier"] = *a.bundleIdentifier;
    if (a.displayName) o["displayName"] = *a.displayName;
    return o;
}

Json toJson(const SceneModeDefinition& m) {
    // English is written even when its texts are empty, because decoding requires the key.
    Json copy{{"english", copyJson(m.copy.english)}};
    if (m.copy.simplifiedChinese) copy["simplifiedChinese"] = copyJson(*m.copy.simplifiedChinese);
    if (m.copy.traditionalChinese) copy["traditionalChinese"] = copyJson(*m.copy.traditionalChinese);
    // Starts as an array so that a mode without bindings gives []. A default Json is null, which
    // readMode() would report as missing; the actions object below starts as {} for the same
    // reason.
    Json apps = Json::array();
    for (const auto& a : m.appBindings)
        apps.push_back({{"bundleIdentifier", a.bundleIdentifier}, {"appName", a.appName}});
    Json actions = Json::object();
    for (const auto& [key, action] : m.actions)
        actions[key] = toJson(action);
    // Moved in, not copied: a mode may hold long binding lists.
    Json o{{"id", upper(m.id)},       {"isEnabled", m.isEnabled},       {"order", m.order},
           {"copy", std::move(copy)}, {"appBindings", std::move(apps)}, {"actions", std::move(actions)}};
    // Added afterwards because it is optional; an absent kind leaves no key.
    if (m.builtInKind) o["builtInKind"] = std::string(toRaw(*m.builtInKind));
    return o;
}

Json toJson(const SceneModeDocument& d) {
    return sceneModeDocumentJson(d.modes, d.schemaVersion);
}

// Takes a span, so the modes can stay in the caller's container. No modes at all still give an
// empty array, which the decoder accepts.
Json sceneModeDocumentJson(std::span<const SceneModeDefinition> modes, std::int64_t schemaVersion) {
    Json list = Json::array();
    for (const auto& m : modes)
        list.push_back(toJson(m));
    return Json{{"schemaVersion", schemaVersion}, {"modes", std::move(list)}};
}

// Gives either a complete document or nothing. The schema version is kept as read and not compared
// with the current one, so a caller that depends on it has to check. Modes stay in array order,
// and their ids are not compared with each other.
std::optional<SceneModeDocument> sceneModeDocumentFromJson(const Json& value, std::string* error) {
    if (error) error->clear();
    Reader r{error};
    if (!r.object(&value, "document")) return std::nullopt;
    SceneModeDocument d;
    if (!r.reqInt(value, "schemaVersion", "document", d.schemaVersion)) return std::nullopt;
    const Json* modes = r.member(value, "modes");
    if (!r.array(modes, "document.modes")) return std::nullopt;
    for (std::size_t i = 0; i < modes->size(); ++i) {
        SceneModeDefinition m;
        // Each mode is decoded into a fresh record, so nothing carries over from the one before.
        if (!readMode(r, (*modes)[i], "modes[" + std::to_string(i) + "]", m)) return std::nullopt;
        d.modes.push_back(std::move(m));
    }
    return d;
}

// Follows the same all-or-nothing rule as the document decoder, with paths such as
// "bindings[1].mode".
std::optional<std::vector<SceneModeAppBinding>> sceneModeAppBindingsFromJson(const Json& value,
                                                                             std::string* error) {
    if (error) error->clear();
    Reader r{error};
    if (!r.array(&value, "bindings")) return std::nullopt;
    std::vector<SceneModeAppBinding> out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const Json& b = value[i];
        const std::string p = "bindings[" + std::to_string(i) + "]";
        SceneModeAppBinding binding;
        std::int64_t mode = 0;
        if (!r.object(&b, p) || !r.reqString(b, "bundleIdentifier", p, binding.bundleIdentifier) ||
            !r.reqString(b, "appName", p, binding.appName) || !r.reqInt(b, "mode", p, mode))
            return std::nullopt;
        // Tested on the wide integer before the cast, so that -1 or 4 is refused instead of
        // becoming a context without a name.
        if (mode < 0 || mode > 3) {
            r.fail(p + ".mode", "out of range");
            return std::nullopt;
        }
        binding.mode = DeviceActionContext(mode);
        out.push_back(std::move(binding));
    }
    return out;
}

// The mode is written as its number, the form sceneModeAppBindingsFromJson() reads back; an empty
// list gives [].
Json toJson(const std::vector<SceneModeAppBinding>& bindings) {
    Json out = Json::array();
    for (const auto& b : bindings)
        out.push_back(
            {{"bundleIdentifier", b.bundleIdentifier}, {"appName", b.appName}, {"mode", int(b.mode)}});
    return out;
}

}  // namespace kh
