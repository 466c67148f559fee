/*
 * Checks that the template store keeps the user's prompts through restarts, changed packaged
 * lists, damaged files and failed saves. The fixture gives each test a temporary folder with a
 * settings store, and opening a second store on the same paths plays the part of a restart. On
 * opening, the store merges the packaged list with the file and moves old prompts over from the
 * settings once; each edit then changes the list in memory and the file together, or reports why
 * it could not. The tests therefore compare three things: the list, the bytes on disk and the
 * reported error.
 */
#include "assist/prompt_template_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/json_util.h"
#include "base/settings.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

PromptTemplateDefinition storedTemplate(const std::string& id, std::string title = "Title") {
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

std::vector<std::string> storedIds(const std::vector<PromptTemplateDefinition>& ts) {
    std::vector<std::string> out;
    for (const auto& t : ts)
        out.push_back(t.id);
    return out;
}

// Sorted because a directory iterator gives its entries in no fixed order.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs `body` as an ordinary user: in a child process under uid 65534 when the test runs as root
// (root reads every file), else right here. True when it returned true.
bool asOrdinaryUser(const std::function<bool()>& body) {
    if (::geteuid() != 0) return body();
    const pid_t child = ::fork();
    if (child == 0) {
        // The group must change first, since a process that has given up root may no longer change
        // it. Leaving through _exit skips the exit handlers and buffered output inherited from the
        // test runner, and code 100 tells a failed switch from a body that returned false.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class PromptTemplateStoreTest : public ::testing::Test {
protected:
    // The list of file problems is shared by the whole process, so it is cleared on both sides to
    // keep one test's problems out of the next.
    void SetUp() override { OwnedFileProblems::clearForTesting(); }
    void TearDown() override { OwnedFileProblems::clearForTesting(); }

    // The order of these members matters: file and settings are built from dir, and the folder has
    // to outlive the settings store.
    test::TempDir dir;
    fs::path file = dir.path() / "PromptTemplates" / "templates.json";
    SettingsStore settings{dir.path() / "settings.json"};
    std::string builtIns = doc({storedTemplate("a"), storedTemplate("b"), storedTemplate("c")});

    std::unique_ptr<PromptTemplateStore> open(std::optional<std::string> data = std::nullopt) {
        // Without an argument the store gets the current builtIns, so a test can change that
        // member between two calls to act out an update of the packaged list.
        return std::make_unique<PromptTemplateStore>(settings, file, data ? data : builtIns);
    }
    std::vector<fs::path> asideFiles(const std::string& tag = ".corrupt-") const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path().filename().string().find(tag) != std::string::npos) out.push_back(e.path());
        return out;
    }
    // Every edit operation, each changing the list; `check` runs after each.
    static void editEveryWay(PromptTemplateStore& store, const std::function<void(const char*)>& check) {
        // The steps build on each other: "new" must exist before it can be deleted, and "b" must
        // be edited before a restore changes anything. The store has to hold "a" and "b" as
        // packaged templates. At the end "a" is still disabled, so the list differs from the one
        // at the start.
        store.setEnabled(false, "a");
        check("setEnabled");
        store.update(storedTemplate("b", "Edited"));
        check("update");
        store.update(storedTemplate("new"));
        check("update (new)");
        store.deleteTemplate("new");
        check("deleteTemplate");
        store.restore("b");
        check("restore");
    }
    // Five templates of the user's.
    static std::string usersDocument() {
        // The changed titles and the two extra ids tell this document apart from the packaged
        // list, so a store that fell back to the packaged one shows it.
        return doc({storedTemplate("a", "Mine a"), storedTemplate("b", "Mine b"),
                    storedTemplate("c", "Mine c"), storedTemplate("u1"), storedTemplate("u2")});
    }
};

