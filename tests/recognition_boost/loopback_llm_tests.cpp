// The fast-LLM client and the proofreading against a small chat-completions server on the
// loopback interface, through the real QNetworkAccessManager adapter.

#include <gtest/gtest.h>

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>

#include "base/clock.h"
#include "platform/http_client.h"
#include "recognition_boost/deepseek_post_processor.h"
#include "recognition_boost/fast_llm.h"
#include "support/run_task.h"

using namespace kh;
using Json = nlohmann::json;

namespace {

struct Received {
    std::string method, path;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

struct Script {
    int status = 200;
    std::string body;
    int delayMs = 0;
    bool rawGarbage = false;             // answer with bytes that are not HTTP
    std::function<void()> beforeAnswer;  // runs just before the answer is written
};

// One HTTP/1.1 exchange per connection; answers with the current script.
class FakeChatServer : public QObject {
public:
    FakeChatServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
            }
        });
    }
    std::string baseURL(const std::string& path = "/v1") const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }
    Script script;
    std::vector<Received> received;

private:
    void onData(QTcpSocket* s) {
        auto& buf = buffers_[s];
        buf += s->readAll().toStdString();
        const auto end = buf.find("\r\n\r\n");
        if (end == std::string::npos) return;
        Received r;
        std::size_t lineEnd = buf.find("\r\n");
        const std::string requestLine = buf.substr(0, lineEnd);
        const auto sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
        r.method = requestLine.substr(0, sp1);
        r.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = lineEnd + 2;
        while (pos < end) {
            const auto next = buf.find("\r\n", pos);
            const std::string line = buf.substr(pos, next - pos);
            const auto colon = line.find(':');
            std::string name = QString::fromStdString(line.substr(0, colon)).toLower().toStdString();
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            r.headers[name] = value;
            pos = next + 2;
        }
        const std::size_t length =
            r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
        if (buf.size() < end + 4 + length) return;
        r.body = buf.substr(end + 4, length);
        received.push_back(r);
        buffers_.erase(s);
        const Script sc = script;
        QPointer<QTcpSocket> guard(s);
        auto respond = [guard, sc] {
            if (!guard) return;
            if (sc.beforeAnswer) sc.beforeAnswer();
            if (sc.rawGarbage) {
                guard->write("\x01\x02 not http at all\r\n\r\n");
            } else {
                const std::string head = "HTTP/1.1 " + std::to_string(sc.status) +
                                         " X\r\nContent-Type: application/json\r\n"
                                         "Content-Length: " +
                                         std::to_string(sc.body.size()) + "\r\nConnection: close\r\n\r\n";
                guard->write((head + sc.body).c_str(), static_cast<qint64>(head.size() + sc.body.size()));
            }
            guard->flush();
            guard->disconnectFromHost();
        };
        if (sc.delayMs > 0)
            QTimer::singleShot(sc.delayMs, guard, respond);
        else
            respond();
    }

    QTcpServer server_;
    std::map<QTcpSocket*, std::string> buffers_;
};

std::string reply(const std::string& content, const char* finish = "stop") {
    return Json{{"choices", Json::array({{{"index", 0},
                                          {"message", {{"role", "assistant"}, {"content", content}}},
                                          {"finish_reason", finish}}})}}
        .dump();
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
        FailureCase{"Unauthorized", {401, R"({"error":{"message":"bad key"}})"}, "LLM 服务返回了 HTTP 401。"},
        FailureCase{"ServerError", {500, "oops"}, "LLM 服务返回了 HTTP 500。"},
        FailureCase{"SlowerThanTheTimeOut", {200, reply("late"), 900}, "LLM 请求超时。"},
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
