/*
 * Supplies a server on a temporary path with a clock that tests move by hand, and two ways to talk
 * to it. ServerFixture connects the server's handler to an EventSink, where the test thread waits
 * for events to arrive. runHook() passes a payload through the Python script, while RawClient with
 * eventDoc() skips the script and controls the exact bytes and the moment of closing. Requests
 * that stay open until answered need runHookAsync(), or the test would block before it could
 * answer.
 */
#pragma once
// Helpers for the hook socket tests: a server on a private path, a collecting event handler, the
// real hook script run as Claude Code runs it, and a raw client.

#include "agents/hooks/hook_socket_server.h"
#include "base/process_runner.h"
#include "support/temp_home.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace kh::test {

inline std::string hookScript() {
    return KH_HOOK_SCRIPT;
}

class EventSink {
public:
    void operator()(const HookEvent& e) {
        std::lock_guard lock(m_);
        events_.push_back(e);
        cv_.notify_all();
    }
    // The count is cumulative since the sink was created, so callers pass the total expected so
    // far. Returns false on timeout.
    bool waitFor(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
    }
    // Hands out a copy made under the lock, so the caller can walk it while further events arrive.
    std::vector<HookEvent> events() {
        std::lock_guard lock(m_);
        return events_;
    }
    std::size_t size() {
        std::lock_guard lock(m_);
        return events_.size();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<HookEvent> events_;
};

// A server on a private socket with a virtual wall clock for held requests.
struct ServerFixture {
    // Members are destroyed in reverse order: the server goes first, while the sink and the clock
    // that its callbacks use still exist, and the directory goes last.
    TempDir dir;
    // Atomic because the test changes it while the server may be reading the clock from another
    // thread.
    std::atomic<long long> virtualMs{0};
    EventSink sink;
    std::unique_ptr<HookSocketServer> server;

    // Passing false leaves the server built but not started, for an owner that installs its own
    // handler.
    explicit ServerFixture(bool startNow = true) {
        HookSocketServerOptions o;
        o.path = (dir.path() / "hook.sock").string();
        // Time is a fixed base plus virtualMs, so adding 1000 moves the server's clock by exactly
        // one second and real delays do not count.
        o.now = [this] {
            return WallTime{std::chrono::milliseconds(1'750'000'000'000LL + virtualMs.load())};
        };
        server = std::make_unique<HookSocketServer>(o);
        if (!startNow) return;
        server->start([this](const HookEvent& e) { sink(e); });
        // Lets the startup work finish, so a client can connect as soon as the constructor
        // returns.
        server->drain();
    }
    std::string path() const { return server->path(); }
};

inline ProcessResult runHook(const std::string& socketPath, const std::string& payload) {
    ProcessOptions o;
    o.stdinData = payload;
    // Keeps a script that hangs from blocking the test run forever.
    o.timeout = std::chrono::seconds(30);
    o.environment["KESTRELIA_HOOK_SOCKET"] = socketPath;
    return runProcess({"python3", hookScript()}, o);
}

inline std::future<ProcessResult> runHookAsync(const std::string& socketPath, const std::string& payload) {
    // Both strings are captured by value because the thread can outlive the caller's temporaries.
    // The returned future waits for the script when it is destroyed.
    return std::async(std::launch::async, [=] { return runHook(socketPath, payload); });
}

// A raw client: connects, writes the parts with the given pauses, optionally half-closes.
class RawClient {
public:
    explicit RawClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The structure is zeroed and the last byte is left out of the copy, so the path stays
        // terminated.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    // MSG_NOSIGNAL turns a write to a closed server into an error instead of a signal that ends
    // the test.
    void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void halfClose() { ::shutdown(fd_, SHUT_WR); }
    void close() {
        ::close(fd_);
        // Resetting the descriptor stops the destructor from closing the same number again.
        fd_ = -1;
    }
    // Everything until the server closes, or nullopt when it stays open for `timeout`.
    std::optional<std::string> readToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::string out;
        // The deadline is fixed once, so data that trickles in does not extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the check above decides
            // whether time is left.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return out;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Builds a document as the server receives it. The values are not escaped, so they must not
// contain quotes; extra holds further raw members without a leading comma.
inline std::string eventDoc(const std::string& event, const std::string& status,
                            const std::string& extra = "", const std::string& session = "sess-0001-abcdef",
                            int schema = 2) {
    return R"({"hook_schema":)" + std::to_string(schema) + R"(,"session_id":")" + session +
           R"(","cwd":"/work/p","event":")" + event + R"(","status":")" + status + "\"" +
           (extra.empty() ? "" : "," + extra) + "}";
}

}  // namespace kh::test
