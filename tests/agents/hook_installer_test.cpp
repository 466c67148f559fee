// The Claude Code hook and status-line installers on a temporary home folder.

#include "agents/hooks/hook_installer.h"
#include "agents/hooks/status_line_installer.h"
#include "base/atomic_file.h"
#include "base/process_runner.h"

#include "support/log_capture.h"
#include "support/temp_home.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// What each of our entries must contain when the interpreter is plain python3. $HOME stays
// unexpanded in the settings and is resolved by the shell at run time, so the text is the same for
// any home. It has to change together with HookInstaller::hookCommand.
const std::string kCmd =
    R"(f="$HOME/.claude/hooks/moorpanel-hook.py"; [ -f "$f" ] || exit 0; exec python3 "$f")";

// A temporary home with the options both installers take. dir must be declared before home, which
// is built from it. The state file lies outside the home, so a check on .claude does not cover it.
struct InstallerHome {
    test::TempDir dir;
    fs::path home;
    explicit InstallerHome(const std::string& name = "home") : home(dir.path() / name) {
        fs::create_directories(home);
    }
    fs::path settings() const { return home / ".claude" / "settings.json"; }
    void write(const std::string& text) const {
        fs::create_directories(settings().parent_path());
        std::ofstream(settings(), std::ios::binary) << text;
    }
    // A missing file reads as "<missing>", which json() cannot parse, so a test that expects
    // settings fails with an exception.
    std::string read() const { return readWholeFile(settings()).value_or("<missing>"); }
    Json json() const { return Json::parse(read()); }
    HookInstallerOptions hookOptions() const {
        // The detector gives a bare name instead of searching, which is what makes the command
        // equal to kCmd.
        return {home, fs::path(KH_HOOK_SCRIPT), [] { return std::string("python3"); }};
    }
    StatusLineInstallerOptions lineOptions() const {
        return {home, dir.path() / "state" / "statusline-state.json"};
    }
};

// Flattens the groups of one event into its commands, in file order. Elements that are no objects
// or have no hooks are passed over, while a hook without a command is listed as "?" so that it
// still shows in a comparison.
std::vector<std::string> commandsOf(const Json& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups)
        if (g.is_object() && g.contains("hooks"))
            for (const auto& h : g["hooks"])
                out.push_back(h.value("command", std::string("?")));
    return out;
}

TEST(HookInstaller, FreshHomeGetsScriptAndAllElevenEvents) {
    InstallerHome h;
    ASSERT_TRUE(HookInstaller::installIfNeeded(h.hookOptions()).ok);
    const fs::path script = h.home / ".claude/hooks/moorpanel-hook.py";
    struct stat st {};
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(readWholeFile(script), readWholeFile(KH_HOOK_SCRIPT));
    const Json j = h.json();
    // The hook installer adds nothing but the hooks member; the status line belongs to the other
    // installer.
    ASSERT_EQ(j.size(), 1u);
    const Json& hooks = j["hooks"];
    // Counts events, not groups: PreCompact is one of the eleven and holds two groups, one per
    // matcher.
    EXPECT_EQ(hooks.size(), 11u);
    const Json hook = {{"type", "command"}, {"command", kCmd}};
    // Whole groups are compared, so an extra member would fail here. PreToolUse needs a matcher,
    // Stop must have none, and neither carries a timeout.
    EXPECT_EQ(hooks["PreToolUse"], Json::array({{{"matcher", "*"}, {"hooks", Json::array({hook})}}}));
    EXPECT_EQ(hooks["Stop"], Json::array({{{"hooks", Json::array({hook})}}}));
    EXPECT_EQ(hooks["PreCompact"].size(), 2u);
    EXPECT_EQ(hooks["PreCompact"][0]["matcher"], "auto");
    EXPECT_EQ(hooks["PreCompact"][1]["matcher"], "manual");
    EXPECT_EQ(hooks["PermissionRequest"][0]["hooks"][0]["timeout"], 86400);
    // Pretty-printed with sorted keys.
    EXPECT_EQ(h.read().substr(0, 16), "{\n  \"hooks\": {\n ");
}

