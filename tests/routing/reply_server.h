/*
 * Lets a client be tested over a real Unix socket with replies chosen byte for byte. The
 * constructor binds and listens before it starts the thread that runs serve(), so a client can
 * connect as soon as construction returns. serve() stores the request, sends the reply and sets
 * done_ last, which is why a test calls waitDone() before it reads request(). The destructor shuts
 * the listener down to wake a pending accept, then joins the thread.
 */
#pragma once
// A one-connection stand-in wrapper: listens on a Unix socket, reads one request line, answers
// with fixed bytes and closes. Used for replies the real wrapper never gives.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace kh::test {

class ReplyServer {
public:
    ReplyServer(std::string path, std::string reply) : path_(std::move(path)), reply_(std::move(reply)) {
        ::unlink(path_.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~ReplyServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        ::unlink(path_.c_str());
    }
    int connections() const { return connections_; }
    std::string request() const {
        thread_.joinable();
        return request_;
    }
    // Gives up silently after 500 × 5 ms = 2.5 s, so a test still has to check the request itself.
    void waitDone() {
        for (int i = 0; i < 500 && !done_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    void serve() {
        const int c = ::accept(fd_, nullptr, nullptr);
        // Reached when the listener is shut down before any client came; done_ then stays false.
        if (c < 0) return;
        ++connections_;
        // The one-second limit keeps a client that sends no line feed from blocking the join in
        // the destructor.
        timeval tv{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string got;
        char buf[4096];
        while (got.find('\n') == std::string::npos) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        request_ = got;
        std::size_t off = 0;
        // A send may take only part of a long reply, so the offset moves on by what was accepted.
        // A client that hangs up early ends the loop.
        while (off < reply_.size()) {
            const ssize_t n = ::send(c, reply_.data() + off, reply_.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        ::close(c);
        done_ = true;
    }

    std::string path_, reply_, request_;
    int fd_ = -1;
    std::atomic<int> connections_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace kh::test
