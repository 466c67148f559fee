// Installed applications by desktop-file id in private XDG folders, the Exec key's quoting and
// field codes, and starting an entry: a recording program shows the exact argv it was given, and
// shell syntax in the key or in file names never runs.

#include "platform/linux/desktop_app_lookup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "base/atomic_file.h"
#include "base/text_utf8.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Argv = std::vector<std::string>;

// An output stream cannot create folders, so the parents are made first. The stream is a
// temporary: it is flushed and closed at the end of the statement, before a lookup or a started
// program reads the file. An existing file is overwritten, and a failed write is not reported.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Exec lines after the string-level escapes, with the commands they give for the files.
struct ExecCase {
    std::string exec;
    // Absolute paths as the launcher gets them; the files need not exist, since they are just
    // turned into arguments.
    std::vector<std::string> files;
    // One argv per program to start, or nullopt when the whole line is refused. A refused line is
    // thus distinct from a command without arguments.
    std::optional<std::vector<Argv>> commands;
};

TEST(DesktopEntryExec, FieldCodesAndQuotingFollowTheDesktopEntryRules) {
    // The braces of the last column nest as optional, list of runs, argv. The URL codes
    // percent-encode the UTF-8 bytes of a path: in "/tmp/a b;c.txt" the space becomes %20 and the
    // semicolon %3B, while é is two bytes and becomes %C3%A9.
    const std::vector<ExecCase> cases{
        {"app %f", {"/tmp/a b.txt"}, {{{"app", "/tmp/a b.txt"}}}},
        {"app %f", {"/x/1", "/x/2"}, {{{"app", "/x/1"}, {"app", "/x/2"}}}},  // one run per file
        {"app %F", {"/x/1", "/x/2"}, {{{"app", "/x/1", "/x/2"}}}},
        {"app %u", {"/tmp/a b;c.txt"}, {{{"app", "file:///tmp/a%20b%3Bc.txt"}}}},
        {"app %U --new", {"/x/1", "/x/é"}, {{{"app", "file:///x/1", "file:///x/%C3%A9", "--new"}}}},
        {"app %f", {}, {{{"app"}}}},  // no file: the argument goes away
        {"app --file=%f", {}, {{{"app", "--file="}}}},
        {"app %F %U", {}, {{{"app"}}}},
        {"app %i", {}, {{{"app", "--icon", "viewer-icon"}}}},
        {"app --name=%c %k", {}, {{{"app", "--name=Viewer", "/apps/viewer.desktop"}}}},
        {"app 100%% %d %D %n %N %v %m x", {}, {{{"app", "100%", "x"}}}},  // deprecated codes dropped
        {"  app   a  ", {}, {{{"app", "a"}}}},
        {R"("/opt/my app/bin" "a \"q\" \$HOME \`id\` \\n" --x="1 2")",
         {},
         {{{"/opt/my app/bin", R"(a "q" $HOME `id` \n)", "--x=1 2"}}}},
        {R"(app "" "100%%")", {}, {{{"app", "", "100%"}}}},
        // Invalid lines are never run.
        {"app ; touch /tmp/x", {}, std::nullopt},
        {"app $(id)", {}, std::nullopt},
        {"app `id`", {}, std::nullopt},
        {"app | tee x", {}, std::nullopt},
        {"app > out", {}, std::nullopt},
        {"app && x", {}, std::nullopt},
        {"app 'single quoted'", {}, std::nullopt},
        {"app ~/file", {}, std::nullopt},
        {"app *.txt", {}, std::nullopt},
        {R"(app \"x)", {}, std::nullopt},
        {R"(app "unterminated)", {}, std::nullopt},
        {R"(app "a $HOME")", {}, std::nullopt},  // unescaped inside quotes
        {R"(app "a `id`")", {}, std::nullopt},
        {R"(app "a \q")", {}, std::nullopt},
        {R"(app "%f")", {"/x"}, std::nullopt},  // field codes have no place inside quotes
        {"app %x", {}, std::nullopt},
        {"app %", {}, std::nullopt},
        {"app x%F", {}, std::nullopt},  // %F, %U and %i stand alone
        {"app --icon=%i", {}, std::nullopt},
        {"", {}, std::nullopt},
        {"%f", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // These three fields feed the codes that do not depend on files: %c gives the name, %i
        // gives two arguments ("--icon" and the icon), and %k gives the path of the entry file.
        DesktopAppEntry e;
        e.name = "Viewer";
        e.icon = "viewer-icon";
        e.file = "/apps/viewer.desktop";
        e.exec = c.exec;
        EXPECT_EQ(desktopExecCommands(e, c.files), c.commands) << c.exec;
    }
}

