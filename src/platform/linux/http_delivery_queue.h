#pragma once
// Delivery of small reports over the HTTP port, one at a time in the order they were posted: a
// transient failure (no answer, time-out, 429 or 5xx) is tried again after a pause, a few times;
// anything else ends that report. The queue is bounded (the oldest report gives way) and lives in
// memory only. Destroying the queue cancels the transfer in flight and sends nothing more.

#include "platform/http_client.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace kh {

class HttpDeliveryQueue {
public:
    struct Options {
        std::size_t capacity = 200;
        int attempts = 3;
        std::chrono::milliseconds retryDelay{30'000};
    };

    HttpDeliveryQueue(std::shared_ptr<HttpClient> http, Options options);
    explicit HttpDeliveryQueue(std::shared_ptr<HttpClient> http);
    ~HttpDeliveryQueue();
    HttpDeliveryQueue(const HttpDeliveryQueue&) = delete;
    HttpDeliveryQueue& operator=(const HttpDeliveryQueue&) = delete;

    void post(HttpRequest request);
    // Drops every report not yet delivered (the one in flight is not tried again).
    void clear();
    // For tests: reports not yet delivered.
    std::size_t pending() const;

    struct State;  // shared with the sending coroutine, which may outlive the queue

private:
    std::shared_ptr<State> state_;
};

}  // namespace kh
