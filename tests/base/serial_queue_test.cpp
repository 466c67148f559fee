/*
 * Checks a queue that runs posted jobs in order on one worker thread, and the helpers that hand
 * work to a Qt object's thread. Several tests post jobs that write to local variables by reference
 * and call drain() before reading the results. Work sent to the main thread needs its event loop
 * turned, which spinQueueUntil does.
 */
#include "base/serial_queue.h"
#include "log_redirect.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace kh {
namespace {

template <typename Pred>
bool spinQueueUntil(Pred done) {
    // Gives up after about a second, so a lost callback fails the test instead of hanging it.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(SerialQueue, RunsJobsInOrderOnOneWorkerThread) {
    SerialQueue q("kh.test.order");
    EXPECT_EQ(q.name(), "kh.test.order");
    std::vector<int> seen;  // only the worker touches it until drain() returns
    std::set<std::thread::id> threads;
    for (int i = 0; i < 1000; ++i)
        q.post([&, i] {
            seen.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    q.drain();
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(seen[i], i);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(SerialQueue, PostsFromManyThreadsKeepEachThreadsOrder) {
    SerialQueue q("kh.test.many");
    std::vector<std::pair<int, int>> seen;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                q.post([&, t, i] { seen.emplace_back(t, i); });
        });
    for (auto& p : producers)
        p.join();
    q.drain();
    ASSERT_EQ(seen.size(), 2000u);
    // Starting at -1 makes 0 the first number expected from each producer; a repeated or swapped
    // job breaks the step of one.
    std::vector<int> last(4, -1);
    for (auto [t, i] : seen) {
        EXPECT_EQ(i, last[t] + 1);
        last[t] = i;
    }
}

TEST(SerialQueue, DestructorFinishesQueuedJobs) {
    std::atomic<int> done{0};
    {
        SerialQueue q("kh.test.finish");
        // The sleep keeps the worker busy so that later jobs are still waiting when the destructor
        // starts.
        q.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        for (int i = 0; i < 100; ++i)
            q.post([&] { ++done; });
    }
    EXPECT_EQ(done.load(), 100);
}

TEST(SerialQueue, AThrowingJobDoesNotStopTheQueue) {
    test::LogRedirect log;
    SerialQueue q("kh.test.throw");
    bool after = false;
    q.post([] { throw std::runtime_error("boom"); });
    q.post([&] { after = true; });
    q.drain();
    EXPECT_TRUE(after);
}

TEST(SerialQueue, DrainFromInsideAJobDoesNotDeadlock) {
    SerialQueue q("kh.test.inner");
    bool ran = false;
    q.post([&] {
        // Waiting here for the running job to end would never finish, so drain() must return when
        // called on the worker.
        q.drain();
        ran = true;
    });
    q.drain();
    EXPECT_TRUE(ran);
}

TEST(PostToMain, RunsOnTheMainThread) {
    SerialQueue q("kh.test.main");
    std::atomic<QThread*> ranOn{nullptr};
    q.post([&] { postToMain([&] { ranOn = QThread::currentThread(); }); });
    q.drain();
    ASSERT_TRUE(spinQueueUntil([&] { return ranOn.load() != nullptr; }));
    EXPECT_EQ(ranOn.load(), QCoreApplication::instance()->thread());
}

TEST(PostTo, DroppedWhenTheContextIsGone) {
    auto* context = new QObject;
    bool ran = false, ranOther = false;
    QObject other;
    std::thread([&] {
        postTo(context, [&] { ran = true; });
        postTo(&other, [&] { ranOther = true; });
        postTo(nullptr, [&] { ran = true; });
    }).join();
    // The context dies after the posts and before events are processed; ranOther then shows that
    // the loop has delivered work posted later than the dropped call.
    delete context;
    ASSERT_TRUE(spinQueueUntil([&] { return ranOther; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kh
