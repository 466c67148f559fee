/*
 * Covers LLM proofreading from stored configuration to accepted answer. The configuration joins a
 * key from the credential store with values from the settings; the client makes one chat request
 * of it and takes the reply apart; the post-processor decides whether a text is worth sending,
 * builds the prompt and refuses answers that stray too far from the input. Errors follow the same
 * layers: the client throws its own types, and the post-processor turns its failures into kinds of
 * its own. Credential store and HTTP are fakes, so a test scripts the reply first and afterwards
 * inspects the recorded requests.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include "base/settings.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_http_client.h"
#include "recognition_boost/deepseek_post_processor.h"
#include "recognition_boost/fast_llm.h"
#include "support/log_capture.h"
#include "support/run_task.h"

using namespace kh;
using Json = nlohmann::json;

namespace {

// ---- configuration ----

class ConfigTest : public ::testing::Test {
protected:
    ConfigTest() : settings_(std::filesystem::path{}) {}
    // Runs the coroutine to its end, so that the tests can stay synchronous. The source may be
    // left null when a test does not care where the key came from.
    FastLLMConfiguration load(FastLLMKeySource* source = nullptr) {
        return QCoro::waitFor(FastLLMConfiguration::load(settings_, &credentials_, source));
    }
    kh::test::LogCapture log_;
    kh::SettingsStore settings_;
    kh::FakeCredentialStore credentials_;
};

// A missing key is no error: it comes back empty while the other values get their defaults, and
// isConfigured tells the caller that nothing can be sent yet.
TEST_F(ConfigTest, DefaultsWhenNothingIsStored) {
    FastLLMKeySource source{};
    const auto c = load(&source);
    EXPECT_EQ(c.apiKey, "");
    EXPECT_EQ(c.baseURL, FastLLMConfiguration::defaultBaseURL);
    EXPECT_EQ(c.model, "deepseek-v4-flash");
    EXPECT_EQ(c.timeoutSeconds, 6);
    EXPECT_EQ(source, FastLLMKeySource::none);
    EXPECT_FALSE(c.isConfigured());
}

// The stored value is JSON rather than a number, so that rows can also hold values of the wrong
// type.
struct TimeoutCase {
    Json stored;
    double loaded;
};

class TimeoutLoadTest : public ConfigTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(TimeoutLoadTest, IsLimitedToTwoToFifteen) {
    settings_.set("deepseekTimeoutSeconds", GetParam().stored);
    EXPECT_EQ(load().timeoutSeconds, GetParam().loaded);
}

// Numbers are limited to 2 to 15: 1 becomes 2, 40 becomes 15 and 7.5 is kept. Other types are not
// converted, so "9" and true both give the default of 6, not 9 or a 1 raised to 2.
INSTANTIATE_TEST_SUITE_P(Table, TimeoutLoadTest,
                         ::testing::Values(TimeoutCase{1, 2}, TimeoutCase{40, 15}, TimeoutCase{"9", 6},
                                           TimeoutCase{7.5, 7.5}, TimeoutCase{true, 6}));

// Saving trims the three strings and already cuts the timeout of 20 to 15, so the settings hold
// what a later load returns. The slash at the end of the base URL is kept, since building the
// endpoint copes with it. The key goes to the credential store alone.
TEST_F(ConfigTest, SaveTrimsAndKeepsTheKeyOutOfSettings) {
    FastLLMConfiguration c{"  sk-123 \n", " https://llm.example/v1/ ", " model-x\t", 20};
    EXPECT_TRUE(QCoro::waitFor(c.save(settings_, &credentials_)));
    EXPECT_EQ(credentials_.secrets.at("deepseekAPIKey"), "sk-123");
    EXPECT_EQ(settings_.stringValue("deepseekBaseURL"), "https://llm.example/v1/");
    EXPECT_EQ(settings_.stringValue("deepseekModel"), "model-x");
    EXPECT_EQ(settings_.doubleValue("deepseekTimeoutSeconds"), 15);
    EXPECT_FALSE(settings_.contains("deepseekAPIKey"));
    const auto loaded = load();
    EXPECT_EQ(loaded, (FastLLMConfiguration{"sk-123", "https://llm.example/v1/", "model-x", 15}));
    EXPECT_TRUE(loaded.isConfigured());
    // A key of nothing but spaces counts as no key, even in a configuration that was never saved
    // and so never trimmed.
    EXPECT_FALSE((FastLLMConfiguration{"   ", "https://x", "m", 6}).isConfigured());
}

// Without a credential store the save reports false and logs it. It must not fall back to the
// settings, where the key would be kept as an ordinary value.
TEST_F(ConfigTest, SaveWithoutAStoreNeverWritesTheKeyToSettings) {
    credentials_.isAvailable = false;
    FastLLMConfiguration c{"sk-1", "https://x", "m", 6};
    EXPECT_FALSE(QCoro::waitFor(c.save(settings_, &credentials_)));
    EXPECT_FALSE(settings_.contains("deepseekAPIKey"));
    EXPECT_TRUE(log_.contains("[FastLLM] API key not saved: no credential store confirmed the write"));
}

// The first load writes the key to the credential store and removes it from the settings. The
// second finds it in the store and therefore names a different source.
TEST_F(ConfigTest, OldSettingsKeyIsMovedOnce) {
    settings_.set("deepseekAPIKey", "sk-old");
    FastLLMKeySource source{};
    EXPECT_EQ(load(&source).apiKey, "sk-old");
    EXPECT_EQ(source, FastLLMKeySource::migrated);
    EXPECT_EQ(credentials_.secrets.at("deepseekAPIKey"), "sk-old");
    EXPECT_FALSE(settings_.contains("deepseekAPIKey"));
    EXPECT_EQ(load(&source).apiKey, "sk-old");
    EXPECT_EQ(source, FastLLMKeySource::credentialStore);
    // Moving the key writes to the log only in words; the key itself must not show up in any line
    // from either load.
    for (const auto& line : log_.lines())
        EXPECT_EQ(line.find("sk-old"), std::string::npos);
}

struct MigrationFailureCase {
    const char* name;
    bool available;
    bool failWrites;
    const char* logLine;
};

class MigrationFailureTest : public ConfigTest, public ::testing::WithParamInterface<MigrationFailureCase> {};

// Until the store confirms the write, the settings hold the only copy of the key, so removing it
// early would lose it. Load returns the key all the same, so it can be used in the meantime.
TEST_P(MigrationFailureTest, OldKeyStaysUntouchedUntilTheStoreConfirms) {
    credentials_.isAvailable = GetParam().available;
    credentials_.failWrites = GetParam().failWrites;
    settings_.set("deepseekAPIKey", "sk-old");
    FastLLMKeySource source{};
    EXPECT_EQ(load(&source).apiKey, "sk-old");
    EXPECT_EQ(source, FastLLMKeySource::legacyUnmoved);
    EXPECT_EQ(settings_.stringValue("deepseekAPIKey"), "sk-old");
    EXPECT_TRUE(credentials_.secrets.empty());
    EXPECT_TRUE(log_.contains(GetParam().logLine));
    // Once the store answers, the next load moves it.
    credentials_.isAvailable = true;
    credentials_.failWrites = false;
    EXPECT_EQ(load(&source).apiKey, "sk-old");
    EXPECT_EQ(source, FastLLMKeySource::migrated);
    EXPECT_FALSE(settings_.contains("deepseekAPIKey"));
}

// The rows fail at different points: there is no store at all, or there is one that refuses the
// write. The outcome is the same, but each has its own log line.
INSTANTIATE_TEST_SUITE_P(
    Table, MigrationFailureTest,
    ::testing::Values(
        MigrationFailureCase{
            "NoStore", false, false,
            "[FastLLM] no credential store available; the API key stays in settings until it can be moved"},
        MigrationFailureCase{
            "WriteRefused", true, true,
            "[FastLLM] credential store refused the API key; it stays in settings until it can be moved"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- endpoint ----

struct EndpointCase {
    const char* base;
    const char* endpoint;  // nullptr: invalid
};

class EndpointTest : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointTest, Builds) {
    const auto e = FastLLMClient::endpointURL(GetParam().base);
    if (GetParam().endpoint) {
        // Asserted because the value is read on the next line.
        ASSERT_TRUE(e.has_value()) << GetParam().base;
        EXPECT_EQ(*e, GetParam().endpoint);
    } else {
        EXPECT_FALSE(e.has_value()) << GetParam().base;
    }
}

// The base is trimmed and joined to the path with exactly one slash, and a query stays behind the
// new path instead of being cut in two by it. Plain http is accepted for loopback hosts only, by
// name or by IPv4 or IPv6 address; an address in a private network is refused like a public one. A
// missing scheme, another scheme, a missing host and a space in the host are invalid too.
INSTANTIATE_TEST_SUITE_P(
    Table, EndpointTest,
    ::testing::Values(
        EndpointCase{"https://api.example.com", "https://api.example.com/chat/completions"},
        EndpointCase{" https://api.example.com/ \n", "https://api.example.com/chat/completions"},
        EndpointCase{"https://api.example.com/v1", "https://api.example.com/v1/chat/completions"},
        EndpointCase{"https://api.example.com/v1/", "https://api.example.com/v1/chat/completions"},
        EndpointCase{"https://api.example.com:8443/v1?x=1",
                     "https://api.example.com:8443/v1/chat/completions?x=1"},
        EndpointCase{"http://127.0.0.1:8080", "http://127.0.0.1:8080/chat/completions"},
        EndpointCase{"http://127.3.4.5", "http://127.3.4.5/chat/completions"},
        EndpointCase{"http://[::1]:9/v1", "http://[::1]:9/v1/chat/completions"},
        EndpointCase{"http://localhost:1234", "http://localhost:1234/chat/completions"},
        EndpointCase{"http://api.example.com", nullptr}, EndpointCase{"http://10.0.0.1", nullptr},
        EndpointCase{"api.example.com", nullptr}, EndpointCase{"ftp://api.example.com", nullptr},
        EndpointCase{"https://", nullptr}, EndpointCase{"", nullptr},
        EndpointCase{"https://exa mple.com", nullptr}));

// ---- client over a scripted HTTP port ----

std::string reply(const Json& content, const Json& finish = "stop") {
    // The content is JSON, not a string, so that a test can also send null.
    Json choice{{"message", {{"role", "assistant"}, {"content", content}}}};
    // A null finish reason is written as null, while a discarded value leaves the field out, so
    // both forms of reply can be produced.
    if (!finish.is_discarded()) choice["finish_reason"] = finish;
    return Json{{"id", "x"}, {"choices", Json::array({choice})}}.dump();
}

class ClientTest : public ::testing::Test {
protected:
    // Each call makes a new client. The user text has whitespace around it and the base URL ends
    // in a slash, so trimming and joining are exercised by each call that keeps the defaults.
    FastLLMResult complete(std::string user = "  hello \n", std::string system = "\nsys\n") {
        FastLLMClient client({"sk-test", "https://api.example.com/v1/", "m1", 3}, http_);
        return kh::test::runTask(client.complete(system, user, 512, 0.1));
    }
    void answer(int status, std::string body) {
        // Status and body are captured by value, because the handler runs after this function has
        // returned. Calling answer again replaces the handler but leaves the requests recorded so
        // far in place.
        http_.handler = [=](const kh::HttpRequest&) {
            kh::HttpResponse r;
            r.status = status;
            r.body = body;
            return r;
        };
    }
    kh::FakeHttpClient http_;
};

// The think blocks are removed before the rest is trimmed, which leaves just "world". Of the two
// messages only the user text is trimmed; the system text goes out with its line breaks.
TEST_F(ClientTest, SendsTheWireFormat) {
    answer(200, reply("<think>hmm</think>  world <think>x</think>\n"));
    const auto r = complete();
    EXPECT_EQ(r.text, "world");
    EXPECT_EQ(r.model, "m1");
    ASSERT_EQ(http_.requests.size(), 1u);
    const auto& q = http_.requests[0];
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.url, "https://api.example.com/v1/chat/completions");
    EXPECT_EQ(q.timeout, std::chrono::milliseconds(3000));
    EXPECT_NE(std::find(q.headers.begin(), q.headers.end(),
                        std::make_pair(std::string("Authorization"), std::string("Bearer sk-test"))),
              q.headers.end());
    EXPECT_NE(std::find(q.headers.begin(), q.headers.end(),
                        std::make_pair(std::string("Content-Type"), std::string("application/json"))),
              q.headers.end());
    const auto body = Json::parse(q.body);
    // The whole object is compared, so a field too many fails the test just like a missing or
    // wrong one.
    EXPECT_EQ(body, (Json{{"model", "m1"},
                          {"messages", Json::array({{{"role", "system"}, {"content", "\nsys\n"}},
                                                    {{"role", "user"}, {"content", "hello"}}})},
                          {"temperature", 0.1},
                          {"thinking", {{"type", "disabled"}}},
                          {"stream", false},
                          {"max_tokens", 512}}));
    // JSON escapes line breaks inside strings, so a raw one could come only from indented output.
    EXPECT_EQ(q.body.find('\n'), std::string::npos);  // compact
}

// The text is trimmed before it is judged, so whitespace alone counts as empty and ends the call
// before any request.
TEST_F(ClientTest, EmptyUserTextSendsNothing) {
    try {
        complete(" \n\t ");
        // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
        FAIL();
    } catch (const FastLLMError& e) {
        EXPECT_EQ(e.kind(), FastLLMError::Kind::emptyInput);
        EXPECT_STREQ(e.what(), "The LLM request is empty.");
    }
    EXPECT_TRUE(http_.requests.empty());
}

// A request would carry the key in its header, readable to anyone on the way. The refusal
// therefore has to come before sending, which the empty request list confirms.
TEST_F(ClientTest, PlainHttpToAnotherHostIsRefusedBeforeAnyRequest) {
    FastLLMClient client({"sk-test", "http://api.example.com", "m1", 3}, http_);
    try {
        kh::test::runTask(client.complete("s", "u", 1, 0));
        FAIL();
    } catch (const FastLLMError& e) {
        EXPECT_EQ(e.kind(), FastLLMError::Kind::invalidBaseURL);
        EXPECT_EQ(e.errorDescription(), "The LLM Base URL is invalid.");
    }
    EXPECT_TRUE(http_.requests.empty());
}

// The kind is an int because a decoding error is a type of its own, outside FastLLMError::Kind.
// For -1 the message is not compared.
struct FailureCase {
    const char* name;
    int status;
    std::string body;
    int kind;  // -1 decoding error, else FastLLMError::Kind
    const char* message;
};

class ClientFailureTest : public ClientTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ClientFailureTest, Throws) {
    answer(GetParam().status, GetParam().body);
    try {
        complete();
        FAIL() << "no error";
    } catch (const FastLLMError& e) {
        EXPECT_EQ(static_cast<int>(e.kind()), GetParam().kind);
        EXPECT_STREQ(e.what(), GetParam().message);
    } catch (const FastLLMDecodingError&) {
        EXPECT_EQ(GetParam().kind, -1);
    }
}

// The status is judged before the body: the 500 row has a body that is not JSON and still reports
// the status, not a decoding error. An empty list of choices is an invalid response, but a missing
// list or null content fails in decoding. A finish reason of "length" is refused even though some
// text came. An answer that holds only a think block counts as empty.
INSTANTIATE_TEST_SUITE_P(
    Table, ClientFailureTest,
    ::testing::Values(
        FailureCase{"Http401", 401, "{}", int(FastLLMError::Kind::httpStatus), "The LLM returned HTTP 401."},
        FailureCase{"Http500", 500, "oops", int(FastLLMError::Kind::httpStatus),
                    "The LLM returned HTTP 500."},
        FailureCase{"EmptyChoices", 200, R"({"choices":[]})", int(FastLLMError::Kind::invalidResponse),
                    "The LLM response is invalid."},
        FailureCase{"Length", 200, reply("part", "length"), int(FastLLMError::Kind::incompleteOutput),
                    "The LLM response was incomplete."},
        FailureCase{"OnlyThink", 200, reply("<think>a</think> \n"), int(FastLLMError::Kind::emptyOutput),
                    "The LLM response is empty."},
        FailureCase{"NullContent", 200, reply(nullptr), -1, ""},
        FailureCase{"MissingChoices", 200, R"({"id":1})", -1, ""},
        FailureCase{"Junk", 200, "<html>", -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Some text with no finish reason is taken as complete; only the scripted reply changes between
// the three calls.
TEST_F(ClientTest, NullOrAbsentFinishReasonIsAccepted) {
    answer(200, reply("a", nullptr));
    EXPECT_EQ(complete().text, "a");
    answer(200, reply("b", Json(Json::value_t::discarded)));
    EXPECT_EQ(complete().text, "b");
    // Only a complete pair of tags is removed, and it ends at the first closing tag. The stray
    // closing and opening tags around "x" are left in the text.
    answer(200, reply("<think>open</think></think>x<think>"));
    EXPECT_EQ(complete().text, "</think>x<think>");
}

// A failure below HTTP keeps its own type and error value instead of becoming a FastLLMError. The
// description puts the transport's text in brackets behind the general reason.
TEST_F(ClientTest, TransportFailurePassesThrough) {
    http_.handler = [](const kh::HttpRequest&) {
        kh::HttpResponse r;
        r.error = kh::HttpError::timeout;
        r.errorText = "timed out";
        return r;
    };
    try {
        complete();
        FAIL();
    } catch (const FastLLMTransportError& e) {
        EXPECT_EQ(e.error(), kh::HttpError::timeout);
        EXPECT_EQ(DeepSeekPostProcessor::describe(e), "请求超时（timed out）");
    }
}

// ---- proofreading rules ----

struct SkipCase {
    const char* text;
    bool skip;
};

class ShouldSkipTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(ShouldSkipTest, Decides) {
    EXPECT_EQ(DeepSeekPostProcessor::shouldSkip(GetParam().text), GetParam().skip) << GetParam().text;
}

// Four Chinese characters are skipped and five are not, with spaces not counted. Latin text needs
// three words, however long two of them are, but "a b c" is still skipped while "ab c d", with one
// letter more, is not. Think blocks do not count as text. The last row shows that rare characters
// outside the basic CJK block count as Chinese too.
INSTANTIATE_TEST_SUITE_P(Table, ShouldSkipTest,
                         ::testing::Values(SkipCase{"", true}, SkipCase{"<think>x</think>", true},
                                           SkipCase{"打开 项 目", true}, SkipCase{"打开这个项", false},
                                           SkipCase{"a b", true}, SkipCase{"ab c", true},
                                           SkipCase{"verylongword anotherone", true}, SkipCase{"a b c", true},
                                           SkipCase{"ab c d", false}, SkipCase{"㐀㐁㐂㐃㐄", false}));

struct UsableCase {
    const char* name;
    const char* answer;
    const char* input;
    bool usable;
};

class UsableTest : public ::testing::TestWithParam<UsableCase> {};

TEST_P(UsableTest, Decides) {
    EXPECT_EQ(DeepSeekPostProcessor::isUsableOutput(GetParam().answer, GetParam().input), GetParam().usable);
}

// An answer may change case, spaces and punctuation. A stock refusal phrase rejects it only when
// the input did not hold that phrase too. Longer Latin tokens such as paths must survive, compared
// without case, while the two letters of "Go" are too short to be protected. Without spaces in the
// input, the Latin name and the Chinese around it form one token, which the spaced answer with an
// extra character no longer contains. Line breaks may be neither added nor dropped, and added
// control characters are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, UsableTest,
    ::testing::Values(
        UsableCase{"CaseSpacePunctuation", "用 GitHub 提交代码。", "用github提交代码", true},
        UsableCase{"SamePhraseInBoth", "请提供文件。", "请提供文件", true},
        UsableCase{"RejectionPhrase", "请提供需要校对的文本", "打开配置文件然后保存", false},
        UsableCase{"ProtectedPathKept", "打开 SRC/main.ts 然后运行", "打开 src/main.ts 后运行", true},
        UsableCase{"ProtectedPathChanged", "打开 src/main.js 然后运行", "打开 src/main.ts 后运行", false},
        UsableCase{"TwoCharTokenNotProtected", "用 Rust 写", "用 Go 写", true},
        UsableCase{"WholeRunIsOneToken", "用 GitHub 提交代码吧", "用GitHub提交代码", false},
        UsableCase{"EmptyAnswer", "<think>x</think>", "文本", false},
        UsableCase{"AddedLineBreak", "打开项目\n然后运行", "打开项目然后运行", false},
        UsableCase{"DroppedLineBreak", "打开项目然后运行", "打开项目\n然后运行", false},
        UsableCase{"KeptLineBreak", "打开项目，\n然后运行。", "打开项目\n然后运行", true},
        UsableCase{"AddedEscape", "打开项目\x1b[2J然后运行", "打开项目然后运行", false},
        UsableCase{"AddedCtrlC", "打开\x03项目", "打开项目", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The room for growth jumps between 8 and 9 characters: 8 may grow by 12 to 20, while 9 may grow
// by 40 to 49. At 100 it has widened to 150 more.
TEST(ProofreadLimits, LengthLimitTable) {
    EXPECT_EQ(DeepSeekPostProcessor::lengthLimit(8), 20u);
    EXPECT_EQ(DeepSeekPostProcessor::lengthLimit(9), 49u);
    EXPECT_EQ(DeepSeekPostProcessor::lengthLimit(100), 250u);
    EXPECT_EQ(std::string(DeepSeekPostProcessor::systemPrompt).size() > 0, true);
    // QString counts UTF-16 units, not bytes. The exact number makes any change in the length of
    // the prompt show up here.
    EXPECT_EQ(QString::fromUtf8(DeepSeekPostProcessor::systemPrompt).size(), 179);
}

// The descriptions take their language from the standard settings, so the test installs a store of
// its own and switches the language between the checks.
TEST(ProofreadLimits, DescriptionsFollowTheInterfaceLanguage) {
    kh::SettingsStore store({});
    kh::registerStandardDefaults(store);
    kh::SettingsStore::setStandard(&store);
    using Error = DeepSeekPostProcessorError;
    store.set("appLanguageOverride", "zh-Hans");
    EXPECT_EQ(Error(Error::Kind::httpStatus, 401).errorDescription(), "服务器拒绝访问（HTTP 401）");
    store.set("appLanguageOverride", "en");
    EXPECT_EQ(Error(Error::Kind::httpStatus, 401).errorDescription(),
              "access denied by the server (HTTP 401)");
    // The message holds format placeholders on purpose: they must come out as plain text and not
    // be filled in as part of the format.
    EXPECT_EQ(DeepSeekPostProcessor::describe(std::runtime_error("%@ %s")), "LLM proofreading failed: %@ %s");
    store.set("appLanguageOverride", "zh-Hant");
    EXPECT_EQ(Error(Error::Kind::emptyOutput).errorDescription(), "LLM 回傳了空結果。");
    // The standard pointer has to be cleared before the local store goes out of scope, or later
    // tests would read through a dangling pointer.
    kh::SettingsStore::setStandard(nullptr);
}

// Builds on the scripted client fixture, so answer and the recorded requests work the same way one
// layer higher.
class PolishTest : public ClientTest {
protected:
    DeepSeekPolishResult polish(std::string text) {
        DeepSeekPostProcessor p("sk", "https://api.example.com", "m2", 4, http_);
        return kh::test::runTask(p.polish(std::move(text)));
    }
    // Returns the kind of the error, so that a test can compare it in one line. Errors of other
    // types are not caught here and fail the test.
    DeepSeekPostProcessorError::Kind failure(std::string text) {
        try {
            polish(std::move(text));
        } catch (const DeepSeekPostProcessorError& e) {
            return e.kind();
        }
        // FAIL cannot be used in a function that returns a value, so the failure is recorded and
        // some kind is returned just to satisfy the signature.
        ADD_FAILURE() << "no error";
        return DeepSeekPostProcessorError::Kind::invalidOutput;
    }
};

// The text is trimmed before it is put behind the fixed instruction line, so the request shows no
// trace of the spaces around it.
TEST_F(PolishTest, SendsThePromptAndReturnsTheAnswer) {
    answer(200, reply("用 GitHub 提交代码。"));
    const auto r = polish("  用github提交代码 ");
    EXPECT_EQ(r.text, "用 GitHub 提交代码。");
    EXPECT_EQ(r.model, "m2");
    const auto body = Json::parse(http_.requests.at(0).body);
    EXPECT_EQ(body["messages"][0]["content"], DeepSeekPostProcessor::systemPrompt);
    EXPECT_EQ(body["messages"][1]["content"], "请校对以下 ASR 文本：\n\n用github提交代码");
    EXPECT_EQ(body["max_tokens"], 1024);
    EXPECT_EQ(body["temperature"], 0);
}

TEST_F(PolishTest, FailuresMapToTheirCases) {
    EXPECT_EQ(failure("   "), DeepSeekPostProcessorError::Kind::emptyInput);
    // This check has to come before the first scripted answer, because the later calls add to the
    // same list of requests.
    EXPECT_TRUE(http_.requests.empty());
    answer(500, "");
    EXPECT_EQ(failure("打开项目然后运行"), DeepSeekPostProcessorError::Kind::httpStatus);
    answer(200, reply("x", "length"));
    EXPECT_EQ(failure("打开项目然后运行"), DeepSeekPostProcessorError::Kind::incompleteOutput);
    // The answer has 31 characters, far over the limit of 20 for this input of 8, and yet it is
    // reported as invalid. The check for unusable answers therefore has to run before the one for
    // length.
    answer(200, reply("请提供需要校对的文本，这里太长了太长了太长了太长了太长了太长了"));
    EXPECT_EQ(failure("打开项目然后运行"), DeepSeekPostProcessorError::Kind::invalidOutput);
    answer(200, reply("打开项目然后运行然后运行然后运行然后运行！"));  // 21 > 8 + 12
    EXPECT_EQ(failure("打开项目然后运行"), DeepSeekPostProcessorError::Kind::outputTooLong);
    // Nine characters are well within the limit, so the added line break alone makes this answer
    // invalid.
    answer(200, reply("打开项目\n然后运行"));
    EXPECT_EQ(failure("打开项目然后运行"), DeepSeekPostProcessorError::Kind::invalidOutput);
}

}  // namespace
