/*
 * Checks a login item against the autostart file that holds its state, and checks that program
 * paths survive the quoting an Exec value needs. The fixture's tests register, unregister, query
 * or repair an item, then compare the answer with the file on disk, under a temporary home or a
 * directory named by XDG_CONFIG_HOME. The parameterized suites send awkward paths through
 * desktopExecArgument, alone or within a whole entry, and hold the result against fixed text,
 * desktop-file-validate, or what desktopExecProgram reads back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/process_runner.h"
#include "platform/linux/desktop_entry.h"
#include "platform/login_item.h"
#include "support/owned_store_check.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

class LoginItemTest : public ::testing::Test {
protected:
    test::TempHome home_;
    // Where the entry belongs when XDG_CONFIG_HOME names no other place; tests that set that
    // variable build their own path instead.
    fs::path entry() const { return home_.path() / ".config/autostart/kestreliahost.desktop"; }
};

TEST_F(LoginItemTest, RegisterWritesTheAutostartEntryAndUnregisterRemovesIt) {
    auto item = makeLoginItem("/opt/KestreliaHost/kestreliahost");
    EXPECT_EQ(item->status(), LoginItemStatus::notRegistered);

    ASSERT_TRUE(item->registerItem().ok);
    EXPECT_EQ(item->status(), LoginItemStatus::enabled);
    const auto text = readWholeFile(entry());
    ASSERT_TRUE(text.has_value());
    // rfind with position 0 can match only at the start, so this asks whether the file begins with
    // the group header. The searches below include the newline on both sides, which pins a whole
    // line: a longer Exec value would not match.
    EXPECT_EQ(text->rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text->find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text->find("\nExec=/opt/KestreliaHost/kestreliahost\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(entry().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    ASSERT_TRUE(item->registerItem().ok);  // again: same file, still enabled
    EXPECT_EQ(item->status(), LoginItemStatus::enabled);

    ASSERT_TRUE(item->unregisterItem().ok);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(item->status(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(item->unregisterItem().ok);  // nothing registered is fine
}

TEST_F(LoginItemTest, FollowsXdgConfigHome) {
    const fs::path other = home_.path() / "elsewhere";
    setenv("XDG_CONFIG_HOME", other.c_str(), 1);
    auto item = makeLoginItem("/usr/bin/kestreliahost");
    ASSERT_TRUE(item->registerItem().ok);
    EXPECT_TRUE(fs::exists(other / "autostart/kestreliahost.desktop"));
    // The directory reported to other callers must be the one the item really wrote to.
    EXPECT_EQ(autostartDir(), other / "autostart");
}

// An entry there that cannot be read is never written over: switching the login item on fails
// and says why; one too large to be an entry of ours is moved aside first.
TEST_F(LoginItemTest, AnEntryThatCannotBeReadIsNotWrittenOver) {
    test::TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    const fs::path file = config.path() / "autostart" / "kestreliahost.desktop";
    const std::string users = "[Desktop Entry]\nExec=/home/me/bin/kestreliahost --my-flag\n";
    test::writeFile(file, users);
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    // Mode 0 does not keep root from reading a file, so the attempt runs through asReader, with
    // both directories and the file handed over first.
    for (const fs::path& p : {config.path(), file.parent_path(), file})
        test::handToReader(p);
    EXPECT_TRUE(test::asReader([] {
        const LoginItemResult r = makeLoginItem("/usr/bin/kestreliahost")->registerItem();
        // Failing is not enough: the message has to name the file concerned.
        return !r.ok && r.error.find("kestreliahost.desktop") != std::string::npos;
    }));
    // Made readable again so that the content can be compared; it must be the user's text, flag
    // included, byte for byte.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(test::readFile(file), users);

    // Grows the file to 65537 bytes, one more than 64 KiB. The user's text stays at the front and
    // the added part reads as zero bytes.
    fs::resize_file(file, (64u << 10) + 1);
    // Reports outlive a single call, so earlier ones are cleared here for the check below to see
    // only this registration's, and cleared again at the end for later tests.
    OwnedFileProblems::clearForTesting();
    ASSERT_TRUE(makeLoginItem("/usr/bin/kestreliahost")->registerItem().ok);
    const auto aside = test::movedAside(file.parent_path(), "kestreliahost.desktop");
    ASSERT_EQ(aside.size(), 1u);
    // The copy moved aside keeps the full length as well as the text, while a fresh entry takes
    // the original name.
    EXPECT_TRUE(test::holds(aside[0], users, (64u << 10) + 1));
    EXPECT_NE(test::readFile(file).find("\nExec=/usr/bin/kestreliahost\n"), std::string::npos);
    EXPECT_TRUE(test::reported(file, OwnedFileProblem::Kind::tooLarge, true));
    OwnedFileProblems::clearForTesting();
}

// The file exists and names the very program asked about, so only the added key can make the
// status notRegistered: the status comes from the content, not from the file being there.
TEST_F(LoginItemTest, AnEntrySwitchedOffByTheDesktopIsNotEnabled) {
    fs::create_directories(entry().parent_path());
    for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        ASSERT_TRUE(writeFileAtomically(entry(), std::string("[Desktop Entry]\nExec=x\n") + off + "\n").ok);
        EXPECT_EQ(makeLoginItem("x")->status(), LoginItemStatus::notRegistered) << off;
    }
}

TEST_F(LoginItemTest, DefaultsToThisProgram) {
    auto item = makeLoginItem();
    ASSERT_TRUE(item->registerItem().ok);
    const auto text = readWholeFile(entry());
    ASSERT_TRUE(text.has_value());
    // The expected path goes through desktopExecArgument too, since the test binary may itself lie
    // in a directory whose name needs quoting.
    EXPECT_NE(text->find("Exec=" + desktopExecArgument(fs::read_symlink("/proc/self/exe").string()) + "\n"),
              std::string::npos);
}

struct ExecCase {
    const char* input;
    const char* expected;
};

class DesktopExec : public ::testing::TestWithParam<ExecCase> {};

TEST_P(DesktopExec, QuotesAndEscapes) {
    EXPECT_EQ(desktopExecArgument(GetParam().input), GetParam().expected);
}

// Two layers of escaping show here. For /a$b the quoted argument needs \$, and the entry's string
// value then doubles the backslash, giving "/a\\$b" in the file; a backslash in the path becomes
// two, then four. A percent sign is doubled without quotes, because a single one starts a field
// code. The empty argument becomes a pair of quotes, so it still counts as an argument.
INSTANTIATE_TEST_SUITE_P(Arguments, DesktopExec,
                         ::testing::Values(ExecCase{"/usr/bin/kh", "/usr/bin/kh"},
                                           ExecCase{"/opt/My App/kh", "\"/opt/My App/kh\""},
                                           ExecCase{"/opt/100%/kh", "/opt/100%%/kh"},
                                           ExecCase{"/a$b", "\"/a\\\\$b\""},
                                           ExecCase{"/a\"b", "\"/a\\\\\"b\""},
                                           ExecCase{"/a\\b", "\"/a\\\\\\\\b\""},
                                           ExecCase{"/a`b", "\"/a\\\\`b\""}, ExecCase{"", "\"\""}));

// The entry for programs in awkward places, as desktop-file-validate reads it: no error or
// warning, whatever the path holds.
class AutostartEntryValidity : public ::testing::TestWithParam<const char*> {};

TEST_P(AutostartEntryValidity, PassesDesktopFileValidate) {
    const auto validator = findExecutable("desktop-file-validate");
    if (!validator) GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    test::TempHome home;
    ASSERT_TRUE(makeLoginItem(GetParam())->registerItem().ok);
    const auto entry = home.path() / ".config/autostart/kestreliahost.desktop";
    const ProcessResult r = runProcess({*validator, entry.string()});
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.exitCode, 0) << said << readWholeFile(entry).value_or("");
    // Both output streams are searched besides the exit code, so a message that leaves the code at
    // 0 still fails the test.
    EXPECT_EQ(said.find("error:"), std::string::npos) << said;
    EXPECT_EQ(said.find("warning:"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Programs, AutostartEntryValidity,
                         ::testing::Values("/usr/bin/kestreliahost", "/opt/Kestrelia Host/kestreliahost",
                                           "/opt/100%/kh", "/home/a$b/kh", "/home/a\"b/kh", "/home/a\\b/kh",
                                           "/home/a`b/kh", "/home/用户/kh", "/home/it's/kh",
                                           "/home/a\tb/kh"));

// The program of an Exec value is read back as it was written, whatever the path holds.
class DesktopExecProgram : public ::testing::TestWithParam<const char*> {};

TEST_P(DesktopExecProgram, ReadsBackWhatWasWritten) {
    const std::string written = desktopExecArgument(GetParam());
    EXPECT_EQ(desktopExecProgram(written), std::optional<std::string>(GetParam())) << written;
    // Reading has to stop at the end of the program, even when a quoted argument follows it.
    EXPECT_EQ(desktopExecProgram(written + " --flag \"two words\""), std::optional<std::string>(GetParam()));
    // Swapping the program must give exactly the entry that would have been written for the new
    // one, so no trace of the old path's quoting may remain.
    const auto entry = withDesktopExecProgram(autostartEntry(GetParam()), "/usr/bin/kestreliahost");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(*entry, autostartEntry("/usr/bin/kestreliahost"));
}

INSTANTIATE_TEST_SUITE_P(Programs, DesktopExecProgram,
                         ::testing::Values("/usr/bin/kestreliahost", "/opt/Kestrelia Host/kestreliahost",
                                           "/opt/100%/kh", "/home/a$b/kh", "/home/a\"b/kh", "/home/a\\b/kh",
                                           "/home/a`b/kh", "/home/用户/kh", "/home/it's/kh",
                                           "/home/a\tb/kh"));

// No program can be read from an empty value, from blanks alone or from a quote that never closes,
// and an entry without an Exec line has nothing to replace.
TEST(DesktopExecProgramText, UnreadableValuesGiveNone) {
    for (const char* value : {"", "   ", "\"/opt/never closed"})
        EXPECT_FALSE(desktopExecProgram(value).has_value()) << value;
    EXPECT_FALSE(withDesktopExecProgram("[Desktop Entry]\nName=x\n", "/usr/bin/kestreliahost").has_value());
}

// exec is put into the entry verbatim, so a path with spaces must already be quoted in it.
// afterArgs carries its own leading space, because it is appended straight after the program.
struct RepairCase {
    const char* name;
    std::string exec;       // the entry's Exec value
    bool repaired;          // the entry then starts this program
    std::string afterArgs;  // arguments kept after the program
};

// An entry whose program of ours is gone starts this program again at the next start; what is
// not ours, still there, or found through PATH stays as it is.
TEST_F(LoginItemTest, RepairsAStaleEntryOfOursOnly) {
    test::TempDir gone;
    const fs::path present = gone.path() / "present/kestreliahost";
    test::writeFile(present, "#!/bin/sh\n");
    // Nothing creates this directory, so each program named below it is missing.
    const std::string removedTree = (gone.path() / "checkout/build/release/src/app").string();
    // The unrepaired cases each lack one condition: the present program has our name but exists,
    // the bare command has no path to check, and other-tool is missing but is not ours. Both
    // kestreliahost and kestreliahost-app count as ours.
    const std::vector<RepairCase> cases = {
        {"removed build tree", removedTree + "/kestreliahost", true, ""},
        {"removed build tree, arguments", removedTree + "/kestreliahost --from-login", true, " --from-login"},
        {"removed application program", removedTree + "/kestreliahost-app", true, ""},
        {"removed copy in a quoted path",
         desktopExecArgument(gone.path().string() + "/My Apps/bin/kestreliahost") + " -x", true, " -x"},
        {"program still there", present.string(), false, ""},
        {"command through PATH", "kestreliahost", false, ""},
        {"someone else's program", removedTree + "/other-tool", false, ""},
    };
    const std::string self = "/usr/bin/kestreliahost";
    for (const RepairCase& c : cases) {
        // Lines stand before and after Exec so that comparing the whole text shows a repair
        // changes that one line and keeps the rest in order.
        const std::string before =
            "[Desktop Entry]\nType=Application\nName=KestreliaHost\nExec=" + c.exec + "\nHidden=false\n";
        test::writeFile(entry(), before);
        // Leaving an entry alone is reported as ok too, so only the file's text tells whether a
        // repair took place.
        EXPECT_TRUE(makeLoginItem(self)->repairIfStale().ok) << c.name;
        const std::string after = test::readFile(entry());
        if (c.repaired)
            EXPECT_EQ(after, "[Desktop Entry]\nType=Application\nName=KestreliaHost\nExec=" + self +
                                 c.afterArgs + "\nHidden=false\n")
                << c.name;
        else
            EXPECT_EQ(after, before) << c.name;
    }
    fs::remove(entry());
    EXPECT_TRUE(makeLoginItem(self)->repairIfStale().ok);
    EXPECT_FALSE(fs::exists(entry()));  // no entry: none is made
}

}  // namespace
}  // namespace kh
