// The hook socket under broken and crowding peers: documents cut by pauses, silent connections
// taking every read slot, a full listen queue in front of the real hook script, held requests
// without end, running out of descriptors, a path held by something else, and large tool inputs
// in the tool-use-id cache.

#include "hook_socket_test_util.h"
#include "support/log_capture.h"

#include "agents/hooks/hook_socket_detail.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

namespace kh {
namespace {

using namespace std::chrono_literals;
using test::eventDoc;
using test::RawClient;
using test::ServerFixture;

double cpuMs() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
           (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

struct OwnServer {
    test::TempDir dir;
    test::EventSink sink;
    std::unique_ptr<HookSocketServer> server;
    explicit OwnServer(HookSocketServerOptions o, bool start = true) {
        if (o.path.empty() || o.path == HookSocketServerOptions{}.path)
            o.path = (dir.path() / "h.sock").string();
        server = std::make_unique<HookSocketServer>(o);
        if (start) server->start([this](const HookEvent& e) { sink(e); });
        server->drain();
    }
    std::string path() const { return server->path(); }
};

TEST(HookSocketReliability, DocumentEndsAtTheHalfCloseEvenAfterAPause) {
    ServerFixture f;
    const std::string good = eventDoc("Stop", "waiting_for_input");
    std::size_t expected = 0;
    for (const auto pause : {60ms, 150ms}) {
        SCOPED_TRACE(pause.count());
        RawClient c(f.path());
        c.send(good.substr(0, 30));
        std::this_thread::sleep_for(pause);
        c.send(good.substr(30));
        c.halfClose();
        EXPECT_EQ(c.readToEnd().value_or("x"), "");
        ASSERT_TRUE(f.sink.waitFor(++expected));
    }
    // A peer that keeps its side open is served once its object has closed and a pause follows.
    RawClient open(f.path());
    open.send(good.substr(0, 30));
    std::this_thread::sleep_for(80ms);
    open.send(good.substr(30) + "\n");
    EXPECT_EQ(open.readToEnd().value_or("x"), "");
    ASSERT_TRUE(f.sink.waitFor(++expected));
    f.server->drain();
    EXPECT_EQ(f.sink.size(), expected);
}

TEST(HookSocketReliability, SilentConnectionsNeverCrowdOutEvents) {
    HookSocketServerOptions o;
    o.maxReadingClients = 16;
    o.readWindow = 20s;  // the silent ones would outlast the test on their own
    OwnServer s(o);
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(std::make_unique<RawClient>(s.path()));
        ASSERT_TRUE(silent.back()->connected());
    }
    constexpr int kEvents = 60;
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            for (int i = t; i < kEvents; i += 4) {
                RawClient c(s.path());
                c.send(eventDoc("Stop", "waiting_for_input", "", "sess-" + std::to_string(i)));
                c.halfClose();
                c.readToEnd();
            }
        });
    for (auto& t : senders)
        t.join();
    EXPECT_TRUE(s.sink.waitFor(kEvents, 20s)) << s.sink.size() << " of " << kEvents;
}

