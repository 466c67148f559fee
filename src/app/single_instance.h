#pragma once
// One running application per user and per data folder: the first start holds a lock file and
// listens on a private socket (0600, same-user peers only) in the runtime folder, and holds a
// second lock in the data folder whose note names that socket; a later start finds either lock
// taken, asks the running one over its socket to bring its window forward, and ends. So two
// sessions of one user with different runtime folders still run one instance on one set of files.
// The request is one line "activate"; the running one answers "ok" once it has handled it. The
// toggle command ("kestreliahost --toggle-recording", bound to a key in the desktop's shortcut
// settings where no global shortcut can be taken) sends the line "toggle-recording" the same way,
// without the locks.
//
// Every lock is flock and an owner file at once (FileLock), so starts with and without flock meet.
// The data folder's lock is two (InstanceLock): a stand-in in this user's cache folder named by the
// data folder's device and inode, which every start takes, and the folder's own where it can be
// had, so a start that finds the folder read-only, or without flock, still meets every other. An
// error that lasts through the tries (I/O, a lost reply) ends the start with that error, never as
// "already running". Where neither can be had, a start gives way to an instance that answers on
// its session's socket, else runs and tells the user that the run is unprotected (a file problem
// of the data lock). A link where the socket goes is removed, not followed, by the holder of the
// session's lock.
//
// The socket keeps at most kMaxPeers connections waiting for their line (2 s each); a further one
// makes the one waiting longest give way, and an accept that fails for want of descriptors pauses
// accepting (50 ms, doubling up to 1 s) instead of leaving the notifier firing.

#include "app/toggle_command.h"
#include "base/local_socket.h"

#include <QObject>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

namespace kh {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,            // this process is the one instance (listening when the socket could be made)
        activatedOther,     // another instance runs and has brought its window forward
        otherNotAnswering,  // another instance holds the lock but did not answer in time
        lockUnavailable,    // an error (I/O, a lost reply) lasted: whether another runs is not known
    };

    // Connections waiting for their request line at one time.
    static constexpr std::size_t kMaxPeers = 8;

    // `dir`: the folder of the lock and the socket (made 0700 when missing). `dataDir`: the data
    // folder whose lock makes one instance per data folder (AppPaths::dataDir() when empty).
    explicit SingleInstance(std::filesystem::path dir, QObject* parent = nullptr);
    SingleInstance(std::filesystem::path dir, std::filesystem::path dataDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/KestreliaHost, or the cache folder when there is no runtime folder.
    static std::filesystem::path defaultDir();
    // The data folder's lock file (its note is the holder's socket path).
    static std::filesystem::path dataLockFile(const std::filesystem::path& dataDir);

    // Takes the instance lock, or asks the holder to activate, waiting at most `wait` for it to
    // answer (it may still be starting). Needs a Qt application object for the listening side.
    Role claim(std::chrono::milliseconds wait = std::chrono::seconds(10));

    // Runs on the main thread for every activation request of a later start.
    std::function<void()> onActivationRequest;
    // Runs on the main thread for every toggle command (start or stop a dictation), with the time
    // that run of the command started (the time it reached this instance when its request names none,
    // or names a time still to come).
    std::function<void(MonoTime started)> onToggleRecordingRequest;
    // Whether a request has reached the socket and not yet its callback: a connection still to be
    // accepted or read, or a toggle request read and not yet delivered.
    bool requestWaiting() const;

    // Why the lock could not be taken, after `lockUnavailable`.
    const std::string& refusal() const { return refusal_; }
    const std::filesystem::path& socketPath() const { return socketPath_; }
    bool listening() const { return listenFd_ >= 0; }
    std::size_t waitingPeers() const { return peers_.size(); }
    bool acceptingPaused() const { return acceptPaused_; }

private:
    struct Peer;
    struct Locks;
    // The data folder is in use by the holder of `lock`: asked at the socket its note names.
    Role giveWayAtDataLock(const std::filesystem::path& lock, std::chrono::milliseconds wait);
    bool askRunningInstance(const std::function<std::string()>& socketPath, std::chrono::milliseconds wait);
    void listen();
    void acceptPending();
    void resumeAccepting();
    bool serve(int fd, const std::string& line);
    void readPeer(int fd);
    void dropPeer(int fd);

    std::filesystem::path dir_;
    std::filesystem::path dataDir_;
    std::filesystem::path socketPath_;
    std::unique_ptr<Locks> locks_;
    std::string refusal_;
    int listenFd_ = -1;
    struct Identity;
    std::unique_ptr<Identity> identity_;
    QSocketNotifier* listenNotifier_ = nullptr;
    AcceptPause acceptPause_;
    bool acceptPaused_ = false;
    std::map<int, std::unique_ptr<Peer>> peers_;
    std::uint64_t nextPeerOrder_ = 0;
    int togglesToDeliver_ = 0;
};

}  // namespace kh
