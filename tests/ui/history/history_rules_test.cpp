// The history tab's pure rules as tables: the stored collapse codec and the row's dot, main text,
// action column, source name and copy button.

#include <gtest/gtest.h>

#include "base/settings.h"
#include "ui/history/history_collapsed_date_groups.h"
#include "ui/history/history_rows.h"

namespace kh {
namespace {

using Codec = HistoryCollapsedDateGroups;

// One wrong element voids the whole value: ["a",2] gives the empty set and not {"a"}. Text that is
// no JSON, an object, a bare string and an unclosed array also collapse nothing, and a repeated
// label counts once.
TEST(HistoryCollapsedDateGroupsTest, Decode) {
    const struct {
        const char* stored;
        std::set<std::string> labels;
    } cases[] = {
        {"[]", {}},
        {R"(["今天","2025年3月7日"])", {"今天", "2025年3月7日"}},
        {R"(["a","a"])", {"a"}},
        {"", {}},
        {"not json", {}},
        {"[1]", {}},
        {R"(["a",2])", {}},
        {R"({"a":"b"})", {}},
        {R"("今天")", {}},
        {"[\"a\"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Codec::decode(c.stored), c.labels) << c.stored;
}

// The order is that of the UTF-8 bytes: "2" is 0x32, 今 starts with 0xE4 and 昨 with 0xE6, so the
// date comes first whatever order the labels were given in.
TEST(HistoryCollapsedDateGroupsTest, EncodeSortedAndCompact) {
    EXPECT_EQ(Codec::encode({}), "[]");
    EXPECT_EQ(Codec::encode({"昨天", "今天", "2025年3月7日"}), R"(["2025年3月7日","今天","昨天"])");
    EXPECT_EQ(Codec::encode({"a \"quoted\""}), R"(["a \"quoted\""])");
    // JSON text has to be UTF-8, so the bad label is left out and the stored value stays readable.
    EXPECT_EQ(Codec::encode({std::string("\xff\xfe")}), "[]");  // not UTF-8
    // What encode() writes, decode() must read back unchanged.
    const std::set<std::string> labels{"3/7/2025", "Today"};
    EXPECT_EQ(Codec::decode(Codec::encode(labels)), labels);
}

// Sets only what the row rules look at. The id is the same for each record, which is enough
// because no history manager is involved.
RecognitionRecord record(ProcessingPhase phase, bool success, std::string text,
                         std::optional<std::string> error = std::nullopt, bool wav = false) {
    RecognitionRecord r;
    r.id = "A";
    r.phase = phase;
    r.isSuccess = success;
    r.text = std::move(text);
    r.errorMessage = std::move(error);
    r.hasWavData = wav;
    return r;
}

// The rules take their wording from the language in the standard settings, so a store is installed
// for each test and taken out before it is destroyed.
class HistoryRowTest : public ::testing::Test {
protected:
    HistoryRowTest() {
        SettingsStore::setStandard(&store);
        store.set("appLanguageOverride", "zh-Hans");
    }
    ~HistoryRowTest() override { SettingsStore::setStandard(nullptr); }
    SettingsStore store{std::filesystem::path{}};
};

// Error style comes from a failed phase or a missing success, even when the other one looks fine.
// An absent message becomes 处理失败, while an empty one stays empty. Retry needs an error and audio;
// copy needs a completed record with text.
TEST_F(HistoryRowTest, MainTextDotAndAction) {
    using P = ProcessingPhase;
    using S = history_row::MainText::Style;
    using A = history_row::Action;
    // The dot is orange while a record is in progress, even one marked unsuccessful. A finished
    // one is green on success and red otherwise, so completed without success is red. Recognised
    // text gets four lines when completed and three while it is still being worked on.
    const struct {
        RecognitionRecord r;
        S style;
        const char* text;
        int lines;
        ThemeColor dot;
        A action;
    } cases[] = {
        {record(P::failed, true, "x"), S::error, "处理失败", 0, ThemeColor::red, A::none},
        {record(P::failed, true, "x", "", true), S::error, "", 0, ThemeColor::red, A::retry},
        {record(P::completed, true, "hello"), S::text, "hello", 4, ThemeColor::green, A::copy},
        {record(P::completed, true, ""), S::emptyResult, "（空结果）", 0, ThemeColor::green, A::none},
        {record(P::completed, false, "t", "超时"), S::error, "超时", 0, ThemeColor::red, A::none},
        {record(P::asrProcessing, false, "t", "坏了", true), S::error, "坏了", 0, ThemeColor::orange,
         A::retry},
        {record(P::llmProcessing, true, "partial"), S::text, "partial", 3, ThemeColor::orange, A::none},
        {record(P::receiving, true, ""), S::none, "", 0, ThemeColor::orange, A::none},
        {record(P::failed, true, "x", std::nullopt, true), S::error, "处理失败", 0, ThemeColor::red,
         A::retry},
    };
    for (const auto& c : cases) {
        const auto text = history_row::mainText(c.r);
        // Names the case in a failure message, since the records of the table all have the same
        // id.
        const std::string where =
            std::string(toRaw(c.r.phase)) + (c.r.isSuccess ? " ok " : " fail ") + c.r.text;
        EXPECT_EQ(text.style, c.style) << where;
        EXPECT_EQ(text.text, c.text) << where;
        EXPECT_EQ(text.maxLines, c.lines) << where;
        EXPECT_EQ(history_row::dotColor(c.r), c.dot) << where;
        EXPECT_EQ(history_row::action(c.r, false), c.action) << where;
    }
    // With the second argument true, a failed record with audio shows the spinner in place of
    // retry, while a completed one keeps its copy button.
    EXPECT_EQ(history_row::action(record(P::failed, false, "", "e", true), true), A::spinner);
    EXPECT_EQ(history_row::action(record(P::completed, true, "t"), true), A::copy);
}

// The short English failure texts the history keeps for the device read in the interface language;
// the buttons say which record they act on.
TEST_F(HistoryRowTest, FailureTextsAndButtonNamesInTheInterfaceLanguage) {
    // The last case carries a time: its words are translated and the "(15s)" stays.
    const struct {
        const char* stored;
        const char* hans;
        const char* en;
    } cases[] = {
        {"ASR Failed", "语音识别失败", "Speech recognition failed"},
        {"No Credentials", "未配置识别凭证", "No recognition credentials"},
        {"ASR Timeout", "语音识别超时", "Speech recognition timed out"},
        {"Server Error", "识别服务出错", "The recognition service failed"},
        {"语音识别超时 (15s)", "语音识别超时 (15s)", "Speech recognition timed out (15s)"},
    };
    // Each stored text is read in both languages from an equal record, so the translation has to
    // happen when the row is read and not when the record is made.
    for (const auto& c : cases) {
        store.set("appLanguageOverride", "zh-Hans");
        EXPECT_EQ(history_row::mainText(record(ProcessingPhase::failed, false, "", c.stored)).text, c.hans);
        store.set("appLanguageOverride", "en");
        EXPECT_EQ(history_row::mainText(record(ProcessingPhase::failed, false, "", c.stored)).text, c.en);
    }
    store.set("appLanguageOverride", "zh-Hans");
    // Two records of one text are told apart by their time.
    EXPECT_EQ(history_row::copyName(record(ProcessingPhase::completed, true, "打开终端"), "09:40"),
              "复制“打开终端”（09:40）");
    EXPECT_NE(history_row::copyName(record(ProcessingPhase::completed, true, "打开终端"), "09:40"),
              history_row::copyName(record(ProcessingPhase::completed, true, "打开终端"), "09:41"));
    // Forty letters are cut to 24 plus an ellipsis; a short text such as "ls" is used whole.
    const std::string longText(40, 'a');
    EXPECT_EQ(history_row::copyName(record(ProcessingPhase::completed, true, longText), "09:41"),
              "复制“" + std::string(24, 'a') + "…”（09:41）");
    store.set("appLanguageOverride", "en");
    EXPECT_EQ(history_row::copyName(record(ProcessingPhase::completed, true, "ls"), "09:41"),
              "Copy “ls” (09:41)");
    store.set("appLanguageOverride", "zh-Hans");
    EXPECT_EQ(history_row::retryName("09:41"), "重试 09:41 的识别");
}

// An absent and an empty source name both fall back to the general name of the source kind. A name
// that is present, such as "USB Mic", wins over it.
TEST_F(HistoryRowTest, SourceNameAndCopyLook) {
    RecognitionRecord r;
    r.source = RecognitionSource::bleDevice;
    EXPECT_EQ(history_row::sourceDisplayName(r), "设备");
    r.sourceName = "";
    EXPECT_EQ(history_row::sourceDisplayName(r), "设备");
    r.source = RecognitionSource::microphone;
    EXPECT_EQ(history_row::sourceDisplayName(r), "麦克风");
    EXPECT_EQ(history_row::sourceSymbol(r), "mic.fill");
    r.sourceName = "USB Mic";
    EXPECT_EQ(history_row::sourceDisplayName(r), "USB Mic");

    // The third argument changes the opacity alone, from 0.55 to 1. The first brings the check
    // mark and the second the failure look.
    const auto plain = history_row::copyLook(false, false, false);
    EXPECT_EQ(plain.symbol, "doc.on.doc");
    EXPECT_EQ(plain.opacity, 0.55);
    EXPECT_EQ(plain.help, "复制到剪贴板");
    EXPECT_EQ(plain.outcome, "");
    EXPECT_EQ(history_row::copyLook(false, false, true).opacity, 1);
    const auto copied = history_row::copyLook(true, false, true);
    EXPECT_EQ(copied.symbol, "checkmark");
    EXPECT_EQ(copied.color, ThemeColor::green);
    EXPECT_EQ(copied.help, "复制到剪贴板") << "the help stays while the check mark shows";
    EXPECT_EQ(copied.outcome, "已复制");
    // With both flags set, the symbol follows the copy that worked while the help tells of the
    // failure.
    const auto both = history_row::copyLook(true, true, true);
    EXPECT_EQ(both.symbol, "checkmark");
    EXPECT_EQ(both.help, "复制失败");
    const auto failed = history_row::copyLook(false, true, false);
    EXPECT_EQ(failed.symbol, "exclamationmark.triangle");
    EXPECT_EQ(failed.color, ThemeColor::red);
    EXPECT_EQ(failed.help, "复制失败");
    EXPECT_EQ(failed.outcome, "复制失败");
}

}  // namespace
}  // namespace kh