// check sees the settings after the first install; the test itself compares the text after the
// second.
struct MergeCase {
    const char* name;
    std::string before;
    std::function<void(const Json&)> check;
};

TEST(HookInstaller, MergeFixturesKeepForeignEntriesAndSecondRunIsByteIdentical) {
    const std::string foreign = R"({"type":"command","command":"other-tool --hook"})";
    const std::vector<MergeCase> cases = {
        {"foreign members and groups",
         R"({"model":"opus","env":{"A":"1"},"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[)" + foreign +
             R"(]}]}})",
         [&](const Json& j) {
             EXPECT_EQ(j["model"], "opus");
             EXPECT_EQ(j["env"]["A"], "1");
             // Our entry comes in a group of its own after the foreign one. The foreign group
             // matches only Bash, so joining it would narrow what we hear about.
             EXPECT_EQ(commandsOf(j["hooks"]["PreToolUse"]),
                       (std::vector<std::string>{"other-tool --hook", kCmd}));
             EXPECT_EQ(j["hooks"]["PreToolUse"][1]["matcher"], "*");
         }},
        {"an earlier command is ours and brought up to date in its place",
         R"({"hooks":{"PreToolUse":[{"matcher":"*","hooks":[{"type":"command","command":"python ~/.claude/hooks/moorpanel-hook.py","timeout":5}]}]}})",
         [](const Json& j) {
             // The old entry is rewritten where it stands instead of getting a second one beside
             // it. Only the command is replaced; the timeout of 5 stays.
             ASSERT_EQ(j["hooks"]["PreToolUse"].size(), 1u);
             EXPECT_EQ(commandsOf(j["hooks"]["PreToolUse"]), (std::vector<std::string>{kCmd}));
             EXPECT_EQ(j["hooks"]["PreToolUse"][0]["hooks"][0]["timeout"], 5);
         }},
        {"string member replaced", R"({"hooks":{"Stop":"nonsense"}})",
         [](const Json& j) { EXPECT_EQ(commandsOf(j["hooks"]["Stop"]), (std::vector<std::string>{kCmd})); }},
        {"mixed array keeps every element",
         R"({"hooks":{"Stop":["keep me",42,{"hooks":[)" + foreign + R"(]}]}})",
         [](const Json& j) {
             // Three elements were there and our group makes four. The string and the number stay
             // in place although they are no valid groups, and commandsOf passes over them.
             ASSERT_EQ(j["hooks"]["Stop"].size(), 4u);
             EXPECT_EQ(j["hooks"]["Stop"][0], "keep me");
             EXPECT_EQ(j["hooks"]["Stop"][1], 42);
             EXPECT_EQ(commandsOf(j["hooks"]["Stop"]), (std::vector<std::string>{"other-tool --hook", kCmd}));
         }},
        {"hooks not an object", R"({"hooks":[1,2]})",
         [](const Json& j) { EXPECT_EQ(j["hooks"].size(), 11u); }},
        {"quayline skips the permission event",
         R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"python3 /x/quayline-state.py"}]}]}})",
         [](const Json& j) {
             // Ten is the usual eleven without PermissionRequest. A command naming
             // quayline-state.py under another event is enough to leave it out.
             EXPECT_FALSE(j["hooks"].contains("PermissionRequest"));
             EXPECT_EQ(j["hooks"].size(), 10u);
         }},
        {"quotes and slashes in values",
         R"({"statusLine":{"type":"command","command":"echo \"it's\" /tmp/a\\b"}})",
         [](const Json& j) { EXPECT_EQ(j["statusLine"]["command"], "echo \"it's\" /tmp/a\\b"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The home has spaces and both kinds of quotes in its name. The expected command is still
        // kCmd, because the name never gets into it.
        InstallerHome h("it's a \"home\"");
        h.write(c.before);
        ASSERT_TRUE(HookInstaller::installIfNeeded(h.hookOptions()).ok);
        const std::string first = h.read();
        c.check(Json::parse(first));
        // The second run has to recognise its own entries. If it did not, each start would append
        // another set, and the text would differ from the first.
        ASSERT_TRUE(HookInstaller::installIfNeeded(h.hookOptions()).ok);
        EXPECT_EQ(h.read(), first);
    }
}

