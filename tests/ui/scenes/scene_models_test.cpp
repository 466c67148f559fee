// The scene-mode view models over the real store in a temporary folder: the editor's limits and
// save, the import preview, the manager's files (through a fake picker), the AI maker's clipboard
// and the device tab's panel.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QProcess>
#include <QSignalSpy>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "base/atomic_file.h"
#include "base/settings.h"
#include "l10n/language_change.h"
#include "platform/fake/fake_clipboard.h"
#include "scenes/scene_mode_store.h"
#include "scenes/scene_store_fixture.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/scenes/desktop_applications.h"
#include "ui/scenes/scene_ai_maker_model.h"
#include "ui/scenes/scene_binding_section_model.h"
#include "ui/scenes/scene_card_row.h"
#include "ui/scenes/scene_editor_model.h"
#include "ui/scenes/scene_file_picker.h"
#include "ui/scenes/scene_import_preview.h"
#include "ui/scenes/scene_import_preview_model.h"
#include "ui/scenes/scene_manager_model.h"
#include "ui/scenes/scene_texts.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using Kind = SceneModeAction::Kind;
using FieldRole = SceneModeEditorModel::FieldRole;
using ActionRole = SceneModeEditorModel::ActionRole;
using BindingRole = SceneModeEditorModel::BindingRole;
using CardRole = SceneManagerModel::Role;

// A role of row `row` of a keyed list.
template <typename Role>
QVariant at(const KeyedCardModel* list, int row, Role role) {
    // Reads the card straight from the list instead of through a QModelIndex and data(), so a test
    // sees what the list holds. The row must exist; callers compare count() first or use a row
    // that is there from the start.
    return list->cards().at(std::size_t(row)).value(role);
}

// A file dialog that answers at once with a path set beforehand and records what it was asked, so
// a test can both steer the dialog and check its title and suggested name.
class FakePicker final : public SceneFilePicker {
public:
    // An unset path stands for a dialog the user cancelled; a test sets the path before the import
    // or export call that asks for it.
    std::optional<fs::path> importFile, exportFile;
    // Titles of both dialogs go into one list in call order, while names grows with exports alone.
    std::vector<std::string> titles, names;
    std::optional<fs::path> chooseImportFile(const std::string& title) override {
        titles.push_back(title);
        return importFile;
    }
    std::optional<fs::path> chooseExportFile(const std::string& title, const std::string& name) override {
        titles.push_back(title);
        names.push_back(name);
        return exportFile;
    }
};

// Eight characters of three UTF-8 bytes each, exactly the 24 bytes a title may have. The limits
// count bytes, so a single further ASCII letter goes over.
const std::string kCJK8 = "写代码写代码写代";  // 24 bytes
// Exactly the 48 bytes a line may have. It is built from the constant above, which must stay
// defined first because both are initialised at run time in the order they stand.
const std::string kCJK16 = kCJK8 + kCJK8;      // 48 bytes

// Declared ahead because the fixture's importCrafted() calls it; the definition stands beside the
// preview tests that depend on its contents.
std::string craftedFile(const std::string& id);

// Gives each test its own folder, settings and store, with fakes for the dialog and the clipboard.
// Managers and editors made here work on the same store, so a test edits through a model and then
// checks what the store holds.
class SceneModelsTest : public ::testing::Test {
protected:
    SceneModelsTest() {
        // The settings become the standard ones before anything looks up a text, and the language
        // is pinned on the next line, since the tests compare whole Chinese sentences that would
        // otherwise depend on the machine's language.
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", std::string("zh-Hans"));
        store = std::make_unique<SceneModeStore>(settings, dir.path() / "SceneModes" / "scene-modes.json");
    }
    // The destructor body runs before the members are destroyed, so the standard pointer is
    // cleared while the settings object it points to still exists.
    ~SceneModelsTest() override { SettingsStore::setStandard(nullptr); }

    SceneManagerModel manager() {
        // The manager works with the fixture's own picker and clipboard, so a path set after this
        // call still counts. The application list is different: it is copied into the lambda here,
        // and a later change to apps does not reach this manager.
        return SceneManagerModel({*store, picker, clipboard, [apps = apps] { return apps; },
                                  [] { return DeviceDisplayLanguage::simplifiedChinese; }});
    }
    // Import and export report on a later turn of the event loop: true once the file work is done.
    static bool settled(const SceneManagerModel& m) {
        // Thirty seconds is an upper bound, not a delay: the wait ends as soon as the manager is
        // idle. A manager that started no work, as after a cancelled dialog, counts as settled
        // too.
        return test::waitUntil([&] { return !m.busy(); }, std::chrono::seconds(30));
    }
    // An editor whose application list has arrived (it is read on a worker).
    std::unique_ptr<SceneModeEditorModel> editor(
        const SceneModeDefinition& mode, DeviceDisplayLanguage language = DeviceDisplayLanguage::english,
        ApplicationList list = {}) {
        // Without a list of its own a test gets a copy of apps as they are now, so a test that
        // wants other applications must assign apps before it calls editor().
        if (!list) list = [apps = apps] { return apps; };
        auto e = std::make_unique<SceneModeEditorModel>(*store, mode, language, std::move(list));
        // Bindings and app actions are chosen by index into the application list, so an editor
        // handed out before the list arrived would have nothing for those indexes to refer to.
        EXPECT_TRUE(test::waitUntil([&] { return e->applicationsListed(); }));
        return e;
    }
    // An unknown id throws, which fails the test at the lookup with the id in the message instead
    // of letting it go on with a wrong mode.
    const SceneModeDefinition& stored(const std::string& id) {
        for (const auto& m : store->modes())
            if (m.id == id) return m;
        throw std::runtime_error("no mode " + id);
    }
    // The result is a copy, so a test can change it without touching the store. The store must
    // have room for one more mode, because addMode() has nothing to hand back at the limit of 32.
    SceneModeDefinition added() { return *store->addMode(); }
    // `m` imports the crafted file below with the mode `id` in it: its preview is open.
    void importCrafted(SceneManagerModel& m, const std::string& id) {
        // Passing the id of a mode already in the store makes the file clash with it, which is how
        // the tests reach the fresh id given on import.
        picker.importFile = file("in.json", craftedFile(id));
        m.importScenes();
        EXPECT_TRUE(settled(m));
    }
    // Writes the bytes unchanged, so broken JSON and oversized files can be made with it as well
    // as good ones.
    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path p = dir.path() / name;
        EXPECT_TRUE(writeFileAtomically(p, bytes).ok);
        return p;
    }

    // Members are destroyed from the last to the first, so the store goes before the settings it
    // was built on and before the folder it writes into. Keep the folder first, then the settings,
    // then the store.
    test::TempDir dir;
    SettingsStore settings{fs::path{}};
    std::unique_ptr<SceneModeStore> store;
    FakePicker picker;
    FakeClipboard clipboard;
    // Tests refer to these by position: 0 is Terminal and 1 is Firefox. Reordering them changes
    // what addBinding(0) and setActionApplication(1, 0) mean.
    std::vector<SceneModeAppReference> apps{{"org.gnome.Terminal", "Terminal"}, {"firefox", "Firefox"}};
};