TEST(HookSocketReliability, HookScriptWaitsWhileTheListenQueueIsFull) {
    test::TempDir dir;
    const std::string path = (dir.path() / "full.sock").string();
    auto listener = listenLocalSocket(path, 1);
    ASSERT_TRUE(listener.ok()) << listener.error;
    // Fill the queue: non-blocking connects until the kernel refuses one for want of room.
    std::vector<UniqueFd> queued;
    for (int i = 0; i < 64; ++i) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
        queued.push_back(std::move(fd));
    }
    auto script = test::runHookAsync(
        path,
        R"({"hook_event_name":"PreToolUse","session_id":"queued-session","cwd":"/w","tool_name":"Bash",)"
        R"("tool_input":{"command":"ls"},"tool_use_id":"toolu_q"})");
    // The script keeps waiting for room instead of giving up at once.
    EXPECT_EQ(script.wait_for(700ms), std::future_status::timeout);
    queued.clear();  // the queued peers leave; their connections are still accepted and read below
    std::string all;
    const auto end = std::chrono::steady_clock::now() + 20s;
    std::vector<UniqueFd> accepted;
    while (all.find("queued-session") == std::string::npos && std::chrono::steady_clock::now() < end) {
        const auto peer = acceptLocalPeer(listener.fd);
        if (peer.fd >= 0) accepted.emplace_back(peer.fd);
        for (auto& fd : accepted)
            readAvailable(fd.get(), all, 1 << 20);
        std::this_thread::sleep_for(5ms);
    }
    closeFd(listener.fd);
    EXPECT_NE(all.find(R"("event":"PreToolUse")"), std::string::npos);
    EXPECT_NE(all.find("queued-session"), std::string::npos);
    const auto r = script.get();
    EXPECT_EQ(r.exitCode, 0);
}

TEST(HookSocketReliability, HeldRequestsAreCapped) {
    HookSocketServerOptions o;
    o.maxHeldRequests = 3;
    OwnServer s(o);
    auto request = [&](const std::string& id) {
        auto c = std::make_unique<RawClient>(s.path());
        c->send(eventDoc("PermissionRequest", "waiting_for_approval",
                         R"("tool":"Bash","tool_input":{"command":"x"},"tool_use_id":")" + id + "\""));
        c->halfClose();
        return c;
    };
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(request("toolu_" + std::to_string(i)));
    ASSERT_TRUE(s.sink.waitFor(3));
    // Past the cap a request is closed without a reply and never reaches the store.
    auto refused = request("toolu_over");
    EXPECT_EQ(refused->readToEnd(5s).value_or("still open"), "");
    s.server->drain();
    EXPECT_EQ(s.sink.size(), 3u);
    EXPECT_EQ(s.server->heldRequestCount(), 3u);
    for (auto& c : held)
        EXPECT_FALSE(c->readToEnd(50ms).has_value());  // still held
    // An answer frees a place.
    s.server->respondToPermission("toolu_0", "allow");
    EXPECT_EQ(held[0]->readToEnd().value_or(""), R"({"decision":"allow"})");
    auto next = request("toolu_next");
    ASSERT_TRUE(s.sink.waitFor(4));
    EXPECT_FALSE(next->readToEnd(50ms).has_value());
    // So does a hook script that has gone away entirely.
    held[1]->close();
    auto after = request("toolu_after");
    ASSERT_TRUE(s.sink.waitFor(5));
    EXPECT_FALSE(after->readToEnd(50ms).has_value());
    EXPECT_EQ(s.server->heldRequestCount(), 3u);
}

// Lowers the soft descriptor limit for the test's lifetime, so filling it stays cheap.
struct DescriptorLimit {
    rlimit saved{};
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit r = saved;
        r.rlim_cur = std::min<rlim_t>(soft, saved.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
};

// Takes every free descriptor (copies of /dev/null) until released. The debug log's writer opens
// its file for each batch of lines and closes it again: a batch still being written would free a
// descriptor after the fill, and the server would accept with it. So the log is written out first.
struct DescriptorFill {
    std::vector<int> fds;
    void fill() {
        ASSERT_TRUE(DebugLog::flush());
        const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (base < 0) return;
        fds.push_back(base);
        for (;;) {
            const int fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) break;
            fds.push_back(fd);
        }
    }
    void release() {
        for (int fd : fds)
            ::close(fd);
        fds.clear();
    }
    ~DescriptorFill() { release(); }
};

