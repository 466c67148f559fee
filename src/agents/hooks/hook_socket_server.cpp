/*
 * Runs one worker thread that polls a local listening socket, the connections still being read and
 * the held permission requests, and turns the hook documents it accepts into events for a handler.
 * A connection goes from acceptAll to admit and through readSome until its document counts as
 * ended; finish then decodes and filters it, and either closes it and passes the event on or gives
 * it to hold. A held connection stays open in the pending table until it is answered, cancelled,
 * expired, replaced, hung up or released. Public calls read shared state under a mutex or queue a
 * task that wakes the worker, so the handlers run on the worker thread. Nothing listens until
 * start has supplied a handler; after that a failed bind is retried from the loop.
 */
#include "agents/hooks/hook_socket_server.h"

#include "agents/hooks/hook_socket_detail.h"
#include "base/debug_log.h"
#include "base/fd_io.h"
#include "base/text_utf8.h"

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

// State is split by thread: the listener, readers, back-off, handlers and id cache are used by the
// worker without a lock, while tasks, pending and status each have their own mutex. New code on a
// caller's thread has to go through post to reach the worker's part.
struct HookSocketServer::Impl {
    // A connection whose document is still arriving. An fd of -1 marks a reader that was finished
    // or dropped and waits to be erased from the vector; its descriptor is closed or has passed to
    // another owner.
    struct Reader {
        int fd = -1;
        Steady::time_point start;
        Steady::time_point lastData;
        std::string bytes;
        JsonDocumentScanner scanner;
        bool halfClosed = false;  // end of file seen: the document is complete
    };

    HookSocketServerOptions opt;
    WakeEvent wake;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<bool> listening{false};
    std::atomic<bool> accepting{true};

    std::mutex taskMutex;
    std::deque<std::function<void()>> tasks;

    // Worker-thread state.
    int listenFd = -1;
    // Identity of the socket this server bound. It lets ensureRunning notice that the path now
    // leads to something else, and it goes to removeLocalSocket at shutdown.
    SocketIdentity ours;
    EventHandler handler;
    std::vector<Reader> readers;
    AcceptBackoff acceptBackoff;
    // The zero value lies in the past, so a first retry is due at once.
    Steady::time_point nextRetry{};

    // Guards pending. Whoever takes an entry out under this lock also takes over its descriptor
    // and has to close it, which keeps two threads from answering or closing the same request.
    mutable std::mutex permissionsMutex;
    std::map<std::string, PendingPermission> pending;
    std::unique_ptr<ToolUseIdCache> cache;

    HeldRequestGone heldGone;                        // worker thread
    DroppedConnectionLog busyDrops{"[HookSocket]"};  // dropped for want of a read slot

    // Guards status for readers on other threads. Once the worker runs, only it writes status, so
    // its own reads go without the lock.
    mutable std::mutex statusMutex;
    SocketListenerStatus status;
    std::function<void(const SocketListenerStatus&)> statusHandler;

    WallTime now() const { return opt.now ? opt.now() : std::chrono::system_clock::now(); }

    // The task is queued before the wake-up, so a worker roused by it finds the task there. Tasks
    // run in the order they were posted.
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
    void dropHungUpHeld(const std::vector<std::pair<std::string, int>>& held, const PollSet& fds,
                        std::size_t first);
    void admit(int fd);
    bool readSome(Reader& r);
    bool documentEnded(const Reader& r, Steady::time_point t) const;
    Steady::time_point dueAt(const Reader& r) const;
    void finish(Reader& r);
    void hold(HookEvent event, int fd);
    void releaseAllHeld();
    void startServer();
    void ensureRunning();
    void closeListener();
    void setStatus(SocketListenerStatus s);
    void sendResponse(const PendingPermission& p, const HookResponse& response);
    void sendToSocket(PendingPermission p, const HookResponse& response);
};

// Everything the worker reads without a lock is filled in before the thread starts, so starting it
// has to stay the last step.
HookSocketServer::HookSocketServer(HookSocketServerOptions options) : d_(std::make_unique<Impl>()) {
    d_->opt = std::move(options);
    d_->busyDrops.setInterval(d_->opt.busyLogInterval);
    d_->cache = std::make_unique<ToolUseIdCache>(d_->opt.maxCacheBytes);
    d_->status.path = d_->opt.path;
    d_->worker = std::thread([impl = d_.get()] { impl->run(); });
}

