// The agents' files we edit, linked to files of another user (here "nobody", uid 65534): run as
// root, the installers never write through such a link. The file it leads to keeps its bytes and
// its owner, our hooks are not installed there, and the user is told which file it was.

#include "agents/approval/codex_hook_installer.h"
#include "agents/hooks/hook_installer.h"
#include "agents/hooks/status_line_installer.h"
#include "base/atomic_file.h"
#include "base/owned_file.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace kh {
namespace {

namespace fs = std::filesystem;

// Serves as the group id too when the target is given away.
constexpr uid_t kNobody = 65534;

// Writes a file, gives it to the other user and remembers its bytes, so that changed() can later
// compare owner, mode and contents with what was set up here.
struct OtherUsersFile {
    fs::path target;
    std::string bytes;
    OtherUsersFile(const fs::path& file, std::string text) : target(file), bytes(std::move(text)) {
        fs::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary) << bytes;
        // The owner changes after the bytes are written, and the mode is set explicitly so that
        // the umask does not matter. These are EXPECTs because an ASSERT returns from the
        // function, which a constructor does not allow.
        EXPECT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(::chmod(target.c_str(), 0644), 0);
    }
    // Empty when the file is as it was, else what changed.
    std::string changed() const {
        struct stat st {};
        // lstat does not follow links, so a symlink put in the file's place is reported as a
        // replacement instead of being judged by what it points to.
        if (::lstat(target.c_str(), &st) != 0) return "the file is gone";
        if (!S_ISREG(st.st_mode)) return "the file was replaced by something else";
        if (st.st_uid != kNobody) return "the file now belongs to uid " + std::to_string(st.st_uid);
        if ((st.st_mode & 0777) != 0644) return "the file's mode changed";
        if (readWholeFile(target) != bytes)
            return "the file's bytes changed: " + readWholeFile(target).value_or("");
        return {};
    }
};

// Matches on the path as the agent knows it. The caller passes the link under HOME, not the file
// it leads to, so a notice naming the target would not count.
bool toldAbout(const fs::path& file) {
    for (const auto& p : OwnedFileProblems::all())
        if (p.file == file && p.kind == OwnedFileProblem::Kind::otherUsers) return true;
    return false;
}

struct Case {
    const char* name;
    const char* linked;  // relative to HOME
    std::string bytes;
    std::function<bool(const fs::path& home)> install;    // ok?
    std::function<bool(const fs::path& home)> uninstall;  // none: a file only the install writes
};

// The interpreter lookup is replaced by a fixed path, so the result does not depend on which
// Python the machine has.
HookInstallerOptions hookOptions(const fs::path& home) {
    return {home, fs::path(KH_HOOK_SCRIPT), [] { return std::string("/usr/bin/python3"); }};
}
StatusLineInstallerOptions lineOptions(const fs::path& home) {
    return {home, home / "state" / "statusline-state.json"};
}
CodexHookInstallerOptions codexOptions(const fs::path& home) {
    return {home / ".codex", fs::path(KH_CODEX_HOOK_SCRIPT), [] { return std::string("/usr/bin/python3"); }};
}

// Both texts are valid JSON with an entry that is not ours, so the installers get a file they
// could parse and extend.
const std::string kClaudeSettings = "{\n  \"model\": \"opus\"\n}\n";
const std::string kCodexHooks = "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"command\": \"notify\"}]}]}}\n";

// Initialised at namespace scope in order of definition, so the two strings copied into the rows
// must stay above this array. A row with nullptr as its last member has no uninstall step.
const Case kCases[] = {
    {"Claude Code's settings, the hook installer", ".claude/settings.json", kClaudeSettings,
     [](const fs::path& h) { return HookInstaller::installIfNeeded(hookOptions(h)).ok; },
     [](const fs::path& h) { return HookInstaller::uninstall(hookOptions(h)).ok; }},
    {"Claude Code's settings, the status-line installer", ".claude/settings.json", kClaudeSettings,
     [](const fs::path& h) { return StatusLineInstaller::installIfNeeded(lineOptions(h)).ok; },
     [](const fs::path& h) { return StatusLineInstaller::uninstall(lineOptions(h)).ok; }},
    {"Codex's hooks.json", ".codex/hooks.json", kCodexHooks,
     [](const fs::path& h) { return CodexHookInstaller::installIfNeeded(codexOptions(h)).ok; },
     [](const fs::path& h) { return CodexHookInstaller::uninstall(codexOptions(h)).ok; }},
    {"the Claude Code hook script", ".claude/hooks/moorpanel-hook.py", "#!/bin/sh\nexit 0\n",
     [](const fs::path& h) { return HookInstaller::installIfNeeded(hookOptions(h)).ok; }, nullptr},
    {"the Codex hook script", ".codex/hooks/kestreliahost-codex-hook.py", "#!/bin/sh\nexit 0\n",
     [](const fs::path& h) { return CodexHookInstaller::installIfNeeded(codexOptions(h)).ok; }, nullptr},
    {"the status-line wrapper", ".claude/.kestreliahost/statusline.sh", "#!/bin/sh\nexit 0\n",
     [](const fs::path& h) {
         // The result is dropped: without an uninstall step the check on "installed" cannot fail,
         // and the row rests on the untouched file and the notice.
         StatusLineInstaller::installIfNeeded(lineOptions(h));
         return true;
     },
     nullptr},
};

TEST(AgentFilesOfAnotherUser, AreLeftAsTheyAreAndTheUserIsTold) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path home = dir.path() / "home";
        fs::create_directories(home / ".codex");
        // The target lies beside HOME, not in it: .claude/settings.json becomes a link to
        // theirs/settings.json.
        const OtherUsersFile theirs(dir.path() / "theirs" / fs::path(c.linked).filename(), c.bytes);
        const fs::path link = home / c.linked;
        fs::create_directories(link.parent_path());
        fs::create_symlink(theirs.target, link);

        // The list of problems is shared by the whole process, so it is emptied before the install
        // to make any notice found below belong to this row.
        OwnedFileProblems::clearForTesting();
        const bool installed = c.install(home);
        EXPECT_EQ(theirs.changed(), "");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(toldAbout(link)) << "no notice names " << link;
        // Rows that can uninstall must see the install report failure. For the script rows the
        // empty function makes the condition false, whatever the install returned.
        EXPECT_FALSE(installed && c.uninstall) << "the hooks count as installed";
        if (c.uninstall) {
            // Uninstalling rewrites the same settings, so it has to respect the link as well, even
            // though nothing was installed.
            c.uninstall(home);
            EXPECT_EQ(theirs.changed(), "");
            EXPECT_TRUE(fs::is_symlink(link));
        }
    }
    OwnedFileProblems::clearForTesting();
}

// A link of the user's own to a file of theirs (a dotfiles folder) is still followed.
TEST(AgentFilesOfAnotherUser, AUsersOwnLinkIsStillFollowed) {
    test::TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path mine = dir.path() / "dotfiles" / "settings.json";
    fs::create_directories(mine.parent_path());
    std::ofstream(mine) << kClaudeSettings;
    fs::create_directories(home / ".claude");
    fs::create_symlink(mine, home / ".claude" / "settings.json");
    OwnedFileProblems::clearForTesting();
    ASSERT_TRUE(HookInstaller::installIfNeeded(hookOptions(home)).ok);
    // Reads the real file and not the link: had the installer replaced the link with a new file,
    // the hook's name would be missing here.
    EXPECT_NE(readWholeFile(mine)->find("moorpanel-hook.py"), std::string::npos);
    EXPECT_TRUE(OwnedFileProblems::all().empty());
}

}  // namespace
}  // namespace kh
