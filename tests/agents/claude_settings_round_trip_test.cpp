// The Claude Code settings as a user lives with them: installed, changed by the user or by a lost
// file, uninstalled; the registered commands run through /bin/sh -c the way Claude Code runs them,
// also under home folders with awkward names.

#include "agents/hooks/hook_installer.h"
#include "agents/hooks/status_line_installer.h"
#include "base/atomic_file.h"
#include "base/process_runner.h"

#include "hook_socket_test_util.h"
#include "support/temp_home.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A temporary home plus the paths and installer options that belong to it. dir must stay declared
// before home, because members are initialised in declaration order and home is built from
// dir.path(). The state file of the status line lies beside the home, not in it, so a case can
// delete it without touching .claude.
struct SettingsHome {
    test::TempDir dir;
    fs::path home;
    explicit SettingsHome(const std::string& name = "home") : home(dir.path() / name) {
        fs::create_directories(home);
    }
    fs::path settings() const { return home / ".claude" / "settings.json"; }
    fs::path script() const { return home / ".claude" / "hooks" / "moorpanel-hook.py"; }
    void write(const std::string& text) const {
        fs::create_directories(settings().parent_path());
        std::ofstream(settings(), std::ios::binary) << text;
    }
    // The fallback text is not valid JSON, so json() throws when the settings are missing instead
    // of handing a test an empty document.
    std::string read() const { return readWholeFile(settings()).value_or("<missing>"); }
    Json json() const { return Json::parse(read()); }
    // The interpreter is a fixed answer rather than a search, so the registered command has the
    // same text wherever the test runs.
    HookInstallerOptions hookOptions() const {
        return {home, fs::path(KH_HOOK_SCRIPT), [] { return std::string("/usr/bin/python3"); }};
    }
    StatusLineInstallerOptions lineOptions() const {
        return {home, dir.path() / "state" / "statusline-state.json"};
    }
    // An ASSERT returns only from this function: when the hooks fail to install, the status line
    // is skipped but the calling test goes on with a recorded failure.
    void install() const {
        ASSERT_TRUE(HookInstaller::installIfNeeded(hookOptions()).ok);
        ASSERT_TRUE(StatusLineInstaller::installIfNeeded(lineOptions()).ok);
    }
    // Undoes install() in reverse order. EXPECT is used so that the hooks are still taken out when
    // the status line part has failed.
    void uninstall() const {
        EXPECT_TRUE(StatusLineInstaller::uninstall(lineOptions()).ok);
        EXPECT_TRUE(HookInstaller::uninstall(hookOptions()).ok);
    }
    // Every registered command of ours, event by event.
    std::vector<std::pair<std::string, std::string>> ourCommands() const {
        // Gives one pair per entry, so an event with two groups appears twice. The settings must
        // hold a hooks object, since operator[] on a const Json does not create a missing key. An
        // entry without a command counts as not ours.
        std::vector<std::pair<std::string, std::string>> out;
        const Json j = json();
        for (const auto& [event, groups] : j["hooks"].items())
            for (const auto& g : groups)
                for (const auto& h : g["hooks"])
                    if (HookInstaller::isOurCommand(h.value("command", "")))
                        out.emplace_back(event, h["command"]);
        return out;
    }
};

// As Claude Code runs a hook or the status line: /bin/sh -c, the payload on standard input.
ProcessResult runShell(const std::string& command, const fs::path& home, const std::string& input,
                       const std::string& socketPath = "/nonexistent/kh-hook.sock") {
    ProcessOptions p;
    p.stdinData = input;
    p.timeout = std::chrono::seconds(30);
    // The registered commands spell their paths from $HOME, so it has to name the temporary home
    // and not the home of whoever runs the test.
    p.environment["HOME"] = home.string();
    // The default path does not exist, so the script reaches no server unless a test passes the
    // path of its own fixture.
    p.environment["KESTRELIA_HOOK_SOCKET"] = socketPath;
    return runProcess({"/bin/sh", "-c", command}, p);
}

// The event name is pasted into the JSON as it is, so it must need no escaping. The tool members
// are the same whatever the event.
std::string payloadFor(const std::string& event) {
    return R"({"hook_event_name":")" + event +
           R"(","session_id":"0b0e3c1a-5a43-4c7e-9d0e-2f6f0c6f8a11","cwd":"/tmp","tool_name":"Bash",)"
           R"("tool_input":{"command":"ls"},"tool_use_id":"toolu_rt"})";
}

