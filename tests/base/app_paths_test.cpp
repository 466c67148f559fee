/*
 * Checks which folders the application picks from the environment and which permissions it gives
 * them. The path tests set variables for the whole process inside a temporary home, call the
 * functions, and compare the results with paths worked out from that home. The folder tests make
 * real folders, widen their modes and read the modes back with stat. XDG_DATA_DIRS is saved and
 * put back by the test that changes it.
 */
#include "base/app_paths.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kh {
namespace {

namespace fs = std::filesystem;

// One row of the table: a variable, the value to give it, the function that reads it, and the
// folder expected when the value is not used.
struct XdgCase {
    const char* var;
    const char* value;  // nullptr: unset; relative values must be ignored
    // A plain function pointer, so one test body serves all four folders. It is called only after
    // the variable has been set.
    fs::path (*fn)();
    // Relative to the home folder and without the application's own subfolder: ".config" stands
    // for <home>/.config/KestreliaHost.
    const char* expectedUnderHome;  // when the variable does not count
};

class XdgPaths : public ::testing::TestWithParam<XdgCase> {};

TEST_P(XdgPaths, FollowsVariableOrFallsBackUnderHome) {
    test::TempHome home;
    const XdgCase& c = GetParam();
    // A null value has to become unsetenv, because setenv needs a string. An empty string is a
    // case of its own: set, but without content.
    if (c.value)
        setenv(c.var, c.value, 1);
    else
        unsetenv(c.var);
    // For "" the first character is the terminating zero, so it takes the fallback without a
    // length check. "/srv/cfg" gives /srv/cfg/KestreliaHost, while "relative/cfg" gives
    // <home>/.config/KestreliaHost.
    fs::path expected = (c.value && c.value[0] == '/') ? fs::path(c.value) / "KestreliaHost"
                                                       : home.path() / c.expectedUnderHome / "KestreliaHost";
    EXPECT_EQ(c.fn(), expected);
}

// The empty and relative values are tried on the config folder only; the other three get an
// absolute value and an unset variable.
INSTANTIATE_TEST_SUITE_P(
    AllBases, XdgPaths,
    ::testing::Values(XdgCase{"XDG_CONFIG_HOME", "/srv/cfg", &AppPaths::configDir, ".config"},
                      XdgCase{"XDG_CONFIG_HOME", nullptr, &AppPaths::configDir, ".config"},
                      XdgCase{"XDG_CONFIG_HOME", "", &AppPaths::configDir, ".config"},
                      XdgCase{"XDG_CONFIG_HOME", "relative/cfg", &AppPaths::configDir, ".config"},
                      XdgCase{"XDG_DATA_HOME", "/srv/data", &AppPaths::dataDir, ".local/share"},
                      XdgCase{"XDG_DATA_HOME", nullptr, &AppPaths::dataDir, ".local/share"},
                      XdgCase{"XDG_STATE_HOME", "/srv/state", &AppPaths::stateDir, ".local/state"},
                      XdgCase{"XDG_STATE_HOME", nullptr, &AppPaths::stateDir, ".local/state"},
                      XdgCase{"XDG_CACHE_HOME", "/srv/cache", &AppPaths::cacheDir, ".cache"},
                      XdgCase{"XDG_CACHE_HOME", nullptr, &AppPaths::cacheDir, ".cache"}));

TEST(AppPaths, FixedPlaces) {
    test::TempHome home;
    EXPECT_EQ(AppPaths::home(), home.path());
    EXPECT_EQ(AppPaths::settingsFile(), home.path() / ".config/KestreliaHost/settings.json");
    EXPECT_EQ(AppPaths::claudeDir(), home.path() / ".claude");
    EXPECT_EQ(AppPaths::codexHome(), home.path() / ".codex");
    // CODEX_HOME names the folder itself, so nothing is appended to it, unlike the XDG variables.
    setenv("CODEX_HOME", "/opt/codex-data", 1);
    EXPECT_EQ(AppPaths::codexHome(), fs::path("/opt/codex-data"));
    EXPECT_EQ(AppPaths::socketDir(), fs::path("/tmp"));
}

// CODEX_HOME with its tilde read as the shell reads it.
TEST(AppPaths, CodexHomeFromTheEnvironmentValue) {
    // The home folder is passed in, so these cases need no environment and the expected paths can
    // be fixed text.
    const fs::path home = "/home/u";
    // A tilde counts only as the first character, so "./a/~b" stays as it is. "~root" is looked up
    // as a user and expects /root, and an unknown user leaves the text unchanged. A relative value
    // such as "codex-data" is kept, where an XDG variable would be ignored.
    const struct {
        const char* value;
        fs::path expected;
    } cases[] = {
        {nullptr, "/home/u/.codex"},
        {"", "/home/u/.codex"},
        {"~", "/home/u"},
        {"~/", "/home/u"},
        {"~/x", "/home/u/x"},
        {"~/x/y", "/home/u/x/y"},
        {"~root", "/root"},
        {"~root/.codex", "/root/.codex"},
        {"~kh-no-such-user", "~kh-no-such-user"},
        {"~kh-no-such-user/x", "~kh-no-such-user/x"},
        {"codex-data", "codex-data"},
        {"./a/~b", "./a/~b"},
        {"/srv/codex", "/srv/codex"},
        {"/srv/~codex", "/srv/~codex"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppPaths::codexHomeFrom(c.value, home), c.expected) << (c.value ? c.value : "(unset)");
}

// The shared data folders: the user's first, then the system's in order; only absolute folders.
TEST(AppPaths, DataFoldersPutTheUsersFirstAndSkipRelativeOnes) {
    test::TempHome home;
    const char* saved = std::getenv("XDG_DATA_DIRS");
    // Copies the text, because the pointer from getenv may no longer hold after the setenv calls
    // below.
    const std::optional<std::string> savedDirs = saved ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        const char* dirs;  // nullptr: unset
        std::vector<fs::path> system;
    };
    // Empty and relative entries drop out: "/opt/a::relative/share:/opt/b:" leaves /opt/a and
    // /opt/b. The defaults apply only when the variable is unset or empty; "relative" alone gives
    // no system folder at all.
    const Case cases[] = {
        {nullptr, {"/usr/local/share", "/usr/share"}},
        {"", {"/usr/local/share", "/usr/share"}},
        {"/opt/a:/opt/b", {"/opt/a", "/opt/b"}},
        {"/opt/a::relative/share:/opt/b:", {"/opt/a", "/opt/b"}},
        {"relative", {}},
    };
    for (const Case& c : cases) {
        if (c.dirs)
            setenv("XDG_DATA_DIRS", c.dirs, 1);
        else
            unsetenv("XDG_DATA_DIRS");
        // The shared base folder, without the KestreliaHost subfolder that dataDir adds.
        std::vector<fs::path> expected{home.path() / ".local/share"};
        expected.insert(expected.end(), c.system.begin(), c.system.end());
        EXPECT_EQ(AppPaths::dataFolders(), expected) << (c.dirs ? c.dirs : "(unset)");
    }
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(AppPaths::dataFolders().front(), home.path() / ".local/share");
    // A failed EXPECT does not leave the test, so this is still reached and later tests find the
    // variable as it was, unset or set.
    if (savedDirs)
        setenv("XDG_DATA_DIRS", savedDirs->c_str(), 1);
    else
        unsetenv("XDG_DATA_DIRS");
}

TEST(AppPaths, DebugLogFolderNeedsAnExistingProjectFolder) {
    test::TempHome home;
    const fs::path project = home.path() / "Documents/Projects/Brightmoor";
    EXPECT_EQ(AppPaths::debugLogFolder(), AppPaths::stateDir());
    // Makes only the parents, so that the next line can put a plain file where the project folder
    // would be.
    fs::create_directories(project.parent_path());
    std::ofstream(project) << "a file, not a folder";
    EXPECT_EQ(AppPaths::debugLogFolder(), AppPaths::stateDir());
    // The file has to go first, since a folder cannot be made under a name that is taken.
    fs::remove(project);
    fs::create_directory(project);
    EXPECT_EQ(AppPaths::debugLogFolder(), project);
}

// The data folder, its recordings and its models are private, whether they are made now or were
// made wider (0755 by a default umask) earlier.
TEST(AppPaths, PrivateDataFoldersAreMadeOrSetBackTo0700) {
    struct Case {
        const char* name;
        std::optional<unsigned> before;  // the folders' mode beforehand; none: missing
    };
    for (const Case& c :
         {Case{"missing", std::nullopt}, Case{"made 0755", 0755u}, Case{"made 0777", 0777u}}) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so that folders made in one round do not count as existing in
        // the next.
        test::TempHome home;
        const std::vector<fs::path> folders = {AppPaths::dataDir(), AppPaths::dataDir() / "audio",
                                               AppPaths::modelsDir()};
        if (c.before) {
            for (const auto& f : folders) {
                // The mode is set by chmod afterwards because the umask would cut down the mode
                // given at creation.
                fs::create_directories(f);
                ::chmod(f.c_str(), *c.before);
            }
            std::ofstream(AppPaths::dataDir() / "audio" / "A.wav") << "RIFF";
        }
        EXPECT_TRUE(AppPaths::ensurePrivateDataFolders());
        for (const auto& f : folders) {
            struct stat st {};
            ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << f;
            // The mask includes the set-id and sticky bits, so 0700 also means that none of those
            // is set.
            EXPECT_EQ(st.st_mode & 07777, 0700u) << f;
        }
        if (c.before) {
            EXPECT_TRUE(fs::exists(AppPaths::dataDir() / "audio" / "A.wav"));  // contents kept
        }
    }
}

