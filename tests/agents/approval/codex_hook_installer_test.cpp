// The Codex hook installer over real files in a temporary Codex data folder.

#include "agents/approval/codex_hook_installer.h"
#include "agents/hooks/hook_installer.h"
#include "base/atomic_file.h"
#include "base/owned_file.h"
#include "support/owned_store_check.h"
#include "support/readable_copies.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <random>

namespace kh {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Each test builds its own fixture, so every run starts in a fresh temporary folder. The fixture
// only names the data folder and never creates it. A test that wants an install to happen must
// create it first, because a folder that isn't there is a case of its own.
struct InstallerFixture {
    test::TempDir dir;
    fs::path data = dir.path() / "codex";
    // The value is built from `data` at the moment of the call, so a test that changes `data` must
    // do so before asking for options. No interpreter lookup is set here, and the tests using
    // these options expect the command to name plain `python3`.
    CodexHookInstallerOptions options() const { return {data, fs::path(KH_CODEX_HOOK_SCRIPT)}; }
    fs::path hooksJson() const { return data / "hooks.json"; }
    std::string script() const { return (data / "hooks" / CodexHookInstaller::kScriptName).string(); }
    // The file must already exist and hold valid JSON: the read result is dereferenced unchecked,
    // and a parse error throws, which GoogleTest reports as a failure.
    Json read() const { return Json::parse(*readWholeFile(hooksJson())); }
};

TEST(CodexHookInstaller, FreshFolderGetsScriptAndBothHooks) {
    InstallerFixture f;
    EXPECT_TRUE(CodexHookInstaller::installIfNeeded(f.options()).skipped);  // no data folder: nothing
    EXPECT_FALSE(fs::exists(f.data));
    fs::create_directories(f.data);
    ASSERT_TRUE(CodexHookInstaller::installIfNeeded(f.options()).ok);
    struct stat st {};
    ASSERT_EQ(::stat(f.script().c_str(), &st), 0);
    // The mask strips the file type bits that `st_mode` also carries, leaving the permission bits
    // to be compared exactly.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    const std::string cmd = CodexHookInstaller::commandFor(f.script(), "python3");
    // Whole documents are compared as values, so key order doesn't matter but any extra key or
    // entry fails. In these brace lists, pairs that start with a string form an object and
    // anything else forms an array, so the additional braces make the one-element group and entry
    // lists.
    EXPECT_EQ(f.read(),
              (Json{{"hooks",
                     {{"PermissionRequest",
                       {{{"hooks", {{{"type", "command"}, {"command", cmd}, {"timeout", 70}}}}}}},
                      {"UserPromptSubmit",
                       {{{"hooks", {{{"type", "command"}, {"command", cmd}, {"timeout", 1}}}}}}}}}}));
    const auto first = *readWholeFile(f.hooksJson());
    ASSERT_TRUE(CodexHookInstaller::installIfNeeded(f.options()).ok);
    EXPECT_EQ(*readWholeFile(f.hooksJson()), first);  // a second run is byte-identical
}

TEST(CodexHookInstaller, MergesBesideForeignEntries) {
    // The folder differs from the fixture's and only the script's file name matches, so the cases
    // below hold only if an entry is recognised by that name and not by its full path.
    const std::string ours = "python3 '/old/place/kestreliahost-codex-hook.py'";
    const Json foreign{{"type", "command"}, {"command", "other-tool"}, {"timeout", 5}};
    struct Case {
        const char* name;
        Json in;
        // Null means the same here as for the prompt event: the input's own list with a new group
        // of ours appended at its end.
        Json permission;  // expected "PermissionRequest"
        Json prompt;      // expected "UserPromptSubmit"; null: ours appended to the input's list
    };
    // The timeout 9 differs from the 1 a new prompt entry gets, which shows whether an existing
    // value survives the install.
    const Json ourPrompt = {{"hooks", {{{"type", "command"}, {"command", ours}, {"timeout", 9}}}}};
    // As ourPrompt once installed: today's command (null here), its timeout kept.
    const Json ourPromptNow = {{"hooks", {{{"type", "command"}, {"command", nullptr}, {"timeout", 9}}}}};
    // The two events treat an old timeout differently: in the second case the permission entry
    // goes from 30 to 70, while the prompt entry stays at 9. In the first case the input has no
    // prompt event at all, so the expected list there is our new group alone. The last case mixes
    // a number, a string and a group whose `hooks` is no list, and all three must stay in front of
    // ours.
    const std::vector<Case> cases{
        {"foreign entries stay in front",
         {{"hooks",
           {{"PermissionRequest", {{{"matcher", "x"}, {"hooks", {foreign}}}}},
            {"Stop", {{{"hooks", {foreign}}}}}}},
          {"model", "o4"}},
         nullptr,
         nullptr},
        {"our old entry gets timeout 70 and today's command, no duplicate",
         {{"hooks",
           {{"PermissionRequest",
             {{{"hooks", {foreign, {{"type", "command"}, {"command", ours}, {"timeout", 30}}}}}}},
            {"UserPromptSubmit", {ourPrompt}}}}},
         Json{{{"hooks", {foreign, {{"type", "command"}, {"command", nullptr}, {"timeout", 70}}}}}},
         Json{ourPromptNow}},
        {"our old entry without a timeout gets one",
         {{"hooks",
           {{"PermissionRequest", {{{"hooks", {{{"command", ours}}}}}}}, {"UserPromptSubmit", {ourPrompt}}}}},
         Json{{{"hooks", {{{"command", nullptr}, {"timeout", 70}}}}}},
         Json{ourPromptNow}},
        {"a list with non-object elements keeps them",
         {{"hooks", {{"PermissionRequest", {1, "text", {{"hooks", "not a list"}}}}}}},
         nullptr,
         nullptr},
    };
    for (const auto& c : cases) {
        InstallerFixture f;
        fs::create_directories(f.data);
        ASSERT_TRUE(writeFileAtomically(f.hooksJson(), c.in.dump()).ok);
        ASSERT_TRUE(CodexHookInstaller::installIfNeeded(f.options()).ok) << c.name;
        const Json out = f.read();
        const std::string cmd = CodexHookInstaller::commandFor(f.script(), "python3");
        // A null command in an expectation stands for today's command.
        const auto withCommand = [&](Json groups) {
            // A null expectation passes through unchanged, since iterating a null JSON value runs
            // zero times. The `is_null` checks below depend on that to tell "append ours" from a
            // list that was spelled out.
            for (auto& g : groups)
                for (auto& e : g["hooks"])
                    if (e.contains("command") && e["command"].is_null()) e["command"] = cmd;
            return groups;
        };
        Json permission = withCommand(c.permission);
        if (permission.is_null()) {
            // The event may be absent from the input, and `value` then supplies an empty array.
            // Indexing `hooks` itself on the const input needs the key to be there, so each case
            // must have one.
            permission = c.in["hooks"].value("PermissionRequest", Json::array());
            permission.push_back({{"hooks", {{{"type", "command"}, {"command", cmd}, {"timeout", 70}}}}});
        }
        Json prompt = withCommand(c.prompt);
        if (prompt.is_null()) {
            prompt = c.in["hooks"].value("UserPromptSubmit", Json::array());
            prompt.push_back({{"hooks", {{{"type", "command"}, {"command", cmd}, {"timeout", 1}}}}});
        }
        EXPECT_EQ(out["hooks"]["PermissionRequest"], permission) << c.name;
        EXPECT_EQ(out["hooks"]["UserPromptSubmit"], prompt) << c.name;
        // Top-level keys beside `hooks`, such as `model` in the first case, must come through with
        // equal values.
        for (const auto& [k, v] : c.in.items()) {
            if (k != "hooks") {
                EXPECT_EQ(out[k], v) << c.name;
            }
        }
        for (const auto& [k, v] : c.in["hooks"].items()) {
            // The two events the installer writes to were checked above. Others, such as `Stop`,
            // must equal the input, because no entry of ours belongs there.
            if (k != "PermissionRequest" && k != "UserPromptSubmit") {
                EXPECT_EQ(out["hooks"][k], v) << c.name;
            }
        }
    }
}

TEST(CodexHookInstaller, UnreadableShapesAreLeftUntouched) {
    // The inputs go wrong at successive depths: text that is no JSON, a top level that is an
    // array, `hooks` as an array, and then an event that is an object or a string where a list is
    // needed. Each must be refused before anything is written to the file.
    for (const std::string content :
         {"{not json", "[1,2]", R"({"hooks":[]})", R"({"hooks":{"PermissionRequest":{}}})",
          R"({"hooks":{"UserPromptSubmit":"x"}})"}) {
        InstallerFixture f;
        fs::create_directories(f.data);
        ASSERT_TRUE(writeFileAtomically(f.hooksJson(), content).ok);
        // The problem list outlives a single install, so it is emptied first. Otherwise reports
        // from the previous round would break the exact comparison below.
        OwnedFileProblems::clearForTesting();
        const auto r = CodexHookInstaller::installIfNeeded(f.options());
        EXPECT_FALSE(r.ok) << content;
        // The same text must turn up in the recorded problem below, so the caller's error and the
        // user's report can't drift apart.
        EXPECT_FALSE(r.error.empty()) << content;
        EXPECT_EQ(*readWholeFile(f.hooksJson()), content);
        // Codex's own file: the user is told, and it is never moved aside.
        EXPECT_EQ(OwnedFileProblems::all(),
                  (std::vector<OwnedFileProblem>{
                      {f.hooksJson(), OwnedFileProblem::Kind::undecodable, {}, r.error}}))
            << content;
    }
    // Leaves no report behind for tests that run later in the same process.
    OwnedFileProblems::clearForTesting();
}

TEST(CodexHookInstaller, AHooksFileThatCannotBeReadIsLeftAndReported) {
    InstallerFixture f;
    fs::create_directories(f.data);
    // The content is a valid hooks file, so a failed install here can only come from the reading
    // and not from the shape.
    const std::string users = R"({"hooks":{"Stop":[]}})";
    ASSERT_TRUE(writeFileAtomically(f.hooksJson(), users).ok);
    // Mode 0 denies reading to an ordinary user, even the file's owner, but it doesn't stop a
    // superuser.
    ASSERT_EQ(::chmod(f.hooksJson().c_str(), 0), 0);
    // The temporary folder and the data folder are handed over along with the file, since reaching
    // a file also takes access to the folders above it.
    for (const fs::path& p : {f.dir.path(), f.data, f.hooksJson()})
        test::handToReader(p);
    // The reader may not enter the checkout: it installs from a copy of the script.
    test::ReadableCopies copies;
    const CodexHookInstallerOptions options{f.data, copies.add(KH_CODEX_HOOK_SCRIPT)};
    // Install and check share one callback, and `&&` fixes their order: the install runs first,
    // and only after it has failed is the list asked for the report it should have left.
    EXPECT_TRUE(test::asReader([&] {
        OwnedFileProblems::clearForTesting();
        return !CodexHookInstaller::installIfNeeded(options).ok &&
               test::reported(f.hooksJson(), OwnedFileProblem::Kind::unreadable, false);
    }));
    // The mode is restored so that the test itself can read the file and compare its bytes with
    // what the user had.
    ASSERT_EQ(::chmod(f.hooksJson().c_str(), 0600), 0);
    EXPECT_EQ(*readWholeFile(f.hooksJson()), users);
}

// An unset value and an empty one both fall back to `.codex` under the home folder. A leading `~`
// is replaced by the home folder, and an absolute path is taken as it stands.
TEST(CodexHookInstaller, DataFolderAndQuotedCommand) {
    const fs::path home = "/home/u";
    EXPECT_EQ(CodexHookInstaller::dataDirFrom("~/codex-x", home), fs::path("/home/u/codex-x"));
    EXPECT_EQ(CodexHookInstaller::dataDirFrom("~", home), home);
    EXPECT_EQ(CodexHookInstaller::dataDirFrom("", home), fs::path("/home/u/.codex"));
    EXPECT_EQ(CodexHookInstaller::dataDirFrom(nullptr, home), fs::path("/home/u/.codex"));
    EXPECT_EQ(CodexHookInstaller::dataDirFrom("/srv/c", home), fs::path("/srv/c"));
    // A single quote can't appear inside a single-quoted shell string, so the one in `o'neil`
    // becomes `'\''`: close the string, add an escaped quote, open it again. The path is stored in
    // `f` once and used as `"$f"`, which keeps it one word. With `exec` the interpreter replaces
    // the shell, so its exit status becomes the command's own.
    EXPECT_EQ(CodexHookInstaller::commandFor("/home/o'neil/h.py", "/usr/bin/python3"),
              R"(f='/home/o'\''neil/h.py'; [ -f "$f" ] || exit 0; exec /usr/bin/python3 "$f")");
}

// The registered command run by /bin/sh as Codex runs it: the script's path reaches the interpreter
// whatever the folder's name holds, and a script that is gone ends with status 0 (Codex takes a
// failed prompt hook as "block") without starting the interpreter.
TEST(CodexHookInstaller, TheCommandRunsTheScriptOrEndsWithZeroWhenItIsGone) {
    // The names bring in a space, a single quote, and then double quotes, `$HOME` and backticks,
    // which a shell would expand if the path were placed in double quotes.
    for (const char* folder : {"codex", "it's codex", "a \"b\" $HOME `x`"}) {
        SCOPED_TRACE(folder);
        InstallerFixture f;
        f.data = f.dir.path() / folder;
        fs::create_directories(f.data);
        CodexHookInstallerOptions o = f.options();
        const fs::path said = f.dir.path() / "said";
        const fs::path interpreter = f.dir.path() / "interpreter";
        ASSERT_TRUE(
            writeFileAtomically(interpreter,
                                "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/said\"\nexit 7\n", 0755)
                .ok);
        o.detectPython = [&] { return interpreter.string(); };
        ASSERT_TRUE(CodexHookInstaller::installIfNeeded(o).ok);
        for (const char* event : {"PermissionRequest", "UserPromptSubmit"}) {
            // The data folder was new, so our entry is the first of the first group in both
            // events.
            const std::string cmd = f.read()["hooks"][event][0]["hooks"][0]["command"];
            EXPECT_EQ(cmd, CodexHookInstaller::commandFor(f.script(), interpreter.string()));
            // Without this, the file left by the first event would satisfy the check for the
            // second even if the interpreter had not run.
            fs::remove(said);
            // Two shells are involved: `std::system` starts one, which must hand the entire
            // command to the inner `/bin/sh -c` as a single argument. Quoting it once more does
            // that, and the inner shell then sees the registered text unchanged.
            EXPECT_EQ(WEXITSTATUS(std::system(("/bin/sh -c " + HookInstaller::shellQuoted(cmd)).c_str())), 7);
            EXPECT_EQ(readWholeFile(said), f.script()) << cmd;
        }
        fs::remove(said);
        // Only the script goes; the hooks file still names it, which is the state the guard in the
        // command has to handle.
        fs::remove(f.script());
        const std::string cmd = f.read()["hooks"]["UserPromptSubmit"][0]["hooks"][0]["command"];
        EXPECT_EQ(std::system(("/bin/sh -c " + HookInstaller::shellQuoted(cmd)).c_str()), 0) << cmd;
        // Status 0 alone doesn't prove the guard worked. No `said` file shows that the interpreter
        // was never started.
        EXPECT_FALSE(fs::exists(said));
    }
}

// Entries of ours naming the script elsewhere (synced dotfiles from another home, an earlier
// version's command) are pointed at this home's script at the next install; the user's own
// entries and every other byte stay as written.
TEST(CodexHookInstaller, OurEntriesNamingAnotherHomeArePointedHere) {
    InstallerFixture f;
    fs::create_directories(f.data);
    const std::string elsewhere = "python3 '/home/alice/.codex/hooks/kestreliahost-codex-hook.py'";
    // This entry already has the current form of the command but with another home and another
    // interpreter, so both the old and the new spelling are covered.
    const std::string guarded = CodexHookInstaller::commandFor(
        "/home/alice/.codex/hooks/kestreliahost-codex-hook.py", "/usr/bin/python3");
    // The spacing is deliberately uneven, for example two spaces after one `"command"` type, so
    // parsing the file and writing it out afresh would show up as a difference. `dump()` turns
    // each command into a JSON string literal, escaping the double quotes that the guarded one
    // contains.
    const std::string users =
        "{\n  \"hooks\": {\n    \"PermissionRequest\": [\n      {\"hooks\": [\n"
        "        {\"type\": \"command\", \"command\": \"audit --all\"},\n"
        "        {\"type\": \"command\", \"command\": " +
        Json(elsewhere).dump() +
        ", \"timeout\": 70}\n      ]}\n    ],\n"
        "    \"UserPromptSubmit\": [ {\"hooks\": [ {\"type\": \"command\",  \"command\": " +
        Json(guarded).dump() +
        ", \"timeout\": 1} ]} ],\n    \"Stop\": [{\"hooks\": "
        "[{\"command\": \"notify\"}]}]\n  }\n}\n";
    ASSERT_TRUE(Json::accept(users));
    ASSERT_TRUE(writeFileAtomically(f.hooksJson(), users).ok);
    ASSERT_TRUE(CodexHookInstaller::installIfNeeded(f.options()).ok);
    const std::string cmd = CodexHookInstaller::commandFor(f.script(), "python3");
    std::string expected = users;
    // The expected text is the user's own with just the two command literals swapped. Each occurs
    // once, so replacing the first match is enough, and every other byte, timeouts included, is
    // held fixed.
    expected.replace(expected.find(Json(elsewhere).dump()), Json(elsewhere).dump().size(), Json(cmd).dump());
    expected.replace(expected.find(Json(guarded).dump()), Json(guarded).dump().size(), Json(cmd).dump());
    EXPECT_EQ(*readWholeFile(f.hooksJson()), expected);
    // Entries that already name this home's script must not be rewritten or added again.
    ASSERT_TRUE(CodexHookInstaller::installIfNeeded(f.options()).ok);
    EXPECT_EQ(*readWholeFile(f.hooksJson()), expected);
}

}  // namespace
}  // namespace kh

