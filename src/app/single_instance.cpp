#include "app/single_instance.h"

#include "app/instance_lock.h"
#include "app/toggle_command.h"

#include "base/app_paths.h"
#include "base/debug_log.h"
#include "base/fd_io.h"
#include "base/file_lock.h"
#include "base/local_socket.h"
#include "base/owned_file.h"
#include "base/path_ops.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace kh {

namespace {

constexpr const char* kRequest = "activate";
constexpr std::size_t kMaxLine = 64;
constexpr std::size_t kMaxNote = 4096;
constexpr std::chrono::milliseconds kPeerSilence{2000};
constexpr std::chrono::milliseconds kRetryStep{100};
constexpr std::chrono::milliseconds kMinAnswerWait{2000};

// The socket path in a data lock's note: its first line.
std::string socketPathInNote(const std::filesystem::path& lockFile) {
    const auto note = FileLock::readNote(lockFile, kMaxNote);
    if (!note) return {};
    return note->substr(0, note->find('\n'));
}

}  // namespace

struct SingleInstance::Identity {
    LocalSocketIdentity value;
};

struct SingleInstance::Locks {
    FileLock runtime;   // in the runtime folder (or its fallback): one instance per session
    InstanceLock data;  // of the data folder: one instance per set of files
};

struct SingleInstance::Peer {
    UniqueFd fd;
    std::uint64_t order = 0;  // accepted order: the lowest has waited longest
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> deadline;
    std::string line;
};

SingleInstance::SingleInstance(std::filesystem::path dir, QObject* parent)
    : SingleInstance(std::move(dir), {}, parent) {}

SingleInstance::SingleInstance(std::filesystem::path dir, std::filesystem::path dataDir, QObject* parent)
    : QObject(parent),
      dir_(std::move(dir)),
      dataDir_(dataDir.empty() ? AppPaths::dataDir() : std::move(dataDir)),
      socketPath_(dir_ / "instance.sock"),
      locks_(std::make_unique<Locks>()),
      identity_(std::make_unique<Identity>()) {}

SingleInstance::~SingleInstance() {
    peers_.clear();
    delete listenNotifier_;
    if (listenFd_ >= 0) {
        removeLocalSocket(socketPath_.string(), identity_->value);
        closeFd(listenFd_);
    }
}

std::filesystem::path SingleInstance::defaultDir() {
    return instanceDir();
}

std::filesystem::path SingleInstance::dataLockFile(const std::filesystem::path& dataDir) {
    return dataDir / "instance.lock";
}

SingleInstance::Role SingleInstance::claim(std::chrono::milliseconds wait) {
    // The session's lock: a later start of this session asks the holder over this folder's socket.
    if (!AppPaths::ensureDir(dir_)) {
        DebugLog::log("[instance] cannot make " + dir_.string() + " — only the data folder's lock applies");
    } else {
        locks_->runtime = FileLock::tryLock(dir_ / "instance.lock");
        if (locks_->runtime.state() == FileLock::State::held) {
            locks_->runtime = FileLock();
            const std::string path = socketPath_.string();
            return askRunningInstance([path] { return path; }, wait) ? Role::activatedOther
                                                                     : Role::otherNotAnswering;
        }
        if (locks_->runtime.state() == FileLock::State::failed)
            DebugLog::log("[instance] lock file unusable (" + locks_->runtime.error() +
                          ") — only the data folder's lock applies");
        else if (!locks_->runtime.flockProblem().empty())
            DebugLog::log("[instance] " + FileLock::ownerFile(dir_ / "instance.lock").string() +
                          " stands in for the lock (" + locks_->runtime.flockProblem() + ")");
    }
    // The data folder's locks: an instance of another session (another runtime folder) on the same
    // files is asked at the socket its note names.
    if (!AppPaths::ensureDir(dataDir_)) DebugLog::log("[instance] cannot make " + dataDir_.string());
    locks_->data = InstanceLock::take(dataDir_);
    switch (locks_->data.outcome()) {
        case InstanceLock::Outcome::held: {
            const std::filesystem::path heldAt = locks_->data.heldAt();  // kept past the locks' release
            return giveWayAtDataLock(heldAt, wait);
        }
        case InstanceLock::Outcome::refused:
            locks_->runtime = FileLock();
            refusal_ = locks_->data.problem();
            return Role::lockUnavailable;
        case InstanceLock::Outcome::acquired:
            locks_->data.writeNote(socketPath_.string() + "\n");
            break;
        case InstanceLock::Outcome::unprotected:
            // Nothing keeps a later start off these files. Without this session's lock either, one
            // that answers on this session's socket is there first: it is brought forward instead.
            if (!locks_->runtime.locked() && localSocketAnswers(socketPath_.string())) {
                const std::string path = socketPath_.string();
                return askRunningInstance([path] { return path; }, wait) ? Role::activatedOther
                                                                         : Role::otherNotAnswering;
            }
            DebugLog::log("[instance] running without a lock on the data folder (" + locks_->data.problem() +
                          ")");
            OwnedFileProblems::report(
                {dataLockFile(dataDir_), OwnedFileProblem::Kind::unlockable, {}, locks_->data.problem()});
            break;
    }
    listen();
    return Role::primary;
}

