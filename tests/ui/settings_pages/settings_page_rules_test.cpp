// The settings pages' rules as tables: key labels, the order of the warnings, the hotword counter
// against the hotword parser (separators, limits, a long text), byte counts and percentages, the
// model sets' texts and buttons, and the product update row of every state.

#include <gtest/gtest.h>

#include <string>

#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "recognition_boost/asr_hotword_input_parser.h"
#include "ui/settings_pages/settings_page_rules.h"

namespace kh {
namespace {

using namespace settings_pages;

// Runs the pages' rule functions on literal inputs and compares the text, number or button set
// they return; no page, model or event loop takes part. Larger groups are tables walked by a loop
// that adds the case's name, text or index to a failure. The fixture installs its own standard
// SettingsStore with zh-Hans, because the rules look up their texts in the chosen language.
// Hotword counts are compared with fixed numbers and with the real parser's result, so the counter
// and the parser cannot drift apart unnoticed.
class RulesTest : public ::testing::Test {
protected:
    RulesTest() {
        SettingsStore::setStandard(&store);
        store.set("appLanguageOverride", std::string("zh-Hans"));
    }
    // Clears the standard pointer before the store itself is destroyed.
    ~RulesTest() override { SettingsStore::setStandard(nullptr); }
    SettingsStore store{std::filesystem::path{}};
};

TEST_F(RulesTest, TheKeyLabelIsOptionAndTheKeyName) {
    EXPECT_EQ(hotkeyKeyLabel(18), "⌥1");
    EXPECT_EQ(hotkeyKeyLabel(49), "⌥Space");
    // A code without a known name is shown as a number, so the label is never empty.
    EXPECT_EQ(hotkeyKeyLabel(36), "⌥Key(36)");
}

// What the desktop bound is shown, not the key asked for: the user may have chosen another one in
// the desktop's shortcut settings.
TEST_F(RulesTest, TheKeyLabelIsTheKeyTheDesktopBound) {
    // Alt alone, in any case, becomes "⌥" before the key. With another modifier, or with no key
    // after the plus sign, the description stays as it came: "Ctrl+Alt+1" and "Alt+" are
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"", "⌥1"},  // the desktop names none: the stored key
        {"Alt+3", "⌥3"},      {"ALT+3", "⌥3"},  {"Alt+Space", "⌥Space"}, {"Ctrl+Alt+1", "Ctrl+Alt+1"},
        {"Meta+1", "Meta+1"}, {"Alt+", "Alt+"},
    };
    // The stored code is 18 in all the cases, so its "⌥1" should appear only where the desktop
    // names no key.
    for (const auto& [description, label] : cases)
        EXPECT_EQ(boundHotkeyLabel(18, description), label) << description;
}

// Speech skips "⌥": the hotkey's modifier is named, any other label is left as it is.
TEST_F(RulesTest, TheSpokenKeyLabelNamesTheModifier) {
    // The modifier is named only when a key follows it: "⌥1" becomes "Left Alt 1", while a lone
    // "⌥" stays.
    const std::pair<const char*, const char*> cases[] = {
        {"⌥1", "Left Alt 1"},
        {"⌥Space", "Left Alt Space"},
        {"⌥Key(36)", "Left Alt Key(36)"},
        {"Ctrl+Alt+1", "Ctrl+Alt+1"},
        {"⌥", "⌥"},
        {"", ""},
    };
    for (const auto& [label, spoken] : cases)
        EXPECT_EQ(spokenHotkeyLabel(label), spoken) << label;
}

struct CounterCase {
    const char* name;
    std::string text;
    // The expected number after the limit of 20, so thirty distinct words give 20.
    int count;
};

// Gives word0, word1 and so on, with the separator after the last word too, so the text ends in an
// empty piece that must not be counted.
std::string lines(int n, const std::string& separator = "\n") {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "word" + std::to_string(i) + separator;
    return out;
}