TEST(HookInstaller, QuaylineLeavesAnEarlierPermissionEntryAndLogs) {
    InstallerHome h;
    test::LogCapture log;
    // The first run is without Quayline and registers all eleven events, PermissionRequest among
    // them.
    ASSERT_TRUE(HookInstaller::installIfNeeded(h.hookOptions()).ok);
    Json j = h.json();
    j["hooks"]["Stop"].push_back(
        Json::parse(R"({"hooks":[{"type":"command","command":"quayline-state.py"}]})"));
    h.write(j.dump());
    ASSERT_TRUE(HookInstaller::installIfNeeded(h.hookOptions()).ok);
    // Leaving out the registration does not mean removing it: the entry from the first run stays.
    EXPECT_EQ(commandsOf(h.json()["hooks"]["PermissionRequest"]), (std::vector<std::string>{kCmd}));
    // Every event it registers is there already: nothing to write.
    EXPECT_EQ(h.json(), j);
    // The log covers both runs, but the first one counts 11 events. A line with 10 could only come
    // from the second run, which must not write.
    EXPECT_FALSE(log.contains("[HookInstaller] Updated settings.json with 10 hook events"));
    EXPECT_TRUE(log.contains("[HookInstaller] Quayline detected — skipping PermissionRequest registration"));
}

// What the user wrote outside our entries, exactly as written: numbers beyond double precision,
// exponents, key order, duplicate keys, spacing, escapes.
const std::string kUserText = R"({
  "zeta": 123456789012345678901234567890,
  "alpha": 1e3,
  "model": "opus",
  "model": "sonnet",
  "env": {"B": "2", "A": "1", "PATH_\u00e9": "\/usr\/bin"},
  "list": [ 1.50, -0.0 ,true ],
  "hooks": {
    "PreToolUse": [
      {"matcher": "Bash", "hooks": [{"type": "command", "command": "other-tool --hook", "timeout": 30.0}]}
    ]
  }
})";

