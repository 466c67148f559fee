/*
 * Supplies wall time, monotonic time and timers, either from the system through Qt or from a fake
 * clock that moves only when told. Clock::instance() returns the clock set by setInstance, else
 * one shared system clock. SystemClock keeps its QTimers on the thread of its context object and
 * runs callbacks there, so that thread needs a running event loop. FakeClock holds its timers in a
 * queue ordered by deadline and runs due callbacks inside advance(), on the calling thread.
 */
#include "base/clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

namespace kh {

namespace {

// QTimer-based clock. Timers live on the thread that owns `ctx_`; calls from other threads are
// forwarded there with queued calls, which keeps start and cancel in the order they were made.
class SystemClock final : public Clock {
public:
    SystemClock() = default;
    ~SystemClock() override {
        std::lock_guard lock(mutex_);
        for (auto& [id, t] : timers_)
            delete t;
        timers_.clear();
    }

    WallTime now() const override { return std::chrono::system_clock::now(); }
    MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }

    TimerId singleShot(Millis delay, std::function<void()> fn) override {
        return start(delay, std::move(fn), false);
    }
    TimerId repeating(Millis interval, std::function<void()> fn) override {
        return start(interval, std::move(fn), true);
    }

    void cancel(TimerId id) override {
        // Looks the timer up by id when it runs, so an id that already fired or was cancelled is
        // simply ignored.
        auto doCancel = [this, id] {
            QTimer* t = nullptr;
            {
                std::lock_guard lock(mutex_);
                auto it = timers_.find(id);
                if (it == timers_.end()) return;
                t = it->second;
                timers_.erase(it);
            }
            t->stop();
            // Not a plain delete: a callback may cancel its own timer, and that QTimer is still
            // emitting its signal at this point.
            t->deleteLater();
        };
        // From another thread the cancel is only queued, so the callback may still run after
        // cancel() has returned.
        if (QThread::currentThread() == ctx_.thread())
            doCancel();
        else
            QMetaObject::invokeMethod(&ctx_, doCancel, Qt::QueuedConnection);
    }

    QObject* context() { return &ctx_; }

private:
    TimerId start(Millis delay, std::function<void()> fn, bool repeat) {
        // Taken here and not in `create`, so a caller on another thread gets its id at once,
        // before the QTimer exists.
        const TimerId id = next_.fetch_add(1);
        if (delay.count() < 0) delay = Millis{0};
        if (repeat && delay.count() == 0) delay = Millis{1};
        auto create = [this, id, delay, fn = std::move(fn), repeat]() mutable {
            auto* t = new QTimer(&ctx_);
            t->setSingleShot(!repeat);
            t->setTimerType(Qt::PreciseTimer);
            // QTimer takes an int, so longer delays are cut to 2147483647 ms, a little under 25
            // days.
            t->setInterval(static_cast<int>(std::min<long long>(delay.count(), INT32_MAX)));
            auto shared = std::make_shared<std::function<void()>>(std::move(fn));
            QObject::connect(t, &QTimer::timeout, &ctx_, [this, id, t, shared, repeat] {
                if (!repeat) {
                    {
                        std::lock_guard lock(mutex_);
                        if (timers_.erase(id) == 0) return;  // cancelled meanwhile
                    }
                    t->deleteLater();
                }
                auto keep = shared;  // the callback may cancel its own timer
                (*keep)();
            });
            {
                std::lock_guard lock(mutex_);
                // Must be in the map before the timer fires: a single shot that does not find its
                // id there takes itself for cancelled and skips the callback.
                timers_[id] = t;
            }
            t->start();
        };
        if (QThread::currentThread() == ctx_.thread())
            create();
        else
            QMetaObject::invokeMethod(&ctx_, std::move(create), Qt::QueuedConnection);
        return id;
    }

    QObject ctx_;
    std::mutex mutex_;
    std::unordered_map<TimerId, QTimer*> timers_;
    std::atomic<TimerId> next_{1};
};

// Not owned: whoever installs a clock keeps it alive while it is in use. Null means the system
// clock.
std::atomic<Clock*> g_installed{nullptr};

Clock& systemInstance() {
    // Never destroyed: timers may still be referenced while the process exits.
    static SystemClock* clock = [] {
        auto* c = new SystemClock;
        // The first caller may be a worker thread without an event loop, where timers would never
        // fire, so the context moves to the application's thread. This comes before any timer
        // exists; without an application object it stays on the calling thread.
        if (auto* app = QCoreApplication::instance(); app && app->thread() != QThread::currentThread())
            c->context()->moveToThread(app->thread());
        return c;
    }();
    return *clock;
}

}  // namespace

Clock& Clock::instance() {
    if (Clock* c = g_installed.load(std::memory_order_acquire)) return *c;
    return systemInstance();
}