TEST_F(SceneModelsTest, TitleAndLineLimitsAreCountedAndCheckedOnTheSameNormalisedText) {
    // One attempt to save: the title and second line typed, the counter expected beside the title,
    // and whether the save goes through.
    struct Row {
        std::string title;
        std::string line;
        const char* titleCounter;
        bool saves;
    };
    // The first two rows sit exactly on both limits. The third breaks the title limit by one byte,
    // 24 + 1 = 25, and the last breaks the line limit, 48 + 1 = 49, while its title is short.
    const Row rows[] = {
        {kCJK8, kCJK16, "24/24", true},
        {"  " + kCJK8 + " \n", kCJK16, "24/24", true},  // typed spaces are not counted, nor checked
        {kCJK8 + "a", "B", "25/24", false},
        {"Fine", kCJK16 + "x", "4/24", false},
    };
    for (const Row& r : rows) {
        const SceneModeDefinition mode = added();
        auto e = editor(mode);
        e->setTitle(QString::fromStdString(r.title));
        // Line index 1 is row 2 of copyFields(), because row 0 of that list is the title.
        e->setLine(1, QString::fromStdString(r.line));
        EXPECT_EQ(at(e->copyFields(), 0, FieldRole::counter).toString(), QString::fromLatin1(r.titleCounter))
            << r.title;
        // Derives which field is at fault: a row that must not save although its line fits has to
        // fail on its title. For the third row that gives true && 1 <= 48, so true; for the last,
        // 49 <= 48 is false, so the title stays unmarked.
        EXPECT_EQ(at(e->copyFields(), 0, FieldRole::overLimit).toBool(), !r.saves && r.line.size() <= 48)
            << r.title;
        EXPECT_EQ(at(e->copyFields(), 2, FieldRole::overLimit).toBool(), r.line.size() > 48) << r.title;
        EXPECT_EQ(e->save(), r.saves) << r.title;
        if (r.saves) {
            // The padded title must reach the store without its spaces, in the same form the
            // counter measured. If the store kept the typed text, the editor could accept a title
            // longer than the one it had counted.
            EXPECT_EQ(stored(mode.id).copy.english.title, normalizedTitle(r.title));
            EXPECT_EQ(stored(mode.id).copy.english.lines[1], r.line);
        } else {
            EXPECT_EQ(e->validationMessage(), QStringLiteral("设备菜单文字超过长度限制，请缩短后再保存。"));
            // A refused save must leave the store untouched, so the title is still the default one
            // of a new mode.
            EXPECT_EQ(stored(mode.id).copy.english.title, "Custom mode");
        }
        // Removes the mode again so that each row starts from the same store.
        store->deleteMode(mode.id);
    }
}

TEST_F(SceneModelsTest, ATraditionalCopyIsMadeFromTheFallbackAndChecksEveryLanguage) {
    SceneModeDefinition mode = added();
    // Only this local copy loses its Chinese texts. The editor therefore opens in Traditional
    // Chinese with nothing but English to show, which is the fallback under test.
    mode.copy.simplifiedChinese.reset();
    mode.copy.traditionalChinese.reset();
    auto e = editor(mode, DeviceDisplayLanguage::traditionalChinese);
    EXPECT_EQ(e->title(), QStringLiteral("Custom mode"));
    // The first edit is what creates the Traditional copy: it takes the new title and the lines of
    // the English fallback, and it must not bring a Simplified copy into being along the way.
    e->setTitle(QStringLiteral("新標題"));
    ASSERT_TRUE(e->mode().copy.traditionalChinese);
    EXPECT_EQ(e->mode().copy.traditionalChinese->title, "新標題");
    EXPECT_EQ(e->mode().copy.traditionalChinese->lines, mode.copy.english.lines);
    EXPECT_FALSE(e->mode().copy.simplifiedChinese);
    // An over-long Traditional title blocks saving while English is shown.
    e->setTitle(QString::fromStdString(kCJK8 + "長"));
    // Index 0 shows English, whose title is fine. The Traditional title is 24 + 3 = 27 bytes, so
    // the save can be refused only if the languages not on show are checked too.
    e->setLanguage(0);
    EXPECT_FALSE(e->save());
    // Index 2 goes back to Traditional, the copy holding the long title; shortening it there is
    // enough for the same editor to save.
    e->setLanguage(2);
    e->setTitle(QStringLiteral("新標題"));
    EXPECT_TRUE(e->save());
    EXPECT_EQ(stored(mode.id).copy.traditionalChinese->title, "新標題");
}

TEST_F(SceneModelsTest, AnEmptyEnglishTitleIsRefusedSoEveryBackupImportsAgain) {
    const SceneModeDefinition mode = added();
    auto e = editor(mode);
    // Three spaces normalise to nothing, so this covers a title that looks filled in to a plain
    // emptiness check as well as one that is empty.
    e->setTitle(QStringLiteral("   "));
    EXPECT_FALSE(e->save());
    EXPECT_EQ(e->validationMessage(), QStringLiteral("请填写英文标题后再保存。"));
    EXPECT_EQ(stored(mode.id).copy.english.title, "Custom mode");
    // Decoding the store's own export shows that the refused edit left it in a state a backup can
    // be restored from.
    EXPECT_TRUE(SceneModeStore::decodeAndValidate(store->exportData()).document);
}

TEST_F(SceneModelsTest, ActionsMustBeCompleteAndAShortcutStoresItsDerivedLabel) {
    const SceneModeDefinition mode = added();
    auto e = editor(mode);
    // Choices are given as text: key, app, none, or semantic: followed by an action's name. The
    // first argument is the row, and rows 0, 1, 2 and 4 turn up below as buttonBTap,
    // buttonBDoubleTap, buttonBHold and buttonCTap.
    e->choose(0, QStringLiteral("key"));
    // Until keys are recorded the action shows the prompt to record them as its name. A complete
    // shortcut replaces it with a label made from its keys.
    EXPECT_EQ(e->actionFor(SceneModeInput::buttonBTap).displayName, "录制快捷键");
    e->choose(1, QStringLiteral("app"));
    e->choose(2, QStringLiteral("semantic:volumeUp"));
    e->choose(3, QStringLiteral("semantic:nonsense"));  // no change
    e->choose(4, QStringLiteral("none"));
    // Row 0 has no keys yet and row 1 no application, so one refusal covers both kinds of
    // unfinished action; the calls after it complete them.
    EXPECT_FALSE(e->save());
    EXPECT_EQ(e->validationMessage(), QStringLiteral("请完成快捷键或 App 的设置后再保存。"));
    // The modifiers are 0x100000 for Ctrl plus 0x20000 for Shift, and key code 40 is K, which
    // gives the label Ctrl+Shift+K expected below. No label is passed in: it follows from the two
    // numbers.
    e->setShortcut(0, 40, double(0x120000));
    e->setActionApplication(1, 0);
    EXPECT_EQ(at(e->actionRows(), 0, ActionRole::label).toString(), QStringLiteral("Ctrl+Shift+K"));
    // Choice 0 shows that the unknown name given to row 3 was ignored instead of leaving the row
    // with an action that cannot be stored.
    EXPECT_EQ(at(e->actionRows(), 3, ActionRole::choice).toInt(), 0);
    EXPECT_TRUE(e->save());
    const auto& actions = stored(mode.id).actions;
    EXPECT_EQ(actions.at("buttonBTap").keyCode, 40);
    EXPECT_EQ(actions.at("buttonBTap").modifiers, 0x120000u);
    EXPECT_EQ(actions.at("buttonBDoubleTap").bundleIdentifier, "org.gnome.Terminal");
    EXPECT_EQ(actions.at("buttonBHold").semantic, DeviceSemanticAction::volumeUp);
    // An input explicitly set to none keeps an entry of kind none, whereas an input that was never
    // given an action has no entry in the map. The next line checks that second case.
    EXPECT_EQ(actions.at("buttonCTap").kind, Kind::none);
    EXPECT_FALSE(actions.count("buttonBRepeat"));
}

