#include "agents/hooks/hook_socket_detail.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kh::hooksocket {

std::string prefix(std::string_view s, std::size_t n) {
    if (s.size() <= n) return std::string(s);
    std::size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(s.substr(0, cut));
}

std::string ToolUseIdCache::key(const HookEvent& event) {
    return event.sessionId + ":" + event.tool.value_or("unknown") + ":" + canonicalToolInput(event.toolInput);
}

void ToolUseIdCache::remember(const HookEvent& event) {
    if (!event.toolUseId) return;
    const std::string k = key(event);
    std::lock_guard lock(mutex_);
    if (ids_.size() >= kMaxKeys && !ids_.count(k)) ids_.erase(ids_.begin());
    auto& list = ids_[k];
    list.push_back(*event.toolUseId);
    while (list.size() > kMaxIdsPerKey)
        list.pop_front();
}

std::optional<std::string> ToolUseIdCache::take(const HookEvent& event) {
    const std::string k = key(event);
    std::lock_guard lock(mutex_);
    auto it = ids_.find(k);
    if (it == ids_.end() || it->second.empty()) return std::nullopt;
    std::string id = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) ids_.erase(it);
    return id;
}

void ToolUseIdCache::forget(const HookEvent& event) {
    if (!event.toolUseId) return;
    const std::string start = event.sessionId + ":";
    std::lock_guard lock(mutex_);
    for (auto it = ids_.lower_bound(start);
         it != ids_.end() && it->first.compare(0, start.size(), start) == 0;) {
        auto& list = it->second;
        for (auto e = list.begin(); e != list.end();)
            e = (*e == *event.toolUseId) ? list.erase(e) : std::next(e);
        it = list.empty() ? ids_.erase(it) : std::next(it);
    }
}

void ToolUseIdCache::dropSession(const std::string& sessionId) {
    const std::string start = sessionId + ":";
    std::lock_guard lock(mutex_);
    auto it = ids_.lower_bound(start);
    while (it != ids_.end() && it->first.compare(0, start.size(), start) == 0)
        it = ids_.erase(it);
}

std::size_t ToolUseIdCache::size() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [k, list] : ids_)
        n += list.size();
    return n;
}

SocketIdentity SocketIdentity::of(const std::string& path) {
    struct stat st {};
    SocketIdentity id;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return id;
    id.valid = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.uid = st.st_uid;
    return id;
}

BoundSocket bindPrivateSocket(const std::string& path, int backlog) {
    BoundSocket out;
    sockaddr_un addr{};
    if (path.empty() || path.size() + 16 >= sizeof addr.sun_path) {
        out.error = "Socket path too long: " + path;
        return out;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
            out.error = "Refusing to replace " + path + ": it is not a socket of this user";
            return out;
        }
        ::unlink(path.c_str());
    }
    const auto slash = path.rfind('/');
    std::string tmpl =
        (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/.kh-hook.XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        out.error = "Failed to create socket: " + std::to_string(errno);
        return out;
    }
    const std::string tmpSock = tmpl + "/s";
    auto cleanup = [&] {
        ::unlink(tmpSock.c_str());
        ::rmdir(tmpl.c_str());
    };
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        out.error = "Failed to create socket: " + std::to_string(errno);
        cleanup();
        return out;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, tmpSock.c_str(), tmpSock.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        out.error = "Failed to bind: " + std::to_string(errno);
        ::close(fd);
        cleanup();
        return out;
    }
    ::chmod(tmpSock.c_str(), 0600);
    if (::listen(fd, backlog) != 0) {
        out.error = "Failed to listen: " + std::to_string(errno);
        ::close(fd);
        cleanup();
        return out;
    }
    // rename() never replaces another user's file in a sticky folder, so a path planted in the
    // meantime by someone else makes this fail instead of being taken over.
    if (::rename(tmpSock.c_str(), path.c_str()) != 0) {
        out.error = "Failed to bind: " + std::to_string(errno);
        ::close(fd);
        cleanup();
        return out;
    }
    ::rmdir(tmpl.c_str());
    out.fd = fd;
    out.identity = SocketIdentity::of(path);
    return out;
}

bool peerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

long sendAll(int fd, std::string_view bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
            continue;
        }
        return done == 0 ? -1 : static_cast<long>(done);
    }
    return static_cast<long>(done);
}

}  // namespace kh::hooksocket
