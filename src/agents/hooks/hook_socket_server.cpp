#include "agents/hooks/hook_socket_server.h"

#include "agents/hooks/hook_socket_detail.h"
#include "base/debug_log.h"
#include "base/fd_io.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace kh {

using namespace hooksocket;
using Steady = std::chrono::steady_clock;

struct HookSocketServer::Impl {
    struct Reader {
        int fd = -1;
        Steady::time_point start;
        Steady::time_point lastData;
        std::string bytes;
    };

    HookSocketServerOptions opt;
    WakeEvent wake;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<bool> listening{false};

    std::mutex taskMutex;
    std::deque<std::function<void()>> tasks;

    // Worker-thread state.
    int listenFd = -1;
    SocketIdentity ours;
    EventHandler handler;
    std::vector<Reader> readers;

    mutable std::mutex permissionsMutex;
    std::map<std::string, PendingPermission> pending;
    ToolUseIdCache cache;

    WallTime now() const { return opt.now ? opt.now() : std::chrono::system_clock::now(); }

    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(taskMutex);
            tasks.push_back(std::move(fn));
        }
        wake.notify();
    }

    void run();
    void runTasks();
    void acceptAll();
    bool readSome(Reader& r);
    void finish(Reader& r);
    void hold(HookEvent event, int fd);
    void startServer();
    void ensureRunning();
    void closeListener();
    void sendResponse(const std::string& toolUseId, const HookResponse& response);
    void sendToSocket(PendingPermission p, const HookResponse& response);
};

HookSocketServer::HookSocketServer(HookSocketServerOptions options) : d_(std::make_unique<Impl>()) {
    d_->opt = std::move(options);
    d_->worker = std::thread([impl = d_.get()] { impl->run(); });
}

HookSocketServer::~HookSocketServer() {
    d_->stopping = true;
    d_->post([] {});
    if (d_->worker.joinable()) d_->worker.join();
    for (auto& r : d_->readers)
        closeFd(r.fd);
    {
        std::lock_guard lock(d_->permissionsMutex);
        for (auto& [id, p] : d_->pending)
            closeFd(p.clientSocket);
        d_->pending.clear();
    }
    d_->closeListener();
    removeLocalSocket(d_->opt.path, d_->ours);
}

HookSocketServer& HookSocketServer::shared() {
    static HookSocketServer server;
    return server;
}

void HookSocketServer::start(EventHandler onEvent) {
    d_->post([impl = d_.get(), onEvent = std::move(onEvent)]() mutable {
        if (impl->listenFd >= 0) return;
        impl->handler = std::move(onEvent);
        impl->startServer();
    });
}

void HookSocketServer::ensureRunning() {
    d_->post([impl = d_.get()] { impl->ensureRunning(); });
}

void HookSocketServer::respondToPermission(
    const std::string& toolUseId, const std::string& decision, std::optional<std::string> reason,
    std::optional<std::vector<PermissionRuleUpdate>> updatedPermissions) {
    HookResponse response{decision, std::move(reason), std::move(updatedPermissions)};
    d_->post([impl = d_.get(), toolUseId, response = std::move(response)] {
        impl->sendResponse(toolUseId, response);
    });
}