TEST_F(SceneModelsTest, SavingMovesAnApplicationFromAnotherModeAndDropsRemovedOnes) {
    const SceneModeDefinition other = added();
    // Bound in lower case although the application list says org.gnome.Terminal, so the move
    // further down works only if identifiers are matched ignoring case.
    store->bind("Terminal", "org.gnome.terminal", other.id);
    const SceneModeDefinition mode = added();
    auto e = editor(mode);
    // The order goes Firefox, then Firefox and Terminal, then Terminal and Firefox, because adding
    // a bound application again moves its entry to the end instead of making a second one.
    e->addBinding(1);
    e->addBinding(0);
    e->addBinding(1);  // again: one entry, at the end
    ASSERT_EQ(e->bindingRows()->count(), 2);
    EXPECT_EQ(at(e->bindingRows(), 1, BindingRole::identifier).toString(), QStringLiteral("firefox"));
    EXPECT_TRUE(e->save());
    // An application belongs to one mode at a time. Saving this mode takes Terminal away from the
    // other one, which is left with no bindings.
    EXPECT_TRUE(stored(other.id).appBindings.empty());
    ASSERT_EQ(stored(mode.id).appBindings.size(), 2u);
    EXPECT_EQ(stored(mode.id).appBindings[0].bundleIdentifier, "org.gnome.Terminal");
    // Starts from the stored mode, so row 0 is Terminal as saved above and removing it must leave
    // Firefox alone in the store.
    auto again = editor(stored(mode.id));
    again->removeBinding(0);
    EXPECT_TRUE(again->save());
    EXPECT_EQ(stored(mode.id).appBindings, (std::vector<SceneModeAppReference>{{"firefox", "Firefox"}}));
}

// The applications as the desktop lists them, one in a file whose name is not UTF-8 (choosing it
// once ended the application when the document was written): every application offered is bound
// and saved, and the document on disk reads back.
TEST_F(SceneModelsTest, EveryApplicationTheDesktopListsCanBeBoundAndSaved) {
    // Built like a real data folder, because desktopApplications() is given the data folder and
    // finds the entries in its applications subfolder.
    const fs::path data = dir.path() / "data";
    fs::create_directories(data / "applications");
    // The byte 0xE9 followed by a full stop is not valid UTF-8, yet it is an allowed file name on
    // Linux. The file's content is an ordinary entry, so its name is the one thing that sets it
    // apart from the Terminal file.
    std::ofstream(data / "applications/caf\xe9.desktop") << "[Desktop Entry]\nType=Application\nName=Cafe\n";
    std::ofstream(data / "applications/org.gnome.Terminal.desktop")
        << "[Desktop Entry]\nType=Application\nName=Terminal\n";
    const SceneModeDefinition mode = added();
    auto e =
        editor(mode, DeviceDisplayLanguage::english, [data] { return desktopApplications({data}, "en"); });
    const QStringList names = e->applicationNames();
    // The entry with the unreadable file name is not offered at all, so the user cannot pick an
    // identifier that JSON is unable to hold.
    EXPECT_EQ(names, QStringList{QStringLiteral("Terminal")});
    for (int i = 0; i < names.size(); ++i) {
        e->addBinding(i);
        e->setActionApplication(i, i);  // the action of input row i starts it
    }
    // Starts as false so that an exception from save() also fails the check after it, instead of
    // leaving an old value to be read.
    bool saved = false;
    EXPECT_NO_THROW(saved = e->save());
    EXPECT_TRUE(saved) << e->validationMessage().toStdString();
    store->flush();  // the store writes on its worker
    const auto bytes = readWholeFile(store->fileURL());
    ASSERT_TRUE(bytes);
    // Reads the bytes back through the same validation an import uses, so the check covers the
    // document on disk and not just the store's memory.
    const auto reread = SceneModeStore::decodeAndValidate(*bytes);
    ASSERT_TRUE(reread.document);
    const auto it = std::find_if(reread.document->modes.begin(), reread.document->modes.end(),
                                 [&](const auto& m) { return m.id == mode.id; });
    ASSERT_NE(it, reread.document->modes.end());
    EXPECT_EQ(it->appBindings, (std::vector<SceneModeAppReference>{{"org.gnome.Terminal", "Terminal"}}));
}

// A reference the store cannot write never ends the application from the sheet: either the store
// takes it and the document reads back, or the save is refused with the reason and the sheet stays
// open with every edit.
TEST_F(SceneModelsTest, ASaveTheStoreCannotTakeBecomesTheSheetsErrorLine) {
    // Set before editor() is called, since the editor's list is copied at that point. This hands
    // the editor the kind of identifier that the desktop listing above leaves out.
    apps = {{"caf\xe9", "Cafe"}};
    const SceneModeDefinition mode = added();
    auto e = editor(mode);
    e->setTitle(QStringLiteral("Kept"));
    e->addBinding(0);
    QSignalSpy closed(e.get(), &SceneModeEditorModel::closeRequested);
    bool saved = false;
    EXPECT_NO_THROW(saved = e->save());
    // Both outcomes are allowed. Only a refusal has more to prove: the reason is shown, no close
    // was requested, and the title and binding are still there to be corrected.
    if (!saved) {
        EXPECT_TRUE(e->validationMessage().startsWith(QStringLiteral("保存失败：")))
            << e->validationMessage().toStdString();
        EXPECT_EQ(closed.count(), 0);
        EXPECT_EQ(e->title(), QStringLiteral("Kept"));
        EXPECT_EQ(e->bindingRows()->count(), 1);
    }
    // Whichever way the save went, the file must still decode, so a refused reference must not
    // have reached the disk or left half a document behind.
    store->flush();
    const auto bytes = readWholeFile(store->fileURL());
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(SceneModeStore::decodeAndValidate(*bytes).document);
}

// The new mode is already in the store when its editor opens. Cancelling throws away the edits and
// closes the editor, but does not take the mode back out, so the store is one larger and the title
// is the default.
TEST_F(SceneModelsTest, CancellingANewModeKeepsItWithItsDefaults) {
    auto m = manager();
    const auto before = store->modes().size();
    m.addMode();
    ASSERT_NE(m.editor(), nullptr);
    static_cast<SceneModeEditorModel*>(m.editor())->setTitle(QStringLiteral("Changed"));
    static_cast<SceneModeEditorModel*>(m.editor())->cancel();
    EXPECT_EQ(m.editor(), nullptr);
    ASSERT_EQ(store->modes().size(), before + 1);
    EXPECT_EQ(store->modes().back().copy.english.title, "Custom mode");
}

