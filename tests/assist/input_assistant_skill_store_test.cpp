/*
 * Checks how the skill list is loaded from a setting, merged with the built-in skills, edited and
 * written back. A test puts a JSON value under the settings key, then constructs the store,
 * because loading, repair and the first write happen in the constructor. After that it compares
 * three places that must agree: the list in memory, the value in the settings, and any copy put
 * beside the settings file. Load problems also go to a process-wide list, which the fixture
 * empties around each test. The later tests cover settings that cannot be copied or read, where
 * changes stay in memory.
 */
#include "assist/input_assistant_skill_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_util.h"
#include "base/owned_file.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace kh {
namespace {

using Json = nlohmann::json;

// Reduces a list to its ids in order, so that a failed comparison prints short names and the order
// itself is checked.
std::vector<std::string> ids(const std::vector<InputAssistantSkillDefinition>& skills) {
    std::vector<std::string> out;
    for (const auto& s : skills)
        out.push_back(s.id);
    return out;
}

// The order matters: it is the order of a first start and the order in which missing built-ins are
// appended. Tests also index the built-in list by it, so 0 is shorten, 1 is polish and 7 is
// translate-chinese.
const std::vector<std::string> kBuiltInIds = {"shorten",           "polish",           "professional",
                                              "conversational",    "proofread",        "bullet-points",
                                              "translate-english", "translate-chinese"};

namespace fs = std::filesystem;

// The problem list is static and outlives a test, so it is cleared on both sides: before, so
// counts start at zero, and after, so that nothing leaks into other suites in the same process.
class SkillStoreTest : public ::testing::Test {
protected:
    void SetUp() override { OwnedFileProblems::clearForTesting(); }
    void TearDown() override { OwnedFileProblems::clearForTesting(); }
    // The copies of the stored value beside the settings file.
    std::vector<fs::path> keptAside() const {
        std::vector<fs::path> out;
        // A copy is recognised by a file name that begins with the settings key, which leaves out
        // settings.json in the same folder. The paths are collected first, so callers can delete
        // them without disturbing a running directory iteration.
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with(InputAssistantSkillStore::kSettingsKey))
                out.push_back(e.path());
        return out;
    }
    test::TempDir dir;
    // Must stay below dir: members are built in declaration order, and this path needs the folder.
    // Destruction runs in reverse, so the settings go before the folder does.
    SettingsStore settings{dir.path() / "settings.json"};
};

// Three skills of the user's.
std::vector<InputAssistantSkillDefinition> usersSkills() {
    // Only user-b is switched off, which lets a test see that the enabled flag survives a merge.
    return {{"user-a", {"A", "甲", "甲"}, "Do A.", true, true},
            {"user-b", {"B", "乙", "乙"}, "Do B.", false, true},
            {"user-c", {"C", "丙", "丙"}, "Do C.", true, true}};
}

TEST_F(SkillStoreTest, FirstStartStoresTheBuiltIns) {
    InputAssistantSkillStore store(settings);
    EXPECT_EQ(ids(store.skills()), kBuiltInIds);
    EXPECT_FALSE(store.storedValueProblem());
    EXPECT_EQ(store.enabledSkills().size(), 8u);
    const auto stored = settings.raw(InputAssistantSkillStore::kSettingsKey);
    ASSERT_TRUE(stored);
    // The value must decode to exactly the list in memory, so a first start has already written
    // the setting without any edit.
    EXPECT_EQ(inputAssistantSkillsFromJson(*stored), store.skills());
}

