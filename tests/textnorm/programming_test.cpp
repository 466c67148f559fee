/*
 * Pins down how programming text is cleaned up: analyze() takes a text and a list of terms,
 * replaces the spoken forms of the terms by the terms themselves, then joins spoken paths,
 * versions and port numbers. Table rows compare the resulting text and the list of applied terms.
 * splitIdentifier() and spokenForms() are tested by themselves, since they show how a term such as
 * useState yields the phrase "use state" that is looked for. The remaining tests feed in broken
 * UTF-8, very long texts and calls from several threads.
 */
#include "textnorm/programming_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

namespace ptp = kh::ProgrammingTextPostProcessor;

struct AnalyzeCase {
    const char* input;
    std::vector<std::string> terms;
    const char* expected;
    // Terms in the order they were replaced, not their order in the list or the text: "ab-cd"
    // comes first below although it is second in both. A term replaced several times is listed
    // once.
    std::vector<std::string> applied;
};

void PrintTo(const AnalyzeCase& c, std::ostream* os) {
    *os << c.input;
}

class ProgrammingAnalyze : public ::testing::TestWithParam<AnalyzeCase> {};

TEST_P(ProgrammingAnalyze, RewritesAndReportsTerms) {
    const auto& c = GetParam();
    const auto result = ptp::analyze(c.input, c.terms);
    EXPECT_EQ(result.text, c.expected);
    EXPECT_EQ(result.appliedTerms, c.applied);
}

const std::vector<std::string> kUseState = {"useState"};

// A match ignores case but needs exactly one space between the parts and no Latin letter or digit
// touching either end. So "reuse state", "use states" and "use state2" stay, while the Chinese
// characters in 用use state管理 do not block the match.
INSTANTIATE_TEST_SUITE_P(
    Terms, ProgrammingAnalyze,
    ::testing::Values(
        AnalyzeCase{"我们用 use state 来管理", kUseState, "我们用 useState 来管理", {"useState"}},
        AnalyzeCase{"USE STATE", kUseState, "useState", {"useState"}},
        AnalyzeCase{"Use State 和 use state", kUseState, "useState 和 useState", {"useState"}},
        AnalyzeCase{"用use state管理", kUseState, "用useState管理", {"useState"}},
        AnalyzeCase{"reuse state", kUseState, "reuse state", {}},
        AnalyzeCase{"use states", kUseState, "use states", {}},
        AnalyzeCase{"use_state x", kUseState, "use_state x", {}},
        AnalyzeCase{"use  state", kUseState, "use  state", {}},
        AnalyzeCase{"use state2", kUseState, "use state2", {}},
        // Only Next.js has two parts; nextjs is one part and is never a spoken form.
        AnalyzeCase{"用 next js 写", {"Next.js", "nextjs"}, "用 Next.js 写", {"Next.js"}},
        // Short and single-word terms are ignored; surrounding whitespace of a term is trimmed.
        AnalyzeCase{"go ui react", {"Go", "UI", "React", "g.o"}, "go ui react", {}},
        AnalyzeCase{"node fetch", {"  node-fetch\n"}, "node-fetch", {"node-fetch"}},
        AnalyzeCase{"xml reader", {"XMLReader"}, "XMLReader", {"XMLReader"}},
        // The longer phrase is replaced first.
        AnalyzeCase{"next js app 和 next js",
                    {"Next.js", "NextJsApp"},
                    "NextJsApp 和 Next.js",
                    {"NextJsApp", "Next.js"}},
        // Phrase length counts user-perceived characters: "e\u0301\u0301 x" is three long, so
        // the five-character "ab cd" goes first although it is listed second.
        AnalyzeCase{"e\u0301\u0301 x 和 ab cd",
                    {"e\u0301\u0301-x", "ab-cd"},
                    "e\u0301\u0301-x 和 ab-cd",
                    {"ab-cd", "e\u0301\u0301-x"}},
        // A term already written as spoken is skipped; case-equal duplicates are listed once.
        AnalyzeCase{"use state", {"use state"}, "use state", {}},
        AnalyzeCase{"use state", {"useState", "UseState"}, "useState", {"useState"}},
        // The replacement is literal, also with characters special in a regex template.
        AnalyzeCase{"use $1 x here", {"$1.x"}, "use $1.x here", {"$1.x"}},
        AnalyzeCase{"a (b) c", {"(a.b)"}, "a (b) c", {}}, AnalyzeCase{"", kUseState, "", {}}));

