// Descriptor helpers on real pipes, socketpairs and an eventfd: ownership, partial and
// interrupted writes, draining with limits, bounded reads, sends to a gone or stalled peer, and
// waking a poll loop from another thread.
#include "base/fd_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace kh {
namespace {

using namespace std::chrono_literals;

// F_GETFD fails with EBADF for a number that is not open, so this asks without changing anything.
// It judges the number alone: once another open reuses it the answer is true again, so ask right
// after the close.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Owns both ends. The tests pass a to the helpers and use b as the peer; -1 marks an end that the
// destructor must skip.
struct SocketPair {
    int a = -1, b = -1;
    // Non-blocking by default: a drain that empties the socket then gets EAGAIN, where a blocking
    // socket would hang the test.
    explicit SocketPair(bool nonBlocking = true) {
        int sv[2];
        EXPECT_EQ(
            ::socketpair(AF_UNIX, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0) | SOCK_CLOEXEC, 0, sv), 0);
        a = sv[0];
        b = sv[1];
    }
    ~SocketPair() {
        if (a >= 0) ::close(a);
        if (b >= 0) ::close(b);
    }
    void closeB() {
        ::close(b);
        // Without this the destructor would close the number a second time, when it may already
        // belong to another descriptor.
        b = -1;
    }
};

TEST(FdIo, UniqueFdClosesExactlyWhatItHolds) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    {
        UniqueFd a(p[0]);
        UniqueFd b(p[1]);
        UniqueFd moved(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(moved.get(), p[0]);
        moved = std::move(b);  // closes p[0], takes p[1]
        EXPECT_FALSE(isOpen(p[0]));
        EXPECT_TRUE(isOpen(p[1]));
        // After release moved holds nothing, so the end of the block must leave p[1] open.
        const int kept = moved.release();
        EXPECT_EQ(kept, p[1]);
    }
    EXPECT_TRUE(isOpen(p[1]));  // released, so not closed
    UniqueFd again(p[1]);
    again.reset();
    EXPECT_FALSE(isOpen(p[1]));
}

extern "C" void ignoreSignal(int) {}

