#include "assist/prompt_template_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_util.h"
#include "base/settings.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

PromptTemplateDefinition tmpl(const std::string& id, std::string title = "Title") {
    PromptTemplateDefinition t;
    t.id = id;
    t.category = PromptTemplateCategory::action;
    t.providers = {PromptTemplateProvider::any};
    t.phases = {PromptWorkPhase::starting};
    t.title = {title, title, title};
    t.body = {"Body " + id, "正文", "正文"};
    return t;
}

std::string doc(const std::vector<PromptTemplateDefinition>& ts, int version = 1) {
    PromptTemplateDocument d;
    d.schemaVersion = version;
    d.templates = ts;
    return toJson(d).dump(2);
}

std::vector<std::string> ids(const std::vector<PromptTemplateDefinition>& ts) {
    std::vector<std::string> out;
    for (const auto& t : ts)
        out.push_back(t.id);
    return out;
}

class PromptTemplateStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path file = dir.path() / "PromptTemplates" / "templates.json";
    SettingsStore settings{dir.path() / "settings.json"};
    std::string builtIns = doc({tmpl("a"), tmpl("b"), tmpl("c")});

    std::unique_ptr<PromptTemplateStore> open(std::optional<std::string> data = std::nullopt) {
        return std::make_unique<PromptTemplateStore>(settings, file, data ? data : builtIns);
    }
    std::vector<fs::path> asideFiles() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path().filename().string().find(".corrupt-") != std::string::npos) out.push_back(e.path());
        return out;
    }
};