TEST(DesktopEntryExec, TheEntryFileIsReadWithItsStringEscapesAndOnlyItsMainGroup) {
    // Three layers of escaping lie on top of each other here. After the C++ literal the file holds
    // "C:\\\\dir", "\\$x" and \s; the string escapes of the file format halve the backslashes and
    // turn \s into a space; the quoting rules of Exec then halve them again.
    const auto e = parseDesktopAppEntry(
        "# comment\n"
        "[Desktop Entry]\n"
        "Type = Application\n"
        "Name=Viewer\n"
        "Name[de]=Betrachter\n"
        "Exec=viewer \"C:\\\\\\\\dir\" \"\\\\$x\"\\sy\n"
        "Icon=viewer\n"
        "StartupWMClass=ViewerWin\n"
        "NoDisplay=true\n"
        "Path=/srv/data\n"
        "\n"
        "[Desktop Action new]\n"
        "Exec=viewer --new\n"
        "Hidden=true\n");
    ASSERT_TRUE(e);
    // The localized Name[de] comes after the plain key and must not replace it.
    EXPECT_EQ(e->name, "Viewer");
    // The state between the two unescaping steps: \$ is still escaped, because removing that
    // backslash is the task of the Exec parser. Doing both steps at once would leave a bare $
    // inside quotes, which makes a line invalid.
    EXPECT_EQ(e->exec, R"(viewer "C:\\dir" "\$x" y)");
    EXPECT_TRUE(e->noDisplay);
    // Hidden=true stands in the action group. If keys of later groups leaked into the entry, it
    // would count as deleted and its Exec would be "viewer --new".
    EXPECT_FALSE(e->hidden);
    EXPECT_EQ(e->startupWMClass, "ViewerWin");
    EXPECT_EQ(e->workingDirectory, "/srv/data");
    // Second step on the same text: "C:\\dir" becomes C:\dir and "\$x" becomes a literal $x, with
    // no variable looked up.
    EXPECT_EQ(desktopExecCommands(*e, {}), (std::vector<Argv>{{"viewer", R"(C:\dir)", "$x", "y"}}));

    // The group is right, but a link has no program to start, so it gives no entry.
    EXPECT_FALSE(parseDesktopAppEntry("[Desktop Entry]\nType=Link\nURL=https://example.org\n"));
    EXPECT_FALSE(parseDesktopAppEntry("Type=Application\nExec=x\n"));  // no group
}

