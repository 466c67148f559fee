/*
 * Exercises the plain value types behind a hook session, with no socket or server involved: phase
 * equality and labels, the text form of a tool's input, the title shown for a session, and the
 * share of input tokens read from cache. Each test builds its own objects in memory and compares
 * what they return, so tests share no state and can run in any order. Where many inputs share one
 * check, they sit in a local table that a loop walks.
 */
#include "agents/hooks/hook_session.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

// Leaves toolInput unset, which the formatting test relies on for its first check; tests that need
// an input or a time assign it afterwards.
PermissionContext request(std::string toolUseId, std::string toolName) {
    PermissionContext c;
    c.toolUseId = std::move(toolUseId);
    c.toolName = std::move(toolName);
    return c;
}

TEST(SessionPhaseTest, ApprovalWaitsCompareByToolUseIdOnly) {
    PermissionContext a = request("tu-1", "Bash");
    PermissionContext b = request("tu-1", "Edit");
    // Tool name, input and time now all differ from a, so equality can only come from the shared
    // id.
    b.toolInput = std::map<std::string, AnyCodable>{{"path", "/tmp/x"}};
    b.receivedAt = std::chrono::system_clock::time_point(std::chrono::seconds(99));
    EXPECT_EQ(SessionPhase::waitingForApproval(a), SessionPhase::waitingForApproval(b));

    // Copying a and changing just the id leaves nothing else that could make the two phases
    // unequal.
    PermissionContext c = a;
    c.toolUseId = "tu-2";
    EXPECT_NE(SessionPhase::waitingForApproval(a), SessionPhase::waitingForApproval(c));
}

TEST(SessionPhaseTest, CasesCompareByCase) {
    const SessionPhase all[] = {SessionPhase::waitingForApproval(request("x", "Bash")),
                                SessionPhase::idle(),
                                SessionPhase::processing(),
                                SessionPhase::waitingForInput(),
                                SessionPhase::compacting(),
                                SessionPhase::ended()};
    // Runs all 36 ordered pairs, so equality is checked in both directions and each phase must
    // equal itself alone.
    for (std::size_t i = 0; i < std::size(all); ++i)
        for (std::size_t j = 0; j < std::size(all); ++j)
            EXPECT_EQ(all[i] == all[j], i == j) << i << " vs " << j;
    EXPECT_EQ(SessionPhase(), SessionPhase::idle());
}

TEST(SessionPhaseTest, DescriptionsAndLabels) {
    struct Case {
        SessionPhase phase;
        const char* description;
        const char* label;
    };
    // The approval row shows the difference between the two texts: the description carries the
    // tool name, the label does not.
    const Case cases[] = {
        {SessionPhase::waitingForApproval(request("t", "Bash")), "waitingForApproval(Bash)", "等待审批"},
        {SessionPhase::idle(), "idle", "空闲"},
        {SessionPhase::processing(), "processing", "处理中"},
        {SessionPhase::waitingForInput(), "waitingForInput", "等待输入"},
        {SessionPhase::compacting(), "compacting", "压缩上下文"},
        {SessionPhase::ended(), "ended", "已结束"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.phase.description(), c.description);
        EXPECT_EQ(c.phase.displayNameSource(), c.label);
    }
}