TEST_F(SkillStoreTest, RestartKeepsOrderAndAppendsMissingBuiltIns) {
    const auto& builtIns = builtInInputAssistantSkills();
    auto mine = InputAssistantSkillStore::makeNewSkill();
    mine.isUserDefined = false;  // not trusted from the stored value
    auto polish = builtIns[1];
    // Both flags differ from the built-in. The load must keep the user's choice to disable the
    // skill but work out isUserDefined again from the id.
    polish.isUserDefined = true;
    polish.isEnabled = false;
    auto invalidShorten = builtIns[0];
    // An empty title in one language makes the entry invalid. Since its id is a built-in one, the
    // skill returns in its original form among the appended built-ins.
    invalidShorten.title.traditionalChinese.clear();
    auto invalidMine = InputAssistantSkillStore::makeNewSkill();
    // An instruction of nothing but whitespace counts as empty. This entry has no built-in to fall
    // back on, so it disappears.
    invalidMine.instruction = " \n ";
    // Six entries go in. The two invalid ones and the second translate-chinese drop out, leaving
    // three in their saved order. The six built-ins not among them follow in built-in order, which
    // gives the nine ids expected below.
    std::vector<InputAssistantSkillDefinition> saved = {builtIns[7],    mine,        polish,
                                                        invalidShorten, invalidMine, builtIns[7]};
    settings.set(InputAssistantSkillStore::kSettingsKey, toJson(saved));
    {
        InputAssistantSkillStore store(settings);
        EXPECT_EQ(
            ids(store.skills()),
            (std::vector<std::string>{"translate-chinese", mine.id, "polish", "shorten", "professional",
                                      "conversational", "proofread", "bullet-points", "translate-english"}));
        EXPECT_TRUE(store.skills()[1].isUserDefined);
        EXPECT_FALSE(store.skills()[2].isUserDefined);
        EXPECT_FALSE(store.skills()[2].isEnabled);
        // Moves shorten from index 3 to index 1, where the user's skill stands.
        store.move("shorten", -2);
    }
    // A second store on the same settings sees the new order only if move wrote it to the setting.
    InputAssistantSkillStore again(settings);
    EXPECT_EQ(ids(again.skills())[1], "shorten");
    // Index 3 shows that the two entries traded places; shifting the others down would have left
    // this skill at index 2.
    EXPECT_EQ(ids(again.skills())[3], mine.id);
}

TEST_F(SkillStoreTest, UndecodableValueResetsToTheBuiltInsAndIsKeptAside) {
    // A plain text, a text that itself holds a JSON object, and a number: none of them gives a
    // list of skills.
    for (const Json& value : {Json("not an array"), Json("{\"a\": 1}"), Json(3)}) {
        SCOPED_TRACE(value.dump());
        // The folder is shared by the three rounds, so the previous copy has to go before exactly
        // one can be expected.
        for (const auto& f : keptAside())
            fs::remove(f);
        settings.set(InputAssistantSkillStore::kSettingsKey, value);
        InputAssistantSkillStore store(settings);
        EXPECT_EQ(ids(store.skills()), kBuiltInIds);
        ASSERT_TRUE(store.storedValueProblem());
        EXPECT_TRUE(store.storedValueProblem()->undecodable);
        const auto kept = keptAside();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(store.storedValueProblem()->keptAt, kept[0]);
        EXPECT_TRUE(kept[0].filename().string().starts_with("inputAssistant.skills.v1.corrupt-"));
        // A string is copied as its bare text, without JSON quotes or escapes; another value is
        // copied as JSON indented by two spaces. The number 3 therefore gives a file holding just
        // 3.
        EXPECT_EQ(test::readFile(kept[0]), value.is_string() ? value.get<std::string>() : value.dump(2));
        EXPECT_EQ(inputAssistantSkillsFromJson(settings.value(InputAssistantSkillStore::kSettingsKey)),
                  builtInInputAssistantSkills());
    }
}

