#pragma once
// A real Secret Service for one test: gnome-keyring's secrets component on the session bus the
// environment names (a private bus), its login keyring created and unlocked in the current HOME.
// `ready()` is false where gnome-keyring is not installed or did not come up.

#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <algorithm>
#include <string>

#include "base/process_runner.h"
#include "platform/process_table.h"
#include "support/daemon_start.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace kh::test {

class SecretService {
public:
    explicit SecretService(const std::string& busAddress) {
        const auto daemon = findExecutable("gnome-keyring-daemon");
        if (!daemon) return;
        control_ = (dir_.path() / "control").string();
        ProcessOptions options;
        options.stdinData = "test-password";  // creates and unlocks the login keyring
        const ProcessResult r = runLeavingDaemon(
            {*daemon, "--daemonize", "--components=secrets", "--unlock", "--control-directory=" + control_},
            options);
        if (!r.ok()) return;
        const QString name = QStringLiteral("kh-secret-probe");
        QDBusConnection probe = QDBusConnection::connectToBus(QString::fromStdString(busAddress), name);
        ready_ = waitUntil(
            [&] { return probe.interface()->isServiceRegistered("org.freedesktop.secrets").value(); });
        QDBusConnection::disconnectFromBus(name);
    }
    ~SecretService() {
        signal(SIGCONT);
        signal(SIGTERM);
    }
    // Stops the daemon where it is (a keyring too busy to answer) or lets it go on.
    void pause() { signal(SIGSTOP); }
    void resume() { signal(SIGCONT); }
    SecretService(const SecretService&) = delete;
    SecretService& operator=(const SecretService&) = delete;
    bool ready() const { return ready_; }

private:
    // The daemon detached itself: it is found by its unique control folder.
    void signal(int sig) {
        if (control_.empty()) return;
        for (const auto& p : makeProcessTable()->findByName("gnome-keyring-d")) {
            if (std::find(p.argv.begin(), p.argv.end(), "--control-directory=" + control_) != p.argv.end())
                ::kill(p.pid, sig);
        }
    }

    TempDir dir_;
    std::string control_;
    bool ready_ = false;
};

}  // namespace kh::test
