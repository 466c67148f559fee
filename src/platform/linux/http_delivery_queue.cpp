/*
 * Sends posted requests one after another from a single coroutine and repeats those that failed
 * for a passing reason. Posting starts the coroutine when none is running, and it ends once the
 * queue is empty. Both sides share one state object without a lock, so calls and resumptions must
 * stay on one thread.
 */
#include "platform/linux/http_delivery_queue.h"

#include <QCoro/QCoroTimer>

#include <deque>

namespace kh {

struct HttpDeliveryQueue::State {
    std::shared_ptr<HttpClient> http;
    Options options;
    struct Item {
        std::uint64_t id = 0;
        HttpRequest request;
    };
    std::deque<Item> queue;
    std::uint64_t nextId = 0;
    bool running = false;
    bool closed = false;
    CancelToken cancel;
};

namespace {

bool transient(const HttpResponse& r) {
    if (r.error == HttpError::timeout || r.error == HttpError::network) return true;
    return r.error == HttpError::none && (r.status == 429 || r.status >= 500);
}

QCoro::Task<void> drain(std::shared_ptr<HttpDeliveryQueue::State> s) {
    int attempt = 0;
    while (!s->closed && !s->queue.empty()) {
        const std::uint64_t id = s->queue.front().id;
        // Copied, not moved, so the queued original is still there for a retry.
        HttpRequest request = s->queue.front().request;
        request.cancel = s->cancel;
        const HttpResponse response = co_await s->http->send(std::move(request));
        if (s->closed) break;
        // With attempts at 3, the first two transient failures are retried (1 < 3, 2 < 3) and the
        // third ends the report.
        const bool again = transient(response) && ++attempt < s->options.attempts;
        if (!again) {
            attempt = 0;
            // A clear() and post() during the send can put another report in front, which must not
            // be popped unsent.
            if (!s->queue.empty() && s->queue.front().id == id) s->queue.pop_front();
            continue;
        }
        co_await QCoro::sleepFor(s->options.retryDelay);
        if (s->queue.empty() || s->queue.front().id != id) attempt = 0;  // cleared meanwhile
    }
    s->running = false;
}

}  // namespace

HttpDeliveryQueue::HttpDeliveryQueue(std::shared_ptr<HttpClient> http, Options options)
    : state_(std::make_shared<State>()) {
    state_->http = std::move(http);
    state_->options = options;
}

HttpDeliveryQueue::HttpDeliveryQueue(std::shared_ptr<HttpClient> http)
    : HttpDeliveryQueue(std::move(http), Options{}) {}

HttpDeliveryQueue::~HttpDeliveryQueue() {
    state_->closed = true;
    state_->queue.clear();
    state_->cancel.cancel();
}

void HttpDeliveryQueue::post(HttpRequest request) {
    if (!state_->http) return;
    // While a drain runs, the front may be in flight, so eviction starts at index 1; a capacity of
    // 1 can then hold two reports.
    while (state_->queue.size() >= std::max<std::size_t>(state_->options.capacity, 1) &&
           state_->queue.size() > (state_->running ? 1u : 0u))
        state_->queue.erase(state_->queue.begin() + (state_->running ? 1 : 0));
    state_->queue.push_back({++state_->nextId, std::move(request)});
    if (state_->running) return;
    // Set before the call, since drain() starts at once and may finish, resetting the flag, before
    // it returns.
    state_->running = true;
    [[maybe_unused]] auto task = drain(state_);
}

void HttpDeliveryQueue::clear() {
    state_->queue.clear();
}

std::size_t HttpDeliveryQueue::pending() const {
    return state_->queue.size();
}

}  // namespace kh