std::optional<std::string> HookSocketServer::respondToPermissionBySession(const std::string& sessionId,
                                                                          const std::string& decision,
                                                                          std::optional<std::string> reason) {
    std::optional<PendingPermission> found;
    std::size_t remaining = 0;
    {
        std::lock_guard lock(d_->permissionsMutex);
        auto oldest = d_->pending.end();
        for (auto it = d_->pending.begin(); it != d_->pending.end(); ++it)
            if (it->second.sessionId == sessionId &&
                (oldest == d_->pending.end() || it->second.receivedAt < oldest->second.receivedAt))
                oldest = it;
        if (oldest != d_->pending.end()) {
            found = std::move(oldest->second);
            d_->pending.erase(oldest);
        }
        remaining = d_->pending.size();
    }
    if (!found) {
        debugLog("[Socket] ⚠️ No pending permission found for session " + prefix(sessionId, 8) + "!");
        debugLog("[HookSocket] No pending permission for session " + prefix(sessionId, 8));
        return std::nullopt;
    }
    debugLog("[Socket] respondToPermissionBySession: session=" + prefix(sessionId, 8) +
             " decision=" + decision + " toolUseId=" + prefix(found->toolUseId, 12) +
             " remainingTotal=" + std::to_string(remaining));
    std::string id = found->toolUseId;
    HookResponse response{decision, std::move(reason), std::nullopt};
    d_->post([impl = d_.get(), p = std::move(*found), response = std::move(response)]() mutable {
        impl->sendToSocket(std::move(p), response);
    });
    return id;
}

void HookSocketServer::cancelPendingPermission(const std::string& toolUseId) {
    d_->post([impl = d_.get(), toolUseId] {
        std::lock_guard lock(impl->permissionsMutex);
        const auto it = impl->pending.find(toolUseId);
        if (it == impl->pending.end()) return;
        closeFd(it->second.clientSocket);
        impl->pending.erase(it);
    });
}

int HookSocketServer::pendingPermissionCount(const std::string& sessionId) const {
    std::lock_guard lock(d_->permissionsMutex);
    return static_cast<int>(std::count_if(d_->pending.begin(), d_->pending.end(),
                                          [&](const auto& kv) { return kv.second.sessionId == sessionId; }));
}

std::optional<HookEvent> HookSocketServer::oldestPendingPermission(const std::string& sessionId) const {
    std::lock_guard lock(d_->permissionsMutex);
    const PendingPermission* oldest = nullptr;
    for (const auto& [id, p] : d_->pending)
        if (p.sessionId == sessionId && (!oldest || p.receivedAt < oldest->receivedAt)) oldest = &p;
    if (!oldest) return std::nullopt;
    return oldest->event;
}

std::vector<std::string> HookSocketServer::pruneExpiredPermissions() {
    const WallTime now = d_->now();
    std::vector<std::string> sessions;
    std::lock_guard lock(d_->permissionsMutex);
    for (auto it = d_->pending.begin(); it != d_->pending.end();) {
        if (now - it->second.receivedAt > d_->opt.heldLifetime) {
            closeFd(it->second.clientSocket);
            sessions.push_back(it->second.sessionId);
            debugLog("[HookSocket] Pruned expired permission: " + prefix(it->second.toolUseId, 12));
            it = d_->pending.erase(it);
        } else {
            ++it;
        }
    }
    return sessions;
}

const std::string& HookSocketServer::path() const {
    return d_->opt.path;
}

bool HookSocketServer::isListening() const {
    return d_->listening.load();
}

void HookSocketServer::drain() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    d_->post([&] {
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

// ---------------------------------------------------------------------------------------------
// Worker thread

void HookSocketServer::Impl::run() {
    PollSet fds;
    while (!stopping.load()) {
        fds.clear();
        const std::size_t wakeIndex = fds.add(wake.fd());
        const bool polledListener = listenFd >= 0;
        const std::size_t listenIndex = polledListener ? fds.add(listenFd) : 0;
        const std::size_t firstReader = fds.size();
        int timeoutMs = -1;
        const auto t = Steady::now();
        for (const auto& r : readers) {
            fds.add(r.fd);
            auto due = r.start + opt.readWindow;
            if (!r.bytes.empty()) due = std::min(due, r.lastData + opt.documentPause);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - t).count() + 1;
            const int wait = static_cast<int>(std::clamp<long long>(ms, 0, opt.documentPause.count()));
            timeoutMs = timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
        }
        const int ready = fds.wait(timeoutMs);
        if (ready < 0) break;
        for (std::size_t i = 0; i < readers.size(); ++i) {
            Reader& r = readers[i];
            bool done = false;
            if (fds.readable(firstReader + i))
                done = readSome(r);
            else if (fds.hungUp(firstReader + i))
                done = true;
            if (!done) {
                const auto t2 = Steady::now();
                done = t2 - r.start >= opt.readWindow ||
                       (!r.bytes.empty() && t2 - r.lastData >= opt.documentPause);
            }
            if (done) finish(r);
        }
        readers.erase(
            std::remove_if(readers.begin(), readers.end(), [](const Reader& r) { return r.fd < 0; }),
            readers.end());
        if (polledListener && listenFd >= 0 && fds.readable(listenIndex)) acceptAll();
        if (fds.readable(wakeIndex)) wake.consume();
        runTasks();
    }
}

void HookSocketServer::Impl::runTasks() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(taskMutex);
        batch.swap(tasks);
    }
    for (auto& fn : batch)
        fn();
}

