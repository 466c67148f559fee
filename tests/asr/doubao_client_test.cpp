// The one-shot recogniser and the key check against the fake cloud service: frames, sequence
// numbers and headers as the service receives them, server codes, malformed replies, keys,
// TLS and the caller's cancel path.

#include "asr/asr_test_support.h"
#include "asr/doubao_keys.h"
#include "asr/test_tls.h"
#include "base/ids_time.h"
#include "base/settings.h"
#include "platform/fake/fake_credential_store.h"

#include <QTimer>

namespace kh::test {
namespace {

using Frame = FakeDoubaoServer::Frame;

// Drives DoubaoASRClient against a fake service and checks both what the caller gets and what the
// service received. A test first scripts the replies, in onRequest for the full request or onLast
// for the last audio packet, then runs the task to its end and reads the server's recorded
// connections. Closing goes through the event loop, so drainEvents comes before a check of
// disconnected. The frame-parsing and old-settings tests need no server, and the TLS tests bring
// one of their own.
std::string wavImage(std::size_t totalBytes) {
    std::string wav(totalBytes, '\0');
    // Seven is odd, so the bytes (0, 7, 14, ...) run through all 256 values before repeating, and
    // a slice shifted by a few bytes would not compare equal. No real WAV header is written.
    for (std::size_t i = 0; i < totalBytes; ++i)
        wav[i] = static_cast<char>((i * 7) & 0xFF);
    return wav;
}

// The length is given because a header may hold a zero byte, which would end a C string early.
std::string headerBytes(const Frame& f) {
    return std::string(reinterpret_cast<const char*>(f.header), 4);
}

class OneShot : public ServerTest {};

TEST_F(OneShot, SlicesTheWholeImageAndReturnsTheLastText) {
    // 6,445 bytes: 6,400 with sequence 2, then 45 with sequence -3 and flags 3.
    const std::string wav = wavImage(6445);
    // The middle reply carries no text and must neither end the recognition nor replace what came
    // before; the result is the text of the reply marked last.
    server.onLast = {
        FakeDoubaoServer::text(4, "第一"),
        FakeDoubaoServer::send(FakeDoubaoServer::response(5, {{"audio_info", {{"duration", 1}}}}, false)),
        FakeDoubaoServer::text(-6, "第一句话", true)};
    auto c = client();
    auto o = run(c.recognize(wav));
    ASSERT_FALSE(o.error) << describeError(o.error);
    EXPECT_EQ(*o.value, "第一句话");

    ASSERT_EQ(server.connections.size(), 1u);
    const auto& conn = server.connections[0];
    EXPECT_EQ(conn.requestLine, "GET /api/v3/sauc/bigmodel_nostream HTTP/1.1");
    ASSERT_EQ(conn.frames.size(), 3u);
    const Frame& req = conn.frames[0];
    ASSERT_TRUE(req.wellFormed);
    EXPECT_EQ(headerBytes(req), std::string("\x11\x11\x11\x00", 4));
    // One count covers the request and the audio: the request is 1, the first slice 2, and the
    // last slice takes the next number negated, -3.
    EXPECT_EQ(req.seq, 1);
    EXPECT_EQ(nlohmann::json::parse(req.payload)["audio"]["format"], "wav");

    EXPECT_EQ(headerBytes(conn.frames[1]), std::string("\x11\x21\x11\x00", 4));
    EXPECT_EQ(conn.frames[1].seq, 2);
    EXPECT_EQ(conn.frames[1].payload, wav.substr(0, 6400));
    EXPECT_EQ(headerBytes(conn.frames[2]), std::string("\x11\x23\x11\x00", 4));
    EXPECT_EQ(conn.frames[2].seq, -3);
    // 6445 - 6400 leaves 45 bytes, sent as they are without padding.
    EXPECT_EQ(conn.frames[2].payload, wav.substr(6400));
    for (const auto& f : conn.frames)
        EXPECT_TRUE(f.wellFormed);

    drainEvents();
    EXPECT_TRUE(server.connections[0].disconnected);  // closed after the result
    // log() flushes the debug log before reading it, so lines still buffered are included.
    const std::string l = log();
    EXPECT_NE(l.find("[ASR config] code=0 payload={}"), std::string::npos) << l;
    EXPECT_NE(
        l.find("[ASR resp] code=0 isLast=false seq=5 text='<nil>' payload={\"audio_info\":{\"duration\":1}}"),
        std::string::npos)
        << l;
    // The length counts characters, not bytes: these four characters take 12 bytes in UTF-8.
    EXPECT_NE(l.find("[ASR done] isEmpty=false len=4 totalMs="), std::string::npos) << l;
    EXPECT_NE(l.find("text='第一句话'"), std::string::npos);
}

// Expected lines are given as beginnings because the port and the timings differ from run to run;
// doneEnd then checks the part of the last line that follows the timings.
struct PlatformLogCase {
    const char* name;
    std::string finalText;           // what the last response carries (empty: no text at all)
    std::vector<std::string> lines;  // expected beginnings, in order
    std::string doneEnd;             // how the "ASR done" line ends
};

class OneShotPlatformLog : public ServerTest, public ::testing::WithParamInterface<PlatformLogCase> {};

TEST_P(OneShotPlatformLog, WritesItsLinesInOrder) {
    const auto& p = GetParam();
    // An empty finalText selects a last response with an empty JSON object, so the case covers a
    // missing text field rather than a blank one.
    server.onLast = {p.finalText.empty() ? FakeDoubaoServer::send(
                                               FakeDoubaoServer::response(-3, nlohmann::json::object(), true))
                                         : FakeDoubaoServer::text(-3, p.finalText, true)};
    // Installed before the client exists so that its first line is caught as well; the destructor
    // puts the previous message handler back.
    PlatformLogCapture capture;
    auto c = client();
    auto o = run(c.recognize(wavImage(6445)));
    ASSERT_FALSE(o.error) << describeError(o.error);
    const auto lines = capture.asrLines();
    // Must be an ASSERT: the loop indexes both lists by the same i, and lines.back() needs a line
    // to be there. It also fails on any additional line in this category.
    ASSERT_EQ(lines.size(), p.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].type, QtInfoMsg) << lines[i].text;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(lines[i].text.rfind(p.lines[i], 0), 0u) << lines[i].text;
    }
    const std::string& done = lines.back().text;
    EXPECT_NE(done.find(" wsReadyMs="), std::string::npos) << done;
    // Counted back from the end, since the figures before the text vary in length.
    EXPECT_EQ(done.substr(done.size() - p.doneEnd.size()), p.doneEnd) << done;
}

