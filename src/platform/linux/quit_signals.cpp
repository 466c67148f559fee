#include "platform/quit_signals.h"

#include "base/debug_log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace kh {

namespace {

// The handler only writes the signal's number to this pipe (async-signal-safe); the event loop
// reads it and quits.
int wakeFds[2] = {-1, -1};
volatile std::sig_atomic_t received = 0;

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int signal) {
    if (received != 0) {
        // Asked again while quitting: stop now, the way the signal stops a process.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    received = signal;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &byte, 1);
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
    }
    return "a signal";
}

}  // namespace

void quitOnTerminationSignals() {
    if (wakeFds[0] >= 0) return;
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        debugLog("[App] cannot watch for termination signals; a signal ends the process at once");
        return;
    }
    auto* notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char byte = 0;
        int signal = 0;
        while (::read(wakeFds[0], &byte, 1) == 1)
            signal = byte;
        if (signal == 0) return;
        debugLog(std::string("[App] ") + signalName(signal) + " received; quitting");
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) {
        // A signal the starter chose to ignore (nohup) stays ignored.
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace kh