TEST(HookSocketReliability, AcceptPausesInsteadOfSpinningWhenDescriptorsRunOut) {
    DescriptorLimit limit(512);
    ServerFixture f;
    // A connection waits in the queue while the process has no descriptor left to accept it.
    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client.valid());
    DescriptorFill fill;
    fill.fill();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, f.path().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::this_thread::sleep_for(100ms);
    const double before = cpuMs();
    std::this_thread::sleep_for(600ms);
    const double used = cpuMs() - before;
    // Still waiting in the queue: had the server accepted it, it would have closed the silent
    // connection after its 0.5 s read window, and the client would read the end of it.
    pollfd waiting{client.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 0), 0) << "the connection was accepted while descriptors ran out";
    fill.release();
    EXPECT_LT(used, 300.0);  // a spinning worker burns the whole 600 ms
    // Once descriptors are free again the waiting connection is served.
    const std::string doc = eventDoc("Stop", "waiting_for_input");
    ::send(client.get(), doc.data(), doc.size(), MSG_NOSIGNAL);
    ::shutdown(client.get(), SHUT_WR);
    EXPECT_TRUE(f.sink.waitFor(1));
}

struct Holder {
    std::string name;
    std::function<void(const std::string& path)> make;
    SocketPathHolder::Kind kind;
    std::uint32_t uid;
    bool needsRoot = false;
};

TEST(HookSocketReliability, PathHeldBySomethingElseIsReportedAndRetried) {
    const std::vector<Holder> holders = {
        {"file", [](const std::string& p) { std::ofstream(p) << "x"; }, SocketPathHolder::Kind::file,
         static_cast<std::uint32_t>(::geteuid())},
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); },
         SocketPathHolder::Kind::folder, static_cast<std::uint32_t>(::geteuid())},
        {"a live socket of another listener of ours",
         [](const std::string& p) {
             static std::vector<UniqueFd> live;  // listening until the test process ends
             auto other = listenLocalSocket(p);
             ASSERT_TRUE(other.ok()) << other.error;
             live.emplace_back(other.fd);
         },
         SocketPathHolder::Kind::socket, static_cast<std::uint32_t>(::geteuid())},
        {"another user's socket",
         [](const std::string& p) {
             auto other = listenLocalSocket(p);
             closeFd(other.fd);
             ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0);
         },
         SocketPathHolder::Kind::socket, 65534, true},
    };
    for (const auto& h : holders) {
        SCOPED_TRACE(h.name);
        if (h.needsRoot && ::geteuid() != 0) continue;
        test::TempDir dir;
        HookSocketServerOptions o;
        o.path = (dir.path() / "taken.sock").string();
        o.retryInterval = 100ms;
        h.make(o.path);
        OwnServer s(o, false);
        std::mutex m;
        std::vector<SocketListenerStatus> seen;
        s.server->setStatusHandler([&](const SocketListenerStatus& st) {
            std::lock_guard lock(m);
            seen.push_back(st);
        });
        s.server->start([&](const HookEvent& e) { s.sink(e); });
        ASSERT_TRUE(waitUntil(
            [&] { return s.server->listenerStatus().state == SocketListenerStatus::State::pathTaken; }));
        const auto status = s.server->listenerStatus();
        EXPECT_EQ(status.path, o.path);
        ASSERT_TRUE(status.holder);
        EXPECT_EQ(status.holder->kind, h.kind);
        EXPECT_EQ(status.holder->uid, h.uid);
        if (h.uid == 65534) {
            EXPECT_EQ(status.holder->userName, "nobody");
        }
        // The path frees up: the server takes it on its own, without a health check.
        std::filesystem::remove_all(o.path);
        ASSERT_TRUE(waitUntil([&] { return s.server->isListening(); }));
        RawClient c(o.path);
        c.send(eventDoc("Stop", "waiting_for_input"));
        c.halfClose();
        EXPECT_TRUE(s.sink.waitFor(1));
        std::lock_guard lock(m);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[seen.size() - 2].state, SocketListenerStatus::State::pathTaken);
        EXPECT_EQ(seen.back().state, SocketListenerStatus::State::listening);
        // While the path stayed taken, the retries did not report it again.
        EXPECT_LE(seen.size(), 3u);
    }
}

