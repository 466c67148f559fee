// Hotword merge, project-word filter, signature, dialog lines and the two log lines of the
// recognition context, with the sources as plain functions.

#include "voice/manager/recognition_context.h"
#include "voice/manager/hotwords.h"

#include "manager_test_support.h"

namespace kh {
namespace {

using test::FakeHistory;

class Context : public test::VoiceFixture {
protected:
    // The lambdas read the fixture's fields when the builder calls them, but settings and history
    // are copied as pointers here, so a test sets history before calling builder().
    RecognitionContextBuilder builder() {
        ContextSources s;
        s.settings = settings.get();
        s.learnedHotwords = [this](long limit) {
            // The limit is clamped to the list's size, or a larger one would run the iterator past
            // the end.
            std::vector<std::string> out(learned.begin(),
                                         learned.begin() + std::min<long>(limit, learned.size()));
            return out;
        };
        s.learningEnabled = [this] { return learning; };
        s.projectHotwords = [this](long limit) {
            projectFetches.push_back(limit);
            return project;
        };
        s.history = history;
        s.boostDebugVariable = [this] { return debugVariable; };
        return RecognitionContextBuilder(s);
    }
    static std::string words(const std::vector<ASRHotword>& list) {
        std::string out;
        for (const auto& h : list)
            out += h.word + "@" + std::to_string(h.weight) + " ";
        return out;
    }

    std::vector<std::string> learned;
    bool learning = false;
    std::vector<std::string> project;
    std::vector<long> projectFetches;
    FakeHistory* history = nullptr;
    std::string debugVariable;
};

// Commas and the line break both separate user words, and the blank learned entry is dropped.
// Eight of the ten built-ins follow, because two fold into words already listed: 3 + 8 = 11
// entries.
TEST_F(Context, SourcesMergeByLowerCasedKeyFirstFormAndLargerWeightWin) {
    settings->set("customHotwords", "Git, git,GIT\nKestrel");
    learned = {"python", "  ", "kestrel"};
    learning = true;
    const auto list = builder().buildHotwords(false);
    // User words @30; the learned "python" keeps its form and 25 over the built-in @10; the
    // built-ins follow in their order.
    EXPECT_EQ(words(list),
              "Git@30 Kestrel@30 python@25 Claude@10 Claude Code@10 Codex@10 GitHub@10 JSON@10 API@10 CLI@10 "
              "TypeScript@10 ");
    EXPECT_TRUE(projectFetches.empty()) << "without project words the project is not asked";
}

TEST_F(Context, ProjectWordsAreFilteredCappedAt25AndLogged) {
    project = {" state ", "Widget", "widget", "Render", ""};
    for (int i = 0; i < 40; ++i)
        project.push_back("word" + std::to_string(i));
    const auto list = builder().buildHotwords(true);
    // The source is asked for 50 although at most 25 are kept, so the filter can drop some and
    // still fill the cap. The fake ignores the limit and returns all 45; what stays is Widget,
    // Render and word0 to word22.
    ASSERT_EQ(projectFetches, (std::vector<long>{50}));
    const auto filtered = filteredProjectHotwords(project);
    ASSERT_EQ(filtered.size(), 25u);
    EXPECT_EQ(filtered[0], "Widget");
    EXPECT_EQ(filtered[1], "Render");
    EXPECT_EQ(list.size(), 25u + 10u);
    // With no user or learned words set, the project words lead the list at weight 20.
    EXPECT_EQ(list.front().weight, 20);
    EXPECT_TRUE(logHas("[ASR] projectHotwords=25 totalContextHotwords=35 words=Widget|Render|word0|"));
    EXPECT_FALSE(logHas("[RecognitionBoost]")) << "learning is off";
}

// Learning switches both lines on here, as there are no project words to log. Of the values tried,
// only "1" adds the word list to the injection line. The total of 12 is two learned words plus ten
// built-ins.
TEST_F(Context, LogLinesFollowTheLearningSettingAndTheDebugVariable) {
    struct Case {
        bool learning;
        std::string variable;
        bool injectionLine;
        bool wordsListed;
        bool projectLine;
    };
    for (const Case& c : {Case{false, "1", false, false, false}, Case{true, "true", true, false, true},
                          Case{true, "yes", true, false, true}, Case{true, "1", true, true, true}}) {
        DebugLog::flush();  // lines logged so far go to the file being removed
        std::filesystem::remove(logFile);
        learning = c.learning;
        debugVariable = c.variable;
        learned = {"alpha", "beta"};
        builder().buildHotwords(false);
        SCOPED_TRACE(c.variable + (c.learning ? " on" : " off"));
        EXPECT_EQ(logHas("[RecognitionBoost] active hotwords injected learned=2 totalContextHotwords=12"),
                  c.injectionLine);
        EXPECT_EQ(logHas("totalContextHotwords=12 words=alpha|beta"), c.wordsListed);
        // The line break right after words= makes the match demand an empty project list.
        EXPECT_EQ(logHas("[ASR] projectHotwords=0 totalContextHotwords=12 words=\n"), c.projectLine);
    }
}

TEST_F(Context, InjectionLineListsTwentyWordsThenAnEllipsis) {
    std::vector<std::string> many;
    for (int i = 0; i < 21; ++i)
        many.push_back("w" + std::to_string(i));
    // Of w0 to w20 the twentieth is w19, so w20 is the one the ellipsis replaces.
    const std::string line = recognitionBoostInjectionLine(many, 31, true);
    EXPECT_NE(line.find("w19|..."), std::string::npos);
    EXPECT_EQ(line.find("w20"), std::string::npos);
}

TEST_F(Context, SignatureIgnoresOrderAndCase) {
    const std::vector<ASRHotword> a{{"Foo", 30}, {"bar", 10}};
    const std::vector<ASRHotword> b{{"bar", 10}, {"FOO", 30}};
    // Words are lower-cased and sorted, then joined as word:weight, one per line, so equal sets
    // give equal strings. The weight counts too: foo at 25 instead of 30 is another signature.
    EXPECT_EQ(hotwordSignature(a), "bar:10\nfoo:30");
    EXPECT_EQ(hotwordSignature(a), hotwordSignature(b));
    EXPECT_EQ(hotwordSignature({}), "");
    EXPECT_NE(hotwordSignature(a), hotwordSignature({{"foo", 25}, {"bar", 10}}));
}

TEST_F(Context, DialogLinesAreTheFiveNewestSuccessfulNonEmptyTexts) {
    FakeHistory h;
    auto record = [](std::string text, bool ok) {
        RecognitionRecord r;
        r.text = std::move(text);
        r.isSuccess = ok;
        return r;
    };
    // The list is read from the front. The blank and the failed record are skipped without using
    // up a place, so "one" to "five" fill the five places and "six" is left out.
    h.list = {record("one", true),   record("", true),     record("failed", false), record("two", true),
              record("three", true), record("four", true), record("five", true),    record("six", true)};
    EXPECT_TRUE(builder().buildASRContextForButtonA(true).dialogLines.empty()) << "no history attached";
    history = &h;
    EXPECT_EQ(builder().buildASRContextForButtonA(true).dialogLines,
              (std::vector<std::string>{"one", "two", "three", "four", "five"}));
}

}  // namespace
}  // namespace kh
