/*
 * Checks how the context for prompt recommendations is put together from the foreground app, the
 * agent sessions and the state of a git folder. The app id gives a category and perhaps a
 * provider, these limit which session may be chosen, and the session with the git state then
 * yields phase, project name and task summary. Pure functions are tested with tables. Git
 * inspection runs against real repositories in temporary folders, and once against a script that
 * hangs. The fingerprint tests fix which parts of a context make two of them count as the same.
 */
#include "assist/prompt_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/process_runner.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns void because ASSERT_TRUE needs that. A failure leaves only this helper, so the calling
// test goes on with its next line.
void git(const fs::path& dir, std::vector<std::string> args) {
    // The identity is passed on the command line so that commits work on a machine with no git
    // user configured.
    std::vector<std::string> argv = {"git", "-C", dir.string(), "-c", "user.name=T", "-c", "user.email=t@e"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = runProcess(argv);
    ASSERT_TRUE(r.ok()) << r.err;
}

// Runs the coroutine to its end. If it gives no value, the test is marked as failed and an empty
// state is returned, so callers can go on without a check.
GitPromptState inspect(const fs::path& dir, GitRunOptions options = {}) {
    auto outcome = test::run(inspectGit(dir.string(), makeGitRunner(options)));
    EXPECT_TRUE(outcome.value);
    return outcome.value ? *outcome.value : GitPromptState{};
}

TEST(PromptForegroundTest, Classification) {
    struct Case {
        const char* id;
        PromptForegroundAppCategory category;
        std::optional<PromptTemplateProvider> provider;
    };
    // Category and provider are independent: the codex app is a coding host and the ChatGPT app an
    // AI chat, yet both infer codex. Ids may be reverse-domain names or bare program names, and an
    // unlisted one such as gedit falls back to general.
    const Case cases[] = {
        {"", PromptForegroundAppCategory::general, std::nullopt},
        {"com.apple.Terminal", PromptForegroundAppCategory::codingHost, std::nullopt},
        {"com.openai.codex", PromptForegroundAppCategory::codingHost, PromptTemplateProvider::codex},
        {"com.openai.chat", PromptForegroundAppCategory::aiChat, PromptTemplateProvider::codex},
        {"com.anthropic.claudefordesktop", PromptForegroundAppCategory::aiChat,
         PromptTemplateProvider::claudeCode},
        {"org.gnome.Terminal", PromptForegroundAppCategory::codingHost, std::nullopt},
        {"Alacritty", PromptForegroundAppCategory::codingHost, std::nullopt},
        {"code", PromptForegroundAppCategory::codingHost, std::nullopt},
        {"firefox", PromptForegroundAppCategory::browser, std::nullopt},
        {"org.mozilla.firefox", PromptForegroundAppCategory::browser, std::nullopt},
        {"md.obsidian", PromptForegroundAppCategory::notes, std::nullopt},
        {"com.apple.mail", PromptForegroundAppCategory::mail, std::nullopt},
        {"org.gnome.gedit", PromptForegroundAppCategory::general, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The display name is the same in each row, so the result can come only from the id.
        const auto app = PromptForegroundApplication::make(c.id, "Name");
        EXPECT_EQ(app.category, c.category);
        EXPECT_EQ(app.inferredAgentProvider(), c.provider);
    }
}

// A larger age means an older session. Times count back from a fixed point, not from the current
// time, so the order is the same on each run. The last part of cwd equals the id, which later
// tests expect as the project name.
HookSession session(std::string id, int ageSeconds, SessionPhase phase = SessionPhase::idle()) {
    HookSession s;
    s.id = std::move(id);
    s.cwd = "/work/" + s.id;
    s.phase = phase;
    s.lastActivity =
        std::chrono::system_clock::time_point{} + std::chrono::hours(1000) - std::chrono::seconds(ageSeconds);
    return s;
}

TEST(PromptSessionChoiceTest, Table) {
    // By age the order is codex-a (5), h-new (10), h-old (50), codex-b (80), so the newest overall
    // and the newest hook session are different ones.
    std::map<std::string, HookSession> hooks = {{"h-old", session("h-old", 50)},
                                                {"h-new", session("h-new", 10)}};
    std::map<std::string, HookSession> codex = {{"codex-a", session("codex-a", 5)},
                                                {"codex-b", session("codex-b", 80)}};
    struct Case {
        const char* app;
        std::optional<std::string> selected;
        std::optional<std::string> expected;
    };
    // A browser gets no session even with one selected. A terminal takes the selected session from
    // either map. An app with a provider looks only in that provider's map, so a selection from
    // the other one is passed over for the newest in its own.
    const Case cases[] = {
        {"firefox", "h-old", std::nullopt},
        {"com.apple.Terminal", "codex-b", "codex-b"},
        {"com.apple.Terminal", "codex-gone", "codex-a"},  // newest overall
        {"com.apple.Terminal", std::nullopt, "codex-a"},
        {"com.anthropic.claudefordesktop", "codex-b", "h-new"},
        {"com.anthropic.claudefordesktop", "h-old", "h-old"},
        {"com.openai.codex", "h-old", "codex-a"},
        {"com.openai.codex", "codex-b", "codex-b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.app) + " " + c.selected.value_or("-"));
        const auto chosen =
            choosePromptSession(PromptForegroundApplication::make(c.app, ""), {c.selected, &hooks, &codex});
        EXPECT_EQ(chosen ? std::optional<std::string>(chosen->id) : std::nullopt, c.expected);
    }
    // With no hook sessions the Claude app gets nothing; it does not borrow the codex session,
    // although that one is selected.
    std::map<std::string, HookSession> none;
    EXPECT_FALSE(choosePromptSession(PromptForegroundApplication::make("com.anthropic.claudefordesktop", ""),
                                     {"codex-a", &none, &codex}));
}

TEST(PromptContextTest, PhaseAndNames) {
    const auto terminal = PromptForegroundApplication::make("com.apple.Terminal", "Terminal");
    // Its project name "repo" must not show up in the results: the session's folder name takes
    // precedence.
    GitPromptState dirty{true, false, "repo", {"src"}};
    GitPromptState clean;
    struct Case {
        SessionPhase phase;
        bool error;
        const GitPromptState* git;
        PromptWorkPhase expected;
    };
    // An error outranks the session's phase. Processing and compacting mean implementing whatever
    // git says. For the quiet phases the git state matters: waiting for input gives verifying with
    // changes in the tree and starting without.
    const Case cases[] = {
        {SessionPhase::waitingForApproval({}), true, &clean, PromptWorkPhase::debugging},
        {SessionPhase::processing(), false, &dirty, PromptWorkPhase::implementing},
        {SessionPhase::compacting(), false, &clean, PromptWorkPhase::implementing},
        {SessionPhase::idle(), false, &dirty, PromptWorkPhase::completing},
        {SessionPhase::ended(), false, &dirty, PromptWorkPhase::completing},
        {SessionPhase::waitingForInput(), false, &dirty, PromptWorkPhase::verifying},
        {SessionPhase::waitingForInput(), false, &clean, PromptWorkPhase::starting},
    };
    for (const auto& c : cases) {
        HookSession s = session("abc", 1, c.phase);
        s.hasError = c.error;
        const auto ctx = promptContextFrom(s, terminal, *c.git);
        EXPECT_EQ(ctx.phase, c.expected);
        EXPECT_EQ(ctx.provider, PromptTemplateProvider::claudeCode);
        EXPECT_EQ(ctx.projectName, "abc");
    }
    // Only the id marks this as a codex session; the earlier one, "abc", counted as Claude Code.
    HookSession s = session("codex-x", 1);
    s.name = "named";
    s.transcriptSnapshot = TranscriptSnapshot{};
    // The summary is cut at 500 characters, so 100 of these 600 are lost.
    s.transcriptSnapshot->lastPromptText = std::string(600, 'p');
    auto ctx = promptContextFrom(s, terminal, clean);
    EXPECT_EQ(ctx.provider, PromptTemplateProvider::codex);
    EXPECT_EQ(ctx.projectName, "named");
    EXPECT_EQ(ctx.taskSummary.size(), 500u);
    // A custom title that is set but empty still wins over the session name, so the project name
    // becomes empty and not "named".
    s.transcriptSnapshot->customTitle = "";
    EXPECT_EQ(promptContextFrom(s, terminal, clean).projectName, "");

    // With neither session nor app name there is nothing to take a project name from. The next
    // check shows the app's display name filling in when it exists.
    const auto none = promptContextFrom(std::nullopt, PromptForegroundApplication::make("", ""), clean);
    EXPECT_EQ(none.provider, PromptTemplateProvider::general);
    EXPECT_EQ(none.phase, PromptWorkPhase::starting);
    EXPECT_EQ(none.projectName, "");
    EXPECT_EQ(promptContextFrom(std::nullopt, PromptForegroundApplication::make("com.openai.chat", "ChatGPT"),
                                clean)
                  .projectName,
              "ChatGPT");
}

TEST(PromptContextTest, FingerprintAndJson) {
    PromptRecommendationContext a;
    a.provider = PromptTemplateProvider::claudeCode;
    a.phase = PromptWorkPhase::verifying;
    a.hasUncommittedChanges = true;
    a.projectName = "p|q";
    // Only the first 200 characters of the summary enter the fingerprint, so the tail is there to
    // be ignored.
    a.taskSummary = std::string(200, 's') + "tail";
    // Given out of order on purpose: the fingerprint lists the areas sorted, so the order git
    // reports them in does not matter.
    a.changedAreas = {"src", "README.md"};
    a.foregroundAppName = "Terminal";
    a.foregroundAppCategory = PromptForegroundAppCategory::codingHost;
    EXPECT_EQ(a.fingerprint(), "claudeCode|verifying|1|0|0|p|q|" + std::string(200, 's') +
                                   "|README.md,src|Terminal|codingHost");
    PromptRecommendationContext b = a;
    b.taskSummary = std::string(200, 's') + "other";
    EXPECT_EQ(a.fingerprint(), b.fingerprint());
    const auto back = promptRecommendationContextFromJson(toJson(a));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, a);
    // A missing field makes the whole context unreadable; it is not filled with a default.
    auto j = toJson(a);
    j.erase("taskSummary");
    EXPECT_FALSE(promptRecommendationContextFromJson(j));
}

TEST(GitPromptStateTest, StatusAndRevListParsing) {
    // Each line loses its two status letters and a space, then keeps the path up to the first
    // slash. The result is sorted by bytes, which puts README.md before the lower-case names.
    EXPECT_EQ(changedAreasFromStatus(" M src/app/main.c\n?? docs/\nA  README.md\n"),
              (std::vector<std::string>{"README.md", "docs", "src"}));
    // A rename is not split at its arrow: "old/a -> new/a" is simply cut at the first slash and
    // gives old. The opening quote of a quoted path stays for the same reason.
    EXPECT_EQ(changedAreasFromStatus("R  old/a -> new/a\n?? \"sp ace/x\"\n"),
              (std::vector<std::string>{"\"sp ace", "old"}));
    EXPECT_TRUE(changedAreasFromStatus("").empty());
    // Anything that is not a readable positive number means not ahead: empty output, an error
    // text, or a count too large for the integer type.
    EXPECT_FALSE(aheadFromRevListCount("0\n"));
    EXPECT_TRUE(aheadFromRevListCount("3\n"));
    EXPECT_FALSE(aheadFromRevListCount(""));
    EXPECT_FALSE(aheadFromRevListCount("fatal: no upstream"));
    EXPECT_FALSE(aheadFromRevListCount("99999999999999999999"));
}

TEST(GitPromptStateTest, RealRepositories) {
    if (!findExecutable("git")) GTEST_SKIP() << "git missing";
    test::TempDir tmp;
    const fs::path remote = tmp.path() / "remote.git";
    const fs::path repo = tmp.path() / "my project";
    git(tmp.path(), {"init", "-q", "--bare", remote.string()});
    git(tmp.path(), {"init", "-q", repo.string()});
    test::writeFile(repo / "src" / "a.txt", "a\n");
    test::writeFile(repo / "old.txt", "o\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "one"});

    // Clean, no upstream.
    auto s = inspect(repo);
    // The name is that of the repository folder, and the space in it also shows that paths reach
    // git as whole arguments.
    EXPECT_EQ(s.projectName, "my project");
    EXPECT_FALSE(s.dirty);
    EXPECT_FALSE(s.ahead);
    EXPECT_TRUE(s.changedAreas.empty());

    // Pushed, then one commit ahead of the bare remote.
    git(repo, {"remote", "add", "origin", remote.string()});
    // The -u sets the upstream that the ahead count is measured against. Pushing HEAD avoids
    // depending on git's default branch name.
    git(repo, {"push", "-q", "-u", "origin", "HEAD"});
    EXPECT_FALSE(inspect(repo).ahead);
    test::writeFile(repo / "src" / "b.txt", "b\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "two"});
    // The second commit is local only, so the branch is one ahead of its upstream.
    EXPECT_TRUE(inspect(repo).ahead);

    // Dirty: modified, untracked folder, rename, a quoted path.
    test::writeFile(repo / "src" / "a.txt", "changed\n");
    test::writeFile(repo / "docs" / "x.md", "x\n");
    test::writeFile(repo / "tab\tname.txt", "q\n");
    // git mv stages the change, so status reports a rename. Neither name has a slash, so the whole
    // "old.txt -> new.txt" appears as one area.
    git(repo, {"mv", "old.txt", "new.txt"});
    s = inspect(repo);
    EXPECT_TRUE(s.dirty);
    // Git prints the path with a tab in quotes with the tab escaped, and that text is kept as it
    // is. The quote character sorts before letters, so it comes first.
    EXPECT_EQ(s.changedAreas,
              (std::vector<std::string>{"\"tab\\tname.txt\"", "docs", "old.txt -> new.txt", "src"}));
    // Nothing took the index lock.
    EXPECT_FALSE(fs::exists(repo / ".git" / "index.lock"));

    // Not a repository, and no folder at all.
    EXPECT_EQ(inspect(tmp.path()), (GitPromptState{false, false, tmp.path().filename().string(), {}}));
    // No folder is an ordinary case that gives the empty state, not an error.
    EXPECT_EQ(test::run(inspectGit(std::nullopt, makeGitRunner())).value, GitPromptState{});
}

TEST(GitPromptStateTest, AHungGitIsKilledAtTheLimit) {
    test::TempDir tmp;
    const fs::path fake = tmp.path() / "git";
    const fs::path pidFile = tmp.path() / "pid";
    // The script writes its own process id and then uses exec, so sleep runs under that same id
    // and the check below looks at the process that actually hangs.
    test::writeFile(fake, "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\nexec sleep 30\n");
    fs::permissions(fake, fs::perms::owner_all);
    const auto started = std::chrono::steady_clock::now();
    // The run limit is 300 ms, far below the 30 seconds the script would sleep.
    const auto s = inspect(tmp.path(), {fake.string(), 300ms});
    // The margin is wide for slow machines but still under 30 seconds, so it cannot be met by
    // waiting for sleep to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_FALSE(s.dirty);
    EXPECT_FALSE(s.ahead);
    ASSERT_TRUE(fs::exists(pidFile));
    // Cuts off the newline that echo adds, which would otherwise end up in the /proc path.
    const std::string pid = test::readFile(pidFile).substr(0, test::readFile(pidFile).find('\n'));
    // A killed process that has not been reaped yet still has a /proc entry, but its cmdline is
    // empty, so only a non-empty one counts as running.
    EXPECT_FALSE(fs::exists("/proc/" + pid + "/cmdline") &&
                 !test::readFile("/proc/" + pid + "/cmdline").empty())
        << "the hung git is still running";
}

}  // namespace
}  // namespace kh