TEST(AppPaths, EnsureDirCreatesPrivateFolders) {
    test::TempDir tmp;
    const fs::path nested = tmp.path() / "a/b/c";
    ASSERT_TRUE(AppPaths::ensureDir(nested));
    // The parents made on the way must be private too, not just the last folder.
    for (const fs::path& p : {tmp.path() / "a", tmp.path() / "a/b", nested}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    EXPECT_TRUE(AppPaths::ensureDir(nested));  // already there

    // An existing folder of ours made wider is narrowed again; its parents are left alone.
    ::chmod((tmp.path() / "a").c_str(), 0755);
    ::chmod(nested.c_str(), 0775);
    // Only the named folder is narrowed, from 0775 to 0700; "a" above it keeps the 0755 set here.
    EXPECT_TRUE(AppPaths::ensureDir(nested));
    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((tmp.path() / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    if (::geteuid() == 0) {  // another user's folder keeps its mode
        const fs::path theirs = tmp.path() / "theirs";
        fs::create_directory(theirs);
        ::chmod(theirs.c_str(), 0755);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        // True although the mode stays 0755: success does not promise a private folder when it
        // belongs to someone else.
        EXPECT_TRUE(AppPaths::ensureDir(theirs));
        ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }

    std::ofstream(tmp.path() / "plain") << "x";
    // A plain file in the folder's place, a path below a plain file and an empty path all report
    // failure.
    EXPECT_FALSE(AppPaths::ensureDir(tmp.path() / "plain"));
    EXPECT_FALSE(AppPaths::ensureDir(tmp.path() / "plain/below"));
    EXPECT_FALSE(AppPaths::ensureDir({}));
}

}  // namespace
}  // namespace kh
