// The alias installer with a temporary home: the status rules, the real install script run by
// bash (checked with real zsh and bash), repeated runs, and the failure paths.

#include "routing/moorpty_alias_installer.h"

#include <gtest/gtest.h>
#include <QCoro/QCoroTask>

#include <fstream>

#include "base/process_runner.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "routing/wrapped_agent.h"
#include "support/temp_home.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using K = MoorptyAliasInstaller::StatusKind;
using test::readWholeFile;
using test::TempDir;

// Installers built on this folder run the real install script and compare against the real
// wrapper. Tests that pass std::nullopt instead have no script to run.
fs::path shippedDir() {
    return fs::path(KH_SOURCE_DIR) / "resources/moorpty";
}

// Creates missing parent folders and replaces whatever the file held. Binary mode keeps "\r\n" and
// non-UTF-8 bytes exactly as given, and the temporary stream is closed at the end of the
// statement, so the next reader sees the full text.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Counts matches by restarting one character after the last hit, so overlapping ones count too:
// "aa" is found twice in "aaa". The tests use it to prove that a line stands exactly once in a
// startup file.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(MoorptyAliasInstaller, StatusRules) {
    TempDir home;
    // With no resources folder there is no shipped wrapper to compare with, so the one-line
    // wrapper written below is enough for the complete case to read as installed.
    MoorptyAliasInstaller installer(home.path(), std::nullopt);
    EXPECT_EQ(installer.status().kind, K::unknown);
    // Blank lines, tabs and spaces between marker and alias, an indented alias and trailing spaces
    // are all put in here on purpose. The complete case still expects installed, so this much
    // looseness has to be accepted.
    const std::string claude = std::string(MoorptyAliasInstaller::kClaudeMarker) + "\n\n  \t\n  " +
                               installer.expectedAliasLine() + "  \n";
    const std::string codex =
        std::string(MoorptyAliasInstaller::kCodexMarker) + "\n" + installer.expectedCodexAliasLine() + "\n";
    struct Case {
        const char* name;
        // std::nullopt means that no ~/.zshrc exists at all.
        std::optional<std::string> zshrc;
        bool wrapper;
        K expected;
    };
    // The claude block decides the outcome: a codex block alone counts as nothing, with or without
    // the wrapper, yet a claude block without its codex partner is broken. A comment between
    // marker and alias, other quoting or a carriage return at the line's end also breaks it,
    // though trailing spaces do not. Only the first claude marker is looked at, so the junk after
    // a second one does no harm.
    const std::vector<Case> cases = {
        {"nothing", std::nullopt, false, K::notInstalled},
        {"wrapper only", std::nullopt, true, K::partialFileOnly},
        {"codex block only", codex, false, K::notInstalled},
        {"codex block and wrapper", codex, true, K::partialFileOnly},
        {"claude block, no wrapper", claude + codex, false, K::partialMarkerOnly},
        {"complete", claude + codex, true, K::installed},
        {"no codex block", claude, true, K::aliasLineBroken},
        {"comment between",
         std::string(MoorptyAliasInstaller::kClaudeMarker) + "\n# note\n" + installer.expectedAliasLine() +
             "\n" + codex,
         true, K::aliasLineBroken},
        {"double quotes",
         std::string(MoorptyAliasInstaller::kClaudeMarker) + "\nalias claude=\"" +
             (home.path() / ".moorpty/bin/moorpty").string() + " claude\"\n" + codex,
         true, K::aliasLineBroken},
        {"crlf",
         std::string(MoorptyAliasInstaller::kClaudeMarker) + "\r\n" + installer.expectedAliasLine() + "\r\n" +
             codex,
         true, K::aliasLineBroken},
        {"second marker ignored",
         claude + codex + std::string(MoorptyAliasInstaller::kClaudeMarker) + "\nx\n", true, K::installed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both traces of the previous case go first, because one home and one installer serve the
        // whole table. The status must therefore come from what refreshStatus() finds on disk and
        // not from the earlier result.
        fs::remove_all(home.path() / ".moorpty");
        fs::remove(home.path() / ".zshrc");
        if (c.zshrc) write(home.path() / ".zshrc", *c.zshrc);
        if (c.wrapper) write(home.path() / ".moorpty/bin/moorpty", "#!/usr/bin/python3\n");
        installer.refreshStatus();
        EXPECT_EQ(installer.status().kind, c.expected);
    }
    // Ten ASCII bytes and then 0xFF 0xFE, neither of which can occur in UTF-8. The last case's
    // wrapper is still in place, so an undecodable file must outrank a wrapper that was found.
    write(home.path() / ".zshrc", std::string("alias x=1\n\xff\xfe", 12));
    installer.refreshStatus();
    EXPECT_EQ(installer.status().kind, K::detectionError);
    // rfind from position 0 can match only at the very start, which makes this a prefix test that
    // leaves the wording of the reason open.
    EXPECT_EQ(installer.status().message.rfind(AppL10n::tr("读取 ~/.zshrc 失败：%@", std::string()), 0), 0u);
}

