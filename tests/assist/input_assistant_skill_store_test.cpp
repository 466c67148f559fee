#include "assist/input_assistant_skill_store.h"

#include <gtest/gtest.h>

#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using Json = nlohmann::json;

std::vector<std::string> ids(const std::vector<InputAssistantSkillDefinition>& skills) {
    std::vector<std::string> out;
    for (const auto& s : skills)
        out.push_back(s.id);
    return out;
}

const std::vector<std::string> kBuiltInIds = {"shorten",           "polish",           "professional",
                                              "conversational",    "proofread",        "bullet-points",
                                              "translate-english", "translate-chinese"};

class SkillStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    SettingsStore settings{dir.path() / "settings.json"};
};

TEST_F(SkillStoreTest, FirstStartStoresTheBuiltIns) {
    InputAssistantSkillStore store(settings);
    EXPECT_EQ(ids(store.skills()), kBuiltInIds);
    EXPECT_EQ(store.enabledSkills().size(), 8u);
    const auto stored = settings.raw(InputAssistantSkillStore::kSettingsKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(inputAssistantSkillsFromJson(*stored), store.skills());
}

TEST_F(SkillStoreTest, RestartKeepsOrderAndAppendsMissingBuiltIns) {
    const auto& builtIns = builtInInputAssistantSkills();
    auto mine = InputAssistantSkillStore::makeNewSkill();
    mine.isUserDefined = false;  // not trusted from the stored value
    auto polish = builtIns[1];
    polish.isUserDefined = true;
    polish.isEnabled = false;
    auto invalidShorten = builtIns[0];
    invalidShorten.title.traditionalChinese.clear();
    std::vector<InputAssistantSkillDefinition> saved = {builtIns[7], mine, polish, invalidShorten,
                                                        builtIns[7]};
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
        store.move("shorten", -2);
    }
    InputAssistantSkillStore again(settings);
    EXPECT_EQ(ids(again.skills())[1], "shorten");
    EXPECT_EQ(ids(again.skills())[3], mine.id);
}

TEST_F(SkillStoreTest, UndecodableValueResetsToTheBuiltIns) {
    for (const Json& value : {Json("not an array"), Json::array({Json{{"id", "x"}}}), Json(3)}) {
        settings.set(InputAssistantSkillStore::kSettingsKey, value);
        InputAssistantSkillStore store(settings);
        EXPECT_EQ(ids(store.skills()), kBuiltInIds);
    }
}

TEST_F(SkillStoreTest, EditOperations) {
    InputAssistantSkillStore store(settings);
    auto mine = InputAssistantSkillStore::makeNewSkill();
    EXPECT_TRUE(mine.id.starts_with("user-"));
    store.update(mine);
    EXPECT_EQ(store.skills().front().id, mine.id);
    mine.instruction = "x";
    store.update(mine);
    EXPECT_EQ(store.skills().front().instruction, "x");

    auto bad = mine;
    bad.title.simplifiedChinese = "九个汉字九个汉字九";  // 27 bytes
    store.update(bad);
    EXPECT_EQ(store.lastError(), AppL10n::tr("技能内容无效"));
    EXPECT_EQ(store.skills().front().instruction, "x");

    store.move(mine.id, -1);             // already first
    store.move("translate-chinese", 1);  // already last
    EXPECT_EQ(store.skills().back().id, "translate-chinese");
    store.move(mine.id, 2);  // swaps, does not shift
    EXPECT_EQ(ids(store.skills())[0], "polish");
    EXPECT_EQ(ids(store.skills())[2], mine.id);

    store.deleteSkill("shorten");
    EXPECT_EQ(store.skills().size(), 9u);
    auto shorten = builtInInputAssistantSkills()[0];
    shorten.instruction = "edited";
    shorten.isEnabled = false;
    store.update(shorten);
    store.restore("shorten");
    EXPECT_EQ(*std::find_if(store.skills().begin(), store.skills().end(),
                            [](auto& s) { return s.id == "shorten"; }),
              builtInInputAssistantSkills()[0]);
    store.deleteSkill(mine.id);
    EXPECT_EQ(store.skills().size(), 8u);
    for (const auto& id : kBuiltInIds)
        store.setEnabled(false, id);
    EXPECT_TRUE(store.enabledSkills().empty());
}

}  // namespace
}  // namespace kh
