#pragma once
// A named serial queue: one worker thread running posted jobs in FIFO order.
// Results go back to the main thread with postToMain().

#include <functional>
#include <memory>
#include <string>

class QObject;

namespace kh {

class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    ~SerialQueue();  // finishes the queued jobs, then joins the worker
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> job);
    // Blocks until every job posted before this call has run (tests, shutdown).
    void drain();
    // For tests: the name it was made with.
    const std::string& name() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Runs fn on the thread of `context` (the main thread when context is the application) via a
// queued call. Safe from any thread; dropped when context is destroyed first.
void postTo(QObject* context, std::function<void()> fn);
void postToMain(std::function<void()> fn);

}  // namespace kh
