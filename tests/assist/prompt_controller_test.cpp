// The prompt controller against a loopback chat-completions server through the real HTTP adapter.

#include "assist/prompt_recommendation_controller.h"

#include <gtest/gtest.h>

#include "assist/prompt_template_store.h"
#include "base/settings.h"
#include "platform/http_client.h"
#include "recognition_boost/fast_llm.h"
#include "support/fake_chat_server.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// The title and body carry the id, so a frame or a routed text shows which template it came from.
// Provider and phase are the same for all templates, which leaves the priority to decide the order
// without a model.
PromptTemplateDefinition tmpl(std::string id, std::int64_t priority, std::string zh) {
    PromptTemplateDefinition t;
    t.id = std::move(id);
    t.providers = {PromptTemplateProvider::any};
    t.phases = {PromptWorkPhase::implementing};
    t.priority = priority;
    t.title = {"Title " + t.id, zh, zh};
    t.body = {"Body " + t.id, "正文 " + t.id, "正文 " + t.id};
    return t;
}

// Priorities 90, 80 and 70 make a, b, c the order expected whenever the model gives no ranking.
std::string builtIns() {
    PromptTemplateDocument d;
    d.templates = {tmpl("a", 90, "甲"), tmpl("b", 80, "乙"), tmpl("c", 70, "丙")};
    return toJson(d).dump();
}

// The callbacks read the fixture's fields when they are called, so a test can change the language,
// the context or the model between requests. The controller is declared last and therefore
// destroyed first, while the settings, store, clock and client it points to still exist.
class PromptControllerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    SettingsStore settings{dir.path() / "settings.json"};
    PromptTemplateStore store{settings, dir.path() / "t.json", builtIns()};
    FakeClock clock;
    test::FakeChatServer server;
    std::unique_ptr<HttpClient> http = makeHttpClient();
    std::vector<AssistantFrame> frames;
    std::vector<std::string> routed;
    DeviceDisplayLanguage language = DeviceDisplayLanguage::english;
    PromptRecommendationContext ctx;
    bool llm = true;
    std::unique_ptr<PromptRecommendationController> controller;

    void SetUp() override {
        settings.set(PromptRecommendationController::kEnabledKey, true);
        ctx.provider = PromptTemplateProvider::claudeCode;
        ctx.phase = PromptWorkPhase::implementing;
        // The reply is wrapped in a code fence and names one known id and one unknown, so both the
        // unwrapping and the dropping of zz are tested by default.
        server.script.body =
            test::chatReply("```json\n{\"recommendations\":[{\"id\":\"c\"},{\"id\":\"zz\"}]}\n```");
        PromptRecommendationDeps deps;
        deps.settings = &settings;
        deps.store = &store;
        deps.clock = &clock;
        deps.sendFrame = [this](const AssistantFrame& f) { frames.push_back(f); };
        // Encodes the titles as a ready frame into the same list as the other frames, so their
        // order can be checked in one place.
        deps.sendRecommendations = [this](std::uint8_t id, std::vector<std::string> titles) {
            frames.push_back(prompt_frames::ready(id, titles));
        };
        deps.contextProvider = [this]() -> QCoro::Task<PromptRecommendationContext> {
            PromptRecommendationContext c = ctx;
            co_return c;
        };
        deps.ranker = [this]() -> QCoro::Task<std::optional<PromptRanker>> {
            // No ranker at all stands for a model that is not set up, as opposed to one that
            // fails.
            if (!llm) co_return std::nullopt;
            FastLLMConfiguration config;
            config.apiKey = "k";
            config.baseURL = server.baseURL();
            HttpClient* h = http.get();
            // Captures the configuration by value, so the ranker does not depend on this
            // coroutine's locals after it has returned.
            PromptRanker r = [config, h](PromptRecommendationContext c,
                                         std::vector<PromptTemplateDefinition> t) {
                return prompt_ranker::rank(config, *h, std::move(c), std::move(t));
            };
            co_return r;
        };
        deps.routePrompt = [this](const std::string& body) { routed.push_back(body); };
        deps.language = [this] { return language; };
        controller = std::make_unique<PromptRecommendationController>(std::move(deps));
    }

    // Byte 1 is the request id and byte 2 the state, 0 for loading and 1 for ready. The size check
    // comes first, so the three-byte loading frame is skipped.
    bool readyFor(std::uint8_t id) {
        for (const auto& f : frames)
            if (f.size() > 3 && f[1] == id && f[2] == 1) return true;
        return false;
    }
};

