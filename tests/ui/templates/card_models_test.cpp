// What the template and skill views share, checked on both kinds through the shared bases: the
// section's one manager at a time that lives on after closing until the next one closes, the
// manager's one editor at a time, the editor's language switch, refusal and single finish, and the
// property names the sheets bind to.

#include <gtest/gtest.h>
#include <QPointer>
#include <QSignalSpy>

#include "assist/input_assistant_skill_store.h"
#include "assist/prompt_template_store.h"
#include "base/settings.h"
#include "support/temp_home.h"
#include "ui/templates/skill_section_model.h"
#include "ui/templates/template_section_model.h"

namespace kh {
namespace {

// Runs one set of tests over both the template and the skill view models. A kind struct supplies
// the section type, a factory over the two stores and the property names to look up, while the
// fixture owns the stores and a temporary directory. Test bodies build a section, open its manager
// and, where needed, add an editor, so control goes from section to manager to editor. Checks go
// through the shared bases or through names that both kinds offer.
class CardModelsEnv {
protected:
    CardModelsEnv() {
        // The members are already built when this body runs, so the installed pointer refers to a
        // live store.
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", std::string("zh-Hans"));
    }
    // Runs before the members are destroyed, so the standard store is reset while the settings it
    // pointed to still exist.
    ~CardModelsEnv() { SettingsStore::setStandard(nullptr); }