// Private data folders: $XDG_DATA_HOME (through TempHome) and two folders in $XDG_DATA_DIRS.
class DesktopAppFolders : public ::testing::Test {
protected:
    DesktopAppFolders() {
        // The value is copied before setenv, which may invalidate the pointer that getenv
        // returned. The members are already built when this body runs, so sys1() and sys2() can
        // use home_.
        if (const char* d = std::getenv("XDG_DATA_DIRS")) savedDirs_ = d;
        ::setenv("XDG_DATA_DIRS", (sys1() + ":" + sys2() + ":relative/share").c_str(), 1);
        // The recorder writes into this folder without creating it, so it has to exist before the
        // first launch.
        fs::create_directories(out());
        // Records its working folder and arguments, NUL-separated, into out/<pid>.args, after
        // writing to its standard streams a while after its start (a pipe nobody reads any more
        // would end it there).
        write(recorder(),
              "#!/bin/sh\n"
              "sleep 0.4; echo started; echo started >&2\n"
              "out=\"${0%/*}/out\"\n"
              "printf '%s\\0' \"$(pwd)\" \"$@\" > \"$out/.$$\" && mv \"$out/.$$\" \"$out/$$.args\"\n");
        // A newly written file has no execute permission, and without it the script could not be
        // started.
        fs::permissions(recorder(), fs::perms::owner_all);
    }
    // Puts the variable back as it was, and removes it if it was not set before, as an empty value
    // is not the same as none. Tests running later in the same process depend on this.
    ~DesktopAppFolders() override {
        if (savedDirs_)
            ::setenv("XDG_DATA_DIRS", savedDirs_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_DIRS");
    }
    std::string sys1() const { return (home_.path() / "sys1").string(); }
    std::string sys2() const { return (home_.path() / "sys2").string(); }
    fs::path userApps() const { return home_.path() / ".local/share/applications"; }
    fs::path out() const { return home_.path() / "out"; }
    fs::path recorder() const { return home_.path() / "rec order"; }  // a space: must be quoted
    // The extra text goes after the Exec line and must end with a newline if more is appended.
    // Tests that need another command append a second Exec key and rely on the later one taking
    // effect.
    std::string app(const std::string& name, const std::string& extra = {}) const {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=sh -c true\n" + extra;
    }

    // The argv lists recorded so far (each starts with the working folder).
    std::vector<Argv> recorded() const {
        std::vector<Argv> runs;
        std::error_code ec;
        // The listing runs while recorders may still be adding files, so errors end the loop
        // through the error code instead of throwing.
        for (fs::directory_iterator it(out(), ec), end; !ec && it != end; it.increment(ec)) {
            // The recorder first writes to a name such as ".1234", which has no extension, and
            // renames it when complete. Skipping other names therefore means that a half-written
            // list is not read.
            if (it->path().extension() != ".args") continue;
            const auto text = readWholeFile(it->path());
            if (!text) continue;
            Argv argv;
            std::size_t at = 0;
            // Each argument ends with a NUL, so empty arguments and ones with spaces or newlines
            // survive: "/h", "" and "x" are stored as "/h\0\0x\0" and come back as three strings.
            // The body moves the start past the NUL before the next search.
            for (auto nul = text->find('\0'); nul != std::string::npos; nul = text->find('\0', at)) {
                argv.push_back(text->substr(at, nul - at));
                at = nul + 1;
            }
            runs.push_back(argv);
        }
        // Folder order and process ids say nothing about the arguments, so sorting is what lets
        // tests compare runs by index.
        std::sort(runs.begin(), runs.end());
        return runs;
    }
    // Returns what is there even after the time limit, so callers must check the size before they
    // index the result.
    std::vector<Argv> waitForRuns(std::size_t n) const {
        test::waitUntil([&] { return recorded().size() >= n; }, 10s);
        return recorded();
    }

    test::TempHome home_;
    // Empty when the variable was not set at all.
    std::optional<std::string> savedDirs_;
};

TEST_F(DesktopAppFolders, IdsComeFromTheFirstFolderAndSubfoldersJoinWithADash) {
    write(userApps() / "dup.desktop", app("User copy"));
    write(fs::path(sys1()) / "applications/dup.desktop", app("System copy"));
    // The subfolder joins the id, giving "kde-editor", the same id as the flat file in the second
    // system folder. The first system folder is searched earlier, so this one wins.
    write(fs::path(sys1()) / "applications/kde/editor.desktop", app("Editor"));
    write(fs::path(sys2()) / "applications/org.example.Viewer.desktop", app("Viewer"));
    write(fs::path(sys2()) / "applications/kde-editor.desktop", app("Shadowed editor"));
    write(fs::path(sys2()) / "applications/menuless.desktop", app("Menuless", "NoDisplay=true\n"));
    write(fs::path(sys2()) / "applications/readme.txt", "not an entry");

    // The user's folder leads, then the system ones in the order of the variable. The relative
    // path set by the fixture is dropped.
    EXPECT_EQ(desktopApplicationFolders(),
              (std::vector<fs::path>{userApps(), fs::path(sys1()) / "applications",
                                     fs::path(sys2()) / "applications"}));
    const auto dup = findDesktopApp("dup");
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->name, "User copy");
    EXPECT_EQ(dup->file, userApps() / "dup.desktop");
    // The id may be given with its suffix, but the entry found carries the id without it.
    const auto editor = findDesktopApp("kde-editor.desktop");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->name, "Editor");
    EXPECT_EQ(editor->id, "kde-editor");
    ASSERT_TRUE(findDesktopApp("org.example.Viewer"));
    const auto menuless = findDesktopApp("menuless");  // out of menus, still started by id
    ASSERT_TRUE(menuless);
    EXPECT_TRUE(menuless->noDisplay);

    // An id is compared, never followed as a path.
    for (const std::string id :
         {"kde/editor", "../sys2/applications/org.example.Viewer", "editor", "", ".desktop", "DUP", "readme"})
        EXPECT_FALSE(findDesktopApp(id)) << id;

    // A multiset keeps repeats, so a shadowed copy listed beside the winning one would make the
    // comparison fail.
    std::multiset<std::string> ids;
    for (const auto& e : installedDesktopApps())
        ids.insert(e.id);
    EXPECT_EQ(ids, (std::multiset<std::string>{"dup", "kde-editor", "org.example.Viewer", "menuless"}));
}

