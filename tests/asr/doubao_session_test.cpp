// The streaming session against the fake cloud service: partial and final texts, sequence
// numbers, server codes, truncated or malformed replies, a server that closes or falls silent,
// and the caller's cancel path.

#include "asr/asr_test_support.h"
#include "asr/doubao_streaming_session.h"
#include "base/clock.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>

namespace kh::test {
namespace {

using Action = FakeDoubaoServer::Action;

// One repeated byte per packet makes each fed buffer recognisable, so a captured frame can be
// matched to the feed call that produced it.
std::string pcm(char fill, std::size_t n = 6400) {
    return std::string(n, fill);
}

// Takes ints because values such as 0x93 or 0xFF would be a narrowing error in a list of signed
// chars. Appending byte by byte also keeps the embedded zeros, at which a string built from a
// plain literal would stop.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

// Common fixture for the streaming tests. Each session it builds reports into the same partials
// vector, in order of arrival, and the callback holds a pointer to the fixture, so a session must
// not outlive the test body.
class Streaming : public ServerTest {
protected:
    std::unique_ptr<DoubaoStreamingSession> makeSession(DoubaoClientConfig c = testConfig()) {
        auto s = std::make_unique<DoubaoStreamingSession>(client(std::move(c)));
        s->onPartial = [this](const std::string& t) { partials.push_back(t); };
        return s;
    }
    std::vector<std::string> partials;
};

// Follows one utterance through the numbering: the request goes out as 1, the two audio packets as
// 2 and 3, and the closing packet as -4, the negative sign marking the end. The scripted replies
// use the same numbers.
TEST_F(Streaming, UtteranceWithPartialsAndFinal) {
    server.onAudio[0] = {FakeDoubaoServer::text(2, "今天")};
    server.onAudio[1] = {FakeDoubaoServer::text(3, "今天天气")};
    server.onLast = {FakeDoubaoServer::text(-4, "今天天气好。", true)};
    auto s = makeSession();
    ASSERT_FALSE(run(s->start({})).error);
    // sequence() is the number the next packet will carry, not the last one used: the request took
    // 1, so 2 is waiting.
    EXPECT_EQ(s->sequence(), 2);
    ASSERT_FALSE(run(s->feed(pcm('a'))).error);
    ASSERT_FALSE(run(s->feed("")).error);  // nothing sent, sequence unchanged
    EXPECT_EQ(s->sequence(), 3);
    ASSERT_FALSE(run(s->feed(pcm('b', 3200))).error);
    EXPECT_EQ(s->sequence(), 4);
    auto o = run(s->finish());
    ASSERT_FALSE(o.error) << describeError(o.error);
    EXPECT_EQ(*o.value, "今天天气好。");
    EXPECT_FALSE(s->endedAbnormally());
    EXPECT_FALSE(s->isConnected());
    // Partials are compared only after pending events have run. The final text is expected in the
    // list too, so a listener sees it without waiting for the result of finish.
    drainEvents();
    EXPECT_EQ(partials, (std::vector<std::string>{"今天", "今天天气", "今天天气好。"}));

    ASSERT_EQ(server.connections.size(), 1u);
    const auto& conn = server.connections[0];
    EXPECT_EQ(conn.requestLine, "GET /api/v3/sauc/bigmodel_async HTTP/1.1");
    ASSERT_EQ(conn.frames.size(), 4u);
    EXPECT_EQ(conn.frames[0].raw.substr(0, 8), bytes({0x11, 0x11, 0x11, 0x00, 0, 0, 0, 1}));
    EXPECT_EQ(nlohmann::json::parse(conn.frames[0].payload)["audio"]["format"], "pcm");
    EXPECT_EQ(conn.frames[1].raw.substr(0, 8), bytes({0x11, 0x21, 0x11, 0x00, 0, 0, 0, 2}));
    EXPECT_EQ(conn.frames[1].payload, pcm('a'));
    EXPECT_EQ(conn.frames[2].raw.substr(0, 8), bytes({0x11, 0x21, 0x11, 0x00, 0, 0, 0, 3}));
    EXPECT_EQ(conn.frames[2].payload, pcm('b', 3200));
    // The closing packet differs from audio in its second byte, 0x23 instead of 0x21. Then come -4
    // as a big-endian two's complement number, FF FF FF FC, and a zero payload size with no body.
    EXPECT_EQ(conn.frames[3].raw, bytes({0x11, 0x23, 0x11, 0x00, 0xFF, 0xFF, 0xFF, 0xFC, 0, 0, 0, 0}));
    for (const auto& f : conn.frames)
        EXPECT_TRUE(f.wellFormed);

    // Collects just the X-Api- headers, in the order the server recorded them. The prefix match is
    // case-sensitive, so the comparison below fixes both spelling and order.
    const std::vector<std::string> names = [&] {
        std::vector<std::string> n;
        for (const auto& h : conn.headers)
            if (h.first.rfind("X-Api-", 0) == 0) n.push_back(h.first);
        return n;
    }();
    EXPECT_EQ(names, (std::vector<std::string>{"X-Api-Resource-Id", "X-Api-Request-Id", "X-Api-Connect-Id",
                                               "X-Api-Access-Key", "X-Api-App-Key"}));
    const std::string l = log();
    EXPECT_NE(l.find("[ASR stream config] code=0 payload={}"), std::string::npos) << l;
    // Lengths in the log count characters, not UTF-8 bytes: this text has 6 characters but takes
    // 18 bytes.
    EXPECT_NE(l.find("[stream recv] 循环结束 finalTextLen=6"), std::string::npos) << l;
    EXPECT_NE(l.find("[stream finish] 定稿 len=6 text='今天天气好。'"), std::string::npos) << l;
    EXPECT_TRUE(server.connections[0].disconnected);
}

// Hotwords and dialog lines handed to start must not leak into the request; what counts is the
// configuration the client was built with. The context passed here differs in both fields, so a
// mix-up would show.
TEST_F(Streaming, RequestCarriesTheClientsOptionsNotTheContext) {
    DoubaoClientConfig config = testConfig();
    config.enablePunc = false;
    config.enableDDC = true;
    config.enableITN = false;
    config.hotwords = {{{"word", "Kestrelia"}}};
    config.dialogContext = {"上一句"};
    auto s = makeSession(config);
    ASRContext context;
    context.hotwords = {{"Other", 5}};
    context.dialogLines = {"not sent"};
    ASSERT_FALSE(run(s->start(context)).error);
    s->close();
    const auto request = nlohmann::json::parse(server.connections.at(0).frames.at(0).payload);
    EXPECT_EQ(request["request"]["enable_punc"], false);
    EXPECT_EQ(request["request"]["enable_ddc"], true);
    EXPECT_EQ(request["request"]["enable_itn"], false);
    // The context field is a string that itself holds JSON, hence the second parse. Comparing
    // parsed values keeps the check independent of key order and spacing.
    EXPECT_EQ(
        nlohmann::json::parse(request["request"]["corpus"]["context"].get<std::string>()),
        nlohmann::json::parse(
            R"({"hotwords":[{"word":"Kestrelia"}],"context_type":"dialog_ctx","context_data":[{"text":"上一句"}]})"));
}

// A last response may arrive without a result. It must neither erase the text gathered so far nor
// trigger another partial, so t2 is returned and the list stays at two entries.
TEST_F(Streaming, LastResponseWithoutTextKeepsThePreviousText) {
    server.onAudio[0] = {FakeDoubaoServer::text(2, "t1")};
    server.onAudio[1] = {FakeDoubaoServer::text(3, "t2")};
    server.onLast = {FakeDoubaoServer::send(FakeDoubaoServer::response(-4, nlohmann::json::object(), true))};
    auto s = makeSession();
    ASSERT_FALSE(run(s->start({})).error);
    ASSERT_FALSE(run(s->feed(pcm('a'))).error);
    ASSERT_FALSE(run(s->feed(pcm('b'))).error);
    auto o = run(s->finish());
    EXPECT_EQ(o.value, "t2");
    drainEvents();
    EXPECT_EQ(partials, (std::vector<std::string>{"t1", "t2"}));
    EXPECT_FALSE(s->endedAbnormally());
}

// One way for the server to end the stream with a code. textFirst decides whether a partial has
// been gathered before the code arrives, which changes the expected result.
struct CodeCase {
    const char* name;
    bool textFirst;
    std::int32_t code;
    std::string expectedText;
    bool abnormal;
    const char* logPart;
};

class StreamingServerCode : public Streaming, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(StreamingServerCode, EndsTheStreamAsSpecified) {
    const auto& p = GetParam();
    if (p.textFirst) server.onAudio[0] = {FakeDoubaoServer::text(2, "已说的话")};
    server.onLast = {FakeDoubaoServer::send(FakeDoubaoServer::errorFrame(p.code, "ended"))};
    auto s = makeSession();
    ASSERT_FALSE(run(s->start({})).error);
    ASSERT_FALSE(run(s->feed(pcm('a'))).error);
    // finish does not report the server's code as an error in these cases. The caller learns the
    // outcome from the text and from endedAbnormally.
    auto o = run(s->finish());
    ASSERT_FALSE(o.error) << describeError(o.error);
    EXPECT_EQ(*o.value, p.expectedText);
    EXPECT_EQ(s->endedAbnormally(), p.abnormal);
    EXPECT_NE(log().find(p.logPart), std::string::npos) << log();
}

// With text already gathered, either code ends the stream with that text, and 45000081
// additionally marks it abnormal. With nothing gathered, both codes take the exception path in the
// receive loop and give an empty text that is not marked abnormal.
INSTANTIATE_TEST_SUITE_P(
    Codes, StreamingServerCode,
    ::testing::Values(
        CodeCase{"normalEndAfterText", true, 45000000, "已说的话", false,
                 "[stream recv] 终响应 code=45000000,已累积 finalTextLen=4,用它收尾 payload=<nil>"},
        CodeCase{"truncatedFinalAfterText", true, 45000081, "已说的话", true, "终响应 code=45000081"},
        CodeCase{"errorBeforeText", false, 45000081, "", false,
                 "[stream finish] receiveTask 抛错: ASR 服务错误 (code: 45000081)"},
        CodeCase{"normalCodeBeforeText", false, 45000000, "", false,
                 "[stream recv] 循环异常: ASR 服务错误 (code: 45000000) finalTextLen=0"}),
    [](const auto& info) { return std::string(info.param.name); });

// start waits for the server's answer to the request, so a refusal surfaces there as an error with
// its code, and the connection is already closed when start returns.
TEST_F(Streaming, ServerCodeAtStartFailsAndCloses) {
    server.onRequest = {FakeDoubaoServer::send(FakeDoubaoServer::errorFrame(45000030, "unauthorized"))};
    auto s = makeSession();
    auto o = run(s->start({}));
    EXPECT_EQ(asrKind(o.error), ASRError::Kind::serverError);
    EXPECT_EQ(serverCode(o.error), 45000030);
    EXPECT_FALSE(s->isConnected());
    drainEvents();
    EXPECT_TRUE(server.connections.at(0).disconnected);
    EXPECT_NE(log().find("[ASR stream config] code=45000030 payload=<nil>"), std::string::npos);
    // Without a connection the session is inert.
    ASSERT_FALSE(run(s->feed(pcm('x'))).error);
    EXPECT_EQ(run(s->finish()).value, "");
}

struct MalformedCase {
    const char* name;
    std::string frame;
};

class StreamingMalformed : public Streaming, public ::testing::WithParamInterface<MalformedCase> {};

// Unlike a server code, an unreadable reply discards even the partial that arrived before it.
// endedAbnormally is then what tells this empty result apart from an utterance in which nothing
// was said.
TEST_P(StreamingMalformed, EndsAbnormallyWithoutAText) {
    server.onAudio[0] = {FakeDoubaoServer::text(2, "半句")};
    server.onLast = {FakeDoubaoServer::send(GetParam().frame)};
    auto s = makeSession();
    ASSERT_FALSE(run(s->start({})).error);
    ASSERT_FALSE(run(s->feed(pcm('a'))).error);
    auto o = run(s->finish());
    ASSERT_FALSE(o.error) << describeError(o.error);
    EXPECT_EQ(*o.value, "");
    EXPECT_TRUE(s->endedAbnormally());
    EXPECT_NE(log().find("[stream recv] 循环异常: "), std::string::npos);
}

// by must not exceed the frame's size: the subtraction is unsigned and would wrap, and substr
// would then return the frame uncut.
std::string cut(std::string f, std::size_t by) {
    return f.substr(0, f.size() - by);
}

// Each frame breaks at a different stage of decoding. In notGzip the declared size, 4, matches the
// body "abcd", so the framing holds and only decompression can fail; notJson is compressed
// correctly and fails at parsing. FF FF FF FD is -3, the number that closes a stream of one
// request and one audio packet.
INSTANTIATE_TEST_SUITE_P(
    Frames, StreamingMalformed,
    ::testing::Values(
        MalformedCase{"truncatedFinal", cut(FakeDoubaoServer::response(-3, {{"result", {{"text", "半句话完整"}}}}, true), 12)},
        MalformedCase{"threeBytes", bytes({0x11, 0x93, 0x11})},
        MalformedCase{"notGzip", bytes({0x11, 0x93, 0x11, 0x00, 0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 0, 4}) + "abcd"},
        MalformedCase{"notJson", [] {
                          const std::string body = FakeDoubaoServer::gzip("no json here");
                          std::string f = bytes({0x11, 0x93, 0x11, 0x00, 0xFF, 0xFF, 0xFF, 0xFD});
                          // Writes the body size as four bytes, highest first: a size of 300 would
                          // become 00 00 01 2C. The size must be right here, or the frame would
                          // fail before its content is parsed.
                          for (int i = 3; i >= 0; --i) f.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xFF));
                          return f + body;
                      }()},
        MalformedCase{"oversizedMessage", FakeDoubaoServer::response(-3, {{"pad", std::string(5u << 20, 'p')}}, true)}),
    [](const auto& info) { return std::string(info.param.name); });