// A version needs a lower-case v and three numbers, so "v 一点二" stays. A port needs at least two
// digits and takes at most five: 端口八零八零八零 becomes 端口80808零. Only the first port that qualifies is
// rewritten, so 端口九零 stays after 端口八零 but is converted after 端口八, which has too few digits.
// Rewriting the terms first turns "use state 斜杠 index" into "useState 斜杠 index" before the path
// step joins it.
INSTANTIATE_TEST_SUITE_P(
    PathsVersionsPorts, ProgrammingAnalyze,
    ::testing::Values(
        AnalyzeCase{"打开 src 斜杠 main 点 ts", {}, "打开 src/main.ts", {}},
        AnalyzeCase{"readme 点 md。", {}, "readme.md。", {}},
        AnalyzeCase{"readme 点 MD", {}, "readme.MD", {}},
        AnalyzeCase{"notes  点   txt", {}, "notes 点 txt", {}},
        AnalyzeCase{"src 斜杠 组件", {}, "src 斜杠 组件", {}},
        AnalyzeCase{"src斜杠main", {}, "src斜杠main", {}},
        AnalyzeCase{"看 src 斜杠 app 斜杠 main 点 swift 和\nlib 斜杠 util",
                    {},
                    "看 src/app/main.swift 和 lib/util",
                    {}},
        AnalyzeCase{"src 斜杠", {}, "src 斜杠", {}}, AnalyzeCase{"a 斜杠 b 斜杠", {}, "a/b 斜杠", {}},
        AnalyzeCase{"一点 点 二", {}, "一点 点 二", {}},
        AnalyzeCase{"升级到 v 一点二点三", {}, "升级到 v1.2.3", {}},
        AnalyzeCase{"v 1点10点0", {}, "v1.10.0", {}}, AnalyzeCase{"v 一点二", {}, "v 一点二", {}},
        AnalyzeCase{"V 一点二点三", {}, "V 一点二点三", {}},
        AnalyzeCase{"dev 一点二点三", {}, "dev1.2.3", {}},
        AnalyzeCase{"v 一点二点三 到 v 二点零点零", {}, "v1.2.3 到 v2.0.0", {}},
        AnalyzeCase{"版本v\t一点二点三", {}, "版本v1.2.3", {}},
        AnalyzeCase{"v\t一点二点三", {}, "v\t一点二点三", {}},
        AnalyzeCase{"端口八零八零", {}, "端口8080", {}}, AnalyzeCase{"端口是八零八零", {}, "端口是8080", {}},
        AnalyzeCase{"端口 8080", {}, "端口 8080", {}}, AnalyzeCase{"端口八", {}, "端口八", {}},
        AnalyzeCase{"端口八零八零八零", {}, "端口80808零", {}},
        AnalyzeCase{"端口八零和端口九零", {}, "端口80和端口九零", {}},
        AnalyzeCase{"端口八和端口九零", {}, "端口八和端口90", {}},
        AnalyzeCase{"端口一 端口", {}, "端口一 端口", {}},
        // The steps run in order: terms, paths, versions, ports.
        AnalyzeCase{"打开 use state 斜杠 index 点 ts 端口三零零零 v 一点零点零",
                    {"useState"},
                    "打开 useState/index.ts 端口3000 v1.0.0",
                    {"useState"}}));

struct SplitCase {
    const char* word;
    std::vector<std::string> parts;
};

class SplitIdentifier : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitIdentifier, CutsAtCaseChanges) {
    EXPECT_EQ(ptp::splitIdentifier(GetParam().word), GetParam().parts);
}

