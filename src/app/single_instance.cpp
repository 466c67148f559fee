#include "app/single_instance.h"

#include "app/toggle_command.h"

#include "base/app_paths.h"
#include "base/debug_log.h"
#include "base/fd_io.h"
#include "base/local_socket.h"

#include <QLockFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace kh {

namespace {

constexpr const char* kRequest = "activate";
constexpr const char* kToggleRequest = "toggle-recording";
constexpr std::size_t kMaxLine = 64;
constexpr std::chrono::milliseconds kPeerSilence{2000};
constexpr std::chrono::milliseconds kRetryStep{100};
constexpr std::chrono::milliseconds kMinAnswerWait{2000};

}  // namespace

struct SingleInstance::Identity {
    LocalSocketIdentity value;
};

struct SingleInstance::Peer {
    UniqueFd fd;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> deadline;
    std::string line;
};

SingleInstance::SingleInstance(std::filesystem::path dir, QObject* parent)
    : QObject(parent),
      dir_(std::move(dir)),
      socketPath_(dir_ / "instance.sock"),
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

SingleInstance::Role SingleInstance::claim(std::chrono::milliseconds wait) {
    if (!AppPaths::ensureDir(dir_)) {
        DebugLog::log("[instance] cannot make " + dir_.string() +
                      " — running without the single-instance check");
        return Role::primary;
    }
    lock_ = std::make_unique<QLockFile>(QString::fromStdString((dir_ / "instance.lock").string()));
    lock_->setStaleLockTime(0);  // stale only when its process is gone, never by age
    if (lock_->tryLock(0)) {
        listen();
        return Role::primary;
    }
    if (lock_->error() != QLockFile::LockFailedError) {
        DebugLog::log("[instance] lock file unusable — running without the single-instance check");
        lock_.reset();
        return Role::primary;
    }
    lock_.reset();
    return askRunningInstance(wait) ? Role::activatedOther : Role::otherNotAnswering;
}

bool SingleInstance::askRunningInstance(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    const std::string request = std::string(kRequest) + "\n";
    do {
        // The running one may still be between taking the lock and listening: try again shortly.
        // The answer may take as long as the running one's current work on its main thread, so
        // the receive waits for the rest of the budget (at least 2 s).
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        LocalConnection connection = connectLocalSocket(socketPath_.string(), std::max(left, kMinAnswerWait));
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

SingleInstance::CommandResult SingleInstance::sendToggleRecording(const std::filesystem::path& dir,
                                                                  std::chrono::milliseconds wait) {
    return sendToggleRequest(dir, wait);
}

void SingleInstance::listen() {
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
        if (accepted.fd < 0) return;
        const int fd = accepted.fd;
        auto peer = std::make_unique<Peer>();
        peer->fd.reset(fd);
        peer->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(peer->notifier.get(), &QSocketNotifier::activated, this, [this, fd] { readPeer(fd); });
        peer->deadline = std::make_unique<QTimer>();
        peer->deadline->setSingleShot(true);
        connect(peer->deadline.get(), &QTimer::timeout, this, [this, fd] { dropPeer(fd); });
        peer->deadline->start(kPeerSilence);
        peers_[fd] = std::move(peer);
    }
}

void SingleInstance::readPeer(int fd) {
    const auto it = peers_.find(fd);
    if (it == peers_.end()) return;
    Peer& peer = *it->second;
    const DrainResult drained = readAvailable(fd, peer.line, kMaxLine - peer.line.size(), true);
    if (drained.end == DrainEnd::wouldBlock) return;
    const std::string line = peer.line.substr(0, peer.line.find('\n'));
    if (drained.end == DrainEnd::newline && line == kRequest) {
        DebugLog::log("[instance] a second start asked to show the window");
        if (onActivationRequest) onActivationRequest();
        sendAllLocal(fd, "ok\n", std::chrono::milliseconds(500));
    } else if (drained.end == DrainEnd::newline && line == kToggleRequest) {
        DebugLog::log("[instance] the toggle command asked to start or stop a dictation");
        // Answered first: the command ends at once, and the toggle runs on a later turn.
        sendAllLocal(fd, "ok\n", std::chrono::milliseconds(500));
        QTimer::singleShot(0, this, [this] {
            if (onToggleRecordingRequest) onToggleRecordingRequest();
        });
    }
    // Anything else (an unknown line, too much text, an early close) is dropped without an answer.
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
