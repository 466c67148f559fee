// The fast-LLM client and the proofreading against a small chat-completions server on the
// loopback interface, through the real QNetworkAccessManager adapter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "platform/http_client.h"
#include "recognition_boost/deepseek_post_processor.h"
#include "recognition_boost/fast_llm.h"
#include "support/fake_chat_server.h"
#include "support/run_task.h"

using namespace kh;
using Json = nlohmann::json;

namespace {

using test::FakeChatServer;
using test::Script;

std::string reply(const std::string& content, const char* finish = "stop") {
    return test::chatReply(content, finish);
}

class LoopbackTest : public ::testing::Test {
protected:
    LoopbackTest() : http_(kh::makeHttpClient()) {}

    // What the voice road does: the proofread text on success, the text as it was on any failure.
    std::string proofreadOrKeep(const std::string& text, double timeoutSeconds = 5) {
        DeepSeekPostProcessor p("sk-loopback", server_.baseURL(), "deepseek-v4-flash", timeoutSeconds,
                                *http_);
        try {
            return kh::test::runTask(p.polish(text)).text;
        } catch (const std::exception& e) {
            lastError_ = DeepSeekPostProcessor::describe(e);
            return text;
        }
    }

    FakeChatServer server_;
    std::unique_ptr<kh::HttpClient> http_;
    std::string lastError_;
};

const std::string kInput = "用github提交代码然后打开 src/main.ts";

TEST_F(LoopbackTest, GoodAnswerReplacesTheTextAndTheRequestIsWellFormed) {
    server_.script = {200, reply("<think>checking</think>用 GitHub 提交代码，然后打开 src/main.ts")};
    EXPECT_EQ(proofreadOrKeep(kInput), "用 GitHub 提交代码，然后打开 src/main.ts");
    ASSERT_EQ(server_.received.size(), 1u);
    const auto& r = server_.received[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/chat/completions");
    EXPECT_EQ(r.headers.at("authorization"), "Bearer sk-loopback");
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    const auto body = Json::parse(r.body);
    EXPECT_EQ(body["messages"][1]["content"], "请校对以下 ASR 文本：\n\n" + kInput);
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["thinking"]["type"], "disabled");
}

struct FailureCase {
    const char* name;
    Script script;
    const char* description;  // nullptr: any
};

class LoopbackFailureTest : public LoopbackTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoopbackFailureTest, TextStaysAsItWas) {
    server_.script = GetParam().script;
    EXPECT_EQ(proofreadOrKeep(kInput, 0.4), kInput);
    EXPECT_FALSE(lastError_.empty());
    if (GetParam().description) {
        EXPECT_EQ(lastError_, GetParam().description);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoopbackFailureTest,
    ::testing::Values(
        FailureCase{"FencedJson",
                    {200, reply("```json\n{\"text\": \"用 GitHub 提交代码，然后打开 src/main.ts\"}\n```")},
                    "LLM 返回的结果不可用，已保留原文。"},
        FailureCase{
            "Unauthorized", {401, R"({"error":{"message":"bad key"}})"}, "服务器拒绝访问（HTTP 401）"},
        FailureCase{"ServerError", {500, "oops"}, "服务器出错（HTTP 500）"},
        FailureCase{"SlowerThanTheTimeOut", {200, reply("late"), 900}, "请求超时（the request timed out）"},
        FailureCase{"JunkBody", {200, "<html>not json</html>"}, "LLM 返回的数据无法解析。"},
        FailureCase{"NotHttp", {200, "", 0, true}, nullptr},
        FailureCase{"Truncated", {200, reply("用 GitHub", "length")}, "LLM 返回的结果不完整。"},
        FailureCase{"AsksForInput",
                    {200, reply("请提供需要校对的 ASR 文本。")},
                    "LLM 返回的结果不可用，已保留原文。"},
        FailureCase{"DropsAPath",
                    {200, reply("用 GitHub 提交代码，然后打开主文件")},
                    "LLM 返回的结果不可用，已保留原文。"}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that trickles its answer (each byte restarting the quiet-period timer) is cut off when
// the time-out is over for the whole exchange; the text goes on as it was, as for a silent server.
TEST_F(LoopbackTest, ATricklingServerIsCutOffAtTheTimeOutAndTheTextStaysAsItWas) {
    for (const int rate : {1, 40}) {
        SCOPED_TRACE(std::to_string(rate) + " bytes a second");
        // The whole answer would be a good one, but takes far longer than the time-out to arrive.
        server_.script = {200, reply("用 GitHub 提交代码，然后打开 src/main.ts") + std::string(4000, ' ')};
        server_.script.bytesPerSecond = rate;
        lastError_.clear();
        EXPECT_EQ(proofreadOrKeep(kInput, 1.5), kInput);
        EXPECT_EQ(lastError_, "请求超时（the exchange took longer than 1500 ms）");
    }
}

TEST_F(LoopbackTest, PlainHttpToANonLoopbackHostNeverConnects) {
    DeepSeekPostProcessor p("sk-loopback", "http://192.0.2.1:9", "m", 5, *http_);
    try {
        kh::test::runTask(p.polish(kInput));
        FAIL();
    } catch (const DeepSeekPostProcessorError& e) {
        EXPECT_EQ(e.kind(), DeepSeekPostProcessorError::Kind::invalidBaseURL);
    }
    EXPECT_TRUE(server_.received.empty());
}

// Virtual time moves only while the server holds the request, so the reported time is exactly
// what passed between sending and the answer.
class LoopbackTimingTest : public LoopbackTest {
protected:
    LoopbackTimingTest() { Clock::setInstance(&clock_); }
    ~LoopbackTimingTest() override { Clock::setInstance(nullptr); }
    Script answerAfter(std::chrono::milliseconds wait, const std::string& content) {
        Script script{200, reply(content)};
        script.beforeAnswer = [this, wait] { clock_.advance(wait); };
        return script;
    }
    FakeClock clock_;
};

TEST_F(LoopbackTimingTest, ClientReportsTheTimeFromRequestToAnswer) {
    server_.script = answerAfter(std::chrono::milliseconds(1234), " answer ");
    FastLLMClient client({"k", server_.baseURL("/"), "m9", 5}, *http_);
    clock_.advance(std::chrono::milliseconds(777));  // before the request: not counted
    const auto r = kh::test::runTask(client.complete("s", "u", 16, 0));
    EXPECT_EQ(r.text, "answer");
    EXPECT_EQ(r.model, "m9");
    EXPECT_EQ(r.elapsedMs, 1234);
    EXPECT_EQ(server_.received.at(0).path, "/chat/completions");
}

TEST_F(LoopbackTimingTest, ProofreadingReportsTheTimeOfItsRequest) {
    server_.script = answerAfter(std::chrono::milliseconds(2500), "用 GitHub 提交代码，然后打开 src/main.ts");
    DeepSeekPostProcessor p("sk-loopback", server_.baseURL(), "deepseek-v4-flash", 5, *http_);
    const auto r = kh::test::runTask(p.polish(kInput));
    EXPECT_EQ(r.text, "用 GitHub 提交代码，然后打开 src/main.ts");
    EXPECT_EQ(r.elapsedMs, 2500);
}

}  // namespace