TEST_F(DesktopAppFolders, FolderLinksAreFollowedButNoFolderIsListedTwiceThroughThem) {
    // Twenty links to the folder itself (each followed four levels deep, they once made a lookup
    // take 18 s), a cycle of links between two folders, and a link to a folder of entries elsewhere.
    write(userApps() / "app.desktop", app("App"));
    for (int i = 0; i < 20; ++i)
        fs::create_directory_symlink(".", userApps() / ("self" + std::to_string(i)));
    const fs::path apps1 = fs::path(sys1()) / "applications";
    write(apps1 / "a/x.desktop", app("X"));
    write(apps1 / "b/y.desktop", app("Y"));
    // A relative link target is resolved from the folder that holds the link, so "../b" in a/
    // leads to its sibling b/.
    fs::create_directory_symlink("../b", apps1 / "a/to-b");
    fs::create_directory_symlink("../a", apps1 / "b/to-a");
    write(home_.path() / "elsewhere/tool.desktop", app("Tool"));
    // The link below needs its parent folder to exist already.
    fs::create_directories(fs::path(sys2()) / "applications");
    fs::create_directory_symlink(home_.path() / "elsewhere", fs::path(sys2()) / "applications/linked");

    std::multiset<std::string> ids;
    for (const auto& e : installedDesktopApps())
        ids.insert(e.id);
    // Each real folder once; of the cycle, the folder first reached through its link once more
    // (which one depends on the listing order).
    EXPECT_EQ(ids.size(), 5u) << ::testing::PrintToString(ids);
    for (const char* id : {"app", "a-x", "b-y", "linked-tool"})
        EXPECT_EQ(ids.count(id), 1u) << id;
    // Whether a/ or b/ is read first decides which of the two ids appears. Their sum is checked
    // because the order of a folder listing is unspecified.
    EXPECT_EQ(ids.count("a-to-b-y") + ids.count("b-to-a-x"), 1u);
    const auto tool = findDesktopApp("linked-tool");
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->name, "Tool");
    // The link leads back to the folder being listed, so it adds no second id for the same file.
    EXPECT_FALSE(findDesktopApp("self0-app"));
}

TEST_F(DesktopAppFolders, NamesThatAreNotUtf8GiveNoIdAndANameIsRepaired) {
    // The byte E9 is é in Latin-1, but in UTF-8 it starts a longer sequence, and a dot or slash
    // cannot continue it. A bad byte in a file or folder name spoils the id; the third file has a
    // valid name and a bad byte just in its Name key.
    write(userApps() / "caf\xe9.desktop", app("Cafe"));
    write(userApps() / "k\xe9/editor.desktop", app("Editor"));
    write(userApps() / "café.desktop", app("Caf\xe9 Latin-1"));
    std::vector<std::string> ids;
    for (const auto& e : installedDesktopApps()) {
        ids.push_back(e.id);
        EXPECT_TRUE(utf8::isValid(e.name)) << e.id;
    }
    EXPECT_EQ(ids, std::vector<std::string>{"café"});
    EXPECT_FALSE(findDesktopApp("caf\xe9"));
    const auto cafe = findDesktopApp("café");
    ASSERT_TRUE(cafe);
    // The one bad byte becomes one replacement character and the rest of the name stays.
    EXPECT_EQ(cafe->name, "Caf\uFFFD Latin-1");
}

TEST_F(DesktopAppFolders, HiddenEntriesAndMissingTryExecProgramsAreNotInstalled) {
    // The user's deleted copy hides the system's entry of the same id.
    write(userApps() / "gone.desktop", "[Desktop Entry]\nHidden=true\n");
    write(fs::path(sys1()) / "applications/gone.desktop", app("Gone"));
    // A bare program name is searched for, an absolute path is checked directly, and a path with a
    // slash that is not absolute is refused, even though bin/sh may exist from some folder.
    write(fs::path(sys1()) / "applications/absent.desktop", app("Absent", "TryExec=kh-no-such-program\n"));
    write(fs::path(sys1()) / "applications/absent2.desktop", app("Absent", "TryExec=/nonexistent/bin/x\n"));
    write(fs::path(sys1()) / "applications/relative.desktop", app("Relative", "TryExec=bin/sh\n"));
    write(fs::path(sys1()) / "applications/present.desktop", app("Present", "TryExec=sh\n"));
    write(fs::path(sys1()) / "applications/link.desktop", "[Desktop Entry]\nType=Link\nURL=x\n");

    for (const char* id : {"gone", "absent", "absent2", "relative", "link"})
        EXPECT_FALSE(findDesktopApp(id)) << id;
    EXPECT_TRUE(findDesktopApp("present"));
    std::set<std::string> ids;
    for (const auto& e : installedDesktopApps())
        ids.insert(e.id);
    EXPECT_EQ(ids, (std::set<std::string>{"present"}));
}

