#pragma once
// Tells the user when an agent socket (the Claude Code hook socket, the Codex approval socket)
// cannot listen because something else holds its path: one notification when that starts (or
// when what holds it changes), naming the path, what is there and whose it is. The server keeps
// trying on its own; nothing more is posted while the path stays taken. Main thread only.

#include "agents/hooks/socket_listener_status.h"
#include "platform/notifier.h"

#include <optional>
#include <string>

namespace kh {

class SocketListenerAlert {
public:
    // `agentName` names whose events cannot arrive ("Claude Code", "Codex"); no notifier: nothing
    // is posted, the status is still followed.
    SocketListenerAlert(Notifier* notifier, std::string agentName);

    void update(const SocketListenerStatus& status);
    const SocketListenerStatus& status() const { return status_; }

    static UserNotification notificationFor(const std::string& agentName, const SocketListenerStatus& status);

private:
    Notifier* notifier_;
    std::string agentName_;
    SocketListenerStatus status_;
    std::optional<SocketPathHolder> announced_;
};

}  // namespace kh
