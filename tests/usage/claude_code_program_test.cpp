// Where Claude Code's command is found when it is not in ~/.local/bin: on the PATH the user's login
// shell sets up (nvm, volta, a folder of one's own), in npm's global bin folder (an .npmrc prefix,
// or what npm itself answers), each with real processes in a temporary home.

#include "usage/claude_code_program.h"

#include "base/clock.h"
#include "support/temp_home.h"
#include "usage/claude_usage_manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace kh {
namespace {

namespace fs = std::filesystem;

void writeLookupFile(const fs::path& file, const std::string& text, bool executable = false) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    ::chmod(file.c_str(), executable ? 0755 : 0644);
}

const std::string kAuth = R"({"authMethod":"oauth","subscriptionType":"pro"})";

void writeClaude(const fs::path& file) {
    writeLookupFile(file, "#!/bin/sh\n[ \"$1 $2\" = 'auth status' ] || exit 3\necho '" + kAuth + "'\n", true);
}

TEST(ClaudeCodeProgram, TheLoginShellsPathAndTheNpmrcPrefixAreRead) {
    using ClaudeCodeProgram::parseLoginPath;
    EXPECT_EQ(parseLoginPath("motd\nKLH_LOGIN_PATH_V1 in a banner\n\nKLH_LOGIN_PATH_V1\n/a/bin:/usr/bin\n"),
              "/a/bin:/usr/bin");
    EXPECT_EQ(parseLoginPath("no marker\n/a/bin\n"), std::nullopt);
    EXPECT_EQ(parseLoginPath("KLH_LOGIN_PATH_V1\n\n"), std::nullopt);

    const fs::path home = "/home/u";
    const struct {
        const char* text;
        std::optional<fs::path> prefix;
    } npmrc[] = {
        {"prefix=/opt/npm\n", fs::path("/opt/npm")},
        {"registry=https://r.example/\n  prefix = ~/.npm-global  \n", fs::path("/home/u/.npm-global")},
        {"prefix=\"${HOME}/npm\"", fs::path("/home/u/npm")},
        {"prefix=$HOME/npm\nprefix=/later/wins\n", fs::path("/later/wins")},
        {"; prefix=/commented\nprefixes=/x\n", std::nullopt},
        {"prefix=relative/folder\n", std::nullopt},
    };
    for (const auto& c : npmrc)
        EXPECT_EQ(ClaudeCodeProgram::npmrcPrefix(c.text, home), c.prefix) << c.text;
}

struct Case {
    const char* name;
    // Puts Claude Code somewhere in `home`; returns where it is (empty: nowhere).
    std::function<fs::path(const fs::path& home, ClaudeBillingEnvironment& env)> install;
};

const Case kCases[] = {
    {"nowhere", [](const fs::path&, ClaudeBillingEnvironment&) { return fs::path(); }},
    {"on the PATH of the login shell's start-up files (real bash)",
     [](const fs::path& home, ClaudeBillingEnvironment& env) {
         env.loginShell = "/bin/bash";
         writeLookupFile(home / ".bash_profile",
                         "echo 'Welcome'\nexport PATH=\"$HOME/.nvm/versions/node/v22.1.0/bin:$PATH\"\n");
         writeClaude(home / ".nvm/versions/node/v22.1.0/bin/claude");
         return home / ".nvm/versions/node/v22.1.0/bin/claude";
     }},
    {"in the prefix of ~/.npmrc",
     [](const fs::path& home, ClaudeBillingEnvironment&) {
         writeLookupFile(home / ".npmrc", "prefix=~/.npm-global\n");
         writeClaude(home / ".npm-global/bin/claude");
         return home / ".npm-global/bin/claude";
     }},
    {"in the folder npm prefix -g answers",
     [](const fs::path& home, ClaudeBillingEnvironment& env) {
         writeLookupFile(
             home / "tools/npm",
             "#!/bin/sh\n[ \"$1 $2\" = 'prefix -g' ] || exit 4\necho '" + (home / "global").string() + "'\n",
             true);
         env.getenv = [home](const std::string& name) -> std::optional<std::string> {
             if (name == "PATH") return (home / "tools").string() + ":/usr/bin:/bin";
             return std::nullopt;
         };
         writeClaude(home / "global/bin/claude");
         return home / "global/bin/claude";
     }},
};

TEST(ClaudeCodeProgram, IsFoundWhereverItIsInstalledAndAnswersTheAuthStatus) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;  // the login shell reads this HOME's start-up files
        ClaudeCodeProgram::forgetForTesting();
        ClaudeBillingEnvironment env;
        env.home = home.path();
        env.loginShell = (home.path() / "no-shell").string();
        env.getenv = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        const fs::path where = c.install(home.path(), env);
        EXPECT_FALSE(ClaudeCodeProgram::lookedUp());
        EXPECT_FALSE(ClaudeBillingProbe::isClaudeCodeInstalled(home.path()));
        const auto found = ClaudeCodeProgram::find(env);
        EXPECT_TRUE(ClaudeCodeProgram::lookedUp());
        if (where.empty()) {
            EXPECT_EQ(found, std::nullopt);
            EXPECT_FALSE(ClaudeBillingProbe::runClaudeAuthStatus(env));
            EXPECT_FALSE(ClaudeBillingProbe::isClaudeCodeInstalled(home.path()));
            continue;
        }
        EXPECT_EQ(found, where);
        EXPECT_EQ(ClaudeBillingProbe::runClaudeAuthStatus(env), kAuth + "\n");
        EXPECT_EQ(ClaudeBillingProbe::detect(env, {}), AgentBillingMode::subscription("pro"));
        // The status tab asks without starting anything: what the lookup found.
        EXPECT_TRUE(ClaudeBillingProbe::isClaudeCodeInstalled(home.path()));
        fs::remove(where);
        EXPECT_FALSE(ClaudeBillingProbe::isClaudeCodeInstalled(home.path()));
    }
    ClaudeCodeProgram::forgetForTesting();
}