// The flag is set before the empty task is posted: the task only wakes the poll, and the loop then
// sees the flag. After the join no worker is left, so its readers and listener can be closed from
// this thread.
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
        // A second start while listening changes nothing, not even the handler. If the earlier
        // bind failed, the new handler replaces the old one and binding is tried again now.
        if (impl->listenFd >= 0) return;
        impl->handler = std::move(onEvent);
        impl->startServer();
    });
}

void HookSocketServer::ensureRunning() {
    d_->post([impl = d_.get()] { impl->ensureRunning(); });
}

// An id that is not pending is ignored, so a second answer to the same request does nothing.
void HookSocketServer::respondToPermission(
    const std::string& toolUseId, const std::string& decision, std::optional<std::string> reason,
    std::optional<std::vector<PermissionRuleUpdate>> updatedPermissions) {
    // The request leaves the table at once, so that a phase update right after this call already
    // counts it as answered; the write follows on the worker.
    std::optional<PendingPermission> p;
    {
        std::lock_guard lock(d_->permissionsMutex);
        auto it = d_->pending.find(toolUseId);
        if (it == d_->pending.end()) return;
        p = std::move(it->second);
        d_->pending.erase(it);
    }
    HookResponse response{decision, std::move(reason), std::move(updatedPermissions)};
    // The request moves into the task together with its descriptor, which sendResponse closes
    // whether or not there is something to write.
    d_->post([impl = d_.get(), p = std::move(*p), response = std::move(response)] {
        impl->sendResponse(p, response);
    });
}

// Answers the session's oldest held request and returns its tool-use id, or nothing when the
// session has none. The id comes back as soon as the write is queued, so it does not tell that the
// hook received the answer.
std::optional<std::string> HookSocketServer::respondToPermissionBySession(const std::string& sessionId,
                                                                          const std::string& decision,
                                                                          std::optional<std::string> reason) {
    std::optional<PendingPermission> found;
    std::size_t remaining = 0;
    {
        std::lock_guard lock(d_->permissionsMutex);
        auto oldest = d_->pending.end();
        // The map is ordered by tool-use id, not by age, so all entries are scanned. The strict
        // comparison means that of two requests with the same time the one with the smaller id
        // wins.
        for (auto it = d_->pending.begin(); it != d_->pending.end(); ++it)
            if (it->second.sessionId == sessionId &&
                (oldest == d_->pending.end() || it->second.receivedAt < oldest->second.receivedAt))
                oldest = it;
        if (oldest != d_->pending.end()) {
            found = std::move(oldest->second);
            d_->pending.erase(oldest);
        }
        // Counts what is left over all sessions, not just this one, and is used for the log line
        // alone.
        remaining = d_->pending.size();
    }
    if (!found) {
        debugLog("[Socket] ⚠️ No pending permission found for session " +
                 utf8::firstCodePoints(sessionId, 8) + "!");
        debugLog("[HookSocket] No pending permission for session " + utf8::firstCodePoints(sessionId, 8));
        return std::nullopt;
    }
    debugLog("[Socket] respondToPermissionBySession: session=" + utf8::firstCodePoints(sessionId, 8) +
             " decision=" + decision + " toolUseId=" + utf8::firstCodePoints(found->toolUseId, 12) +
             " remainingTotal=" + std::to_string(remaining));
    // Copied before found is moved into the task, since it is still needed as the return value.
    std::string id = found->toolUseId;
    HookResponse response{decision, std::move(reason), std::nullopt};
    d_->post([impl = d_.get(), p = std::move(*found), response = std::move(response)]() mutable {
        impl->sendToSocket(std::move(p), response);
    });
    return id;
}

// Unlike an answer, the entry leaves the table only when the worker reaches this task, so counts
// taken right after the call may still include it. The hook's connection is closed without a
// reply, and the gone handler is not called.
void HookSocketServer::cancelPendingPermission(const std::string& toolUseId) {
    d_->post([impl = d_.get(), toolUseId] {
        std::lock_guard lock(impl->permissionsMutex);
        const auto it = impl->pending.find(toolUseId);
        if (it == impl->pending.end()) return;
        closeFd(it->second.clientSocket);
        impl->pending.erase(it);
    });
}

