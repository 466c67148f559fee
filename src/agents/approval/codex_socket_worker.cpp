/*
 * Serves the hook script's local socket from one thread of its own. A connection is accepted, read
 * until its request line ends or time runs out, then parsed and offered to the onLine handler,
 * which decides whether it is closed or held open for a reply. Public methods do not touch
 * connections themselves: they queue a job and wake the loop, so sockets and maps belong to the
 * worker thread and need no lock. Handlers run on that thread too. Destruction queues the closing
 * of all sockets, then lets the loop end and joins it.
 */
#include "agents/approval/codex_socket_worker.h"

#include "agents/hooks/hook_socket_detail.h"
#include "base/debug_log.h"
#include "base/fd_io.h"
#include "base/json_util.h"
#include "base/local_socket.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kh {

std::optional<nlohmann::json> parseCodexRequestLine(std::string_view buffer) {
    const auto nl = buffer.find('\n');
    // Without a line feed the request is incomplete and refused, even if the text so far is valid
    // JSON. Whatever follows the first line feed is ignored.
    if (nl == std::string_view::npos) return std::nullopt;
    auto decoded = json::decodeObject(buffer.substr(0, nl));
    if (!decoded.value || !decoded.value->is_object()) return std::nullopt;
    const auto& obj = *decoded.value;
    const auto schema = obj.find("hook_schema");
    // Compared as a double, so 2 and 2.0 both pass, while the string "2" does not.
    if (schema == obj.end() || !schema->is_number() || schema->get<double>() != 2.0) return std::nullopt;
    const auto sid = obj.find("session_id");
    if (sid == obj.end() || !sid->is_string() || sid->get<std::string>().empty()) return std::nullopt;
    return std::move(decoded.value);
}

// Only `jobs` and `stopping` are shared under `m`, and `listening` is atomic; the connection state
// is used by the worker thread alone. `opt` and `handlers` are set before the thread starts.
struct CodexSocketWorker::Impl {
    using SteadyTime = std::chrono::steady_clock::time_point;
    struct Reading {
        int fd = -1;
        std::string buffer;
        SteadyTime deadline;  // the silence limit or the overall deadline, whichever is first
        // Fixed when the connection is accepted; new data can move `deadline` but not this.
        SteadyTime finalDeadline;
        SteadyTime lastData;
    };

