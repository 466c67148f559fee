// The status tab's formatting rules, as tables of cases.

#include "ui/status/status_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "base/settings.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// Only the distance between the two timestamps matters, so the start is a fixed instant. A
// negative length puts the last timestamp before the first.
TranscriptSnapshot spanning(std::chrono::milliseconds length) {
    TranscriptSnapshot s;
    s.firstTimestamp = std::chrono::system_clock::time_point(1700000000s);
    s.lastTimestamp = *s.firstTimestamp + length;
    return s;
}

// Units are cut off, not rounded: 59900 ms gives "59s" and 3599000 ms, one second short of an
// hour, gives "59m". Less than a whole second, or a negative span, gives no text. From an hour on
// the minutes stay even when zero ("1h0m"), and hours don't roll over into days ("25h0m").
TEST(StatusFormatTest, SessionDuration) {
    const struct {
        std::chrono::milliseconds length;
        std::optional<std::string> text;
    } cases[] = {
        {0ms, std::nullopt}, {-5000ms, std::nullopt}, {999ms, std::nullopt},
        {59900ms, "59s"},    {60000ms, "1m"},         {3599000ms, "59m"},
        {3660000ms, "1h1m"}, {90000000ms, "25h0m"},   {3600000ms, "1h0m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusFormat::sessionDuration(spanning(c.length)), c.text) << c.length.count();
    EXPECT_EQ(StatusFormat::sessionDuration(std::nullopt), std::nullopt);
    // With one end of the span missing there is nothing to subtract, so no text is expected.
    TranscriptSnapshot onlyFirst = spanning(10s);
    onlyFirst.lastTimestamp.reset();
    EXPECT_EQ(StatusFormat::sessionDuration(onlyFirst), std::nullopt);
}

TEST(StatusFormatTest, FormatTokensUsesAFullStopWhateverTheLocale) {
    // The global locale belongs to the whole process, so the old one is kept and put back at the
    // end. The checks use EXPECT_EQ, which doesn't leave the function on a mismatch, so the
    // restore is still reached.
    const std::locale before = std::locale::global(std::locale("C"));
    // The unit is chosen before rounding: 999999 is below a million, so it is divided by 1000 and
    // 999.999 rounds to "1000.0k". Thousands carry one decimal and millions two. Values under
    // 1000, negative ones included, are printed as they are.
    const struct {
        std::int64_t n;
        const char* text;
    } cases[] = {
        {999, "999"},       {1000, "1.0k"},
        {1234, "1.2k"},     {999999, "1000.0k"},
        {1000000, "1.00M"}, {12345678, "12.35M"},
        {-5, "-5"},         {0, "0"},
        {1050, "1.1k"},     {9223372036854775807LL, "9223372036854.78M"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusFormat::formatTokens(c.n), c.text) << c.n;
    std::locale::global(before);
}

TEST(StatusFormatTest, ShortModelKeepsTheIdsOwnVersion) {
    // A date suffix must not be taken for a minor version: "claude-opus-4-20250514" is "opus-4",
    // while "claude-opus-4-5-20251101" is "opus-4.5". An id that matches no known pattern comes
    // back whole.
    const struct {
        const char* id;
        const char* text;
    } cases[] = {
        {"claude-opus-4-1-20250805", "opus-4.1"},
        {"claude-opus-4-6", "opus-4.6"},
        {"claude-opus-4-5-20251101", "opus-4.5"},
        {"claude-opus-4-20250514", "opus-4"},
        {"claude-sonnet-4-5-20250929", "sonnet-4.5"},
        {"claude-sonnet-4-20250514", "sonnet-4"},
        {"claude-haiku-4-5", "haiku-4.5"},
        {"opus-4.7", "opus-4.7"},
        {"claude-3-5-haiku-20241022", "claude-3-5-haiku-20241022"},  // "haiku" without "haiku-4"
        {"claude-Opus-4-1", "claude-Opus-4-1"},                      // case matters
        {"gpt-5-codex", "gpt-5-codex"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusFormat::shortModel(c.id), c.text) << c.id;
}

TEST(StatusFormatTest, ModelColourAndContextStyle) {
    EXPECT_EQ(StatusFormat::modelColor("claude-opus-4-1"), ThemeColor::purple);
    EXPECT_EQ(StatusFormat::modelColor("claude-sonnet-4"), ThemeColor::blue);
    // The family name alone decides the colour, so this id is green although shortModel would not
    // shorten a haiku without "haiku-4".
    EXPECT_EQ(StatusFormat::modelColor("claude-3-haiku"), ThemeColor::green);
    EXPECT_EQ(StatusFormat::modelColor("gpt-5"), ThemeColor::secondary);
    // Colour and the medium flag have separate thresholds: at 70 the flag is already set while the
    // colour is still primary, and orange is expected at 75. The pairs 49/50 and 89/90 pin the
    // exact steps to primary and red.
    const struct {
        std::int64_t p;
        ThemeColor color;
        bool medium;
    } cases[] = {
        {49, ThemeColor::secondary, false}, {50, ThemeColor::primary, false}, {70, ThemeColor::primary, true},
        {75, ThemeColor::orange, true},     {89, ThemeColor::orange, true},   {90, ThemeColor::red, true},
        {100, ThemeColor::red, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusFormat::contextStyle(c.p).color, c.color) << c.p;
        EXPECT_EQ(StatusFormat::contextStyle(c.p).medium, c.medium) << c.p;
    }
}

TEST(StatusFormatTest, ToolNames) {
    // The lookup is case-sensitive: "Bash" stays as it is while "bash" is translated. A name
    // without a translation only has its underscores turned into spaces.
    const struct {
        const char* tool;
        const char* text;
    } localized[] = {
        {"Bash", "Bash"},         {"Grep", "Grep"},
        {"list_dir", "查看目录"}, {"my_custom_tool", "my custom tool"},
        {"bash", "执行命令"},     {"MultiEdit", "编辑文件"},
        {"open", "打开网页"},
    };
    for (const auto& c : localized)
        EXPECT_EQ(StatusFormat::localizedToolName(c.tool), c.text) << c.tool;
    // After the "mcp__" prefix each double underscore separates parts, and single ones survive, as
    // in "create_issue". Empty parts are dropped, so "mcp____x__y" leaves x and y. With a single
    // part, as in "mcp__solo", the name is left alone.
    const struct {
        const char* tool;
        const char* text;
    } pretty[] = {
        {"mcp__github__create_issue", "github \u00B7 create_issue"},
        {"mcp__server__a__b", "server \u00B7 a \u00B7 b"},
        {"mcp__solo", "mcp__solo"},
        {"mcp____x__y", "x \u00B7 y"},
        {"Read", "Read"},
    };
    for (const auto& c : pretty)
        EXPECT_EQ(StatusFormat::prettyToolName(c.tool), c.text) << c.tool;
}

TEST(StatusFormatTest, ShortFolderAndThreadId) {
    EXPECT_EQ(StatusFormat::shortCwd("/home/ann", "/home/ann"), "~");
    EXPECT_EQ(StatusFormat::shortCwd("/home/ann/src/app", "/home/ann"), "~/src/app");
    // Sharing leading characters with the home is not enough; the match has to end at a folder
    // boundary, or this would become "~e/src".
    EXPECT_EQ(StatusFormat::shortCwd("/home/anne/src", "/home/ann"), "/home/anne/src");
    EXPECT_EQ(StatusFormat::shortCwd("/srv", "/home/ann"), "/srv");

    // The id is the last non-empty piece between colons, so "a:b" gives "b" and a trailing colon
    // is ignored. Without the "codex-" prefix there is no thread id.
    EXPECT_EQ(StatusFormat::codexThreadId("codex-desktop:abc"), "abc");
    EXPECT_EQ(StatusFormat::codexThreadId("codex-vscode:a:b"), "b");
    EXPECT_EQ(StatusFormat::codexThreadId("codex-1234"), "codex-1234");
    EXPECT_EQ(StatusFormat::codexThreadId("codex-x:"), "codex-x");
    EXPECT_EQ(StatusFormat::codexThreadId("5f1e-claude"), std::nullopt);
}

TEST(StatusFormatTest, ContextPercentFromTheTranscript) {
    HookSession s;
    EXPECT_EQ(StatusFormat::snapshotCtxPercent(s), std::nullopt);
    s.transcriptSnapshot = TranscriptSnapshot{};
    s.transcriptSnapshot->contextPromptTokens = 150000;
    EXPECT_EQ(StatusFormat::snapshotCtxPercent(s), std::nullopt);
    s.transcriptSnapshot->contextLimitTokens = 0;
    EXPECT_EQ(StatusFormat::snapshotCtxPercent(s), std::nullopt);
    s.transcriptSnapshot->contextLimitTokens = 200000;
    EXPECT_EQ(StatusFormat::snapshotCtxPercent(s), 75);
    s.transcriptSnapshot->contextPromptTokens = 199999;
    // 199999 of 200000 is 99.9995 percent and is rounded down, so 100 is reserved for a full
    // context. The next case would be 250 percent and is capped at 100.
    EXPECT_EQ(StatusFormat::snapshotCtxPercent(s), 99);
    s.transcriptSnapshot->contextPromptTokens = 500000;
    EXPECT_EQ(StatusFormat::snapshotCtxPercent(s), 100);
}

// Counts of every size give a whole percent from 0 to 100, rounded down exactly (the session
// list on the device shows the same number).
TEST(StatusFormatTest, ContextPercentOfEveryCountSize) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // The large counts rule out shortcuts: kMax times 100 overflows 64 bits, and as doubles kMax -
    // 1 and kMax are the same number, which would give 100 instead of 99. kMax / 2 drops its
    // remainder, so it lies just under half and gives 49. A negative prompt counts as 0, but a
    // negative limit gives no percent.
    const struct {
        std::int64_t prompt, limit;
        std::optional<std::int64_t> percent;
    } cases[] = {
        {29, 100, 29},  // 0.29 × 100 is 28.999… in floating point
        {57, 100, 57},
        {1, 3, 33},
        {0, 200000, 0},
        {-5, 200000, 0},
        {kMin, 200000, 0},
        {kMax, 1, 100},
        {kMax, 200000, 100},
        {kMax, kMax, 100},
        {kMax - 1, kMax, 99},
        {kMax / 2, kMax, 49},
        {200000, kMax, 0},
        {200000, -1, std::nullopt},
        {200000, kMin, std::nullopt},
    };
    for (const auto& c : cases) {
        HookSession s;
        s.transcriptSnapshot = TranscriptSnapshot{};
        s.transcriptSnapshot->contextPromptTokens = c.prompt;
        s.transcriptSnapshot->contextLimitTokens = c.limit;
        EXPECT_EQ(StatusFormat::snapshotCtxPercent(s), c.percent) << c.prompt << " of " << c.limit;
    }
}

TEST(StatusFormatTest, DetailRowsAndTitle) {
    SettingsStore store{std::filesystem::path{}};
    // The row labels follow the language in the standard store, so the test fixes it to compare
    // literal text.
    SettingsStore::setStandard(&store);
    store.set("appLanguageOverride", "zh-Hans");
    HookSession s;
    s.id = "abc";
    s.cwd = "/work/app/";
    using Rows = std::vector<std::pair<std::string, std::string>>;
    // The path row keeps the trailing slash, while the title is the last folder name without it.
    // The later steps show that a session name beats the folder and a custom title beats both.
    EXPECT_EQ(StatusFormat::sessionDetailRows(s), (Rows{{"路径", "/work/app/"}}));
    EXPECT_EQ(StatusFormat::cardTitle(s), "app");
    s.name = "named";
    EXPECT_EQ(StatusFormat::cardTitle(s), "named");

    s.transcriptSnapshot = TranscriptSnapshot{};
    s.transcriptSnapshot->gitBranch = "main";
    // A total of zero input tokens adds no row, so only the branch appears next to the path.
    s.transcriptSnapshot->totalInputTokens = 0;
    EXPECT_EQ(StatusFormat::sessionDetailRows(s), (Rows{{"路径", "/work/app/"}, {"分支", "main"}}));

    s.transcriptSnapshot->customTitle = "Fix login";
    s.transcriptSnapshot->turnCount = 12;
    // The nearest double to 1.005 lies slightly below it, so two decimals give "$1.00".
    s.transcriptSnapshot->totalCostUSD = 1.005;
    s.transcriptSnapshot->totalInputTokens = 1200;
    s.transcriptSnapshot->totalCacheCreationTokens = 0;
    s.transcriptSnapshot->totalCacheReadTokens = 3600;
    s.transcriptSnapshot->totalOutputTokens = 2500000;
    s.pid = 4242;
    s.tty = "/dev/pts/3";
    EXPECT_EQ(StatusFormat::cardTitle(s), "Fix login");
    // The vectors are compared in order, so the sequence of rows is checked too. The cache share
    // is 3600 read out of 1200 + 3600, which is 75%. Once the token row exists, a zero count in it
    // is still printed.
    EXPECT_EQ(StatusFormat::sessionDetailRows(s),
              (Rows{{"路径", "/work/app/"},
                    {"分支", "main"},
                    {"轮次", "12"},
                    {"费用", "$1.00"},
                    {"缓存", "75%"},
                    {"Token", "输入 1.2k / 写缓存 0 / 读缓存 3.6k / 输出 2.50M"},
                    {"进程", "4242"},
                    {"终端", "/dev/pts/3"}}));
    // The store is a local variable, so the global pointer must be cleared before it is destroyed,
    // or later tests would read through a dangling pointer.
    SettingsStore::setStandard(nullptr);
}

}  // namespace
}  // namespace kh