void HookSocketServer::setAccepting(bool on) {
    // The exchange returns the former value, so only a change from on to off goes further: off to
    // off and on to on return by the first test, off to on by the second. While off, the socket
    // keeps listening and finish closes what arrives.
    if (d_->accepting.exchange(on) == on || on) return;
    d_->post([impl = d_.get()] { impl->releaseAllHeld(); });
}

bool HookSocketServer::isAccepting() const {
    return d_->accepting.load();
}

int HookSocketServer::pendingPermissionCount(const std::string& sessionId) const {
    std::lock_guard lock(d_->permissionsMutex);
    return static_cast<int>(std::count_if(d_->pending.begin(), d_->pending.end(),
                                          [&](const auto& kv) { return kv.second.sessionId == sessionId; }));
}

// Returns a copy of the event, because the entry may be erased by another thread once the lock is
// released.
std::optional<HookEvent> HookSocketServer::oldestPendingPermission(const std::string& sessionId) const {
    std::lock_guard lock(d_->permissionsMutex);
    const PendingPermission* oldest = nullptr;
    for (const auto& [id, p] : d_->pending)
        if (p.sessionId == sessionId && (!oldest || p.receivedAt < oldest->receivedAt)) oldest = &p;
    if (!oldest) return std::nullopt;
    return oldest->event;
}

// Closes requests held longer than heldLifetime and returns their sessions. A session with two
// expired requests appears twice. The comparison is strict: with a lifetime of 600 s, a request
// exactly 600 s old stays.
std::vector<std::string> HookSocketServer::pruneExpiredPermissions() {
    const WallTime now = d_->now();
    std::vector<std::string> sessions;
    std::lock_guard lock(d_->permissionsMutex);
    for (auto it = d_->pending.begin(); it != d_->pending.end();) {
        if (now - it->second.receivedAt > d_->opt.heldLifetime) {
            closeFd(it->second.clientSocket);
            sessions.push_back(it->second.sessionId);
            debugLog("[HookSocket] Pruned expired permission: " +
                     utf8::firstCodePoints(it->second.toolUseId, 12));
            it = d_->pending.erase(it);
        } else {
            ++it;
        }
    }
    // The worker watches held connections: until its poll returns it keeps the closed ones open.
    if (!sessions.empty()) d_->wake.notify();
    return sessions;
}

const std::string& HookSocketServer::path() const {
    return d_->opt.path;
}

bool HookSocketServer::isListening() const {
    return d_->listening.load();
}

SocketListenerStatus HookSocketServer::listenerStatus() const {
    std::lock_guard lock(d_->statusMutex);
    return d_->status;
}

void HookSocketServer::setHeldRequestGoneHandler(HeldRequestGone handler) {
    d_->post(
        [impl = d_.get(), handler = std::move(handler)]() mutable { impl->heldGone = std::move(handler); });
}

// The new handler is called at once, on the worker, with the current status, so a late subscriber
// does not have to wait for the next change.
void HookSocketServer::setStatusHandler(std::function<void(const SocketListenerStatus&)> handler) {
    d_->post([impl = d_.get(), handler = std::move(handler)]() mutable {
        impl->statusHandler = std::move(handler);
        if (impl->statusHandler) impl->statusHandler(impl->status);
    });
}

std::size_t HookSocketServer::heldRequestCount() const {
    std::lock_guard lock(d_->permissionsMutex);
    return d_->pending.size();
}

