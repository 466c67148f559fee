#pragma once
// One running application per user: the first start holds a lock file and listens on a private
// socket (0600, same-user peers only) in the runtime folder; a later start finds the lock taken,
// asks the running one over that socket to bring its window forward, and ends. The request is one
// line "activate"; the running one answers "ok" once it has handled it. The toggle command
// ("kestreliahost --toggle-recording", bound to a key in the desktop's shortcut settings where no
// global shortcut can be taken) sends the line "toggle-recording" the same way, without the lock.

#include "app/toggle_command.h"

#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QLockFile;
class QSocketNotifier;

namespace kh {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,            // this process is the one instance (listening when the socket could be made)
        activatedOther,     // another instance runs and has brought its window forward
        otherNotAnswering,  // another instance holds the lock but did not answer in time
    };

    // `dir`: the folder of the lock and the socket (made 0700 when missing).
    explicit SingleInstance(std::filesystem::path dir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/KestreliaHost, or the cache folder when there is no runtime folder.
    static std::filesystem::path defaultDir();

    // Takes the instance lock, or asks the holder to activate, waiting at most `wait` for it to
    // answer (it may still be starting). Needs a Qt application object for the listening side.
    Role claim(std::chrono::milliseconds wait = std::chrono::seconds(10));

    // Runs on the main thread for every activation request of a later start.
    std::function<void()> onActivationRequest;
    // Runs on the main thread for every toggle command (start or stop a dictation).
    std::function<void()> onToggleRecordingRequest;

    using CommandResult = ToggleResult;
    // Sends the toggle command to the instance listening in `dir` and waits at most `wait` for its
    // answer. Does not take the lock and never starts anything.
    static CommandResult sendToggleRecording(const std::filesystem::path& dir,
                                             std::chrono::milliseconds wait = std::chrono::seconds(2));

    const std::filesystem::path& socketPath() const { return socketPath_; }
    bool listening() const { return listenFd_ >= 0; }

private:
    struct Peer;
    bool askRunningInstance(std::chrono::milliseconds wait);
    void listen();
    void acceptPending();
    void readPeer(int fd);
    void dropPeer(int fd);

    std::filesystem::path dir_;
    std::filesystem::path socketPath_;
    std::unique_ptr<QLockFile> lock_;
    int listenFd_ = -1;
    struct Identity;
    std::unique_ptr<Identity> identity_;
    QSocketNotifier* listenNotifier_ = nullptr;
    std::map<int, std::unique_ptr<Peer>> peers_;
};

}  // namespace kh