HookEvent preToolUse(const std::string& session, const std::string& id, const std::string& blob) {
    HookEvent e;
    e.hookSchema = 2;
    e.sessionId = session;
    e.event = "PreToolUse";
    e.status = "running_tool";
    e.tool = "Write";
    e.toolUseId = id;
    e.toolInput = std::map<std::string, AnyCodable>{{"content", blob}, {"file_path", id}};
    return e;
}

TEST(ToolUseIdCache, LargeInputsCostOnlyTheirDigestAndTheBudgetDropsTheOldestFirst) {
    // Denied tools never send PostToolUse, so their ids stay until the session ends.
    const std::string blob(std::size_t(128) << 10, 'x');
    hooksocket::ToolUseIdCache cache;
    for (int i = 0; i < 400; ++i)
        cache.remember(preToolUse("s", "toolu_" + std::to_string(i), blob));
    EXPECT_EQ(cache.size(), 400u);
    EXPECT_LT(cache.bytes(), hooksocket::ToolUseIdCache::kDefaultMaxBytes);
    EXPECT_LT(cache.bytes(), 400u * 1024u);
    EXPECT_EQ(cache.take(preToolUse("s", "toolu_0", blob)).value_or(""), "toolu_0");

    hooksocket::ToolUseIdCache small(20 * 1024);
    for (int i = 0; i < 400; ++i)
        small.remember(preToolUse("s", "toolu_" + std::to_string(i), "in"));
    EXPECT_LE(small.bytes(), 20u * 1024u);
    EXPECT_GT(small.size(), 10u);
    EXPECT_FALSE(small.take(preToolUse("s", "toolu_0", "in")));
    EXPECT_EQ(small.take(preToolUse("s", "toolu_399", "in")).value_or(""), "toolu_399");

    // A session end drops exactly that session, also next to an id that extends it with ":".
    hooksocket::ToolUseIdCache sessions;
    sessions.remember(preToolUse("a", "one", "in"));
    sessions.remember(preToolUse("a:b", "two", "in"));
    sessions.dropSession("a");
    EXPECT_FALSE(sessions.take(preToolUse("a", "one", "in")));
    EXPECT_EQ(sessions.take(preToolUse("a:b", "two", "in")).value_or(""), "two");
    EXPECT_EQ(sessions.bytes(), 0u);
}

