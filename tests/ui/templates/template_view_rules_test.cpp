// The rules of the template and skill views as tables: the count line, which skills the device
// shows, ticking in click order, the priority stepper, and the first broken rule of an edited
// template or skill (always in step with the store's own validity rule).

#include "ui/templates/template_view_rules.h"

#include <gtest/gtest.h>

#include "base/settings.h"

namespace kh {
namespace {

// Table-driven checks on the free functions behind the template and skill views, with no store or
// widget involved. The translated texts these functions return depend on the standard settings
// store, so the fixture installs its own store and starts in Simplified Chinese; a test that needs
// another language overwrites the override part-way. The problem tests take a valid definition,
// break one field per row, and compare the view's answer with the definition's own isValid(), so
// the two rules cannot drift apart unnoticed.
class RulesTest : public ::testing::Test {
protected:
    RulesTest() {
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", std::string("zh-Hans"));
    }
    // The destructor body runs before the member settings is destroyed, so the global pointer is
    // cleared while the object it points to still exists.
    ~RulesTest() override { SettingsStore::setStandard(nullptr); }
    SettingsStore settings{std::filesystem::path{}};
};

TEST_F(RulesTest, CountLineInEachLanguage) {
    EXPECT_EQ(enabledCountLine(5, 8), "已启用 5/8");
    EXPECT_EQ(enabledCountLine(0, 0), "已启用 0/0");
    settings.set("appLanguageOverride", std::string("en"));
    EXPECT_EQ(enabledCountLine(12, 200), "12 of 200 enabled");
    settings.set("appLanguageOverride", std::string("zh-Hant"));
    EXPECT_EQ(enabledCountLine(3, 4), "已啟用 3/4");
}

InputAssistantSkillDefinition skill(const std::string& id, bool enabled) {
    return {id, {"T", "T", "T"}, "do it", enabled, true};
}

TEST_F(RulesTest, TheFirstEightEnabledSkillsAreShownOnTheDevice) {
    struct Case {
        std::string enabled;  // one letter per skill: 1 on, 0 off
        std::string visible;
    };
    // The limit counts enabled skills, not positions. In the last row the skills at 0 and 1 are
    // on, then 8 to 14, nine in all; the eighth enabled one is at 13, so the skill at 14 is hidden
    // although it is on.
    const Case cases[] = {
        {"1111111111", "1111111100"},
        {"0111111111", "0111111110"},
        {"1011111111", "1011111110"},
        {"0000000000", "0000000000"},
        {"11111111", "11111111"},
        {"1", "1"},
        {"", ""},
        {"110000001111111", "110000001111110"},
    };
    for (const Case& c : cases) {
        std::vector<InputAssistantSkillDefinition> skills;
        for (std::size_t i = 0; i < c.enabled.size(); ++i)
            skills.push_back(skill("s" + std::to_string(i), c.enabled[i] == '1'));
        std::string got;
        for (bool v : skillsVisibleOnDevice(skills))
            got += v ? '1' : '0';
        // Comparing whole strings also checks that the result has one entry per skill, the
        // disabled ones included.
        EXPECT_EQ(got, c.visible) << c.enabled;
    }
}

TEST_F(RulesTest, TicksKeepTheOrderOfTheClicks) {
    using P = PromptTemplateProvider;
    struct Step {
        P value;
        bool on;
    };
    struct Case {
        std::vector<P> start;
        std::vector<Step> steps;
        std::vector<P> end;
    };
    // The steps of a row run one after another on the same list, so a later step sees what the
    // earlier ones left.
    const Case cases[] = {
        {{P::any}, {{P::codex, true}, {P::claudeCode, true}}, {P::any, P::codex, P::claudeCode}},
        // Unticked and ticked again: at the end.
        {{P::any, P::codex, P::general}, {{P::any, false}, {P::any, true}}, {P::codex, P::general, P::any}},
        // Ticking what is ticked changes nothing; unticking removes every copy.
        {{P::codex, P::any, P::codex}, {{P::any, true}, {P::codex, false}}, {P::any}},
        {{P::any}, {{P::any, false}}, {}},
        // "全部" is one entry like the others.
        {{P::codex}, {{P::any, true}}, {P::codex, P::any}},
    };
    for (const Case& c : cases) {
        // The table is const and tickInClickOrder changes the list in place, so each row works on
        // a copy.
        std::vector<P> list = c.start;
        for (const Step& s : c.steps)
            tickInClickOrder(list, s.value, s.on);
        EXPECT_EQ(list, c.end);
    }
}

TEST_F(RulesTest, PriorityStepperLimitsOnlyWhenUsed) {
    struct Case {
        std::int64_t current;
        int delta;
        std::int64_t next;
        bool can;
    };
    // Stepping clamps the result to 0..100, and a step is possible exactly when it changes the
    // value. So 150 can be stepped up: it goes to 100, as 149 would after a step down. The INT64
    // rows demand a clamped result even where current + delta would not fit in 64 bits.
    const Case cases[] = {
        {50, +1, 51, true},    {50, -1, 49, true},  {0, -1, 0, false},          {0, +1, 1, true},
        {100, +1, 100, false}, {100, -1, 99, true}, {150, +1, 100, true},       {150, -1, 100, true},
        {-7, -1, 0, true},     {-7, +1, 0, true},   {INT64_MAX, +1, 100, true}, {INT64_MIN, -1, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(steppedPriority(c.current, c.delta), c.next) << c.current << " " << c.delta;
        EXPECT_EQ(canStepPriority(c.current, c.delta), c.can) << c.current << " " << c.delta;
    }
}

// The starting point for the rows below: it must satisfy every rule, or a row would report a
// problem it did not cause.
PromptTemplateDefinition validTemplate() {
    PromptTemplateDefinition t;
    t.id = "user-1";
    t.providers = {PromptTemplateProvider::any};
    t.phases = {PromptWorkPhase::starting};
    t.title = {"Title", "标题", "標題"};
    t.body = {"Body", "正文", "正文"};
    return t;
}

// Repeats a whole string, so one CJK character of several UTF-8 bytes can be repeated, which the
// std::string(n, char) constructor cannot do.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST_F(RulesTest, TemplateProblemFollowsTheStoreRule) {
    struct Case {
        const char* what;
        std::function<void(PromptTemplateDefinition&)> edit;
        TemplateProblem problem;
    };
    // Titles are limited by bytes and bodies by characters. Eight CJK characters take 8 x 3 = 24
    // bytes and pass, nine take 27 and fail; a body of 2049 CJK characters fails on its count, not
    // on its 6147 bytes. Spaces fill a title, but an id of whitespace counts as missing.
    const Case cases[] = {
        {"as made", [](auto&) {}, TemplateProblem::none},
        {"24-byte title (eight CJK)", [](auto& t) { t.title.simplifiedChinese = repeat("汉", 8); },
         TemplateProblem::none},
        {"25-byte title (nine CJK)", [](auto& t) { t.title.traditionalChinese = repeat("漢", 9); },
         TemplateProblem::titles},
        {"25 ASCII bytes", [](auto& t) { t.title.english = std::string(25, 'a'); }, TemplateProblem::titles},
        {"title of spaces", [](auto& t) { t.title.english = "   "; }, TemplateProblem::none},
        {"empty title", [](auto& t) { t.title.english.clear(); }, TemplateProblem::titles},
        {"2048-character body", [](auto& t) { t.body.english = std::string(2048, 'b'); },
         TemplateProblem::none},
        {"2049-character body", [](auto& t) { t.body.simplifiedChinese = repeat("字", 2049); },
         TemplateProblem::bodies},
        {"empty body", [](auto& t) { t.body.traditionalChinese.clear(); }, TemplateProblem::bodies},
        {"no agent", [](auto& t) { t.providers.clear(); }, TemplateProblem::noProvider},
        {"no phase", [](auto& t) { t.phases.clear(); }, TemplateProblem::noPhase},
        {"no signal", [](auto& t) { t.contextSignals.clear(); }, TemplateProblem::none},
        {"blank id", [](auto& t) { t.id = " \n"; }, TemplateProblem::missingId},
    };
    for (const Case& c : cases) {
        PromptTemplateDefinition t = validTemplate();
        c.edit(t);
        EXPECT_EQ(templateProblem(t), c.problem) << c.what;
        // Holds the view's rule to the store's: a problem is reported exactly when isValid() is
        // false.
        EXPECT_EQ(t.isValid(), c.problem == TemplateProblem::none) << c.what;
        EXPECT_EQ(templateProblemMessage(c.problem).empty(), c.problem == TemplateProblem::none) << c.what;
    }
}

// Every rule that fails, the unticked agents and phases too, shows the one message of the editor.
TEST_F(RulesTest, EveryFailingTemplateRuleHasTheOneMessage) {
    const std::string message = "请填写三种语言；标题 UTF-8 长度不超过 24 字节，正文不超过 2048 字。";
    for (TemplateProblem problem :
         {TemplateProblem::missingId, TemplateProblem::titles, TemplateProblem::bodies,
          TemplateProblem::noProvider, TemplateProblem::noPhase})
        EXPECT_EQ(templateProblemMessage(problem), message) << int(problem);
    // Changing the language must change the next message, so the text has to be looked up at each
    // call rather than kept.
    settings.set("appLanguageOverride", std::string("en"));
    EXPECT_EQ(templateProblemMessage(TemplateProblem::noPhase),
              templateProblemMessage(TemplateProblem::titles));
    EXPECT_NE(templateProblemMessage(TemplateProblem::noPhase), message);
}

TEST_F(RulesTest, SkillProblemFollowsTheStoreRule) {
    struct Case {
        const char* what;
        std::function<void(InputAssistantSkillDefinition&)> edit;
        SkillProblem problem;
    };
    // Whitespace is judged differently by field: a title of one space is accepted, an instruction
    // of spaces and line breaks is not. The instruction limit counts characters, so 2048 CJK
    // characters pass although they take 6144 bytes.
    const Case cases[] = {
        {"as made", [](auto&) {}, SkillProblem::none},
        {"24-byte title", [](auto& s) { s.title.simplifiedChinese = repeat("汉", 8); }, SkillProblem::none},
        {"25-byte title", [](auto& s) { s.title.english = repeat("汉", 8) + "a"; }, SkillProblem::titles},
        {"title of spaces", [](auto& s) { s.title.traditionalChinese = " "; }, SkillProblem::none},
        {"empty title", [](auto& s) { s.title.simplifiedChinese.clear(); }, SkillProblem::titles},
        {"instruction of spaces and line breaks", [](auto& s) { s.instruction = " \n\t "; },
         SkillProblem::instruction},
        {"2048-character instruction", [](auto& s) { s.instruction = repeat("字", 2048); },
         SkillProblem::none},
        {"2049-character instruction", [](auto& s) { s.instruction = std::string(2049, 'x'); },
         SkillProblem::instruction},
        {"blank id", [](auto& s) { s.id.clear(); }, SkillProblem::missingId},
    };
    for (const Case& c : cases) {
        InputAssistantSkillDefinition s{"user-1", {"Title", "标题", "標題"}, "Rewrite it.", true, true};
        c.edit(s);
        EXPECT_EQ(skillProblem(s), c.problem) << c.what;
        EXPECT_EQ(s.isValid(), c.problem == SkillProblem::none) << c.what;
    }
    // The wording differs from the template message in its last part, which names the instruction
    // instead of the body.
    EXPECT_EQ(skillProblemMessage(SkillProblem::titles),
              "请填写三种语言；标题 UTF-8 长度不超过 24 字节，处理指令不超过 2048 字。");
}

}  // namespace
}  // namespace kh