TEST_F(RulesTest, TheCounterCountsWhatTheParserKeeps) {
    const std::vector<CounterCase> cases = {
        {"thirty distinct lines", lines(30), 20},
        {"case duplicates once", "Claude\nclaude\nCLAUDE", 1},
        {"one character", "a\n好", 0},
        {"digits and punctuation only", "12345\n!!??\n2026", 0},
        {"65 characters", std::string(65, 'x') + "\nok", 1},
        {"64 characters", std::string(64, 'x') + "\nok", 2},
        {"commas of both widths", "你好,世界，测试", 3},
        {"line separator and NEL", "alpha\u2028beta\u0085gamma\u2029delta", 4},
        {"CR LF and tabs", "alpha\r\nbeta\x0B gamma\x0C", 3},
        {"no separator splits at spaces", "alpha beta  gamma", 3},
        {"a phrase keeps its spaces in a list", "claude code\nopen ai", 2},
        {"empty", "", 0},
        {"only separators", "\n,\n，", 0},
        {"a comma with a mark is no comma", "ab,\u0301cd\nef", 2},
        {"trimmed", "  spaced  \n\tword\t", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countHotwords(c.text, kHotwordLimit), c.count) << c.name;
        // The second comparison ties the counter to the parser: a rule changed in one of them
        // alone fails here, even where the fixed number was adjusted.
        EXPECT_EQ(countHotwords(c.text, kHotwordLimit),
                  static_cast<int>(ASRHotwordInputParser::parse(c.text, kHotwordLimit).size()))
            << c.name;
    }
}