TEST_F(PromptTemplateStoreTest, FirstStartWritesThePackagedListAndSetsTheFlag) {
    auto store = open();
    EXPECT_EQ(ids(store->templates()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(store->lastError());
    ASSERT_TRUE(fs::exists(file));
    const std::string written = test::readFile(file);
    const auto reread = decodeAndValidatePromptTemplates(written);
    ASSERT_TRUE(reread.document);
    EXPECT_EQ(reread.document->templates, store->templates());
    EXPECT_TRUE(settings.boolValue(PromptTemplateStore::kMigratedKey));
    // Writing again gives the same bytes.
    store->setEnabled(true, "a");
    EXPECT_EQ(test::readFile(file), written);
}

TEST_F(PromptTemplateStoreTest, TwoRestartsKeepEditsOrphansAndLegacyPrompts) {
    settings.set(PromptTemplateStore::kLegacyKey,
                 Json::array({Json{{"title", "  Old prompt  "}, {"body", "Do the old thing"}},
                              Json{{"title", "   "}, {"body", "skipped"}},
                              Json{{"title", "十个汉字十个汉字十个"}, {"body", std::string(3000, 'x')}},
                              Json{{"title", "no body"}, {"body", ""}}}));
    {
        auto store = open();
        auto edited = tmpl("b", "Edited");
        edited.isEnabled = false;
        store->update(edited);
        auto mine = tmpl("mine");
        mine.isUserDefined = true;
        store->update(mine);
    }
    // The packaged list loses "c" and gains "d": "c" stays as the user's, "d" takes its place.
    builtIns = doc({tmpl("a"), tmpl("d"), tmpl("b")});
    std::vector<PromptTemplateDefinition> first;
    {
        auto store = open();
        first = store->templates();
    }
    auto store = open();
    EXPECT_EQ(store->templates(), first);
    const auto& ts = store->templates();
    ASSERT_EQ(ts.size(), 7u);
    EXPECT_EQ((std::vector<std::string>{ts[0].id, ts[1].id, ts[2].id, ts[3].id}),
              (std::vector<std::string>{"a", "d", "b", "c"}));
    EXPECT_EQ(ts[2].title.english, "Edited");
    EXPECT_FALSE(ts[2].isEnabled);
    EXPECT_FALSE(ts[2].isUserDefined);
    EXPECT_TRUE(ts[3].isUserDefined);  // no longer packaged
    // The two legacy prompts, in order, once: trimmed and cut titles, a body cut to the limit.
    EXPECT_TRUE(ts[4].id.starts_with("legacy-"));
    EXPECT_EQ(ts[4].title.english, "Old prompt");
    EXPECT_EQ(ts[4].priority, 65);
    EXPECT_EQ(ts[5].title.simplifiedChinese, "十个汉字十个汉字");
    EXPECT_EQ(ts[5].body.english.size(), PromptTemplateDefinition::kMaxBodyCharacters);
    EXPECT_TRUE(ts[5].isValid());
    EXPECT_EQ(ts[6].id, "mine");
}

TEST_F(PromptTemplateStoreTest, RejectedUserFileIsMovedAsideNotOverwritten) {
    const std::vector<std::string> rejected = {
        doc({tmpl("a")}, 2), doc({tmpl("x"), tmpl("x")}),
        doc({tmpl("")}),     R"({"schemaVersion":1,"templates":[{"id":"q","category":"nope"}]})",
        "not json",
    };
    for (const auto& bytes : rejected) {
        SCOPED_TRACE(bytes.substr(0, 60));
        fs::remove_all(file.parent_path());
        test::writeFile(file, bytes);
        auto store = open();
        EXPECT_EQ(ids(store->templates()), (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_FALSE(store->lastError());
        const auto aside = asideFiles();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(test::readFile(aside[0]), bytes);
        EXPECT_TRUE(decodeAndValidatePromptTemplates(test::readFile(file)).document);
    }
}

TEST_F(PromptTemplateStoreTest, EditOperations) {
    auto store = open();
    auto mine = PromptTemplateStore::makeNewTemplate();
    EXPECT_TRUE(mine.isValid());
    EXPECT_TRUE(mine.id.starts_with("user-"));
    EXPECT_NE(mine.id, PromptTemplateStore::makeNewTemplate().id);
    store->update(mine);
    EXPECT_EQ(store->templates().back().id, mine.id);

    auto bad = tmpl("broken");
    bad.title.english.clear();
    const std::string before = test::readFile(file);
    store->update(bad);
    EXPECT_EQ(store->lastError(), "Invalid prompt template: broken");
    EXPECT_EQ(test::readFile(file), before);

    store->deleteTemplate("a");  // built-in: refused
    EXPECT_EQ(store->templates().front().id, "a");
    auto changed = tmpl("a", "Changed");
    changed.priority = 99;
    changed.isEnabled = false;
    store->update(changed);
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(store->templates().front().title.english, "Changed");
    store->restore("a");
    EXPECT_EQ(store->templates().front(), tmpl("a"));
    store->restore(mine.id);  // not built-in: nothing
    store->deleteTemplate(mine.id);
    EXPECT_EQ(ids(store->templates()), (std::vector<std::string>{"a", "b", "c"}));
    store->setEnabled(false, "b");
    EXPECT_EQ(ids(store->enabledTemplates()), (std::vector<std::string>{"a", "c"}));
}

TEST_F(PromptTemplateStoreTest, PackagedBuiltInsAreAnAcceptedDocument) {
    const auto data = PromptTemplateStore::packagedBuiltInData();
    ASSERT_TRUE(data);
    const auto decoded = decodeAndValidatePromptTemplates(*data);
    ASSERT_TRUE(decoded.document) << decoded.error.message();
    EXPECT_GE(decoded.document->templates.size(), 8u);
}

TEST_F(PromptTemplateStoreTest, LegacyListWithANonStringValueMigratesNothing) {
    settings.set(PromptTemplateStore::kLegacyKey, Json::array({Json{{"title", "ok"}, {"body", 3}}}));
    auto store = open();
    EXPECT_EQ(store->templates().size(), 3u);
    EXPECT_TRUE(settings.boolValue(PromptTemplateStore::kMigratedKey));
}

}  // namespace
}  // namespace kh