TEST(HookInstaller, SettingsAreEditedInPlaceAndOnlyWhenOurEntriesChange) {
    InstallerHome h;
    h.write(kUserText);
    ASSERT_TRUE(HookInstaller::installIfNeeded(h.hookOptions()).ok);
    ASSERT_TRUE(StatusLineInstaller::installIfNeeded(h.lineOptions()).ok);
    const std::string installed = h.read();
    // Everything before the hooks member is the user's text, byte for byte.
    const std::string head = kUserText.substr(0, kUserText.find("\"hooks\""));
    EXPECT_EQ(installed.substr(0, head.size()), head);
    // Searched as text because parsing would hide a change: 30.0 and 30 are equal numbers, and of
    // the two model keys a parsed document keeps just one.
    EXPECT_NE(
        installed.find(
            R"({"matcher": "Bash", "hooks": [{"type": "command", "command": "other-tool --hook", "timeout": 30.0}]})"),
        std::string::npos);
    const Json j = h.json();
    EXPECT_EQ(j["hooks"].size(), 11u);
    EXPECT_EQ(commandsOf(j["hooks"]["PreToolUse"]), (std::vector<std::string>{"other-tool --hook", kCmd}));
    EXPECT_EQ(j["statusLine"]["command"], StatusLineInstaller::wrapperCommand(h.lineOptions()));

    // The next start finds nothing to change and leaves the file alone: same file, same text.
    struct stat before {};
    // The inode number tells whether the file was replaced. An atomic write renames a new file
    // into place, so even identical text would come with another number.
    ASSERT_EQ(::stat(h.settings().c_str(), &before), 0);
    ASSERT_TRUE(HookInstaller::installIfNeeded(h.hookOptions()).ok);
    ASSERT_TRUE(StatusLineInstaller::installIfNeeded(h.lineOptions()).ok);
    struct stat after {};
    ASSERT_EQ(::stat(h.settings().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(h.read(), installed);

    // Uninstalling takes out exactly what was put in.
    ASSERT_TRUE(StatusLineInstaller::uninstall(h.lineOptions()).ok);
    ASSERT_TRUE(HookInstaller::uninstall(h.hookOptions()).ok);
    EXPECT_EQ(h.read(), kUserText + "\n");
}

TEST(HookInstaller, UnparsableSettingsAreNeverRewritten) {
    // Three ways to be unusable: cut off, valid JSON that is no object, and a comment, which JSON
    // does not allow.
    for (const std::string& bad :
         {std::string("{\"hooks\": {"), std::string("[1,2,3]"), std::string("// c\n{}")}) {
        InstallerHome h;
        h.write(bad);
        test::LogCapture log;
        const auto r = HookInstaller::installIfNeeded(h.hookOptions());
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("unparseable"), std::string::npos);
        EXPECT_EQ(h.read(), bad);
        EXPECT_FALSE(StatusLineInstaller::installIfNeeded(h.lineOptions()).ok);
        EXPECT_TRUE(log.contains(
            "[StatusLineInstaller] settings.json exists but is unparseable — aborting statusLine install"));
        EXPECT_EQ(h.read(), bad);
        // The installer stops before it writes any file of its own, so no wrapper is left behind
        // that the settings do not mention.
        EXPECT_FALSE(fs::exists(StatusLineInstaller::wrapperPath(h.lineOptions())));
        // The results are ignored here; what counts is that uninstalling does not touch the text
        // either.
        HookInstaller::uninstall(h.hookOptions());
        StatusLineInstaller::uninstall(h.lineOptions());
        EXPECT_EQ(h.read(), bad);
    }
}

TEST(HookInstaller, MissingScriptStillRegistersAndReports) {
    InstallerHome h;
    auto o = h.hookOptions();
    // Without a script there is nothing to copy, but the events are registered all the same. A
    // result that is not ok therefore does not mean the settings are unchanged. Until the script
    // is there, the registered commands end with 0.
    o.scriptResource.reset();
    const auto r = HookInstaller::installIfNeeded(o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Hook script not found in bundle");
    EXPECT_EQ(h.json()["hooks"].size(), 11u);
}

// The line that counts the events comes after the write of the settings, also when the write
// failed (here: the file the settings link to has a name too long for the temporary file of the
// atomic write, so the read works and the write does not).
TEST(HookInstaller, TheEventCountIsLoggedAfterTheWriteWhetherItWentThroughOrNot) {
    for (const bool quayline : {false, true}) {
        SCOPED_TRACE(quayline ? "beside Quayline" : "alone");
        InstallerHome h;
        // 250 characters and ".json" make 255, the longest file name common Linux file systems
        // take. The file itself can be created, but a temporary name that adds even one character
        // cannot.
        const fs::path target = h.dir.path() / (std::string(250, 'n') + ".json");
        const std::string before =
            quayline ? R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"quayline-state.py"}]}]}})"
                     : "{}";
        std::ofstream(target, std::ios::binary) << before;
        fs::create_directories(h.settings().parent_path());
        fs::create_symlink(target, h.settings());
        test::LogCapture log;
        const auto r = HookInstaller::installIfNeeded(h.hookOptions());
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("Failed to write settings.json"), std::string::npos) << r.error;
        EXPECT_EQ(readWholeFile(target), before);
        const std::string line = std::string("[HookInstaller] Updated settings.json with ") +
                                 (quayline ? "10" : "11") + " hook events";
        const auto lines = log.lines();
        // rfind with position 0 asks whether the line starts with this text, since the reason
        // after the colon varies. The counting line below is matched as a whole.
        const auto failed = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("[HookInstaller] Failed to write settings.json: ", 0) == 0;
        });
        const auto counted = std::find(lines.begin(), lines.end(), line);
        ASSERT_NE(failed, lines.end());
        // Needed before the comparison: a line that was not found sits at end(), behind all
        // others, and would pass as logged later.
        ASSERT_NE(counted, lines.end());
        EXPECT_LT(failed - lines.begin(), counted - lines.begin());
        EXPECT_EQ(log.contains("[HookInstaller] Quayline detected — skipping PermissionRequest registration"),
                  quayline);
    }
}