TEST(HookSocketReliability, HugeFieldsAreRefusedOrCutToWhatAnAgentSends) {
    ServerFixture f;
    test::LogCapture log;
    const std::string big(4 << 20, 'x');
    const std::string uuid = "0b0e3c1a-5a43-4c7e-9d0e-2f6f0c6f8a11";
    struct Case {
        const char* name;
        std::string doc;
        std::string refusedField;  // empty: delivered
        std::function<void(const HookEvent&)> check;
    };
    std::string manyKeys = R"("tool_input":{)";
    for (int i = 0; i < 20000; ++i)
        manyKeys += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + std::to_string(i);
    manyKeys += "}";
    const std::vector<Case> cases = {
        {"session id", eventDoc("Stop", "waiting_for_input", "", big), "session_id", {}},
        {"tool use id",
         eventDoc("PreToolUse", "running_tool", R"("tool_use_id":")" + big + "\"", uuid),
         "tool_use_id",
         {}},
        {"agent id",
         eventDoc("Stop", "waiting_for_input", R"("agent_id":")" + big + "\"", uuid),
         "agent_id",
         {}},
        {"working folder",
         R"({"hook_schema":2,"session_id":")" + uuid + R"(","cwd":"/)" + big +
             R"(","event":"Stop","status":"waiting_for_input"})",
         "cwd",
         {}},
        {"transcript path",
         eventDoc("Stop", "waiting_for_input", R"("transcript_path":"/)" + big + "\"", uuid),
         "transcript_path",
         {}},
        {"a real agent's event",
         eventDoc("PreToolUse", "running_tool",
                  R"("tool":"mcp__github__create_issue","tool_use_id":"toolu_01ABCDEFGHIJKLMNOPQRSTUV",)"
                  R"("tool_input":{"command":"git log --oneline | head -50","nested":{"a":[1,2,"three"]}})",
                  uuid),
         "",
         [](const HookEvent& e) {
             EXPECT_EQ(e.tool.value_or(""), "mcp__github__create_issue");
             EXPECT_EQ(canonicalToolInput(e.toolInput),
                       R"({"command":"git log --oneline | head -50","nested":{"a":[1,2,"three"]}})");
         }},
        {"prompt", eventDoc("UserPromptSubmit", "processing", R"("prompt":")" + big + "\"", uuid), "",
         [](const HookEvent& e) {
             ASSERT_TRUE(e.prompt);
             EXPECT_LE(e.prompt->size(), HookEventBounds::kMaxPromptBytes);
             EXPECT_TRUE(e.prompt->ends_with("\u2026"));
         }},
        {"error text", eventDoc("StopFailure", "turn_error", R"("error":")" + big + "\"", uuid), "",
         [](const HookEvent& e) {
             EXPECT_LE(e.error.value_or("").size(), HookEventBounds::kMaxMessageBytes);
         }},
        {"tool input text",
         eventDoc("PreToolUse", "running_tool",
                  R"("tool":"Write","tool_use_id":"toolu_w","tool_input":{"file_path":"/a","content":")" +
                      big + "\"}",
                  uuid),
         "",
         [](const HookEvent& e) {
             ASSERT_TRUE(e.toolInput);
             EXPECT_EQ(e.toolInput->at("file_path"), "/a");
             EXPECT_LE(e.toolInput->at("content").get<std::string>().size(),
                       HookEventBounds::kMaxToolInputStringBytes);
         }},
        {"tool input keys", eventDoc("PreToolUse", "running_tool", R"("tool":"X",)" + manyKeys, uuid), "",
         [](const HookEvent& e) {
             ASSERT_TRUE(e.toolInput);
             EXPECT_LE(e.toolInput->size(), HookEventBounds::kMaxToolInputNodes);
         }},
    };
    std::size_t delivered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(f.path());
        client.send(c.doc);
        client.halfClose();
        EXPECT_TRUE(client.readToEnd(20s).has_value());
        f.server->drain();
        if (!c.refusedField.empty()) {
            EXPECT_TRUE(
                log.contains("[HookSocket] Rejecting hook event with an oversized " + c.refusedField));
            EXPECT_EQ(f.sink.size(), delivered);
            continue;
        }
        ASSERT_TRUE(f.sink.waitFor(++delivered));
        c.check(f.sink.events().back());
    }
}

TEST(HookSocketReliability, ConnectionsDroppedForWantOfSlotsAreLoggedOnceASecond) {
    HookSocketServerOptions o;
    o.maxReadingClients = 2;
    o.readWindow = 20s;
    test::LogCapture log;
    OwnServer s(o);
    constexpr int kClients = 60;
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < kClients; ++i) {
        silent.push_back(std::make_unique<RawClient>(s.path()));
        ASSERT_TRUE(silent.back()->connected());
    }
    const auto dropped = [&] {
        std::size_t lines = 0, count = 0;
        for (const auto& l : log.lines())
            if (l.rfind("[HookSocket] All read slots busy; dropped ", 0) == 0) {
                ++lines;
                count +=
                    std::stoul(l.substr(std::string("[HookSocket] All read slots busy; dropped ").size()));
            }
        return std::pair{lines, count};
    };
    // Every dropped connection is counted; far fewer lines than connections are written.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (dropped().second < kClients - 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    const auto [lines, count] = dropped();
    EXPECT_EQ(count, std::size_t(kClients - 2));
    EXPECT_LE(lines, 4u);
}

}  // namespace
}  // namespace kh
