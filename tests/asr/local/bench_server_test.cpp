// The benchmark socket on a real Unix socket with a Python client: the reply format, the error
// table, silent and oversized clients, a peer of another user, and how the socket path is made.

#include "asr/local/bench_server.h"
#include "asr/local/local_test_support.h"
#include "base/debug_log.h"
#include "base/process_runner.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QCoreApplication>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

namespace kh {
namespace {

// Stands in for the voice manager: it keeps the audio and engine of each call and answers with
// fixed values, so a test can compare what reached the recognizer with what the client got back.
struct FakeRecognizer : BenchRecognizer {
    std::vector<std::pair<std::string, std::optional<BenchEngine>>> calls;
    // Stays true while each call so far ran on the application's main thread; a single call on
    // another thread makes it false for good.
    bool allOnMain = true;
    // Leave empty for a successful answer. A non-empty value is returned as the error and keeps
    // the text empty, while engine and latency are filled in as usual.
    std::string error;
    QCoro::Task<BenchResponse> recognizeForBench(std::string wav,
                                                 std::optional<BenchEngine> engine) override {
        allOnMain = allOnMain && QThread::currentThread() == QCoreApplication::instance()->thread();
        calls.emplace_back(wav, engine);
        BenchResponse r;
        // An absent engine compares unequal to doubao, so a call without one is answered as
        // "local".
        r.engine = engine == BenchEngine::doubao ? "doubao" : "local";
        r.latencyMs = 42;
        // The inner quotes and the Chinese characters put JSON escaping and UTF-8 output under
        // test as well.
        if (error.empty()) r.text = "你好 \"引号\"";
        r.error = error;
        co_return r;
    }
};

// The process id keeps parallel test processes apart and the counter keeps the tests of one
// process apart. The result also has to stay short, because a Unix socket address has room for
// about 100 characters.
std::string uniqueSocketPath() {
    static std::atomic<int> n{0};
    return "/tmp/kh-bench-test-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".sock";
}

// Polls up to 500 times, 10 ms apart, so it gives up after about 5 seconds. It sleeps without
// running the event loop, so something outside this thread has to make the condition true.
bool waitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 500 && !cond(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Evaluated once more after the loop, so the condition must give the same answer when asked
    // again.
    return cond();
}

struct Reply {
    std::string body;
    std::string err;
    // Stays -1 until a process result replaces it, so an unfilled reply does not look like
    // success.
    int exitCode = -1;
};

// The fixture picks the path but creates no server, so a test can first put a socket, a link or a
// file there and then call startServer or build its own server.
struct LocalBenchServer : ::testing::Test {
    std::string path = uniqueSocketPath();
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    std::unique_ptr<BenchServer> server;

    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 missing";
    }
    // The default limit is 64 MiB. The recognizer is set before start(), so even the first request
    // finds one, and the helper returns only once the socket accepts clients or the wait has run
    // out.
    void startServer(std::size_t maxBytes = 64u << 20) {
        BenchServer::Options o;
        o.path = path;
        o.maxRequestBytes = maxBytes;
        server = std::make_unique<BenchServer>(o);
        server->setVoiceManager(recognizer);
        server->start();
        ASSERT_TRUE(waitFor([&] { return server->isListening(); }));
    }
    void TearDown() override {
        // The server goes first, while the path is still its own; the removal then clears whatever
        // a test left there. With the error code, a path that is already gone does not throw.
        server.reset();
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }

