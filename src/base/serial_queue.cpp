/*
 * Runs posted jobs one after another on a worker thread, and hands functions to a Qt object's
 * thread through its event loop. post() appends under the mutex and wakes the worker, which takes
 * one job and runs it unlocked. The destructor sets a flag under the same mutex, and the worker
 * returns only when that flag is set and the deque is empty.
 */
#include "base/serial_queue.h"

#include "base/debug_log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <pthread.h>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace kh {

struct SerialQueue::Impl {
    std::string name;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread worker;

    void run() {
        // Linux refuses thread names longer than 15 bytes plus the terminator, so a longer one is
        // cut.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        for (;;) {
            // Declared inside the loop, so what a job captured is released before the worker waits
            // for the next one.
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (jobs.empty()) return;  // stopping and nothing left
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // An exception escaping the thread's function would end the process through
            // std::terminate; caught here, it costs only this job.
            try {
                job();
            } catch (const std::exception& e) {
                debugLog("[SerialQueue " + name + "] job failed: " + e.what());
            } catch (...) {
                debugLog("[SerialQueue " + name + "] job failed");
            }
        }
    }
};

SerialQueue::SerialQueue(std::string name) : d_(std::make_unique<Impl>()) {
    d_->name = std::move(name);
    d_->worker = std::thread([impl = d_.get()] { impl->run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(d_->mutex);
        d_->stopping = true;
    }
    d_->cv.notify_one();
    if (d_->worker.joinable()) {
        if (d_->worker.get_id() == std::this_thread::get_id())
            d_->worker.detach();
        else
            d_->worker.join();
    }
}

void SerialQueue::post(std::function<void()> job) {
    if (!job) return;
    {
        std::lock_guard lock(d_->mutex);
        d_->jobs.push_back(std::move(job));
    }
    d_->cv.notify_one();
}

void SerialQueue::drain() {
    if (d_->worker.get_id() == std::this_thread::get_id()) return;  // would wait for itself
    std::promise<void> done;
    auto future = done.get_future();
    // Jobs run in FIFO order, so once this marker runs, those queued before it have finished.
    post([&done] { done.set_value(); });
    future.wait();
}

const std::string& SerialQueue::name() const {
    return d_->name;
}

void postTo(QObject* context, std::function<void()> fn) {
    if (!context || !fn) return;
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

void postToMain(std::function<void()> fn) {
    // Without an application object instance() is null, and postTo() then drops fn.
    postTo(QCoreApplication::instance(), std::move(fn));
}

}  // namespace kh