    Options opt;
    Handlers handlers;
    WakeEvent wake;
    int listenFd = -1;
    LocalSocketIdentity identity;
    std::atomic<bool> listening{false};
    std::mutex m;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread thread;
    std::map<std::uint64_t, Reading> reading;
    // A connection keeps its id when it moves here from `reading`. Callers name connections by id,
    // not by descriptor, because the system hands out closed descriptor numbers again.
    std::map<std::uint64_t, int> held;
    std::uint64_t nextId = 1;
    hooksocket::AcceptBackoff acceptBackoff;
    DroppedConnectionLog busyDrops{"[CodexApproval]"};  // dropped for want of a read slot

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(m);
            jobs.push_back(std::move(job));
        }
        wake.notify();
    }

    void runJobs() {
        // Consumed before the queue is taken: a job posted after the swap then leaves a fresh
        // wake-up behind. The other way round, its wake-up could be swallowed and the job left
        // waiting.
        wake.consume();
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(m);
            // The jobs run outside the lock, so a job may itself call post() without a deadlock.
            now.swap(jobs);
        }
        for (auto& j : now)
            j();
    }

    void acceptAll() {
        while (true) {
            const auto peer = acceptLocalPeer(listenFd);
            if (peer.refused) {
                debugLog("[CodexApproval] Dropped a connection of another user");
                continue;
            }
            const int fd = peer.fd;
            // Reached when no connection is waiting as well as on real errors. The modulo keeps
            // the log short: pauses 1, 101 and 201 write a line, those between do not.
            if (fd < 0) {
                // EAGAIN: none waiting. Out of descriptors: pause, the queue keeps them meanwhile.
                if (acceptBackoff.failed(peer.errorNumber, std::chrono::steady_clock::now()) &&
                    acceptBackoff.pauses() % 100 == 1)
                    debugLog("[CodexApproval] Accept failed (errno " + std::to_string(peer.errorNumber) +
                             "); accepting paused");
                return;
            }
            acceptBackoff.succeeded();
            // Only connections still being read count towards the limit; held ones do not.
            if (reading.size() >= opt.maxReading) dropIdlest();
            const auto now = std::chrono::steady_clock::now();
            const auto final = now + opt.readDeadline;
            reading[nextId++] = Reading{fd, {}, std::min(now + opt.readSilence, final), final, now};
        }
    }

    // Makes room for a new connection: the reader that has been silent for longest goes.
    void dropIdlest() {
        auto victim = reading.end();
        // A linear search for the oldest `lastData`; on a tie the lower id, accepted earlier,
        // goes.
        for (auto it = reading.begin(); it != reading.end(); ++it)
            if (victim == reading.end() || it->second.lastData < victim->second.lastData) victim = it;
        if (victim == reading.end()) return;
        busyDrops.dropped(std::chrono::steady_clock::now());  // a flood writes one line a second
        closeFd(victim->second.fd);
        reading.erase(victim);
    }

    // Reads what is there; true when the line is complete (line feed, size bound, close or error).
    bool readSome(Reading& r) {
        // Also guards the subtraction below: the size is unsigned, and a buffer over the bound
        // would make the remaining room wrap to a huge number.
        if (r.buffer.find('\n') != std::string::npos || r.buffer.size() >= opt.maxLineBytes) return true;
        const DrainResult got = readAvailable(r.fd, r.buffer, opt.maxLineBytes - r.buffer.size(), true, 8192);
        if (got.bytes > 0) {
            r.lastData = std::chrono::steady_clock::now();
            // With 2 s of silence allowed and 5 s overall, data at second 1 moves the deadline to
            // 3, and data at second 4 moves it to min(6, 5) = 5. A peer that trickles bytes cannot
            // stay past the overall limit.
            r.deadline = std::min(r.lastData + opt.readSilence, r.finalDeadline);
        }
        // Any end but "would block" counts as finished; finish() then judges by parsing whether a
        // usable line arrived.
        return got.end != DrainEnd::wouldBlock;
    }

    // Also called when the deadline passes, so a partial line ends up here and is reported as
    // invalid.
    void finish(std::uint64_t id) {
        Reading r = std::move(reading[id]);
        reading.erase(id);
        auto line = parseCodexRequestLine(r.buffer);
        if (!line) {
            if (handlers.onInvalid) handlers.onInvalid();
            closeFd(r.fd);
            return;
        }
        // The count passed excludes this connection. A handler may call send() for this id at
        // once: that is only queued, and runs after the descriptor has been stored in `held`.
        const bool hold = handlers.onLine && handlers.onLine(id, std::move(*line), held.size());
        if (hold)
            held[id] = r.fd;
        else
            closeFd(r.fd);
    }

    // A held connection is readable: bytes after the request line are read and dropped (so a
    // stray byte never keeps the poll loop spinning); only end of file or an error ends it.
    void watchHeld(std::uint64_t id) {
        const int fd = held[id];
        if (discardAvailable(fd).end == DrainEnd::wouldBlock) return;
        closeFd(fd);
        held.erase(id);
        // Tells the owner that the peer ended the connection. Closing through close(), send() or
        // closeAll() does not call this.
        if (handlers.onClosed) handlers.onClosed(id);
    }

    void loop() {
        PollSet fds;
        // Runs parallel to `fds`: entry i says what descriptor i is, so both must be cleared and
        // filled together.
        std::vector<std::pair<int, std::uint64_t>> who;  // 0 wake, 1 listen, 2 reading, 3 held
        while (true) {
            {
                std::lock_guard lock(m);
                // Waits for an empty queue as well, so that the closeAll job queued by the
                // destructor is still run.
                if (stopping && jobs.empty()) break;
            }
            fds.clear();
            who.clear();
            fds.add(wake.fd());
            who.push_back({0, 0});
            auto now = std::chrono::steady_clock::now();
            int timeout = -1;
            if (listenFd >= 0 && !acceptBackoff.paused(now)) {
                fds.add(listenFd);
                who.push_back({1, 0});
            } else if (listenFd >= 0) {
                // While accepting is paused the listener is left out of the poll, or a waiting
                // connection would wake the loop again and again. The cast drops fractions, hence
                // the 1 added: 1.4 ms left becomes 2, not 1, and the loop does not wake too early.
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(acceptBackoff.resumeAt() - now)
                        .count() +
                    1;
                timeout = static_cast<int>(std::max<long long>(0, left));
            }
            for (const auto& [id, r] : reading) {
                fds.add(r.fd);
                who.push_back({2, id});
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(r.deadline - now).count();
                const int ms = static_cast<int>(std::max<long long>(0, left));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
            if (const auto due = busyDrops.dueAt(); due != DroppedConnectionLog::Steady::time_point::max()) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
                const int ms = static_cast<int>(std::max<long long>(0, left));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
            // Held connections add no timeout: they stay until answered, closed or left by the
            // peer.
            for (const auto& [id, fd] : held) {
                fds.add(fd);
                who.push_back({3, id});
            }
            const int rc = fds.wait(timeout);
            if (rc < 0) break;
            for (std::size_t i = 0; rc > 0 && i < fds.size(); ++i) {
                if (!fds.any(i)) continue;
                // An earlier step of this same pass may have removed the connection, such as a job
                // that closed it or an accept that dropped the idlest reader, so the id is looked
                // up again before use.
                const auto [kind, id] = who[i];
                if (kind == 0)
                    runJobs();
                else if (kind == 1)
                    acceptAll();
                else if (kind == 2 && reading.count(id) && readSome(reading[id]))
                    finish(id);
                else if (kind == 3 && held.count(id))
                    watchHeld(id);
            }
            now = std::chrono::steady_clock::now();
            // Collected first, because finish() erases from `reading` and would invalidate the
            // iterator of a loop over it.
            std::vector<std::uint64_t> late;
            for (const auto& [id, r] : reading)
                if (r.deadline <= now) late.push_back(id);
            for (const auto id : late)
                finish(id);
            busyDrops.flush(now);
        }
    }

    void closeAll() {
        for (auto& [id, r] : reading)
            closeFd(r.fd);
        for (auto& [id, fd] : held)
            closeFd(fd);
        reading.clear();
        held.clear();
        // The listener can be absent, if start() was not called or its bind failed; the socket
        // file is then left alone.
        if (listenFd >= 0) {
            closeFd(listenFd);
            if (identity.valid) removeLocalSocket(opt.path, identity);
            listenFd = -1;
        }
    }
};