    // Runs the Python client while this thread's event loop serves the recogniser.
    Reply client(const std::string& mode, const std::string& input, std::vector<std::string> extra = {},
                 bool asNobody = false) {
        std::vector<std::string> argv;
        // Running the client as user and group 65534 without supplementary groups needs root, so a
        // test that asks for it has to check that first.
        if (asNobody) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        argv.insert(argv.end(), {"/usr/bin/python3", "-c", script(), path, mode});
        argv.insert(argv.end(), extra.begin(), extra.end());
        ProcessOptions o;
        o.timeout = std::chrono::seconds(60);
        o.stdinData = input;
        // The root directory can be entered by user 65534 too, which need not hold for the
        // directory the test was started in.
        o.workingDirectory = "/";
        // Blocking here instead would stall the recognizer call, which needs this thread, while
        // the client waits for its reply.
        const auto r = QCoro::waitFor(runProcessAsync(argv, o));
        return {r.out, r.err, r.exitCode};
    }
    static std::string script() {
        // Read once and passed to Python as text, so the client run as another user needs no
        // access to the source tree.
        static const std::string s =
            test::readFile(std::filesystem::path(KH_SOURCE_DIR) / "tests/asr/local/bench_client.py");
        return s;
    }
    // Without an engine the key is left out altogether; an empty string is sent as "engine":"",
    // which the server treats differently.
    static std::string request(const std::string& wav, std::optional<std::string> engine = std::nullopt) {
        nlohmann::json j;
        j["wav_b64"] = QByteArray::fromStdString(wav).toBase64().toStdString();
        if (engine) j["engine"] = *engine;
        return j.dump();
    }
};

// The body is compared as a whole string, so key order, spacing, unescaped Chinese and a stray
// line feed at the end would each show up.
TEST_F(LocalBenchServer, AnswersWithFourKeysCompactWithoutLineFeed) {
    startServer();
    const std::string wav = test::makeWav(test::tone(1600));
    const auto r = client("request", request(wav, "local"));
    EXPECT_EQ(r.body, R"({"text":"你好 \"引号\"","latency_ms":42,"engine":"local","error":""})");
    ASSERT_EQ(recognizer->calls.size(), 1u);
    // The recognizer has to receive the decoded WAV byte for byte: 3200 bytes of samples behind a
    // 44-byte header.
    EXPECT_EQ(recognizer->calls[0].first, wav);
    EXPECT_EQ(recognizer->calls[0].second, BenchEngine::local);
    EXPECT_TRUE(recognizer->allOnMain);

    // No engine: the user's setting decides; Base64 broken into 76-column lines is accepted.
    std::string wrapped;
    const std::string b64 = QByteArray::fromStdString(wav).toBase64().toStdString();
    // The 3244 bytes become 4328 Base64 characters, which gives 56 full lines and a last one of
    // 72, each ended by a line feed.
    for (std::size_t at = 0; at < b64.size(); at += 76)
        wrapped += b64.substr(at, 76) + "\n";
    client("request", nlohmann::json{{"wav_b64", wrapped}}.dump());
    ASSERT_EQ(recognizer->calls.size(), 2u);
    EXPECT_EQ(recognizer->calls[1].first, wav);
    EXPECT_EQ(recognizer->calls[1].second, std::nullopt);

    client("request", request(wav, "doubao"));
    EXPECT_EQ(recognizer->calls.at(2).second, BenchEngine::doubao);

    // A failure inside the recognizer keeps its latency and engine in the reply, unlike requests
    // refused before recognition, which report 0 and an empty engine.
    recognizer->error = "本地 ASR 模型未就绪";
    EXPECT_EQ(client("request", request(wav, "local")).body,
              R"({"text":"","latency_ms":42,"engine":"local","error":"本地 ASR 模型未就绪"})");
}

TEST_F(LocalBenchServer, ErrorTable) {
    startServer();
    const std::string wav = test::makeWav(test::tone(10));
    struct Case {
        std::string request;
        // Only the start of the message is compared, since the parser's own wording may follow
        // "invalid json: ".
        std::string errorPrefix;
    };
    // An array or an empty object is well-formed JSON but still counts as invalid here. "abc" is
    // not a multiple of four characters, and "a===" carries 6 bits, too few for one byte. An empty
    // engine name is refused, not read as absent.
    const Case cases[] = {
        {"{}", "invalid json: "},
        {"not json", "invalid json: "},
        {R"({"wav_b64": 5})", "invalid json: "},
        {R"({"wav_b64": "AAAA", "engine": 1})", "invalid json: "},
        {"[1,2]", "invalid json: "},
        {R"({"wav_b64": "abc"})", "invalid wav_b64"},
        {R"({"wav_b64": "a==="})", "invalid wav_b64"},
        {request(wav, "Local"), "invalid engine: Local"},
        {request(wav, ""), "invalid engine: "},
    };
    for (const auto& c : cases) {
        const auto r = client("request", c.request);
        const auto j = nlohmann::json::parse(r.body);
        EXPECT_EQ(j.size(), 4u);
        EXPECT_EQ(j["text"], "");
        EXPECT_EQ(j["latency_ms"], 0);
        EXPECT_EQ(j["engine"], "");
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the message begins with the prefix.
        EXPECT_EQ(j["error"].get<std::string>().rfind(c.errorPrefix, 0), 0u) << c.request << " -> " << r.body;
    }
    // The table would accept extra text after the prefix; this comparison pins the full message.
    EXPECT_EQ(nlohmann::json::parse(client("request", request(wav, "Local")).body)["error"],
              "invalid engine: Local");
    EXPECT_TRUE(recognizer->calls.empty());

    // Connecting and closing at once: no reply, and the server serves the next client.
    EXPECT_EQ(client("close", "").exitCode, 0);
    // The reply expected below requires that the server does not keep the recognizer alive itself.
    // The engine name sent is invalid too, so the missing voice manager must take precedence over
    // that error.
    recognizer.reset();  // the voice manager is gone
    EXPECT_EQ(client("request", request(wav, "Local")).body,
              R"({"text":"","latency_ms":0,"engine":"","error":"voice manager not ready"})");
}