// Waits until the worker reaches a marker task; since tasks run in order, those posted before it
// have run by then. It must not be called on the worker thread, for instance from a handler,
// because the marker could then never run and the wait would not end.
void HookSocketServer::drain() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    d_->post([&] {
        // The lock is held across the notification so that the waiting thread cannot return and
        // destroy the condition variable while it is still in use here.
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

// ---------------------------------------------------------------------------------------------
// Worker thread

// When reading a connection stops unless its peer half-closes first: a silent one after the read
// window; one that has sent something once it has been silent for a whole window (a large
// document that keeps coming is read on, up to the overall limit); and, for a peer that keeps its
// side open, after a short pause once its object has closed.
Steady::time_point HookSocketServer::Impl::dueAt(const Reader& r) const {
    if (r.bytes.empty()) return r.start + opt.readWindow;
    // With a window of 5 s and an overall limit of 30 s, a reader started at 0 that last sent at 4
    // s is due at 9 s; one that last sent at 28 s is due at 30 s, not 33 s.
    auto due = std::min(std::max(r.start, r.lastData) + opt.readWindow, r.start + opt.longestRead);
    if (r.scanner.closed()) due = std::min(due, r.lastData + opt.documentPause);
    return due;
}

bool HookSocketServer::Impl::documentEnded(const Reader& r, Steady::time_point t) const {
    return r.halfClosed || t >= dueAt(r);
}

// Each pass builds a fresh poll set, waits, and serves readers, held requests, the listener and
// queued tasks in that order. Positions in the poll set are tied to positions in readers and held,
// so neither may be reordered or resized until its results have been used.
void HookSocketServer::Impl::run() {
    PollSet fds;
    while (!stopping.load()) {
        fds.clear();
        const std::size_t wakeIndex = fds.add(wake.fd());
        auto t = Steady::now();
        // Remembered for the whole pass, since the pause may end during the wait. While paused the
        // listener stays out of the set; otherwise its waiting connections would end every poll at
        // once. The index 0 used then is a placeholder that is not looked at.
        const bool polledListener = listenFd >= 0 && !acceptBackoff.paused(t);
        const std::size_t listenIndex = polledListener ? fds.add(listenFd) : 0;
        const std::size_t firstReader = fds.size();
        Steady::time_point wakeAt = Steady::time_point::max();
        for (const auto& r : readers) {
            fds.add(r.fd);
            wakeAt = std::min(wakeAt, dueAt(r));
        }
        // Held connections are watched for hang-ups only: the script has half-closed its side, so
        // they would always read as readable.
        std::vector<std::pair<std::string, int>> held;
        {
            // The table is copied so the lock is not kept during the wait, when other threads may
            // answer or prune requests. The copy can therefore be out of date afterwards, which
            // dropHungUpHeld checks for.
            std::lock_guard lock(permissionsMutex);
            held.reserve(pending.size());
            for (const auto& [id, p] : pending)
                held.emplace_back(id, p.clientSocket);
        }
        const std::size_t firstHeld = fds.size();
        for (const auto& h : held)
            fds.add(h.second, false, false);
        wakeAt = std::min(wakeAt, busyDrops.dueAt());
        // A paused listener cannot end the poll itself, so the end of the pause has to.
        if (listenFd >= 0 && !polledListener) wakeAt = std::min(wakeAt, acceptBackoff.resumeAt());
        if (listenFd < 0 && handler) wakeAt = std::min(wakeAt, nextRetry);
        int timeoutMs = -1;
        if (wakeAt != Steady::time_point::max()) {
            // The cast drops fractions, so one is added: 10.4 ms left becomes 11, where 10 would
            // wake the loop just short of the deadline and make it spin. Deadlines already past
            // clamp to 0, and a wait over a minute simply takes several passes.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - t).count() + 1;
            timeoutMs = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
        }
        const int ready = fds.wait(timeoutMs);
        if (ready < 0) break;
        t = Steady::now();
        for (std::size_t i = 0; i < readers.size(); ++i) {
            Reader& r = readers[i];
            if (r.fd < 0) continue;
            // Readable is tested before hung up, because a peer that wrote and then closed can
            // show both, and its last bytes still have to be read.
            if (fds.readable(firstReader + i)) {
                if (!readSome(r)) continue;  // dropped
            } else if (fds.hungUp(firstReader + i)) {
                r.halfClosed = true;
            }
            // The clock is read again because readSome may have just moved lastData past the time
            // taken after the poll, and earlier readers may have spent time in the handler.
            if (documentEnded(r, Steady::now())) finish(r);
        }
        // Erased only after the loop, as removing one earlier would shift the others away from
        // their poll results.
        readers.erase(
            std::remove_if(readers.begin(), readers.end(), [](const Reader& r) { return r.fd < 0; }),
            readers.end());
        dropHungUpHeld(held, fds, firstHeld);
        // Comes after the reader loop because admit adds and removes readers. The connections it
        // adds have no poll result in this pass.
        if (polledListener && listenFd >= 0 && fds.readable(listenIndex)) acceptAll();
        // The signal is cleared before the tasks are taken. The other way round, a task posted
        // between the two steps would have its wake-up swallowed and could lie there until
        // something else ended the poll.
        if (fds.readable(wakeIndex)) wake.consume();
        runTasks();
        busyDrops.flush(Steady::now());
        if (listenFd < 0 && handler && !stopping.load() && Steady::now() >= nextRetry) startServer();
    }
}

// A held request whose hook script has gone (the connection is hung up) leaves at once; the
// handler settles it everywhere else.
void HookSocketServer::Impl::dropHungUpHeld(const std::vector<std::pair<std::string, int>>& held,
                                            const PollSet& fds, std::size_t first) {
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (!fds.hungUp(first + i)) continue;
        std::optional<PendingPermission> gone;
        {
            std::lock_guard lock(permissionsMutex);
            const auto it = pending.find(held[i].first);
            // Answered, cancelled or replaced meanwhile: not this connection any more.
            if (it == pending.end() || it->second.clientSocket != held[i].second) continue;
            gone = std::move(it->second);
            pending.erase(it);
        }
        closeFd(gone->clientSocket);
        debugLog("[HookSocket] Held request settled elsewhere (hook hung up): " +
                 utf8::firstCodePoints(gone->toolUseId, 12) +
                 " session=" + utf8::firstCodePoints(gone->sessionId, 8));
        // Called with the lock released, so the handler may use calls that take permissionsMutex,
        // such as pendingPermissionCount; with the lock held, those would deadlock.
        if (heldGone) heldGone(gone->sessionId, gone->toolUseId);
    }
}

// The integration was switched off: each held hook gets no answer (Claude Code then asks in its own
// prompt), and each request is reported gone like one whose hook hung up.
void HookSocketServer::Impl::releaseAllHeld() {
    // The entries are moved out under the lock and closed and reported after it, so heldGone may
    // look at the table, which is already empty of them.
    std::vector<PendingPermission> released;
    {
        std::lock_guard lock(permissionsMutex);
        for (auto& [id, p] : pending)
            released.push_back(std::move(p));
        pending.clear();
    }
    for (const auto& p : released) {
        closeFd(p.clientSocket);
        debugLog("[HookSocket] Integration off: released held request " +
                 utf8::firstCodePoints(p.toolUseId, 12) +
                 " session=" + utf8::firstCodePoints(p.sessionId, 8));
        if (heldGone) heldGone(p.sessionId, p.toolUseId);
    }
}

// The queue is swapped out so tasks run without the lock and may post others. Those land in the
// new queue and run on the next pass, which their own wake-up brings on.
void HookSocketServer::Impl::runTasks() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(taskMutex);
        batch.swap(tasks);
    }
    for (auto& fn : batch)
        fn();
}

