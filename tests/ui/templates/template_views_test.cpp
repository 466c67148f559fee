// The template section, manager and editor view models over the real template store in a
// temporary folder: the count line, the cards with their switch, restore and delete, adding with
// cancel and save, the editor's private copy, and card texts in the device display language.

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <algorithm>
#include <filesystem>

#include "assist/prompt_template_store.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "ui/templates/template_editor_model.h"
#include "ui/templates/template_manager_model.h"
#include "ui/templates/template_section_model.h"

namespace kh {
namespace {

using TemplateRole = TemplateManagerModel::Role;

namespace fs = std::filesystem;

// Drives the view models from the outside: a section over the store opens a manager, the manager
// offers the cards and at most one editor, and a saved editor copy ends up in the store, its file
// and the cards. Most checks therefore look at more than one of these places after a step. The
// built-ins come from this helper, whose texts carry both a language mark and the tag, so a wrong
// language or a wrong template shows in the failed comparison. With one provider and one phase,
// unticking either leaves an empty list.
PromptTemplateDefinition tmpl(const std::string& id, const std::string& tag) {
    PromptTemplateDefinition t;
    t.id = id;
    t.category = PromptTemplateCategory::debug;
    t.providers = {PromptTemplateProvider::any};
    t.phases = {PromptWorkPhase::debugging};
    t.title = {"EN " + tag, "简 " + tag, "繁 " + tag};
    t.body = {"Body " + tag, "正文 " + tag, "正文繁 " + tag};
    return t;
}

// Gives each test a fresh folder, its own settings and a store with three built-ins. The member
// order matters: settings and file take their paths from dir, so dir comes first, and the store,
// which is given the settings, is declared last and destroyed first.
class TemplateViewsTest : public ::testing::Test {
protected:
    TemplateViewsTest() {
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", std::string("zh-Hans"));
        PromptTemplateDocument doc;
        // The order is relied on below: templates()[1] is "plan" and templates()[2] is "ship".
        doc.templates = {tmpl("fix", "fix"), tmpl("plan", "plan"), tmpl("ship", "ship")};
        builtIns = toJson(doc).dump();
        // Created in the constructor body because the built-in JSON has to be assembled first.
        store = std::make_unique<PromptTemplateStore>(settings, file, builtIns);
    }
    ~TemplateViewsTest() override { SettingsStore::setStandard(nullptr); }

    // Reads the file anew at each call, so a comparison sees what is on disk and not what the
    // store holds in memory.
    std::string stored() const { return test::readFile(file); }
    // The manager of an opened section.
    TemplateManagerModel& openManager(TemplateSectionModel& section) {
        // The manager is reached through the section and belongs to one opening; a test that
        // closes and reopens has to fetch it again.
        section.openManager();
        EXPECT_NE(section.manager(), nullptr);
        return *section.manager();
    }
    // Returns a copy, so call it again after a change to see the new values. For an unknown id the
    // test is marked failed and an empty card comes back, which keeps the following lines from
    // using a null pointer.
    KeyedCardModel::Card card(TemplateManagerModel& m, const std::string& id) {
        const KeyedCardModel::Card* c = m.cards()->card(QString::fromStdString(id));
        EXPECT_NE(c, nullptr) << id;
        return c ? *c : KeyedCardModel::Card{};
    }
    // The ids come in the order of the cards, so comparing them checks the order as well as the
    // content.
    std::vector<std::string> cardIds(TemplateManagerModel& m) {
        std::vector<std::string> ids;
        for (const KeyedCardModel::Card& c : m.cards()->cards())
            ids.push_back(c.value(TemplateRole::templateId).toString().toStdString());
        return ids;
    }

