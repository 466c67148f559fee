// With the hotkey armed and nothing recording, the process should use no CPU: it waits on the X
// connection and wakes only for a key. Arms the real X11 hotkey (on $DISPLAY, or on a private
// Xvfb it starts), stays idle for 10 s and reports the CPU time it used, read from
// /proc/<pid>/stat (user + system ticks).
//
//   kh_hotkey_idle_cpu [seconds]     exit status 0 when at most 2 ticks were used

#include <QGuiApplication>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/clock.h"
#include "base/settings.h"
#include "platform/global_hotkey.h"
#include "voice/capture/global_hotkey_manager.h"

namespace {

// utime + stime of this process, in clock ticks.
long cpuTicks() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Starts Xvfb on the first free display; returns its pid and sets DISPLAY.
pid_t startXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[16] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n <= 0) return -1;
    const std::string display =
        ":" + std::string(buf, static_cast<std::size_t>(n)).substr(0, std::string(buf).find('\n'));
    setenv("DISPLAY", display.c_str(), 1);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    pid_t xvfb = -1;
    if (!std::getenv("DISPLAY")) xvfb = startXvfb();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("XDG_SESSION_TYPE");
    int rc = 1;
    {
        QGuiApplication app(argc, argv);
        kh::SettingsStore settings{std::filesystem::path{}};
        auto clock = kh::makeSystemClock();
        auto port = kh::makeGlobalHotkey();
        kh::GlobalHotkeyManager manager(*port, settings, *clock);
        manager.start();
        if (!manager.isActive()) {
            std::fprintf(stderr, "the hotkey could not be armed: %s\n", port->unavailableReason().c_str());
        } else {
            long before = 0;
            QTimer::singleShot(0, [&] { before = cpuTicks(); });
            QTimer::singleShot(seconds * 1000, [&] {
                const long used = cpuTicks() - before;
                std::printf("hotkey armed, idle %d s: %ld CPU ticks (%ld ticks/s)\n", seconds, used,
                            sysconf(_SC_CLK_TCK));
                rc = used <= 2 ? 0 : 1;
                app.quit();
            });
            app.exec();
        }
    }
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return rc;
}