// Takes connections until an accept yields none, so one readable result serves a whole burst. A
// refused peer does not end the loop, as others may be queued behind it.
void HookSocketServer::Impl::acceptAll() {
    for (;;) {
        const AcceptedPeer peer = acceptLocalPeer(listenFd);
        if (peer.refused) {
            debugLog("[HookSocket] Dropped a connection of another user");
            continue;
        }
        if (peer.fd < 0) {
            // Logs the 1st, 101st, 201st pause and so on, so that a lasting shortage does not fill
            // the log.
            if (acceptBackoff.failed(peer.errorNumber, Steady::now()) && acceptBackoff.pauses() % 100 == 1)
                debugLog("[HookSocket] Accept failed (errno " + std::to_string(peer.errorNumber) +
                         "); accepting paused");
            return;
        }
        acceptBackoff.succeeded();
        admit(peer.fd);
    }
}

// A new connection is read at once: a client that has written its document and half-closed (the
// usual hook script) is served without taking a read slot. Otherwise it always gets one: when all
// are taken, the oldest idle reader gives way. A reader whose document is already whole is
// handled rather than dropped; otherwise one that has sent nothing yet goes first, then the one
// silent for longest.
void HookSocketServer::Impl::admit(int fd) {
    const auto t = Steady::now();
    Reader fresh;
    fresh.fd = fd;
    fresh.start = t;
    fresh.lastData = t;
    if (!readSome(fresh)) return;  // too large, dropped
    if (fresh.halfClosed) {
        finish(fresh);
        return;
    }
    if (readers.size() >= opt.maxReadingClients) {
        Reader* victim = nullptr;
        for (auto& r : readers) {
            if (r.fd < 0) continue;
            if (r.scanner.closed() || r.halfClosed) {
                victim = &r;
                break;
            }
            const auto idleSince = [](const Reader& x) { return x.bytes.empty() ? x.start : x.lastData; };
            // True when exactly one of the two has sent nothing; that one is then the victim
            // whatever the times. A reader empty for 1 s is picked over one that sent data and has
            // been silent for 10 s. If both or neither are empty, the longer idle one is picked.
            const bool emptyFirst = victim && victim->bytes.empty() != r.bytes.empty();
            if (!victim || (emptyFirst ? r.bytes.empty() : idleSince(r) < idleSince(*victim))) victim = &r;
        }
        if (victim && (victim->scanner.closed() || victim->halfClosed)) {
            // finish sets the reader's fd to -1, just as the other branch does, so the erase below
            // frees the slot either way. The victim pointer refers into readers and is not valid
            // after that erase.
            finish(*victim);
        } else if (victim) {
            // Under a flood every new connection may push out an idle one: counted, one line a
            // second.
            busyDrops.dropped(t);
            closeFd(victim->fd);
            victim->fd = -1;
        }
        readers.erase(
            std::remove_if(readers.begin(), readers.end(), [](const Reader& r) { return r.fd < 0; }),
            readers.end());
    }
    readers.push_back(std::move(fresh));
}