TEST_F(DesktopAppFolders, LaunchingPassesEachArgumentAsItIsAndNeverThroughAShell) {
    // A marker file: it would appear if any of the embedded touch commands were executed.
    const std::string pwned = (home_.path() / "pwned").string();
    // The second argument has four backslashes in this literal, two in the file and one after the
    // string escapes; the Exec quoting then leaves a plain "$(touch ...)" as text.
    const std::string exec = "Exec=\"" + recorder().string() + "\" \"x;touch " + pwned + "\" \"\\\\$(touch " +
                             pwned + ")\" %F --name=%c\n";
    write(userApps() / "recorder.desktop", app("Rec", "Path=" + home_.path().string() + "\n") + exec);
    const auto entry = findDesktopApp("recorder");
    ASSERT_TRUE(entry);
    // File names are data from outside the entry, so they carry shell syntax of their own, and %F
    // must pass each as one argument.
    const std::vector<std::string> files{home_.path().string() + "/a b$(touch " + pwned + ").txt",
                                         home_.path().string() + "/c`touch " + pwned + "`;|&.txt"};
    ASSERT_TRUE(launchDesktopApp(*entry, files));
    const auto runs = waitForRuns(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (Argv{home_.path().string(), "x;touch " + pwned, "$(touch " + pwned + ")", files[0],
                             files[1], "--name=Rec"}));
    // Checked after the run has been recorded, when a shell in between would already have done its
    // work.
    EXPECT_FALSE(fs::exists(pwned));
}

TEST_F(DesktopAppFolders, ASingleFileCodeStartsOneProgramPerFile) {
    write(userApps() / "each.desktop", app("Each") + "Exec=\"" + recorder().string() + "\" --open %u\n");
    const auto entry = findDesktopApp("each");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(launchDesktopApp(*entry, {"/srv/one", "/srv/two"}));
    const auto runs = waitForRuns(2);
    ASSERT_EQ(runs.size(), 2u);
    // The first item is the working folder, which this entry does not set, so it is left out of
    // the comparison.
    EXPECT_EQ(std::vector<std::string>(runs[0].begin() + 1, runs[0].end()),
              (Argv{"--open", "file:///srv/one"}));
    EXPECT_EQ(std::vector<std::string>(runs[1].begin() + 1, runs[1].end()),
              (Argv{"--open", "file:///srv/two"}));
}

TEST_F(DesktopAppFolders, AnInvalidOrMissingProgramStartsNothing) {
    const std::string pwned = (home_.path() / "pwned").string();
    // The first three lines break the Exec syntax. The others parse, but name a program that
    // cannot be found, one that looks like a shell option, and one given by a relative path.
    const std::vector<std::string> bad{
        "Exec=\"" + recorder().string() + "\" ; touch " + pwned + "\n",
        "Exec=\"" + recorder().string() + "\" $(touch " + pwned + ")\n",
        "Exec=\"" + recorder().string() + "\" \"`touch " + pwned + "`\"\n",
        "Exec=kh-no-such-program %f\n",
        "Exec=-c \"touch " + pwned + "\"\n",
        "Exec=relative/program\n",
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        const std::string id = "bad" + std::to_string(i);
        write(userApps() / (id + ".desktop"), app("Bad") + bad[i]);
        const auto entry = findDesktopApp(id);
        // The lookup still returns these entries; it is the launch that refuses them.
        ASSERT_TRUE(entry) << bad[i];
        EXPECT_FALSE(launchDesktopApp(*entry)) << bad[i];
    }
    // A run that was started would have recorded itself by now.
    write(userApps() / "good.desktop", app("Good") + "Exec=\"" + recorder().string() + "\"\n");
    ASSERT_TRUE(launchDesktopApp(*findDesktopApp("good")));
    // Exactly one run, the good one: a recorder started by a bad line began earlier and would be
    // counted too.
    EXPECT_EQ(waitForRuns(1).size(), 1u);
    EXPECT_FALSE(fs::exists(pwned));
}

}  // namespace
}  // namespace kh
