// The skill section, manager and editor view models over the real skill store (kept in a settings
// file in a temporary folder): which skills the device shows, the arrows and moves, switch,
// restore and delete, adding with cancel and save, and the editor's private copy.

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>

#include <algorithm>
#include <filesystem>

#include "assist/input_assistant_skill_store.h"
#include "base/settings.h"
#include "support/temp_home.h"
#include "ui/kit/theme.h"
#include "ui/templates/skill_editor_model.h"
#include "ui/templates/skill_manager_model.h"
#include "ui/templates/skill_section_model.h"

namespace kh {
namespace {

using SkillRole = SkillManagerModel::Role;

// Drives the skill view models the way the settings page would and checks cards, texts and stored
// settings after each action. Tests build a section over the fixture's store, open the manager
// from it, and reach the editor through the manager's edit or add. The models share that one
// store, so a change made directly in it shows on the cards too. An editor works on a copy: save
// writes it through the store into the settings, cancel drops it, and either way the manager's
// editor pointer becomes null and must be read again.
class SkillViewsTest : public ::testing::Test {
protected:
    SkillViewsTest() {
        // The members below are already built when this body runs, so the address of settings is
        // valid here.
        SettingsStore::setStandard(&settings);
        // The Chinese texts expected below depend on this override; a test that switches it to
        // English has to switch it back.
        settings.set("appLanguageOverride", std::string("zh-Hans"));
    }
    // The body runs before the members are destroyed, so the standard store never points at a dead
    // object.
    ~SkillViewsTest() override { SettingsStore::setStandard(nullptr); }

    // The setting as JSON text. Comparing it before and after an action shows whether anything
    // reached the settings, not just the cards.
    std::string stored() const { return settings.value(InputAssistantSkillStore::kSettingsKey).dump(); }
    // The reference belongs to the section's open manager, so it must not be used after
    // closeManager.
    SkillManagerModel& openManager(SkillSectionModel& section) {
        section.openManager();
        EXPECT_NE(section.manager(), nullptr);
        return *section.manager();
    }
    // Returns a copy, a snapshot of the row at this moment: fetch it again after each change. A
    // row out of range makes at() throw instead of reading past the end.
    static KeyedCardModel::Card card(SkillManagerModel& m, int row) {
        return m.cards()->cards().at(std::size_t(row));
    }
    // Ids in card order, so comparing two results checks the order as well as the content.
    static std::vector<std::string> cardIds(SkillManagerModel& m) {
        std::vector<std::string> ids;
        for (const KeyedCardModel::Card& c : m.cards()->cards())
            ids.push_back(c.value(SkillRole::skillId).toString().toStdString());
        return ids;
    }
    // Two user skills on top of the eight built-ins: ten enabled skills.
    void addTwoUserSkills() {
        // An id the store doesn't know yet is added ahead of the built-ins, so these two take rows
        // 0 and 1 and the first built-in moves to row 2.
        store.update({"user-a", {"A", "甲", "甲"}, "Do A.", true, true});
        store.update({"user-b", {"B", "乙", "乙"}, "Do B.", true, true});
    }