// Reads what is there; false when the connection was dropped for being too large.
bool HookSocketServer::Impl::readSome(Reader& r) {
    // One byte over the cap is enough to know the message is too large.
    const std::size_t room = opt.maxMessageBytes + 1 - std::min(r.bytes.size(), opt.maxMessageBytes);
    // Marks where the new bytes begin: the scanner keeps its state between calls, and feeding it
    // old bytes again would upset its nesting count.
    const std::size_t before = r.bytes.size();
    const DrainResult got = readAvailable(r.fd, r.bytes, room, false, kReadChunk);
    if (got.bytes > 0) {
        r.lastData = Steady::now();
        r.scanner.feed(std::string_view(r.bytes).substr(before));
    }
    // With a cap of 100 and 80 bytes held, room is 21: reaching 101 drops the connection, while a
    // message of exactly 100 bytes passes.
    if (r.bytes.size() > opt.maxMessageBytes) {
        debugLog("[HookSocket] Hook message over " + std::to_string(opt.maxMessageBytes) + " bytes dropped");
        closeFd(r.fd);
        r.fd = -1;
        return false;
    }
    // A read error counts as the end too, so what arrived before it is still tried as a document.
    if (got.end == DrainEnd::endOfFile || got.end == DrainEnd::error) r.halfClosed = true;
    return true;
}