TEST_F(PromptTemplateStoreTest, FirstStartWritesThePackagedListAndSetsTheFlag) {
    auto store = open();
    EXPECT_EQ(storedIds(store->templates()), (std::vector<std::string>{"a", "b", "c"}));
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
    // Two of the four entries qualify: a title that is blank after trimming and an empty body each
    // rule an entry out.
    settings.set(PromptTemplateStore::kLegacyKey,
                 Json::array({Json{{"title", "  Old prompt  "}, {"body", "Do the old thing"}},
                              Json{{"title", "   "}, {"body", "skipped"}},
                              Json{{"title", "十个汉字十个汉字十个"}, {"body", std::string(3000, 'x')}},
                              Json{{"title", "no body"}, {"body", ""}}}));
    {
        auto store = open();
        auto edited = storedTemplate("b", "Edited");
        edited.isEnabled = false;
        store->update(edited);
        auto mine = storedTemplate("mine");
        mine.isUserDefined = true;
        store->update(mine);
    }
    // The packaged list loses "c" and gains "d": "c" stays as the user's, "d" takes its place.
    builtIns = doc({storedTemplate("a"), storedTemplate("d"), storedTemplate("b")});
    std::vector<PromptTemplateDefinition> first;
    {
        auto store = open();
        // Copied, because the store goes away at the end of this block, before the next one opens
        // the same file.
        first = store->templates();
    }
    auto store = open();
    EXPECT_EQ(store->templates(), first);
    const auto& ts = store->templates();
    // Four come from the packaged order a, d, b with the orphan c behind them, then the two legacy
    // prompts and "mine". The legacy prompts precede "mine" because they were moved when the first
    // store opened, before the update. A third opening must not add them again.
    ASSERT_EQ(ts.size(), 7u);
    EXPECT_EQ((std::vector<std::string>{ts[0].id, ts[1].id, ts[2].id, ts[3].id}),
              (std::vector<std::string>{"a", "d", "b", "c"}));
    EXPECT_EQ(ts[2].title.english, "Edited");
    EXPECT_FALSE(ts[2].isEnabled);
    // Editing a packaged template does not make it the user's own.
    EXPECT_FALSE(ts[2].isUserDefined);
    EXPECT_TRUE(ts[3].isUserDefined);  // no longer packaged
    // The two legacy prompts, in order, once: trimmed and cut titles, a body cut to the limit.
    EXPECT_TRUE(ts[4].id.starts_with("legacy-"));
    EXPECT_EQ(ts[4].title.english, "Old prompt");
    EXPECT_EQ(ts[4].priority, 65);
    // Ten characters of three bytes take 30 bytes, so the title is cut to eight, the 24 bytes
    // allowed.
    EXPECT_EQ(ts[5].title.simplifiedChinese, "十个汉字十个汉字");
    EXPECT_EQ(ts[5].body.english.size(), PromptTemplateDefinition::kMaxBodyCharacters);
    EXPECT_TRUE(ts[5].isValid());
    EXPECT_EQ(ts[6].id, "mine");
}

