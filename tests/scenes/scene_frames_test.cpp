// Scene screens and their frames: golden bytes of 0x57 and 0x5B, whole-character cuts, the
// presentations, and the mode selection.

#include "scenes/scene_frames.h"

#include <gtest/gtest.h>

#include "scenes/running_applications.h"
#include "scenes/scene_mode_registry.h"
#include "scenes/scene_mode_store.h"

namespace kh {
namespace {

using Bytes = std::vector<std::uint8_t>;
using L = DeviceDisplayLanguage;

// A text as the frames carry it: one length byte, then the text. The length counts bytes, not
// characters, so "终端" starts with 6. One byte holds at most 255, which is ample for the texts used
// here.
Bytes field(const std::string& s) {
    Bytes b;
    b.reserve(s.size() + 1);
    b.push_back(std::uint8_t(s.size()));
    for (const char c : s)
        b.push_back(std::uint8_t(c));
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ActionModeFrameTest, GoldenBytes) {
    // The number 16 becomes 0x10 after the frame type. There are always three line fields, so the
    // two lines not given appear as zero lengths before the footer.
    DeviceActionModePresentation p{16, "Mode", {"A"}, "F"};
    EXPECT_EQ(DeviceActionModeFrameEncoder::encode(p),
              (Bytes{0x57, 0x10, 0x04, 'M', 'o', 'd', 'e', 0x01, 'A', 0x00, 0x00, 0x01, 'F'}));
    // Only the first three lines are sent; "4" and "5" are dropped and the footer still follows
    // the third.
    p.lines = {"1", "2", "3", "4", "5"};
    EXPECT_EQ(DeviceActionModeFrameEncoder::encode(p),
              (Bytes{0x57, 0x10, 0x04, 'M', 'o', 'd', 'e', 0x01, '1', 0x01, '2', 0x01, '3', 0x01, 'F'}));
    // Cuts at whole characters: 24 ASCII letters pass, a 25th is dropped; nine CJK characters
    // keep eight; ASCII then CJK keeps the letters and five CJK characters (23 bytes); a family
    // emoji longer than the limit gives an empty field.
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
        "\xE2\x80\x8D\xF0\x9F\x91\xA6";
    struct Case {
        std::string title, sent;
    };
    // The limit is 24 bytes. Nine CJK characters are 27 bytes, so eight remain; after eight
    // letters a sixth CJK character would reach 26. The family is four emoji of 4 bytes and three
    // joiners of 3, 25 bytes that count as one character, so nothing is left. In the last case the
    // accented letter takes 3 bytes, which leaves room for 21 of the 22 letters after it.
    for (const Case& c :
         {Case{std::string(24, 'a'), std::string(24, 'a')}, Case{std::string(25, 'a'), std::string(24, 'a')},
          Case{"一二三四五六七八九", "一二三四五六七八"}, Case{"ABCDEFGH一二三四五六", "ABCDEFGH一二三四五"},
          Case{family, ""},
          Case{"e\xCC\x81" + std::string(22, 'x') + "e\xCC\x81", "e\xCC\x81" + std::string(21, 'x')}}) {
        const Bytes frame = DeviceActionModeFrameEncoder::encode({1, c.title, {}, ""});
        // The title's length byte is at index 2, so the slice from there to 3 plus that length is
        // the whole title field and nothing of the lines.
        EXPECT_EQ(Bytes(frame.begin() + 2, frame.begin() + 3 + frame[2]), field(c.sent)) << c.title;
    }
    // Lines and footer take 48 bytes: seventeen CJK characters keep sixteen.
    const std::string seventeen = "一二三四五六七八九十一二三四五六七";
    // Seventeen characters are 51 bytes and sixteen are exactly 48. The same text as line and
    // footer shows that both have this limit.
    const Bytes frame = DeviceActionModeFrameEncoder::encode({1, "", {seventeen}, seventeen});
    const std::string sixteen = "一二三四五六七八九十一二三四五六";
    EXPECT_EQ(frame, cat({{0x57, 1, 0}, field(sixteen), {0, 0}, field(sixteen)}));
}

TEST(ApplicationSwitcherFrameTest, GoldenBytes) {
    ApplicationSwitcherPresentation p{
        7, "Switch Apps", {"Terminal", "Files", "终端"}, 1, "D Rotate/Press  C Cancel"};
    const auto frames = ApplicationSwitcherFrameEncoder::encode(p);
    // One opening frame, one frame for each of the three items and one closing frame.
    ASSERT_EQ(frames.size(), 5u);
    // After the type and the request id 7 come 0x00 for the opening, the item count 3 and the
    // selected index 1, then title and footer.
    EXPECT_EQ(frames[0],
              cat({{0x5B, 7, 0x00, 3, 1}, field("Switch Apps"), field("D Rotate/Press  C Cancel")}));
    // An item frame is marked 0x01 and carries its index from 0, so each name can be placed
    // without counting frames.
    EXPECT_EQ(frames[1], cat({{0x5B, 7, 0x01, 0}, field("Terminal")}));
    EXPECT_EQ(frames[2], cat({{0x5B, 7, 0x01, 1}, field("Files")}));
    EXPECT_EQ(frames[3], cat({{0x5B, 7, 0x01, 2}, field("终端")}));
    EXPECT_EQ(frames[4], (Bytes{0x5B, 7, 0x02}));
    p.items.assign(40, "x");
    // Forty items are cut to 32, which gives 1 + 32 + 1 = 34 frames. The count in the opening
    // frame is the cut one, in step with the items that follow.
    const auto many = ApplicationSwitcherFrameEncoder::encode(p);
    EXPECT_EQ(many.size(), 34u);
    EXPECT_EQ(many[0][3], 32);
}

TEST(ScenePresentationTest, TextsByLanguage) {
    const auto lookup = SceneModeStore::catalogueLookup();
    const auto music = SceneModeDefinition::musicDefault(lookup);
    auto p = DeviceActionModePresentation::scene(music, 3, L::english, std::nullopt);
    EXPECT_EQ(p, (DeviceActionModePresentation{
                     3,
                     "Music Mode",
                     {"B Play / Pause", "C Next / - / Previous", "D CCW:Volume- CW:Volume+"},
                     "D Tap:Switch Hold:Exit"}));
    // With a track, title and artist take the first two lines and the B and C hints are joined on
    // the third. The D line gives way.
    p = DeviceActionModePresentation::scene(music, 3, L::english, MusicNowPlayingMetadata{"Song", "Singer"});
    EXPECT_EQ(p.lines, (std::vector<std::string>{"Song", "Singer", "B Play / Pause C Next / - / Previous"}));
    auto noSecond = music;
    // With the second hint empty, the joined line must not end in a stray space.
    noSecond.copy.english.lines[1] = "";
    EXPECT_EQ(DeviceActionModePresentation::scene(noSecond, 3, L::english, MusicNowPlayingMetadata{"S", "A"})
                  .lines[2],
              "B Play / Pause");
    // Now-playing lines only for the music kind; empty titles read "Mode".
    auto custom = SceneModeDefinition::customOneDefault(lookup);
    // A title of white space only counts as empty. Just the English copy is changed, so the
    // Chinese title below is still the mode's own.
    custom.copy.english.title = " ";
    p = DeviceActionModePresentation::scene(custom, 16, L::english, MusicNowPlayingMetadata{"S", "A"});
    EXPECT_EQ(p.title, "Mode");
    EXPECT_EQ(p.lines[0], "B Up / PgUp / Delete");
    EXPECT_EQ(DeviceActionModePresentation::scene(custom, 16, L::simplifiedChinese, std::nullopt).title,
              "自定义模式一");
    EXPECT_EQ(DeviceActionModePresentation::customOne(L::english),
              (DeviceActionModePresentation{1,
                                            "Custom mode 1",
                                            {"B Up / PgUp / Delete", "C Down / PgDn / Undo",
                                             "D CW:Left CCW:Right Tap:Switch Hold:Exit"},
                                            "B/C order: tap · double · hold"}));
    EXPECT_EQ(DeviceActionModePresentation::chatGPTApp(L::traditionalChinese).title, "ChatGPT App 模式");
    EXPECT_EQ(DeviceActionModePresentation::chatGPTApp(L::traditionalChinese).footer,
              "B/C 順序: 單擊·雙擊·長按");
    EXPECT_EQ(
        DeviceActionModePresentation::noEnabledScenes(L::simplifiedChinese),
        (DeviceActionModePresentation{254, "无情景模式", {"请在 Mac 设置", "", ""}, "D 单击切换/长按退出"}));
    EXPECT_EQ(ApplicationSwitcherPresentation::footerText(L::traditionalChinese), "D 旋轉/單擊  C 取消");
    EXPECT_EQ(ApplicationSwitcherPresentation::titleText(L::traditionalChinese), "切換 App");
}

// Builds a mode with just the fields the selection looks at. Each application id serves as both
// the name and the identifier of its binding.
SceneModeDefinition mode(std::string id, std::int64_t order, bool enabled = true,
                         std::vector<std::string> apps = {}) {
    SceneModeDefinition m;
    m.id = std::move(id);
    m.order = order;
    m.isEnabled = enabled;
    for (auto& a : apps)
        m.appBindings.push_back({a, a});
    return m;
}

TEST(SceneModeRegistryTest, PreferredAndNext) {
    using namespace SceneModeRegistry;
    const auto lookup = SceneModeStore::catalogueLookup();
    // The positions matter below: index 0 is ChatGPT, 1 the custom mode and 2 music.
    const std::vector<SceneModeDefinition> defaults{SceneModeDefinition::chatGPTDefault(lookup),
                                                    SceneModeDefinition::customOneDefault(lookup),
                                                    SceneModeDefinition::musicDefault(lookup)};
    auto withApps = defaults;
    withApps[0].appBindings.push_back({"org.Émile.Editor", "Editor"});
    withApps[0].appBindings.push_back({"de.Straße.App", "Straße"});
    // A lone 0xE9 byte is not valid UTF-8. Such an id must still match with its ASCII letters in
    // another case, while the odd byte has to be the same.
    withApps[2].appBindings.push_back({"CAF\xE9.desktop", "Café"});
    struct Row {
        std::optional<std::string> front;
        bool active;
        std::string_view preferred;
    };
    // White space around the front id is ignored. With no front id, an inactive state or no
    // matching binding, the custom mode is the fallback. The ß in a binding matches "ss" because
    // full Unicode case folding turns one into the other.
    const Row rows[] = {
        {"com.apple.music", true, SceneModeDefinition::musicID},
        {" COM.apple.Music\n", true, SceneModeDefinition::musicID},
        {"com.apple.music", false, SceneModeDefinition::customOneID},
        {std::nullopt, true, SceneModeDefinition::customOneID},
        // Letter case beyond ASCII, folded as Unicode does.
        {"org.émile.editor", true, SceneModeDefinition::chatGPTID},
        {"ORG.ÉMILE.EDITOR", true, SceneModeDefinition::chatGPTID},
        {"de.strasse.app", true, SceneModeDefinition::chatGPTID},
        {"org.emile.editor", true, SceneModeDefinition::customOneID},  // an accent is no case
        {"caf\xE9.DESKTOP", true, SceneModeDefinition::musicID},
        {"caf\xE8.desktop", true, SceneModeDefinition::customOneID},  // other bytes, other app
    };
    for (const Row& r : rows)
        EXPECT_EQ(preferredMode(r.front, r.active, withApps)->id, r.preferred) << r.front.value_or("(none)");
    auto noCustom = defaults;
    // With the fallback mode switched off, an unknown application gets the ChatGPT mode instead.
    noCustom[1].isEnabled = false;
    EXPECT_EQ(preferredMode("x", true, noCustom)->id, SceneModeDefinition::chatGPTID);
    // No modes, or only disabled ones, give an empty result and not a default, so callers have to
    // check before using it.
    EXPECT_FALSE(preferredMode("x", true, {}));
    EXPECT_FALSE(nextMode(std::nullopt, {mode("A", 0, false)}));
    // Equal orders keep the given order; two modes binding one application: the earlier wins.
    const std::vector<SceneModeDefinition> list{mode("C", 2), mode("A", 1, true, {"app"}),
                                                mode("B", 1, true, {"APP"}), mode("D", 0, false, {"app"})};
    // D has the lowest order and binds the same application, but it is disabled and so passed
    // over. A and B tie at order 1, and A stands earlier in the list.
    EXPECT_EQ(preferredMode("app", true, list)->id, "A");
    // The enabled modes by order are A, B, C, and after the last the round starts again at A.
    EXPECT_EQ(nextMode("A", list)->id, "B");
    EXPECT_EQ(nextMode("B", list)->id, "C");
    EXPECT_EQ(nextMode("C", list)->id, "A");
    // A disabled current mode has no place in the round, so the step goes to its start, as it does
    // with no current mode.
    EXPECT_EQ(nextMode("D", list)->id, "A");
    EXPECT_EQ(nextMode(std::nullopt, list)->id, "A");
    // A single mode is its own successor.
    EXPECT_EQ(nextMode("X", {mode("X", 0)})->id, "X");
}

// The application switcher's list: recent ids, the front application and the excluded one are
// matched to the running applications ignoring case the Unicode way, never by ASCII letters alone.
TEST(RunningApplicationListTest, IdsMatchIgnoringCaseBeyondAscii) {
    const std::vector<RunningApplicationDescriptor> running{
        {1, "org.gnome.Terminal", "Terminal"},
        {2, "org.Émile.Editor", "Editor"},
        {3, "de.Straße.App", "Straße"},
        {4, "org.emile.viewer", "Viewer"},
    };
    const auto names = [](const RunningApplicationSelection& s) {
        std::vector<std::string> out;
        for (const auto& a : s.applications)
            out.push_back(a.name);
        return out;
    };
    // Recently used applications come first, in the order of the recent ids and not of the running
    // list; the rest follow.
    const auto recent = RunningApplicationListBuilder::build(running, {"ORG.ÉMILE.EDITOR", "de.strasse.app"},
                                                             std::nullopt, std::nullopt);
    EXPECT_EQ(names(recent), (std::vector<std::string>{"Editor", "Straße", "Terminal", "Viewer"}));
    // Without recent ids the result is sorted by name: Straße precedes Terminal although it runs
    // later in the list. The viewer stays, since "emile" without the accent is a different id.
    const auto excluded =
        RunningApplicationListBuilder::build(running, {}, std::nullopt, std::string("org.émile.editor"));
    EXPECT_EQ(names(excluded), (std::vector<std::string>{"Straße", "Terminal", "Viewer"}));
    std::vector<std::string> used{"org.gnome.Terminal", "org.émile.editor"};
    // The matching entry moves to the front and takes the new spelling. Comparing without folding
    // É would leave the same application in the list twice.
    noteApplicationActivation(used, "ORG.ÉMILE.EDITOR");
    EXPECT_EQ(used, (std::vector<std::string>{"ORG.ÉMILE.EDITOR", "org.gnome.Terminal"}));
}

}  // namespace
}  // namespace kh