// A ~/.zshrc that cannot be checked is told with the reason in the interface language.
TEST(MoorptyAliasInstaller, ADetectionErrorGivesItsReasonInTheInterfaceLanguage) {
    SettingsStore store{fs::path{}};
    // The standard store is global and points at a local here. The test uses EXPECT and no ASSERT,
    // so a failed check cannot return before the pointer is cleared at the end.
    SettingsStore::setStandard(&store);
    TempDir home;
    MoorptyAliasInstaller installer(home.path(), shippedDir());
    const struct {
        const char* language;
        const char* notText;
        const char* unreadable;
    } languages[] = {
        {"zh-Hans", "读取 ~/.zshrc 失败：文件内容不是 UTF-8 文本", "读取 ~/.zshrc 失败：文件无法读取"},
        {"en", "Reading ~/.zshrc failed: The file's contents are not UTF-8 text",
         "Reading ~/.zshrc failed: The file cannot be read"},
        {"zh-Hant", "讀取 ~/.zshrc 失敗：檔案內容不是 UTF-8 文字", "讀取 ~/.zshrc 失敗：檔案無法讀取"},
    };
    const fs::path rc = home.path() / ".zshrc";
    for (const auto& l : languages) {
        SCOPED_TRACE(l.language);
        // The installer is not rebuilt between languages, so the message has to be put together in
        // the language that is set when refreshStatus() runs.
        store.set("appLanguageOverride", l.language);
        // The previous round left the file without permissions, and write() could not open it for
        // anyone but root. In the first round there is no file yet, and fs::permissions would
        // throw.
        if (fs::exists(rc)) fs::permissions(rc, fs::perms(0600));
        write(rc, std::string("alias x=1\n\xff\xfe", 12));
        installer.refreshStatus();
        EXPECT_EQ(installer.status().kind, K::detectionError);
        EXPECT_EQ(installer.status().message, l.notText);
        if (geteuid() == 0) continue;  // root reads anyway
        fs::permissions(rc, fs::perms::none);
        installer.refreshStatus();
        EXPECT_EQ(installer.status().kind, K::detectionError);
        EXPECT_EQ(installer.status().message, l.unreadable);
    }
    fs::permissions(rc, fs::perms(0600));
    SettingsStore::setStandard(nullptr);
}