// Takes the descriptor away from the reader first, so a repeated call returns at once and the
// callers' clean-up removes the reader. From here each path closes fd or gives it to hold.
void HookSocketServer::Impl::finish(Reader& r) {
    if (r.fd < 0) return;
    const int fd = r.fd;
    r.fd = -1;
    if (r.bytes.empty() || !accepting.load()) {  // integration off: nothing recorded or passed on
        closeFd(fd);
        return;
    }
    auto decoded = decodeHookEvent(r.bytes);
    // The raw text is freed before the handler runs, as the reader itself may remain in the vector
    // until the pass is over.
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
    // Nothing larger than a real agent sends is kept (the session model, held requests, the
    // cache and everything downstream hold copies).
    if (const std::string field = boundHookEvent(event); !field.empty()) {
        debugLog("[HookSocket] Rejecting hook event with an oversized " + field);
        closeFd(fd);
        return;
    }
    // A PreToolUse event leaves its id in the cache for a later permission request that carries
    // none. Once the tool use has finished or the session has ended, the id is removed so it
    // cannot be lent to a later request with the same tool and input.
    if (event.event == HookEventName::preToolUse) {
        if (event.toolUseId) cache->remember(event);
    } else if (event.event == HookEventName::sessionEnd) {
        cache->dropSession(event.sessionId);
    } else if ((event.event == HookEventName::postToolUse ||
                event.event == HookEventName::postToolUseFailure) &&
               event.toolUseId) {
        cache->forget(event);
    }
    // Both parts are needed: a permission request with another status expects no decision here and
    // goes on like an ordinary event.
    if (event.event == HookEventName::permissionRequest && event.status == HookStatus::waitingForApproval) {
        hold(std::move(event), fd);
        return;
    }
    // Closed before the handler is called, so the hook script is not kept waiting while the event
    // is processed.
    closeFd(fd);
    if (handler) handler(event);
}

// Keeps the connection open under a tool-use id until a decision comes. The event's own id is
// preferred; only without one is an id taken from the cache, and taking it uses it up. With
// neither, no answer could be matched to the request, so it is closed.
void HookSocketServer::Impl::hold(HookEvent event, int fd) {
    const bool fromEvent = event.toolUseId.has_value();
    std::string id = fromEvent ? *event.toolUseId : cache->take(event).value_or("");
    debugLog("[Socket] PermissionRequest received: session=" + utf8::firstCodePoints(event.sessionId, 8) +
             " tool=" + event.tool.value_or("?") + " toolUseId=" + utf8::firstCodePoints(id, 12) +
             " fromEvent=" + (fromEvent ? "true" : "false"));
    if (id.empty()) {
        debugLog("[Socket] ⚠️ Empty toolUseId — dropping permission request");
        debugLog("[HookSocket] Permission request missing tool_use_id, session=" +
                 utf8::firstCodePoints(event.sessionId, 8) + " — not showing in UI");
        closeFd(fd);
        return;
    }
    // Written back so that the stored event and the one given to the handler both carry the id an
    // answer has to name.
    event.toolUseId = id;
    std::size_t total = 0;
    bool refused = false;
    {
        std::lock_guard lock(permissionsMutex);
        auto it = pending.find(id);
        // A request whose id is already held replaces the old entry and adds none, so the cap does
        // not apply to it. Otherwise, with a cap of 3 and 3 held, one of them hung up, the sweep
        // leaves 2 and the new request fits.
        if (it == pending.end() && pending.size() >= opt.maxHeldRequests) {
            // Every held request keeps a descriptor. Requests whose hook script has gone away
            // entirely make room first; past the cap the agent asks in its own prompt.
            for (auto p = pending.begin(); p != pending.end();) {
                PollSet probe;
                probe.add(p->second.clientSocket);
                // A zero timeout only looks at the present state, so the lock is not held through
                // a wait.
                if (probe.wait(0) > 0 && probe.hungUp(0)) {
                    debugLog("[HookSocket] Dropped held request of a hook that is gone: " +
                             utf8::firstCodePoints(p->second.toolUseId, 12));
                    closeFd(p->second.clientSocket);
                    p = pending.erase(p);
                } else {
                    ++p;
                }
            }
            refused = pending.size() >= opt.maxHeldRequests;
        }
        if (!refused) {
            // Still valid after the sweep: the sweep runs only when it is the end iterator, and
            // erasing from a std::map leaves that intact.
            if (it != pending.end())
                closeFd(it->second.clientSocket);  // the earlier connection is unreachable now
            pending[id] = PendingPermission{event.sessionId, id, fd, event, now()};
        }
        total = pending.size();
    }
    if (refused) {
        closeFd(fd);
        debugLog("[HookSocket] Too many held permission requests (" + std::to_string(total) +
                 "); refused one, session=" + utf8::firstCodePoints(event.sessionId, 8));
        return;
    }
    debugLog("[Socket] PendingPermission created: toolUseId=" + utf8::firstCodePoints(id, 12) +
             " fd=" + std::to_string(fd) + " totalPending=" + std::to_string(total));
    // Runs after the entry is in the table and the lock is released, so the handler can count or
    // answer this very request.
    if (handler) handler(event);
}