    test::TempDir dir;
    SettingsStore settings{dir.path() / "settings.json"};
    // Lives in a subfolder of its own, so a test can replace that folder and make writing fail
    // without touching the settings file.
    fs::path file = dir.path() / "PromptTemplates" / "templates.json";
    // Kept as a member because several tests build a second store from the same built-ins.
    std::string builtIns;
    std::unique_ptr<PromptTemplateStore> store;
};

TEST_F(TemplateViewsTest, SwitchRestoreAndDeleteGoStraightToTheStore) {
    TemplateSectionModel section(*store);
    EXPECT_EQ(section.countText(), "已启用 3/3");
    TemplateManagerModel& manager = openManager(section);
    // Stays attached to the card model for the whole test and aborts at the first inconsistent row
    // change, so the later switch, restore and delete steps check the model's signals too.
    QAbstractItemModelTester tester(manager.cards(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(cardIds(manager), (std::vector<std::string>{"fix", "plan", "ship"}));
    EXPECT_EQ(card(manager, "plan").value(TemplateRole::cardOpacity).toDouble(), 1.0);
    EXPECT_EQ(card(manager, "plan").value(TemplateRole::category).toString(), "debug");

    QSignalSpy counts(&section, &TemplateSectionModel::countChanged);
    manager.setEnabled("plan", false);
    EXPECT_FALSE(store->templates()[1].isEnabled);
    // The search text includes the space after the colon, so it depends on the file being written
    // as indented or spaced JSON.
    EXPECT_NE(stored().find("\"isEnabled\": false"), std::string::npos);
    EXPECT_EQ(card(manager, "plan").value(TemplateRole::templateEnabled).toBool(), false);
    EXPECT_DOUBLE_EQ(card(manager, "plan").value(TemplateRole::cardOpacity).toDouble(), 0.58);
    // At least one signal is required; how many the change causes is left open.
    EXPECT_GE(counts.count(), 1);
    EXPECT_EQ(section.countText(), "已启用 2/3");

    // An edited built-in still offers restore; restore brings the packaged one back, enabled.
    PromptTemplateDefinition edited = store->templates()[1];
    edited.title.simplifiedChinese = "改过";
    // The copy was taken while "plan" was switched off, so the update keeps it off. That is why
    // the restore below has to bring back both the title and the switch, taking the count from 2/3
    // to 3/3.
    store->update(edited);
    // No refresh() is called: an update made directly on the store has to reach the cards by
    // itself.
    EXPECT_EQ(card(manager, "plan").value(TemplateRole::title).toString(), "改过");
    EXPECT_TRUE(card(manager, "plan").value(TemplateRole::builtIn).toBool());
    manager.restore("plan");
    EXPECT_EQ(card(manager, "plan").value(TemplateRole::title).toString(), "简 plan");
    EXPECT_EQ(card(manager, "plan").value(TemplateRole::cardOpacity).toDouble(), 1.0);
    EXPECT_EQ(section.countText(), "已启用 3/3");

    // Deleting a built-in is refused: the cards stay as the store shows them.
    const std::string before = stored();
    manager.remove("fix");
    EXPECT_EQ(cardIds(manager), (std::vector<std::string>{"fix", "plan", "ship"}));
    EXPECT_EQ(stored(), before);

    // A user template shows delete and goes at once.
    PromptTemplateDefinition mine = tmpl("user-mine", "mine");
    // update() with an id the store does not hold adds the template, and it arrives enabled, so
    // the count becomes 4/4.
    store->update(mine);
    EXPECT_FALSE(card(manager, "user-mine").value(TemplateRole::builtIn).toBool());
    EXPECT_EQ(section.countText(), "已启用 4/4");
    manager.remove("user-mine");
    EXPECT_EQ(cardIds(manager), (std::vector<std::string>{"fix", "plan", "ship"}));
    EXPECT_EQ(stored().find("user-mine"), std::string::npos);

    // Operations on an id that is gone change nothing.
    manager.setEnabled("user-mine", false);
    manager.restore("user-mine");
    manager.edit("user-mine");
    // Asking to edit an id that is gone opens no editor at all, rather than one on an empty
    // template.
    EXPECT_EQ(manager.editor(), nullptr);
    EXPECT_EQ(cardIds(manager), (std::vector<std::string>{"fix", "plan", "ship"}));
}

TEST_F(TemplateViewsTest, AddThenCancelStoresNothingAndAddThenSaveAddsACard) {
    TemplateSectionModel section(*store);
    TemplateManagerModel& manager = openManager(section);
    const std::string before = stored();

    manager.add();
    ASSERT_NE(manager.editor(), nullptr);
    // A new template is valid before anything is typed, since it starts with placeholder texts;
    // saving is possible at once.
    EXPECT_TRUE(manager.editor()->valid());
    EXPECT_EQ(manager.editor()->message(), "");
    manager.editor()->setTitle("新的");
    manager.editor()->cancel();
    EXPECT_EQ(manager.editor(), nullptr);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(manager.cards()->count(), 3);
    EXPECT_EQ(section.countText(), "已启用 3/3");

    manager.add();
    ASSERT_NE(manager.editor(), nullptr);
    // The id is read before saving, because save() closes the editor and the copy goes with it.
    const std::string id = manager.editor()->copy().id;
    manager.editor()->setTitle("新的");
    manager.editor()->save();
    EXPECT_EQ(manager.editor(), nullptr);
    ASSERT_EQ(manager.cards()->count(), 4);
    // The new card comes after the built-ins.
    EXPECT_EQ(cardIds(manager).back(), id);
    EXPECT_EQ(card(manager, id).value(TemplateRole::title).toString(), "新的");
    EXPECT_FALSE(card(manager, id).value(TemplateRole::builtIn).toBool());
    EXPECT_EQ(section.countText(), "已启用 4/4");
    EXPECT_NE(stored().find(id), std::string::npos);
}

// A new template typed in the editor's first tab (Simplified Chinese) only: its card shows what
// was typed in every device language, not the placeholder of that language; a language typed in
// as well keeps its own text.
TEST_F(TemplateViewsTest, ANewTemplateTypedInOneLanguageShowsItsTextOnTheCardInEveryLanguage) {
    const DeviceDisplayLanguage devices[] = {DeviceDisplayLanguage::simplifiedChinese,
                                             DeviceDisplayLanguage::english,
                                             DeviceDisplayLanguage::traditionalChinese};
    for (DeviceDisplayLanguage shownIn : devices) {
        SCOPED_TRACE(int(shownIn));
        DeviceDisplayLanguage device = shownIn;
        // The section gets a function, not a value, and the lambda refers to the local variable;
        // that variable is declared before the section so that it outlives it.
        TemplateSectionModel section(*store, [&] { return device; });
        TemplateManagerModel& manager = openManager(section);
        manager.add();
        ASSERT_NE(manager.editor(), nullptr);
        // Typing goes into the language on screen, so opening on the language of the cards is what
        // makes the typed text appear there.
        EXPECT_EQ(manager.editor()->language(), int(shownIn))
            << "the editor opens on the language the cards show";
        // The rounds share one store and each leaves its template behind, so the new one is found
        // by id and not by its position.
        const std::string id = manager.editor()->copy().id;
        manager.editor()->setTitle(QStringLiteral("修复构建"));
        manager.editor()->setBody(QStringLiteral("请修复构建错误。"));
        manager.editor()->save();
        ASSERT_EQ(manager.editor(), nullptr);
        EXPECT_EQ(card(manager, id).value(TemplateRole::title).toString(), QStringLiteral("修复构建"));
        EXPECT_EQ(card(manager, id).value(TemplateRole::body).toString(), QStringLiteral("请修复构建错误。"));
        // As stored: the next start shows the same.
        PromptTemplateStore again(settings, file, builtIns);
        // Without this flag the loop would pass silently if the file did not contain the new
        // template.
        bool found = false;
        for (const PromptTemplateDefinition& t : again.templates()) {
            if (t.id != id) continue;
            found = true;
            EXPECT_EQ(t.title.text(shownIn), "修复构建");
            EXPECT_EQ(t.body.text(shownIn), "请修复构建错误。");
        }
        EXPECT_TRUE(found);
        section.closeManager();
    }

    // Typed in two languages: each keeps its own, the third takes the one on screen at the save.
    DeviceDisplayLanguage device = DeviceDisplayLanguage::traditionalChinese;
    TemplateSectionModel section(*store, [&] { return device; });
    TemplateManagerModel& manager = openManager(section);
    manager.add();
    ASSERT_NE(manager.editor(), nullptr);
    const std::string id = manager.editor()->copy().id;
    manager.editor()->setLanguage(int(DeviceDisplayLanguage::simplifiedChinese));
    manager.editor()->setTitle(QStringLiteral("测试"));
    manager.editor()->setLanguage(int(DeviceDisplayLanguage::english));
    manager.editor()->setTitle(QStringLiteral("Test"));
    // English is the tab open at this moment, so its text goes to Traditional Chinese, where
    // nothing was typed. The cards are shown in Traditional Chinese and therefore read "Test".
    manager.editor()->save();
    EXPECT_EQ(card(manager, id).value(TemplateRole::title).toString(), QStringLiteral("Test"));
    device = DeviceDisplayLanguage::simplifiedChinese;
    // Assigning the variable notifies nobody; refresh() makes the manager ask for the device
    // language again.
    manager.refresh();
    EXPECT_EQ(card(manager, id).value(TemplateRole::title).toString(), QStringLiteral("测试"));
}

// Saving a stored template changes only the fields typed: texts that equal the new template's
// placeholder ("Custom", "Enter an instruction.") stay as they are in the store and in its file.
TEST_F(TemplateViewsTest, SavingAStoredTemplateChangesOnlyWhatWasTyped) {
    const PromptTemplateDefinition placeholder = PromptTemplateStore::makeNewTemplate();
    PromptTemplateDefinition mine = tmpl("user-mine", "mine");
    // Three stored texts are made equal to the placeholders on purpose. Filling untouched
    // placeholders is meant for new templates; applied here, it would overwrite "Custom" with the
    // text on screen at the save.
    mine.title.english = placeholder.title.english;
    mine.body.english = placeholder.body.english;
    mine.body.traditionalChinese = placeholder.body.traditionalChinese;
    store->update(mine);
    for (DeviceDisplayLanguage shownIn :
         {DeviceDisplayLanguage::english, DeviceDisplayLanguage::simplifiedChinese,
          DeviceDisplayLanguage::traditionalChinese}) {
        SCOPED_TRACE(int(shownIn));
        DeviceDisplayLanguage device = shownIn;
        TemplateSectionModel section(*store, [&] { return device; });
        TemplateManagerModel& manager = openManager(section);
        manager.edit("user-mine");
        ASSERT_NE(manager.editor(), nullptr);
        manager.editor()->setLanguage(int(DeviceDisplayLanguage::simplifiedChinese));
        manager.editor()->setTitle(QStringLiteral("我的模板"));
        // Returns to the shown language before saving, so each round saves from a different tab.
        // In the Simplified Chinese round the screen holds "我的模板", which must not spread to the
        // other titles.
        manager.editor()->setLanguage(int(shownIn));
        manager.editor()->save();
        ASSERT_EQ(manager.editor(), nullptr);
        PromptTemplateDefinition expected = mine;
        expected.title.simplifiedChinese = "我的模板";
        // A second store reads the file again, so the checks cover what was written and not just
        // what the first store remembers.
        PromptTemplateStore again(settings, file, builtIns);
        const auto it = std::find_if(again.templates().begin(), again.templates().end(),
                                     [](const PromptTemplateDefinition& t) { return t.id == "user-mine"; });
        ASSERT_NE(it, again.templates().end());
        // The literal texts pin the placeholders themselves; the comparisons with expected further
        // down would still pass if the placeholder wording changed.
        EXPECT_EQ(it->title.english, "Custom");
        EXPECT_EQ(it->title.traditionalChinese, "繁 mine");
        EXPECT_EQ(it->body.english, "Enter an instruction.");
        EXPECT_EQ(it->body.simplifiedChinese, "正文 mine");
        EXPECT_EQ(it->body.traditionalChinese, "請輸入指令。");
        EXPECT_EQ(it->title, expected.title);
        EXPECT_EQ(it->body, expected.body);
        EXPECT_EQ(card(manager, "user-mine").value(TemplateRole::title).toString(),
                  QString::fromStdString(expected.title.text(shownIn)));
        section.closeManager();
    }
}

TEST_F(TemplateViewsTest, TheEditorWorksOnAPrivateCopyOneLanguageAtATime) {
    TemplateSectionModel section(*store);
    TemplateManagerModel& manager = openManager(section);
    const std::string before = stored();
    manager.edit("ship");
    // The pointer is good for this editing session; after cancel() or a save the test asks the
    // manager for the editor again.
    TemplateEditorModel* editor = manager.editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->language(), int(DeviceDisplayLanguage::simplifiedChinese));
    EXPECT_EQ(editor->title(), "简 ship");
    EXPECT_EQ(editor->heading(), "编辑 Prompt 模板");

    // Clearing the Simplified Chinese title: invalid, and it stays so in English.
    editor->setTitle("");
    // Validity covers all three languages, not just the one on screen, which is why it stays false
    // after the switch to English.
    EXPECT_FALSE(editor->valid());
    EXPECT_EQ(editor->message().toStdString(),
              "请填写三种语言；标题 UTF-8 长度不超过 24 字节，正文不超过 2048 字。");
    // While the copy is invalid the default action reports false and leaves the editor open; the
    // lines below go on using it.
    EXPECT_FALSE(editor->defaultAction());
    editor->setLanguage(int(DeviceDisplayLanguage::english));
    EXPECT_EQ(editor->title(), "EN ship");
    EXPECT_FALSE(editor->valid());
    editor->setTitle("English only");
    EXPECT_EQ(editor->copy().title.english, "English only");
    EXPECT_EQ(editor->copy().title.simplifiedChinese, "");
    EXPECT_EQ(editor->copy().title.traditionalChinese, "繁 ship");
    EXPECT_EQ(store->templates()[2].title.english, "EN ship");  // the store's copy is untouched

    editor->setLanguage(int(DeviceDisplayLanguage::simplifiedChinese));
    editor->setTitle("  ");  // spaces count as filled
    EXPECT_TRUE(editor->valid());

    // The last agent or phase unticked shows the one message too; ticked again it is valid.
    editor->setConditionsOpen(true);
    // Option 0 is the "any" provider, the single one this template has, so unticking it empties
    // the list.
    editor->setProvider(0, false);
    EXPECT_FALSE(editor->valid());
    EXPECT_EQ(editor->message().toStdString(),
              "请填写三种语言；标题 UTF-8 长度不超过 24 字节，正文不超过 2048 字。");
    // Ticking option 2 before option 0 gives claudeCode, any: the list follows the clicks and not
    // the order of the options.
    editor->setProvider(2, true);
    editor->setProvider(0, true);
    EXPECT_EQ(editor->copy().providers,
              (std::vector<PromptTemplateProvider>{PromptTemplateProvider::claudeCode,
                                                   PromptTemplateProvider::any}));
    EXPECT_TRUE(editor->providerOptions()[2].toMap().value("ticked").toBool());
    // Option 2 is the debugging phase, again the single one ticked, so the list is empty until
    // option 4 is ticked below.
    editor->setPhase(2, false);
    EXPECT_FALSE(editor->valid());
    EXPECT_EQ(editor->message().toStdString(),
              "请填写三种语言；标题 UTF-8 长度不超过 24 字节，正文不超过 2048 字。");
    editor->setPhase(4, true);
    editor->setSignal(1, true);
    editor->setCategoryIndex(0);
    EXPECT_EQ(editor->copy().category, PromptTemplateCategory::planning);
    EXPECT_TRUE(editor->valid());

    // Cancel: the store and its file stay as they were.
    editor->cancel();
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(card(manager, "ship").value(TemplateRole::title).toString(), "简 ship");

    // Reopening starts again on the stored template in Simplified Chinese; Return saves when valid.
    manager.edit("ship");
    editor = manager.editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->title(), "简 ship");
    editor->setTitle("发布");
    // On a valid copy the default action saves and closes the editor, so the old pointer must not
    // be used after this line.
    EXPECT_TRUE(editor->defaultAction());
    EXPECT_EQ(manager.editor(), nullptr);
    EXPECT_EQ(store->templates()[2].title.simplifiedChinese, "发布");
    EXPECT_EQ(card(manager, "ship").value(TemplateRole::title).toString(), "发布");
    // An edited built-in is still a built-in, so its card keeps offering restore and not delete.
    EXPECT_TRUE(card(manager, "ship").value(TemplateRole::builtIn).toBool());
}

// The category picker lists the seven raw category names in every interface language; the
// choice stores the raw category.
TEST_F(TemplateViewsTest, TheCategoryPickerShowsTheRawCategoryNames) {
    TemplateSectionModel section(*store);
    TemplateManagerModel& manager = openManager(section);
    manager.edit("ship");
    TemplateEditorModel* editor = manager.editor();
    ASSERT_NE(editor, nullptr);
    const QStringList raw{"planning", "action", "review", "debug", "test", "finish", "external"};
    EXPECT_EQ(editor->categories(), raw);
    // The index is the enum value itself, so the list of names has to keep the order of the enum:
    // debug is 3 in both.
    EXPECT_EQ(editor->categoryIndex(), int(PromptTemplateCategory::debug));
    for (const char* language : {"en", "zh-Hant"}) {
        settings.set("appLanguageOverride", std::string(language));
        // Announces the language change so that anything listening can rebuild its texts; the
        // category names must come through unchanged.
        emit LanguageChange::instance().changed();
        EXPECT_EQ(editor->categories(), raw) << language;
    }
    editor->setCategoryIndex(0);
    ASSERT_TRUE(editor->defaultAction());
    EXPECT_EQ(store->templates()[2].category, PromptTemplateCategory::planning);
}

TEST_F(TemplateViewsTest, TitleAndBodyLimitsAreRefusedLiveNeverCut) {
    TemplateSectionModel section(*store);
    TemplateManagerModel& manager = openManager(section);
    manager.edit("fix");
    TemplateEditorModel* editor = manager.editor();
    ASSERT_NE(editor, nullptr);
    // The character is one UTF-16 unit but three UTF-8 bytes, so the QString length of 8 stands
    // for 24 bytes, exactly the limit.
    editor->setTitle(QString(8, QChar(0x6C49)));  // 24 bytes
    EXPECT_TRUE(editor->valid());
    editor->setTitle(QString(9, QChar(0x6C49)));  // 27 bytes
    EXPECT_FALSE(editor->valid());
    // The overlong title is still there in full: going over the limit makes the copy invalid but
    // does not shorten what was typed.
    EXPECT_EQ(editor->title(), QString(9, QChar(0x6C49)));
    // Puts the title back within its limit, so that the body alone decides the checks that follow.
    editor->setTitle(QString(8, QChar(0x6C49)));
    editor->setBody(QString(2048, QChar('x')));
    EXPECT_TRUE(editor->valid());
    editor->setBody(QString(2049, QChar('x')));
    EXPECT_FALSE(editor->valid());
    EXPECT_EQ(editor->body().size(), 2049);
    const std::string before = stored();
    editor->save();
    EXPECT_NE(manager.editor(), nullptr) << "an invalid copy closed the editor";
    EXPECT_EQ(stored(), before);
    // A save refused by the editor leaves no error in the store either, so the manager would have
    // no failed change to report.
    EXPECT_FALSE(store->lastError());
}

TEST_F(TemplateViewsTest, PriorityOutsideTheRangeIsShownAsStoredUntilStepped) {
    PromptTemplateDefinition odd = tmpl("user-odd", "odd");
    // Above the 0..100 range of the stepper, yet the store takes it: the range is applied when
    // stepping and is not part of a template's validity.
    odd.priority = 250;
    store->update(odd);
    TemplateSectionModel section(*store);
    TemplateManagerModel& manager = openManager(section);
    manager.edit("user-odd");
    TemplateEditorModel* editor = manager.editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->priorityText(), "优先级 250");
    // Raising is possible at 250 because the step would change the value, to 100. Once at 100 a
    // further step up changes nothing, so it is refused.
    EXPECT_TRUE(editor->canRaisePriority());
    editor->stepPriority(+1);
    EXPECT_EQ(editor->priorityText(), "优先级 100");
    EXPECT_FALSE(editor->canRaisePriority());
    editor->stepPriority(-1);
    EXPECT_EQ(editor->copy().priority, 99);
    editor->cancel();
    // The steps to 100 and 99 touched the editor's copy; after cancel() the stored value is still
    // the 250 outside the range.
    EXPECT_EQ(store->templates().back().priority, 250);
}

TEST_F(TemplateViewsTest, CardTextsFollowTheDeviceLanguageNotTheInterface) {
    DeviceDisplayLanguage device = DeviceDisplayLanguage::english;
    TemplateSectionModel section(*store, [&] { return device; });
    TemplateManagerModel& manager = openManager(section);
    // Two languages are in play at once: the manager's own labels follow the app language, while
    // the card texts follow the function passed to the section.
    EXPECT_EQ(manager.titleText(), "Prompt 模板管理");  // the interface stays Chinese
    EXPECT_EQ(card(manager, "fix").value(TemplateRole::title).toString(), "EN fix");
    EXPECT_EQ(card(manager, "fix").value(TemplateRole::body).toString(), "Body fix");
    device = DeviceDisplayLanguage::traditionalChinese;
    manager.refresh();
    EXPECT_EQ(card(manager, "fix").value(TemplateRole::title).toString(), "繁 fix");
    EXPECT_EQ(card(manager, "fix").value(TemplateRole::body).toString(), "正文繁 fix");
}

TEST_F(TemplateViewsTest, AZhHantSystemShowsTheTraditionalTexts) {
    // With the override gone, the app language is decided by the system list set on the next line,
    // where zh-TW leads to the Traditional Chinese texts.
    settings.remove("appLanguageOverride");
    AppL10n::setSystemLanguagesForTesting(std::vector<std::string>{"zh-TW"});
    // No language function is passed here, so the card texts follow the app language, and the
    // override set later wins over the system list.
    TemplateSectionModel section(*store);
    TemplateManagerModel& manager = openManager(section);
    EXPECT_EQ(card(manager, "plan").value(TemplateRole::title).toString(), "繁 plan");
    settings.set("appLanguageOverride", std::string("en"));
    manager.refresh();
    EXPECT_EQ(card(manager, "plan").value(TemplateRole::title).toString(), "EN plan");
    EXPECT_EQ(card(manager, "plan").value(TemplateRole::category).toString(), "debug");
    // The system list is set through a static function and outlives this fixture; left in place,
    // it could change the language seen by later tests in the same process.
    AppL10n::setSystemLanguagesForTesting(std::nullopt);
}

// The manager's error line: what happened to the file at start-up, then the last failed change,
// in the interface language; empty while all is well.
TEST_F(TemplateViewsTest, TheManagerSaysWhatHappenedToTheFileAndTheLastChange) {
    const auto device = [] { return DeviceDisplayLanguage::simplifiedChinese; };
    EXPECT_EQ(TemplateManagerModel(*store, device).errorText(), "");

    // Something that is not a file where the file should be: never written, each change says so.
    const fs::path folder = dir.path() / "folder" / "templates.json";
    // Creates a directory at the full path, file name included, so the path exists but is not a
    // regular file.
    fs::create_directories(folder);
    {
        PromptTemplateStore unreadable(settings, folder, builtIns);
        TemplateManagerModel manager(unreadable, device);
        const std::string first =
            "无法读取模板文件 " + folder.string() +
            "（not a regular file）。文件保持原样；在它能被读取之前，模板的修改不会保存。";
        EXPECT_EQ(manager.errorText().toStdString(), first);
        QSignalSpy changed(&manager, &CardManagerModel::errorTextChanged);
        manager.setEnabled("fix", false);
        // The signal is needed because a view shows this text: a failed change has to announce
        // itself.
        EXPECT_GE(changed.count(), 1);
        // The two parts are independent: the start-up problem stays on the first line and the
        // failed change is added after a line break.
        EXPECT_EQ(manager.errorText().toStdString(),
                  first + "\n修改未保存：模板文件无法使用，修改只保留到退出。");
        settings.set("appLanguageOverride", std::string("en"));
        // The same two problems now read in English without a refresh, so the store's problems are
        // put into words when the text is asked for. The reason in brackets is the same in both
        // languages.
        EXPECT_EQ(manager.errorText().toStdString(),
                  "Cannot read the template file " + folder.string() +
                      " (not a regular file). The file is left as it is; changes to templates are not saved "
                      "until it can be read.\nNot saved: the template file cannot be used; the change lasts "
                      "until you quit.");
        settings.set("appLanguageOverride", std::string("zh-Hans"));
        EXPECT_TRUE(fs::is_directory(folder));
    }

    // A file that does not decode: moved aside, and the line says where.
    const fs::path corrupt = dir.path() / "corrupt" / "templates.json";
    test::writeFile(corrupt, "not json");
    {
        PromptTemplateStore moved(settings, corrupt, builtIns);
        // Stops the test here if no problem was recorded, since fileProblem() is dereferenced
        // below.
        ASSERT_TRUE(moved.fileProblem());
        TemplateManagerModel manager(moved, device);
        const std::string text = manager.errorText().toStdString();
        // The start and the end are compared separately because the decoder's own message stands
        // between them.
        EXPECT_TRUE(text.starts_with("模板文件无法解析（")) << text;
        EXPECT_TRUE(
            text.ends_with("），已移到 " + moved.fileProblem()->movedTo.string() + "。现在使用内置模板。"))
            << text;
        // Moving the file aside keeps its content, so the user's text can still be recovered from
        // the new place.
        EXPECT_EQ(test::readFile(moved.fileProblem()->movedTo), "not json");
    }

    // A failed write, then an invalid template: the last failure is the one shown.
    TemplateManagerModel manager(*store, device);
    fs::remove_all(file.parent_path());
    // A regular file now has the name of the folder, so the folder cannot be created and the next
    // write fails.
    test::writeFile(file.parent_path(), "a file where the folder was");
    manager.setEnabled("fix", false);
    EXPECT_EQ(manager.errorText().toStdString(),
              "模板未能保存：Could not create " + file.parent_path().string());
    PromptTemplateDefinition broken = tmpl("broken", "broken");
    broken.body.english.clear();
    // Without an English body the template is invalid, and this refusal replaces the earlier write
    // error in the line.
    store->update(broken);
    EXPECT_EQ(manager.errorText().toStdString(), "模板内容无效：broken");
    // Frees the name again, so the next change can create the folder and write the file; that
    // success clears the error line.
    fs::remove(file.parent_path());
    manager.setEnabled("fix", true);
    EXPECT_EQ(manager.errorText().toStdString(), "");
}

TEST_F(TemplateViewsTest, EachOpeningStartsWithoutAnEditorAndClosingWritesNothing) {
    TemplateSectionModel section(*store);
    const std::string before = stored();
    TemplateManagerModel& manager = openManager(section);
    manager.add();
    EXPECT_NE(manager.editor(), nullptr);
    QSignalSpy shown(&section, &TemplateSectionModel::showingManagerChanged);
    // Closes the manager while the editor for a new template is still open, which must count as a
    // cancel: the reopened manager has no editor and the file is unchanged.
    manager.done();
    EXPECT_FALSE(section.showingManager());
    // Exactly one signal is expected, so closing must not announce the same change twice.
    EXPECT_EQ(shown.count(), 1);
    section.openManager();
    ASSERT_NE(section.manager(), nullptr);
    EXPECT_EQ(section.manager()->editor(), nullptr);
    section.closeManager();
    EXPECT_EQ(stored(), before);
}

}  // namespace
}  // namespace kh