TEST(MoorptyAliasInstaller, InstallsWithTheShippedScriptOnceAndForAll) {
    TempDir home;
    // This block defines the same alias name. The installer's own block has to come after it to
    // win, since the last definition counts in a shell, and the foreign text must stay as the
    // start of the file.
    const std::string otherBlock =
        "# >>> conda initialize >>>\nalias claude=elsewhere\n# <<< conda initialize <<<\n";
    write(home.path() / ".bashrc", otherBlock);
    MoorptyAliasInstaller installer(home.path(), shippedDir());
    // QCoro::waitFor spins an event loop until the coroutine is done, so the error, log and status
    // read afterwards are final.
    QCoro::waitFor(installer.install());
    EXPECT_FALSE(installer.lastError()) << *installer.lastError();
    EXPECT_EQ(installer.status().kind, K::installed);
    ASSERT_TRUE(installer.lastInstallLog());
    EXPECT_NE(installer.lastInstallLog()->find("installed "), std::string::npos);
    EXPECT_FALSE(installer.isInstalling());

    QCoro::waitFor(installer.install());  // a second run changes nothing
    EXPECT_EQ(installer.status().kind, K::installed);
    const std::string zshrc = readWholeFile(home.path() / ".zshrc");
    const std::string bashrc = readWholeFile(home.path() / ".bashrc");
    // ~/.zshrc did not exist before the first run while ~/.bashrc did, so this covers both
    // creating and extending a file. A count of 1 after two runs shows that the second one added
    // nothing.
    for (const std::string& rc : {zshrc, bashrc}) {
        EXPECT_EQ(count(rc, std::string(MoorptyAliasInstaller::kClaudeMarker)), 1u);
        EXPECT_EQ(count(rc, installer.expectedAliasLine()), 1u);
        EXPECT_EQ(count(rc, installer.expectedCodexAliasLine()), 1u);
    }
    EXPECT_EQ(bashrc.rfind(otherBlock, 0), 0u);  // the other block is untouched

    // The shells themselves see the aliases.
    ProcessOptions options;
    // HOME sends the shells to the startup files in the temporary home instead of those of the
    // user running the tests.
    options.environment["HOME"] = home.path().string();
    for (const char* shell : {"/usr/bin/zsh", "/bin/bash"}) {
        if (access(shell, X_OK) != 0) continue;
        SCOPED_TRACE(shell);
        // Without -i neither shell would read its rc file. The closing quote in the expected text
        // shows that the alias ends right after the agent's name, with no further arguments.
        const auto r = runProcess({shell, "-i", "-c", "alias claude; alias codex"}, options);
        EXPECT_NE(r.out.find((home.path() / ".moorpty/bin/moorpty").string() + " claude'"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find((home.path() / ".moorpty/bin/moorpty").string() + " codex'"), std::string::npos)
            << r.out;
    }
    // The installed wrapper is the shipped one, byte for byte; one changed byte is outdated.
    EXPECT_EQ(readWholeFile(home.path() / ".moorpty/bin/moorpty"),
              readWholeFile(shippedDir() / "moorpty.py"));
    std::string changed = readWholeFile(home.path() / ".moorpty/bin/moorpty");
    // Flipping the lowest bit of the middle byte keeps the length the same, so only a comparison
    // of contents can notice it.
    changed[changed.size() / 2] ^= 1;
    write(home.path() / ".moorpty/bin/moorpty", changed);
    installer.refreshStatus();
    EXPECT_EQ(installer.status().kind, K::versionOutdated);
}

TEST(MoorptyAliasInstaller, FailedScriptKeepsTheTailOfItsOutput) {
    TempDir home, resources;
    write(resources.path() / "moorpty.py", "print('x')\n");
    // The loop prints 7892 bytes and the error line adds 10, well over the 4096 that the log may
    // keep. The early lines must go and the last one, written to stderr, must survive.
    write(resources.path() / "install-moorpty.sh",
          "for i in $(seq 1 400); do echo \"line $i of the log\"; done\necho 出错了 >&2\nexit 2\n");
    MoorptyAliasInstaller installer(home.path(), resources.path());
    QCoro::waitFor(installer.install());
    ASSERT_TRUE(installer.lastError());
    EXPECT_EQ(*installer.lastError(),
              AppL10n::tr("安装失败：%@", std::string("install-moorpty.sh exited with status 2")));
    ASSERT_TRUE(installer.lastInstallLog());
    const std::string& log = *installer.lastInstallLog();
    EXPECT_LE(log.size(), 4096u);
    // The lower bound guards against cutting too much: moving the cut to a character boundary may
    // cost only a few bytes.
    EXPECT_GT(log.size(), 4000u);
    // Three characters of three bytes each and the newline make 10 bytes.
    EXPECT_EQ(log.substr(log.size() - 10), "出错了\n");
    EXPECT_EQ(log.find("line 1 of"), std::string::npos);
    EXPECT_EQ(installer.status().kind, K::notInstalled);  // checked again afterwards

    // bash's printf turns the escapes into bytes that are not UTF-8, so the log becomes the
    // placeholder. The script exits with 0, which must also clear the error left by the failed
    // run.
    write(resources.path() / "install-moorpty.sh", "printf '\\x80\\x81\\xfe'\n");
    QCoro::waitFor(installer.install());
    EXPECT_EQ(installer.lastInstallLog(), "<binary>");
    EXPECT_FALSE(installer.lastError());

    MoorptyAliasInstaller unpackaged(home.path(), std::nullopt);
    QCoro::waitFor(unpackaged.install());
    EXPECT_EQ(unpackaged.lastError(), AppL10n::tr("安装资源未打包（install-moorpty.sh / moorpty.py）"));
    // Without resources install() gives up before it looks at the home, so the status stays as it
    // was at construction.
    EXPECT_EQ(unpackaged.status().kind, K::unknown);
}

TEST(MoorptyAliasInstaller, TailStartsAtACharacter) {
    // The text is 10 + 3 + 3 = 16 bytes. Its last 5 are two continuation bytes of 中 and the three
    // of 文, so the tail drops the first two.
    const std::string text = std::string(10, 'a') + "中文";
    EXPECT_EQ(MoorptyAliasInstaller::decodedTail(text, 5), "文");  // cut inside 中: skip to 文
    EXPECT_EQ(MoorptyAliasInstaller::decodedTail(text, 100), text);
    EXPECT_EQ(MoorptyAliasInstaller::decodedTail("ab\xff", 10), "<binary>");
}

// Homes whose path the shell would re-parse if the alias held it bare.
TEST(MoorptyAliasInstaller, AliasRunsTheWrapperAndNothingElseWhateverTheHomePath) {
    // Each name holds something the shell acts on: a space, a command substitution, a variable,
    // backticks, or an apostrophe that would end a single-quoted string. The last is an ordinary
    // path as a control. The slash in the first makes two nested folders, hence create_directories
    // below.
    const std::vector<std::string> homes = {"a b/$(touch PWNED)", "dollar $HOME x",
                                            "back `touch PWNED` quote", "it's here", "plain-home_1.2+x"};
    for (const auto& name : homes) {
        SCOPED_TRACE(name);
        TempDir base;
        const fs::path home = base.path() / name;
        fs::create_directories(home);
        MoorptyAliasInstaller installer(home, shippedDir());
        QCoro::waitFor(installer.install());
        ASSERT_FALSE(installer.lastError()) << *installer.lastError() << "\n"
                                            << installer.lastInstallLog().value_or("");
        EXPECT_EQ(installer.status().kind, K::installed);  // the status reads the same form
        EXPECT_NE(readWholeFile(home / ".zshrc").find(installer.expectedAliasLine()), std::string::npos);
        EXPECT_NE(readWholeFile(home / ".bashrc").find(installer.expectedCodexAliasLine()),
                  std::string::npos);

        // A stand-in wrapper that records how it was called.
        const fs::path record = base.path() / "called";
        // printf repeats its format for each argument, so every word ends in "|" and "one arg"
        // shows up as one field only if it arrived unsplit. Appending lets the claude and codex
        // calls share one record.
        write(home / ".moorpty/bin/moorpty",
              "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" >> '" + record.string() + "'\n");
        fs::permissions(home / ".moorpty/bin/moorpty", fs::perms(0755));
        ProcessOptions options;
        options.environment["HOME"] = home.string();
        // A substitution that did run would create PWNED relative to the working folder, which
        // puts it inside the tree searched at the end.
        options.workingDirectory = base.path().string();
        for (const char* shell : {"/bin/bash", "/usr/bin/zsh"}) {
            if (access(shell, X_OK) != 0) continue;
            SCOPED_TRACE(shell);
            fs::remove(record);
            const auto r = runProcess({shell, "-i", "-c", "claude 'one arg' two; codex"}, options);
            EXPECT_EQ(readWholeFile(record), (home / ".moorpty/bin/moorpty").string() +
                                                 "|claude|one arg|two|" +
                                                 (home / ".moorpty/bin/moorpty").string() + "|codex|")
                << r.out << r.err;
        }
        // Nothing in the path ran: no file made by it anywhere under the base folder.
        for (const auto& entry : fs::recursive_directory_iterator(base.path()))
            EXPECT_NE(entry.path().filename(), "PWNED") << entry.path();
    }
}

struct BrokenSetup {
    std::string name;
    std::function<bool(const fs::path& home)> make;  // false: cannot be set up here (skipped)
    std::string message;                             // part of what the script says
};

TEST(MoorptyAliasInstaller, ScriptChangesNothingWhenAFileCannotBeUpdated) {
    const std::vector<BrokenSetup> cases = {
        {"dangling ~/.bashrc link",
         [](const fs::path& h) {
             // The link's target is never created, so fs::exists says no for ~/.bashrc even though
             // the name is taken.
             fs::create_symlink(h / "dotfiles/bashrc", h / ".bashrc");
             return true;
         },
         "~/.bashrc is a link to"},
        {"~/.zshrc is a folder",
         [](const fs::path& h) {
             fs::create_directory(h / ".zshrc");
             return true;
         },
         "~/.zshrc is not a regular file"},
        {"immutable ~/.bashrc",
         [](const fs::path& h) {
             write(h / ".bashrc", "export A=1\n");
             // chattr needs privileges and a file system that supports the flag. Where it fails,
             // the case is skipped.
             return runProcess({"chattr", "+i", (h / ".bashrc").string()}).ok();
         },
         "~/.bashrc cannot be written"},
        {"read-only ~/.bashrc",
         [](const fs::path& h) {
             write(h / ".bashrc", "export A=1\n");
             fs::permissions(h / ".bashrc", fs::perms(0444));
             return geteuid() != 0;  // root writes anyway
         },
         "~/.bashrc cannot be written"},
        {"~/.zshrc not UTF-8",
         [](const fs::path& h) {
             // 0xE9 opens a three-byte sequence in UTF-8, but a quote follows it, so the file
             // cannot be decoded.
             write(h / ".zshrc", std::string("export GREETING='caf\xe9'\n"));
             return true;
         },
         "~/.zshrc is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        // A bystander file, there so that the snapshots also cover something the script has no
        // reason to touch.
        write(home.path() / ".profile", "keep\n");
        if (!c.make(home.path())) {
            runProcess({"chattr", "-i", (home.path() / ".bashrc").string()});
            continue;
        }
        // When ~/.bashrc is the broken file, a good ~/.zshrc stands beside it. It must stay
        // unedited too, which shows that the script checks both files before it writes to either.
        if (!fs::exists(home.path() / ".zshrc")) write(home.path() / ".zshrc", "alias ll='ls -l'\n");
        // Maps every path under the home to its contents, so comparing two snapshots reveals
        // added, removed and edited files. Folders and dangling links get a fixed text because
        // they have no contents to read.
        auto snapshot = [&] {
            std::map<std::string, std::string> files;
            for (const auto& e : fs::recursive_directory_iterator(home.path()))
                files[e.path().string()] = e.is_regular_file() ? readWholeFile(e.path()) : "<not a file>";
            return files;
        };
        const auto before = snapshot();
        MoorptyAliasInstaller installer(home.path(), shippedDir());
        QCoro::waitFor(installer.install());
        ASSERT_TRUE(installer.lastError());
        const std::string log = installer.lastInstallLog().value_or("");
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_NE(log.find("nothing was changed"), std::string::npos) << log;
        const auto after = snapshot();
        EXPECT_EQ(after, before);  // no temporary file left, no wrapper installed, nothing edited
        EXPECT_FALSE(fs::exists(home.path() / ".moorpty/bin/moorpty"));
        // An immutable file cannot be deleted, so the flag has to go before the temporary home is
        // removed at the end of this round. In the other cases the flag is not set and the result
        // is ignored.
        runProcess({"chattr", "-i", (home.path() / ".bashrc").string()});
    }
}

}  // namespace
}  // namespace kh