TEST_F(LocalBenchServer, OversizedRequestIsRefused) {
    // The limit is 1 MiB, or 1048576 bytes, and the client is given 3145728, so the request is far
    // beyond it and no boundary case.
    startServer(1u << 20);
    const auto r = client("flood", "", {std::to_string(3u << 20)});
    EXPECT_EQ(r.body, R"({"text":"","latency_ms":0,"engine":"","error":"request too large"})") << r.err;
    EXPECT_TRUE(recognizer->calls.empty());
    // Still serving.
    EXPECT_NE(client("request", request(test::makeWav(test::tone(10)))).body.find("\"error\":\"\""),
              std::string::npos);
}

TEST_F(LocalBenchServer, ClientThatNeverShutsDownIsAnsweredAfterTheWindow) {
    startServer();
    const auto r = client("silent", request(test::makeWav(test::tone(10)), "local"));
    // The request itself is complete, so it gets a normal answer and no timeout error.
    EXPECT_EQ(nlohmann::json::parse(r.body)["engine"], "local");
    const auto at = r.err.find("elapsed ");
    ASSERT_NE(at, std::string::npos);
    // The label with its space is 8 characters long, so the number starts at offset 8. Just a
    // lower bound is checked, which makes this test take at least 9 seconds.
    EXPECT_GE(std::stod(r.err.substr(at + 8)), 9.0);
}

TEST_F(LocalBenchServer, PeerOfAnotherUserIsDropped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    if (!findExecutable("setpriv")) GTEST_SKIP() << "setpriv missing";
    startServer();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string req = request(test::makeWav(test::tone(10)), "local");
    // The socket's mode keeps the other user out...
    auto r = client("request", req, {}, true);
    EXPECT_EQ(r.exitCode, 3);
    // 13 is EACCES on Linux: connecting to a Unix socket needs write permission on its file.
    EXPECT_NE(r.err.find("connect-error 13"), std::string::npos) << r.err;
    // ...and with the mode opened up, the peer check still does.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    r = client("request", req, {}, true);
    // The peer gets an empty body and no error object, and its audio never reaches the recognizer.
    EXPECT_EQ(r.body, "") << r.err;
    EXPECT_TRUE(recognizer->calls.empty());
    EXPECT_FALSE(client("request", req).body.empty());  // our own user is still answered
}

TEST_F(LocalBenchServer, SocketPathIsReplacedOnlyWhenItIsOurStaleSocket) {
    // A stale socket of ours: replaced, mode 0600.
    {
        // Binding creates the file and closing the descriptor does not remove it, which leaves a
        // socket file that nobody listens on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::chmod(path.c_str(), 0777);
        ::close(fd);
    }
    startServer();
    struct stat st {};
    // lstat looks at the path itself, so a link to a socket would not pass the check that follows.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    server->start();  // already listening: nothing happens
    EXPECT_FALSE(client("request", request(test::makeWav(test::tone(10)))).body.empty());
    server.reset();
    EXPECT_FALSE(std::filesystem::exists(path));  // our socket goes with the server

    // A symlink or a regular file at the path: refused and left alone.
    test::TempDir dir;
    // The link points to a file with known content, so both replacing the link and writing through
    // it would be noticed.
    const auto target = dir.path() / "precious";
    test::writeFile(target, "keep");
    std::filesystem::create_symlink(target, path);
    BenchServer::Options o;
    o.path = path;
    test::TempDir logDir;
    // isListening() is false before an attempt as well as after a refusal, so the log line is what
    // proves that the server has tried.
    DebugLog::overridePathForTesting(logDir.path() / "kestrelia.log");
    auto refusals = [&] {
        const std::string log = test::readFile(logDir.path() / "kestrelia.log");
        std::size_t n = 0;
        for (auto at = log.find("[BenchServer] refusing " + path); at != std::string::npos;
             at = log.find("[BenchServer] refusing", at + 1))
            ++n;
        return n;
    };
    // Later counts are compared with this one, so lines already in the log do not matter.
    const std::size_t before = refusals();
    {
        BenchServer refusing(o);
        refusing.start();
        EXPECT_TRUE(waitFor([&] { return refusals() == before + 1; }));
        EXPECT_FALSE(refusing.isListening());
    }
    // Checked after the refusing server is destroyed, so its shutdown must leave the foreign entry
    // alone too.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(test::readFile(target), "keep");
    std::filesystem::remove(path);
    test::writeFile(path, "file");
    {
        BenchServer refusing(o);
        refusing.start();
        EXPECT_TRUE(waitFor([&] { return refusals() == before + 2; }));
        EXPECT_FALSE(refusing.isListening());
    }
    EXPECT_EQ(test::readFile(path), "file");
    // The override is dropped before logDir is deleted, so later log lines do not aim at a removed
    // folder.
    DebugLog::overridePathForTesting({});
}

