/*
 * Starts a dbus-daemon on a socket in a temporary folder and redirects DBUS_SESSION_BUS_ADDRESS to
 * it, or, in NoBus, to a path with no listener. Both classes save the old value when constructed
 * and put it back when destroyed, so overlapping objects must end in reverse order of creation. A
 * test checks ok() first, since a failed start leaves the environment as it was.
 */
#pragma once
// A private D-Bus session bus for one test: a dbus-daemon with no activatable services, the
// environment pointed at it while the object lives, the daemon ended afterwards.

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "base/atomic_file.h"
#include "base/process_runner.h"
#include "support/daemon_start.h"
#include "support/temp_home.h"

namespace kh::test {

class PrivateBus {
public:
    PrivateBus() {
        const auto daemon = findExecutable("dbus-daemon");
        if (!daemon) return;
        const auto config = dir_.path() / "bus.conf";
        writeFileAtomically(
            config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=" +
                dir_.path().string() +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n");
        // With --fork the daemon detaches itself, so its pid is read from its output: the address
        // comes first, then the pid, and the two getline calls rely on that order.
        const ProcessResult r = runLeavingDaemon(
            {*daemon, "--config-file=" + config.string(), "--fork", "--print-address=1", "--print-pid=1"});
        std::istringstream lines(r.out);
        std::string pidText;
        if (!r.ok() || !std::getline(lines, address_) || !std::getline(lines, pidText)) {
            // The first getline may already have filled address_, and ok() and the destructor take
            // a non-empty one to mean the environment was changed.
            address_.clear();
            return;
        }
        pid_ = std::atoi(pidText.c_str());
        // Copied into a string because the setenv below may invalidate the pointer; saved_ stays
        // empty if the variable was unset, and the destructor then unsets it.
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        if (address_.empty()) return;
        if (saved_)
            setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    std::string address_;
    int pid_ = 0;
    std::optional<std::string> saved_;
};

// Points the session bus at a socket nobody listens on while the object lives.
class NoBus {
public:
    NoBus() {
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kh-test-bus", 1);
    }
    ~NoBus() {
        if (saved_)
            setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    std::optional<std::string> saved_;
};

}  // namespace kh::test