TEST(HookInstaller, UninstallRemovesExactlyOurGroups) {
    InstallerHome h;
    // PreToolUse has a foreign group only, while the Stop group mixes a foreign hook with our old
    // command, so both ways of sharing an event are covered.
    h.write(
        R"({"model":"x","hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"other"}]}],)"
        R"("Stop":[{"hooks":[{"type":"command","command":"other"},{"type":"command","command":"python3 ~/.claude/hooks/moorpanel-hook.py"}]}]}})");
    ASSERT_TRUE(HookInstaller::installIfNeeded(h.hookOptions()).ok);
    HookInstaller::uninstall(h.hookOptions());
    EXPECT_FALSE(fs::exists(h.home / ".claude/hooks/moorpanel-hook.py"));
    // Only the script goes; the hooks folder may hold files of other tools and stays.
    EXPECT_TRUE(fs::exists(h.home / ".claude/hooks"));
    const Json j = h.json();
    EXPECT_EQ(j["model"], "x");
    EXPECT_EQ(j["hooks"].size(), 2u);  // the other tool's hook in the mixed Stop group stays
    EXPECT_EQ(commandsOf(j["hooks"]["PreToolUse"]), (std::vector<std::string>{"other"}));
    EXPECT_EQ(commandsOf(j["hooks"]["Stop"]), (std::vector<std::string>{"other"}));

    InstallerHome bare;
    ASSERT_TRUE(HookInstaller::installIfNeeded(bare.hookOptions()).ok);
    HookInstaller::uninstall(bare.hookOptions());
    // The file that install created is kept as an empty object and not deleted.
    EXPECT_EQ(bare.json(), Json::object());

    InstallerHome none;
    HookInstaller::uninstall(none.hookOptions());
    // Uninstalling where nothing was installed must not create a settings file.
    EXPECT_FALSE(fs::exists(none.settings()));
}

TEST(StatusLineInstaller, InstallFixturesAndByteIdenticalSecondRun) {
    // No before means no settings file at all. wrapped is the command the wrapper should pass
    // reports to, absent when there is none.
    struct Case {
        const char* name;
        std::optional<std::string> before;
        bool hadStatusLine;
        std::optional<std::string> wrapped;
    };
    // The command is trimmed before it is wrapped: "  ccline --theme 'dark'\n" becomes "ccline
    // --theme 'dark'". A blank command counts as a status line but leaves nothing to wrap. A
    // string in place of the object counts as none and is replaced.
    const std::vector<Case> cases = {
        {"no settings", std::nullopt, false, std::nullopt},
        {"command with spaces and extra member",
         R"({"statusLine":{"type":"command","command":"  ccline --theme 'dark'\n","padding":2}})", true,
         "ccline --theme 'dark'"},
        {"blank command", R"({"statusLine":{"type":"command","command":"   "}})", true, std::nullopt},
        {"string member", R"({"statusLine":"echo hi"})", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerHome h;
        if (c.before) h.write(*c.before);
        const auto o = h.lineOptions();
        ASSERT_TRUE(StatusLineInstaller::installIfNeeded(o).ok);
        const Json j = h.json();
        EXPECT_EQ(j["statusLine"]["type"], "command");
        EXPECT_EQ(j["statusLine"]["command"], StatusLineInstaller::wrapperCommand(o));
        if (std::string(c.name) == "command with spaces and extra member") {
            // Only the command is exchanged; other members of the user's status line stay.
            EXPECT_EQ(j["statusLine"]["padding"], 2);
        }
        const auto state = StatusLineInstaller::loadState(o);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->hadStatusLine, c.hadStatusLine);
        EXPECT_EQ(state->wrappedCommand, c.wrapped);
        const fs::path original = o.home / ".claude/.kestreliahost/statusline-original.sh";
        EXPECT_EQ(fs::exists(original), c.wrapped.has_value());
        if (c.wrapped) {
            EXPECT_EQ(readWholeFile(original).value_or(""), "#!/bin/sh\n" + *c.wrapped + "\n");
        }
        const std::string first = h.read();
        // With the wrapper gone, the second run has to write it again without changing the
        // settings. It must also see that the command there is already ours: wrapping it again
        // would make the wrapper call itself.
        fs::remove(StatusLineInstaller::wrapperPath(o));
        ASSERT_TRUE(StatusLineInstaller::installIfNeeded(o).ok);
        EXPECT_EQ(h.read(), first);
        EXPECT_EQ(readWholeFile(StatusLineInstaller::wrapperPath(o)).value_or(""),
                  StatusLineInstaller::wrapperScript());
        EXPECT_EQ(fs::exists(original), c.wrapped.has_value());
    }
}