namespace kh {
namespace {

// Our entries as the installer writes them, spelled inside hand-written hooks files.
const std::string kOursPermission =
    R"({"type":"command","command":"python3 '/h/.codex/hooks/kestreliahost-codex-hook.py'","timeout":70})";
// This one has spaces after its colons and commas while the permission entry has none, so removal
// is tried on both spellings.
const std::string kOursPrompt =
    R"({"type": "command", "command": "python3 '/h/.codex/hooks/kestreliahost-codex-hook.py'", "timeout": 1})";

TEST(CodexHookUninstall, CutsOnlyOurEntriesAndKeepsEveryOtherByte) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Removal works outward. An entry of ours goes together with the comma that joined it to a
    // neighbour, a group goes when nothing else was in it, and an event goes with its last group,
    // yet `hooks` stays, as `{}` if need be. A `Stop` list that was empty from the start also
    // stays. The value `"\"]"` puts an escaped quote and a bracket inside a string, which must not
    // be taken for the end of a list. `codex-hook.py` alone is not our script's name, so that
    // entry is kept.
    const std::vector<Case> cases{
        {"our own groups after the user's, in the user's spacing",
         "{ \"model\":\"o4\",\n  \"hooks\": {\n    \"PermissionRequest\": [ {\"matcher\":\"x\", \"hooks\":[ "
         "{\"type\":\"command\",\"command\":\"mine --flag\"} ]},\n      {\"hooks\":[" +
             kOursPermission +
             "]} ],\n    \"Stop\": [ {\"hooks\": [ {\"command\": \"notify\"} ]} ],\n    "
             "\"UserPromptSubmit\": "
             "[{\"hooks\":[" +
             kOursPrompt + "]}]\n  }\n}\n",
         "{ \"model\":\"o4\",\n  \"hooks\": {\n    \"PermissionRequest\": [ {\"matcher\":\"x\", \"hooks\":[ "
         "{\"type\":\"command\",\"command\":\"mine --flag\"} ]} ],\n    \"Stop\": [ {\"hooks\": [ "
         "{\"command\": "
         "\"notify\"} ]} ]\n  }\n}\n"},
        {"ours first in a group of the user's: only our entry goes",
         "{\"hooks\":{\"UserPromptSubmit\":[{\"hooks\":[" + kOursPrompt +
             ",\n {\"command\":\"log-prompt\"}]}],\"PermissionRequest\":[{\"hooks\":[" + kOursPermission +
             "]}],\"Stop\":[]}}",
         "{\"hooks\":{\"UserPromptSubmit\":[{\"hooks\":[{\"command\":\"log-prompt\"}]}],\"Stop\":[]}}"},
        {"ours last in a group of the user's",
         "{\"hooks\":{\"PermissionRequest\":[{\"hooks\":[{\"x\":\"\\\"]\"}, " + kOursPermission + "]}]}}",
         "{\"hooks\":{\"PermissionRequest\":[{\"hooks\":[{\"x\":\"\\\"]\"}]}]}}"},
        {"only ours",
         "{\n  \"hooks\": {\n    \"PermissionRequest\": [\n      {\"hooks\": [" + kOursPermission +
             "]}\n    ]\n  }\n}\n",
         "{\n  \"hooks\": {}\n}\n"},
        {"nothing of ours", "{\"hooks\":{\"Stop\":[{\"hooks\":[{\"command\":\"codex-hook.py\"}]}]}} ",
         "{\"hooks\":{\"Stop\":[{\"hooks\":[{\"command\":\"codex-hook.py\"}]}]}} "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Json::accept(c.in));
        const auto r = CodexHookInstaller::removeOurHooks(c.in);
        ASSERT_TRUE(r.bytes) << r.error;
        EXPECT_EQ(*r.bytes, c.out);
    }
    // Text that doesn't parse yields no bytes at all, so a caller has nothing half-edited to write
    // back.
    EXPECT_FALSE(CodexHookInstaller::removeOurHooks("{not json").bytes);
}

TEST(CodexHookUninstall, InstallThenUninstallGivesTheUsersFileBack) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "hooks.json linked from a dotfiles folder" : "plain hooks.json");
        InstallerFixture f;
        fs::create_directories(f.data);
        // The user's file, written the way the installer writes: an install and an uninstall give
        // exactly these bytes back.
        const Json mine{{"hooks",
                         {{"PermissionRequest", {{{"matcher", "x"}, {"hooks", {{{"command", "mine"}}}}}}},
                          {"Stop", {{{"hooks", {{{"command", "notify"}}}}}}}}}};
        const std::string original = mine.dump(2) + "\n";
        // The path where the user's bytes really live. It differs from `hooksJson()` only in the
        // linked round, where that path is the link.
        fs::path target = f.hooksJson();
        if (linked) {
            fs::create_directories(f.dir.path() / "dotfiles");
            target = f.dir.path() / "dotfiles" / "hooks.json";
            // The link is made before its target exists, which a symbolic link allows. The file is
            // then written under its real path.
            fs::create_symlink(target, f.hooksJson());
        }
        ASSERT_TRUE(writeFileAtomically(target, original).ok);
        ASSERT_TRUE(CodexHookInstaller::installIfNeeded(f.options()).ok);
        // Makes sure the install changed the file, since an install that did nothing would let the
        // comparison after the uninstall pass without proving anything.
        ASSERT_NE(*readWholeFile(f.hooksJson()), original);
        ASSERT_TRUE(fs::exists(f.script()));
        ASSERT_TRUE(CodexHookInstaller::uninstall(f.options()).ok);
        EXPECT_EQ(*readWholeFile(f.hooksJson()), original);
        // Both operations must write through the link: replacing it with a plain file would cut
        // the user's dotfiles off from Codex.
        EXPECT_EQ(fs::is_symlink(f.hooksJson()), linked);
        EXPECT_FALSE(fs::exists(f.script()));
        // A second uninstall changes nothing.
        ASSERT_TRUE(CodexHookInstaller::uninstall(f.options()).ok);
        EXPECT_EQ(*readWholeFile(f.hooksJson()), original);
    }
}