TEST_F(PromptControllerTest, RequestSendsLoadingThenTheRankedTitles) {
    controller->request(7);
    ASSERT_TRUE(test::waitUntil([&] { return readyFor(7); }, 10s));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (AssistantFrame{0x58, 7, 0}));
    // The model ranked only c. The templates it left out follow in priority order, so all three
    // titles are sent.
    EXPECT_EQ(frames[1], prompt_frames::ready(7, {"Title c", "Title a", "Title b"}));
    ASSERT_EQ(server.received.size(), 1u);
    EXPECT_NE(server.received[0].body.find("Select and rank at most 8"), std::string::npos);

    // A pick in the language current at the pick, then the request is closed.
    language = DeviceDisplayLanguage::traditionalChinese;
    // Three titles were sent, so the valid indexes are 0 to 2.
    controller->select(7, 3);  // out of range
    EXPECT_TRUE(routed.empty());
    controller->select(6, 0);  // another request
    EXPECT_TRUE(routed.empty());
    controller->select(7, 0);
    // Index 0 refers to the order that was sent, so it means c and not the first template in the
    // store. The titles went out in English, but the body follows the language set since then.
    EXPECT_EQ(routed, (std::vector<std::string>{"正文 c"}));
    EXPECT_FALSE(controller->activeRequestID());
}

TEST_F(PromptControllerTest, ANewerRequestSupersedesAndTheCacheAnswersWithinTwoMinutes) {
    // Keeps request 7 unanswered long enough for request 8 to overtake it.
    server.script.delayMs = 300;
    controller->request(7);
    controller->request(8);
    controller->select(7, 0);  // loading, another id: ignored
    ASSERT_TRUE(test::waitUntil([&] { return readyFor(8); }, 10s));
    // Waits longer than the 300 ms delay, so a late answer to request 7 would have shown up by
    // now.
    test::spin(400ms);  // the superseded request's answer has arrived too
    EXPECT_FALSE(readyFor(7));
    EXPECT_TRUE(routed.empty());
    // Taken as a baseline because the number of calls made for the superseded request is not what
    // is tested here.
    const std::size_t calls = server.received.size();

    frames.clear();
    // The fake clock moves to just inside the 120 seconds; no real time passes.
    clock.advance(119s);
    controller->request(9);
    ASSERT_TRUE(test::waitUntil([&] { return readyFor(9); }, 10s));
    EXPECT_EQ(server.received.size(), calls);  // a hit makes no HTTP call

    // A changed Traditional Chinese body changes the key.
    auto c = store.templates()[2];
    // The language is English here, yet the Traditional Chinese text alone must cause a new call,
    // so the key cannot depend only on the text being shown.
    c.body.traditionalChinese += "!";
    store.update(c);
    controller->request(10);
    ASSERT_TRUE(test::waitUntil([&] { return readyFor(10); }, 10s));
    EXPECT_EQ(server.received.size(), calls + 1);

    // Neither context nor templates changed since request 10, so only the age of its answer, 121
    // seconds, can cause the second call.
    clock.advance(121s);
    controller->request(11);
    ASSERT_TRUE(test::waitUntil([&] { return readyFor(11); }, 10s));
    EXPECT_EQ(server.received.size(), calls + 2);
}

TEST_F(PromptControllerTest, FailingOrMissingLLMGivesTheScoreOrder) {
    // A failed call must not fail the request: titles still go out, in priority order.
    server.script.status = 500;
    controller->request(1);
    ASSERT_TRUE(test::waitUntil([&] { return readyFor(1); }, 10s));
    EXPECT_EQ(frames.back(), prompt_frames::ready(1, {"Title a", "Title b", "Title c"}));
    llm = false;
    // Keeps request 2 from being answered by anything cached for request 1, so the path without a
    // ranker really runs.
    ctx.hasError = true;  // another key
    controller->request(2);
    ASSERT_TRUE(test::waitUntil([&] { return readyFor(2); }, 10s));
    EXPECT_EQ(frames.back(), prompt_frames::ready(2, {"Title a", "Title b", "Title c"}));
}

TEST_F(PromptControllerTest, SwitchedOffSendsNothing) {
    // The controller was built while the setting was on, so it has to look at the setting again
    // when the request comes in.
    settings.set(PromptRecommendationController::kEnabledKey, false);
    controller->request(5);
    // Gives asynchronous work time to run; without the wait the list would be empty even if a
    // frame were about to be sent.
    test::spin(100ms);
    EXPECT_TRUE(frames.empty());
    EXPECT_FALSE(controller->activeRequestID());
}

}  // namespace
}  // namespace kh