INSTANTIATE_TEST_SUITE_P(Results, OneShotPlatformLog,
                         ::testing::Values(PlatformLogCase{"text",
                                                           "第一句话",
                                                           {"ASR start: WAV=6445 bytes, 2 segments",
                                                            "Connecting via NWConnection to ws://127.0.0.1:",
                                                            "NWConnection WebSocket ready",
                                                            "ASR done: isEmpty=false len=4 totalMs="},
                                                           "text='第一句话'"},
                                           PlatformLogCase{"empty",
                                                           "",
                                                           {"ASR start: WAV=6445 bytes, 2 segments",
                                                            "Connecting via NWConnection to ws://127.0.0.1:",
                                                            "NWConnection WebSocket ready",
                                                            "ASR done: isEmpty=true len=0 totalMs="},
                                                           "text=''"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every row ends without JSON; what differs is the reason. Only a failed inflate may write the
// error line, not a plain error frame or a body that unpacks well but is not JSON.
struct InflateLogCase {
    const char* name;
    std::string frame;
    bool logged;  // "Failed to decompress response" at error level
};

class ParseResponseLog : public ::testing::TestWithParam<InflateLogCase> {};

TEST_P(ParseResponseLog, AFailedInflateIsWrittenToThePlatformLog) {
    PlatformLogCapture capture;
    // parseResponse is static, so a frame can be tested without a server or a connection.
    const auto r = DoubaoASRClient::parseResponse(GetParam().frame);
    EXPECT_FALSE(r.json);
    const auto line = capture.find("Failed to decompress response");
    EXPECT_EQ(line.has_value(), GetParam().logged);
    if (line) {
        EXPECT_EQ(line->type, QtCriticalMsg);
    }
}

// Builds a frame whose size field states the full body while the last cutBy bytes are missing. The
// size is written high byte first: the 26 letters give 00 00 00 1A. The body need not be gzip, and
// cutBy must not exceed its size.
std::string gzipFrame(const std::string& body, std::size_t cutBy) {
    std::string f("\x11\x93\x11\x00\xff\xff\xff\xfd", 8);
    for (int i = 3; i >= 0; --i)
        f.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xFF));
    return f + body.substr(0, body.size() - cutBy);
}

// A gzip stream ends in an 8-byte trailer, so cutting 12 bytes removes the trailer and 4 bytes of
// the compressed data before it.
INSTANTIATE_TEST_SUITE_P(
    Frames, ParseResponseLog,
    ::testing::Values(
        InflateLogCase{"notGzip", gzipFrame("abcdefghijklmnopqrstuvwxyz", 0), true},
        // Cut inside the deflate data as well as the size: still a failed inflate.
        InflateLogCase{"cutGzip", gzipFrame(FakeDoubaoServer::gzip(std::string(3000, 'x') + "end"), 12),
                       true},
        InflateLogCase{"plainErrorFrame", FakeDoubaoServer::errorFrame(45000001, "bad"), false},
        InflateLogCase{"goodGzipNotJson", gzipFrame(FakeDoubaoServer::gzip("plain words"), 0), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The boundary case: exactly 6400 bytes fill one slice, which must itself be marked last. Two
// frames in all, the request and this one, show that no empty packet follows.
TEST_F(OneShot, ShortImageGoesAsOneLastPacket) {
    server.onLast = {FakeDoubaoServer::text(-2, "短", true)};
    auto c = client();
    auto o = run(c.recognize(wavImage(6400)));
    ASSERT_FALSE(o.error) << describeError(o.error);
    EXPECT_EQ(*o.value, "短");
    const auto& frames = server.connections.at(0).frames;
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].seq, -2);
    EXPECT_EQ(frames[1].flags, 3);
    EXPECT_EQ(frames[1].payload.size(), 6400u);
}

TEST_F(OneShot, HeadersArriveInOrderWithFreshIds) {
    server.onLast = {FakeDoubaoServer::text(-2, "x", true)};
    auto c = client(testConfig("the-app-key", "the-access-key"));
    ASSERT_FALSE(run(c.recognize(wavImage(100))).error);
    // The second call on the same client opens a new connection, which gives the ids something to
    // be compared with.
    ASSERT_FALSE(run(c.recognize(wavImage(100))).error);
    ASSERT_EQ(server.connections.size(), 2u);

    std::vector<std::string> ids;
    for (const auto& conn : server.connections) {
        std::vector<std::pair<std::string, std::string>> xapi;
        for (const auto& h : conn.headers) {
            // Keeps only the service's own headers, in order of arrival; those of the WebSocket
            // handshake are left out so that the indices below hold.
            if (h.first.rfind("X-Api-", 0) == 0) xapi.push_back(h);
        }
        ASSERT_EQ(xapi.size(), 5u);
        EXPECT_EQ(xapi[0], std::make_pair(std::string("X-Api-Resource-Id"),
                                          std::string("volc.seedasr.sauc.duration")));
        EXPECT_EQ(xapi[1].first, "X-Api-Request-Id");
        EXPECT_EQ(xapi[2].first, "X-Api-Connect-Id");
        EXPECT_EQ(xapi[3], std::make_pair(std::string("X-Api-Access-Key"), std::string("the-access-key")));
        EXPECT_EQ(xapi[4], std::make_pair(std::string("X-Api-App-Key"), std::string("the-app-key")));
        for (int i : {1, 2}) {
            const std::string& id = xapi[i].second;
            EXPECT_EQ(id.size(), 36u);
            EXPECT_TRUE(isUuid(id));
            // isUuid alone does not settle the letter case, so lower-case hex digits are ruled out
            // separately.
            EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos) << id;  // upper-case form
            ids.push_back(id);
        }
    }
    // std::unique finds only neighbouring duplicates, hence the sort. It returns end() when
    // nothing was repeated among the two ids of each of the two connections.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());  // four distinct ids
    // Keys never reach the debug log.
    const std::string l = log();
    EXPECT_EQ(l.find("the-app-key"), std::string::npos);
    EXPECT_EQ(l.find("the-access-key"), std::string::npos);
}

// Each row sets one of the two kinds and leaves the other empty, so the test also proves that the
// error is not of the other type. The code is 0 where no server code is involved, which is what
// serverCode gives then.
struct ServerFailure {
    const char* name;
    bool atRequest;  // answer the full request (else the audio) with the frame below
    std::string frame;
    std::optional<ASRError::Kind> asrKind;
    std::optional<ASRConnectionError::Kind> connKind;
    std::int32_t code;
};

class OneShotFailure : public ServerTest, public ::testing::WithParamInterface<ServerFailure> {};

// In the rows that fail after the audio, a partial text arrives first. It must not be returned as
// the result: the failure wins, and the connection is closed all the same.
TEST_P(OneShotFailure, FailsAndClosesTheConnection) {
    const auto& p = GetParam();
    if (p.atRequest)
        server.onRequest = {FakeDoubaoServer::send(p.frame)};
    else
        server.onLast = {FakeDoubaoServer::text(3, "部分"), FakeDoubaoServer::send(p.frame)};
    auto c = client();
    auto o = run(c.recognize(wavImage(1000)));
    ASSERT_TRUE(o.error);
    EXPECT_EQ(asrKind(o.error), p.asrKind) << describeError(o.error);
    EXPECT_EQ(connectionKind(o.error), p.connKind) << describeError(o.error);
    EXPECT_EQ(serverCode(o.error), p.code);
    drainEvents();
    EXPECT_TRUE(server.connections.at(0).disconnected);
}

// Drops the last ten bytes of a final reply that carried a whole sentence. The client has to
// report a malformed frame rather than return any of it.
std::string truncatedFinal() {
    auto f = FakeDoubaoServer::response(-3, {{"result", {{"text", "完整的一句话"}}}}, true);
    return f.substr(0, f.size() - 10);
}

// The garbageFinal frame states a size of 3 and holds exactly the three bytes "xyz", so its length
// is consistent and only the content is bad. Its length of 15 is spelled out because the literal
// contains zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Replies, OneShotFailure,
    ::testing::Values(ServerFailure{"codeAtRequest", true,
                                    FakeDoubaoServer::errorFrame(45000001, "bad request"),
                                    ASRError::Kind::serverError, std::nullopt, 45000001},
                      ServerFailure{"codeAfterAudio", false, FakeDoubaoServer::errorFrame(55000031, "busy"),
                                    ASRError::Kind::serverError, std::nullopt, 55000031},
                      ServerFailure{"truncatedFinal", false, truncatedFinal(), std::nullopt,
                                    ASRConnectionError::Kind::malformedFrame, 0},
                      ServerFailure{"garbageFinal", false,
                                    std::string("\x11\x93\x11\x00\xff\xff\xff\xfd\x00\x00\x00\x03xyz", 15),
                                    std::nullopt, ASRConnectionError::Kind::malformedFrame, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OneShot, ServerCloseMessageIsUnexpected) {
    server.onLast = {{FakeDoubaoServer::Action::closeMessage, {}}};
    auto c = client();
    auto o = run(c.recognize(wavImage(1000)));
    // A close in place of an answer is reported as an ASRError, unlike a cancelled wait, which is
    // an ASRConnectionError.
    EXPECT_EQ(asrKind(o.error), ASRError::Kind::unexpectedMessage) << describeError(o.error);
}

TEST_F(OneShot, PingsAreAnsweredAndNeverReachTheCaller) {
    // An empty message in between is dropped like a ping.
    server.onLast = {{FakeDoubaoServer::Action::ping, {}},
                     FakeDoubaoServer::send(""),
                     FakeDoubaoServer::text(-2, "pong", true)};
    auto c = client();
    auto o = run(c.recognize(wavImage(1000)));
    ASSERT_FALSE(o.error) << describeError(o.error);
    EXPECT_EQ(*o.value, "pong");
    // The pong travels separately from the result, so the event loop gets a few more rounds before
    // it is counted.
    drainEvents();
    EXPECT_EQ(server.connections.at(0).pongs, 1);
}

TEST_F(OneShot, CancelEndsASilentServersWait) {
    server.onLast = {};  // never answers
    auto c = client();
    // The caller's time limit (short here) runs out and cancels.
    QTimer::singleShot(50, [&c] { c.cancel(); });
    // The timer can fire only while an event loop runs, so cancel() lands during this wait. The
    // lambda's reference to c stays valid because run returns after the task has ended.
    auto o = run(c.recognize(wavImage(1000)));
    EXPECT_EQ(connectionKind(o.error), ASRConnectionError::Kind::cancelled) << describeError(o.error);
}

TEST_F(OneShot, DroppingTheClientEndsItsPendingRecognition) {
    server.onLast = {};  // never answers
    // Held by pointer so that the client can be destroyed while its task is still pending.
    auto c = std::make_unique<DoubaoASRClient>(client());
    auto pending = capture(c->recognize(wavImage(1000)));
    // Waits until the request and the audio have both arrived, so that the client is waiting for
    // an answer when it is dropped. The empty() test must come before the [0], and the limit of 50
    // rounds keeps a failure from hanging the test.
    for (int i = 0; i < 50 && (server.connections.empty() || server.connections[0].frames.size() < 2); ++i)
        drainEvents();
    EXPECT_FALSE(pending.isReady());
    // Destroying the client must complete the task with cancelled; otherwise the wait below would
    // never return.
    c.reset();
    auto o = QCoro::waitFor(std::move(pending));
    EXPECT_EQ(connectionKind(o.error), ASRConnectionError::Kind::cancelled) << describeError(o.error);
}

// 44 bytes is the size of the usual WAV header, so no samples are left to send.
TEST_F(OneShot, ImageOfHeaderOnlyIsInvalidAndNothingConnects) {
    auto c = client();
    auto o = run(c.recognize(wavImage(44)));
    EXPECT_EQ(asrKind(o.error), ASRError::Kind::invalidAudio);
    // Gives a connection attempt time to show up before the list is expected to be empty.
    drainEvents();
    EXPECT_TRUE(server.connections.empty());
}

class KeyCheck : public ServerTest {};

// The check sends the full request and no audio, hence a single frame. No reply is scripted here,
// so the fake's default answer to the request counts as acceptance.
TEST_F(KeyCheck, AcceptedKeysSendOneWavRequestAndClose) {
    auto c = client();
    auto o = run(c.validateConfiguration());
    ASSERT_FALSE(o.error) << describeError(o.error);
    drainEvents();
    ASSERT_EQ(server.connections.size(), 1u);
    const auto& conn = server.connections[0];
    EXPECT_EQ(conn.requestLine, "GET /api/v3/sauc/bigmodel_nostream HTTP/1.1");
    ASSERT_EQ(conn.frames.size(), 1u);
    EXPECT_EQ(conn.frames[0].seq, 1);
    EXPECT_EQ(nlohmann::json::parse(conn.frames[0].payload)["audio"]["format"], "wav");
    EXPECT_TRUE(conn.disconnected);
}

TEST_F(KeyCheck, ServerCodeFailsWithCodeAndPayload) {
    std::string frame = FakeDoubaoServer::errorFrame(45000010, "");
    // An error frame whose message is a gzip JSON object travels with the error.
    frame = std::string("\x11\xF0\x11\x00", 4) + frame.substr(4, 4);
    const std::string body = FakeDoubaoServer::gzip(R"({"error":"invalid access key"})");
    for (int i = 3; i >= 0; --i)
        frame.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xFF));
    frame += body;
    server.onRequest = {FakeDoubaoServer::send(frame)};
    auto c = client();
    auto o = run(c.validateConfiguration());
    // An ASSERT, because the catch below takes only ASRError; another type would escape the test
    // body.
    ASSERT_EQ(asrKind(o.error), ASRError::Kind::serverError);
    EXPECT_EQ(serverCode(o.error), 45000010);
    // Rethrown to reach payload(), which the helper functions do not expose.
    try {
        std::rethrow_exception(o.error);
    } catch (const ASRError& e) {
        ASSERT_TRUE(e.payload());
        EXPECT_EQ((*e.payload())["error"], "invalid access key");
        EXPECT_EQ(e.message(), "ASR 服务错误 (code: 45000010)");
    }
    drainEvents();
    EXPECT_TRUE(server.connections.at(0).disconnected);
}