TEST(CodexHookUninstall, AFileItCannotUnderstandStaysAndSoDoesTheScript) {
    InstallerFixture f;
    fs::create_directories(f.data);
    // A normal install comes first so that the script is in place and its survival can be checked
    // at the end.
    ASSERT_TRUE(CodexHookInstaller::installIfNeeded(f.options()).ok);
    // The list is closed but both closing braces are left off, so the text holds a complete entry
    // of ours inside a document that doesn't parse.
    const std::string broken = "{\"hooks\": {\"PermissionRequest\": [" + kOursPermission + "]";
    ASSERT_TRUE(writeFileAtomically(f.hooksJson(), broken).ok);
    OwnedFileProblems::clearForTesting();
    const auto r = CodexHookInstaller::uninstall(f.options());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(*readWholeFile(f.hooksJson()), broken);
    EXPECT_TRUE(fs::exists(f.script()));  // an entry that may still name it keeps working
    EXPECT_EQ(OwnedFileProblems::all().size(), 1u);
    OwnedFileProblems::clearForTesting();
}

}  // namespace
}  // namespace kh

namespace kh {
namespace {

// The same removal on parsed JSON: our entries out, then groups without hooks, then events
// without groups.
Json withoutOurs(Json doc) {
    // The document is taken by value, so editing through this reference leaves the caller's copy
    // alone. The document should have a `hooks` key, because indexing would otherwise add a null
    // one.
    auto& events = doc["hooks"];
    for (auto e = events.begin(); e != events.end();) {
        if (!e->is_array()) {
            ++e;
            continue;
        }
        // Tells an event that lost entries of ours from one that was already empty: `"Stop": []`
        // has nothing removed and stays in the result.
        bool touched = false;
        Json kept = Json::array();
        for (auto& group : *e) {
            if (group.is_object() && group.contains("hooks") && group["hooks"].is_array()) {
                Json entries = Json::array();
                for (const auto& h : group["hooks"]) {
                    // The type checks must come before `get`, which throws on a command that isn't
                    // a string. The script's name may stand anywhere in the command, so every
                    // folder and both command forms match.
                    const bool mine = h.is_object() && h.contains("command") && h["command"].is_string() &&
                                      h["command"].get<std::string>().find(CodexHookInstaller::kScriptName) !=
                                          std::string::npos;
                    if (mine)
                        touched = true;
                    else
                        entries.push_back(h);
                }
                // An empty result from a list that wasn't empty means all its entries were ours,
                // so the group is dropped. A group that came with an empty `hooks` list is kept.
                if (entries.empty() && !group["hooks"].empty()) continue;
                group["hooks"] = entries;
            }
            kept.push_back(group);
        }
        if (touched && kept.empty()) {
            // `erase` returns the iterator to the next event, so the loop must continue without
            // advancing, or it would skip one.
            e = events.erase(e);
            continue;
        }
        *e = kept;
        ++e;
    }
    return doc;
}

TEST(CodexHookUninstall, AgreesWithTheRemovalOnParsedJsonInEveryLayout) {
    const Json ours{
        {"type", "command"}, {"command", "python3 '/x/kestreliahost-codex-hook.py'"}, {"timeout", 70}};
    // The command contains brackets, braces and escaped quotes that look like JSON structure. A
    // removal that counts brackets without tracking strings would cut in the wrong place.
    const Json theirs{{"type", "command"}, {"command", "echo \"] }, {\\\"hooks\\\": ["}};
    // The seed is fixed and the standard defines this generator's sequence, so each run builds the
    // same documents and a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        Json hooks = Json::object();
        for (const char* event : {"PermissionRequest", "Stop", "UserPromptSubmit"}) {
            // An event is left out about one time in four. The counts below range from 0 to 3, so
            // empty events and empty groups occur as well as mixed ones.
            if (random() % 4 == 0) continue;
            Json groups = Json::array();
            for (unsigned g = 0, n = random() % 4; g < n; ++g) {
                Json entries = Json::array();
                for (unsigned h = 0, m = random() % 4; h < m; ++h)
                    entries.push_back(random() % 2 ? ours : theirs);
                Json group{{"hooks", entries}};
                if (random() % 3 == 0) group["matcher"] = "*";
                groups.push_back(group);
            }
            hooks[event] = groups;
        }
        const Json doc{{"hooks", hooks}, {"model", "o4"}};
        // Each document is tried on one line (-1) and indented by one and by four spaces, which
        // makes 600 texts over the 200 rounds.
        for (const int indent : {-1, 1, 4}) {
            const std::string text = doc.dump(indent);
            const auto r = CodexHookInstaller::removeOurHooks(text);
            ASSERT_TRUE(r.bytes) << text;
            // With exceptions turned off, a bad result comes back as a discarded value, so the
            // assertion can print the text before and after the removal.
            const Json out = Json::parse(*r.bytes, nullptr, false);
            ASSERT_FALSE(out.is_discarded()) << text << "\n->\n" << *r.bytes;
            EXPECT_EQ(out, withoutOurs(doc)) << text << "\n->\n" << *r.bytes;
        }
    }
}

}  // namespace
}  // namespace kh

