#pragma once
// Runs the event loop until `done()` holds or `limit` passes.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <chrono>

namespace kh::test {

template <typename Pred>
bool waitUntil(Pred done, std::chrono::milliseconds limit = std::chrono::milliseconds{3000}) {
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Does `act`, then waits up to `every` for `done`, again and again until `done` holds or `limit`
// passes: for a click that a window still starting may lose.
template <typename Act, typename Pred>
bool actUntil(Act act, Pred done, std::chrono::milliseconds limit,
              std::chrono::milliseconds every = std::chrono::seconds{5}) {
    QDeadlineTimer deadline(limit);
    do {
        act();
        if (waitUntil(done, every)) return true;
    } while (!deadline.hasExpired());
    return false;
}

// Runs the event loop for `span` (lets queued work and stray events arrive).
inline void spin(std::chrono::milliseconds span) {
    QDeadlineTimer deadline(span);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

}  // namespace kh::test