// One bad entry among the user's skills drops that entry only; the stored value is copied beside
// the settings file first and the problem is reported, naming the entry and why.
TEST_F(SkillStoreTest, ABadEntryDropsOnlyItselfAndTheValueIsKeptAside) {
    // Apart from its id, this differs from a valid skill only in the 25-character English title,
    // so the title is what makes it fail.
    auto invalid = usersSkills()[0];
    invalid.id = "user-invalid";
    invalid.title.english = std::string(25, 'x');
    // Here why is the expected start of the problem text. Entries are counted from one, and the
    // bad one is stored second, hence "entry 2" throughout. The id is named only where the entry
    // could be decoded as a skill.
    struct Row {
        Json entry;
        std::string why;
    } rows[] = {
        {Json{{"id", "user-x"},
              {"title", toJson(PromptLocalizedText{"X", "X", "X"})},
              {"instruction", "x"},
              {"isEnabled", "yes"},
              {"isUserDefined", true}},
         "entry 2: \"isEnabled\" is not true or false"},
        {Json{{"id", "user-x"},
              {"title", toJson(PromptLocalizedText{"X", "X", "X"})},
              {"isEnabled", true},
              {"isUserDefined", true}},
         "entry 2: \"instruction\" is missing"},
        {Json{{"id", "user-x"},
              {"title", "X"},
              {"instruction", "x"},
              {"isEnabled", true},
              {"isUserDefined", true}},
         "entry 2: \"title\" is not three strings"},
        {Json(7), "entry 2: not an object"},
        {toJson(invalid), "entry 2 (\"user-invalid\"): not a valid skill"},
        {toJson(usersSkills()[2]), "entry 2 (\"user-c\"): repeats an earlier id"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        for (const auto& f : keptAside())
            fs::remove(f);
        // Each row expects exactly one reported problem, so the report of the row before must not
        // remain.
        OwnedFileProblems::clearForTesting();
        const auto mine = usersSkills();
        // The duplicate row repeats the third skill, so that one comes first here.
        Json stored = Json::array({toJson(mine[2]), row.entry, toJson(mine[0]), toJson(mine[1])});
        settings.set(InputAssistantSkillStore::kSettingsKey, stored);
        InputAssistantSkillStore store(settings);

        std::vector<std::string> expected = {"user-c", "user-a", "user-b"};
        // The stored value holds no built-in, so all eight are appended after the three skills
        // that survive.
        expected.insert(expected.end(), kBuiltInIds.begin(), kBuiltInIds.end());
        EXPECT_EQ(ids(store.skills()), expected);
        // Index 2 is user-b, which was stored switched off.
        EXPECT_FALSE(store.skills()[2].isEnabled);
        // Kept in the setting as merged.
        EXPECT_EQ(inputAssistantSkillsFromJson(settings.value(InputAssistantSkillStore::kSettingsKey)),
                  store.skills());

        ASSERT_TRUE(store.storedValueProblem());
        const auto& problem = *store.storedValueProblem();
        EXPECT_FALSE(problem.undecodable);
        EXPECT_EQ(problem.dropped, 1u);
        // The total counts the stored entries, the bad one included, and not the eleven skills of
        // the merged list.
        EXPECT_EQ(problem.total, 4u);
        EXPECT_TRUE(problem.detail.starts_with(row.why)) << problem.detail;
        const auto kept = keptAside();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(problem.keptAt, kept[0]);
        EXPECT_TRUE(kept[0].filename().string().starts_with("inputAssistant.skills.v1.invalid-entries-"));
        // The copy must hold the value from before the merge, bad entry included. Comparing
        // decoded JSON leaves the layout of the file out of the check.
        EXPECT_EQ(json::decode(test::readFile(kept[0])).value, stored);
        const auto reported = OwnedFileProblems::all();
        ASSERT_EQ(reported.size(), 1u);
        // The report names the whole settings file, so its detail has to carry the key that tells
        // which setting was affected.
        EXPECT_EQ(reported[0].file, settings.file());
        EXPECT_EQ(reported[0].movedTo, kept[0]);
        EXPECT_NE(reported[0].detail.find(InputAssistantSkillStore::kSettingsKey), std::string::npos);
        // A problem found while loading is kept apart from lastError, which stays empty as long as
        // saving works.
        EXPECT_FALSE(store.lastError());
    }
}

// Where no copy can be made (a settings store kept in memory), the stored value is not written
// over: the start writes nothing, and each change stays in memory and says it is not saved.
TEST_F(SkillStoreTest, WithoutACopyTheStoredValueIsNotWrittenOver) {
    SettingsStore inMemory{fs::path()};
    // The second entry lacks most fields, so the load has a problem and would need a copy before
    // writing.
    const Json stored = Json::array({toJson(usersSkills()[0]), Json{{"id", "broken"}}});
    inMemory.set(InputAssistantSkillStore::kSettingsKey, stored);
    InputAssistantSkillStore store(inMemory);
    EXPECT_EQ(ids(store.skills())[0], "user-a");
    ASSERT_TRUE(store.storedValueProblem());
    EXPECT_TRUE(store.storedValueProblem()->keptAt.empty());
    // Still the original value with its broken entry: neither the merge nor the appended built-ins
    // were written.
    EXPECT_EQ(inMemory.value(InputAssistantSkillStore::kSettingsKey), stored);
    store.setEnabled(false, "user-a");
    // The change does take effect in memory even though saving it is refused.
    EXPECT_FALSE(store.skills()[0].isEnabled);
    EXPECT_EQ(store.lastFailure(), InputAssistantSkillStore::Failure::notSaved);
    EXPECT_EQ(inMemory.value(InputAssistantSkillStore::kSettingsKey), stored);
}

// A settings file that cannot be read at start (here a folder where the file should be): the
// built-ins serve and nothing is written, so once the file reads again the user's skills are
// still in it, whatever else was changed meanwhile.
TEST_F(SkillStoreTest, ASettingsFileThatCannotBeReadKeepsTheUsersSkills) {
    const fs::path file = dir.path() / "unread" / "settings.json";
    // Creates settings.json itself as a folder, so opening it as a file fails.
    fs::create_directories(file);
    SettingsStore unread{file};
    ASSERT_TRUE(unread.fileUnread());
    InputAssistantSkillStore store(unread);
    EXPECT_EQ(ids(store.skills()), kBuiltInIds);
    store.setEnabled(false, "shorten");
    EXPECT_EQ(store.lastFailure(), InputAssistantSkillStore::Failure::settingsUnread);
    ASSERT_TRUE(store.lastError());
    EXPECT_EQ(*store.lastError(),
              AppL10n::tr("修改未保存：设置文件无法读取，设置保持原样，修改只保留到退出。"));

    // The file is back, holding the user's skills; the next change of another setting is written
    // on top of it.
    fs::remove(file);
    // Built after the store has loaded, so the store in memory knows nothing of these skills.
    const Json users = toJson(usersSkills());
    test::writeFile(file, Json{{InputAssistantSkillStore::kSettingsKey, users}, {"other", 1}}.dump());
    unread.set("other", 2);
    // Forces the write now, since the file is read back directly below.
    unread.flush();
    EXPECT_FALSE(unread.fileUnread());
    const Json onDisk = Json::parse(test::readFile(file));
    // Exactly the user's list, with no built-ins added: the skill store's own list, including the
    // disabled shorten, must not reach the file through the change of another setting.
    EXPECT_EQ(onDisk[InputAssistantSkillStore::kSettingsKey], users);
    EXPECT_EQ(onDisk["other"], 2);
}

TEST_F(SkillStoreTest, EditOperations) {
    InputAssistantSkillStore store(settings);
    auto mine = InputAssistantSkillStore::makeNewSkill();
    EXPECT_TRUE(mine.id.starts_with("user-"));
    // An id the store does not know is inserted at the front; the second update, with the same id,
    // replaces the entry where it stands.
    store.update(mine);
    EXPECT_EQ(store.skills().front().id, mine.id);
    mine.instruction = "x";
    store.update(mine);
    EXPECT_EQ(store.skills().front().instruction, "x");

    auto bad = mine;
    bad.title.simplifiedChinese = "九个汉字九个汉字九";  // 27 bytes
    store.update(bad);
    EXPECT_EQ(store.lastError(), AppL10n::tr("技能内容无效"));
    // A rejected update must leave the earlier entry untouched, not half replaced.
    EXPECT_EQ(store.skills().front().instruction, "x");

    store.move(mine.id, -1);             // already first
    store.move("translate-chinese", 1);  // already last
    EXPECT_EQ(store.skills().back().id, "translate-chinese");
    // The list starts as mine, shorten, polish. Swapping index 0 with index 2 gives polish,
    // shorten, mine, while a shift would have put shorten first.
    store.move(mine.id, 2);  // swaps, does not shift
    EXPECT_EQ(ids(store.skills())[0], "polish");
    EXPECT_EQ(ids(store.skills())[2], mine.id);

    store.deleteSkill("shorten");
    // Eight built-ins and one user skill: the count is unchanged because a built-in cannot be
    // deleted.
    EXPECT_EQ(store.skills().size(), 9u);
    auto shorten = builtInInputAssistantSkills()[0];
    shorten.instruction = "edited";
    shorten.isEnabled = false;
    store.update(shorten);
    // Restoring has to bring back the whole definition, the enabled flag as well as the
    // instruction.
    store.restore("shorten");
    EXPECT_EQ(*std::find_if(store.skills().begin(), store.skills().end(),
                            [](auto& s) { return s.id == "shorten"; }),
              builtInInputAssistantSkills()[0]);
    store.deleteSkill(mine.id);
    EXPECT_EQ(store.skills().size(), 8u);
    // There is no minimum of enabled skills; switching off the last one is accepted.
    for (const auto& id : kBuiltInIds)
        store.setEnabled(false, id);
    EXPECT_TRUE(store.enabledSkills().empty());
}

}  // namespace
}  // namespace kh
