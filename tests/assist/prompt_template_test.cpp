/*
 * Fixes the contract of the prompt template types: their raw names, validity limits, provider
 * matching and JSON form. Most tests start from one valid template and change a single thing, so a
 * failure points to one rule. The JSON tests go from object to text and back, and check which keys
 * may be absent and which faults reject a whole document. The last test holds the input assistant
 * skills to similar limits but a stricter reading.
 */
#include "assist/prompt_template.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using Json = nlohmann::json;

PromptTemplateDefinition validTemplate() {
    PromptTemplateDefinition t;
    t.id = "review-diff";
    t.category = PromptTemplateCategory::review;
    t.providers = {PromptTemplateProvider::any};
    t.phases = {PromptWorkPhase::verifying};
    t.title = {"Review", "审查", "審查"};
    t.body = {"Review the diff", "审查改动", "審查改動"};
    return t;
}

std::string repeat(std::string_view unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += unit;
    return s;
}

TEST(PromptEnumsTest, RawValuesRoundTrip) {
    // The position in each array is cast to the enumerator, so these lists must follow the
    // declaration order of the enums. Inserting an enumerator in the middle breaks the pairs after
    // it.
    const char* categories[] = {"planning", "action", "review", "debug", "test", "finish", "external"};
    for (std::size_t i = 0; i < std::size(categories); ++i) {
        EXPECT_EQ(toRaw(PromptTemplateCategory(i)), categories[i]);
        EXPECT_EQ(promptTemplateCategoryFromRaw(categories[i]), PromptTemplateCategory(i));
    }
    const char* providers[] = {"any", "codex", "claudeCode", "general"};
    for (std::size_t i = 0; i < std::size(providers); ++i) {
        EXPECT_EQ(toRaw(PromptTemplateProvider(i)), providers[i]);
        EXPECT_EQ(promptTemplateProviderFromRaw(providers[i]), PromptTemplateProvider(i));
    }
    const char* phases[] = {"starting", "implementing", "debugging", "verifying", "completing"};
    for (std::size_t i = 0; i < std::size(phases); ++i) {
        EXPECT_EQ(toRaw(PromptWorkPhase(i)), phases[i]);
        EXPECT_EQ(promptWorkPhaseFromRaw(phases[i]), PromptWorkPhase(i));
    }
    const char* names[] = {"dirty", "error", "ahead"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(toRaw(PromptContextSignal(i)), names[i]);
        EXPECT_EQ(promptContextSignalFromRaw(names[i]), PromptContextSignal(i));
    }
    // Raw names must match exactly, including case, and an unknown name gives no value instead of
    // a fallback.
    EXPECT_FALSE(promptTemplateProviderFromRaw("claude_code"));
    EXPECT_FALSE(promptTemplateCategoryFromRaw("Review"));
    EXPECT_FALSE(promptWorkPhaseFromRaw(""));
    EXPECT_FALSE(promptContextSignalFromRaw("behind"));
}