    // Declaration order matters: the settings file lives in the folder and the store works on the
    // settings, so they are built in this order and destroyed in reverse.
    test::TempDir dir;
    SettingsStore settings{dir.path() / "settings.json"};
    InputAssistantSkillStore store{settings};
};

TEST_F(SkillViewsTest, TheFirstEightEnabledSkillsSayTheyAreOnTheDevice) {
    addTwoUserSkills();
    SkillSectionModel section(store);
    EXPECT_EQ(section.countText(), "已启用 10/10");
    SkillManagerModel& manager = openManager(section);
    // Checks the model's signals and indexes through every change below; in Fatal mode an
    // inconsistency ends the test program.
    QAbstractItemModelTester tester(manager.cards(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QColor orange = Theme::instance().color(ThemeColor::orange);
    const QColor tertiary = Theme::instance().color(ThemeColor::tertiary);
    // One letter per card: '-' has no status text, 'D' is on the device, 'o' is enabled but past
    // the limit. The empty text is tested first, so a switched-off card gives '-' whatever its
    // visibility flag says.
    const auto statuses = [&] {
        std::string s;
        for (const KeyedCardModel::Card& c : manager.cards()->cards())
            s += c.value(SkillRole::statusText).toString().isEmpty() ? '-'
                 : c.value(SkillRole::visibleOnDevice).toBool()      ? 'D'
                                                                     : 'o';
        return s;
    };
    // Ten enabled: rows 0 to 7 fit in the eight places, rows 8 and 9 do not.
    EXPECT_EQ(statuses(), "DDDDDDDDoo");
    EXPECT_EQ(card(manager, 0).value(SkillRole::statusText).toString(), "显示在设备上");
    EXPECT_EQ(card(manager, 0).value(SkillRole::statusColor).value<QColor>(), tertiary);
    EXPECT_EQ(card(manager, 8).value(SkillRole::statusText).toString(), "超出前 8 项，暂不显示");
    EXPECT_EQ(card(manager, 8).value(SkillRole::statusColor).value<QColor>(), orange);

    // The marked skills are those the device is offered: the first eight enabled ones.
    const auto offered = [&] {
        // Worked out from the store alone, so comparing it with the cards' flags checks the
        // manager against a separate source.
        std::vector<std::string> ids;
        for (const auto& s : store.enabledSkills())
            if (ids.size() < 8) ids.push_back(s.id);
        return ids;
    };
    const auto marked = [&] {
        std::vector<std::string> ids;
        for (const KeyedCardModel::Card& c : manager.cards()->cards())
            if (c.value(SkillRole::visibleOnDevice).toBool())
                ids.push_back(c.value(SkillRole::skillId).toString().toStdString());
        return ids;
    };
    EXPECT_EQ(marked(), offered());

    // One of the eight off: no status, dimmed, and the next enabled skill takes its place.
    manager.setEnabled(card(manager, 3).value(SkillRole::skillId).toString(), false);
    // Row 3 keeps its place in the list but no longer counts. Nine are enabled, the first eight of
    // them being rows 0 to 2 and 4 to 8, so row 8 turns from 'o' to 'D' and row 9 stays out.
    EXPECT_EQ(statuses(), "DDD-DDDDDo");
    EXPECT_DOUBLE_EQ(card(manager, 3).value(SkillRole::cardOpacity).toDouble(), 0.58);
    EXPECT_EQ(marked(), offered());
    EXPECT_EQ(section.countText(), "已启用 9/10");

    // All off: no status anywhere, 0 of 10.
    for (const std::string& id : cardIds(manager))
        manager.setEnabled(QString::fromStdString(id), false);
    // The loop above runs over a copy of the ids taken before the first switch, so updates to the
    // cards cannot disturb it.
    EXPECT_EQ(statuses(), "----------");
    EXPECT_EQ(section.countText(), "已启用 0/10");
}

TEST_F(SkillViewsTest, ArrowsAreDisabledAtTheEndsAndMovesPastThemChangeNothing) {
    SkillSectionModel section(store);
    SkillManagerModel& manager = openManager(section);
    QAbstractItemModelTester tester(manager.cards(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const int last = manager.cards()->count() - 1;
    EXPECT_FALSE(card(manager, 0).value(SkillRole::canMoveUp).toBool());
    EXPECT_TRUE(card(manager, 0).value(SkillRole::canMoveDown).toBool());
    EXPECT_TRUE(card(manager, last).value(SkillRole::canMoveUp).toBool());
    EXPECT_FALSE(card(manager, last).value(SkillRole::canMoveDown).toBool());

    // Taken before the two refused moves, to show that neither the order nor the setting changes.
    const std::vector<std::string> before = cardIds(manager);
    const std::string saved = stored();
    manager.moveUp(QString::fromStdString(before.front()));
    manager.moveDown(QString::fromStdString(before.back()));
    EXPECT_EQ(cardIds(manager), before);
    EXPECT_EQ(stored(), saved);
    EXPECT_EQ(manager.announcement(), "") << "a move that moved nothing says nothing";

    // A move says where the card is now, in the language the cards are shown in.
    QStringList announced;
    // Records the text at every signal, so a line that is emptied and refilled within one move is
    // seen as two entries.
    QObject::connect(&manager, &CardManagerModel::announcementChanged,
                     [&] { announced << manager.announcement(); });
    // Read before the move, because row 0 holds another card afterwards.
    const QString title = card(manager, 0).value(SkillRole::title).toString();
    manager.moveDown("shorten");
    EXPECT_EQ(cardIds(manager)[0], "polish");
    EXPECT_EQ(cardIds(manager)[1], "shorten");
    // The spoken position counts from 1: row 1 is "第 2 位".
    EXPECT_EQ(manager.announcement(), "“" + title + "”已移到第 2 位");
    // The same words again are said again: the line is emptied first.
    manager.moveUp("shorten");
    manager.moveDown("shorten");
    // The last two entries come from the final moveDown: first the emptied line, then the words.
    EXPECT_EQ(announced.mid(announced.size() - 2), (QStringList{"", "“" + title + "”已移到第 2 位"}));
    manager.moveUp("shorten");
    EXPECT_FALSE(card(manager, 0).value(SkillRole::canMoveUp).toBool());
    EXPECT_TRUE(card(manager, 1).value(SkillRole::canMoveUp).toBool());
    // The card is already at the top, so this second moveUp does nothing and the starting order is
    // back.
    manager.moveUp("shorten");
    EXPECT_EQ(cardIds(manager), before);
}

TEST_F(SkillViewsTest, RestoreDeleteAndTheRefusedOnes) {
    addTwoUserSkills();
    SkillSectionModel section(store);
    SkillManagerModel& manager = openManager(section);
    // An edited, disabled built-in: still "恢复"; restore brings its text and enabled state back in place.
    auto polish = store.skills()[3];
    // Two user skills and "shorten" come first, which puts "polish" at index 3. The edits below
    // are made on a copy and reach the store only with update.
    ASSERT_EQ(polish.id, "polish");
    polish.title.simplifiedChinese = "改写";
    polish.isEnabled = false;
    // A known id is replaced where it stands, so the card stays in row 3, and the open manager
    // shows the new title without a refresh.
    store.update(polish);
    EXPECT_EQ(card(manager, 3).value(SkillRole::title).toString(), "改写");
    EXPECT_TRUE(card(manager, 3).value(SkillRole::builtIn).toBool());
    manager.restore("polish");
    EXPECT_EQ(card(manager, 3).value(SkillRole::title).toString(), "优化表达");
    EXPECT_TRUE(card(manager, 3).value(SkillRole::skillEnabled).toBool());

    const std::vector<std::string> ids = cardIds(manager);
    // Built-ins cannot be deleted, and user skills have no original to restore: both calls leave
    // the list as it was.
    manager.remove("polish");
    EXPECT_EQ(cardIds(manager), ids);
    EXPECT_EQ(manager.announcement(), "") << "a refused deletion is not announced";
    manager.restore("user-a");
    EXPECT_EQ(cardIds(manager), ids);
    EXPECT_FALSE(card(manager, 1).value(SkillRole::builtIn).toBool());
    manager.remove("user-a");
    EXPECT_EQ(cardIds(manager).size(), ids.size() - 1);
    EXPECT_EQ(manager.announcement(), "已删除“甲”");
    // Both numbers drop, from 10/10 to 9/9. Had restore left "polish" switched off, this would
    // read 8/9.
    EXPECT_EQ(section.countText(), "已启用 9/9");
}

TEST_F(SkillViewsTest, AddThenCancelLeavesEverythingAndSaveAddsTheFirstCard) {
    SkillSectionModel section(store);
    SkillManagerModel& manager = openManager(section);
    const std::string saved = stored();
    manager.add();
    ASSERT_NE(manager.editor(), nullptr);
    // A new skill starts out complete, so it can be saved without typing anything.
    EXPECT_TRUE(manager.editor()->valid());
    EXPECT_EQ(manager.editor()->heading(), "编辑输入助理技能");
    EXPECT_EQ(manager.editor()->title(), "翻译成日文");
    manager.editor()->cancel();
    EXPECT_EQ(manager.editor(), nullptr);
    EXPECT_EQ(stored(), saved);
    EXPECT_EQ(section.countText(), "已启用 8/8");

    manager.add();
    // The id is copied now because a successful save drops the editor.
    const std::string id = manager.editor()->copy().id;
    // Returns true when the copy was valid and has been saved.
    EXPECT_TRUE(manager.editor()->defaultAction());
    EXPECT_EQ(cardIds(manager).front(), id);
    EXPECT_TRUE(card(manager, 0).value(SkillRole::skillEnabled).toBool());
    EXPECT_EQ(card(manager, 0).value(SkillRole::statusText).toString(), "显示在设备上");
    EXPECT_FALSE(card(manager, 0).value(SkillRole::builtIn).toBool());
    EXPECT_EQ(section.countText(), "已启用 9/9");
    // The new id is in the settings value itself, so the save did not stop at the store's memory.
    EXPECT_NE(stored().find(id), std::string::npos);
}

// A new skill whose title is typed in one language only shows that title on its card in every
// device language, not the default "Translate Japanese"; a stored skill keeps every title that
// was not typed, even one that equals the default.
TEST_F(SkillViewsTest, ANewSkillShowsTheTitleTypedAndAStoredOneKeepsWhatWasNotTyped) {
    for (DeviceDisplayLanguage shownIn :
         {DeviceDisplayLanguage::english, DeviceDisplayLanguage::simplifiedChinese,
          DeviceDisplayLanguage::traditionalChinese}) {
        SCOPED_TRACE(int(shownIn));
        DeviceDisplayLanguage device = shownIn;
        // The section asks this function for the device language, which decides the language of
        // the card titles and the one the editor opens on.
        SkillSectionModel section(store, [&] { return device; });
        SkillManagerModel& manager = openManager(section);
        manager.add();
        ASSERT_NE(manager.editor(), nullptr);
        const std::string id = manager.editor()->copy().id;
        // Typed in the shown language only; the other two titles still hold the defaults when save
        // is called.
        manager.editor()->setTitle(QStringLiteral("改成敬语"));
        manager.editor()->setInstruction(QStringLiteral("改成敬语。"));
        manager.editor()->save();
        ASSERT_EQ(manager.editor(), nullptr);
        EXPECT_EQ(cardIds(manager).front(), id);
        EXPECT_EQ(card(manager, 0).value(SkillRole::title).toString(), QStringLiteral("改成敬语"));
        // A second store over the same settings reads what was really written, not what the first
        // one remembers.
        InputAssistantSkillStore again(settings);
        ASSERT_FALSE(again.skills().empty());
        EXPECT_EQ(again.skills().front().title, (PromptLocalizedText{"改成敬语", "改成敬语", "改成敬语"}));
        section.closeManager();
    }

    const InputAssistantSkillDefinition fresh = InputAssistantSkillStore::makeNewSkill();
    // The English and traditional titles equal the defaults on purpose: for a stored skill they
    // must survive the save untouched.
    InputAssistantSkillDefinition mine{"user-mine", fresh.title, "Do mine.", true, true};
    mine.title.simplifiedChinese = "我的";
    store.update(mine);
    SkillSectionModel section(store, [] { return DeviceDisplayLanguage::english; });
    SkillManagerModel& manager = openManager(section);
    manager.edit("user-mine");
    ASSERT_NE(manager.editor(), nullptr);
    // The cards are in English here, so the editor opens on English; without this switch the title
    // below would replace the English one.
    manager.editor()->setLanguage(int(DeviceDisplayLanguage::simplifiedChinese));
    manager.editor()->setTitle(QStringLiteral("我的技能"));
    manager.editor()->save();
    InputAssistantSkillStore again(settings);
    // Found by id, since the store also holds the three skills added by the loop.
    const auto it = std::find_if(again.skills().begin(), again.skills().end(),
                                 [](const InputAssistantSkillDefinition& s) { return s.id == "user-mine"; });
    ASSERT_NE(it, again.skills().end());
    EXPECT_EQ(it->title, (PromptLocalizedText{"Translate Japanese", "我的技能", "翻譯成日文"}));
    EXPECT_EQ(it->instruction, "Do mine.");
}

// The editor starts on the language the cards are shown in and its title field says which: an edit
// there is what the card shows.
TEST_F(SkillViewsTest, TheEditorOpensOnTheLanguageTheCardsShow) {
    for (const DeviceDisplayLanguage shown :
         {DeviceDisplayLanguage::english, DeviceDisplayLanguage::simplifiedChinese,
          DeviceDisplayLanguage::traditionalChinese}) {
        SCOPED_TRACE(int(shown));
        // Takes back the title saved by the previous pass, so each language starts from the
        // built-in text.
        store.restore("proofread");
        SkillSectionModel section(store, [shown] { return shown; });
        SkillManagerModel& manager = openManager(section);
        manager.edit("proofread");
        SkillEditorModel* editor = manager.editor();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->language(), int(shown));
        const QString segment = shown == DeviceDisplayLanguage::english ? QStringLiteral("English")
                                : shown == DeviceDisplayLanguage::simplifiedChinese
                                    ? QStringLiteral("简体中文")
                                    : QStringLiteral("繁體中文");
        EXPECT_EQ(editor->titleFieldName(), editor->titleLabel() + QStringLiteral("：") + segment);
        // Kept in a variable because the editor is gone after save. The longer title must still
        // fit the 24-byte limit or the save would be refused.
        const QString edited = editor->title() + QStringLiteral(" v2");
        editor->setTitle(edited);
        editor->save();
        const auto cards = manager.cards()->cards();
        const auto it = std::find_if(cards.begin(), cards.end(), [](const KeyedCardModel::Card& c) {
            return c.value(SkillRole::skillId).toString() == QStringLiteral("proofread");
        });
        ASSERT_NE(it, cards.end());
        EXPECT_EQ(it->value(SkillRole::title).toString(), edited);
        section.closeManager();
    }
}

TEST_F(SkillViewsTest, TheEditorRefusesLiveAndSavesInPlace) {
    SkillSectionModel section(store);
    SkillManagerModel& manager = openManager(section);
    const std::string saved = stored();
    manager.edit("proofread");
    SkillEditorModel* editor = manager.editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->language(), int(DeviceDisplayLanguage::simplifiedChinese));
    editor->setLanguage(int(DeviceDisplayLanguage::english));
    editor->setTitle("");
    // The title now in view is filled in, yet the copy is invalid: all three languages are
    // checked, not just the selected one.
    editor->setLanguage(int(DeviceDisplayLanguage::simplifiedChinese));
    EXPECT_FALSE(editor->valid());
    EXPECT_EQ(editor->message().toStdString(),
              "请填写三种语言；标题 UTF-8 长度不超过 24 字节，处理指令不超过 2048 字。");
    // A refused default action returns false and leaves the editor open with its copy.
    EXPECT_FALSE(editor->defaultAction());
    EXPECT_NE(manager.editor(), nullptr);
    editor->setLanguage(int(DeviceDisplayLanguage::english));
    // Spaces count as a title, whereas an instruction made only of white space is refused below.
    editor->setTitle("   ");
    EXPECT_TRUE(editor->valid());
    editor->setInstruction(" \n ");
    EXPECT_FALSE(editor->valid());
    // One character over the limit of 2048; exactly 2048 is accepted.
    editor->setInstruction(QString(2049, QChar('y')));
    EXPECT_FALSE(editor->valid());
    editor->setInstruction(QString(2048, QChar('y')));
    EXPECT_TRUE(editor->valid());
    // The copy is valid at this point, and cancel still discards it.
    editor->cancel();
    EXPECT_EQ(stored(), saved);

    // Saving an edited built-in keeps its id and place, and it still offers restore.
    const std::vector<std::string> ids = cardIds(manager);
    manager.edit("proofread");
    // U+5B57 takes three bytes in UTF-8, so eight of them make exactly 24 bytes, the longest title
    // allowed.
    manager.editor()->setTitle(QString(8, QChar(0x5B57)));
    manager.editor()->save();
    EXPECT_EQ(cardIds(manager), ids);
    EXPECT_EQ(card(manager, 4).value(SkillRole::title).toString(), QString(8, QChar(0x5B57)));
    EXPECT_TRUE(card(manager, 4).value(SkillRole::builtIn).toBool());
}

// The manager's error line: entries left out of the stored value and where it was kept, a value
// that could not be kept (and the changes that are therefore not saved), a refused skill.
TEST_F(SkillViewsTest, TheManagerSaysWhatHappenedToTheStoredValue) {
    const auto device = [] { return DeviceDisplayLanguage::simplifiedChinese; };
    EXPECT_EQ(SkillManagerModel(store, device).errorText(), "");

    const Json mine = toJson(InputAssistantSkillDefinition{"user-a", {"A", "甲", "甲"}, "Do A.", true, true});
    Json bad = mine;
    bad["id"] = "user-b";
    // Text where a boolean is expected makes only this entry invalid. Messages count entries from
    // 1, so the second element is "entry 2".
    bad["isEnabled"] = "yes";
    settings.set(InputAssistantSkillStore::kSettingsKey, Json::array({mine, bad}));
    {
        // The fixture's store was built before the value was set, so a new store is needed to read
        // it.
        InputAssistantSkillStore reread(settings);
        ASSERT_TRUE(reread.storedValueProblem());
        const std::string kept = reread.storedValueProblem()->keptAt.string();
        SkillManagerModel manager(reread, device);
        EXPECT_EQ(manager.cards()->cards().front().value(SkillRole::skillId).toString(), "user-a");
        EXPECT_EQ(manager.errorText().toStdString(),
                  "输入助理技能设置中有 1 项无效，已忽略，其余技能保留；原设置已另存为 " + kept +
                      "。（entry 2: \"isEnabled\" is not true or false）");
        // Empty titles make the store refuse the update; the reason is added as a second line
        // below the one about the stored value.
        reread.update({"user-a", {"", "", ""}, "x", true, true});
        EXPECT_TRUE(manager.errorText().toStdString().ends_with("\n技能内容无效"));
        settings.set("appLanguageOverride", std::string("en"));
        // The text is put together in the current app language on each call, so the same two
        // problems now read in English although the device language is unchanged.
        EXPECT_EQ(manager.errorText().toStdString(),
                  "Invalid entries left out of the input assistant's skill setting: 1. The other skills are "
                  "kept; the old value was saved as " +
                      kept + ". (entry 2: \"isEnabled\" is not true or false)\nThe skill is not valid.");
        settings.set("appLanguageOverride", std::string("zh-Hans"));
    }

    // With an empty path there is no settings file, so there is nowhere beside it to keep the old
    // value.
    SettingsStore inMemory{std::filesystem::path()};
    inMemory.set(InputAssistantSkillStore::kSettingsKey, "not JSON");
    InputAssistantSkillStore unkept(inMemory);
    SkillManagerModel manager(unkept, device);
    const std::string first =
        "输入助理技能设置中有无效内容，且原设置无法另存。设置保持原样；技能的修改不会保存。（" +
        unkept.storedValueProblem()->detail + "）";
    EXPECT_EQ(manager.errorText().toStdString(), first);
    // The change is held in memory until exit and the setting stays as it was, which the added
    // second line says.
    manager.setEnabled("polish", false);
    EXPECT_EQ(manager.errorText().toStdString(),
              first + "\n修改未保存：原技能设置未能另存，设置保持原样，修改只保留到退出。");
}

TEST_F(SkillViewsTest, CardTitlesFollowTheDeviceLanguage) {
    DeviceDisplayLanguage device = DeviceDisplayLanguage::english;
    // Captures the variable by reference, so the later assignment is what the section sees when it
    // asks again.
    SkillSectionModel section(store, [&] { return device; });
    SkillManagerModel& manager = openManager(section);
    EXPECT_EQ(card(manager, 0).value(SkillRole::title).toString(), "Shorten");
    // The heading follows the app language, Chinese here, while the card titles follow the device
    // language.
    EXPECT_EQ(manager.titleText(), "输入助理技能管理");
    device = DeviceDisplayLanguage::traditionalChinese;
    // Assigning the variable signals nothing, so the cards are rebuilt only on request.
    manager.refresh();
    EXPECT_EQ(card(manager, 1).value(SkillRole::title).toString(), "最佳化表達");
}

}  // namespace
}  // namespace kh