TEST_F(KeyCheck, RefusedConnectionIsNotAnASRError) {
    doubao::Endpoints nowhere{"ws://127.0.0.1:1/api/v3/sauc/bigmodel_nostream", "ws://127.0.0.1:1/x"};
    // Built by hand because the fixture's client() points at the running fake server, while this
    // one needs a port where nothing is expected to listen.
    DoubaoASRClient c(testConfig(), nowhere);
    auto o = run(c.validateConfiguration());
    ASSERT_TRUE(o.error);
    EXPECT_EQ(connectionKind(o.error), ASRConnectionError::Kind::connectFailed) << describeError(o.error);
}

// Blanks are trimmed before the emptiness check, so " \n" counts as missing. A line break inside a
// key survives trimming and makes the key invalid instead.
struct KeysCase {
    const char* name;
    std::string app;
    std::string access;
    ASRError::Kind expected;
};

class KeyProblems : public ServerTest, public ::testing::WithParamInterface<KeysCase> {};

// Both entry points share the rule, and the empty connection list shows that the keys are judged
// before anything is opened.
TEST_P(KeyProblems, EveryEntryPointFailsBeforeConnecting) {
    const auto& p = GetParam();
    auto c = client(testConfig(p.app, p.access));
    EXPECT_EQ(asrKind(run(c.validateConfiguration()).error), p.expected);
    EXPECT_EQ(asrKind(run(c.recognize(wavImage(1000))).error), p.expected);
    drainEvents();
    EXPECT_TRUE(server.connections.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyProblems,
    ::testing::Values(KeysCase{"emptyApp", "", "access", ASRError::Kind::missingCredentials},
                      KeysCase{"emptyAccess", "app", "", ASRError::Kind::missingCredentials},
                      KeysCase{"blankAccess", "app", " \n", ASRError::Kind::missingCredentials},
                      KeysCase{"lineBreakInApp", "app\r\nX-Injected: 1", "access",
                               ASRError::Kind::invalidCredentials},
                      KeysCase{"lineFeedInAccess", "app", "acc\ness", ASRError::Kind::invalidCredentials}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyCheck, SurroundingBlanksAreTrimmedBeforeSending) {
    auto c = client(testConfig("  app-key\n", "\taccess-key \r\n"));
    ASSERT_FALSE(run(c.validateConfiguration()).error);
    const auto& headers = server.connections.at(0).headers;
    // An absent header gives an empty string, so it fails the comparison below instead of being
    // overlooked.
    auto value = [&](const std::string& name) {
        for (const auto& h : headers)
            if (h.first == name) return h.second;
        return std::string();
    };
    EXPECT_EQ(value("X-Api-App-Key"), "app-key");
    EXPECT_EQ(value("X-Api-Access-Key"), "access-key");
}

TEST_F(KeyCheck, KeysLoadFromTheCredentialStoreTrimmed) {
    FakeCredentialStore store;
    SettingsStore settings(dir.path() / "settings.json");
    store.secrets[CredentialAccounts::doubaoAppKey] = " app\n";
    auto keys = QCoro::waitFor(doubao::loadKeys(store, settings));
    EXPECT_EQ(keys.appKey, "app");
    // The settings file holds no keys here, so one missing from the store has nothing to fall back
    // on and the pair is incomplete.
    EXPECT_EQ(keys.accessKey, "");
    EXPECT_FALSE(keys.complete());
    store.secrets[CredentialAccounts::doubaoAccessKey] = "acc";
    EXPECT_TRUE(QCoro::waitFor(doubao::loadKeys(store, settings)).complete());
    // The secrets are still in the fake store, so this also shows that loadKeys does not reuse the
    // result of the earlier call.
    store.isAvailable = false;
    EXPECT_FALSE(QCoro::waitFor(doubao::loadKeys(store, settings)).complete());
}

// Keys an earlier version kept in the settings file: moved into the store and out of the file
// once the store confirms; kept in the file (and used) while it cannot.
struct OldKeysCase {
    const char* name;
    bool available;
    bool failWrites;
    // The expected outcome: when false, both keys must still be in the settings file and the store
    // must be empty.
    bool moved;
    CredentialStatus status;
};

class OldSettingsKeys : public ::testing::TestWithParam<OldKeysCase> {};

TEST_P(OldSettingsKeys, MoveIntoTheStoreOnlyOnceItConfirms) {
    const OldKeysCase& c = GetParam();
    test::TempDir dir;
    SettingsStore settings(dir.path() / "settings.json");
    settings.set("doubaoAppKey", " old-app ");
    settings.set("doubaoAccessKey", "old-access");
    FakeCredentialStore store;
    store.isAvailable = c.available;
    store.failWrites = c.failWrites;
    const doubao::Keys keys = QCoro::waitFor(doubao::loadKeys(store, settings));
    // The caller gets trimmed, usable keys in every row, whether or not the move succeeded.
    EXPECT_EQ(keys.appKey, "old-app");
    EXPECT_EQ(keys.accessKey, "old-access");
    EXPECT_EQ(keys.appKeyInSettings, !c.moved);
    EXPECT_EQ(keys.accessKeyInSettings, !c.moved);
    EXPECT_EQ(keys.storeStatus, c.status);
    EXPECT_EQ(settings.contains("doubaoAppKey"), !c.moved);
    EXPECT_EQ(settings.contains("doubaoAccessKey"), !c.moved);
    if (c.moved) {
        // The store receives the text as it stood in the settings, blanks included; trimming
        // happens on the copy handed to the caller.
        EXPECT_EQ(store.secrets.at(CredentialAccounts::doubaoAppKey), " old-app ");
        EXPECT_EQ(store.secrets.at(CredentialAccounts::doubaoAccessKey), "old-access");
    } else {
        EXPECT_TRUE(store.secrets.empty());
        // A failed move leaves the settings value exactly as it was, so a later load can try
        // again.
        EXPECT_EQ(settings.stringValue("doubaoAppKey"), " old-app ");
    }
}

// The last two rows leave the keys in the same place and differ only in the status, which tells a
// store that refuses a write from one that is not there.
INSTANTIATE_TEST_SUITE_P(
    Table, OldSettingsKeys,
    ::testing::Values(OldKeysCase{"StoreTakesThem", true, false, true, CredentialStatus::ok},
                      OldKeysCase{"StoreRefuses", true, true, false, CredentialStatus::failed},
                      OldKeysCase{"NoStore", false, false, false, CredentialStatus::unavailable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyCheck, InvalidEndpointFailsWithInvalidURL) {
    for (const char* bad : {"", "not a url", "https://127.0.0.1/x", "wss://user@host/x", "wss:///nohost"}) {
        // The same bad address is given for both endpoints, so the outcome does not depend on
        // which of them the check uses.
        DoubaoASRClient c(testConfig(), doubao::Endpoints{bad, bad});
        EXPECT_EQ(asrKind(run(c.validateConfiguration()).error), ASRError::Kind::invalidURL) << bad;
    }
}

// Separate from ServerTest because the fake server needs its TLS configuration when it is
// constructed. It is therefore held by pointer and created in SetUp, once the test certificate has
// been made.
class Tls : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto made = makeTestTls(dir.path(), error);
        ASSERT_TRUE(made) << error;
        tls = *made;
        server = std::make_unique<FakeDoubaoServer>(tls.server);
        ASSERT_TRUE(server->listen());
        DebugLog::overridePathForTesting(dir.path() / "kestrelia.log");
    }
    DoubaoASRClient client() {
        return DoubaoASRClient(testConfig(),
                               {server->url(doubao::kOneShotPath), server->url(doubao::kStreamPath)});
    }
    TempDir dir;
    TestTls tls;
    std::unique_ptr<FakeDoubaoServer> server;
};

TEST_F(Tls, TrustedTestCertificateWorks) {
    server->onLast = {FakeDoubaoServer::text(-2, "加密", true)};
    auto c = client();
    // Makes this client accept the test certificate; it has to be set before the first connection.
    c.setTlsConfigurationForTesting(tls.client);
    // Confirms that the address is a wss one, so that a pass really means the exchange was
    // encrypted.
    ASSERT_EQ(server->url("/").rfind("wss://", 0), 0u);
    auto o = run(c.recognize(wavImage(500)));
    ASSERT_FALSE(o.error) << describeError(o.error);
    EXPECT_EQ(*o.value, "加密");
    EXPECT_FALSE(run(c.validateConfiguration()).error);
}

TEST_F(Tls, UntrustedCertificateIsRefusedByDefault) {
    auto c = client();  // ordinary validation: the self-signed certificate is not trusted
    auto o = run(c.validateConfiguration());
    ASSERT_TRUE(o.error);
    EXPECT_EQ(connectionKind(o.error), ASRConnectionError::Kind::connectFailed) << describeError(o.error);
    drainEvents();
    // The fake may or may not have recorded a connection for the broken handshake, so the number
    // is left open; what matters is that no frame got through.
    for (const auto& conn : server->connections)
        EXPECT_TRUE(conn.frames.empty());
}

}  // namespace
}  // namespace kh::test