void HookSocketServer::Impl::acceptAll() {
    for (;;) {
        const AcceptedPeer peer = acceptLocalPeer(listenFd);
        if (peer.refused) {
            debugLog("[HookSocket] Dropped a connection of another user");
            continue;
        }
        const int fd = peer.fd;
        if (fd < 0) return;
        if (readers.size() >= opt.maxReadingClients) {
            debugLog("[HookSocket] Too many connections being read; dropped one");
            closeFd(fd);
            continue;
        }
        const auto t = Steady::now();
        readers.push_back(Reader{fd, t, t, {}});
    }
}

// Reads what is there; true when the document is complete (end of file, error or over the cap).
bool HookSocketServer::Impl::readSome(Reader& r) {
    // One byte over the cap is enough to know the message is too large.
    const std::size_t room = opt.maxMessageBytes + 1 - std::min(r.bytes.size(), opt.maxMessageBytes);
    const DrainResult got = readAvailable(r.fd, r.bytes, room, false, kReadChunk);
    if (got.bytes > 0) r.lastData = Steady::now();
    if (r.bytes.size() > opt.maxMessageBytes) {
        debugLog("[HookSocket] Hook message over " + std::to_string(opt.maxMessageBytes) + " bytes dropped");
        closeFd(r.fd);
        r.fd = -1;
        return false;
    }
    return got.end == DrainEnd::endOfFile || got.end == DrainEnd::error;
}

void HookSocketServer::Impl::finish(Reader& r) {
    if (r.fd < 0) return;
    const int fd = r.fd;
    r.fd = -1;
    if (r.bytes.empty()) {
        closeFd(fd);
        return;
    }
    auto decoded = decodeHookEvent(r.bytes);
    r.bytes.clear();
    r.bytes.shrink_to_fit();
    if (!decoded.value) {
        debugLog("[HookSocket] Failed to parse event");
        closeFd(fd);
        return;
    }
    HookEvent event = std::move(*decoded.value);
    if (event.hookSchema != kHookSchemaVersion) {
        debugLog("[HookSocket] Rejecting stale hook schema " + std::to_string(event.hookSchema));
        closeFd(fd);
        return;
    }
    if (event.event == HookEventName::preToolUse) {
        if (event.toolUseId) cache.remember(event);
    } else if (event.event == HookEventName::sessionEnd) {
        cache.dropSession(event.sessionId);
    } else if ((event.event == HookEventName::postToolUse ||
                event.event == HookEventName::postToolUseFailure) &&
               event.toolUseId) {
        cache.forget(event);
    }
    if (event.event == HookEventName::permissionRequest && event.status == HookStatus::waitingForApproval) {
        hold(std::move(event), fd);
        return;
    }
    closeFd(fd);
    if (handler) handler(event);
}