// A file whose shortcut claims to be Ctrl+C but stores Ctrl+Q, a binding the user already has
// elsewhere, a built-in mode.
std::string craftedFile(const std::string& id) {
    SceneModeDocument doc;
    // A built-in mode that the import has to skip; it is why a document of two modes is announced
    // and counted as one.
    SceneModeDefinition builtIn = SceneModeDefinition::musicDefault(SceneModeStore::catalogueLookup());
    SceneModeDefinition mode;
    mode.id = id;
    mode.copy.english = {"Imported", {"B", "C", "D"}};
    mode.copy.simplifiedChinese = SceneModeCopy{"导入的", {"B", "C", "D"}};
    // Terminal is written in capitals, so finding it among the user's bindings needs a match that
    // ignores case. The second application is bound nowhere and must survive the import.
    mode.appBindings = {{"ORG.GNOME.TERMINAL", "Terminal"}, {"code", "VS Code"}};
    SceneModeAction lying;
    lying.kind = Kind::keyStroke;
    // Key code 12 is Q and 0x100000 is Ctrl, while the name below says Ctrl+C. The preview must
    // show what the keys would do, not what the file says about them.
    lying.keyCode = 12;
    lying.modifiers = 0x100000;
    lying.displayName = "Ctrl+C";
    mode.actions = {{"buttonBTap", lying}, {"dialClockwise", SceneModeAction{}}};
    doc.modes = {builtIn, mode};
    // The document is turned into JSON directly, without passing through a store, so the false
    // label really is in the file.
    return toJson(doc).dump();
}

// Follows one import from the file to the store. The preview has to list everything the file asks
// for and name what will be left out, and confirming then has to do exactly that.
TEST_F(SceneModelsTest, ThePreviewListsEachInputWithItsDerivedLabelAndTheBindingsKeptElsewhere) {
    const SceneModeDefinition mine = added();
    store->bind("Terminal", "org.gnome.Terminal", mine.id);
    auto m = manager();
    importCrafted(m, mine.id);
    auto* preview = static_cast<SceneImportPreviewModel*>(m.preview());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->summary(), QStringLiteral("将导入 1 个用户情景模式；内置模式不会被外部文件覆盖。"));
    ASSERT_EQ(preview->previewRows().size(), 1u);
    const auto& row = preview->previewRows()[0];
    EXPECT_EQ(row.title, "导入的");
    // Both applications appear here although Terminal will not be bound: this line describes the
    // file, and droppedApps says what the import leaves with its present mode.
    EXPECT_EQ(row.applications, "Terminal · VS Code");
    // The action without an effect counts as well, so the number matches the two lines listed for
    // the inputs.
    EXPECT_EQ(row.actionCount, 2);
    EXPECT_EQ(row.inputs, (std::vector<std::string>{"B 单击: Ctrl+Q", "D 顺时针: 无动作"}));
    EXPECT_EQ(row.droppedApps, std::vector<std::string>{"Terminal"});
    const auto before = store->modes().size();
    m.confirmImport();
    EXPECT_EQ(m.preview(), nullptr);
    EXPECT_EQ(m.message(), QStringLiteral("已导入 1 个情景模式"));
    ASSERT_EQ(store->modes().size(), before + 1);
    const auto& imported = store->modes().back();
    EXPECT_NE(imported.id, mine.id);  // a fresh id for a taken one
    // Terminal is gone because the user's own mode holds it, which leaves the application that
    // nobody had bound.
    EXPECT_EQ(imported.appBindings, (std::vector<SceneModeAppReference>{{"code", "VS Code"}}));
    EXPECT_EQ(stored(mine.id).appBindings.size(), 1u);  // the existing binding stays
}

// An application bound in the store is found in the file ignoring case the Unicode way.
TEST_F(SceneModelsTest, ThePreviewFindsBindingsKeptElsewhereIgnoringCaseBeyondAscii) {
    SceneModeDefinition existing = added();
    // Changed in this local copy alone. The preview function is handed its modes as an argument,
    // so nothing has to be bound in the store.
    existing.appBindings = {{"org.Émile.Editor", "Editor"}, {"de.Straße.App", "Straße"}};
    SceneModeDocument doc;
    SceneModeDefinition mode;
    mode.id = test::SceneStoreTest::uuid(9);
    mode.copy.english = {"Imported", {"B", "C", "D"}};
    // The first identifier differs in case and in the spaces around it, the second needs ß to
    // match ss. The third has a plain e in place of é, which makes it another application, so it
    // must not be reported.
    mode.appBindings = {
        {" ORG.ÉMILE.EDITOR ", "Editor"}, {"de.strasse.app", "Straße"}, {"org.emile.editor", "Other"}};
    doc.modes = {mode};
    const auto rows = sceneImportPreview(doc, {existing}, DeviceDisplayLanguage::simplifiedChinese);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].droppedApps, (std::vector<std::string>{"Editor", "Straße"}));
}

// Exports everything, then imports the same file into the store it came from. Each id is taken and
// the binding is in use, so the user modes must arrive as additions with new ids and without
// applications.
TEST_F(SceneModelsTest, ExportAllWritesSortedKeysAndReimportAddsFreshCopiesOnly) {
    auto m = manager();
    const SceneModeDefinition mode = added();
    store->bind("Firefox", "firefox", mode.id);
    picker.exportFile = dir.path() / "out" / "backup.json";
    // The folder has to exist before the export, as it would if the user had chosen it in a
    // dialog.
    fs::create_directories(picker.exportFile->parent_path());
    m.exportAll();
    EXPECT_TRUE(settled(m));
    EXPECT_EQ(m.message(), QStringLiteral("情景模式已导出"));
    EXPECT_EQ(picker.names, std::vector<std::string>{"KestreliaHost-scenes.klscene.json"});
    const QString path = QString::fromStdString(picker.exportFile->string());
    QProcess sorted, plain;
    // jq -S sorts the keys and the plain run keeps the file's order, so equal output means the
    // file was sorted already. The jq program must be installed: if it cannot start,
    // waitForFinished() returns false and the test stops there.
    sorted.start(QStringLiteral("jq"), {QStringLiteral("-S"), QStringLiteral("."), path});
    plain.start(QStringLiteral("jq"), {QStringLiteral("."), path});
    ASSERT_TRUE(sorted.waitForFinished(10000) && plain.waitForFinished(10000));
    EXPECT_EQ(sorted.exitCode(), 0);
    EXPECT_EQ(sorted.readAllStandardOutput(), plain.readAllStandardOutput());

    // Subtracts the two built-in modes, which an export contains but an import skips.
    const auto userModes = store->modes().size() - 2;
    picker.importFile = picker.exportFile;
    m.importScenes();
    EXPECT_TRUE(settled(m));
    auto* preview = static_cast<SceneImportPreviewModel*>(m.preview());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->previewRows().size(), userModes);  // built-ins skipped
    EXPECT_EQ(preview->previewRows().back().droppedApps, std::vector<std::string>{"Firefox"});
    // A copy and not a reference, because the ids from before the import are compared with the
    // store after it.
    const auto before = store->modes();
    m.confirmImport();
    ASSERT_EQ(store->modes().size(), before.size() + userModes);
    for (std::size_t i = before.size(); i < store->modes().size(); ++i) {
        for (const auto& old : before)
            EXPECT_NE(store->modes()[i].id, old.id);
        EXPECT_TRUE(store->modes()[i].appBindings.empty());
    }
    EXPECT_EQ(stored(mode.id).appBindings.size(), 1u);
}