// Ends without a newline on purpose of the comparisons below, which expect kPlain + "\n" after a
// round trip. Its status line command prints "mine", which shows whether the wrapper still reaches
// it.
const std::string kPlain = R"({
  "model": "opus",
  "permissions": {"defaultMode": "default"},
  "statusLine": {"type": "command", "command": "echo mine", "padding": 0}
})";

// Each case starts from kPlain in a new home, installs both parts, lets its own step change
// something, uninstalls both and compares what is left with what the user should have.
TEST(ClaudeSettingsRoundTrip, EachWayOfLivingWithTheSettingsEndsWithTheUsersOwn) {
    const Json userHook = {{"type", "command"}, {"command", "my-audit --pre"}};
    struct Case {
        const char* name;
        std::function<void(const SettingsHome&)> between;  // what happens while installed
        std::function<Json()> expected;                    // the settings after uninstall
        // False where the case itself rewrites the file with dump(2): the spacing of kPlain is
        // lost then, and only the parsed content can be compared.
        bool byteForByte;
    };
    const std::vector<Case> cases = {
        {"plain file", [](const SettingsHome&) {}, [] { return Json::parse(kPlain); }, true},
        {"a user hook in our group",
         [&](const SettingsHome& h) {
             // The "*" group of PreToolUse is the one the installer made, so the user's hook now
             // sits in the same hooks array as ours.
             Json j = h.json();
             for (auto& g : j["hooks"]["PreToolUse"])
                 if (g["matcher"] == "*") g["hooks"].push_back(userHook);
             h.write(j.dump(2));
         },
         [&] {
             // Only our entry leaves the shared group: the group stays with its matcher for the
             // user's hook, while the events that held nothing but our entries disappear.
             Json j = Json::parse(kPlain);
             j["hooks"]["PreToolUse"] = Json::array({{{"matcher", "*"}, {"hooks", Json::array({userHook})}}});
             return j;
         },
         false},
        {"the state file gone",
         [](const SettingsHome& h) {
             // After this the settings name our wrapper and the state no longer says what it
             // wraps. The second install must not take the wrapper for the user's command; the
             // output "mine" shows that echo mine is still what runs.
             ASSERT_TRUE(fs::remove(h.lineOptions().stateFile));
             // The next start still passes reports on to the user's own command.
             h.install();
             const auto r = runShell(h.json()["statusLine"]["command"], h.home, R"({"session_id":"s1"})");
             EXPECT_EQ(r.exitCode, 0) << r.err;
             EXPECT_EQ(r.out, "mine\n");
         },
         [] { return Json::parse(kPlain); }, true},
        {"the state file gone at uninstall",
         [](const SettingsHome& h) { ASSERT_TRUE(fs::remove(h.lineOptions().stateFile)); },
         [] { return Json::parse(kPlain); }, true},
        {"the script gone",
         [](const SettingsHome& h) {
             // python3 exits with 2 when it cannot open its script. The registered command
             // therefore tests for the file first and leaves with 0, printing nothing.
             ASSERT_TRUE(fs::remove(h.script()));
             // Claude Code takes status 2 as "block": every event must still go through.
             for (const auto& [event, command] : h.ourCommands()) {
                 const auto r = runShell(command, h.home, payloadFor(event));
                 EXPECT_EQ(r.exitCode, 0) << event << ": " << r.err;
                 EXPECT_EQ(r.out, "") << event;
             }
         },
         [] { return Json::parse(kPlain); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsHome h;
        h.write(kPlain);
        h.install();
        EXPECT_EQ(h.ourCommands().size(), 12u);  // eleven events, PreCompact twice
        c.between(h);
        h.uninstall();
        // Json objects compare without regard to key order or spacing; the check on the text below
        // is the stricter one.
        EXPECT_EQ(h.json(), c.expected());
        if (c.byteForByte) {
            EXPECT_EQ(h.read(), kPlain + "\n");
        }
        EXPECT_FALSE(fs::exists(h.script()));
        EXPECT_FALSE(fs::exists(h.home / ".claude/.kestreliahost"));
    }
}

// The settings are reached through a relative link, which resolves from .claude to home/dotfiles.
// Install and uninstall must write to the file behind it: renaming a new file over the link would
// leave a plain file there and the dotfile unchanged.
TEST(ClaudeSettingsRoundTrip, ADotfilesLinkStaysALinkAndComesBackByteForByte) {
    SettingsHome h;
    const fs::path dotfiles = h.home / "dotfiles" / "claude-settings.json";
    fs::create_directories(dotfiles.parent_path());
    std::ofstream(dotfiles, std::ios::binary) << kPlain;
    fs::create_directories(h.settings().parent_path());
    fs::create_symlink("../dotfiles/claude-settings.json", h.settings());
    h.install();
    EXPECT_TRUE(fs::is_symlink(h.settings()));
    EXPECT_EQ(h.ourCommands().size(), 12u);
    h.uninstall();
    EXPECT_TRUE(fs::is_symlink(h.settings()));
    // Read from the dotfile itself, so the check holds only if the writes went through the link.
    EXPECT_EQ(readWholeFile(dotfiles).value_or(""), kPlain + "\n");
}

TEST(ClaudeSettingsRoundTrip, RegisteredCommandsRunTheScriptAndEndWithZero) {
    test::ServerFixture server;
    SettingsHome h;
    h.install();
    const auto commands = h.ourCommands();
    ASSERT_FALSE(commands.empty());
    for (const auto& [event, command] : commands) {
        EXPECT_NE(command.find("/usr/bin/python3"), std::string::npos) << command;
        // Every command gets a PreToolUse payload, also the one registered for PermissionRequest,
        // so the server has no permission request to hold until somebody answers it.
        const auto r = runShell(command, h.home, payloadFor("PreToolUse"), server.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    // Status 0 alone does not prove delivery, because a command also ends with 0 when its script
    // is missing. One event per command has to arrive at the server.
    EXPECT_TRUE(server.sink.waitFor(commands.size()));
}

TEST(ClaudeSettingsRoundTrip, EntriesOfAnEarlierVersionAreOursToUpgradeAndRemove) {
    const std::string old = "python3 ~/.claude/hooks/moorpanel-hook.py";
    // Stop holds our old command alone, while PermissionRequest holds it in one group with the
    // user's "mine". The two show what happens to a group that is only ours and to a shared one.
    const std::string before =
        R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":")" + old +
        R"("}]}],"PermissionRequest":[{"matcher":"*","hooks":[{"type":"command","command":")" + old +
        R"(","timeout":86400},{"type":"command","command":"mine"}]}]}})";
    {
        SettingsHome h;
        h.write(before);
        ASSERT_TRUE(HookInstaller::installIfNeeded(h.hookOptions()).ok);
        const Json j = h.json();
        const std::string now = HookInstaller::hookCommand(h.hookOptions());
        // One group means the old entry was rewritten where it stood and no second one was added.
        // Only the command changes: the timeout of 86400 and the neighbour "mine" keep their
        // places.
        ASSERT_EQ(j["hooks"]["Stop"].size(), 1u);
        EXPECT_EQ(j["hooks"]["Stop"][0]["hooks"][0]["command"], now);
        ASSERT_EQ(j["hooks"]["PermissionRequest"].size(), 1u);
        EXPECT_EQ(j["hooks"]["PermissionRequest"][0]["hooks"][0]["command"], now);
        EXPECT_EQ(j["hooks"]["PermissionRequest"][0]["hooks"][0]["timeout"], 86400);
        EXPECT_EQ(j["hooks"]["PermissionRequest"][0]["hooks"][1]["command"], "mine");
        // Two events were there before, and the install adds the other nine.
        EXPECT_EQ(j["hooks"].size(), 11u);
    }
    {
        // Beside Quayline the permission event is not registered, but one of ours is still upgraded.
        SettingsHome h;
        Json j = Json::parse(before);
        j["hooks"]["Stop"].push_back(
            {{"hooks", Json::array({{{"type", "command"}, {"command", "quayline-state.py"}}})}});
        h.write(j.dump());
        ASSERT_TRUE(HookInstaller::installIfNeeded(h.hookOptions()).ok);
        EXPECT_EQ(h.json()["hooks"]["PermissionRequest"][0]["hooks"][0]["command"],
                  HookInstaller::hookCommand(h.hookOptions()));
    }
    {
        SettingsHome h;
        h.write(before);
        // Nothing was installed in this home first, so uninstall has to know the old command text
        // by itself. Stop goes as a whole; the PermissionRequest group keeps its matcher and
        // "mine".
        ASSERT_TRUE(HookInstaller::uninstall(h.hookOptions()).ok);
        EXPECT_EQ(h.json(), Json::parse(R"({"hooks":{"PermissionRequest":[{"matcher":"*","hooks":[)"
                                        R"({"type":"command","command":"mine"}]}]}})"));
    }
}