void HookSocketServer::Impl::hold(HookEvent event, int fd) {
    const bool fromEvent = event.toolUseId.has_value();
    std::string id = fromEvent ? *event.toolUseId : cache.take(event).value_or("");
    debugLog("[Socket] PermissionRequest received: session=" + prefix(event.sessionId, 8) +
             " tool=" + event.tool.value_or("?") + " toolUseId=" + prefix(id, 12) +
             " fromEvent=" + (fromEvent ? "true" : "false"));
    if (id.empty()) {
        debugLog("[Socket] ⚠️ Empty toolUseId — dropping permission request");
        debugLog("[HookSocket] Permission request missing tool_use_id, session=" +
                 prefix(event.sessionId, 8) + " — not showing in UI");
        closeFd(fd);
        return;
    }
    event.toolUseId = id;
    std::size_t total = 0;
    {
        std::lock_guard lock(permissionsMutex);
        auto it = pending.find(id);
        if (it != pending.end())
            closeFd(it->second.clientSocket);  // the earlier connection is unreachable now
        pending[id] = PendingPermission{event.sessionId, id, fd, event, now()};
        total = pending.size();
    }
    debugLog("[Socket] PendingPermission created: toolUseId=" + prefix(id, 12) + " fd=" + std::to_string(fd) +
             " totalPending=" + std::to_string(total));
    if (handler) handler(event);
}

void HookSocketServer::Impl::startServer() {
    auto bound = bindPrivateSocket(opt.path);
    if (bound.fd < 0) {
        debugLog("[HookSocket] " + bound.error);
        return;
    }
    listenFd = bound.fd;
    ours = bound.identity;
    listening = true;
    debugLog("[HookSocket] Listening on " + opt.path);
}

void HookSocketServer::Impl::closeListener() {
    if (listenFd >= 0) closeFd(listenFd);
    listenFd = -1;
    listening = false;
}

void HookSocketServer::Impl::ensureRunning() {
    if (!handler) return;
    const bool exists = ours.valid && SocketIdentity::of(opt.path) == ours;
    const bool alive = listenFd >= 0;
    if (exists && alive) return;
    debugLog(std::string("[HookSocket] Socket health check failed: exists=") + (exists ? "1" : "0") +
             " alive=" + (alive ? "1" : "0") + " — restarting");
    debugLog("[Socket] Health check failed, restarting server");
    closeListener();
    startServer();
}

void HookSocketServer::Impl::sendResponse(const std::string& toolUseId, const HookResponse& response) {
    std::optional<PendingPermission> p;
    {
        std::lock_guard lock(permissionsMutex);
        auto it = pending.find(toolUseId);
        if (it == pending.end()) return;
        p = std::move(it->second);
        pending.erase(it);
    }
    const auto bytes = encodeHookResponse(response);
    if (bytes) {
        debugLog("[HookSocket] Response: " + response.decision + " for " + prefix(p->sessionId, 8));
        sendAll(p->clientSocket, *bytes);
    }
    closeFd(p->clientSocket);
}

void HookSocketServer::Impl::sendToSocket(PendingPermission p, const HookResponse& response) {
    const int fd = p.clientSocket;
    const auto bytes = encodeHookResponse(response);
    if (!bytes) {
        debugLog("[Socket] ⚠️ Failed to encode response JSON");
        closeFd(fd);
        return;
    }
    debugLog("[Socket] Sending " + response.decision + " to fd=" + std::to_string(fd) +
             " toolUseId=" + prefix(p.toolUseId, 12));
    const int err = pendingSocketError(fd);
    if (err != 0) {
        debugLog("[Socket] ❌ Socket invalid (error=" + std::to_string(err) +
                 ") for fd=" + std::to_string(fd) + ", skipping write");
        debugLog("[HookSocket] Socket invalid for toolUseId " + prefix(p.toolUseId, 12) + ", skipping write");
    } else {
        const long written = sendAll(fd, *bytes);
        debugLog("[Socket] ✅ Written " + std::to_string(written) + " bytes to fd=" + std::to_string(fd));
    }
    closeFd(fd);
}

}  // namespace kh