TEST(ClaudeCodeProgram, ItsTranscriptsProveItIsInstalled) {
    ClaudeCodeProgram::forgetForTesting();
    test::TempDir home;
    fs::create_directories(home.path() / ".claude/hooks");  // what our installers make: no proof
    EXPECT_FALSE(ClaudeBillingProbe::isClaudeCodeInstalled(home.path()));
    writeLookupFile(home.path() / ".claude/projects/-home-u-work/0b0e3c1a.jsonl", "{}\n");
    EXPECT_TRUE(ClaudeBillingProbe::isClaudeCodeInstalled(home.path()));
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts `value` in the process environment for the test's span, and what was there back after it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Without Claude Code installed, the usage manager's billing detection (once a minute, with the
// user's environment and login shell) asks npm for its global folder once, and again only after
// PATH or ~/.npmrc change; npm is asked to write no log file.
TEST(ClaudeCodeProgram, AMissIsRememberedUntilPathOrNpmrcChange) {
    test::TempHome home;
    ClaudeCodeProgram::forgetForTesting();
    const fs::path tools = home.path() / "tools";
    const fs::path calls = home.path() / "npm-calls";
    writeLookupFile(tools / "npm",
                    "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\necho '" +
                        (home.path() / "global").string() + "'\n",
                    true);
    // The login shell (the user's, from the password database) finds the same npm first.
    writeLookupFile(home.path() / ".bash_profile", "export PATH=\"" + tools.string() + ":$PATH\"\n");
    writeLookupFile(home.path() / ".profile", "export PATH=\"" + tools.string() + ":$PATH\"\n");
    const std::string path = tools.string() + ":/usr/bin:/bin";
    std::optional<ScopedEnv> pathEnv(std::in_place, "PATH", path);

    FakeClock clock;
    ClaudeUsageManager::Options options;
    options.clock = &clock;
    options.captureFolder = home.path() / "captures";
    ClaudeUsageManager usage(std::move(options));
    const auto minuteLater = [&] {
        clock.advance(ClaudeUsageManager::kBillingRefreshInterval + std::chrono::seconds(1));
        usage.refreshBillingMode(false);
        usage.waitForIdle();
    };
    const auto callCount = [&] {
        const std::string text = fileText(calls);
        return std::count(text.begin(), text.end(), '\n');
    };
    for (int minute = 0; minute < 4; ++minute)
        minuteLater();
    EXPECT_EQ(callCount(), 1);
    EXPECT_EQ(fileText(calls), "prefix -g --logs-max=0\n");
    EXPECT_FALSE(ClaudeBillingProbe::isClaudeCodeInstalled(home.path()));

    // ~/.npmrc appears (without a prefix): npm is asked again, once.
    writeLookupFile(home.path() / ".npmrc", "registry=https://registry.example/\n");
    minuteLater();
    minuteLater();
    EXPECT_EQ(callCount(), 2);
    // PATH changes: once more.
    pathEnv.emplace("PATH", path + ":/usr/local/bin");
    minuteLater();
    minuteLater();
    EXPECT_EQ(callCount(), 3);
    // Installed in the folder npm named: found at the next detection without asking npm again.
    writeClaude(home.path() / "global/bin/claude");
    minuteLater();
    EXPECT_EQ(callCount(), 3);
    EXPECT_EQ(ClaudeCodeProgram::known(), home.path() / "global/bin/claude");
    ClaudeCodeProgram::forgetForTesting();
}

// The real npm, where it is installed, leaves no debug log of the look-up in ~/.npm/_logs.
TEST(ClaudeCodeProgram, TheRealNpmLeavesNoLogFile) {
    std::error_code ec;
    if (!fs::exists("/usr/bin/npm", ec) && !fs::exists("/usr/local/bin/npm", ec))
        GTEST_SKIP() << "npm is not installed";
    test::TempHome home;
    ClaudeCodeProgram::forgetForTesting();
    ClaudeBillingEnvironment env;
    env.home = home.path();
    env.loginShell = (home.path() / "no-shell").string();
    env.getenv = [](const std::string& name) -> std::optional<std::string> {
        if (name == "PATH") return std::string("/usr/local/bin:/usr/bin:/bin");
        return std::nullopt;
    };
    ClaudeCodeProgram::find(env);
    std::size_t logs = 0;
    for (fs::directory_iterator it(home.path() / ".npm/_logs", ec), end; !ec && it != end; it.increment(ec))
        ++logs;
    EXPECT_EQ(logs, 0u);
    ClaudeCodeProgram::forgetForTesting();
}

}  // namespace
}  // namespace kh