SingleInstance::Role SingleInstance::giveWayAtDataLock(const std::filesystem::path& lock,
                                                       std::chrono::milliseconds wait) {
    locks_->data = InstanceLock();
    locks_->runtime = FileLock();
    return askRunningInstance([lock] { return socketPathInNote(lock); }, wait) ? Role::activatedOther
                                                                               : Role::otherNotAnswering;
}

bool SingleInstance::askRunningInstance(const std::function<std::string()>& socketPath,
                                        std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    const std::string request = std::string(kRequest) + "\n";
    do {
        // The running one may still be between taking the lock and listening: try again shortly.
        // The answer may take as long as the running one's current work on its main thread, so
        // the receive waits for the rest of the budget (at least 2 s).
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const std::string path = socketPath();
        LocalConnection connection;
        if (!path.empty()) connection = connectLocalSocket(path, std::max(left, kMinAnswerWait));
        if (connection.ok()) {
            UniqueFd fd(connection.fd);
            if (sendAllLocal(fd.get(), request, std::chrono::milliseconds(1000)) ==
                static_cast<long>(request.size())) {
                const LocalReply reply = receiveLocalLine(fd.get(), kMaxLine);
                if (reply.failure == LocalReply::Failure::none && reply.bytes == "ok\n") return true;
            }
            return false;
        }
        if (connection.failure == LocalConnection::Failure::peer) return false;  // another user's
        std::this_thread::sleep_for(kRetryStep);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

void SingleInstance::listen() {
    // A link where the socket goes is never followed. While this session's lock is ours no other
    // instance listens there, and the folder is private: the link itself (not what it names) is
    // removed.
    if (locks_->runtime.locked() && pathInfo(socketPath_).type == PathInfo::Type::symlink) {
        std::error_code ec;
        std::filesystem::remove(socketPath_, ec);
        DebugLog::log("[instance] " + socketPath_.string() + " was a link; " +
                      (ec ? "could not remove it: " + ec.message() : std::string("removed it")));
    }
    ListeningSocket socket = listenLocalSocket(socketPath_.string(), 4);
    if (!socket.ok()) {
        DebugLog::log("[instance] cannot listen on " + socketPath_.string() + ": " + socket.error);
        return;
    }
    listenFd_ = socket.fd;
    identity_->value = socket.identity;
    listenNotifier_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read);
    connect(listenNotifier_, &QSocketNotifier::activated, this, [this] { acceptPending(); });
}

void SingleInstance::acceptPending() {
    for (;;) {
        const AcceptedPeer accepted = acceptLocalPeer(listenFd_);
        if (accepted.refused) {
            DebugLog::log("[instance] refused a connection of user " + std::to_string(accepted.uid));
            continue;
        }
        if (accepted.fd < 0) {
            // Out of descriptors: the connection stays queued and the socket readable, so the
            // notifier would fire again at once. Pause it; accepting resumes after the wait.
            if (acceptPause_.failed(accepted.errorNumber, AcceptPause::Steady::now())) {
                if (acceptPause_.pauses() % 100 == 1)
                    DebugLog::log("[instance] accept failed (errno " + std::to_string(accepted.errorNumber) +
                                  "); accepting paused");
                acceptPaused_ = true;
                listenNotifier_->setEnabled(false);
                QTimer::singleShot(acceptPause_.wait(), this, [this] { resumeAccepting(); });
            }
            return;
        }
        acceptPause_.succeeded();
        const int fd = accepted.fd;
        // A start that wrote its line before it was accepted is answered at once, without a slot.
        std::string early;
        const DrainResult drained = readAvailable(fd, early, kMaxLine, true);
        if (drained.end != DrainEnd::wouldBlock) {
            serve(fd, drained.end == DrainEnd::newline ? early.substr(0, early.find('\n')) : std::string());
            closeFd(fd);
            continue;
        }
        if (peers_.size() >= kMaxPeers) {
            // All slots taken: the connection waiting longest gives way.
            auto oldest = std::min_element(peers_.begin(), peers_.end(), [](const auto& a, const auto& b) {
                return a.second->order < b.second->order;
            });
            dropPeer(oldest->first);
        }
        auto peer = std::make_unique<Peer>();
        peer->fd.reset(fd);
        peer->order = nextPeerOrder_++;
        peer->line = std::move(early);
        peer->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(peer->notifier.get(), &QSocketNotifier::activated, this, [this, fd] { readPeer(fd); });
        peer->deadline = std::make_unique<QTimer>();
        peer->deadline->setSingleShot(true);
        connect(peer->deadline.get(), &QTimer::timeout, this, [this, fd] { dropPeer(fd); });
        peer->deadline->start(kPeerSilence);
        peers_[fd] = std::move(peer);
    }
}

void SingleInstance::resumeAccepting() {
    if (!listenNotifier_) return;
    acceptPaused_ = false;
    listenNotifier_->setEnabled(true);
    acceptPending();
}

bool SingleInstance::serve(int fd, const std::string& line) {
    if (line == kRequest) {
        DebugLog::log("[instance] a second start asked to show the window");
        if (onActivationRequest) onActivationRequest();
        sendAllLocal(fd, "ok\n", std::chrono::milliseconds(500));
        return true;
    }
    if (const auto toggle = parseToggleRequestLine(line)) {
        DebugLog::log("[instance] the toggle command asked to start or stop a dictation");
        const MonoTime now = std::chrono::steady_clock::now();
        const MonoTime started = std::min(toggle->started.value_or(now), now);
        // Answered first: the command ends at once, and the toggle runs on a later turn.
        sendAllLocal(fd, "ok\n", std::chrono::milliseconds(500));
        ++togglesToDeliver_;
        QTimer::singleShot(0, this, [this, started] {
            --togglesToDeliver_;
            if (onToggleRecordingRequest) onToggleRecordingRequest(started);
        });
        return true;
    }
    // Anything else (an unknown line, too much text, an early close) is dropped without an answer.
    return false;
}

bool SingleInstance::requestWaiting() const {
    if (togglesToDeliver_ > 0 || !peers_.empty()) return true;
    return listenFd_ >= 0 && !acceptPaused_ && waitReadable(listenFd_, std::chrono::milliseconds(0));
}

void SingleInstance::readPeer(int fd) {
    const auto it = peers_.find(fd);
    if (it == peers_.end()) return;
    Peer& peer = *it->second;
    const DrainResult drained = readAvailable(fd, peer.line, kMaxLine - peer.line.size(), true);
    if (drained.end == DrainEnd::wouldBlock) return;
    serve(fd, drained.end == DrainEnd::newline ? peer.line.substr(0, peer.line.find('\n')) : std::string());
    dropPeer(fd);
}

void SingleInstance::dropPeer(int fd) {
    const auto it = peers_.find(fd);
    if (it == peers_.end()) return;
    // Deleted later: this may run inside the notifier's or the timer's own signal.
    it->second->notifier->setEnabled(false);
    it->second->notifier.release()->deleteLater();
    it->second->deadline->stop();
    it->second->deadline.release()->deleteLater();
    peers_.erase(it);
}

}  // namespace kh
