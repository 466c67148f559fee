// Process entry: the tray application with its main window. With "--ui-test-headless" and no
// display it renders offscreen with the software scene graph, so snapshots work anywhere. Only one
// instance runs per user: a second start brings the running one's window forward and ends.
// "kestreliahost --toggle-recording" starts or stops a dictation in the running instance and ends
// at once (the command a desktop shortcut runs where the application cannot take a global key).

#include "app/desktop_ports.h"
#include "app/info_switches.h"
#include "app/kestrelia_host_app.h"
#include "app/single_instance.h"
#include "app/toggle_command.h"
#include "app/ui_test_flags.h"
#include "asr/local/bench_server.h"
#include "base/app_paths.h"
#include "l10n/qt_translations.h"
#include "platform/input_session.h"
#include "platform/login_item.h"
#include "platform/quit_signals.h"

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

bool hasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

bool hasArgument(int argc, char** argv, const char* wanted) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], wanted) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Run directly, the application program answers these the same way, before anything starts.
    if (const int status = kh::answerInfoSwitches(argc, argv); status >= 0) return status;
    if (hasArgument(argc, argv, "--toggle-recording")) return kh::runToggleCommand();
    const kh::UITestFlags& flags = kh::UITestFlags::process();
    if (flags.isHeadless && !hasDisplay()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // In a Wayland session our own windows stay on Xwayland when it is there: the overlay panels
    // place themselves and stay on top, which native Wayland windows cannot ask for.
    const char* x11 = std::getenv("DISPLAY");
    const char* sessionType = std::getenv("XDG_SESSION_TYPE");
    if (!std::getenv("QT_QPA_PLATFORM") && x11 && *x11 && sessionType &&
        std::strcmp(sessionType, "wayland") == 0)
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!hasDisplay() && !(platform && *platform)) {
        // Without a graphical session Qt would abort; say what is missing instead.
        std::fprintf(stderr,
                     "kestreliahost: no graphical session (DISPLAY or WAYLAND_DISPLAY is not set).\n"
                     "Start it from a desktop session, or use --ui-test-headless for an offscreen run.\n");
        return 1;
    }
    if (platform && std::strncmp(platform, "offscreen", 9) == 0) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KestreliaHost"));
    QApplication::setApplicationVersion(QStringLiteral(KH_APP_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("kestreliahost"));
    // A tray application: closing the window never ends the process; only "退出" does.
    QApplication::setQuitOnLastWindowClosed(false);
    // Logging out or Ctrl+C quits as "退出" does: what waits to be written is written.
    kh::quitOnTerminationSignals();

    // Before anything writes there: the data, recordings and models folders are private (0700).
    kh::AppPaths::ensurePrivateDataFolders();
    kh::SingleInstance instance(kh::SingleInstance::defaultDir());
    switch (instance.claim()) {
        case kh::SingleInstance::Role::activatedOther:
            std::fprintf(stderr, "kestreliahost: already running; its window was brought forward.\n");
            return 0;
        case kh::SingleInstance::Role::otherNotAnswering:
            std::fprintf(stderr, "kestreliahost: another instance is running but does not answer.\n");
            return 1;
        case kh::SingleInstance::Role::lockUnavailable:
            std::fprintf(stderr,
                         "kestreliahost: cannot take the instance lock of the data folder (%s), so it cannot "
                         "be told whether KestreliaHost already runs on it; nothing was started. Try again "
                         "once the folder answers.\n",
                         instance.refusal().c_str());
            return 1;
        case kh::SingleInstance::Role::primary:
            break;
    }
    // A start-at-login entry left pointing at a build tree or copy that is gone starts this one.
    kh::makeLoginItem()->repairIfStale();
    // A slow desktop portal answers while the rest of the start goes on.
    kh::prepareInputCapabilities();

    kh::DesktopPorts desktop = kh::makeDesktopPorts();
    kh::KestreliaHostApp host(std::move(desktop.ports), flags);
    instance.onActivationRequest = [&host] { host.handleReopen(); };
    instance.onToggleRecordingRequest = [&host, &instance](kh::MonoTime started) {
        host.toggleRecordingFromCommand(started, [&instance] { return instance.requestWaiting(); });
    };
    host.init();
    // Qt's own dialogs and messages in the interface language (after init: the settings say it).
    kh::QtTranslations qtTexts;
    host.start();
    const int status = app.exec();
    // The benchmark server lives for the whole process: its socket file goes with a normal quit.
    kh::BenchServer::shared().stop();
    return status;
}