TEST_F(PromptTemplateStoreTest, RejectedUserFileIsMovedAsideNotOverwritten) {
    // In turn: a schema version other than 1, a repeated id, an empty id, an unknown category, and
    // text that is not JSON. The first three parse well and fail on their content.
    const std::vector<std::string> rejected = {
        doc({storedTemplate("a")}, 2),
        doc({storedTemplate("x"), storedTemplate("x")}),
        doc({storedTemplate("")}),
        R"({"schemaVersion":1,"templates":[{"id":"q","category":"nope"}]})",
        "not json",
    };
    for (const auto& bytes : rejected) {
        SCOPED_TRACE(bytes.substr(0, 60));
        // Clears what the previous round moved aside, so the count of one below belongs to this
        // round.
        fs::remove_all(file.parent_path());
        test::writeFile(file, bytes);
        auto store = open();
        EXPECT_EQ(storedIds(store->templates()), (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_FALSE(store->lastError());
        const auto aside = asideFiles();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(test::readFile(aside[0]), bytes);
        EXPECT_TRUE(decodeAndValidatePromptTemplates(test::readFile(file)).document);
    }
}

// A file larger than the store reads was not written by it: it is moved aside, bytes intact, before
// the fresh list is written, and no later edit touches it.
TEST_F(PromptTemplateStoreTest, TooLargeUserFileIsMovedAsideBeforeAnythingIsWritten) {
    std::string bytes = usersDocument();
    // The spaces go in before the closing brace, so the document stays valid JSON and its size is
    // the one reason to reject it.
    bytes.insert(bytes.size() - 1, std::string(kMaxPromptTemplateDocumentBytes, ' '));
    test::writeFile(file, bytes);
    auto store = open();
    EXPECT_EQ(storedIds(store->templates()), (std::vector<std::string>{"a", "b", "c"}));
    const auto aside = asideFiles(".too-large-");
    ASSERT_EQ(aside.size(), 1u);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, megabytes long, on a
    // failure.
    EXPECT_TRUE(test::readFile(aside[0]) == bytes);
    ASSERT_TRUE(store->fileProblem());
    EXPECT_EQ(store->fileProblem()->kind, OwnedFileProblem::Kind::tooLarge);
    EXPECT_EQ(store->fileProblem()->movedTo, aside[0]);
    EXPECT_EQ(OwnedFileProblems::all(), std::vector{*store->fileProblem()});
    editEveryWay(*store, [&](const char* op) {
        SCOPED_TRACE(op);
        EXPECT_FALSE(store->lastError());
        EXPECT_TRUE(test::readFile(aside[0]) == bytes);
        EXPECT_TRUE(decodeAndValidatePromptTemplates(test::readFile(file)).document);
    });
}

// A file the user cannot read (mode 000) is left exactly as it is for the whole run: every edit
// stays in memory and says it was not saved, and why.
TEST_F(PromptTemplateStoreTest, UnreadableUserFileIsNeverWrittenAndEditsSayWhy) {
    const std::string bytes = usersDocument();
    test::writeFile(file, bytes);
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    // Root hands the folders and the file to the uid that the child will take. The child can then
    // write to the folder and could replace the file there, so the file's survival depends on the
    // store and not on folder permissions.
    if (::geteuid() == 0) {
        for (const fs::path& p : {dir.path(), file.parent_path(), file})
            ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    }
    const bool ok = asOrdinaryUser([&] {
        SettingsStore inMemory{fs::path()};
        PromptTemplateStore store(inMemory, file, builtIns);
        // Results are gathered in a bool, because a failed expectation inside a forked child would
        // not reach the parent's test report.
        bool good = store.fileProblem() && store.fileProblem()->kind == OwnedFileProblem::Kind::unreadable &&
                    store.fileProblem()->movedTo.empty() && !store.lastError() &&
                    storedIds(store.templates()) == std::vector<std::string>{"a", "b", "c"};
        const auto before = store.templates();
        editEveryWay(store, [&](const char*) {
            // Each edit must report the failure anew, with the path and the system's reason in the
            // text.
            good = good && store.lastFailure() &&
                   store.lastFailure()->kind == PromptTemplateStoreError::Kind::notSaved &&
                   store.lastError()->find(file.string()) != std::string::npos &&
                   store.lastError()->find("Permission denied") != std::string::npos;
        });
        // The edits took effect in memory.
        return good && store.templates() != before && !store.templates()[0].isEnabled;
    });
    EXPECT_TRUE(ok);
    // Makes the file readable again, or an ordinary user could not compare its bytes.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_TRUE(test::readFile(file) == bytes);
    // A single entry means that no temporary file and no moved copy was left behind.
    EXPECT_EQ(entriesOf(file.parent_path()), std::vector<std::string>{"templates.json"});
}

// The store never writes a file larger than it reads: a change that would pass the cap is
// refused, the list and the file stay as they were, and a restart reads the file back.
TEST_F(PromptTemplateStoreTest, AChangeThatWouldPassTheReadCapIsRefused) {
    // One character (a letter with a long run of combining accents) of about 3 MB per body.
    std::string huge = "a";
    // The accent takes two bytes, so 1,572,864 of them make 3 MiB that still count as one
    // character. The body thus passes the limit on characters while its bytes run up against the
    // cap on the file.
    for (std::size_t i = 0; i < (3u << 20) / 2; ++i)
        huge += "\u0301";
    auto big = [&](const std::string& id) {
        auto t = storedTemplate(id);
        t.body = {huge, huge, huge};
        return t;
    };
    ASSERT_TRUE(big("x").isValid());
    {
        auto store = open();
        store->update(big("big-1"));
        // Three such bodies make about 9 MB, which fits. The second template would bring the
        // document to about 18 MB, so the cap lies between the two.
        EXPECT_FALSE(store->lastError());
        const std::string written = test::readFile(file);
        store->update(big("big-2"));
        EXPECT_TRUE(test::readFile(file) == written);
        EXPECT_EQ(storedIds(store->templates()), (std::vector<std::string>{"a", "b", "c", "big-1"}));
        EXPECT_EQ(store->lastFailure(),
                  (PromptTemplateStoreError{PromptTemplateStoreError::Kind::tooLarge, {}}));
    }
    auto again = open();
    EXPECT_FALSE(again->fileProblem());
    EXPECT_EQ(storedIds(again->templates()), (std::vector<std::string>{"a", "b", "c", "big-1"}));
}

TEST_F(PromptTemplateStoreTest, EditOperations) {
    auto store = open();
    auto mine = PromptTemplateStore::makeNewTemplate();
    EXPECT_TRUE(mine.isValid());
    EXPECT_TRUE(mine.id.starts_with("user-"));
    EXPECT_NE(mine.id, PromptTemplateStore::makeNewTemplate().id);
    store->update(mine);
    EXPECT_EQ(store->templates().back().id, mine.id);

    auto bad = storedTemplate("broken");
    bad.title.english.clear();
    const std::string before = test::readFile(file);
    store->update(bad);
    // An invalid template is named by its id, and neither the list nor the file takes it.
    EXPECT_EQ(store->lastError(), "Invalid prompt template: broken");
    EXPECT_EQ(test::readFile(file), before);

    store->deleteTemplate("a");  // built-in: refused
    EXPECT_EQ(store->templates().front().id, "a");
    auto changed = storedTemplate("a", "Changed");
    changed.priority = 99;
    changed.isEnabled = false;
    store->update(changed);
    // A successful edit leaves no error standing from the rejected one before it.
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(store->templates().front().title.english, "Changed");
    store->restore("a");
    // Restoring brings back the whole packaged template, including priority and the enabled state,
    // not just the texts.
    EXPECT_EQ(store->templates().front(), storedTemplate("a"));
    store->restore(mine.id);  // not built-in: nothing
    store->deleteTemplate(mine.id);
    EXPECT_EQ(storedIds(store->templates()), (std::vector<std::string>{"a", "b", "c"}));
    store->setEnabled(false, "b");
    EXPECT_EQ(storedIds(store->enabledTemplates()), (std::vector<std::string>{"a", "c"}));
}

TEST_F(PromptTemplateStoreTest, PackagedBuiltInsAreAnAcceptedDocument) {
    // Reads the list that is really packaged, so a mistake in that data fails here.
    const auto data = PromptTemplateStore::packagedBuiltInData();
    ASSERT_TRUE(data);
    const auto decoded = decodeAndValidatePromptTemplates(*data);
    ASSERT_TRUE(decoded.document) << decoded.error.message();
    EXPECT_GE(decoded.document->templates.size(), 8u);
}

// Without the settings file neither the old prompts nor the flag that says they moved can be
// read: the flag is not set, so the prompts move once the file reads again.
TEST_F(PromptTemplateStoreTest, ASettingsFileThatCannotBeReadPutsTheMigrationOff) {
    const fs::path settingsFile = dir.path() / "unread" / "settings.json";
    // Makes a directory where the file should be, which cannot be read as a file even by root; a
    // file without read permission would not stop root.
    fs::create_directories(settingsFile);
    auto unread = std::make_unique<SettingsStore>(settingsFile);
    ASSERT_TRUE(unread->fileUnread());
    { PromptTemplateStore store(*unread, file, builtIns); }
    fs::remove(settingsFile);
    test::writeFile(settingsFile, Json{{PromptTemplateStore::kLegacyKey,
                                        Json::array({Json{{"title", "Old"}, {"body", "Do it"}}})}}
                                      .dump());
    // Writes an unrelated key through the store that could not read the file at first. The old
    // prompts now on disk must survive this, and the migration flag must not slip in.
    unread->set("other", 1);
    unread->flush();
    EXPECT_FALSE(unread->boolValue(PromptTemplateStore::kMigratedKey));
    unread.reset();
    SettingsStore again{settingsFile};
    PromptTemplateStore store(again, file, builtIns);
    // Three packaged templates and the one old prompt. The template file already exists from the
    // first store, so the migration depends on the flag and not on a missing file.
    EXPECT_EQ(store.templates().size(), 4u);
    EXPECT_TRUE(again.boolValue(PromptTemplateStore::kMigratedKey));
}

TEST_F(PromptTemplateStoreTest, LegacyListWithANonStringValueMigratesNothing) {
    settings.set(PromptTemplateStore::kLegacyKey, Json::array({Json{{"title", "ok"}, {"body", 3}}}));
    auto store = open();
    EXPECT_EQ(store->templates().size(), 3u);
    // The flag is set although nothing could be moved, so a malformed list does not put the
    // migration off as an unread settings file does.
    EXPECT_TRUE(settings.boolValue(PromptTemplateStore::kMigratedKey));
}

}  // namespace
}  // namespace kh