TEST(ClaudeSettingsRoundTrip, UninstallKeepsTheScriptWhileTheSettingsCannotBeRewritten) {
    SettingsHome h;
    h.install();
    // A settings file that cannot be used now may still hold our entries: they keep their script.
    fs::remove(h.settings());
    // A folder at the settings path can be neither read as a file nor replaced by one, and that
    // holds for root too, whom permission bits would not stop.
    fs::create_directories(h.settings());
    EXPECT_FALSE(HookInstaller::uninstall(h.hookOptions()).ok);
    EXPECT_TRUE(fs::exists(h.script()));
}

// Homes whose names a shell or a JSON writer could get wrong.
const std::vector<std::pair<const char*, std::string>> kOddHomes = {
    {"space", "my home"},
    {"newline", "line\nbreak"},
    {"quotes", "it's \"here\""},
    {"dollar", "$HOME$(id)`x`"},
    {"non-UTF-8 byte", std::string("caf\xe9")},
};

TEST(ClaudeSettingsRoundTrip, CommandsReachTheirFilesUnderOddHomes) {
    for (const auto& [label, name] : kOddHomes) {
        SCOPED_TRACE(label);
        test::ServerFixture server;
        SettingsHome h(name);
        // An interpreter inside the home (as a version manager puts it) is spelled from $HOME too.
        fs::create_directories(h.home / "py/bin");
        fs::create_symlink("/usr/bin/python3", h.home / "py/bin/python3");
        auto hooks = h.hookOptions();
        // The interpreter lies under the home here, so its path would carry the odd name into the
        // command if it were written out in full.
        hooks.detectPython = [&] { return (h.home / "py/bin/python3").string(); };
        // tr makes the pass-through visible: the report comes back in capitals, so the output must
        // have gone through the user's command.
        h.write(R"({"statusLine":{"type":"command","command":"tr a-z A-Z"}})");
        ASSERT_TRUE(HookInstaller::installIfNeeded(hooks).ok);
        ASSERT_TRUE(StatusLineInstaller::installIfNeeded(h.lineOptions()).ok);
        const Json j = h.json();  // parses: the file is UTF-8 whatever the home is called

        const std::string command = j["hooks"]["Stop"][0]["hooks"][0]["command"];
        // The quotes around $HOME keep a name with spaces or a newline in one word, and the shell
        // does not expand the value again, so $(id) in a folder name stays plain text.
        EXPECT_NE(command.find("exec \"$HOME\"/py/bin/python3 "), std::string::npos) << command;
        auto r = runShell(command, h.home, payloadFor("Stop"), server.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Must be an ASSERT, because back() on an empty list of events is undefined.
        ASSERT_TRUE(server.sink.waitFor(1));
        EXPECT_EQ(server.sink.events().back().event, "Stop");

        r = runShell(j["statusLine"]["command"], h.home, R"({"session_id":"abc"})");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, R"({"SESSION_ID":"ABC"})");
        EXPECT_TRUE(fs::exists(h.home / ".claude/.kestreliahost/statusline/abc.json"));

        EXPECT_TRUE(StatusLineInstaller::uninstall(h.lineOptions()).ok);
        EXPECT_TRUE(HookInstaller::uninstall(hooks).ok);
        EXPECT_EQ(h.json(), Json::parse(R"({"statusLine":{"type":"command","command":"tr a-z A-Z"}})"));
    }
}

TEST(ClaudeSettingsRoundTrip, TheInterpreterIsAnAbsolutePathFoundAtInstall) {
    // This machine has /usr/bin/python3; a shim first on PATH must not be what the hook runs.
    ASSERT_TRUE(fs::exists("/usr/bin/python3"));
    EXPECT_EQ(HookInstaller::detectInterpreter(), "/usr/bin/python3");
    SettingsHome h;
    auto o = h.hookOptions();
    o.detectPython = HookInstaller::detectInterpreter;
    // exec turns the shell into the interpreter, so a signal sent to the hook reaches the script
    // and the script's exit status is the command's own.
    EXPECT_EQ(
        HookInstaller::hookCommand(o),
        R"(f="$HOME/.claude/hooks/moorpanel-hook.py"; [ -f "$f" ] || exit 0; exec /usr/bin/python3 "$f")");
    // An interpreter whose name cannot be written into settings.json falls back to the shell's.
    o.detectPython = [] { return std::string("/opt/caf\xe9/python3"); };
    EXPECT_NE(HookInstaller::hookCommand(o).find("exec python3 "), std::string::npos);
}

}  // namespace
}  // namespace kh