TEST(StatusLineInstaller, UninstallRestoresOrLeavesTheUsersCommand) {
    InstallerHome h;
    const auto o = h.lineOptions();
    h.write(R"({"statusLine":{"type":"command","command":" ccline "}})");
    ASSERT_TRUE(StatusLineInstaller::installIfNeeded(o).ok);
    StatusLineInstaller::uninstall(o);
    // The trimmed form comes back, "ccline" and not " ccline ", because the state holds the
    // trimmed command.
    EXPECT_EQ(h.json()["statusLine"]["command"], "ccline");
    EXPECT_FALSE(fs::exists(o.home / ".claude/.kestreliahost"));
    EXPECT_FALSE(fs::exists(o.stateFile));

    InstallerHome bare;
    ASSERT_TRUE(StatusLineInstaller::installIfNeeded(bare.lineOptions()).ok);
    StatusLineInstaller::uninstall(bare.lineOptions());
    // There was no status line before, so the whole member goes and no empty one is left.
    EXPECT_FALSE(bare.json().contains("statusLine"));

    InstallerHome changed;
    ASSERT_TRUE(StatusLineInstaller::installIfNeeded(changed.lineOptions()).ok);
    // The user has replaced our command since the install. Uninstall must then leave the settings
    // alone, down to the bytes.
    changed.write(R"({"statusLine":{"type":"command","command":"mine"}})");
    const std::string before = changed.read();
    StatusLineInstaller::uninstall(changed.lineOptions());
    EXPECT_EQ(changed.read(), before);
}

ProcessResult runWrapper(const std::string& command, const std::string& input, const fs::path& home) {
    ProcessOptions p;
    p.stdinData = input;
    // The wrapper finds its folder through $HOME, so this has to be the temporary home.
    p.environment["HOME"] = home.string();
    return runProcess({"/bin/sh", "-c", command}, p);
}

