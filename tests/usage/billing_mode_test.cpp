// Billing-mode rules for both agents, the badge, the login-shell probe's output, the plan claim of
// an identity token, and Claude Code's evidence gathered from real processes: a stand-in
// `claude auth status`, a real bash login shell, a noisy shell and a hanging one.

#include "usage/billing_mode.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The two classifications differ in both fields, so comparing modes shows which one was passed
// through.
const APIEndpointClassification kRelay{"API·中转 relay.example:8443", "https://relay.example:8443"};
const APIEndpointClassification kPlainAPI{"API", std::nullopt};

// The stream is a temporary that closes at the end of its statement. That matters for scripts,
// because Linux refuses to run a file that is still open for writing. Missing parent directories
// are created, and an existing file is replaced.
void writeEvidence(const fs::path& file, const std::string& text, bool executable = false) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    if (executable) fs::permissions(file, fs::perms::owner_all);
}

// Tokens carry base64url without the trailing '=' signs, so the reader has to restore the padding
// itself.
std::string base64url(const std::string& text) {
    return QByteArray::fromStdString(text)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

TEST(BillingModeTest, ClaudeRules) {
    // The order of the rules shows in the rows. A credential wins over any login. Otherwise the
    // method decides, compared without regard to case, and "claude.ai oauth" shows that OAuth need
    // only be part of the text. A method that is unknown, missing or not text leaves the decision
    // to the plan, and without a plan the mode is unknown.
    const struct {
        const char* what;
        std::optional<std::string> status;
        bool credential;
        AgentBillingMode mode;
    } cases[] = {
        {"key beats an OAuth login", R"({"authMethod":"oauth","subscriptionType":"max"})", true,
         AgentBillingMode::api(kRelay)},
        {"api login", R"({"authMethod":"API_KEY"})", false, AgentBillingMode::api(kRelay)},
        {"OAuth in capitals with a plan", R"({"authMethod":"OAuth","subscriptionType":"max"})", false,
         AgentBillingMode::subscription("max")},
        {"OAuth without a plan", R"({"authMethod":"claude.ai oauth"})", false,
         AgentBillingMode::subscription(std::nullopt)},
        {"other method without plan", R"({"authMethod":"sso"})", false, AgentBillingMode::unknown()},
        {"other method with plan", R"({"authMethod":"sso","subscriptionType":"team"})", false,
         AgentBillingMode::subscription("team")},
        {"no method, plan", R"({"subscriptionType":"pro"})", false, AgentBillingMode::subscription("pro")},
        {"no method, empty plan", R"({"subscriptionType":""})", false, AgentBillingMode::unknown()},
        {"method of another type", R"({"authMethod":1,"subscriptionType":"pro"})", false,
         AgentBillingMode::subscription("pro")},
        {"not JSON, no key", "Logged in as someone", false, AgentBillingMode::unknown()},
        {"no command, key", std::nullopt, true, AgentBillingMode::api(kRelay)},
        {"no command, no key", std::nullopt, false, AgentBillingMode::unknown()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentBillingModeDetector::claude(c.status, c.credential, kRelay), c.mode) << c.what;
}

TEST(BillingModeTest, CodexRules) {
    // A recognized auth_mode decides first: an API key mode ignores the plan "plus", and ChatGPT
    // mode ignores a stored key. Without a mode, a key that is more than white space means API
    // use. A blank key counts as absent, so the account id in that row yields a subscription
    // without a plan. An empty plan is treated like none.
    const struct {
        const char* what;
        std::optional<std::string> auth;
        std::optional<std::string> plan;
        AgentBillingMode mode;
    } cases[] = {
        {"api key mode", R"({"auth_mode":"ApiKey","tokens":{"id_token":"x"}})", "plus",
         AgentBillingMode::api(kPlainAPI)},
        {"chatgpt in capitals", R"({"auth_mode":"ChatGPT","OPENAI_API_KEY":"sk"})", "pro",
         AgentBillingMode::subscription("pro")},
        {"chatgpt without plan", R"({"auth_mode":"chatgpt"})", "",
         AgentBillingMode::subscription(std::nullopt)},
        {"key without mode", R"({"OPENAI_API_KEY":" sk-1 "})", std::nullopt,
         AgentBillingMode::api(kPlainAPI)},
        {"blank key, account id", R"({"OPENAI_API_KEY":"  \n","tokens":{"account_id":"acc"}})", std::nullopt,
         AgentBillingMode::subscription(std::nullopt)},
        {"missing file, plan", std::nullopt, "team", AgentBillingMode::subscription("team")},
        {"missing file, no plan", std::nullopt, std::nullopt, AgentBillingMode::unknown()},
        {"not an object", "[1]", std::nullopt, AgentBillingMode::unknown()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentBillingModeDetector::codex(c.auth, c.plan, kPlainAPI), c.mode) << c.what;
}

TEST(BillingModeTest, Badges) {
    // The brackets make it visible that the fallback label went through the translator. Plan names
    // are only recased, "PRO" to "Pro", and the badge's second value tells a subscription from API
    // use.
    const auto translate = [](std::string_view key) { return "[" + std::string(key) + "]"; };
    using Badge = AgentBillingMode::Badge;
    EXPECT_EQ(AgentBillingMode::subscription("max plan").identityBadge(), (Badge{"Max Plan", true}));
    EXPECT_EQ(AgentBillingMode::subscription("PRO").identityBadge(), (Badge{"Pro", true}));
    EXPECT_EQ(AgentBillingMode::subscription("").identityBadge(translate), (Badge{"[账号]", true}));
    EXPECT_EQ(AgentBillingMode::api(kRelay).identityBadge(), (Badge{kRelay.badgeText, false}));
    EXPECT_FALSE(AgentBillingMode::unknown().identityBadge());
}

TEST(BillingModeTest, ShellProbeOutput) {
    using E = ClaudeShellEnvironmentEvidence;
    // Only what follows the last marker counts, so start-up noise cannot supply values. After it,
    // unknown lines are skipped, a repeated name takes its later value, and a blank base URL
    // becomes none. The credential line is required even when a URL was found: without it the
    // output is treated as incomplete and gives no evidence.
    const struct {
        const char* what;
        std::string out;
        std::optional<E> evidence;
    } cases[] = {
        {"plain", "KLH_CLAUDE_ENV_V1\nKLH_BASE_URL=https://relay.example\nKLH_HAS_CREDENTIAL=1\n",
         E{"https://relay.example", true}},
        {"noise before, unknown lines after",
         "Welcome KLH_CLAUDE_ENV_V1 motd\nKLH_CLAUDE_ENV_V1\r\nKLH_BASE_URL=  "
         "\nfortune\nKLH_HAS_CREDENTIAL=0\n",
         E{std::nullopt, false}},
        {"later lines win",
         "KLH_CLAUDE_ENV_V1\nKLH_BASE_URL=a\nKLH_BASE_URL=b \nKLH_HAS_CREDENTIAL=1\nKLH_HAS_CREDENTIAL=0",
         E{"b", false}},
        {"no credential line", "KLH_CLAUDE_ENV_V1\nKLH_BASE_URL=a\n", std::nullopt},
        {"no marker", "KLH_BASE_URL=a\nKLH_HAS_CREDENTIAL=1\n", std::nullopt},
        {"credential only before the last marker",
         "KLH_CLAUDE_ENV_V1\nKLH_HAS_CREDENTIAL=1\nKLH_CLAUDE_ENV_V1\n", std::nullopt},
        {"not UTF-8", "KLH_CLAUDE_ENV_V1\n\xff\nKLH_HAS_CREDENTIAL=1\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClaudeShellEnvironmentProbe::parse(c.out), c.evidence) << c.what;
}

TEST(BillingModeTest, PlanClaimOfAnIdentityToken) {
    const std::string header = base64url(R"({"alg":"none"})");
    // Joins header, claims and signature with dots; the plan is read from the second piece.
    const auto token = [&](const std::string& claims) { return header + "." + base64url(claims) + ".sig"; };
    // Claims whose base64url form is not a multiple of 4 long: they decode after padding.
    std::string claims = R"({"https://api.openai.com/auth":{"chatgpt_plan_type":"plus"},"f":""})";
    // Unpadded base64url is a multiple of 4 long exactly when the input is a multiple of 3. These
    // 67 bytes encode to 90 characters, and 90 % 4 is 2, so the loop is idle here. If the claims
    // are edited to a multiple of 3, one "x" goes between the quotes of "f", which keeps the JSON
    // valid.
    while (claims.size() % 3 == 0)
        claims.insert(claims.size() - 2, "x");
    ASSERT_NE(base64url(claims).size() % 4, 0u);
    EXPECT_EQ(codexJwtPlanType(token(claims)), "plus");
    // The plan must be text, here it is a number; in the next case it sits under a shortened key
    // and is not found.
    EXPECT_FALSE(codexJwtPlanType(token(R"({"https://api.openai.com/auth":{"chatgpt_plan_type":3}})")));
    EXPECT_FALSE(codexJwtPlanType(token(R"({"auth":{"chatgpt_plan_type":"plus"}})")));
    EXPECT_FALSE(codexJwtPlanType(token("[]")));
    EXPECT_FALSE(codexJwtPlanType(header));
    // '@' is outside the base64url alphabet, so the claims cannot be decoded and there is no plan.
    EXPECT_FALSE(codexJwtPlanType(header + ".@@@@.sig"));
    EXPECT_EQ(codexJwtPlanType(".." + header + ".." + base64url(claims)), "plus");  // empty pieces dropped
}

TEST(BillingModeTest, CodexModeFromItsAuthFile) {
    test::TempDir home;
    // No auth.json has been written yet, so the reported plan is the only evidence.
    EXPECT_EQ(codexBillingMode(home.path(), "team", kPlainAPI), AgentBillingMode::subscription("team"));
    EXPECT_EQ(codexBillingMode(home.path(), std::nullopt, kPlainAPI), AgentBillingMode::unknown());
    const std::string claims = R"({"https://api.openai.com/auth":{"chatgpt_plan_type":"pro"}})";
    const std::string token = base64url(R"({"alg":"none"})") + "." + base64url(claims) + ".sig";
    writeEvidence(home.path() / "auth.json",
                  R"({"auth_mode":"chatgpt","tokens":{"id_token":")" + token + R"("}})");
    // No plan in the latest report: the token's claim; a reported plan wins over it.
    EXPECT_EQ(codexBillingMode(home.path(), "", kPlainAPI), AgentBillingMode::subscription("pro"));
    EXPECT_EQ(codexBillingMode(home.path(), "plus", kPlainAPI), AgentBillingMode::subscription("plus"));
    writeEvidence(home.path() / "auth.json", R"({"OPENAI_API_KEY":"sk-1"})");
    // A stored key without a mode means API use: the plan is ignored, and the given classification
    // comes back unchanged.
    EXPECT_EQ(codexBillingMode(home.path(), "plus", kRelay), AgentBillingMode::api(kRelay));
}

struct ClaudeHome {
    test::TempDir dir;
    std::map<std::string, std::string> env;
    ClaudeBillingEnvironment environment(std::optional<std::string> shell) {
        ClaudeBillingEnvironment e;
        e.home = dir.path();
        // The lambda holds a pointer to this object and reads env at the time of the call. A test
        // may therefore fill env after creating the environment, but the ClaudeHome must outlive
        // it and must not be moved.
        e.getenv = [this](const std::string& name) -> std::optional<std::string> {
            const auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        // With no shell given, the path names a file that does not exist, so a test never starts
        // the login shell of whoever runs it.
        e.loginShell = shell ? std::move(shell) : std::optional<std::string>(dir.path() / "no-shell");
        return e;
    }
    // A shell that prints start-up noise, exports what the test wants and runs the probe script.
    std::string noisyShell(const std::string& exports) {
        const fs::path shell = dir.path() / "fake-shell";
        // The first line printed contains the marker inside other text, as noise the parser has to
        // get past. The script exits with 9 unless its first argument is -lic, then hands the
        // second to /bin/sh through exec, so exported variables reach the probe. The exports text
        // is pasted in as shell code and may hold any command.
        writeEvidence(shell,
                      "#!/bin/sh\necho 'Last login: KLH_CLAUDE_ENV_V1 on tty1'\n" + exports +
                          "\n[ \"$1\" = -lic ] || exit 9\nexec /bin/sh -c \"$2\"\n",
                      true);
        return shell.string();
    }
};

TEST(BillingModeTest, AuthStatusFromTheAgentsOwnCommand) {
    ClaudeHome h;
    auto env = h.environment(std::nullopt);
    EXPECT_FALSE(ClaudeBillingProbe::runClaudeAuthStatus(env));  // not installed
    const fs::path claude = h.dir.path() / ".local/bin/claude";
    // The script exits with 3 for any arguments but "auth status", which checks how it is called.
    // The word on standard error must not appear in the result, whereas the newline that echo adds
    // to standard output is kept.
    writeEvidence(claude,
                  "#!/bin/sh\n[ \"$1 $2\" = 'auth status' ] || exit 3\necho oops >&2\n"
                  "echo '{\"authMethod\":\"OAuth\",\"subscriptionType\":\"max\"}'\n",
                  true);
    EXPECT_EQ(ClaudeBillingProbe::runClaudeAuthStatus(env),
              "{\"authMethod\":\"OAuth\",\"subscriptionType\":\"max\"}\n");
    // An empty classifier is enough here, because an OAuth login leads to a subscription and not
    // to API use.
    EXPECT_EQ(ClaudeBillingProbe::detect(env, {}), AgentBillingMode::subscription("max"));
    // With a key in the environment the login does not matter; the classifier sees the base URL.
    h.env = {{"ANTHROPIC_API_KEY", "sk-ant"}, {"ANTHROPIC_BASE_URL", " https://relay.example:8443\n"}};
    std::optional<std::string> classified;
    // Recording the argument shows that the base URL was trimmed of its leading space and newline
    // before classification.
    const auto mode = ClaudeBillingProbe::detect(env, [&](const std::optional<std::string>& url) {
        classified = url;
        return kRelay;
    });
    EXPECT_EQ(mode, AgentBillingMode::api(kRelay));
    EXPECT_EQ(classified, "https://relay.example:8443");

    // The output is still valid JSON, so only the exit status can be the reason for having no
    // result.
    writeEvidence(claude, "#!/bin/sh\necho '{\"authMethod\":\"oauth\"}'\nexit 1\n", true);
    EXPECT_FALSE(ClaudeBillingProbe::runClaudeAuthStatus(env));  // non-zero exit
    // Replacing the permissions with read and write takes away the right to execute; the file
    // itself stays.
    fs::permissions(claude, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(ClaudeBillingProbe::runClaudeAuthStatus(env));  // not executable
}

TEST(BillingModeTest, ApiConfigurationCombinesSettingsFileAndLoginShell) {
    ClaudeHome h;
    // Base URL only in the settings file, credential only in the login shell.
    writeEvidence(h.dir.path() / ".claude/settings.json",
                  R"({"env":{"ANTHROPIC_BASE_URL":" https://relay.example ","ANTHROPIC_API_KEY":7}})");
    // The token is exported inside the shell only and is absent from h.env. The result carries
    // just the fact that a credential exists, and the URL from the file has lost its surrounding
    // spaces.
    auto env = h.environment(h.noisyShell("export ANTHROPIC_AUTH_TOKEN=secret-token"));
    EXPECT_EQ(ClaudeBillingProbe::apiConfiguration(env),
              (ClaudeAPIConfiguration{"https://relay.example", true}));

    // Environment and settings file together are enough: the shell is not started.
    const fs::path ran = h.dir.path() / "shell-ran";
    // This shell would leave a file behind if it ran, so the file's absence at the end shows that
    // it was not started.
    env = h.environment(h.noisyShell("touch '" + ran.string() + "'"));
    // Set after the environment was built, yet seen by it, because getenv reads h.env on each
    // call.
    h.env = {{"ANTHROPIC_AUTH_TOKEN", "tok"}};
    EXPECT_EQ(ClaudeBillingProbe::apiConfiguration(env),
              (ClaudeAPIConfiguration{"https://relay.example", true}));
    EXPECT_FALSE(fs::exists(ran));

    // Nothing anywhere, no usable shell.
    ClaudeHome empty;
    EXPECT_EQ(ClaudeBillingProbe::apiConfiguration(empty.environment(std::nullopt)),
              ClaudeAPIConfiguration{});
}

TEST(BillingModeTest, RealBashLoginShellReportsPresenceNeverTheKey) {
    if (!fs::exists("/bin/bash")) GTEST_SKIP() << "bash is not installed";
    test::TempHome home;  // a private HOME: no start-up files of the machine's user
    // A bash login shell looks for .bash_profile before .bash_login and .profile. The echo puts
    // real start-up noise ahead of the probe's output, and the exports exist nowhere but in this
    // shell.
    writeEvidence(home.path() / ".bash_profile",
                  "echo 'profile noise'\nexport ANTHROPIC_BASE_URL=http://127.0.0.1:3456\n"
                  "export ANTHROPIC_API_KEY=sk-do-not-print\n");
    ClaudeBillingEnvironment env;
    // Bash finds its start-up files through HOME in the process environment, so setting this field
    // alone would not redirect it; the TempHome above does that.
    env.home = home.path();
    env.loginShell = "/bin/bash";
    const auto evidence = ClaudeBillingProbe::loginShellAPIConfiguration(env);
    // A failed probe has to stop the test here, since the next line reads the optional.
    ASSERT_TRUE(evidence);
    EXPECT_EQ(*evidence, (ClaudeShellEnvironmentEvidence{"http://127.0.0.1:3456", true}));
    // The probe's script holds no key text of its own; the evidence has a URL and a yes or no for
    // the credential.
    EXPECT_EQ(ClaudeShellEnvironmentProbe::script().find("sk-"), std::string::npos);
}

TEST(BillingModeTest, HangingShellYieldsNothingAndLeavesNoProcess) {
    ClaudeHome h;
    const fs::path pidFile = h.dir.path() / "child.pid";
    const fs::path shell = h.dir.path() / "slow-shell";
    // The shell starts a child, stores the child's process id and then waits on it. Killing the
    // shell alone would leave the sleep running, which is what the rest of the test looks for.
    writeEvidence(shell, "#!/bin/sh\nsleep 600 &\necho $! > '" + pidFile.string() + "'\nwait\n", true);
    auto env = h.environment(shell.string());
    // The shell must write the id file within this time, so a much shorter limit would make the
    // test depend on machine load.
    env.shellTimeout = 3s;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ClaudeBillingProbe::loginShellAPIConfiguration(env));
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the probe waited for its full limit, and the upper one that it
    // did not wait for the 600-second sleep.
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 30s);
    std::string pidText;
    std::ifstream(pidFile) >> pidText;
    // Without this stop, std::stoi would throw on an empty text if the shell never got as far as
    // writing the id.
    ASSERT_FALSE(pidText.empty());
    const pid_t child = std::stoi(pidText);
    bool gone = false;
    // A killed process does not vanish at once, so this polls for up to 100 * 50 ms = 5 seconds.
    for (int i = 0; i < 100 && !gone; ++i) {  // a zombie awaiting its reaper counts as gone
        std::ifstream stat("/proc/" + pidText + "/stat");
        std::string pid, comm, state;
        // The file starts with the id, the command name in parentheses and the state letter.
        // Reading fails when the process is gone, because the file cannot be opened. Splitting at
        // spaces works as the name "(sleep)" has none.
        gone = !(stat >> pid >> comm >> state) || state == "Z";
        if (!gone) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone) << "the shell's child " << child << " survived";
    // If the child did survive, it is ended here so that a failed run leaves no sleep behind; the
    // check above is an EXPECT so that this line is reached.
    if (!gone) ::kill(child, SIGKILL);
}

TEST(BillingModeTest, InstalledCheck) {
    // A command counts only if it can be executed. An editor extension is recognized by the start
    // of its folder name, with the version after it, and the application by its folder, so for
    // these two the file's permissions do not matter.
    const struct {
        const char* what;
        std::string path;
        bool executable;
        bool installed;
    } cases[] = {
        {"nothing", "", false, false},
        {"native command", ".local/bin/claude", true, true},
        {"command not executable", ".local/bin/claude", false, false},
        {"editor extension", ".vscode/extensions/anthropic.claude-code-2.1.0/package.json", false, true},
        {"other extension", ".vscode/extensions/anthropic.other-1.0/package.json", false, false},
        {"app in the home", "Applications/Claude.app/Info", false, true},
    };
    for (const auto& c : cases) {
        // Each row gets a new home, so evidence from one row cannot satisfy the next.
        test::TempDir home;
        if (!c.path.empty()) writeEvidence(home.path() / c.path, "#!/bin/sh\n", c.executable);
        EXPECT_EQ(ClaudeBillingProbe::isClaudeCodeInstalled(home.path()), c.installed) << c.what;
    }
}

}  // namespace
}  // namespace kh