namespace kh {
namespace {

// Our entries under one event of a parsed hooks file, in order.
Json ourEntriesOf(const Json& doc, const char* event) {
    // Entries are collected across all groups and duplicates are kept, so comparing with a
    // one-element list also shows that ours was added only once.
    Json out = Json::array();
    // The keys are checked first because indexing a const JSON value with an absent key is not
    // allowed.
    if (!doc.contains("hooks") || !doc["hooks"].contains(event)) return out;
    for (const auto& group : doc["hooks"][event])
        if (group.is_object() && group.contains("hooks") && group["hooks"].is_array())
            for (const auto& h : group["hooks"])
                if (h.is_object() &&
                    h.value("command", "").find(CodexHookInstaller::kScriptName) != std::string::npos)
                    out.push_back(h);
    return out;
}

// Whether every line's leading white space is made of whole steps of `unit`.
bool indentedIn(const std::string& text, const std::string& unit) {
    // `unit` must not be empty: the check below advances by its length and would never finish on
    // an indented line. The caller asks only when a case names a unit.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::size_t k = start;
        while (k < end && (text[k] == ' ' || text[k] == '\t'))
            ++k;
        const std::string lead = text.substr(start, k - start);
        // With a unit of four spaces, a lead of six passes at position 0, but at 4 only two
        // characters remain to compare with four, so the line is rejected. A tab where spaces are
        // expected fails the same way.
        for (std::size_t p = 0; p < lead.size(); p += unit.size())
            if (lead.compare(p, unit.size(), unit) != 0) return false;
        start = end + 1;
    }
    return true;
}

const std::string kOldCommand = "python3 '/old/codex/hooks/kestreliahost-codex-hook.py'";

TEST(CodexHookRoundTrip, InstallThenUninstallGivesBackEveryByteOfTheUsersFile) {
    struct Case {
        const char* name;
        std::string users;
        std::string unit;                 // the file's indentation step; empty: on one line
        bool linked = false;              // hooks.json a link into a dotfiles folder
        // Needed when the user's file already held entries of ours: uninstall takes those out too,
        // so the starting bytes can't come back.
        std::string afterUninstall = {};  // empty: the user's file itself
        Json permission = nullptr;        // our entries once installed; null: the new one
        Json prompt = nullptr;
    };
    // Several values would change if the file were parsed and written out again: `1.50`, `1e3`,
    // the thirty-digit number and the unsorted keys. They survive only when the text is edited in
    // place. In the older-entry case the permission timeout goes from 30 to 70 and the prompt one
    // stays at 9. Uninstalling then keeps `audit` but drops the whole prompt event, which held
    // nothing but ours.
    const std::vector<Case> cases{
        {"four-space indent, keys not sorted, a user's hook in the permission event",
         "{\n    \"version\": 2,\n    \"hooks\": {\n        \"Stop\": [\n            {\n"
         "                \"hooks\": [\n                    {\n"
         "                        \"type\": \"command\",\n"
         "                        \"command\": \"notify-send done\",\n"
         "                        \"timeout\": 5\n                    }\n                ]\n"
         "            }\n        ],\n        \"PermissionRequest\": [\n            {\n"
         "                \"matcher\": \"shell\",\n                \"hooks\": [\n"
         "                    {\"type\": \"command\", \"command\": \"audit-permission\"}\n"
         "                ]\n            }\n        ]\n    },\n    \"alpha\": true\n}\n",
         "    "},
        {"tab indent, no final line break, a user's hook in the prompt event",
         "{\n\t\"hooks\": {\n\t\t\"UserPromptSubmit\": [\n\t\t\t{\n\t\t\t\t\"hooks\": [\n"
         "\t\t\t\t\t{\"command\": \"log-prompt\", \"type\": \"command\", \"timeout\": 3}\n"
         "\t\t\t\t]\n\t\t\t}\n\t\t]\n\t}\n}",
         "\t"},
        {"one line, no final line break",
         R"({"zeta":1,"hooks":{"UserPromptSubmit":[{"hooks":[{"command":"log-prompt","type":"command"}]}],"Stop":[]},"alpha":[1.50,-0.0, 1e3]})",
         ""},
        {"a user's hooks in both events, in a layout of their own",
         "{\n  \"hooks\": {\n    \"PermissionRequest\": [ {\"matcher\": \"*\", \"hooks\": [ {\"command\": "
         "\"audit\"} ]} ],\n    \"UserPromptSubmit\": [\n      {\"hooks\": [{\"command\": \"log\"}]},\n"
         "      {\"hooks\": [{\"command\": \"log2\", \"timeout\": 2}]}\n    ]\n  }\n}\n",
         "  "},
        {"other top-level keys around an empty hooks object",
         "{\n  \"model\": \"o4\",\n  \"hooks\": {},\n  \"notify\": [\"a\", \"b\"],\n  \"z\": {\"n\": "
         "123456789012345678901234567890}\n}\n",
         "  "},
        {"an older entry of ours is brought to today's timeout and command",
         "{\n  \"hooks\": {\n    \"PermissionRequest\": [\n      {\n        \"hooks\": [\n"
         "          {\"type\": \"command\", \"command\": \"audit\"},\n"
         "          {\"type\": \"command\", \"command\": \"" +
             kOldCommand +
             "\", \"timeout\": 30}\n        ]\n      }\n    ],\n    \"UserPromptSubmit\": [\n"
             "      {\"hooks\": [{\"type\": \"command\", \"command\": \"" +
             kOldCommand + "\", \"timeout\": 9}]}\n    ]\n  }\n}\n",
         "  ", false,
         "{\n  \"hooks\": {\n    \"PermissionRequest\": [\n      {\n        \"hooks\": [\n"
         "          {\"type\": \"command\", \"command\": \"audit\"}\n        ]\n      }\n    ]\n  }\n}\n",
         Json::array({{{"type", "command"}, {"command", nullptr}, {"timeout", 70}}}),
         Json::array({{{"type", "command"}, {"command", nullptr}, {"timeout", 9}}})},
        {"linked from a dotfiles folder",
         "{\n    \"hooks\": {\n        \"Stop\": [{\"hooks\": [{\"command\": \"notify\"}]}]\n    }\n}\n",
         "    ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Json::accept(c.users));
        InstallerFixture f;
        fs::create_directories(f.data);
        fs::path target = f.hooksJson();
        if (c.linked) {
            target = f.dir.path() / "dotfiles" / "codex-hooks.json";
            fs::create_directories(target.parent_path());
            // A relative link is resolved from the folder it lies in, so `..` leads from the data
            // folder to the temporary folder that also holds `dotfiles`.
            fs::create_symlink("../dotfiles/codex-hooks.json", f.hooksJson());
        }
        ASSERT_TRUE(writeFileAtomically(target, c.users).ok);

        ASSERT_TRUE(CodexHookInstaller::installIfNeeded(f.options()).ok);
        const std::string installed = *readWholeFile(f.hooksJson());
        const Json doc = Json::parse(installed, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << installed;
        // Exactly our entries, and the user's as they were.
        const std::string cmd = CodexHookInstaller::commandFor(f.script(), "python3");
        // A null command in the expectation: today's command.
        const auto withCommand = [&](Json entries) {
            // This takes a flat list of entries, as `ourEntriesOf` returns them, not the groups
            // around them.
            for (auto& e : entries)
                if (e["command"].is_null()) e["command"] = cmd;
            return entries;
        };
        const Json permission = c.permission.is_null()
                                    ? Json::array({{{"type", "command"}, {"command", cmd}, {"timeout", 70}}})
                                    : withCommand(c.permission);
        const Json prompt = c.prompt.is_null()
                                ? Json::array({{{"type", "command"}, {"command", cmd}, {"timeout", 1}}})
                                : withCommand(c.prompt);
        EXPECT_EQ(ourEntriesOf(doc, "PermissionRequest"), permission) << installed;
        EXPECT_EQ(ourEntriesOf(doc, "UserPromptSubmit"), prompt) << installed;
        // Ours are stripped from both sides, since one case starts with older entries of ours.
        // What remains must be equal, which shows that the install touched nothing of the user's.
        EXPECT_EQ(withoutOurs(doc), withoutOurs(Json::parse(c.users))) << installed;
        if (!c.unit.empty()) {
            EXPECT_TRUE(indentedIn(installed, c.unit)) << installed;
        } else {
            // A file on one line must stay on one line, so the added entries may not bring in a
            // line break.
            EXPECT_EQ(installed.find('\n'), std::string::npos) << installed;
        }
        EXPECT_EQ(fs::is_symlink(f.hooksJson()), c.linked);
        // The next start finds nothing to change.
        ASSERT_TRUE(CodexHookInstaller::installIfNeeded(f.options()).ok);
        EXPECT_EQ(*readWholeFile(f.hooksJson()), installed);

        ASSERT_TRUE(CodexHookInstaller::uninstall(f.options()).ok);
        EXPECT_EQ(*readWholeFile(f.hooksJson()), c.afterUninstall.empty() ? c.users : c.afterUninstall);
        EXPECT_EQ(fs::is_symlink(f.hooksJson()), c.linked);
        if (c.linked) {
            // Reads the real file by its own path, confirming that the bytes were restored there
            // and not merely behind the name Codex uses.
            EXPECT_EQ(*readWholeFile(target), c.users);
        }
    }
}

TEST(CodexHookRoundTrip, AnEmptyFileGetsTheUsualLayout) {
    // No bytes at all, or white space alone, counts as a file with nothing in it yet, unlike
    // malformed text, which is refused and left as it was.
    for (const std::string empty : {"", "\n", "  \n\t"}) {
        InstallerFixture f;
        fs::create_directories(f.data);
        ASSERT_TRUE(writeFileAtomically(f.hooksJson(), empty).ok);
        ASSERT_TRUE(CodexHookInstaller::installIfNeeded(f.options()).ok);
        const std::string cmd = CodexHookInstaller::commandFor(f.script(), "python3");
        const Json expected{{"hooks",
                             {{"PermissionRequest",
                               {{{"hooks", {{{"type", "command"}, {"command", cmd}, {"timeout", 70}}}}}}},
                              {"UserPromptSubmit",
                               {{{"hooks", {{{"type", "command"}, {"command", cmd}, {"timeout", 1}}}}}}}}}};
        // The exact text is compared here, not just the values: with no layout of the user's to
        // follow, the result is indented by two spaces and ends in a line break.
        EXPECT_EQ(*readWholeFile(f.hooksJson()), expected.dump(2) + "\n");
    }
}

}  // namespace
}  // namespace kh