// Tries once to bind and records the outcome. On failure listenFd stays negative and nextRetry is
// set, which makes run call this again later.
void HookSocketServer::Impl::startServer() {
    auto bound = bindPrivateSocket(opt.path, opt.backlog);
    SocketListenerStatus next = listenerStatusAfter(opt.path, bound);
    if (bound.fd < 0) {
        nextRetry = Steady::now() + opt.retryInterval;
        // Compared before setStatus overwrites the old status. A retry that fails in the same way
        // logs nothing, so a path held for hours gives one report, not one per attempt.
        const bool repeated = next == status;
        if (!repeated) {
            debugLog("[HookSocket] " + bound.error);
            if (next.holder)
                debugLog("[HookSocket] " + opt.path + " is held by " + describeHolder(*next.holder) +
                         "; trying again every " + std::to_string(opt.retryInterval.count() / 1000) + " s");
        }
        setStatus(std::move(next));
        return;
    }
    listenFd = bound.fd;
    ours = bound.identity;
    listening = true;
    debugLog("[HookSocket] Listening on " + opt.path);
    setStatus(std::move(next));
}

// Reports changes only, and calls the handler outside the lock so that it may call listenerStatus.
// The status is copied, not moved, because the handler still needs it.
void HookSocketServer::Impl::setStatus(SocketListenerStatus s) {
    {
        std::lock_guard lock(statusMutex);
        if (status == s) return;
        status = s;
    }
    if (statusHandler) statusHandler(s);
}

void HookSocketServer::Impl::closeListener() {
    if (listenFd >= 0) closeFd(listenFd);
    listenFd = -1;
    listening = false;
    // Clears any waiting time, so the loop may bind again at once if no listener has replaced this
    // one.
    nextRetry = Steady::time_point{};
}

// Does nothing before start has given a handler. An open descriptor is not enough: if the path was
// deleted or replaced, alive is 1 but exists is 0, and new clients could not reach this socket, so
// it is bound afresh. A failed listener is retried here without waiting for nextRetry.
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

// If the response cannot be encoded, the connection is closed without an answer, so the hook is
// not left waiting.
void HookSocketServer::Impl::sendResponse(const PendingPermission& p, const HookResponse& response) {
    const auto bytes = encodeHookResponse(response);
    if (bytes) {
        debugLog("[HookSocket] Response: " + response.decision + " for " +
                 utf8::firstCodePoints(p.sessionId, 8));
        sendAll(p.clientSocket, *bytes);
    }
    closeFd(p.clientSocket);
}

// The path for answers by session. It closes the descriptor on each way out, and it asks for a
// pending socket error first so that a broken connection is logged as such and not written to.
void HookSocketServer::Impl::sendToSocket(PendingPermission p, const HookResponse& response) {
    const int fd = p.clientSocket;
    const auto bytes = encodeHookResponse(response);
    if (!bytes) {
        debugLog("[Socket] ⚠️ Failed to encode response JSON");
        closeFd(fd);
        return;
    }
    debugLog("[Socket] Sending " + response.decision + " to fd=" + std::to_string(fd) +
             " toolUseId=" + utf8::firstCodePoints(p.toolUseId, 12));
    const int err = pendingSocketError(fd);
    if (err != 0) {
        debugLog("[Socket] ❌ Socket invalid (error=" + std::to_string(err) +
                 ") for fd=" + std::to_string(fd) + ", skipping write");
        debugLog("[HookSocket] Socket invalid for toolUseId " + utf8::firstCodePoints(p.toolUseId, 12) +
                 ", skipping write");
    } else {
        const long written = sendAll(fd, *bytes);
        // The count is logged as it comes, so a failed write shows as -1. The request has already
        // left the table and is not put back.
        debugLog("[Socket] ✅ Written " + std::to_string(written) + " bytes to fd=" + std::to_string(fd));
    }
    closeFd(fd);
}

}  // namespace kh