TEST(StatusLineInstaller, WrapperCapturesReportsAndPassesThemOn) {
    InstallerHome h("a home with 'quotes' and spaces");
    const auto o = h.lineOptions();
    h.write(R"({"statusLine":{"type":"command","command":"tr a-z A-Z"}})");
    ASSERT_TRUE(StatusLineInstaller::installIfNeeded(o).ok);
    const std::string command = h.json()["statusLine"]["command"];
    const fs::path captures = o.home / ".claude/.kestreliahost/statusline";

    // session_id appears twice, the second time with a space before the colon. The last one names
    // the capture, abc-123.json, and the file holds the report exactly as it came in, whereas the
    // user's command prints it in capitals.
    const std::string report = R"({"session_id":"old","x":1,"session_id" : "abc-123","model":"m"})";
    auto r = runWrapper(command, report, o.home);
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(r.out, "{\"SESSION_ID\":\"OLD\",\"X\":1,\"SESSION_ID\" : \"ABC-123\",\"MODEL\":\"M\"}");
    EXPECT_EQ(readWholeFile(captures / "abc-123.json").value_or(""), report);

    // An id with a slash would name a path in another folder, and a report without an id has no
    // name to be stored under. Neither is captured, yet the wrapper still ends with 0.
    for (const std::string& bad : {std::string(R"({"session_id":"a/b"})"), std::string(R"({"model":"m"})")}) {
        r = runWrapper(command, bad, o.home);
        EXPECT_TRUE(r.ok());
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(captures))
        names.push_back(e.path().filename().string());
    // The whole folder is listed, so a temporary file left over from a capture would fail this
    // check too.
    EXPECT_EQ(names, (std::vector<std::string>{"abc-123.json"}));

    // Old captures go; a failing or missing user command still exits 0.
    ASSERT_TRUE(runProcess({"touch", "-d", "10 days ago", (captures / "abc-123.json").string()}).ok());
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before the wrapper runs it. Its status 3 must not become the wrapper's own.
    std::ofstream(o.home / ".claude/.kestreliahost/statusline-original.sh") << "#!/bin/sh\nexit 3\n";
    r = runWrapper(command, R"({"session_id":"new"})", o.home);
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(fs::exists(captures / "abc-123.json"));
    EXPECT_TRUE(fs::exists(captures / "new.json"));
    // With the user's command gone there is nobody to pass the report to, so the output is empty
    // and the status still 0.
    fs::remove(o.home / ".claude/.kestreliahost/statusline-original.sh");
    r = runWrapper(command, R"({"session_id":"new"})", o.home);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kh

namespace kh {
namespace {

// Returns the permission bits, or 01000 when the path cannot be examined. That value lies outside
// the 0777 mask, so a missing file never equals an expected mode. lstat looks at the path itself
// and does not follow a link.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 01000;
}

// The captures hold the session's folder, transcript path, model and cost: whatever umask Claude
// Code runs the wrapper under (022 here), they are the user's alone, and so are our folders; the
// folders and captures an earlier version left readable are mended at the next install.
TEST(StatusLineInstaller, CapturesAndTheirFoldersAreTheUsersAlone) {
    InstallerHome h;
    const auto o = h.lineOptions();
    const fs::path app = o.home / ".claude/.kestreliahost";
    const fs::path captures = app / "statusline";
    // What an earlier version left: folders 0755, captures 0644.
    fs::create_directories(captures);
    std::ofstream(captures / "old.json") << R"({"session_id":"old"})";
    // Stands for an interrupted capture: it holds report data as well, so the install has to
    // narrow it like a finished one.
    std::ofstream(captures / "7.json.tmp") << "{";
    // The modes are set explicitly because those of newly created files depend on the umask the
    // test runs under.
    for (const fs::path& p : {app, captures})
        ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
    for (const fs::path& p : {captures / "old.json", captures / "7.json.tmp"})
        ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
    ASSERT_TRUE(StatusLineInstaller::installIfNeeded(o).ok);
    EXPECT_EQ(modeOf(app), 0700u);
    EXPECT_EQ(modeOf(captures), 0700u);
    EXPECT_EQ(modeOf(captures / "old.json"), 0600u);
    EXPECT_EQ(modeOf(captures / "7.json.tmp"), 0600u);

    const std::string command = h.json()["statusLine"]["command"];
    // The first pass uses the folders as the installer left them. In the second the wrapper has to
    // create the capture folder itself and give it the narrow mode.
    for (const bool folderGone : {false, true}) {
        SCOPED_TRACE(folderGone ? "the capture folder removed" : "the capture folder there");
        if (folderGone) fs::remove_all(captures);
        // The umask is set in the same shell, so the wrapper inherits it. Under 022 a plainly
        // created file would get 0644 and a folder 0755; the 0600 and 0700 checked below come only
        // from the wrapper narrowing them itself.
        const auto r =
            runWrapper("umask 022; " + command, R"({"session_id":"s-1","cost":{"usd":1}})", o.home);
        ASSERT_TRUE(r.ok()) << r.err;
        ASSERT_TRUE(fs::exists(captures / "s-1.json"));
        EXPECT_EQ(modeOf(captures / "s-1.json"), 0600u);
        EXPECT_EQ(modeOf(captures), 0700u);
        EXPECT_EQ(modeOf(app), 0700u);
    }
}

}  // namespace
}  // namespace kh