TEST(PromptTemplateTest, Validity) {
    struct Case {
        const char* what;
        std::function<void(PromptTemplateDefinition&)> change;
        bool valid;
    };
    // Titles are limited to 24 bytes, bodies to 2048 visible characters. Eight Han characters fill
    // a title exactly, while 2048 flags of eight bytes each, 16,384 bytes, still fit in a body. A
    // title of spaces passes and an empty one does not, whereas an id must hold more than white
    // space.
    const Case cases[] = {
        {"baseline", [](auto&) {}, true},
        {"eight han title (24 bytes)", [](auto& t) { t.title.simplifiedChinese = repeat("审", 8); }, true},
        {"nine han title (27 bytes)", [](auto& t) { t.title.simplifiedChinese = repeat("审", 9); }, false},
        {"25 letter title", [](auto& t) { t.title.english = std::string(25, 'a'); }, false},
        {"24 letter title", [](auto& t) { t.title.english = std::string(24, 'a'); }, true},
        {"empty title", [](auto& t) { t.title.traditionalChinese.clear(); }, false},
        {"blank title", [](auto& t) { t.title.english = "   "; }, true},
        {"body of 2048", [](auto& t) { t.body.english = std::string(2048, 'x'); }, true},
        {"body of 2049", [](auto& t) { t.body.english = std::string(2049, 'x'); }, false},
        {"combining accents count once", [](auto& t) { t.body.english = repeat("e\xCC\x81", 2048); }, true},
        {"flags count once",
         [](auto& t) { t.body.english = repeat("\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3", 2048); }, true},
        {"empty body", [](auto& t) { t.body.english.clear(); }, false},
        {"blank id", [](auto& t) { t.id = " \n "; }, false},
        {"padded id", [](auto& t) { t.id = " id "; }, true},
        {"no providers", [](auto& t) { t.providers.clear(); }, false},
        {"no phases", [](auto& t) { t.phases.clear(); }, false},
        {"no signals", [](auto& t) { t.contextSignals.clear(); }, true},
    };
    for (const auto& c : cases) {
        // Built afresh for each case, so no earlier change can affect the result.
        auto t = validTemplate();
        c.change(t);
        EXPECT_EQ(t.isValid(), c.valid) << c.what;
    }
}