// A file of several megabytes is read, decoded, encoded and written on a worker: the call returns
// at once, and the message or the preview comes on a later turn of the event loop.
TEST_F(SceneModelsTest, ImportAndExportRunOnAWorkerAndReportOnALaterTurn) {
    auto m = manager();
    added();
    picker.exportFile = dir.path() / "later.json";
    m.exportAll();
    // These checks cannot race with the worker: even if it has finished already, its result is
    // delivered on a later turn, and no event loop has run since the call.
    EXPECT_TRUE(m.busy());
    EXPECT_EQ(m.message(), QString());
    ASSERT_TRUE(settled(m));
    EXPECT_EQ(m.message(), QStringLiteral("情景模式已导出"));
    ASSERT_TRUE(fs::exists(*picker.exportFile));

    picker.importFile = picker.exportFile;
    m.importScenes();
    EXPECT_TRUE(m.busy());
    EXPECT_EQ(m.preview(), nullptr);
    ASSERT_TRUE(settled(m));
    ASSERT_NE(m.preview(), nullptr) << m.message().toStdString();
    // The number of rows shown is also the number of modes added, so what the user confirmed is
    // what the store receives.
    const auto before = store->modes().size();
    const auto rows = m.preview()->previewRows().size();
    EXPECT_GT(rows, 0u);
    m.confirmImport();
    EXPECT_EQ(store->modes().size(), before + rows);
}

// One place is left and the file brings three modes, 31 + 3 = 34 against a limit of 32. Taking
// just the first would leave the user with part of a file, so the store must stay at 31.
TEST_F(SceneModelsTest, AtThirtyOneModesAThreeModeFileIsRefusedWhole) {
    while (store->modes().size() < 31)
        added();
    SceneModeDocument doc;
    for (int i = 0; i < 3; ++i) {
        SceneModeDefinition m;
        // The index is the last digit of the id, so the text keeps the length of a UUID only while
        // there are at most ten modes.
        m.id = "00000000-0000-4000-8000-00000000000" + std::to_string(i);
        m.copy.english = {"M" + std::to_string(i), {"B", "C", "D"}};
        doc.modes.push_back(m);
    }
    auto m = manager();
    picker.importFile = file("three.json", toJson(doc).dump());
    m.importScenes();
    EXPECT_TRUE(settled(m));
    // The preview opens even though the modes do not fit; the limit is applied when the import is
    // confirmed.
    ASSERT_NE(m.preview(), nullptr);
    m.confirmImport();
    EXPECT_EQ(m.message(), QStringLiteral("导入失败：A maximum of 32 scene modes is supported."));
    EXPECT_EQ(store->modes().size(), 31u);
}

TEST_F(SceneModelsTest, ImportFailuresAreReportedAndALargeFileIsNotRead) {
    auto m = manager();
    // One byte over the limit, and nothing but spaces, which is not valid JSON either. Getting the
    // size message instead of a decoding error shows that the size is checked first.
    picker.importFile = file("big.json", std::string(SceneManagerModel::kMaxImportBytes + 1, ' '));
    m.importScenes();
    EXPECT_TRUE(settled(m));
    EXPECT_EQ(m.message(), QStringLiteral("导入失败：文件超过导入大小上限（9 MiB）。"));
    picker.importFile = file("v2.json", R"({"schemaVersion":2,"modes":[]})");
    m.importScenes();
    EXPECT_TRUE(settled(m));
    EXPECT_EQ(m.message(), QStringLiteral("导入失败：Unsupported scene schema version: 2"));
    EXPECT_EQ(m.preview(), nullptr);
    // An unset path plays the cancelled dialog. Cancelling is neither a success nor a failure, so
    // the last message is left as it was.
    picker.importFile.reset();
    m.importScenes();  // cancelled: the message stays
    EXPECT_TRUE(settled(m));
    EXPECT_EQ(m.message(), QStringLiteral("导入失败：Unsupported scene schema version: 2"));
}

// Every mode the store can hold, exported and imported again where only the built-in modes are:
// the file passes the import limit, the import passes the store's limits, a restart reads it all.
TEST_F(SceneModelsTest, AnExportOfAFullStoreImportsIntoAStoreWithOnlyTheBuiltIns) {
    std::vector<SceneModeDefinition> modes;
    // A new store has three modes, two built in and one custom, so 29 more fill it to 32.
    for (int n = 0; n < 29; ++n)
        modes.push_back(test::SceneStoreTest::sized(n));
    ASSERT_EQ(store->importData(test::SceneStoreTest::document(modes)).added, 29);
    picker.exportFile = dir.path() / "all.json";
    // The temporary manager is destroyed at the end of this statement and the next line reads the
    // file without waiting. The test therefore also relies on the export being finished by the
    // time the manager is gone.
    manager().exportAll();
    // Guards the test itself: if the sample modes became small, the file would pass the import
    // limit without proving anything. It has to lie above 4 MiB and within the limit.
    EXPECT_GT(fs::file_size(*picker.exportFile), 4u << 20);
    EXPECT_LE(fs::file_size(*picker.exportFile), SceneManagerModel::kMaxImportBytes);

    const fs::path otherFile = dir.path() / "Other" / "scene-modes.json";
    auto other = std::make_unique<SceneModeStore>(settings, otherFile);
    // Removes the custom mode a new store starts with, leaving the two built-in ones. The file
    // brings 29 + 1 = 30 user modes, and 2 + 30 = 32 just fits.
    other->deleteMode(std::string(SceneModeDefinition::customOneID));
    SceneManagerModel m({*other, picker, clipboard, {}, [] { return DeviceDisplayLanguage::english; }});
    picker.importFile = picker.exportFile;
    m.importScenes();
    EXPECT_TRUE(settled(m));
    ASSERT_NE(m.preview(), nullptr) << m.message().toStdString();
    m.confirmImport();
    EXPECT_EQ(m.message(), QStringLiteral("已导入 30 个情景模式"));
    // A copy, since the store it comes from is destroyed before the comparison.
    const auto imported = other->modes();
    ASSERT_EQ(imported.size(), 32u);
    // The first store has to be gone before a second one opens the same file, as in a restart.
    // What the new one reads is then what reached the disk.
    other.reset();
    EXPECT_EQ(SceneModeStore(settings, otherFile).modes(), imported);
}