struct CloseCase {
    const char* name;
    Action::Kind kind;
    const char* logPart;
};

class StreamingServerGone : public Streaming, public ::testing::WithParamInterface<CloseCase> {};

// The server leaves in the middle of an utterance, right after a partial. The text is lost, but
// this does not count as an abnormal end.
TEST_P(StreamingServerGone, EmptyTextAndNotAbnormal) {
    server.onAudio[0] = {FakeDoubaoServer::text(2, "说到一半"), Action{GetParam().kind, {}}};
    auto s = makeSession();
    ASSERT_FALSE(run(s->start({})).error);
    ASSERT_FALSE(run(s->feed(pcm('a'))).error);
    // Gives the disconnect up to 50 rounds of event processing, so a missing one fails the checks
    // instead of hanging the test. The extra round afterwards lets the client side handle what is
    // still queued.
    for (int i = 0; i < 50 && !server.connections[0].disconnected; ++i)
        drainEvents();
    drainEvents();
    // The last packet cannot go out on a closed connection: finish fails and the caller closes.
    auto o = run(s->finish());
    EXPECT_TRUE(o.error);
    s->close();
    EXPECT_FALSE(s->endedAbnormally());
    EXPECT_NE(log().find(GetParam().logPart), std::string::npos) << log();
    EXPECT_EQ(run(s->finish()).value, "");
}