TEST(PermissionContextTest, FormattedInput) {
    PermissionContext c = request("t", "Bash");
    EXPECT_FALSE(c.formattedInput().has_value());

    // An empty map is distinct from no input at all: it gives an empty string, not nullopt.
    c.toolInput = std::map<std::string, AnyCodable>{};
    EXPECT_EQ(c.formattedInput(), std::string());

    const std::string eighty(80, 'a');
    // 81 characters of three UTF-8 bytes each, 243 bytes in all. One character over the limit of
    // 80, it must be cut by characters; a byte count would cut far earlier.
    std::string eightyHan;
    for (int i = 0; i < 81; ++i)
        eightyHan += "字";
    // The letter prefixes fix the line order, since std::map iterates in key order.
    c.toolInput = std::map<std::string, AnyCodable>{
        {"a_exact", eighty},
        {"b_long", eighty + "b"},
        {"c_han", eightyHan},
        {"d_int", 42},
        {"e_float", 1.5},
        {"f_bool", false},
        {"g_obj", AnyCodable::object({{"k", 1}})},
        {"h_arr", AnyCodable::array({1, 2})},
        {"i_null", nullptr},
    };
    std::string han80;
    for (int i = 0; i < 80; ++i)
        han80 += "字";
    // Exactly 80 characters stay whole and the 81st turns into "...". Numbers and booleans print
    // as values, while objects, arrays and null show only "...". Newlines separate the entries,
    // with none after the last.
    const std::string expected =
        "a_exact: " + eighty + "\n" + "b_long: " + eighty + "...\n" + "c_han: " + han80 + "...\n" +
        "d_int: 42\ne_float: 1.5\nf_bool: false\ng_obj: ...\nh_arr: ...\ni_null: ...";
    EXPECT_EQ(c.formattedInput(), expected);
}

TEST(PermissionContextTest, FormattedInputCountsGraphemeClusters) {
    // A family emoji is one cluster of several code points; 80 of them are shown whole.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    std::string s;
    for (int i = 0; i < 80; ++i)
        s += family;
    PermissionContext c = request("t", "Bash");
    c.toolInput = std::map<std::string, AnyCodable>{{"k", s}};
    EXPECT_EQ(c.formattedInput(), "k: " + s);
    // The added "x" is the 81st cluster, so it alone is replaced by the dots and no emoji is
    // split.
    c.toolInput = std::map<std::string, AnyCodable>{{"k", s + "x"}};
    EXPECT_EQ(c.formattedInput(), "k: " + s + "...");
}

TEST(HookSessionTest, DisplayNamePreference) {
    struct Case {
        // With the outer value set and the inner one empty, a snapshot exists but has no title,
        // and the name is used instead.
        std::optional<std::optional<std::string>> snapshotTitle;  // outer: snapshot present
        std::optional<std::string> name;
        std::string cwd;
        std::string expected;
    };
    // The rows fix the order: snapshot title, then name, then the last component of cwd. A
    // trailing slash is ignored, and "/" stays as it is because it has no last component.
    const Case cases[] = {
        {std::optional<std::string>("Refactor"), "named", "/home/u/proj", "Refactor"},
        {std::optional<std::string>(""), "named", "/home/u/proj", ""},  // an empty title still wins
        {std::optional<std::string>(), "named", "/home/u/proj", "named"},
        {std::nullopt, "named", "/home/u/proj", "named"},
        {std::nullopt, std::nullopt, "/home/u/proj", "proj"},
        {std::nullopt, std::nullopt, "/home/u/proj/", "proj"},
        {std::nullopt, std::nullopt, "/", "/"},
        {std::nullopt, std::nullopt, "", ""},
        {std::nullopt, std::nullopt, "relative", "relative"},
    };
    for (const auto& c : cases) {
        HookSession s;
        s.cwd = c.cwd;
        s.name = c.name;
        if (c.snapshotTitle) {
            TranscriptSnapshot snap;
            snap.customTitle = *c.snapshotTitle;
            s.transcriptSnapshot = snap;
        }
        EXPECT_EQ(s.displayName(), c.expected) << c.cwd;
    }
}

TEST(TranscriptSnapshotTest, CacheHitRatio) {
    TranscriptSnapshot s;
    EXPECT_FALSE(s.cacheHitRatio());
    s.totalInputTokens = 10;
    s.totalCacheCreationTokens = 30;
    s.totalCacheReadTokens = 60;
    // 60 read from cache out of 10 + 30 + 60 = 100 tokens.
    EXPECT_DOUBLE_EQ(*s.cacheHitRatio(), 0.6);
    // Counts that are explicitly zero must also give no ratio, as 0/0 has no meaningful value.
    s.totalInputTokens = s.totalCacheCreationTokens = s.totalCacheReadTokens = 0;
    EXPECT_FALSE(s.cacheHitRatio());
}

}  // namespace
}  // namespace kh