// The line under the header shows the store's last error: a file moved aside and where, a limit, a
// failed write; without one it is hidden. It follows the writes the worker finishes.
TEST_F(SceneModelsTest, TheStoreErrorLineSaysWhatHappenedToTheFile) {
    const fs::path document = dir.path() / "SceneModes" / "scene-modes.json";
    // The fixture's store already uses this path, so it is closed first; otherwise it could write
    // over the broken file prepared here.
    store.reset();
    ASSERT_TRUE(writeFileAtomically(document, "{broken").ok);
    store = std::make_unique<SceneModeStore>(settings, document);
    auto m = manager();
    fs::path moved;
    // The name given to the moved file ends in a part the test does not know, so the file is
    // looked up by its fixed beginning.
    for (const auto& e : fs::directory_iterator(document.parent_path()))
        if (e.path().filename().string().starts_with("scene-modes.json.corrupt-")) moved = e.path();
    ASSERT_FALSE(moved.empty());
    EXPECT_TRUE(m.showsStoreError());
    const QString movedLine =
        QString::fromStdString("情景模式文件 " + document.string() +
                               " 无法使用（The data is not valid JSON.），已移到 " + moved.string() + "。");
    EXPECT_EQ(m.storeError(), movedLine);

    // A failed write, told when the worker is done, then cleared by the next write.
    store->flush();
    QSignalSpy changed(&m, &SceneManagerModel::changed);
    // With a plain file where the folder should be, the store can neither find the folder nor
    // create it, so the next write has to fail.
    fs::remove_all(document.parent_path());
    ASSERT_TRUE(writeFileAtomically(document.parent_path(), "not a folder").ok);
    m.setEnabled(QString::fromStdString(store->modes()[0].id), false);
    // Forgets the signals sent by the edit itself, so the count below shows that the finished
    // write was announced too.
    changed.clear();
    store->flush();
    EXPECT_GE(changed.count(), 1);
    // The failed write comes first and the line about the moved file stays below it: a newer error
    // must not hide where the user's old data went.
    EXPECT_EQ(m.storeError(), QString::fromStdString("情景模式未能保存：Could not create the folder " +
                                                     document.parent_path().string()) +
                                  QStringLiteral("\n") + movedLine);
    // Takes the obstacle away, so that the writes caused by the new modes can create the folder
    // again and clear the write error.
    fs::remove(document.parent_path());
    // The limit of 32 modes.
    while (store->modes().size() < 32)
        added();
    m.addMode();
    // The line about the failed write is gone after the writes that worked. The refused 33rd mode
    // takes its place above the line about the moved file.
    EXPECT_EQ(m.storeError(), QStringLiteral("A maximum of 32 scene modes is supported.\n") + movedLine);

    // A store whose document was fine has no line.
    store.reset();
    store = std::make_unique<SceneModeStore>(settings, dir.path() / "Fine" / "scene-modes.json");
    auto fine = manager();
    store->flush();
    EXPECT_FALSE(fine.showsStoreError());
    EXPECT_EQ(fine.storeError(), QString());
}

