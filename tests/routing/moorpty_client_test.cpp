// The wrapper client against the real shipped wrapper (a fake agent on a PTY) and against a
// stand-in that gives the replies the real one never does.

#include "routing/moorpty_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "routing/reply_server.h"
#include "routing/wrapped_agent.h"

namespace kh {
namespace {

using test::ReplyServer;
using test::TempDir;
using test::WrappedAgent;
using Kind = MoorptyError::Kind;

// The order of injections matters, because the wrapper keeps one running input line across
// requests. Plain text and a speech span build it up, Escape makes it untrackable, and Enter opens
// a new one. Every request goes through the real socket, and the agent's received bytes are
// compared at the end of the sequence.
TEST(MoorptyClientWithWrapper, InjectedBytesReachTheAgentAndSpeechSpansComeBack) {
    if (!test::debianPythonInstalled()) GTEST_SKIP() << "/usr/bin/python3 missing";
    WrappedAgent agent;
    ASSERT_TRUE(agent.ok());
    MoorptyClient client;
    EXPECT_TRUE(client.isChannelAvailable(agent.pid()));

    auto typed = client.inject("fix ", agent.pid(), false);
    ASSERT_TRUE(typed.ok()) << typed.error.description();
    // The result has two layers: the outer value says the request succeeded, the inner optional
    // holds a span id. Text sent without the speech flag succeeds with an empty inner optional.
    EXPECT_FALSE(typed.value->has_value());
    auto spoken = client.inject("登录页的 bug 😀", agent.pid(), true);
    ASSERT_TRUE(spoken.ok()) << spoken.error.description();
    ASSERT_TRUE(spoken.value->has_value());

    const auto snap = client.snapshotLine(agent.pid());
    ASSERT_TRUE(snap.ok()) << snap.error.description();
    EXPECT_EQ(snap.value->line, "fix 登录页的 bug 😀");
    ASSERT_EQ(snap.value->asrSpans.size(), 1u);
    // Offsets count code points, not bytes or UTF-16 units. "fix " takes 0 to 3, so the span
    // starts at 4; four Chinese characters, a space, "bug", a space and one emoji make 10, so the
    // exclusive end is 14. UTF-16 units would give 15.
    EXPECT_EQ(snap.value->asrSpans[0], (MoorptyAsrSpan{**spoken.value, "登录页的 bug 😀", 4, 14}));

    ASSERT_TRUE(client.inject("\x1b\x1b", agent.pid(), false).ok());
    const std::string expected = "fix 登录页的 bug 😀\x1b\x1b";
    // The count passed here is in bytes, so the size of the UTF-8 string is used and not its
    // number of characters.
    EXPECT_EQ(agent.received(expected.size()), expected);
    // Editing keys make the line untrackable; the reason comes back with the error.
    const auto untracked = client.snapshotLine(agent.pid());
    // The Escape bytes were delivered all the same: losing track of the line affects the snapshot,
    // not the injection.
    ASSERT_FALSE(untracked.ok());
    EXPECT_EQ(untracked.error.kind, Kind::replyError);
    EXPECT_EQ(untracked.error.text, "input line not tracked (cursor or editing key)");
    // Enter starts a new, tracked line.
    ASSERT_TRUE(client.inject("\r", agent.pid(), false).ok());
    const auto fresh = client.snapshotLine(agent.pid());
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh.value->line, "");
    // Line ids grow, so a caller holding the old snapshot can tell that its line has been
    // replaced, even when the text alone would not show it.
    EXPECT_GT(fresh.value->lineId, snap.value->lineId);
}

// One client stalls in the middle of its request while a key is typed on the terminal and a second
// client injects. Both must get through, which fails if the wrapper blocks on reading a single
// connection.
TEST(MoorptyClientWithWrapper, SlowClientNeverHoldsUpTheTerminal) {
    if (!test::debianPythonInstalled()) GTEST_SKIP() << "/usr/bin/python3 missing";
    WrappedAgent agent(true);
    ASSERT_TRUE(agent.ok());
    // A client that sends one byte of its request every 0.4 s, for as long as it is let.
    const int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = WrappedAgent::socketPath(agent.pid());
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::atomic<bool> stop{false}, cutOff{false};
    std::thread dribble([&] {
        // The request has no closing quote and no line feed, so it never becomes complete. It is
        // 11 + 200 = 211 bytes long, and at 0.4 s a byte it would take about 84 s to send, far
        // longer than the test needs.
        const std::string request = R"({"inject":")" + std::string(200, 'x');
        for (std::size_t i = 0; i < request.size() && !stop; ++i) {
            // MSG_NOSIGNAL turns a connection closed by the wrapper into a failed send, which ends
            // the loop; without it SIGPIPE would kill the test process.
            if (::send(slow, &request[i], 1, MSG_NOSIGNAL) != 1) break;
            // The 0.4 s pause is cut into 40 sleeps of 10 ms so that the thread notices `stop`
            // quickly and the join below is short.
            for (int k = 0; k < 40 && !stop; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pollfd p{slow, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1) cutOff = true;  // the wrapper gave up on it
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the wrapper is reading it now
    // A steady clock is used because the latency must not change when the system time is adjusted.
    const auto typedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(agent.type("k"));
    const std::string got = agent.received(1);
    const auto latency = std::chrono::steady_clock::now() - typedAt;
    // Another client is served meanwhile as well.
    MoorptyClient client;
    const auto injected = client.inject("ok", agent.pid(), false);
    // The flag has to be set before the join, or the join would wait for the rest of the slow
    // request. The descriptor is closed only after the join, since the thread still sends on and
    // polls it.
    stop = true;
    dribble.join();
    ::close(slow);
    EXPECT_EQ(got.substr(0, 1), "k");
    EXPECT_LT(latency, std::chrono::seconds(2)) << "the key waited for the slow request";
    EXPECT_TRUE(injected.ok()) << injected.error.description();
    // The received bytes count from the start of the session: the typed "k" followed by the
    // injected "ok". No part of the unfinished request may appear among them.
    EXPECT_EQ(agent.received(3), "kok");
    std::printf("typed key reached the agent after %.1f ms with a slow client connected\n",
                std::chrono::duration<double, std::milli>(latency).count());
}

TEST(MoorptyClientWithWrapper, SocketIsPrivateAndRemovedWhenTheWrapperEnds) {
    if (!test::debianPythonInstalled()) GTEST_SKIP() << "/usr/bin/python3 missing";
    // Both paths are declared outside the inner block so that they outlive the agent. Leaving the
    // block destroys it, and the checks after the block look for the files it should have taken
    // away.
    std::string path, sidecar;
    {
        WrappedAgent agent;
        ASSERT_TRUE(agent.ok());
        path = WrappedAgent::socketPath(agent.pid());
        sidecar = "/tmp/moorpty-" + std::to_string(agent.pid()) + ".json";
        struct stat st {};
        // lstat does not follow symbolic links, so the type and mode checked here belong to the
        // entry at this very path.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        // The mask keeps only the permission bits; 0600 means read and write for the owner and
        // nothing for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(lstat(sidecar.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const auto json = nlohmann::json::parse(test::readWholeFile(sidecar));
        EXPECT_EQ(json["pid"], agent.pid());
        EXPECT_EQ(json["cmd"], "claude");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(sidecar));
}

// One bad reply with the error it must produce. The name becomes part of the generated test name,
// so it has to be unique and made of letters, digits or underscores. An empty text matches every
// message, which suits cases where the wording comes from the JSON parser.
struct ReplyCase {
    const char* name;
    std::string reply;
    Kind kind;
    std::string text;  // prefix of the error text
};

class MalformedReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(MalformedReply, IsRefusedWithItsError) {
    TempDir dir;
    const MoorptyClient client(dir.path().string() + "/w-");
    ReplyServer server(client.socketPath(7), GetParam().reply);
    const auto r = client.inject("hi", 7, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.kind, GetParam().kind) << r.error.description();
    // Comparing only as many characters as the expected text has lets a case pin the fixed start
    // of a message and ignore details that follow it.
    EXPECT_EQ(r.error.text.substr(0, GetParam().text.size()), GetParam().text) << r.error.text;
}

// The size cases separate the limit from the line feed check. 70000 bytes without a line feed
// count as too large, not as lacking one, and 65536 spaces plus "{}" and a line feed are refused
// although the line is complete, because it ends at byte 65539. An array parses but is not an
// object, while a bare string is reported as a parse failure.
INSTANTIATE_TEST_SUITE_P(
    Replies, MalformedReply,
    ::testing::Values(ReplyCase{"NoLineFeed", "{\"ok\":true}", Kind::replyInvalid, "no newline in reply"},
                      ReplyCase{"TooLarge", std::string(70000, 'x'), Kind::replyInvalid, "reply too large"},
                      ReplyCase{"LineFeedPastTheCap", std::string(65536, ' ') + "{}\n", Kind::replyInvalid,
                                "reply too large"},
                      ReplyCase{"JsonArray", "[1,2]\n", Kind::replyInvalid, "reply not a JSON object"},
                      ReplyCase{"BareString", "\"ok\"\n", Kind::parseFailed, ""},
                      ReplyCase{"NotJson", "ok!\n", Kind::parseFailed, ""},
                      ReplyCase{"OkFalse", "{\"ok\":false}\n", Kind::replyInvalid,
                                "reply missing 'ok'/'error': "},
                      ReplyCase{"ErrorText", "{\"error\":\"busy\"}\n", Kind::replyError, "busy"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MoorptyClient, AcceptedRepliesAndTheRequestOnTheWire) {
    TempDir dir;
    const MoorptyClient client(dir.path().string() + "/w-");
    {
        // The reply carries more bytes after its first line feed, and they are not valid JSON. The
        // call succeeds only if the client parses the first line alone.
        ReplyServer server(client.socketPath(1), "{\"ok\":true,\"spanId\":7}\n{\"ignored\"");
        const auto r = client.inject("说", 1, true);
        ASSERT_TRUE(r.ok()) << r.error.description();
        EXPECT_FALSE(r.value->has_value());  // a span id that is not a string counts as absent
        // The server thread stores the request, so the test waits until that thread has finished
        // before reading it.
        server.waitDone();
        // Parsed values are compared here, so neither key order nor the escaping of the Chinese
        // character matters. The next case compares the raw bytes instead.
        EXPECT_EQ(nlohmann::json::parse(server.request()),
                  (nlohmann::json{{"inject", "说"}, {"asrSpan", true}}));
    }
    {
        ReplyServer server(client.socketPath(2), "{\"ok\":true}\n");
        ASSERT_TRUE(client.inject("x", 2, false).ok());
        server.waitDone();
        EXPECT_EQ(server.request(), "{\"inject\":\"x\"}\n");  // "asrSpan" is never sent as false
    }
}

// Each case stops at a different point: no socket file, a file without a listener, a path that
// does not fit the address, and text refused before any connection is made.
TEST(MoorptyClient, TransportRefusals) {
    TempDir dir;
    const MoorptyClient client(dir.path().string() + "/w-");
    auto none = client.inject("x", 3, false);
    EXPECT_EQ(none.error.kind, Kind::connectRefused);
    EXPECT_FALSE(client.isChannelAvailable(3));

    {  // a stale socket file: still "available", but nobody answers
        ReplyServer stale(client.socketPath(4), "");
    }
    // Binding creates the socket file, and closing the descriptor does not remove it. Since listen
    // is never called, the file remains with nobody behind it and a connect is refused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, client.socketPath(4).c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    // Availability therefore says only that the socket is there, not that a wrapper answers.
    // Callers must still handle a refused connection after a positive result.
    EXPECT_TRUE(client.isChannelAvailable(4));
    EXPECT_EQ(client.inject("x", 4, false).error.kind, Kind::connectRefused);

    // A Unix socket address holds 108 bytes of path on Linux. The 100 letters come on top of the
    // temporary directory, so the path must be rejected and not cut short, which could name
    // another socket.
    const MoorptyClient longPaths(dir.path().string() + "/" + std::string(100, 'p'));
    EXPECT_EQ(longPaths.inject("x", 5, false).error.kind, Kind::pathTooLong);

    ReplyServer server(client.socketPath(6), "{\"ok\":true}\n");
    // The byte 0xff occurs nowhere in valid UTF-8, so this text cannot be put into a JSON string.
    // The error has the kind replyInvalid although no reply was read, and zero connections show
    // that the check runs before connecting.
    const auto bad = client.inject(std::string("a\xff", 2), 6, false);
    EXPECT_EQ(bad.error.kind, Kind::replyInvalid);
    EXPECT_EQ(bad.error.text, "bytes not valid UTF-8");
    EXPECT_EQ(server.connections(), 0);
}

TEST(MoorptyClient, PeerThatClosesAtOnceGivesAnErrorNotSigpipe) {
    TempDir dir;
    const MoorptyClient client(dir.path().string() + "/w-");
    const std::string path = client.socketPath(8);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::listen(listener, 1);
    // The peer accepts and closes without reading. Since the request does not fit into the socket
    // buffer, the client is still sending when the connection goes away, which is the moment a
    // plain send would raise SIGPIPE.
    std::thread closer([&] { ::close(::accept(listener, nullptr, nullptr)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto r = client.inject(std::string(200000, 'a'), 8, false);  // larger than the socket buffer
    closer.join();
    ::close(listener);
    ASSERT_FALSE(r.ok());  // still alive: the send did not raise SIGPIPE
}

// Runs `body` in a child process under uid 65534; returns its exit status.
int runAsNobody(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        // The group is changed first: once the process has given up uid 0 it may no longer change
        // its gid. Exit code 100 marks a failed switch, so `body` should not return it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        // _exit leaves the child without running exit handlers or flushing output buffers copied
        // from the test process, and keeps it from going on with the remaining tests.
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal has no exit code, so 101 stands for that case and is likewise not
    // for `body` to use.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// A child under another uid plays the server, and the parent is the client. The child reports
// through a pipe whether any request byte arrived, so the test checks the peer's view as well as
// the client's error.
TEST(MoorptyClientAcrossUsers, PeerOfAnotherUserIsRefusedBeforeAnythingIsSent) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    const std::string path = "/tmp/kh-peer-" + std::to_string(getpid()) + ".sock";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t server = fork();
    if (server == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ::umask(0);
        // The parent waits for the final name to appear. Binding under that name directly would
        // show it before listen, and an early connect would then fail for the wrong reason.
        // Renaming keeps the same socket, so it can be reached under the new name.
        const std::string staging = path + ".tmp";  // listening before it is visible
        std::strncpy(addr.sun_path, staging.c_str(), sizeof addr.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(102);
        ::listen(fd, 1);
        if (::rename(staging.c_str(), path.c_str()) != 0) _exit(103);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) {
            ::unlink(path.c_str());
            _exit(104);
        }
        const int c = ::accept(fd, nullptr, nullptr);
        // The limit of 2 s keeps the child from hanging on a client that stays connected but
        // silent. Both a closed connection and a timeout leave n at zero or below, which is
        // reported as 'n'.
        timeval tv{2, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[64];
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        const char got = n > 0 ? 'y' : 'n';
        (void)!::write(pipeFds[1], &got, 1);
        ::unlink(path.c_str());
        _exit(0);
    }
    ::close(pipeFds[1]);
    // Waits at most 500 × 5 ms = 2.5 s for the child to get ready.
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto r = MoorptyClient::sendAndReceive(path, "{\"inject\":\"rm -rf ~\"}\n");
    EXPECT_EQ(r.error.kind, Kind::connectRefused);
    // The error number tells the refusal of a foreign peer apart from a socket nobody listens on,
    // since both have the kind connectRefused.
    EXPECT_EQ(r.error.errorNumber, EACCES);
    char got = '?';
    // The parent has closed its own write end, so a child that exits early makes this read return
    // 0 and the check fail, where it would otherwise block forever.
    EXPECT_EQ(::read(pipeFds[0], &got, 1), 1);
    EXPECT_EQ(got, 'n');  // the foreign peer received nothing
    ::close(pipeFds[0]);
    waitpid(server, nullptr, 0);
}

TEST(MoorptyClientAcrossUsers, WrapperAnswersNoOtherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    if (!test::debianPythonInstalled()) GTEST_SKIP() << "/usr/bin/python3 missing";
    WrappedAgent agent;
    ASSERT_TRUE(agent.ok());
    const std::string path = WrappedAgent::socketPath(agent.pid());
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);  // let the other user reach the wrapper's own check
    // The exit codes tell the outcomes apart: 2 means the connect failed, 3 that the wrapper sent
    // an answer, 0 that none came. The helper adds 100 and 101 for its own failures, so only 0
    // passes.
    const int status = runAsNobody([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
        const std::string request = "{\"inject\":\"x\"}\n";
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        timeval tv{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[64];
        return ::recv(fd, buf, sizeof buf, 0) > 0 ? 3 : 0;  // closed (or reset) without an answer
    });
    EXPECT_EQ(status, 0);
    // The wrapper still serves its own user, and the foreign request never reached the agent.
    ASSERT_TRUE(MoorptyClient().inject("ok", agent.pid(), false).ok());
    // Had the foreign "x" been let through, it would stand before "ok", because the received bytes
    // are counted from the start.
    EXPECT_EQ(agent.received(2), "ok");
}

TEST(MoorptyClient, SnapshotReplies) {
    using nlohmann::json;
    // Spans "b", without an end, and "c", whose end is a string, are malformed. They are dropped
    // one by one while the snapshot as a whole stays valid, so "a" and "d" remain and "d" moves to
    // index 1.
    const auto spans = json::array({{{"id", "a"}, {"text", "t"}, {"start", 0}, {"end", 1}},
                                    {{"id", "b"}, {"text", "u"}, {"start", 1}},
                                    {{"id", "c"}, {"text", "v"}, {"start", 2}, {"end", "3"}},
                                    {{"id", "d"}, {"text", "w"}, {"start", 3}, {"end", 4}}});
    const auto ok =
        MoorptyClient::parseSnapshot({{"ok", true}, {"line", "tuvw"}, {"lineId", 3}, {"asrSpans", spans}});
    ASSERT_TRUE(ok.ok());
    ASSERT_EQ(ok.value->asrSpans.size(), 2u);
    EXPECT_EQ(ok.value->asrSpans[1].id, "d");

    // Here "lineId" is absent. An incomplete span can be skipped, but a missing top-level field
    // makes the whole snapshot invalid.
    const auto missing =
        MoorptyClient::parseSnapshot({{"ok", true}, {"line", ""}, {"asrSpans", json::array()}});
    EXPECT_EQ(missing.error.kind, Kind::replyInvalid);
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this prefix.
    EXPECT_EQ(missing.error.text.rfind("snapshot missing fields: ", 0), 0u);

    // The reason is added in parentheses only when it is not empty, so "busy" with an empty reason
    // stays plain "busy".
    EXPECT_EQ(MoorptyClient::parseSnapshot({{"error", "busy"}, {"unsafeReason", ""}}).error.text, "busy");
    EXPECT_EQ(MoorptyClient::parseSnapshot({{"error", "busy"}, {"unsafeReason", "moved"}}).error.text,
              "busy (moved)");
    EXPECT_EQ(
        MoorptyClient::parseSnapshot({{"ok", false}}).error.text.rfind("snapshot missing 'ok'/'error': ", 0),
        0u);
}

}  // namespace
}  // namespace kh