TEST(PromptTemplateTest, ProviderMatching) {
    using P = PromptTemplateProvider;
    struct Case {
        std::vector<P> providers;
        bool userDefined;
        P asked;
        bool expected;
    };
    // A template for any provider also serves codex and claudeCode, but it serves general just
    // when the user made it; otherwise general must be listed by name. The user's mark widens
    // nothing else, as a general template still fails for claudeCode. Asking for any does not
    // match a template bound to one provider.
    const Case cases[] = {
        {{P::any}, false, P::general, false},    {{P::any}, true, P::general, true},
        {{P::general}, false, P::general, true}, {{P::any}, false, P::codex, true},
        {{P::codex}, false, P::codex, true},     {{P::claudeCode}, false, P::codex, false},
        {{P::general}, false, P::codex, false},  {{P::general}, true, P::claudeCode, false},
        {{P::claudeCode}, false, P::any, false}, {{P::any}, false, P::any, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto t = validTemplate();
        t.providers = cases[i].providers;
        t.isUserDefined = cases[i].userDefined;
        EXPECT_EQ(t.supports(cases[i].asked), cases[i].expected) << i;
    }
}

TEST(PromptTemplateJsonTest, WritesEveryKeySortedAndRoundTrips) {
    PromptTemplateDocument doc;
    doc.templates = {validTemplate()};
    doc.templates[0].contextSignals = {PromptContextSignal::dirty, PromptContextSignal::ahead};
    const Json json = toJson(doc);
    std::vector<std::string> keys;
    for (const auto& item : json["templates"][0].items())
        keys.push_back(item.key());
    // The library keeps object keys sorted, which gives the written file a stable order. The
    // contextSignals field is stored as "signals", and the defaults are written out too.
    EXPECT_EQ(keys, (std::vector<std::string>{"body", "category", "id", "isEnabled", "isUserDefined",
                                              "phases", "priority", "providers", "signals", "title"}));
    const auto back = promptTemplateDocumentFromJson(Json::parse(json.dump(2)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, doc);
    EXPECT_EQ(toJson(*back).dump(2), json.dump(2));
}

TEST(PromptTemplateJsonTest, DefaultsAndWholeDocumentFailures) {
    Json t = toJson(validTemplate());
    t.erase("signals");
    t.erase("priority");
    t.erase("isEnabled");
    t.erase("isUserDefined");
    // The inner braces make an array of one, because the library turns a braced list into an
    // object just when its elements are all pairs led by a string.
    const auto doc = promptTemplateDocumentFromJson(Json{{"schemaVersion", 1}, {"templates", {t}}});
    ASSERT_TRUE(doc);
    const auto& read = doc->templates[0];
    EXPECT_TRUE(read.contextSignals.empty());
    EXPECT_EQ(read.priority, 50);
    EXPECT_TRUE(read.isEnabled);
    EXPECT_FALSE(read.isUserDefined);

    // A null list of signals counts as an absent one, unlike a null id below.
    t["signals"] = nullptr;
    EXPECT_TRUE(promptTemplateDocumentFromJson(Json{{"schemaVersion", 1}, {"templates", {t}}}));

    const Json sound = toJson(validTemplate());
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
    };
    // Optional keys may be missing, but a key that is present must have the right type and known
    // values: the number 1 is not taken for true, nor "50" for 50. One unknown provider beside a
    // known one is enough to fail.
    const Case failures[] = {
        {"unknown category", [](Json& j) { j["category"] = "chat"; }},
        {"unknown provider",
         [](Json& j) {
             j["providers"] = Json::array({"any", "gemini"});
         }},
        {"unknown phase", [](Json& j) { j["phases"] = Json::array({"done"}); }},
        {"unknown signal", [](Json& j) { j["signals"] = Json::array({"behind"}); }},
        {"null id", [](Json& j) { j["id"] = nullptr; }},
        {"missing body language", [](Json& j) { j["body"].erase("traditionalChinese"); }},
        {"priority as string", [](Json& j) { j["priority"] = "50"; }},
        {"isEnabled as number", [](Json& j) { j["isEnabled"] = 1; }},
    };
    for (const auto& c : failures) {
        Json bad = sound;
        c.change(bad);
        std::string error;
        // The sound template comes first and is still lost: one bad entry rejects the document
        // instead of being skipped, and the caller gets a message.
        EXPECT_FALSE(
            promptTemplateDocumentFromJson(Json{{"schemaVersion", 1}, {"templates", {sound, bad}}}, &error))
            << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // The schema version has no default, even when the list is empty.
    EXPECT_FALSE(promptTemplateDocumentFromJson(Json{{"templates", Json::array()}}));
}

TEST(InputAssistantSkillTest, BuiltInsValidityAndJson) {
    const auto& builtIns = builtInInputAssistantSkills();
    // The order counts as well as the ids, since the loop compares by position.
    const char* ids[] = {"shorten",   "polish",        "professional",      "conversational",
                         "proofread", "bullet-points", "translate-english", "translate-chinese"};
    ASSERT_EQ(builtIns.size(), std::size(ids));
    for (std::size_t i = 0; i < builtIns.size(); ++i) {
        EXPECT_EQ(builtIns[i].id, ids[i]);
        EXPECT_TRUE(builtIns[i].isValid()) << ids[i];
        EXPECT_TRUE(builtIns[i].isEnabled);
        EXPECT_FALSE(builtIns[i].isUserDefined);
    }
    const auto back = inputAssistantSkillsFromJson(Json::parse(toJson(builtIns).dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, builtIns);

    InputAssistantSkillDefinition s = builtIns[0];
    s.instruction = " \n";
    EXPECT_FALSE(s.isValid());
    s.instruction = std::string(2049, 'x');
    EXPECT_FALSE(s.isValid());
    // Made valid again, so that the 25-byte title is the one remaining fault.
    s.instruction = "ok";
    s.title.english = std::string(25, 'a');
    EXPECT_FALSE(s.isValid());

    Json missing = toJson(builtIns[0]);
    // A skill must carry this key, whereas a template without it reads as not user-defined. As
    // with templates, one bad entry fails the whole list.
    missing.erase("isUserDefined");
    EXPECT_FALSE(inputAssistantSkillFromJson(missing));
    EXPECT_FALSE(inputAssistantSkillsFromJson(Json::array({toJson(builtIns[0]), missing})));
}

}  // namespace
}  // namespace kh