// A path that something else holds (a live socket of another listener, a file) is not taken; the
// server tries again and listens as soon as the path is free, and its socket goes when it stops.
TEST_F(LocalBenchServer, AHeldPathIsTriedAgainUntilItIsFree) {
    struct Case {
        const char* name;
        bool liveSocket;  // else a regular file
    };
    // Both cases use the same path, so each has to leave it free for the next; the last check of
    // the loop body confirms that.
    for (const Case& c : {Case{"live socket of another listener", true}, Case{"file", false}}) {
        SCOPED_TRACE(c.name);
        ListeningSocket holder;
        if (c.liveSocket) {
            holder = listenLocalSocket(path);
            ASSERT_TRUE(holder.ok()) << holder.error;
        } else {
            test::writeFile(path, "someone's");
        }
        // Taken before the server starts, so the holder's own socket can be told from a new one
        // created at the same path.
        const LocalSocketIdentity held = LocalSocketIdentity::of(path);
        BenchServer::Options o;
        o.path = path;
        o.retryInterval = std::chrono::milliseconds(100);
        server = std::make_unique<BenchServer>(o);
        server->setVoiceManager(recognizer);
        server->start();
        // That something does not happen cannot be polled for, so the test waits a fixed time,
        // about four retry intervals of 100 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // several tries
        EXPECT_FALSE(server->isListening());
        if (c.liveSocket) {
            EXPECT_EQ(LocalSocketIdentity::of(path), held);  // the holder keeps its socket
            // An unchanged file is not enough: the connection shows that the holder's listener can
            // still be reached through it.
            LocalConnection probe = connectLocalSocket(path, std::chrono::milliseconds(500));
            EXPECT_TRUE(probe.ok());
            if (probe.ok()) ::close(probe.fd);
            ::close(holder.fd);  // the holder goes, leaving its file behind
        } else {
            std::filesystem::remove(path);
        }
        // The path becomes free in two ways: a socket file without a listener, which the server
        // has to replace, or no file at all. No second start() is needed for either.
        ASSERT_TRUE(waitFor([&] { return server->isListening(); }));
        EXPECT_FALSE(client("request", request(test::makeWav(test::tone(10)))).body.empty());
        server.reset();
        // symlink_status does not follow links, so even a dangling link left at the path would
        // count as existing.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    }
}

TEST(LocalBenchRequest, EngineNamesAreCaseSensitive) {
    EXPECT_EQ(benchEngineNamed("local"), BenchEngine::local);
    EXPECT_EQ(benchEngineNamed("doubao"), BenchEngine::doubao);
    EXPECT_EQ(benchEngineNamed("Local"), std::nullopt);
    // QUJD is Base64 for the three bytes ABC. A null engine counts as absent, and the unknown key
    // is ignored.
    const auto p = parseBenchRequest(R"({"wav_b64":"QUJD","engine":null,"extra":1})");
    ASSERT_TRUE(p.wav);
    EXPECT_EQ(*p.wav, "ABC");
    EXPECT_FALSE(p.engine);
}

TEST(LocalBenchRequest, RandomBodiesGiveAudioOrAnError) {
    // The fixed seed repeats the same 3000 bodies on each run, so a failing one can be reproduced.
    std::mt19937 rng(11);
    const std::string base = R"({"wav_b64":"UklGRgAAAABXQVZF","engine":"local"})";
    for (int i = 0; i < 3000; ++i) {
        std::string body = base;
        // One to four positions are overwritten, possibly the same one twice. The new bytes stay
        // below 128, so the body remains valid UTF-8 but may gain quotes, braces or control
        // characters.
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e)
            body[rng() % body.size()] = static_cast<char>(rng() % 128);
        // About a third of the bodies are also cut, to any length from empty to unchanged.
        if (rng() % 3 == 0) body.resize(rng() % (body.size() + 1));
        const auto p = parseBenchRequest(body);
        // The two values differ exactly when one of audio and error is present. Audio without an
        // error compares true with false and passes; both together, or neither, compare equal and
        // fail.
        EXPECT_NE(p.wav.has_value(), !p.error.empty()) << body;
    }
}

}  // namespace
}  // namespace kh