CodexSocketWorker::CodexSocketWorker(Options options, Handlers handlers) : d_(std::make_unique<Impl>()) {
    d_->opt = std::move(options);
    d_->handlers = std::move(handlers);
    // Started last, since the loop reads the options and handlers without a lock.
    d_->thread = std::thread([d = d_.get()] { d->loop(); });
}

CodexSocketWorker::~CodexSocketWorker() {
    // Queued behind the jobs already posted, so replies sent just before destruction still go out
    // first.
    d_->post([d = d_.get()] { d->closeAll(); });
    {
        std::lock_guard lock(d_->m);
        d_->stopping = true;
    }
    // An empty job, posted only to wake the loop after `stopping` is set; otherwise it could sleep
    // in the poll and the join would not return.
    d_->post([] {});
    d_->thread.join();
}

void CodexSocketWorker::start(std::function<void(const ListeningSocket&)> done) {
    d_->post([d = d_.get(), done = std::move(done)] {
        // A repeated start while listening does nothing, and `done` is not called for it.
        if (d->listenFd >= 0) return;
        auto bound = listenLocalSocket(d->opt.path, d->opt.backlog);
        if (bound.ok()) {
            d->listenFd = bound.fd;
            d->identity = bound.identity;
            d->listening = true;
        }
        // Called on the worker thread, for a failed bind as well; `listening` is already set by
        // then if it succeeded.
        if (done) done(bound);
    });
}

void CodexSocketWorker::send(std::uint64_t connection, std::string bytes, bool closeAfter) {
    d_->post([d = d_.get(), connection, bytes = std::move(bytes), closeAfter] {
        const auto it = d->held.find(connection);
        if (it == d->held.end()) return;  // the script already went away: nothing to write to
        // Runs on the worker thread, so a peer that is slow to read delays the other connections,
        // for which the 500 ms limit is there.
        sendAllLocal(it->second, bytes, std::chrono::milliseconds(500));
        if (closeAfter) {
            closeFd(it->second);
            d->held.erase(it);
        }
    });
}

void CodexSocketWorker::close(std::uint64_t connection) {
    d_->post([d = d_.get(), connection] {
        const auto it = d->held.find(connection);
        if (it == d->held.end()) return;
        closeFd(it->second);
        d->held.erase(it);
    });
}

void CodexSocketWorker::drain() {
    std::promise<void> done;
    auto f = done.get_future();
    // Jobs run in order, so once this one has run, all those posted before it have too. Must not
    // be called from a handler: the worker would wait for itself. Capturing `done` by reference
    // works because this frame stays until the wait ends.
    d_->post([&done] { done.set_value(); });
    f.wait();
}

bool CodexSocketWorker::isListening() const {
    return d_->listening;
}

}  // namespace kh
