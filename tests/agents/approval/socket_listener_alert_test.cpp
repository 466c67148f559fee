// The notification about an agent socket whose path something else holds: once per episode,
// with the path, what holds it and whose it is.

#include "agents/approval/socket_listener_alert.h"
#include "l10n/app_l10n.h"
#include "platform/fake/fake_notifier.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

SocketListenerStatus taken(SocketPathHolder::Kind kind, std::uint32_t uid, const std::string& user) {
    SocketListenerStatus s;
    s.state = SocketListenerStatus::State::pathTaken;
    s.path = "/tmp/moorpanel-claude.sock";
    s.holder = SocketPathHolder{kind, uid, user};
    s.error = "Refusing to replace /tmp/moorpanel-claude.sock: it is not a socket of this user";
    return s;
}

TEST(SocketListenerAlert, PostsOncePerEpisodeWithPathAndHolder) {
    AppL10n::setTablesForTesting(AppL10n::Tables{});  // the keys themselves
    FakeNotifier notifier;
    SocketListenerAlert alert(&notifier, "Claude Code");
    SocketListenerStatus listening;
    listening.state = SocketListenerStatus::State::listening;
    listening.path = "/tmp/moorpanel-claude.sock";

    alert.update(listening);
    EXPECT_TRUE(notifier.posted.empty());
    alert.update(taken(SocketPathHolder::Kind::socket, 1001, "bob"));
    ASSERT_EQ(notifier.posted.size(), 1u);
    EXPECT_EQ(notifier.posted[0].title, "Claude Code 连接被占用");
    EXPECT_EQ(
        notifier.posted[0].body,
        "路径 /tmp/moorpanel-claude.sock 已被占用：套接字，属于用户 bob（uid 1001）。在它移除之前将收不到 "
        "Claude Code 的事件；KestreliaHost 会定时重试。");
    // The retries that find the same holder post nothing more.
    alert.update(taken(SocketPathHolder::Kind::socket, 1001, "bob"));
    EXPECT_EQ(notifier.posted.size(), 1u);
    // Something else there now: told again; an unknown user is named as such.
    alert.update(taken(SocketPathHolder::Kind::file, 4242, ""));
    ASSERT_EQ(notifier.posted.size(), 2u);
    EXPECT_NE(notifier.posted[1].body.find("文件，属于用户 未知用户（uid 4242）"), std::string::npos);
    // Listening again ends the episode; a new one is told again.
    alert.update(listening);
    EXPECT_EQ(alert.status().state, SocketListenerStatus::State::listening);
    alert.update(taken(SocketPathHolder::Kind::file, 4242, ""));
    EXPECT_EQ(notifier.posted.size(), 3u);
    AppL10n::setTablesForTesting(std::nullopt);

    SocketListenerAlert silent(nullptr, "Codex");
    silent.update(taken(SocketPathHolder::Kind::folder, 0, "root"));
    EXPECT_EQ(silent.status().holder->kind, SocketPathHolder::Kind::folder);
}

}  // namespace
}  // namespace kh
