/*
 * Checks how "--ui-test-" arguments become a UITestFlags value, what is taken out of that value
 * for ordinary builds, and how the process-wide copy behaves. Most cases are rows of one table:
 * each row's arguments go through the parser and the result to the row's own check function. The
 * rows lean on near misses, such as a flag whose name begins with another flag's name, a repeated
 * flag or an unusable value. The process-wide copy outlives a single test, so the test that
 * changes it clears it before and after.
 */
#include "app/ui_test_flags.h"

#include <gtest/gtest.h>

#include <functional>

namespace kh {
namespace {

// One row of the table. The name becomes part of the GoogleTest test name, so it must be unique
// and made of letters and digits, without spaces or hyphens.
struct FlagCase {
    const char* name;
    std::vector<std::string> args;
    // A function rather than an expected value, so that a row can look at just the fields it is
    // about.
    std::function<void(const UITestFlags&)> check;
};

class UITestFlagsTest : public ::testing::TestWithParam<FlagCase> {};

// The program path goes in front, as in a real argument list, so the rows list just the arguments
// after it.
TEST_P(UITestFlagsTest, Parses) {
    std::vector<std::string> args{"/usr/bin/kestreliahost"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    GetParam().check(UITestFlags::parse(args));
}

using O = std::optional<std::string>;

// Rules that run across the rows: names and values match by exact case, and the first occurrence
// of a repeated flag decides even when its value is unusable. So "nope" before "history" leaves no
// tab, and "abc" before "1" leaves the delay at 4.0. A model host is accepted as http or https on
// a loopback address with a valid port (70000 exceeds 65535) and nothing after it except a slash,
// which is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, UITestFlagsTest,
    ::testing::Values(
        FlagCase{"nothing",
                 {},
                 [](const UITestFlags& f) {
                     EXPECT_EQ(f, UITestFlags{});
                     // Pins the default itself. The comparison above would still hold if the
                     // default changed, because both sides would change together.
                     EXPECT_EQ(f.snapshotDelay, 4.0);
                 }},
        FlagCase{
            "headlessExact", {"--ui-test-headless"}, [](const UITestFlags& f) { EXPECT_TRUE(f.isHeadless); }},
        FlagCase{"headlessWithValueIsNotTheFlag",
                 {"--ui-test-headless=1", "--ui-test-headlessx"},
                 [](const UITestFlags& f) { EXPECT_FALSE(f.isHeadless); }},
        FlagCase{"tabStatus",
                 {"--ui-test-tab=status"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.forcedInitialTabTag, 0); }},
        FlagCase{"tabDevice",
                 {"--ui-test-tab=device"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.forcedInitialTabTag, 1); }},
        FlagCase{"tabHistory",
                 {"--ui-test-tab=history"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.forcedInitialTabTag, 2); }},
        FlagCase{"tabSettings",
                 {"--ui-test-tab=settings"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.forcedInitialTabTag, 4); }},
        FlagCase{"tabOtherCase",
                 {"--ui-test-tab=Settings"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.forcedInitialTabTag, std::nullopt); }},
        FlagCase{"tabEmpty",
                 {"--ui-test-tab="},
                 [](const UITestFlags& f) { EXPECT_EQ(f.forcedInitialTabTag, std::nullopt); }},
        FlagCase{"tabFirstWinsEvenWhenUnusable",
                 {"--ui-test-tab=nope", "--ui-test-tab=history"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.forcedInitialTabTag, std::nullopt); }},
        FlagCase{"category",
                 {"--ui-test-settings-category=productUpdates"},
                 [](const UITestFlags& f) {
                     EXPECT_EQ(f.forcedSettingsCategory, SettingsCategory::productUpdates);
                 }},
        FlagCase{"categoryUnknown",
                 {"--ui-test-settings-category=General"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.forcedSettingsCategory, std::nullopt); }},
        FlagCase{"categoryEmpty",
                 {"--ui-test-settings-category="},
                 [](const UITestFlags& f) { EXPECT_EQ(f.forcedSettingsCategory, std::nullopt); }},
        FlagCase{"editorPreview",
                 {"--ui-test-editor=你好"},
                 [](const UITestFlags& f) {
                     // The extra parentheses are needed: the preprocessor would otherwise take the
                     // comma inside the braces as separating macro arguments.
                     EXPECT_EQ(f.editorPreview, (EditorPreview{"你好", false}));
                 }},
        FlagCase{"editorErrorAnywhere",
                 {"--ui-test-editor-error", "--ui-test-editor=x"},
                 [](const UITestFlags& f) {
                     // The error switch comes before the text here, so the two have to be combined
                     // independently of their order. On its own, as the next row shows, the switch
                     // makes no preview.
                     EXPECT_EQ(f.editorPreview, (EditorPreview{"x", true}));
                 }},
        FlagCase{"editorErrorAloneIsNoPreview",
                 {"--ui-test-editor-error"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.editorPreview, std::nullopt); }},
        FlagCase{"editorPrefixDoesNotShadowDraft",
                 {"--ui-test-editor-draft=草稿"},
                 [](const UITestFlags& f) {
                     // The equals sign must be part of the match. Matching on "--ui-test-editor"
                     // alone would take "-draft=草稿" as the preview text.
                     EXPECT_EQ(f.editorPreview, std::nullopt);
                     EXPECT_EQ(f.editorDraft, O("草稿"));
                 }},
        FlagCase{"overlayPhaseKeptAsText",
                 {"--ui-test-overlay-phase=processing"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.overlayPhase, O("processing")); }},
        FlagCase{"mocks",
                 {"--ui-test-mock-codex", "--ui-test-mock-bg-session", "--ui-test-mock-tiers"},
                 [](const UITestFlags& f) {
                     // Three switches without values, given together to show that none of them
                     // hides another.
                     EXPECT_TRUE(f.mockCodex);
                     EXPECT_TRUE(f.mockBgSession);
                     EXPECT_TRUE(f.mockTiers);
                 }},
        FlagCase{"routeTextEmptyCounts",
                 {"--ui-test-route-text="},
                 [](const UITestFlags& f) { EXPECT_EQ(f.routeText, O("")); }},
        FlagCase{"routeTextFirstOnly",
                 {"--ui-test-route-text=一", "--ui-test-route-text=二"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.routeText, O("一")); }},
        FlagCase{"valueKeepsEqualsSigns",
                 {"--ui-test-route-text=a=b"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.routeText, O("a=b")); }},
        FlagCase{"exclusiveAndApproval",
                 {"--ui-test-exclusive-sid=codex-123", "--ui-test-codex-approval=allow"},
                 [](const UITestFlags& f) {
                     EXPECT_EQ(f.exclusiveSid, O("codex-123"));
                     EXPECT_EQ(f.codexApproval, O("allow"));
                 }},
        FlagCase{"snapshotPrefixDoesNotShadowDelay",
                 {"--ui-test-snapshot-delay=1.5"},
                 [](const UITestFlags& f) {
                     // The same trap as with the editor flags: a match without the equals sign
                     // would make "-delay=1.5" the snapshot path.
                     EXPECT_EQ(f.snapshotPath, std::nullopt);
                     EXPECT_DOUBLE_EQ(f.snapshotDelay, 1.5);
                 }},
        FlagCase{"modelHostOnLoopback",
                 {"--ui-test-model-host=http://127.0.0.1:8123/"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.modelHost, O("http://127.0.0.1:8123")); }},
        FlagCase{"modelHostLocalhostHttps",
                 {"--ui-test-model-host=https://localhost:443"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.modelHost, O("https://localhost:443")); }},
        FlagCase{"modelHostElsewhereIsIgnored",
                 {"--ui-test-model-host=https://models.example.com:443"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.modelHost, std::nullopt); }},
        FlagCase{"modelHostLookalikeIsIgnored",
                 {"--ui-test-model-host=http://127.0.0.1:80@example.com"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.modelHost, std::nullopt); }},
        FlagCase{"modelHostWithPathOrNoPortIsIgnored",
                 {"--ui-test-model-host=http://127.0.0.1:80/x"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.modelHost, std::nullopt); }},
        FlagCase{"modelHostPortOutOfRange",
                 {"--ui-test-model-host=http://[::1]:70000"},
                 [](const UITestFlags& f) { EXPECT_EQ(f.modelHost, std::nullopt); }},
        FlagCase{"snapshotAndDelay",
                 {"--ui-test-snapshot=/tmp/a.png", "--ui-test-snapshot-delay=0"},
                 [](const UITestFlags& f) {
                     EXPECT_EQ(f.snapshotPath, O("/tmp/a.png"));
                     // Zero is a real delay and must not be mistaken for an unset one. The default
                     // of 4.0 returns for text that is not wholly a finite number: "abc", "2s", an
                     // empty value or "nan".
                     EXPECT_DOUBLE_EQ(f.snapshotDelay, 0.0);
                 }},
        FlagCase{"delayNotANumber",
                 {"--ui-test-snapshot-delay=abc"},
                 [](const UITestFlags& f) { EXPECT_DOUBLE_EQ(f.snapshotDelay, 4.0); }},
        FlagCase{"delayTrailingGarbage",
                 {"--ui-test-snapshot-delay=2s"},
                 [](const UITestFlags& f) { EXPECT_DOUBLE_EQ(f.snapshotDelay, 4.0); }},
        FlagCase{"delayEmpty",
                 {"--ui-test-snapshot-delay="},
                 [](const UITestFlags& f) { EXPECT_DOUBLE_EQ(f.snapshotDelay, 4.0); }},
        FlagCase{"delayNotFinite",
                 {"--ui-test-snapshot-delay=nan"},
                 [](const UITestFlags& f) { EXPECT_DOUBLE_EQ(f.snapshotDelay, 4.0); }},
        FlagCase{"delayFirstOnly",
                 {"--ui-test-snapshot-delay=abc", "--ui-test-snapshot-delay=1"},
                 [](const UITestFlags& f) { EXPECT_DOUBLE_EQ(f.snapshotDelay, 4.0); }},
        FlagCase{"otherArgumentsIgnored",
                 {"--tab=status", "ui-test-headless", "-ui-test-headless"},
                 [](const UITestFlags& f) { EXPECT_EQ(f, UITestFlags{}); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The route text, the exclusive id and the approval are cleared, while headless mode and the
// snapshot path survive. A new flag that acts on the system belongs with the first group and needs
// a check here.
TEST(UITestFlagsBuildTest, SystemActionsAreDroppedOutsideTestBuilds) {
    const auto f = UITestFlags::parse({"--ui-test-route-text=x", "--ui-test-exclusive-sid=s",
                                       "--ui-test-codex-approval=deny", "--ui-test-headless",
                                       "--ui-test-snapshot=/tmp/p.png"});
    // Returns a stripped copy; the parsed value is const and stays as it was.
    const auto stripped = f.withoutSystemActions();
    EXPECT_EQ(stripped.routeText, std::nullopt);
    EXPECT_EQ(stripped.exclusiveSid, std::nullopt);
    EXPECT_EQ(stripped.codexApproval, std::nullopt);
    EXPECT_TRUE(stripped.isHeadless);
    EXPECT_EQ(stripped.snapshotPath, O("/tmp/p.png"));
}

TEST(UITestFlagsBuildTest, ProcessValuesAreParsedOnceAndKept) {
    // Clears any forced value, so that the next read falls back to the program's own arguments.
    UITestFlags::setProcessForTesting(std::nullopt);
    const UITestFlags& first = UITestFlags::process();
    EXPECT_FALSE(first.isHeadless);  // the test program gets no "--ui-test-" arguments
    // Compares addresses, not contents: parsing again on each call would give equal values and go
    // unnoticed.
    EXPECT_EQ(&first, &UITestFlags::process());
    UITestFlags forced;
    forced.isHeadless = true;
    UITestFlags::setProcessForTesting(forced);
    // Asks for the value again instead of using the earlier reference, since the forced value is
    // what process() must now return.
    EXPECT_TRUE(UITestFlags::process().isHeadless);
    // Without this, later tests in the same program would run as headless. The checks above are
    // EXPECTs, which do not end the test, so the reset is reached even when one of them fails.
    UITestFlags::setProcessForTesting(std::nullopt);
}

}  // namespace
}  // namespace kh