INSTANTIATE_TEST_SUITE_P(
    Server, StreamingServerGone,
    ::testing::Values(CloseCase{"closeMessage", Action::closeMessage,
                                "[stream recv] 循环异常: 收到非预期的消息类型 finalTextLen=4"},
                      CloseCase{"droppedConnection", Action::dropConnection, "[stream recv] 循环异常: "}),
    [](const auto& info) { return std::string(info.param.name); });

// finish has no result while the server stays silent; it is the caller that ends the wait by
// calling close. The partial received earlier is not returned, and a close by the caller is not an
// abnormal end.
TEST_F(Streaming, SilentServerIsEndedByTheCallersTimeLimit) {
    server.onAudio[0] = {FakeDoubaoServer::text(2, "还在等")};
    server.onLast = {};  // never answers the last packet
    FakeClock clock;
    auto s = makeSession();
    ASSERT_FALSE(run(s->start({})).error);
    ASSERT_FALSE(run(s->feed(pcm('a'))).error);
    auto pending = capture(s->finish());
    // The fake clock moves only through advance, so the 12 seconds cost no real time. The callback
    // refers to the local s, which must still exist when the timer fires.
    clock.singleShot(Millis{12'000}, [&] { s->close(); });  // the caller's race
    drainEvents();
    EXPECT_FALSE(pending.isReady());
    clock.advance(Millis{12'000});
    auto o = QCoro::waitFor(std::move(pending));
    ASSERT_FALSE(o.error);
    EXPECT_EQ(*o.value, "");
    EXPECT_FALSE(s->endedAbnormally());
    EXPECT_FALSE(s->isConnected());
    EXPECT_NE(log().find("[stream finish] receiveTask 抛错: connection cancelled"), std::string::npos)
        << log();
    drainEvents();
    EXPECT_TRUE(server.connections[0].disconnected);
}

// The session is destroyed while its finish is suspended. The pending call must still complete,
// with an empty text and no error, so the coroutine cannot rely on the session object after it
// resumes.
TEST_F(Streaming, DroppingTheSessionDuringFinishIsSafe) {
    server.onLast = {};
    auto s = makeSession();
    ASSERT_FALSE(run(s->start({})).error);
    auto pending = capture(s->finish());
    drainEvents();
    EXPECT_FALSE(pending.isReady());
    s.reset();
    auto o = QCoro::waitFor(std::move(pending));
    EXPECT_FALSE(o.error);
    EXPECT_EQ(o.value, "");
}

// The ping comes ahead of the text, so treating it as a message would disturb the receive loop
// before any partial. The two equal partials show that a final text is reported even if it repeats
// the previous one.
TEST_F(Streaming, PingsAreAnsweredAndNotMessages) {
    server.onAudio[0] = {Action{Action::ping, {}}, FakeDoubaoServer::text(2, "ping后")};
    server.onLast = {FakeDoubaoServer::text(-3, "ping后", true)};
    auto s = makeSession();
    ASSERT_FALSE(run(s->start({})).error);
    ASSERT_FALSE(run(s->feed(pcm('a'))).error);
    EXPECT_EQ(run(s->finish()).value, "ping后");
    drainEvents();
    EXPECT_EQ(server.connections[0].pongs, 1);
    EXPECT_EQ(partials, (std::vector<std::string>{"ping后", "ping后"}));
}

// The client's TCP socket (found among this process's descriptors by its local port) has
// no-delay switched on, so 200 ms audio packets are not held back by Nagle's algorithm.
std::optional<int> noDelayOfLocalPort(quint16 port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = 0;
        // Names that are not numbers make stoi throw and are skipped.
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_storage addr{};
        // getsockname overwrites len with the actual address size, so it is set afresh for each
        // descriptor.
        socklen_t len = sizeof addr;
        // Files, pipes and other descriptors that are not sockets fail getsockname and are passed
        // over, as are sockets that are not IPv4.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.ss_family != AF_INET)
            continue;
        // The port is stored in network byte order. getsockname gives the local end, so a socket
        // accepted by the server reports the server's port and is not mistaken for the client's.
        if (ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port) != port) continue;
        int value = 0;
        socklen_t vlen = sizeof value;
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &vlen) != 0) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

TEST_F(Streaming, ClientSocketHasNoDelay) {
    auto s = makeSession();
    ASSERT_FALSE(run(s->start({})).error);
    // Must be read while the session is open, since the descriptor disappears once the socket is
    // closed.
    const auto noDelay = noDelayOfLocalPort(server.connections.at(0).clientPort);
    ASSERT_TRUE(noDelay);
    EXPECT_NE(*noDelay, 0);
    s->close();
    drainEvents();  // let the receive loop see the close and finish
}

// After close, feed succeeds without doing anything and finish returns an empty text, so a caller
// may keep its normal sequence of calls after cancelling.
TEST_F(Streaming, AfterCloseNothingIsSent) {
    auto s = makeSession();
    ASSERT_FALSE(run(s->start({})).error);
    s->close();
    s->close();  // twice is fine
    ASSERT_FALSE(run(s->feed(pcm('a'))).error);
    auto o = run(s->finish());
    EXPECT_EQ(o.value, "");
    drainEvents();
    EXPECT_EQ(server.connections.at(0).frames.size(), 1u);  // only the full request
    EXPECT_NE(log().find("[stream finish] ws=nil 返空"), std::string::npos);
}

// close arrives while start is suspended on the connection. start must then fail as cancelled
// instead of carrying on to send the request over a connection nobody owns any more.
TEST_F(Streaming, CloseWhileStartConnectsLeavesNoStreamOpen) {
    auto s = makeSession();
    auto pending = capture(s->start({}));
    EXPECT_FALSE(pending.isReady());  // still connecting
    s->close();                       // the caller discards the stream meanwhile
    auto o = QCoro::waitFor(std::move(pending));
    EXPECT_EQ(connectionKind(o.error), ASRConnectionError::Kind::cancelled) << describeError(o.error);
    EXPECT_FALSE(s->isConnected());
    // The server may or may not have accepted the connection by then. If none appears, the wait
    // simply runs out and the checks below have nothing to visit.
    for (int i = 0; i < 50 && !(server.connections.size() == 1 && server.connections[0].disconnected); ++i)
        drainEvents();
    for (const auto& conn : server.connections) {
        EXPECT_TRUE(conn.frames.empty());  // no request went out
        EXPECT_TRUE(conn.disconnected);
    }
}

// Keys are checked before any network activity. One made only of a line break counts as missing,
// while one with a line break inside is invalid: keys travel as HTTP headers, where a line break
// ends the header.
TEST_F(Streaming, KeyProblemsFailStartBeforeConnecting) {
    const std::pair<DoubaoClientConfig, ASRError::Kind> cases[] = {
        {testConfig("", "x"), ASRError::Kind::missingCredentials},
        {testConfig("x", "\n"), ASRError::Kind::missingCredentials},
        {testConfig("x", "a\r\nb"), ASRError::Kind::invalidCredentials},
    };
    for (const auto& [config, kind] : cases) {
        auto s = makeSession(config);
        EXPECT_EQ(asrKind(run(s->start({})).error), kind);
        EXPECT_FALSE(s->isConnected());
    }
    // Runs pending events first, so that a connection attempt already under way would show up in
    // the list.
    drainEvents();
    EXPECT_TRUE(server.connections.empty());
}

}  // namespace
}  // namespace kh::test
