// The local-socket helper on real Unix sockets: what an existing path may be replaced, the mode,
// peers of another user (a child process that drops to "nobody"), a peer that never reads, a
// peer that has gone away, and the client's time-outs.
#include "base/local_socket.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// A socket file left behind by a listener that has gone away.
void leaveStaleSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << errno;
    ::close(fd);
}

struct ExistingCase {
    const char* name;
    std::function<void(const std::string& path, const fs::path& dir)> plant;  // empty: nothing there
    bool replaced;
};

TEST(LocalSocket, AnExistingPathIsReplacedOnlyWhenItIsAStaleSocketOfOurs) {
    const bool root = ::geteuid() == 0;
    const std::vector<ExistingCase> table = {
        {"nothing there", {}, true},
        {"stale socket of ours", [](const std::string& p, const fs::path&) { leaveStaleSocket(p); }, true},
        {"regular file", [](const std::string& p, const fs::path&) { std::ofstream(p) << "keep"; }, false},
        {"link to a file",
         [](const std::string& p, const fs::path& d) {
             std::ofstream(d / "target") << "keep";
             fs::create_symlink(d / "target", p);
         },
         false},
        {"link to a stale socket of ours",
         [](const std::string& p, const fs::path& d) {
             leaveStaleSocket((d / "real.sock").string());
             fs::create_symlink(d / "real.sock", p);
         },
         false},
        {"folder", [](const std::string& p, const fs::path&) { fs::create_directory(p); }, false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = (dir.path() / "kh.sock").string();
        if (c.plant) c.plant(path, dir.path());
        struct stat before {};
        const bool existed = ::lstat(path.c_str(), &before) == 0;
        ListeningSocket s = listenLocalSocket(path);
        if (c.replaced) {
            ASSERT_TRUE(s.ok()) << s.error;
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_TRUE(s.identity.valid);
            EXPECT_EQ(LocalSocketIdentity::of(path), s.identity);
            EXPECT_NE(::fcntl(s.fd, F_GETFD) & FD_CLOEXEC, 0);
            EXPECT_NE(::fcntl(s.fd, F_GETFL) & O_NONBLOCK, 0);
            ::close(s.fd);
        } else {
            EXPECT_FALSE(s.ok());
            EXPECT_EQ(s.failure, ListeningSocket::Failure::notOurs);
            EXPECT_EQ(s.error, "Refusing to replace " + path + ": it is not a socket of this user");
            struct stat after {};
            ASSERT_TRUE(existed);
            ASSERT_EQ(::lstat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);  // left exactly as it was
        }
        // Nothing of the private bind folder is left behind.
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".kh-socket."), std::string::npos);
    }
    if (root) {
        // Another user's socket is never taken over, also by root.
        test::TempDir dir;
        const std::string path = (dir.path() / "kh.sock").string();
        leaveStaleSocket(path);
        ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0);
        const ListeningSocket s = listenLocalSocket(path);
        EXPECT_EQ(s.failure, ListeningSocket::Failure::notOurs);
        EXPECT_EQ(LocalSocketIdentity::of(path).uid, kNobody);
    }
}

TEST(LocalSocket, PathsThatDoNotFitAreRefused) {
    const std::string tooLong = "/tmp/" + std::string(120, 'x') + ".sock";
    EXPECT_EQ(listenLocalSocket(tooLong).failure, ListeningSocket::Failure::badPath);
    EXPECT_EQ(connectLocalSocket(tooLong, 100ms).failure, LocalConnection::Failure::badPath);
    EXPECT_EQ(listenLocalSocket("").failure, ListeningSocket::Failure::badPath);
}

// A listener with one connected client.
struct ListenerWithClient {
    test::TempDir dir;
    std::string path = (dir.path() / "kh.sock").string();
    ListeningSocket listener = listenLocalSocket(path);
    LocalConnection client;
    int server = -1;