    // Declaration order matters: the settings need the directory's path, and both stores take the
    // settings. Destruction goes the other way round.
    test::TempDir dir;
    SettingsStore settings{dir.path() / "settings.json"};
    PromptTemplateStore templates{settings, dir.path() / "PromptTemplates" / "templates.json"};
    InputAssistantSkillStore skills{settings};
};

struct TemplateKind {
    using Section = TemplateSectionModel;
    // Both kinds' factories take both stores and ignore the one they don't need, so the fixture
    // can call either in the same way.
    static std::unique_ptr<Section> section(PromptTemplateStore& t, InputAssistantSkillStore&) {
        return std::make_unique<Section>(t);
    }
    // Plain strings looked up at run time, so renaming a property still compiles and shows up only
    // as a failed expectation.
    static constexpr const char* kProperties[] = {"hintText",       "countText", "manageText",
                                                  "showingManager", "manager",   "languageRevision"};
    static constexpr const char* kManagerProperties[] = {"titleText",  "subtitleText", "addText",
                                                         "doneText",   "editText",     "restoreText",
                                                         "deleteText", "cards",        "editor"};
    static constexpr const char* kEditorProperties[] = {"heading",
                                                        "languageLabel",
                                                        "languageSegments",
                                                        "language",
                                                        "titleLabel",
                                                        "title",
                                                        "bodyLabel",
                                                        "body",
                                                        "categoryLabel",
                                                        "categories",
                                                        "categoryIndex",
                                                        "priorityText",
                                                        "canRaisePriority",
                                                        "canLowerPriority",
                                                        "conditionsTitle",
                                                        "conditionsOpen",
                                                        "providersLabel",
                                                        "phasesLabel",
                                                        "signalsLabel",
                                                        "providerOptions",
                                                        "phaseOptions",
                                                        "signalOptions",
                                                        "valid",
                                                        "message",
                                                        "cancelText",
                                                        "saveText"};
};

struct SkillKind {
    using Section = SkillSectionModel;
    static std::unique_ptr<Section> section(PromptTemplateStore&, InputAssistantSkillStore& s) {
        return std::make_unique<Section>(s);
    }
    static constexpr const char* kProperties[] = {"hints",           "explanationText", "countText",
                                                  "manageText",      "showingManager",  "manager",
                                                  "languageRevision"};
    // The move help texts are here only, as the template manager's list has none; lists are kept
    // for each kind for such differences.
    static constexpr const char* kManagerProperties[] = {
        "titleText",  "subtitleText", "addText",      "doneText", "editText", "restoreText",
        "deleteText", "moveUpHelp",   "moveDownHelp", "cards",    "editor"};
    static constexpr const char* kEditorProperties[] = {
        "heading", "languageLabel",    "languageSegments", "language", "titleLabel",
        "title",   "instructionLabel", "instruction",      "hintText", "valid",
        "message", "cancelText",       "saveText"};
};

template <typename Kind>
class CardModelsTest : public CardModelsEnv, public ::testing::Test {
protected:
    // Each call builds a new section over the fixture's stores. The test holds it as a local, so
    // it is gone before the stores are.
    std::unique_ptr<typename Kind::Section> makeSection() { return Kind::section(templates, skills); }
};

using Kinds = ::testing::Types<TemplateKind, SkillKind>;
// Each test body is compiled and run once for each kind, so it may use only members that both
// have.
TYPED_TEST_SUITE(CardModelsTest, Kinds);

// The array's length is deduced, so a list needs neither a count nor an end marker.
template <std::size_t N>
void expectProperties(const QObject& object, const char* const (&names)[N]) {
    // The lookup gives -1 for an unknown name and also finds inherited properties. A failed
    // expectation doesn't stop the loop, so one run reports all missing names.
    for (const char* name : names)
        EXPECT_GE(object.metaObject()->indexOfProperty(name), 0)
            << object.metaObject()->className() << "." << name;
}

TYPED_TEST(CardModelsTest, TheSheetsFindEveryPropertyTheyBindTo) {
    auto section = this->makeSection();
    expectProperties(*section, TypeParam::kProperties);
    // Manager and editor exist only once opened, and the assertions stop the test before a null
    // one is dereferenced.
    section->openManager();
    ASSERT_NE(section->manager(), nullptr);
    expectProperties(*section->manager(), TypeParam::kManagerProperties);
    section->manager()->add();
    ASSERT_NE(section->manager()->editor(), nullptr);
    expectProperties(*section->manager()->editor(), TypeParam::kEditorProperties);
    // The typed manager and editor reach QML as the same objects the shared bases hold.
    EXPECT_EQ(section->property("manager").template value<QObject*>(), section->manager());
    EXPECT_EQ(section->manager()->property("editor").template value<QObject*>(),
              section->manager()->editor());
}

TYPED_TEST(CardModelsTest, OneManagerAtATimeAndTheClosedOneLivesUntilTheNextCloses) {
    auto section = this->makeSection();
    CardSectionModel& shared = *section;
    // Attached before the first opening, so the counts are totals: open 1, done 2, reopen 3, close
    // 4. The repeated open and the repeated close add nothing.
    QSignalSpy showing(&shared, &CardSectionModel::showingManagerChanged);
    shared.openManager();
    // Turns null when the object is destroyed, which lets the test watch the manager's lifetime
    // without owning it.
    QPointer<QObject> first = section->manager();
    shared.openManager();
    EXPECT_EQ(section->manager(), first);
    EXPECT_EQ(showing.count(), 1);

    section->manager()->done();  // "完成"
    EXPECT_FALSE(shared.showingManager());
    EXPECT_EQ(section->manager(), nullptr);
    EXPECT_FALSE(first.isNull()) << "the closing sheet may still read its manager";
    // Closing when nothing is showing must emit no signal and must not release the manager that
    // was just closed.
    shared.closeManager();
    EXPECT_EQ(showing.count(), 2);

    shared.openManager();
    EXPECT_NE(section->manager(), nullptr);
    EXPECT_FALSE(first.isNull());
    // The second manager now becomes the last closed one, which releases the first. No event loop
    // runs here, so the first must be gone by the time the call returns.
    shared.closeManager();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(showing.count(), 4);
}

TYPED_TEST(CardModelsTest, OneEditorAtATimeAndItFinishesOnce) {
    auto section = this->makeSection();
    section->openManager();
    CardManagerModel& manager = *section->manager();
    QSignalSpy editorChanged(&manager, &CardManagerModel::editorChanged);
    // An unknown key opens nothing and emits nothing; the count of 1 checked further down covers
    // this call too.
    manager.edit(QStringLiteral("no such card"));
    EXPECT_EQ(section->manager()->editor(), nullptr);
    manager.add();
    CardEditorModel* editor = section->manager()->editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_FALSE(manager.cards()->cards().empty());
    // With an editor already open, a valid key neither replaces it nor signals a change.
    manager.edit(manager.cards()->cards().front().key());
    EXPECT_EQ(section->manager()->editor(), editor);
    EXPECT_EQ(editorChanged.count(), 1);

    QSignalSpy finished(editor, &CardEditorModel::finished);
    editor->cancel();
    // The manager has already let go of the editor, yet these calls still use the raw pointer, so
    // the object must outlive its finish. Whatever follows the first cancel is ignored.
    editor->cancel();
    editor->save();
    EXPECT_FALSE(editor->defaultAction());
    ASSERT_EQ(finished.count(), 1);
    // The first argument of the one recorded signal, false here because the editor ended by
    // cancel.
    EXPECT_FALSE(finished.front().front().toBool());
    EXPECT_EQ(section->manager()->editor(), nullptr);
    EXPECT_EQ(editorChanged.count(), 2);
}

TYPED_TEST(CardModelsTest, TheEditorEditsTheTitleOfOneLanguageAtATime) {
    auto section = this->makeSection();
    section->openManager();
    section->manager()->add();
    CardEditorModel& editor = *section->manager()->editor();
    // Clearing the title counts 1 and the new title 2; setting the same title again emits nothing,
    // so the count stays at 2.
    QSignalSpy copyChanged(&editor, &CardEditorModel::copyChanged);
    EXPECT_EQ(editor.language(), int(DeviceDisplayLanguage::simplifiedChinese));
    EXPECT_TRUE(editor.valid());
    editor.setTitle(QString());
    EXPECT_FALSE(editor.valid());
    EXPECT_FALSE(editor.message().isEmpty());
    // An empty title makes the default action refuse, and the editor stays open for the edits
    // below.
    EXPECT_FALSE(editor.defaultAction());

    editor.setTitle(QStringLiteral("简体标题"));
    editor.setTitle(QStringLiteral("简体标题"));
    EXPECT_EQ(copyChanged.count(), 2);
    EXPECT_TRUE(editor.valid());
    EXPECT_TRUE(editor.message().isEmpty());
    editor.setLanguage(int(DeviceDisplayLanguage::english));
    EXPECT_NE(editor.title(), QStringLiteral("简体标题"));
    editor.setTitle(QStringLiteral("English title"));
    // The values just beyond a three-entry range of 0 to 2 are ignored. Clamping them to 0 and 2
    // would move at least one off English.
    for (const int outside : {-1, 3}) {
        editor.setLanguage(outside);
        EXPECT_EQ(editor.language(), int(DeviceDisplayLanguage::english));
    }
    // Going back and forth shows that each language keeps its own title across a switch.
    editor.setLanguage(int(DeviceDisplayLanguage::simplifiedChinese));
    EXPECT_EQ(editor.title(), QStringLiteral("简体标题"));
    editor.setLanguage(int(DeviceDisplayLanguage::english));
    EXPECT_EQ(editor.title(), QStringLiteral("English title"));
    EXPECT_EQ(editor.languageSegments().size(), 3);
}

}  // namespace
}  // namespace kh