void Clock::setInstance(Clock* clock) {
    g_installed.store(clock, std::memory_order_release);
}

// Separate from instance(): its timers belong to the calling thread and are deleted along with the
// clock.
std::unique_ptr<Clock> makeSystemClock() {
    return std::make_unique<SystemClock>();
}

// ---------------------------------------------------------------------------------------------

struct FakeClock::Impl {
    struct Timer {
        TimerId id;
        Millis interval;
        bool repeat;
        std::shared_ptr<std::function<void()>> fn;
    };
    using Key = std::pair<MonoTime, std::uint64_t>;  // deadline, creation order

    mutable std::mutex mutex;
    WallTime wall;
    MonoTime mono{std::chrono::hours(1)};
    // `queue` and `index` describe the same timers and change together under the mutex; `index`
    // finds the queue key for an id. The id in the key makes timers with equal deadlines run in
    // creation order.
    std::map<Key, Timer> queue;
    std::unordered_map<TimerId, Key> index;
    TimerId nextId = 1;

    TimerId add(Millis delay, std::function<void()> fn, bool repeat) {
        std::lock_guard lock(mutex);
        if (delay.count() < 0) delay = Millis{0};
        // With an interval of 0 a repeating timer would stay due at the same moment, and advance()
        // would never end.
        if (repeat && delay.count() == 0) delay = Millis{1};
        const TimerId id = nextId++;
        Key key{mono + delay, id};
        queue.emplace(key, Timer{id, delay, repeat, std::make_shared<std::function<void()>>(std::move(fn))});
        index.emplace(id, key);
        return id;
    }
};

FakeClock::FakeClock(WallTime start) : d_(std::make_unique<Impl>()) {
    d_->wall = start;
}

FakeClock::~FakeClock() {
    Clock* self = this;
    // Uninstalls this clock only if it is the installed one; another clock set since then stays.
    g_installed.compare_exchange_strong(self, nullptr);
}

WallTime FakeClock::now() const {
    std::lock_guard lock(d_->mutex);
    return d_->wall;
}

MonoTime FakeClock::monotonic() const {
    std::lock_guard lock(d_->mutex);
    return d_->mono;
}

TimerId FakeClock::singleShot(Millis delay, std::function<void()> fn) {
    return d_->add(delay, std::move(fn), false);
}
TimerId FakeClock::repeating(Millis interval, std::function<void()> fn) {
    return d_->add(interval, std::move(fn), true);
}

void FakeClock::cancel(TimerId id) {
    std::lock_guard lock(d_->mutex);
    auto it = d_->index.find(id);
    if (it == d_->index.end()) return;
    d_->queue.erase(it->second);
    d_->index.erase(it);
}

// Steps from deadline to deadline, so each callback sees its own due time. With a repeating 10 ms
// timer and a single shot at 25 ms, advance(30 ms) runs callbacks at 10, 20, 25 and 30. Timers
// added by a callback run too if they fall due by the target. The mutex is free during callbacks,
// so they may start and cancel timers.
void FakeClock::advance(Millis by) {
    MonoTime target;
    {
        std::lock_guard lock(d_->mutex);
        target = d_->mono + std::max(by, Millis{0});
    }
    for (;;) {
        std::shared_ptr<std::function<void()>> fn;
        {
            std::lock_guard lock(d_->mutex);
            if (d_->queue.empty() || d_->queue.begin()->first.first > target) break;
            auto node = d_->queue.extract(d_->queue.begin());
            Impl::Timer timer = std::move(node.mapped());
            const MonoTime due = node.key().first;
            if (due > d_->mono) {
                d_->wall += std::chrono::duration_cast<WallTime::duration>(due - d_->mono);
                d_->mono = due;
            }
            fn = timer.fn;
            if (timer.repeat) {
                // Counted from the deadline, so repeats do not drift. Queued again before the
                // callback runs, so the callback can cancel its own timer.
                Impl::Key key{due + timer.interval, node.key().second};
                d_->index[timer.id] = key;
                d_->queue.emplace(key, std::move(timer));
            } else {
                d_->index.erase(timer.id);
            }
        }
        (*fn)();
    }
    std::lock_guard lock(d_->mutex);
    // A callback may itself have called advance() and passed this target; time then stays where it
    // is and does not go back.
    if (target > d_->mono) {
        d_->wall += std::chrono::duration_cast<WallTime::duration>(target - d_->mono);
        d_->mono = target;
    }
}

// Shifts wall time alone; deadlines follow monotonic time, so no timer fires earlier or later.
void FakeClock::setWall(WallTime t) {
    std::lock_guard lock(d_->mutex);
    d_->wall = t;
}

std::size_t FakeClock::pendingTimers() const {
    std::lock_guard lock(d_->mutex);
    return d_->queue.size();
}

}  // namespace kh