// In a run of capitals the last one starts the next part when a lower-case letter follows, so
// XMLReader gives XML and Reader. Digits stay with the letters before them, as in abc123.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitIdentifier,
    ::testing::Values(SplitCase{"useState", {"use", "State"}}, SplitCase{"abc123Def", {"abc123", "Def"}},
                      SplitCase{"XMLReader", {"XML", "Reader"}}, SplitCase{"JSONParser", {"JSON", "Parser"}},
                      SplitCase{"v2", {"v2"}}, SplitCase{"React", {"React"}}, SplitCase{"", {}},
                      SplitCase{"ABC", {"ABC"}}, SplitCase{"ÜberWagen", {"Über", "Wagen"}}));

TEST(SpokenForms, JoinsLowerCasePartsWithSpaces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(ptp::spokenForms("useState"), V{"use state"});
    EXPECT_EQ(ptp::spokenForms("Next.js"), V{"next js"});
    EXPECT_EQ(ptp::spokenForms("node-fetch"), V{"node fetch"});
    EXPECT_EQ(ptp::spokenForms("XMLReader"), V{"xml reader"});
    EXPECT_EQ(ptp::spokenForms("a__b//c+d"), (V{"a b c d"}));
    // One part alone gives no spoken form, so analyze() has no phrase to look for with such a
    // term.
    EXPECT_EQ(ptp::spokenForms("React"), V{});
    EXPECT_EQ(ptp::spokenForms("claude"), V{});
    EXPECT_EQ(ptp::spokenForms("..."), V{});
}

TEST(ProgrammingInput, InvalidUtf8AndControlsAreSafe) {
    const auto r = ptp::analyze(std::string("\xff use state \x01 端口\xfe八零"), {"useState", "\xffxx.yy"});
    // Each bad byte comes back as U+FFFD, and the port is still converted with that character
    // between 端口 and its digits. The literal is split before 80 because the hex escape would
    // otherwise take in those digits.
    EXPECT_EQ(r.text,
              "\xEF\xBF\xBD useState \x01 端口\xEF\xBF\xBD"
              "80");
    EXPECT_EQ(r.appliedTerms, std::vector<std::string>{"useState"});
}

TEST(ProgrammingInput, LargeInputsStayLinear) {
    // Many port words with no digit after them, and many path words.
    std::string ports;
    for (int i = 0; i < 200000; ++i)
        ports += "端口";
    EXPECT_EQ(ptp::analyze(ports, {}).text, ports);
    std::string paths;
    for (int i = 0; i < 100000; ++i)
        paths += "a 斜杠 ";
    const auto r = ptp::analyze(paths, {"useState"});
    EXPECT_EQ(r.text.substr(0, 9), "a/a/a/a/a");
    // One unbroken run of v, the letter that starts a version, with no number after it.
    std::string spaces(1 << 20, 'v');
    EXPECT_EQ(ptp::analyze(spaces, {"useState"}).text, spaces);
}

TEST(ProgrammingInput, TermListsDoNotLeakBetweenCallsOrThreads) {
    // Each thread alternates between two term lists; every result depends on its own list only.
    auto work = [](bool& ok) {
        ok = true;
        for (int i = 0; i < 2000; ++i) {
            const bool first = (i % 2) == 0;
            const auto r = ptp::analyze(
                "use state 和 next js v 一点二点三",
                first ? std::vector<std::string>{"useState"} : std::vector<std::string>{"Next.js"});
            const char* expected = first ? "useState 和 next js v1.2.3" : "use state 和 Next.js v1.2.3";
            if (r.text != expected) ok = false;
        }
    };
    bool ok[4] = {};
    std::vector<std::thread> threads;
    // std::ref passes the flag itself, since std::thread copies its arguments. Each thread writes
    // only its own flag, and the flags are read after the joins, so they need no lock.
    for (bool& flag : ok)
        threads.emplace_back(work, std::ref(flag));
    for (auto& t : threads)
        t.join();
    for (bool flag : ok)
        EXPECT_TRUE(flag);
}

}  // namespace
