// The scene-mode document against hostile and large files: a document that cannot be read is never
// written over (run as an ordinary user: root reads everything), one too large is moved aside,
// documents of older builds with larger modes are read whole, and whatever an import accepts, up
// to 32 modes of the largest size, is read back after a restart.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "base/owned_file.h"
#include "scenes/scene_store_fixture.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using Kind = SceneModeDocumentErrorKind;
using SceneModeFilesTest = test::SceneStoreTest;

// Runs `body` in a child process as uid 65534 (as this user when not root); true when it
// returned true. The child tells why it failed on stderr.
bool asNobody(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool check(bool ok, const std::string& what) {
    if (!ok) std::fprintf(stderr, "as nobody: %s\n", what.c_str());
    return ok;
}

void chownTree(const fs::path& root) {
    ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    for (const auto& e : fs::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
}

std::vector<fs::path> entriesOf(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

bool holdsTitle(const SceneModeStore& store, const std::string& title) {
    return std::any_of(store.modes().begin(), store.modes().end(),
                       [&](const auto& m) { return m.copy.english.title == title; });
}

// A document at mode 000 as an ordinary user: the start and every later change leave it (and the
// backup) byte for byte as they were, the error line says why; with the permission back, the
// user's modes return.
TEST_F(SceneModeFilesTest, ADocumentThatCannotBeReadIsNeverWrittenOver) {
    for (const bool withBackup : {false, true}) {
        SCOPED_TRACE(withBackup ? "with a backup" : "without a backup");
        fs::remove_all(file.parent_path());
        const std::string mine = document(SceneModeStore::sanitized({custom(uuid(1), "Mine", 0)}), 1, false);
        const std::string older =
            document(SceneModeStore::sanitized({custom(uuid(2), "Older", 0)}), 1, false);
        write(file, mine);
        if (withBackup) write(backup, older);
        chownTree(dir.path());
        ASSERT_EQ(::chmod(file.c_str(), 0), 0);
        const auto before = entriesOf(file.parent_path());

        const bool ran = asNobody([&] {
            OwnedFileProblems::clearForTesting();
            auto store = open();
            bool ok = check(holdsTitle(*store, "Older") == withBackup, "modes shown");
            const std::string notice = "Cannot read the scene-mode file " + file.string();
            ok = check(store->lastError().value_or("").starts_with(notice),
                       "notice: " + store->lastError().value_or("")) &&
                 ok;
            ok = check(store->lastError().value_or("").find(
                           "changes to scene modes are not saved until it can be read") != std::string::npos,
                       "why") &&
                 ok;
            // Every kind of change, then the writes they would make.
            store->setEnabled(false, std::string(SceneModeDefinition::musicID));
            store->addMode();
            store->move(std::string(SceneModeDefinition::musicID), -1);
            store->importData(document({custom(uuid(3), "Imported")}));
            store->flush();
            ok = check(store->lastError().value_or("").starts_with(notice), "notice after edits") && ok;
            const auto problems = OwnedFileProblems::all();
            ok = check(problems.size() == 1 && problems[0].file == file &&
                           problems[0].kind == OwnedFileProblem::Kind::unreadable,
                       "reported once") &&
                 ok;
            store.reset();
            return ok;
        });
        EXPECT_TRUE(ran);
        EXPECT_EQ(test::readFile(file), mine);  // root reads it
        EXPECT_EQ(withBackup ? test::readFile(backup) : std::string(), withBackup ? older : std::string());
        EXPECT_EQ(entriesOf(file.parent_path()), before);

        // The permission back: the next start reads the user's modes.
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        EXPECT_TRUE(asNobody([&] {
            auto store = open();
            store->flush();
            return check(holdsTitle(*store, "Mine"), "modes back") && check(!store->lastError(), "no error");
        }));
    }
}

// Too large to read: moved aside whole under a name that says so before the defaults are written.
TEST_F(SceneModeFilesTest, ADocumentTooLargeToReadIsMovedAsideFirst) {
    const std::string huge(SceneModeStore::kMaxDocumentBytes + 1, ' ');
    write(file, huge);
    auto store = open();
    store->flush();
    ASSERT_EQ(aside("scene-modes.json.too-large-").size(), 1u);
    const fs::path moved = aside("scene-modes.json.too-large-")[0];
    EXPECT_EQ(fs::file_size(moved), huge.size());
    EXPECT_EQ(store->modes().size(), 3u);
    EXPECT_EQ(test::readFile(file), store->exportData());
    EXPECT_NE(store->lastError().value_or("").find("could not be used (larger than " +
                                                   std::to_string(SceneModeStore::kMaxDocumentBytes) +
                                                   " bytes) and was moved to " + moved.string()),
              std::string::npos)
        << store->lastError().value_or("");
}

// Older builds took larger modes: such a document is read whole, and its large modes may not grow.
TEST_F(SceneModeFilesTest, OlderDocumentsWithLargerModesAreReadWhole) {
    std::vector<SceneModeDefinition> modes;
    for (int n = 0; n < 3; ++n)
        modes.push_back(sized(n, 2u << 20));
    write(file, document(SceneModeStore::sanitized(modes), 1, false));
    ASSERT_GT(fs::file_size(file), 6u << 20);
    auto store = open();
    ASSERT_EQ(store->modes().size(), 5u);
    EXPECT_EQ(store->modes()[0].appBindings.size(), modes[0].appBindings.size());
    EXPECT_FALSE(store->lastError());
    // Changes that do not grow them are written; a binding more is refused.
    store->setEnabled(false, uuid(1));
    store->bind("Extra", "org.example.extra", uuid(2));
    EXPECT_EQ(store->lastError(), "The scene mode “Mode 2” is larger than the limit for one mode (256 KiB).");
    EXPECT_EQ(store->modes()[2].appBindings.size(), modes[2].appBindings.size());
    store->flush();
    store.reset();
    auto again = open();
    EXPECT_EQ(again->modes().size(), 5u);
    EXPECT_FALSE(again->modes()[1].isEnabled);
    EXPECT_TRUE(aside("scene-modes.json.corrupt-").empty());
    EXPECT_TRUE(aside("scene-modes.json.too-large-").empty());
}

// The issue's files: about 1 MB each, compact, half the application names empty (the store fills
// them in and pretty prints, so each takes more room on disk than in the file).
TEST_F(SceneModeFilesTest, ThreeImportsOfAboutOneMegabyteSurviveARestart) {
    auto store = open();
    int n = 10;
    for (int fileNo = 0; fileNo < 3; ++fileNo) {
        std::vector<SceneModeDefinition> modes;
        for (int i = 0; i < 6; ++i)
            modes.push_back(sized(n++));
        const std::string bytes = document(modes);
        EXPECT_GT(bytes.size(), 850'000u);
        EXPECT_LT(bytes.size(), 1u << 20);
        const auto result = store->importData(bytes);
        ASSERT_EQ(result.added, 6) << (result.error ? result.error->description() : "");
    }
    store->flush();
    EXPECT_FALSE(store->lastError());
    EXPECT_GT(fs::file_size(file), 4u << 20);
    const auto before = store->modes();
    store.reset();
    auto again = open();
    EXPECT_EQ(again->modes(), before);
    EXPECT_EQ(again->modes().size(), 21u);
}

TEST_F(SceneModeFilesTest, ThirtyTwoModesOfTheLargestSizeSurviveARestart) {
    auto store = open();
    std::vector<SceneModeDefinition> modes;
    for (int n = 0; n < 29; ++n)
        modes.push_back(sized(n));
    // In three files, each well under the import limit.
    for (std::size_t from = 0; from < modes.size(); from += 10) {
        const std::vector<SceneModeDefinition> part(modes.begin() + long(from),
                                                    modes.begin() + long(std::min(from + 10, modes.size())));
        const std::string bytes = document(part);
        ASSERT_LE(bytes.size(), SceneModeStore::kMaxImportBytes);
        ASSERT_TRUE(store->importData(bytes).added);
    }
    ASSERT_EQ(store->modes().size(), 32u);
    for (const auto& m : store->modes())
        EXPECT_LE(SceneModeStore::writtenBytes(m), SceneModeStore::kMaxModeBytes);
    store->flush();
    EXPECT_FALSE(store->lastError());
    EXPECT_LE(fs::file_size(file), 32 * SceneModeStore::kMaxModeBytes);
    const auto before = store->modes();
    store.reset();
    auto again = open();
    EXPECT_EQ(again->modes(), before);
}

// An import past a limit changes nothing and names the limit; what it accepts is read back.
TEST_F(SceneModeFilesTest, ImportsPastASizeLimitAreRefusedWholeAndNameTheLimit) {
    SceneModeDefinition fits = sized(1);
    // Under the limit in the file, over it as written: its empty names are filled in.
    SceneModeDefinition grows = sized(2);
    for (auto& b : grows.appBindings)
        b.appName.clear();
    grows.appBindings.resize(grows.appBindings.size() + 200, {"", ""});
    for (std::size_t k = 0; k < grows.appBindings.size(); ++k)
        grows.appBindings[k].bundleIdentifier = "org.example.grows.application-" + std::to_string(k);
    grows.copy.english.title = "Grows";
    ASSERT_LT(test::SceneStoreTest::document({grows}).size(), SceneModeStore::kMaxModeBytes);
    const std::string tooLarge = "The scene mode “Grows” is larger than the limit for one mode (256 KiB).";
    struct Row {
        const char* name;
        std::vector<SceneModeDefinition> modes;
        std::optional<int> added;
        std::string error;
    };
    const Row rows[] = {
        {"too large as written", {grows}, std::nullopt, tooLarge},
        {"one too large refuses all", {custom(uuid(7), "Small"), grows}, std::nullopt, tooLarge},
        {"at the limit", {fits}, 1, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto store = open();
        store->flush();
        const auto modesBefore = store->modes();
        const std::string fileBefore = test::readFile(file);
        const auto result = store->importData(document(r.modes));
        EXPECT_EQ(result.added, r.added);
        EXPECT_EQ(result.error ? result.error->description() : "", r.error);
        store->flush();
        if (!r.added) {
            EXPECT_EQ(result.error->kind, Kind::modeTooLarge);
            EXPECT_EQ(store->modes(), modesBefore);
            EXPECT_EQ(test::readFile(file), fileBefore);
            continue;
        }
        const auto after = store->modes();
        store.reset();
        EXPECT_EQ(open()->modes(), after);
        fs::remove_all(file.parent_path());
    }
}

// Growing a mode past its limit by editing or binding is refused the same way, in the error line.
TEST_F(SceneModeFilesTest, EditsThatWouldPassTheModeLimitAreRefused) {
    auto store = open();
    ASSERT_EQ(store->importData(document({sized(1)})).added, 1);
    const SceneModeDefinition stored = store->modes()[3];
    const std::string message = "The scene mode “Mode 1” is larger than the limit for one mode (256 KiB).";
    SceneModeDefinition grown = stored;
    grown.actions["buttonBTap"] = SceneModeAction{
        SceneModeAction::Kind::activateApp, {}, {}, {}, "org.example.app", std::string(4096, 'x')};
    store->update(grown);
    EXPECT_EQ(store->lastError(), message);
    EXPECT_EQ(store->modes()[3], stored);
    store->bind("A long application name " + std::string(200, 'y'), "org.example.one-more", stored.id);
    EXPECT_EQ(store->lastError(), message);
    EXPECT_EQ(store->modes()[3], stored);
    // Shrinking is always allowed, and the next write clears the message.
    SceneModeDefinition smaller = stored;
    smaller.appBindings.pop_back();
    store->update(smaller);
    store->flush();
    EXPECT_FALSE(store->lastError());
}

// Documents of older builds may be near the read cap: nothing may take the written document past
// it, or the next start could not read it.
TEST_F(SceneModeFilesTest, NothingTakesTheDocumentPastItsReadCap) {
    // Each mode about 4 MiB, most of it one long shortcut label. The document is encoded with a
    // short marker in place of each label, and the labels are put in afterwards (nothing in them
    // needs escaping), so that only the store itself encodes and decodes the whole document.
    std::vector<SceneModeDefinition> modes;
    std::vector<std::size_t> labels;
    const std::size_t each = (SceneModeStore::kMaxDocumentBytes - (128u << 10)) / 16;
    for (int n = 0; n < 16; ++n) {
        SceneModeDefinition m = custom(uuid(n), "Mode " + std::to_string(n), n);
        m.actions["buttonBTap"] =
            SceneModeAction{SceneModeAction::Kind::keyStroke, {}, 40, {}, {}, std::string()};
        const std::size_t bare = SceneModeStore::writtenBytes(m);
        labels.push_back(each - bare - 64);
        m.actions["buttonBTap"].displayName = "@label-" + std::to_string(n) + "@";
        modes.push_back(std::move(m));
    }
    const std::string marked = document(SceneModeStore::sanitized(modes), 1, false);
    std::string text;
    text.reserve(SceneModeStore::kMaxDocumentBytes);
    for (std::size_t from = 0;;) {
        const std::size_t at = marked.find("@label-", from);
        if (at == std::string::npos) {
            text.append(marked, from);
            break;
        }
        const std::size_t end = marked.find('@', at + 1);
        text.append(marked, from, at - from);
        text.append(labels.at(std::stoul(marked.substr(at + 7, end - at - 7))), 'x');
        from = end + 1;
    }
    write(file, text);
    ASSERT_LT(fs::file_size(file), SceneModeStore::kMaxDocumentBytes);
    auto store = open();
    ASSERT_EQ(store->modes().size(), 18u);
    const auto result = store->importData(document({sized(40)}));
    EXPECT_FALSE(result.added);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->description(), "The scene-mode file would pass its size limit (64 MiB).");
    EXPECT_TRUE(store->importData(document({custom(uuid(41), "Small")})).added);
    store->flush();
    store.reset();
    EXPECT_EQ(open()->modes().size(), 19u);
}

}  // namespace
}  // namespace kh