TEST_F(RulesTest, AMegabyteOfHotwordsIsCountedUpToTheLimit) {
    std::string big = lines(100'000);
    // The 100,000 lines take 988,890 bytes, so this adds 59,686 letters z after the last line end.
    // They form one overlong piece at the end of the text.
    big.resize(1u << 20, 'z');
    EXPECT_EQ(countHotwords(big, kHotwordLimit), 20);
    // One megabyte without any separator is one piece, far too long to count.
    EXPECT_EQ(countHotwords(std::string(1u << 20, 'q'), kHotwordLimit), 0);
    // Only spaces inside: split at white space, stops at the limit.
    std::string spaced;
    // No line end or comma occurs in this text, so the words are found by the white space rule.
    for (int i = 0; spaced.size() < (1u << 20); ++i)
        spaced += "term" + std::to_string(i) + " ";
    EXPECT_EQ(countHotwords(spaced, kHotwordLimit), 20);
}

TEST_F(RulesTest, ByteCountsAreDecimalMegabytesOrGigabytes) {
    EXPECT_EQ(fileByteCount(0), "0.0 MB");
    // 524,796,548 / 1,000,000 = 524.796548, shown with one decimal as 524.8.
    EXPECT_EQ(fileByteCount(524'796'548), "524.8 MB");
    EXPECT_EQ(fileByteCount(999'949'999), "999.9 MB");
    // Rounded to one decimal this would read 1000.0 MB, so the change to gigabytes comes here,
    // 50,000 bytes below a full one; one byte less still gives 999.9 MB.
    EXPECT_EQ(fileByteCount(999'950'000), "1.00 GB");
    EXPECT_EQ(fileByteCount(1'234'567'890), "1.23 GB");
}

TEST_F(RulesTest, PercentagesAreCutTowardZero) {
    EXPECT_EQ(wholePercent(0.427), 42);
    // 0.425 is 42.5 percent and the fraction is dropped.
    EXPECT_EQ(wholePercent(0.425), 42);
    // Rounding would show 100 before the work is done.
    EXPECT_EQ(wholePercent(0.999), 99);
    EXPECT_EQ(wholePercent(1.0), 100);
    EXPECT_EQ(wholePercent(0.0), 0);
    // A negative share is held at 0 instead of showing a minus sign.
    EXPECT_EQ(wholePercent(-0.5), 0);
}

TEST_F(RulesTest, ModelSetsTextsTonesAndButtons) {
    using S = ModelDownloadState;
    EXPECT_EQ(modelStateText(ModelSet::offline, S::downloading(0.427)), "离线模型下载中 42%");
    EXPECT_EQ(modelStateText(ModelSet::streaming, S::downloading(1.0)), "流式模型下载中 100%");
    // The offline set shows the reason for its failure; the streaming set has one fixed sentence,
    // whatever the reason.
    EXPECT_EQ(modelStateText(ModelSet::offline, S::failed("SHA256 不匹配")), "失败: SHA256 不匹配");
    EXPECT_EQ(modelStateText(ModelSet::streaming, S::failed("x")), "流式模型下载失败");
    EXPECT_EQ(modelStateText(ModelSet::offline, S::notDownloaded()), "模型未下载");
    EXPECT_EQ(modelStateText(ModelSet::streaming, S::notDownloaded()), "流式模型未下载(本地走整段)");
    EXPECT_EQ(modelStateText(ModelSet::offline, S::verifying()), "校验中…");
    EXPECT_EQ(modelStateTone(S::verifying()), DotTone::orange);
    EXPECT_EQ(modelStateTone(S::ready()), DotTone::green);
    EXPECT_EQ(modelStateTone(S::failed("x")), DotTone::red);
    EXPECT_EQ(modelStateTone(S::notDownloaded()), DotTone::grey);

    struct Row {
        ModelSet set;
        S state;
        // The three flags are download again, delete and download, in that order.
        ModelButtons buttons;
    };
    // An empty set of braces means no button at all. The sets differ in one state: when not
    // downloaded, streaming offers a download here and offline does not.
    const std::vector<Row> rows = {
        {ModelSet::offline, S::ready(), {true, true, false}},
        {ModelSet::offline, S::failed("x"), {false, false, true}},
        {ModelSet::offline, S::notDownloaded(), {}},
        {ModelSet::offline, S::downloading(0.5), {}},
        {ModelSet::offline, S::verifying(), {}},
        {ModelSet::streaming, S::ready(), {true, true, false}},
        {ModelSet::streaming, S::notDownloaded(), {false, false, true}},
        {ModelSet::streaming, S::failed("x"), {false, false, true}},
        {ModelSet::streaming, S::downloading(0.5), {}},
        {ModelSet::streaming, S::verifying(), {}},
    };
    // The rows have no names, so the index tells which one failed.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(modelButtons(rows[i].set, rows[i].state), rows[i].buttons) << i;
}

// A set this build cannot fetch offers neither download nor download-again, whatever its state;
// what is in place can still be deleted.
TEST_F(RulesTest, ASetThatCannotBeFetchedOffersNoDownload) {
    using S = ModelDownloadState;
    struct Row {
        S state;
        ModelButtons buttons;
    };
    // Compared with the table above, a ready set loses download again and keeps delete, and the
    // failed and missing ones lose their download.
    const std::vector<Row> rows = {
        {S::ready(), {false, true, false}}, {S::failed("x"), {}}, {S::notDownloaded(), {}},
        {S::downloading(0.5), {}},          {S::verifying(), {}},
    };
    // The third argument says whether the set can be fetched; the test above leaves it at its
    // default.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(modelButtons(ModelSet::streaming, rows[i].state, false), rows[i].buttons) << i;
}

TEST_F(RulesTest, EveryUpdateStateHasItsRow) {
    using A = UpdateRow::Action;
    const auto v = AppVersion::parse("2.4.1");
    // Stops the test here if the version does not parse, because the table below dereferences it.
    ASSERT_TRUE(v);
    struct Case {
        AppUpdateState state;
        std::string text;
        A action;
        std::string button;
        bool spinner;
        bool progress;
        std::string percent;
    };
    // The spinner belongs to checking and verifying, the progress bar and the percentage to
    // downloading alone. The ready row takes its expected texts from AppL10n, so it checks which
    // text is chosen and not its wording.
    const std::vector<Case> cases = {
        {AppUpdateState::idle(), "可检查新版本", A::check, "检查更新", false, false, ""},
        {AppUpdateState::checking(), "正在检查更新…", A::none, "", true, false, ""},
        {AppUpdateState::upToDate(), "已是最新版本", A::check, "再次检查", false, false, ""},
        {AppUpdateState::available(*v), "发现新版本 2.4.1", A::download, "下载更新", false, false, ""},
        {AppUpdateState::downloading(0.425), "正在下载更新…", A::none, "", false, true, "42%"},
        {AppUpdateState::verifying(), "正在校验更新…", A::none, "", true, false, ""},
        {AppUpdateState::ready("/x/y.deb"), AppL10n::tr("更新包已下载，安装包已打开"), A::reopen,
         AppL10n::tr("重新打开安装包"), false, false, ""},
        {AppUpdateState::failed("校验失败"), "校验失败", A::check, "检查更新", false, false, ""},
    };
    for (const auto& c : cases) {
        const UpdateRow row = updateRow(c.state);
        EXPECT_EQ(row.text, c.text);
        EXPECT_EQ(row.action, c.action) << c.text;
        EXPECT_EQ(row.button, c.button) << c.text;
        EXPECT_EQ(row.spinner, c.spinner) << c.text;
        EXPECT_EQ(row.progress, c.progress) << c.text;
        EXPECT_EQ(row.percent, c.percent) << c.text;
        // Not a column of the table: the failure mark must be set for the failed state and for no
        // other.
        EXPECT_EQ(row.failure, c.state.kind == AppUpdateState::Kind::failed) << c.text;
    }
    EXPECT_EQ(updateRow(AppUpdateState::downloading(1.0)).percent, "100%");
    // A download that has just begun shows "0%", not an empty text.
    EXPECT_EQ(updateRow(AppUpdateState::downloading(0)).percent, "0%");
}

}  // namespace
}  // namespace kh
