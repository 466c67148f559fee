// A small program for quit_signals_test: changes a setting, says "ready" and runs its event loop
// until it is asked to stop. The setting reaches the file only when the process quits the
// ordinary way (the store writes 150 ms after a change, or when it is destroyed).

#include "base/settings.h"
#include "platform/quit_signals.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    QCoreApplication app(argc, argv);
    kh::quitOnTerminationSignals();
    kh::SettingsStore store(argv[1]);
    store.set("madeJustBeforeTheEnd", true);
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
