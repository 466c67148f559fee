/*
 * Checks the data rules behind scene modes: how raw names and report bytes become typed values,
 * how a control gesture resolves to an input, which action a mode then gives for that input, and
 * how modes are written to and read from JSON. Most tests run a table of inputs beside expected
 * results, so a new rule usually means a new row. The device path is covered stage by stage, from
 * bytes to DeviceActionEvent, from event to SceneModeInput, and from input to a mode's action. The
 * JSON tests start from default modes built with a fake text lookup, so they depend on no real
 * translations.
 */
#include "scenes/scene_mode.h"

#include <gtest/gtest.h>

#include <vector>

namespace kh {
namespace {

using Json = nlohmann::json;

// Pins the spelling and the order of the action names: toRaw and deviceSemanticActionFromRaw must
// be inverses, and allDeviceSemanticActions() must list its entries in the order of this table.
// Adding an action means adding its name here at the same position.
TEST(DeviceSemanticActionTest, RawNamesRoundTripInOrder) {
    const char* names[] = {"beginApplicationSwitcher",
                           "endApplicationSwitcher",
                           "enterPreferredSceneMode",
                           "cycleSceneMode",
                           "exitActionMode",
                           "up",
                           "down",
                           "left",
                           "right",
                           "pageUp",
                           "pageDown",
                           "backspace",
                           "undo",
                           "chatGPTNextChat",
                           "chatGPTPreviousChat",
                           "chatGPTNewChat",
                           "chatGPTNewTemporaryChat",
                           "chatGPTToggleSidebar",
                           "chatGPTArchiveChat",
                           "volumeDown",
                           "volumeUp",
                           "playPause",
                           "nextTrack",
                           "previousTrack"};
    // An assertion rather than an expectation, because the loop indexes both lists with the same i
    // and must not run when their lengths differ.
    ASSERT_EQ(std::size(names), allDeviceSemanticActions().size());
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const auto action = allDeviceSemanticActions()[i];
        EXPECT_EQ(toRaw(action), names[i]);
        EXPECT_EQ(deviceSemanticActionFromRaw(names[i]), action);
    }
    // Lookup matches the whole name with its exact case: "pageup" is not pageUp, and the prefix
    // "play" does not find playPause.
    for (const char* unknown : {"", "Up", "pageup", "chatGPTNextchat", "play"})
        EXPECT_FALSE(deviceSemanticActionFromRaw(unknown)) << unknown;
}

TEST(SceneModeInputTest, RawNamesRoundTrip) {
    const char* names[] = {"buttonBTap",    "buttonBDoubleTap",    "buttonBHold", "buttonBRepeat",
                           "buttonCTap",    "buttonCDoubleTap",    "buttonCHold", "buttonCRepeat",
                           "dialClockwise", "dialCounterClockwise"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(toRaw(allSceneModeInputs()[i]), names[i]);
        EXPECT_EQ(sceneModeInputFromRaw(names[i]), allSceneModeInputs()[i]);
    }
    EXPECT_FALSE(sceneModeInputFromRaw("buttonATap"));
}

// Context values 0 to 3 decode and convert back to the same number; 4 is the first one refused.
TEST(DeviceActionTest, ContextAndEventDecoding) {
    for (std::uint8_t raw = 0; raw < 4; ++raw)
        EXPECT_EQ(toRaw(*deviceActionContextFromRaw(raw)), raw);
    EXPECT_FALSE(deviceActionContextFromRaw(4));
    EXPECT_FALSE(deviceActionContextFromRaw(255));

    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<DeviceActionEvent> expected;
    };
    using C = DeviceActionControl;
    using G = DeviceActionGesture;
    // An event needs at least five bytes and starts with 0x3C; the next four are a number passed
    // on as it is, the control, the gesture and a signed delta. In the first row 0xFD is 253, read
    // as 253 - 256 = -3. The second row shows that 255 is kept even though it is no valid context,
    // and that a sixth byte is ignored. The failing rows are one byte short, start wrongly, or
    // step just outside controls 1 to 3 and gestures 1 to 6.
    const Case cases[] = {
        {{0x3C, 0x02, 0x03, 0x05, 0xFD}, DeviceActionEvent{2, C::dialD, G::rotate, -3}},
        {{0x3C, 0xFF, 0x01, 0x01, 0x00, 0x99}, DeviceActionEvent{255, C::buttonB, G::tap, 0}},
        {{0x3C, 0x10, 0x02, 0x06, 0x7F}, DeviceActionEvent{16, C::buttonC, G::repeatTick, 127}},
        {{0x3C, 0x00, 0x01, 0x01}, std::nullopt},
        {{0x3D, 0x00, 0x01, 0x01, 0x00}, std::nullopt},
        {{0x3C, 0x00, 0x00, 0x01, 0x00}, std::nullopt},
        {{0x3C, 0x00, 0x04, 0x01, 0x00}, std::nullopt},
        {{0x3C, 0x00, 0x01, 0x00, 0x00}, std::nullopt},
        {{0x3C, 0x00, 0x01, 0x07, 0x00}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceActionEvent::fromBytes(c.bytes), c.expected);
}

// Buttons and the dial accept different gestures: a button ignores rotate, and the dial ignores
// tap and holdStart. A hold resolves at holdStart, so holdEnd gives nothing and one hold does not
// trigger twice.
TEST(SceneModeInputTest, ResolvesGestures) {
    using C = DeviceActionControl;
    using G = DeviceActionGesture;
    using I = SceneModeInput;
    struct Case {
        C control;
        G gesture;
        std::int8_t delta;
        std::optional<I> expected;
    };
    // For the dial, the sign of the delta alone picks the direction: -3 gives a single
    // dialCounterClockwise, not three, and 0 gives no input.
    const Case cases[] = {
        {C::buttonB, G::tap, 0, I::buttonBTap},
        {C::buttonB, G::doubleTap, 0, I::buttonBDoubleTap},
        {C::buttonB, G::holdStart, 0, I::buttonBHold},
        {C::buttonB, G::holdEnd, 0, std::nullopt},
        {C::buttonB, G::rotate, 2, std::nullopt},
        {C::buttonB, G::repeatTick, 0, I::buttonBRepeat},
        {C::buttonC, G::tap, 0, I::buttonCTap},
        {C::buttonC, G::repeatTick, 0, I::buttonCRepeat},
        {C::buttonC, G::holdStart, 0, I::buttonCHold},
        {C::dialD, G::rotate, 0, std::nullopt},
        {C::dialD, G::rotate, -3, I::dialCounterClockwise},
        {C::dialD, G::rotate, 1, I::dialClockwise},
        {C::dialD, G::tap, 0, std::nullopt},
        {C::dialD, G::holdStart, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveSceneModeInput(DeviceActionEvent{7, c.control, c.gesture, c.delta}), c.expected);
}

TEST(SceneModeCopyTest, NormalisationAndLanguageFallback) {
    SceneModeCopy copy{" Title\n", {" one "}};
    // Normalising trims the title but leaves the spaces inside lines, and pads the lines with
    // empty strings to exactly three. The extra parentheses keep the commas within the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(copy.normalized(), (SceneModeCopy{"Title", {" one ", "", ""}}));
    // Five lines are cut to the first three, the other half of the same fixed length.
    copy.lines = {"a", "b", "c", "d", "e"};
    EXPECT_EQ(copy.normalized().lines, (std::vector<std::string>{"a", "b", "c"}));

    // Traditional Chinese falls back to simplified Chinese and then to English, while simplified
    // Chinese falls back to English. The copies are filled in from the end of that chain, so each
    // step shows the nearer one taking over.
    SceneModeLocalizedCopy loc;
    loc.english = {"E", {"e"}};
    EXPECT_EQ(loc.copyFor(DeviceDisplayLanguage::traditionalChinese).title, "E");
    EXPECT_EQ(loc.copyFor(DeviceDisplayLanguage::simplifiedChinese).title, "E");
    loc.simplifiedChinese = SceneModeCopy{"S", {}};
    EXPECT_EQ(loc.copyFor(DeviceDisplayLanguage::traditionalChinese).title, "S");
    EXPECT_EQ(loc.copyFor(DeviceDisplayLanguage::english).title, "E");
    loc.traditionalChinese = SceneModeCopy{"T", {}};
    EXPECT_EQ(loc.copyFor(DeviceDisplayLanguage::traditionalChinese).title, "T");
    // The stored copy has no lines, yet three come back, so copyFor returns the copy in normalised
    // form.
    EXPECT_EQ(loc.copyFor(DeviceDisplayLanguage::traditionalChinese).lines.size(), 3u);
}

TEST(SceneModeActionTest, Validity) {
    using K = SceneModeAction::Kind;
    auto key = [](std::optional<std::uint16_t> code, std::optional<std::uint64_t> mods) {
        SceneModeAction a;
        a.kind = K::keyStroke;
        a.keyCode = code;
        a.modifiers = mods;
        return a;
    };
    auto app = [](std::optional<std::string> id) {
        SceneModeAction a;
        a.kind = K::activateApp;
        a.bundleIdentifier = std::move(id);
        return a;
    };
    SceneModeAction semanticMissing;
    semanticMissing.kind = K::semantic;
    SceneModeAction semanticSet = semanticMissing;
    semanticSet.semantic = DeviceSemanticAction::undo;
    // A default action, of kind none, is valid. A semantic action needs its semantic value, and an
    // app action needs an identifier that is more than whitespace. A key stroke needs a code of at
    // most 127, while its modifiers may be absent; 0x1E0000 sets bits 17 to 20 and passes, but
    // 0x200000 is bit 21 and fails.
    const std::pair<SceneModeAction, bool> cases[] = {
        {SceneModeAction{}, true},
        {semanticMissing, false},
        {semanticSet, true},
        {key(127, 0x1E0000), true},
        {key(128, std::nullopt), false},
        {key(12, 0x200000), false},
        {key(12, std::nullopt), true},
        {key(std::nullopt, 0), false},
        {app(std::string(" \n\t")), false},
        {app(std::nullopt), false},
        {app(std::string("com.apple.music")), true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].first.isValid(), cases[i].second) << i;
}

// Returns the key and the language's number, such as "action.codex.d@2", so a test can see which
// key was looked up and in which language.
std::string fakeLookup(std::string_view key, DeviceDisplayLanguage lang) {
    return std::string(key) + "@" + std::to_string(int(lang));
}

TEST(SceneModeDefinitionTest, DefaultsAndActionLookup) {
    const auto chat = SceneModeDefinition::chatGPTDefault(fakeLookup);
    const auto custom = SceneModeDefinition::customOneDefault(fakeLookup);
    const auto music = SceneModeDefinition::musicDefault(fakeLookup);
    EXPECT_EQ(chat.id, "71B2D9C0-DB44-42D0-9F3D-C12507355801");
    EXPECT_EQ(custom.id, "71B2D9C0-DB44-42D0-9F3D-C12507355802");
    EXPECT_EQ(music.id, "71B2D9C0-DB44-42D0-9F3D-C12507355803");
    EXPECT_EQ(chat.builtInKind, SceneModeBuiltInKind::chatGPT);
    EXPECT_FALSE(custom.builtInKind);
    EXPECT_EQ(chat.appBindings.front().bundleIdentifier, "com.openai.chat");
    // The suffix 2 is the number of traditionalChinese, which shows that each copy is filled using
    // its own language.
    EXPECT_EQ(chat.copy.traditionalChinese->lines[2], "action.codex.d@2");
    EXPECT_FALSE(chat.actionFor(SceneModeInput::buttonBRepeat));
    EXPECT_EQ(custom.actionFor(SceneModeInput::buttonBRepeat)->semantic, DeviceSemanticAction::backspace);
    EXPECT_EQ(custom.actionFor(SceneModeInput::dialClockwise)->semantic, DeviceSemanticAction::left);
    EXPECT_EQ(chat.actionFor(SceneModeInput::dialClockwise)->semantic, DeviceSemanticAction::pageUp);

    SceneModeDefinition m = custom;
    // actionFor returns nothing both for kind none and for an action that fails isValid, as key
    // code 200 does below, so callers need not check validity themselves.
    m.actions["buttonBTap"] = SceneModeAction{};  // kind none: valid but no action
    EXPECT_FALSE(m.actionFor(SceneModeInput::buttonBTap));
    SceneModeAction bad;
    bad.kind = SceneModeAction::Kind::keyStroke;
    bad.keyCode = 200;
    m.actions["buttonCTap"] = bad;
    EXPECT_FALSE(m.actionFor(SceneModeInput::buttonCTap));
}

TEST(SceneModeJsonTest, DocumentRoundTripAndWrittenForm) {
    SceneModeDocument doc;
    doc.modes = {SceneModeDefinition::chatGPTDefault(fakeLookup),
                 SceneModeDefinition::customOneDefault(fakeLookup)};
    SceneModeDefinition user;
    // Written in lower case on purpose: the JSON form carries the id in upper case.
    user.id = "0a1b2c3d-0000-4000-8000-00000000abcd";
    user.order = 2;
    user.isEnabled = false;
    user.copy.english = {"Mine", {"x"}};
    SceneModeAction key;
    key.kind = SceneModeAction::Kind::keyStroke;
    key.keyCode = 36;
    key.modifiers = 0x100000;
    key.displayName = "⌘↩";
    user.actions["buttonBTap"] = key;
    // A key that names no input must survive writing and reading instead of being dropped.
    user.actions["notAnInput"] = SceneModeAction{};
    doc.modes.push_back(user);

    const Json json = toJson(doc);
    const Json& written = json["modes"][2];
    EXPECT_EQ(written["id"], "0A1B2C3D-0000-4000-8000-00000000ABCD");
    EXPECT_FALSE(written.contains("builtInKind"));
    EXPECT_EQ(written["copy"].size(), 1u);  // english only
    EXPECT_EQ(written["actions"]["notAnInput"], Json({{"kind", "none"}}));
    EXPECT_EQ(json["modes"][0]["builtInKind"], "chatGPT");

    std::string error;
    // Going through text rather than the Json value also tests what a file would hold, including
    // the non-ASCII display name.
    const auto back = sceneModeDocumentFromJson(Json::parse(json.dump()), &error);
    ASSERT_TRUE(back) << error;
    // Reading returns the upper-case id, so the expected mode takes it too before comparing. This
    // must come after toJson(doc) above, which needs the lower-case one.
    user.id = "0A1B2C3D-0000-4000-8000-00000000ABCD";
    doc.modes[2] = user;
    EXPECT_EQ(*back, doc);
    EXPECT_EQ(toJson(*back).dump(2), json.dump(2));
}

// One bad field in one mode makes the whole document fail instead of skipping that mode. Unknown
// keys and a null builtInKind are tolerated, but an unknown value in a known field is not. 65536
// is one more than a 16-bit key code can hold.
TEST(SceneModeJsonTest, RejectsWholeDocument) {
    const Json good = toJson(SceneModeDocument{1, {SceneModeDefinition::musicDefault(fakeLookup)}});
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        bool ok;
    };
    const Case cases[] = {
        {"null builtInKind reads as none", [](Json& j) { j["modes"][0]["builtInKind"] = nullptr; }, true},
        {"unknown keys ignored",
         [](Json& j) {
             j["modes"][0]["extra"] = 1;
             j["x"] = 2;
         },
         true},
        {"lower-case id accepted",
         [](Json& j) { j["modes"][0]["id"] = "71b2d9c0-db44-42d0-9f3d-c12507355803"; }, true},
        {"missing appBindings", [](Json& j) { j["modes"][0].erase("appBindings"); }, false},
        {"missing schemaVersion", [](Json& j) { j.erase("schemaVersion"); }, false},
        {"unknown semantic", [](Json& j) { j["modes"][0]["actions"]["buttonBTap"]["semantic"] = "jump"; },
         false},
        {"unknown kind", [](Json& j) { j["modes"][0]["actions"]["buttonBTap"]["kind"] = "macro"; }, false},
        {"unknown builtInKind", [](Json& j) { j["modes"][0]["builtInKind"] = "custom"; }, false},
        {"keyCode too large", [](Json& j) { j["modes"][0]["actions"]["buttonBTap"]["keyCode"] = 65536; },
         false},
        {"negative modifiers", [](Json& j) { j["modes"][0]["actions"]["buttonBTap"]["modifiers"] = -1; },
         false},
        {"id not a uuid", [](Json& j) { j["modes"][0]["id"] = "music"; }, false},
        {"lines not strings", [](Json& j) { j["modes"][0]["copy"]["english"]["lines"] = Json::array({1}); },
         false},
        {"order as string", [](Json& j) { j["modes"][0]["order"] = "2"; }, false},
    };
    for (const auto& c : cases) {
        // Each case changes its own copy, so no change carries over into the next.
        Json j = good;
        c.change(j);
        std::string error;
        EXPECT_EQ(sceneModeDocumentFromJson(j, &error).has_value(), c.ok) << c.what << " " << error;
        if (!c.ok) {
            // A refusal must also say why, since callers get no other detail than this text.
            EXPECT_FALSE(error.empty()) << c.what;
        }
    }
}

TEST(SceneModeJsonTest, LegacyBindings) {
    // Json::array keeps the outer list an array, while the inner name and value pairs become one
    // object. The mode is stored as a context number, so 3 reads as music and 4 is refused.
    const Json list = Json::array({{{"bundleIdentifier", "com.a"}, {"appName", "A"}, {"mode", 3}}});
    const auto bindings = sceneModeAppBindingsFromJson(list);
    ASSERT_TRUE(bindings);
    EXPECT_EQ(bindings->front().mode, DeviceActionContext::music);
    EXPECT_EQ(toJson(*bindings), list);
    Json bad = list;
    bad[0]["mode"] = 4;
    EXPECT_FALSE(sceneModeAppBindingsFromJson(bad));
}

// The first argument sets bit 0 and the second sets bit 1, so both together give 1 + 2 = 3.
TEST(LaboratoryFeatureSettingsTest, FlagByte) {
    EXPECT_EQ(LaboratoryFeatureSettings::protocolFlags(false, false), 0);
    EXPECT_EQ(LaboratoryFeatureSettings::protocolFlags(true, false), 1);
    EXPECT_EQ(LaboratoryFeatureSettings::protocolFlags(false, true), 2);
    EXPECT_EQ(LaboratoryFeatureSettings::protocolFlags(true, true), 3);
}

}  // namespace
}  // namespace kh
