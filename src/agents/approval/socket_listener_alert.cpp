/*
 * Turns listener status updates into notifications without repeating one for an unchanged holder.
 * update stores the status, compares its holder with announced_ (the last one announced) and, when
 * they differ, posts the text that notificationFor builds. Only a listening status clears
 * announced_, so the same holder is announced again after that.
 */
#include "agents/approval/socket_listener_alert.h"

#include "l10n/app_l10n.h"

namespace kh {

namespace {

std::string kindText(SocketPathHolder::Kind kind) {
    using K = SocketPathHolder::Kind;
    switch (kind) {
        case K::socket:
            return AppL10n::tr("套接字");
        case K::file:
            return AppL10n::tr("文件");
        case K::folder:
            return AppL10n::tr("文件夹");
        case K::link:
            return AppL10n::tr("符号链接");
        case K::other:
            break;
    }
    return AppL10n::tr("特殊文件");
}

}  // namespace

SocketListenerAlert::SocketListenerAlert(Notifier* notifier, std::string agentName)
    : notifier_(notifier), agentName_(std::move(agentName)) {}

UserNotification SocketListenerAlert::notificationFor(const std::string& agentName,
                                                      const SocketListenerStatus& status) {
    UserNotification n;
    n.title = AppL10n::tr("%@ 连接被占用", agentName);
    // update passes only statuses that have a holder; the fallback lets this static method take
    // one without, where dereferencing the empty optional would be undefined.
    const SocketPathHolder holder = status.holder.value_or(SocketPathHolder{});
    const std::string user = holder.userName.empty() ? AppL10n::tr("未知用户") : holder.userName;
    n.body = AppL10n::tr(
        "路径 %@ 已被占用：%@，属于用户 %@（uid %@）。在它移除之前将收不到 %@ 的事件；KestreliaHost "
        "会定时重试。",
        status.path, kindText(holder.kind), user, std::to_string(holder.uid), agentName);
    return n;
}

void SocketListenerAlert::update(const SocketListenerStatus& status) {
    status_ = status;
    if (status.state != SocketListenerStatus::State::pathTaken || !status.holder) {
        if (status.state == SocketListenerStatus::State::listening) announced_.reset();
        return;
    }
    if (announced_ == status.holder) return;
    // Remembered even with no notifier, and before posting.
    announced_ = status.holder;
    if (notifier_) notifier_->post(notificationFor(agentName_, status));
}

}  // namespace kh