    bool open(std::chrono::milliseconds clientTimeout = 2000ms) {
        if (!listener.ok()) return false;
        client = connectLocalSocket(path, clientTimeout);
        if (!client.ok()) return false;
        pollfd p{listener.fd, POLLIN, 0};
        ::poll(&p, 1, 5000);
        const AcceptedPeer peer = acceptLocalPeer(listener.fd);
        server = peer.fd;
        return server >= 0;
    }
    ~ListenerWithClient() {
        for (int fd : {server, client.fd, listener.fd})
            if (fd >= 0) ::close(fd);
    }
};

TEST(LocalSocket, ARoundTripBetweenClientAndServerOfTheSameUser) {
    ListenerWithClient p;
    ASSERT_TRUE(p.open()) << p.listener.error << " " << p.client.errorNumber;
    EXPECT_NE(::fcntl(p.client.fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(sendAllLocal(p.client.fd, "ping\n", 1s), 5);
    char buf[16] = {};
    pollfd w{p.server, POLLIN, 0};
    ASSERT_EQ(::poll(&w, 1, 5000), 1);
    EXPECT_EQ(::read(p.server, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "ping\n");
    // The client's receive waits no longer than its time-out on a server that says nothing.
    ListenerWithClient quiet;
    ASSERT_TRUE(quiet.open(200ms));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(::recv(quiet.client.fd, buf, sizeof buf, 0), 0);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(LocalSocket, APeerThatNeverReadsDoesNotHoldTheSenderPastItsLimit) {
    ListenerWithClient p;
    ASSERT_TRUE(p.open());
    const std::string big(16u << 20, 'x');  // far more than the socket buffers hold
    const auto start = std::chrono::steady_clock::now();
    const long sent = sendAllLocal(p.server, big, 200ms);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GT(sent, 0);
    EXPECT_LT(static_cast<std::size_t>(sent), big.size());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(LocalSocket, ASendAfterThePeerClosedFailsWithoutSigpipe) {
    // SIGPIPE at its default would end this process; the send must report the error instead.
    const auto old = std::signal(SIGPIPE, SIG_DFL);
    ListenerWithClient p;
    ASSERT_TRUE(p.open());
    ::close(p.client.fd);
    p.client.fd = -1;
    EXPECT_EQ(sendAllLocal(p.server, "after the close", 1s), -1);
    EXPECT_EQ(errno, EPIPE);
    std::signal(SIGPIPE, old);
}

TEST(LocalSocket, RemovesItsPathOnlyWhileItIsStillItsOwn) {
    test::TempDir dir;
    const std::string path = (dir.path() / "kh.sock").string();
    ListeningSocket first = listenLocalSocket(path);
    ASSERT_TRUE(first.ok());
    ::close(first.fd);                                 // gone without removing its file: a stale socket
    fs::create_hard_link(path, dir.path() / "kept");   // its inode number is not handed out again
    ListeningSocket second = listenLocalSocket(path);  // replaces the stale file
    ASSERT_TRUE(second.ok()) << second.error;
    EXPECT_FALSE(removeLocalSocket(path, first.identity));
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(path)));
    EXPECT_TRUE(removeLocalSocket(path, second.identity));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_EQ(connectLocalSocket(path, 100ms).failure, LocalConnection::Failure::connect);
    ::close(second.fd);
}

// Whoever listens on a path keeps it: a second listener (here a second process, as a second
// application would be) is told the path is in use and takes it only once nobody answers there.
TEST(LocalSocket, ALiveSocketIsKeptByItsListenerAndAStaleOneIsTaken) {
    struct Case {
        const char* name;
        int backlogFill;   // connections left waiting in the holder's backlog
        bool holderAlive;  // false: the holder ended and left its file
        bool takenAfter;   // the second listener gets the path
    };
    const std::vector<Case> table = {
        {"live holder", 0, true, false},
        {"live holder with a full backlog", 8, true, false},
        {"holder gone, file left", 0, false, true},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = (dir.path() / "kh.sock").string();
        int ready[2];
        int done[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(done), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            ListeningSocket l = listenLocalSocket(path, 1);
            if (!l.ok()) ::_exit(1);
            (void)::write(ready[1], "r", 1);
            char ch;
            (void)::read(done[0], &ch, 1);  // holds the socket, never accepting, until told
            ::_exit(0);
        }
        char ch;
        ASSERT_EQ(::read(ready[0], &ch, 1), 1);
        std::vector<int> waiting;
        for (int i = 0; i < c.backlogFill; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            waiting.push_back(fd);
        }
        const LocalSocketIdentity before = LocalSocketIdentity::of(path);
        if (!c.holderAlive) {
            (void)::write(done[1], "d", 1);
            ::waitpid(holder, nullptr, 0);
        }
        EXPECT_EQ(localSocketAnswers(path), c.holderAlive);
        ListeningSocket second = listenLocalSocket(path);
        if (c.takenAfter) {
            ASSERT_TRUE(second.ok()) << second.error;
            LocalConnection client = connectLocalSocket(path, 1s);
            EXPECT_TRUE(client.ok());
            if (client.ok()) ::close(client.fd);
            ::close(second.fd);
        } else {
            EXPECT_FALSE(second.ok());
            EXPECT_EQ(second.failure, ListeningSocket::Failure::inUse);
            EXPECT_EQ(second.error, "Not replacing " + path + ": another process is listening on it");
            EXPECT_EQ(LocalSocketIdentity::of(path), before);  // the holder's file, untouched
            // The holder still gets its connections.
            LocalConnection client = connectLocalSocket(path, 200ms);
            EXPECT_TRUE(client.ok() || client.errorNumber == EAGAIN) << client.errorNumber;
            if (client.ok()) ::close(client.fd);
            (void)::write(done[1], "d", 1);
            ::waitpid(holder, nullptr, 0);
            // Once the holder has gone, the path is free to take.
            ListeningSocket later = listenLocalSocket(path);
            EXPECT_TRUE(later.ok()) << later.error;
            if (later.ok()) ::close(later.fd);
        }
        for (int fd : waiting)
            ::close(fd);
        for (int fd : {ready[0], ready[1], done[0], done[1]})
            ::close(fd);
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".kh-socket."), std::string::npos);
    }
}

// Out of descriptors, the accept loop waits instead of spinning on the readable listener, and
// serves again once descriptors are back. (Nothing but plain calls runs while they are used up:
// the sanitisers' own checks may need a descriptor.)
TEST(LocalSocket, ServePausesWhileOutOfDescriptors) {
    test::TempDir dir;
    const std::string path = (dir.path() / "kh.sock").string();
    ListeningSocket l = listenLocalSocket(path);
    ASSERT_TRUE(l.ok()) << l.error;
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);  // made now, connected later
    ASSERT_GE(client, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    WakeEvent stop;
    std::atomic<int> served{0};
    std::thread server([&] { serveLocalSocket(l.fd, stop, [&](UniqueFd) { ++served; }); });
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(probe + 8);
    std::vector<int> filler;
    filler.reserve(64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // From here until the limit is restored: descriptors used up, then a connection waiting.
    for (int fd; (fd = ::dup(0)) >= 0;)
        filler.push_back(fd);
    const int exhausted = errno;
    const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    timespec cpu0{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    timespec span{1, 500'000'000};  // a spinning loop would burn this whole span
    while (::nanosleep(&span, &span) != 0) {
    }
    timespec cpu1{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const int servedMeanwhile = served.load();
    for (int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);

    EXPECT_EQ(exhausted, EMFILE);
    EXPECT_EQ(connected, 0);
    const double cpu = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    EXPECT_LT(cpu, 0.5) << "CPU seconds while out of descriptors";
    EXPECT_EQ(servedMeanwhile, 0);
    EXPECT_TRUE([&] {
        for (int i = 0; i < 500 && served.load() == 0; ++i)
            std::this_thread::sleep_for(10ms);
        return served.load() == 1;
    }());
    stop.notify();
    server.join();
    ::close(client);
    ::close(l.fd);
}

// A folder under /tmp that "nobody" may enter and write in.
struct SharedFolder {
    std::string path;
    SharedFolder() {
        char tmpl[] = "/tmp/kh-local-socket.XXXXXX";
        path = ::mkdtemp(tmpl);
        ::chmod(path.c_str(), 01777);
    }
    ~SharedFolder() { fs::remove_all(path); }
};

// Runs `body` in a child process as "nobody"; the child's exit status.
pid_t startAsNobody(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(90);
        ::_exit(body());
    }
    return pid;
}

int exitStatus(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LocalSocket, ConnectionsFromAnotherUserAreRefusedBothWays) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    SharedFolder shared;

    // Our listener: a client running as "nobody" is closed at accept.
    const std::string ours = shared.path + "/ours.sock";
    ListeningSocket listener = listenLocalSocket(ours);
    ASSERT_TRUE(listener.ok()) << listener.error;
    ASSERT_EQ(::chmod(ours.c_str(), 0666), 0);  // only so the other user can reach it at all
    const pid_t client = startAsNobody([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, ours.c_str(), sizeof addr.sun_path - 1);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : 1;
    });
    EXPECT_EQ(exitStatus(client), 0);
    pollfd p{listener.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    const AcceptedPeer peer = acceptLocalPeer(listener.fd);
    EXPECT_TRUE(peer.refused);
    EXPECT_EQ(peer.fd, -1);
    EXPECT_EQ(peer.uid, kNobody);
    EXPECT_EQ(acceptLocalPeer(listener.fd).errorNumber, EAGAIN);  // nothing else waiting
    ::close(listener.fd);

    // A listener run by "nobody": our client refuses it after connecting.
    const std::string theirs = shared.path + "/theirs.sock";
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t server = startAsNobody([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, theirs.c_str(), sizeof addr.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
            return 1;
        (void)::write(ready[1], "r", 1);
        char c;
        (void)::read(done[0], &c, 1);
        return 0;
    });
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const LocalConnection conn = connectLocalSocket(theirs, 1s);
    EXPECT_FALSE(conn.ok());
    EXPECT_EQ(conn.failure, LocalConnection::Failure::peer);
    EXPECT_EQ(conn.errorNumber, EACCES);
    // Nor may our listener take over the path that user's socket holds.
    EXPECT_EQ(listenLocalSocket(theirs).failure, ListeningSocket::Failure::notOurs);
    (void)::write(done[1], "d", 1);
    EXPECT_EQ(exitStatus(server), 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}

TEST(LocalSocket, ServeHandsOverEachPeerAndEndsWhenStopped) {
    test::TempDir dir;
    const std::string path = (dir.path() / "kh.sock").string();
    ListeningSocket l = listenLocalSocket(path);
    ASSERT_TRUE(l.ok()) << l.error;
    WakeEvent stop;
    std::atomic<int> served{0};
    std::thread server([&] {
        serveLocalSocket(l.fd, stop, [&](UniqueFd peer) {
            sendAllLocal(peer.get(), "hi " + std::to_string(++served) + "\n", 1s);
            shutdownSending(peer.get());  // the client reads its end of file
        });
    });
    for (int i = 1; i <= 2; ++i) {
        LocalConnection c = connectLocalSocket(path, 5s);
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(pendingSocketError(c.fd), 0);
        const LocalReply reply = receiveLocalLine(c.fd, 100);
        EXPECT_EQ(reply.bytes, "hi " + std::to_string(i) + "\n");
        ::close(c.fd);
    }
    stop.notify();
    server.join();  // returns once stopped
    EXPECT_EQ(served.load(), 2);
    EXPECT_NE(::fcntl(l.fd, F_GETFD), -1);  // the caller still owns the listener
    ::close(l.fd);
}

}  // namespace
}  // namespace kh
