/*
 * Pins the exact scores, orders and bytes that the recommendation engine, the ranker's answer
 * decoder and the frame builders must produce. The helpers build a template and a context that
 * match each other, so a test changes one input and reads its effect against a common base score.
 * The engine tests go from scoring through filtering, sorting and cutting to the merge with an
 * asynchronous ranker's answer. The rest check the ranker's request and reply text and the way
 * UTF-8 titles and previews are cut to fit a frame.
 */
#include "assist/prompt_recommendation_engine.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "assist/assistant_frames.h"
#include "support/run_task.h"

namespace kh {
namespace {

// Matches context() in provider and phase and sets no signal, so with the default priority it
// scores 60 + 35 = 95 there.
PromptTemplateDefinition candidate(std::string id,
                                   PromptTemplateCategory category = PromptTemplateCategory::action,
                                   std::int64_t priority = 60) {
    PromptTemplateDefinition t;
    t.id = std::move(id);
    t.category = category;
    t.providers = {PromptTemplateProvider::any};
    t.phases = {PromptWorkPhase::implementing};
    t.priority = priority;
    t.title = {t.id, t.id, t.id};
    t.body = {"purpose of " + t.id, "b", "b"};
    return t;
}

PromptRecommendationContext context() {
    PromptRecommendationContext c;
    c.provider = PromptTemplateProvider::claudeCode;
    c.phase = PromptWorkPhase::implementing;
    return c;
}

std::vector<std::string> resultIds(const std::vector<PromptTemplateDefinition>& ts) {
    std::vector<std::string> out;
    for (const auto& t : ts)
        out.push_back(t.id);
    return out;
}

// The answer is copied because the closure outlives this call. The coroutine reads its captures
// through the closure, so the ranker must stay alive until the task has finished.
PromptRanker fixedRanker(std::vector<std::string> answer, int* calls = nullptr) {
    return [answer, calls](PromptRecommendationContext,
                           std::vector<PromptTemplateDefinition>) -> QCoro::Task<std::vector<std::string>> {
        if (calls) ++*calls;
        co_return answer;
    };
}

TEST(PromptEngineTest, ScoreRulesAndSaturation) {
    auto t = candidate("x");
    t.contextSignals = {PromptContextSignal::dirty};
    auto c = context();
    c.hasUncommittedChanges = true;
    EXPECT_EQ(prompt_engine::score(t, c), 60 + 35 + 18);
    c.hasUncommittedChanges = false;
    // An unmet signal does not just lose the 18 points: the template is no candidate at all.
    EXPECT_TRUE(prompt_engine::candidates(c, {t}).empty());
    c.phase = PromptWorkPhase::starting;
    // A wrong phase costs 28 on top of losing the 35, which leaves 32.
    EXPECT_EQ(prompt_engine::score(candidate("x"), c), 60 - 28);

    auto big = candidate("push_remote");
    // Ten below the maximum, so the phase bonus of 35 would overflow. The sum must stop at the
    // maximum, as a wrapped negative score would sort last.
    big.priority = std::numeric_limits<std::int64_t>::max() - 10;
    c = context();
    c.branchAhead = true;
    EXPECT_EQ(prompt_engine::score(big, c), std::numeric_limits<std::int64_t>::max());
    big.priority = std::numeric_limits<std::int64_t>::min();
    c.phase = PromptWorkPhase::starting;
    // The low end is exact too: with the phase penalty of 28 in play, the score ends two above the
    // minimum and does not wrap to a huge positive value.
    EXPECT_EQ(prompt_engine::score(big, c), std::numeric_limits<std::int64_t>::min() + 2);

    struct Case {
        const char* id;
        PromptForegroundAppCategory app;
        std::int64_t bonus;
    };
    for (const auto& k : {Case{"summarize_content", PromptForegroundAppCategory::browser, 42},
                          Case{"extract_actions", PromptForegroundAppCategory::browser, 18},
                          Case{"draft_reply", PromptForegroundAppCategory::mail, 48},
                          Case{"make_professional", PromptForegroundAppCategory::mail, 22},
                          Case{"organize_notes", PromptForegroundAppCategory::notes, 42},
                          Case{"continue_writing", PromptForegroundAppCategory::notes, 22},
                          Case{"continue_task", PromptForegroundAppCategory::general, 18}}) {
        auto ctx = context();
        ctx.foregroundAppCategory = k.app;
        // The base is 95, so the bonus column holds what the pairing of id and app adds:
        // draft_reply in mail gives 95 + 48 = 143.
        EXPECT_EQ(prompt_engine::score(candidate(k.id), ctx), 95 + k.bonus) << k.id;
    }
    auto plan = candidate("p", PromptTemplateCategory::planning);
    c = context();
    c.hasUncommittedChanges = true;
    EXPECT_EQ(prompt_engine::score(plan, c), 95 - 18);
}

TEST(PromptEngineTest, EligibilityAndStableOrder) {
    auto disabled = candidate("off");
    disabled.isEnabled = false;
    auto ahead = candidate("ahead", PromptTemplateCategory::action, 1000);
    ahead.contextSignals = {PromptContextSignal::ahead};
    auto general = candidate("gen");
    general.providers = {PromptTemplateProvider::general};
    auto c = context();
    // The rejects fail on being disabled, on an unmet signal in spite of priority 1000, and on the
    // provider. Of the rest, c leads with 70 + 35 = 105, while a and b tie at 95 and must keep
    // their input order.
    EXPECT_EQ(resultIds(prompt_engine::candidates(
                  c, {candidate("a"), disabled, ahead, general, candidate("b"), candidate("c", {}, 70)})),
              (std::vector<std::string>{"c", "a", "b"}));
}

TEST(PromptEngineTest, DiversityPass) {
    using C = PromptTemplateCategory;
    std::vector<PromptTemplateDefinition> list = {candidate("A1"),
                                                  candidate("A2"),
                                                  candidate("A3"),
                                                  candidate("A4"),
                                                  candidate("A5"),
                                                  candidate("R1", C::review),
                                                  candidate("R2", C::review),
                                                  candidate("R3", C::review)};
    // The first pass takes at most two of a category, giving A1, A2, R1, R2; the second appends
    // those passed over in list order.
    EXPECT_EQ(resultIds(prompt_engine::diversified(list, 8)),
              (std::vector<std::string>{"A1", "A2", "R1", "R2", "A3", "A4", "A5", "R3"}));
    EXPECT_EQ(resultIds(prompt_engine::diversified({candidate("x"), candidate("y"), candidate("z")}, 8)),
              (std::vector<std::string>{"x", "y", "z"}));
}

TEST(PromptEngineTest, FifteenthCandidateIsCutBeforeRanking) {
    std::vector<PromptTemplateDefinition> ts;
    // Scores fall by one from 135, which makes t14 the fifteenth. It is the sole finish template,
    // so spreading categories before the cut would have favoured it.
    for (int i = 0; i < 20; ++i)
        ts.push_back(candidate(
            "t" + std::to_string(i),
            i == 14 ? PromptTemplateCategory::finish : PromptTemplateCategory(i % 2 ? 1 : 2), 100 - i));
    std::size_t seen = 0;
    PromptRanker ranker =
        [&](PromptRecommendationContext,
            std::vector<PromptTemplateDefinition> cands) -> QCoro::Task<std::vector<std::string>> {
        seen = cands.size();
        // Names a template outside the shortlist, which the merge must not bring back.
        co_return std::vector<std::string>{"t14"};
    };
    const auto out = test::run(prompt_engine::recommendations(context(), ts, 8, ranker)).value.value();
    EXPECT_EQ(seen, 14u);
    for (const auto& t : out)
        EXPECT_NE(t.id, "t14");
}

TEST(PromptEngineTest, RankerMergeAndFailures) {
    // Empty braces give the category with value zero, planning, not the default argument action.
    const std::vector<PromptTemplateDefinition> ts = {candidate("a", {}, 90), candidate("b", {}, 80),
                                                      candidate("c", PromptTemplateCategory::review, 70)};
    const auto run = [&](PromptRanker r) {
        return resultIds(test::run(prompt_engine::recommendations(context(), ts, 8, r)).value.value());
    };
    // The unknown x and the second c are dropped, and b, which the answer omits, follows at the
    // end.
    EXPECT_EQ(run(fixedRanker({"c", "x", "c", "a"})), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(run(fixedRanker({})), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(run([](PromptRecommendationContext,
                     std::vector<PromptTemplateDefinition>) -> QCoro::Task<std::vector<std::string>> {
                  // The unreachable co_return below makes this lambda a coroutine, so the
                  // exception is held in the task and surfaces on awaiting, not at the call.
                  throw std::runtime_error("offline");
                  co_return std::vector<std::string>{};
              }),
              (std::vector<std::string>{"a", "b", "c"}));
    int calls = 0;
    EXPECT_TRUE(test::run(prompt_engine::recommendations(context(), {}, 8, fixedRanker({"a"}, &calls)))
                    .value.value()
                    .empty());
    EXPECT_EQ(calls, 0);
}

TEST(PromptRankerTest, AnswerUnwrapping) {
    struct Case {
        const char* answer;
        std::optional<std::vector<std::string>> ids;
    };
    // A fence round the whole answer is stripped, but prose before it makes the answer unusable.
    // An extra key or a null score passes, while one id or score of the wrong type rejects
    // everything. Unknown and repeated ids stay in, because the merge in recommendations drops
    // them.
    const Case cases[] = {
        {"```json\n{\"recommendations\":[{\"id\":\"b\",\"score\":0.9},{\"id\":\"x\"},{\"id\":\"b\"},{\"id\":"
         "\"a\","
         "\"score\":null}]}\n```",
         std::vector<std::string>{"b", "x", "b", "a"}},
        {"```\n{\"recommendations\":[]}\n```", std::vector<std::string>{}},
        {"Here you go:\n```json\n{\"recommendations\":[{\"id\":\"a\"}]}\n```", std::nullopt},
        {"{\"items\":[]}", std::nullopt},
        {"I think a is best.", std::nullopt},
        {"{\"recommendations\":[{\"id\":\"a\",\"score\":\"high\"}]}", std::nullopt},
        {"{\"recommendations\":[{\"id\":7}]}", std::nullopt},
        {"{\"recommendations\":[{\"id\":\"a\"}],\"extra\":1}", std::vector<std::string>{"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(prompt_ranker::decodeAnswer(c.answer), c.ids);
    }
    EXPECT_EQ(std::string(prompt_ranker::kSystemMessage).size(), 297u);
    const auto request = nlohmann::json::parse(prompt_ranker::requestText(context(), {candidate("a")}));
    EXPECT_EQ(request["candidates"][0],
              (nlohmann::json{{"id", "a"}, {"category", "action"}, {"purpose", "purpose of a"}}));
    EXPECT_EQ(request["context"]["phase"], "implementing");
}

TEST(AssistantFramesTest, PromptReadyFrame) {
    const auto frame = prompt_frames::ready(7, {"Review 1", "十个汉字十个汉字十个",
                                                "\xF0\x9F\x91\xA8\xE2\x80\x8D"
                                                "\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                                "\xF0\x9F\x91\xA7\xE2\x80\x8D"
                                                "\xF0\x9F\x91\xA6\xF0\x9F\x91\xA8"});
    // After the first byte come the number passed in, a 1 where loading has 0, the title count,
    // and each title behind its length byte.
    std::vector<std::uint8_t> expected = {0x58, 7, 1, 3, 8, 'R', 'e', 'v', 'i', 'e', 'w', ' ', '1', 24};
    const std::string eight = "十个汉字十个汉字";
    expected.insert(expected.end(), eight.begin(), eight.end());
    // The cut stops at the first character that does not fit, so the four-byte emoji after the
    // family is not taken either. The empty title still counts among the three.
    expected.push_back(0);  // one 25-byte family emoji does not fit
    EXPECT_EQ(frame, expected);
    std::vector<std::string> many(9, "x");
    EXPECT_EQ(prompt_frames::ready(1, many)[3], 8);
    EXPECT_EQ(prompt_frames::loading(7), (AssistantFrame{0x58, 7, 0}));
}

TEST(AssistantFramesTest, InputAssistantReadyFrame) {
    const std::string preview49(49, 'a');
    auto frame = assistant_frames::ready(3, true, preview49, {"Shorten"});
    EXPECT_EQ(frame[3], 1);
    EXPECT_EQ(frame[4], 48);
    // The title count follows the preview directly, so its position depends on the length in byte
    // 4.
    EXPECT_EQ(frame[5 + 48], 1);
    std::string chinese17;
    for (int i = 0; i < 17; ++i)
        chinese17 += "字";
    EXPECT_EQ(assistant_frames::ready(3, false, chinese17, {})[4], 48);
    const std::string emojiCross = std::string(46, 'a') + "\xF0\x9F\x98\x80";
    // The emoji would end at byte 50, so the cut falls back to 46 and does not split it at 48.
    EXPECT_EQ(assistant_frames::ready(3, false, emojiCross, {})[4], 46);

    std::vector<std::string> titles(9, "翻译成英文翻译成英文");  // 30 bytes, cut to 24
    frame = assistant_frames::ready(1, false, chinese17, titles);
    EXPECT_EQ(frame.size(), 5u + 48 + 1 + 8 * 25);
    const auto fitted = assistant_frames::fittedReady(1, false, chinese17, titles, 200);
    ASSERT_TRUE(fitted);
    EXPECT_LE(fitted->size(), 200u);
    EXPECT_EQ((*fitted)[5 + 48], 5);  // 54 + 5 * 25 = 179; a sixth title would make 204
    // A limit is met by dropping titles, not by shortening the preview further. The 54 bytes up to
    // the count already exceed 40, so no frame results.
    EXPECT_FALSE(assistant_frames::fittedReady(1, false, chinese17, titles, 40));
}

}  // namespace
}  // namespace kh