TEST(FdIo, WriteAllFinishesPartialAndInterruptedWrites) {
    // A pipe holds far less than the payload, so writes block and return short; a signal without
    // SA_RESTART keeps interrupting them.
    struct sigaction sa {};
    // A handler has to be installed, since the default action of SIGUSR1 ends the process.
    sa.sa_handler = ignoreSignal;
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    std::string payload(1 << 20, '\0');
    // The pattern repeats every 251 bytes, which does not divide the 4096-byte reads: a lost or
    // doubled block shifts what follows by 80 bytes (4096 % 251) and the final comparison fails.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 31 % 251);

    std::atomic<bool> done{false};
    // A plain bool is enough, as it is read only after the writer is joined.
    bool ok = false;
    std::thread writer([&] {
        ok = writeAll(p[1], payload);
        done = true;
    });
    std::thread interrupter([&, target = writer.native_handle()] {
        while (!done) {
            ::pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::string got;
    char buf[4096];
    // Counts bytes because end of file never comes here: the write end stays open in this process
    // until the test ends.
    while (got.size() < payload.size()) {
        const long n = readSome(p[0], buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<std::size_t>(n));
        // With full 4096-byte reads this pauses once in sixteen: a total of 65536 gives 0 and
        // sleeps, 69632 gives 4096 and does not. The pauses let the pipe fill, so that the writer
        // blocks again and signals meet it there.
        if (got.size() % (64 * 1024) < 4096) std::this_thread::sleep_for(1ms);  // a slow reader
    }
    interrupter.join();  // ends once the writer is done, before the writer's handle goes away
    writer.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, payload);
    ::close(p[0]);
    ::close(p[1]);
}

TEST(FdIo, ReadAvailableStopsForTheRightReason) {
    struct Case {
        const char* name;
        std::string sent;
        bool closePeer;
        // Limits what one call adds, not the length of the string: with 4, "abcd" is added
        // although out already holds "x".
        std::size_t maxBytes;
        bool stopAtNewline;
        DrainEnd end;
        std::string read;
    };
    // In the row with limit 6 all six bytes are read and the peer is closed, yet the limit is the
    // reason reported. In the line feed row the chunks are "ab" and "\nc", so the byte after the
    // line feed is taken too.
    const std::vector<Case> table = {
        {"nothing more for now", "abc", false, 100, false, DrainEnd::wouldBlock, "abc"},
        {"peer closed", "abc", true, 100, false, DrainEnd::endOfFile, "abc"},
        {"limit reached", "abcdef", false, 4, false, DrainEnd::limit, "abcd"},
        {"limit before end of file", "abcdef", true, 6, false, DrainEnd::limit, "abcdef"},
        {"line complete", "ab\ncd", false, 100, true, DrainEnd::newline, "ab\nc"},  // 2-byte chunks
        {"no line feed yet", "abcd", false, 100, true, DrainEnd::wouldBlock, "abcd"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        SocketPair s;
        ASSERT_EQ(::write(s.b, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        // Bytes already sent stay readable after the close; end of file comes only behind them.
        if (c.closePeer) s.closeB();
        // Text already in the string must survive, and r.bytes must not count it: 3 for "abc",
        // though out is then 4 long.
        std::string out = "x";
        const auto r = readAvailable(s.a, out, c.maxBytes, c.stopAtNewline, 2);
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(out, "x" + c.read);
        EXPECT_EQ(r.bytes, c.read.size());
    }
}

TEST(FdIo, DiscardAvailableDrainsUntilEmptyOrClosed) {
    SocketPair s;
    const std::string junk(100000, 'j');
    // The socket may take only part of the 100000 bytes without blocking, so just a positive count
    // is asked for.
    ASSERT_GT(::write(s.b, junk.data(), junk.size()), 0);
    auto r = discardAvailable(s.a);
    EXPECT_EQ(r.end, DrainEnd::wouldBlock);
    EXPECT_GT(r.bytes, 0u);
    s.closeB();
    EXPECT_EQ(discardAvailable(s.a).end, DrainEnd::endOfFile);
}

TEST(FdIo, ReadAllBoundedAcceptsTheLimitAndRefusesOneByteMore) {
    for (const std::size_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        int p[2];
        ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
        const std::string data(1000 + extra, 'd');
        // Nobody reads yet, so the payload has to fit in the pipe's buffer, as 1001 bytes do. The
        // write end is closed next, or the reader would wait for more instead of finding the end.
        ASSERT_EQ(::write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::close(p[1]);
        const auto r = readAllBounded(p[0], 1000);
        ::close(p[0]);
        EXPECT_EQ(r.ok, extra == 0);
        EXPECT_EQ(r.tooLarge, extra == 1);
        // At 1001 bytes the result is empty, not the first 1000.
        EXPECT_EQ(r.bytes, extra == 0 ? data : std::string());
    }
}

TEST(FdIo, SendToAGonePeerFailsWithoutSigpipe) {
    SocketPair s;
    s.closeB();
    // Cleared so that the EPIPE checked below can only come from this send.
    errno = 0;
    EXPECT_EQ(sendAllWithin(s.a, "hello", 200ms), -1);  // the process is still here: no SIGPIPE
    EXPECT_EQ(errno, EPIPE);
}

TEST(FdIo, SendToAPeerThatNeverReadsStopsAtTheLimit) {
    SocketPair s;
    const std::string big(8 << 20, 'b');
    const auto start = std::chrono::steady_clock::now();
    // A send cut off by the time limit returns the bytes already taken, with ETIMEDOUT in errno,
    // unlike the -1 for a gone peer.
    const long sent = sendAllWithin(s.a, big, 100ms);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<long>(big.size()));
    EXPECT_EQ(errno, ETIMEDOUT);
    // Far above the 100 ms limit, so a loaded machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // it did not wait for ever
}

TEST(FdIo, WakeEventWakesAPollFromAnotherThreadAndConsumeLowersIt) {
    WakeEvent wake;
    ASSERT_TRUE(wake.valid());
    SocketPair quiet;
    PollSet set;
    const auto q = set.add(quiet.a);
    const auto w = set.add(wake.fd());
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        wake.notify();
        wake.notify();  // raising twice needs one consume
    });
    // Counts ready descriptors, not notifications, so it is 1 however many of the two came first.
    EXPECT_EQ(set.wait(-1), 1);
    // Must come before consume: a second notify landing after it would raise the event again, and
    // the wait below would return 1.
    t.join();
    EXPECT_TRUE(set.readable(w));
    EXPECT_FALSE(set.any(q));
    wake.consume();
    EXPECT_EQ(set.wait(0), 0);
    EXPECT_FALSE(set.readable(w));
    quiet.closeB();
    EXPECT_EQ(set.wait(0), 1);
    // A closed peer may show as readable, as hung up or as both, so either is accepted.
    EXPECT_TRUE(set.readable(q) || set.hungUp(q));
    EXPECT_TRUE(waitReadable(quiet.a, 0ms));
}

}  // namespace
}  // namespace kh