TEST_F(SceneModelsTest, TheGridIsSortedByOrderAndTheSummaryCountsEveryMode) {
    auto m = manager();
    const SceneModeDefinition a = added();
    // Three modes from the start and one added make four; switching the new one off gives the 3/4
    // in the summary.
    store->setEnabled(false, a.id);
    EXPECT_EQ(m.summary(), QStringLiteral("已启用 3/4"));
    QAbstractItemModelTester tester(m.cards(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(m.cards()->count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(at(m.cards(), i, CardRole::modeId).toString().toStdString(),
                  m.sortedModes()[std::size_t(i)].id);
    // A new mode comes last, at index 3, so moving it by -1 puts it at index 2. It must still be
    // switched off there, as moving changes nothing but the order.
    m.move(QString::fromStdString(a.id), -1);
    EXPECT_EQ(at(m.cards(), 2, CardRole::modeId).toString().toStdString(), a.id);
    EXPECT_FALSE(at(m.cards(), 2, CardRole::modeEnabled).toBool());
    // The applications line: the names in binding order joined with " · ", or "未绑定 App".
    const struct {
        std::vector<SceneModeAppReference> bindings;
        const char* line;
    } lines[] = {
        {{}, "未绑定 App"},
        {{{"org.gnome.Terminal", "Terminal"}}, "Terminal"},
        {{{"org.gnome.Terminal", "Terminal"}, {"code", "VS Code"}, {"firefox", "Firefox"}},
         "Terminal · VS Code · Firefox"},
    };
    for (const auto& row : lines) {
        const SceneModeDefinition mode = added();
        for (const auto& b : row.bindings)
            store->bind(b.appName, b.bundleIdentifier, mode.id);
        QString shown;
        // Looked up by its key, the mode's id, so the card's place in the grid does not matter. If
        // there is no card, the text stays empty and the comparison fails instead of a null
        // pointer being read.
        if (const KeyedCardModel::Card* card = m.cards()->card(QString::fromStdString(mode.id)))
            shown = card->value(CardRole::applications).toString();
        EXPECT_EQ(shown.toStdString(), row.line);
        // Deleted after each row so that the checks on deletion below start from four modes again.
        store->deleteMode(mode.id);
    }
    // Delete asks first; cancelling keeps the mode.
    m.requestDelete(QString::fromStdString(a.id));
    EXPECT_TRUE(m.confirmingDelete());
    m.cancelDelete();
    EXPECT_EQ(store->modes().size(), 4u);
    m.requestDelete(QString::fromStdString(a.id));
    m.confirmDelete();
    EXPECT_EQ(store->modes().size(), 3u);
    EXPECT_FALSE(m.confirmingDelete());
}

// Follows the AI maker from the request to the import of the answer. A request of blanks must not
// touch the clipboard, and the import it offers runs through the manager that opened it.
TEST_F(SceneModelsTest, TheAIMakerCopiesTheInstructionOnlyForAVisibleRequest) {
    auto m = manager();
    m.openAIMaker();
    auto* ai = static_cast<SceneAIMakerModel*>(m.aiMaker());
    ASSERT_NE(ai, nullptr);
    ai->setRequest(QStringLiteral("  \n\t"));
    EXPECT_FALSE(ai->canCopy());
    EXPECT_FALSE(ai->copyInstruction());
    // Something else is on the clipboard beforehand, so the exact comparison below shows that
    // copying replaces the whole content and does not add to it.
    clipboard.externalCopy({{{"image/png", "PNG"}}});
    ai->setRequest(QStringLiteral(" B opens the terminal "));
    EXPECT_TRUE(ai->copyInstruction());
    // The spaces around the request are kept in the instruction: blanks alone make a request
    // unusable, but they are not trimmed from one that has text.
    EXPECT_EQ(clipboard.contents.items, (std::vector<std::pair<std::string, std::string>>{
                                            {"text/plain", sceneModeInstruction(" B opens the terminal ")}}));
    picker.importFile = file("bad.json", "{");
    ai->importGenerated();
    // Waiting on the manager works because the sheet's import is the manager's own: it uses the
    // same picker, busy state and message.
    EXPECT_TRUE(settled(m));
    EXPECT_TRUE(m.message().startsWith(QStringLiteral("导入失败：")));
    ai->done();
    EXPECT_EQ(m.aiMaker(), nullptr);
}

TEST_F(SceneModelsTest, TheBindingSectionCountsModesAndHintsOnlyWhileConnectedWithoutBitZero) {
    // Captured by reference in the first lambda, so assigning a new state changes what the section
    // reads; deviceChanged() then tells it to look again.
    SceneDeviceState device;
    SceneBindingSectionModel section(
        *store, [&] { return device; },
        [this](QObject* parent) {
            // The section passes the parent in, so the new manager belongs to that parent and
            // nothing here deletes it.
            return new SceneManagerModel(
                {*store, picker, clipboard, {}, [] { return DeviceDisplayLanguage::english; }}, parent);
        });
    store->setEnabled(false, store->modes()[0].id);
    EXPECT_EQ(section.summary(), QStringLiteral("已启用 2/3 个情景模式"));
    const struct {
        bool connected;
        std::uint8_t bits;
        bool hint;
    } cases[] = {{true, 0x0E, true}, {true, 0x01, false}, {true, 0x00, true}, {false, 0x0E, false}};
    // The hint needs a connection and a cleared lowest bit. 0x0E is 1110 in binary and 0x00 has no
    // bit set, so both show it while connected; 0x01 does not, and without a connection 0x0E does
    // not either.
    for (const auto& c : cases) {
        device = {c.connected, c.bits};
        section.deviceChanged();
        // Printed as int because a std::uint8_t written to a stream comes out as a character.
        EXPECT_EQ(section.showsFirmwareHint(), c.hint) << int(c.bits);
    }
    section.openManager();
    auto* manager = static_cast<SceneManagerModel*>(section.manager());
    ASSERT_NE(manager, nullptr);
    manager->done();
    EXPECT_EQ(section.manager(), nullptr);
}

// The editor's three lists under QAbstractItemModelTester: each edit changes the one row it
// touches, with only the roles that changed, and a binding added or removed is one insert or
// remove.
TEST_F(SceneModelsTest, TheEditorsRowsChangeOnlyWhereAnEditLands) {
    const SceneModeDefinition mode = added();
    auto e = editor(mode);
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    for (KeyedCardModel* list : {e->copyFields(), e->actionRows(), e->bindingRows()})
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            list, QAbstractItemModelTester::FailureReportingMode::Fatal));
    ASSERT_EQ(e->copyFields()->count(), 4);
    ASSERT_EQ(e->actionRows()->count(), 10);
    EXPECT_EQ(at(e->copyFields(), 1, FieldRole::label).toString(), QStringLiteral("B 行"));
    EXPECT_EQ(at(e->actionRows(), 0, ActionRole::input).toString(), QStringLiteral("B 单击"));

    std::vector<std::pair<int, QList<int>>> changed;
    int inserted = 0, removed = 0;
    // All three lists report into the same records, so an edit that also disturbed a list it
    // should leave alone would show up as an extra entry.
    for (KeyedCardModel* list : {e->copyFields(), e->actionRows(), e->bindingRows()}) {
        QObject::connect(list, &QAbstractItemModel::dataChanged,
                         [&changed](const QModelIndex& from, const QModelIndex&, const QList<int>& roles) {
                             changed.emplace_back(from.row(), roles);
                         });
        QObject::connect(list, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
        QObject::connect(list, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    }
    // The cases run in order on one editor and build on each other: the recorded keys need the
    // shortcut before them, and the last case repeats the text of the first to show that an equal
    // value sends no signal. Adding the first binding again is a move, hence no insert and no
    // remove. The roles are compared in order as well.
    const struct {
        const char* name;
        std::function<void()> edit;
        std::vector<std::pair<int, QList<int>>> changed;
        int inserted, removed;
    } cases[] = {
        {"a line within its limit",
         [&] { e->setLine(0, QStringLiteral("Go")); },
         {{1, {int(FieldRole::counter)}}},
         0,
         0},
        {"a title above its limit",
         [&] { e->setTitle(QString::fromStdString(kCJK8 + "a")); },
         {{0, {int(FieldRole::counter), int(FieldRole::overLimit)}}},
         0,
         0},
        {"a semantic action",
         [&] { e->choose(2, QStringLiteral("semantic:volumeUp")); },
         {{2, {int(ActionRole::choice), int(ActionRole::kind)}}},
         0,
         0},
        {"a shortcut",
         [&] { e->choose(4, QStringLiteral("key")); },
         {{4, {int(ActionRole::choice), int(ActionRole::kind), int(ActionRole::label)}}},
         0,
         0},
        {"its recorded keys",
         [&] { e->setShortcut(4, 40, double(0x120000)); },
         {{4, {int(ActionRole::label)}}},
         0,
         0},
        {"a binding", [&] { e->addBinding(1); }, {}, 1, 0},
        {"another binding", [&] { e->addBinding(0); }, {}, 1, 0},
        {"the first binding again", [&] { e->addBinding(1); }, {}, 0, 0},  // moved to the end
        {"a binding removed", [&] { e->removeBinding(0); }, {}, 0, 1},
        {"nothing that differs", [&] { e->setLine(0, QStringLiteral("Go")); }, {}, 0, 0},
    };
    for (const auto& c : cases) {
        // Clears the records but not the editor, whose state carries over to the next case.
        changed.clear();
        inserted = removed = 0;
        c.edit();
        EXPECT_EQ(changed, c.changed) << c.name;
        EXPECT_EQ(inserted, c.inserted) << c.name;
        EXPECT_EQ(removed, c.removed) << c.name;
    }
    // Firefox was added, then Terminal, then Firefox was moved to the end, so removing row 0 took
    // Terminal and left Firefox.
    ASSERT_EQ(e->bindingRows()->count(), 1);
    EXPECT_EQ(at(e->bindingRows(), 0, BindingRole::identifier).toString(), QStringLiteral("firefox"));
    EXPECT_EQ(at(e->bindingRows(), 0, BindingRole::name).toString(), QStringLiteral("Firefox"));
    // Another language shown: the fields of its copy.
    changed.clear();
    e->setLanguage(1);
    // The long title belongs to the English copy, so the mark on the title row has to go when
    // another language's copy is shown.
    EXPECT_EQ(at(e->copyFields(), 0, FieldRole::overLimit).toBool(), false);
}

// The preview's rows under QAbstractItemModelTester, one per user mode of the file, with the roles
// the sheet reads.
TEST_F(SceneModelsTest, ThePreviewRowsHoldWhatTheSheetShows) {
    const SceneModeDefinition mine = added();
    store->bind("Terminal", "org.gnome.Terminal", mine.id);
    auto m = manager();
    importCrafted(m, mine.id);
    ASSERT_NE(m.preview(), nullptr);
    KeyedCardModel* rows = m.preview()->rows();
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    using Role = SceneImportPreviewModel::Role;
    ASSERT_EQ(rows->count(), 1);
    EXPECT_EQ(at(rows, 0, Role::title).toString(), QStringLiteral("导入的"));
    EXPECT_EQ(at(rows, 0, Role::applications).toString(), QStringLiteral("Terminal · VS Code"));
    EXPECT_EQ(at(rows, 0, Role::actions).toString(), QStringLiteral("配置了 2 个按键动作"));
    EXPECT_EQ(at(rows, 0, Role::inputs).toStringList(), (QStringList{"B 单击: Ctrl+Q", "D 顺时针: 无动作"}));
    EXPECT_EQ(at(rows, 0, Role::dropped).toString(), QStringLiteral("已绑定到其他模式，保持不变：Terminal"));
    // A QML delegate reaches a role by this name, so a changed name would leave the sheet without
    // its input lines even though the values above are right.
    EXPECT_EQ(rows->roleNames().value(int(Role::inputs)), "inputs");
}

// A row of the manager's grid follows its card list through any change: it always holds the cards
// of its range, in the list's order, with their values, and passes QAbstractItemModelTester.
TEST_F(SceneModelsTest, AGridRowHoldsTheCardsOfItsRangeThroughAnyChange) {
    // Declared before the rows that read from it, so it is destroyed after them.
    KeyedCardModel cards(QMetaEnum::fromType<CardRole>());
    // Two full rows next to each other, a shorter one at the end that is often partly or wholly
    // past the last card, and one that starts empty and overlaps the others once it gets a size.
    const struct { int first, size; } ranges[] = {{0, 3}, {3, 3}, {6, 2}, {2, 0}};
    std::vector<std::unique_ptr<SceneCardRow>> rows;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    for (const auto& r : ranges) {
        auto row = std::make_unique<SceneCardRow>();
        // The tester is attached before the row has a source, so filling the row for the first
        // time is checked as well.
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            row->cards(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        row->setSource(&cards);
        row->setFirst(r.first);
        row->setSize(r.size);
        rows.push_back(std::move(row));
    }
    // A fixed seed gives the same sequence on each run, so a round number printed by a failure can
    // be reached again.
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        std::vector<KeyedCardModel::Card> next;
        // Each of the ten ids is kept in about two rounds of three, so cards come and go between
        // rounds. The title is one of two values, which means that a card that stays sometimes
        // changes and sometimes does not.
        for (char id = 'a'; id < 'k'; ++id)
            if (random() % 3)
                next.push_back(KeyedCardModel::Card(QString(QChar(id)))
                                   .set(CardRole::modeId, QString(QChar(id)))
                                   .set(CardRole::title, QString::number(random() % 2)));
        std::shuffle(next.begin(), next.end(), random);
        cards.setCards(next);
        // Resizes the last row in rounds 0, 50, 100 and 150 to between 0 and 3 cards, so a change
        // of range is mixed with the changes of the list.
        if (round % 50 == 0) rows[3]->setSize(int(random() % 4));
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const int first = rows[r]->first();
            // Cuts the range to the cards there are. With 5 cards, a row from 3 of size 3 holds
            // min(3, 2) = 2, and a row from 6 gets min(2, -1), which the outer max raises to 0.
            // The conversion to int comes before the subtraction because an unsigned one would
            // wrap round.
            const int size = std::max(0, std::min(rows[r]->size(), int(next.size()) - first));
            ASSERT_EQ(rows[r]->cards()->rowCount(), size) << round;
            for (int i = 0; i < size; ++i) {
                const KeyedCardModel::Card& card = next[std::size_t(first + i)];
                ASSERT_EQ(at(rows[r]->cards(), i, CardRole::modeId).toString(), card.key()) << round;
                ASSERT_EQ(at(rows[r]->cards(), i, CardRole::title), card.value(CardRole::title)) << round;
            }
        }
    }
    EXPECT_EQ(rows[0]->cards()->roleNames(), cards.roleNames());
    // A row whose source is taken away must become empty and not go on showing the cards it had.
    rows[0]->setSource(nullptr);
    EXPECT_EQ(rows[0]->cards()->rowCount(), 0);
}

// Every sheet's texts are announced again on a language change and read in the new language, and
// the rows holding looked-up texts follow.
TEST_F(SceneModelsTest, ALanguageChangeAnnouncesEverySheetsTextsInTheNewLanguage) {
    const SceneModeDefinition mine = added();
    auto m = manager();
    importCrafted(m, mine.id);
    m.openAIMaker();
    m.edit(QString::fromStdString(store->modes()[0].id));
    // The section gets empty functions for the device and the manager, because this test reads
    // nothing but its texts.
    SceneBindingSectionModel section(*store, {}, {});
    ASSERT_NE(m.editor(), nullptr);
    ASSERT_NE(m.preview(), nullptr);
    ASSERT_NE(m.aiMaker(), nullptr);
    const std::pair<const char*, QObject*> sheets[] = {{"manager", &m},
                                                       {"editor", m.editor()},
                                                       {"preview", m.preview()},
                                                       {"aiMaker", m.aiMaker()},
                                                       {"section", &section}};
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    std::vector<QVariantMap> before;
    for (const auto& [name, sheet] : sheets) {
        const QMetaObject* meta = sheet->metaObject();
        // Looked up by name, as QML does it. An unknown name gives an invalid property, which the
        // next check catches before the property is used.
        const QMetaProperty texts = meta->property(meta->indexOfProperty("texts"));
        ASSERT_TRUE(texts.isValid()) << name;
        // A QML binding reads a constant property once and does not follow it, so texts must be
        // changeable and have a signal, or an open sheet would keep the old language.
        EXPECT_FALSE(texts.isConstant()) << name;
        ASSERT_TRUE(texts.hasNotifySignal()) << name;
        // Watches whichever signal the property itself names, since that is the one a binding
        // listens to.
        spies.push_back(std::make_unique<QSignalSpy>(sheet, texts.notifySignal()));
        before.push_back(texts.read(sheet).toMap());
    }
    const QMetaProperty labels =
        m.editor()->metaObject()->property(m.editor()->metaObject()->indexOfProperty("choiceLabels"));
    EXPECT_FALSE(labels.isConstant());

    settings.set("appLanguageOverride", std::string("en"));
    // The new language must be in the settings before this signal, because the sheets look up
    // their texts again in response to it.
    emit LanguageChange::instance().changed();
    for (std::size_t i = 0; i < std::size(sheets); ++i) {
        const auto& [name, sheet] = sheets[i];
        EXPECT_GE(spies[i]->count(), 1) << name;
        const QVariantMap after = sheet->property("texts").toMap();
        // The same keys with other values: the sheet was translated, and no text a sheet refers to
        // went missing on the way.
        EXPECT_EQ(after.keys(), before[i].keys()) << name;
        EXPECT_NE(after, before[i]) << name;
    }
    // From here on the checks concern texts copied into rows and cards. Those do not follow the
    // texts property by themselves, so each list has to be filled again on a language change.
    EXPECT_EQ(m.editor()->texts().value("title").toString(),
              at(m.editor()->copyFields(), 0, FieldRole::label));
    EXPECT_EQ(at(m.editor()->actionRows(), 0, ActionRole::input).toString(), QStringLiteral("B Press"));
    EXPECT_EQ(m.editor()->choiceLabels().front(), QStringLiteral("No Action"));
    ASSERT_NE(m.cards()->card(QString::fromStdString(mine.id)), nullptr);
    EXPECT_EQ(m.cards()->card(QString::fromStdString(mine.id))->value(CardRole::applications).toString(),
              QStringLiteral("No apps bound"));
    EXPECT_EQ(at(m.preview()->rows(), 0, SceneImportPreviewModel::Role::actions).toString(),
              QStringLiteral("2 button actions set"));
    EXPECT_EQ(m.texts().value("title").toString(), QStringLiteral("Scene Modes"));
}

}  // namespace
}  // namespace kh
