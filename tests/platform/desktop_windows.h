#pragma once
// The windows the Wayland desktop tests type into, one row each: native GTK 3 and Qt text
// windows, and terminals (Konsole, GNOME Terminal, foot, xterm under Xwayland) running
// raw_typing_reader.py, which writes every byte its terminal gives it to a file. Works with any
// desktop harness that has start(argv, log, env) and files() (GnomeSession, KWinSession).

#include <filesystem>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "support/readable_copies.h"

namespace kh::test {

struct DesktopWindow {
    const char* name;
    const char* program;  // what must be installed
    bool terminal;
};

inline const std::vector<DesktopWindow>& desktopWindows() {
    static const std::vector<DesktopWindow> rows{
        {"gtk", "/usr/bin/python3", false},         {"qt", "", false},      {"konsole", "konsole", true},
        {"gnome-terminal", "gnome-terminal", true}, {"foot", "foot", true}, {"xterm", "xterm", true},
    };
    return rows;
}

// Starts the window of that row in the session; what it received is written to `out` (a terminal
// reader also writes `out`.ready once raw). `qtTarget` is the Qt text window's program.
// The copy of a file of the checkout in `copies`, made once.
inline std::filesystem::path readableCopy(ReadableCopies& copies, const std::filesystem::path& source) {
    const std::filesystem::path copy = copies.folder() / source.filename();
    return std::filesystem::exists(copy) ? copy : copies.add(source);
}

template <typename Session>
void startDesktopWindow(Session& session, ReadableCopies& copies, const DesktopWindow& row,
                        const std::filesystem::path& out, const std::filesystem::path& qtTarget) {
    namespace fs = std::filesystem;
    const std::string log = (session.files() / (std::string(row.name) + ".log")).string();
    const std::string marker = (session.files() / "marker").string();
    const std::string name = row.name;
    if (name == "gtk") {
        const fs::path window =
            readableCopy(copies, fs::path(KH_SOURCE_DIR) / "tests/platform/wayland_text_window.py");
        session.start({"/usr/bin/python3", window.string(), out.string(), "kh-gtk-target"}, log,
                      {"GDK_BACKEND=wayland"});
        return;
    }
    if (name == "qt") {
        const fs::path window = readableCopy(copies, qtTarget);
        session.start({window.string(), out.string(), marker}, log, {"QT_QPA_PLATFORM=wayland"});
        return;
    }
    const fs::path reader = readableCopy(copies, fs::path(KH_SOURCE_DIR) / "tests/e2e/raw_typing_reader.py");
    const std::vector<std::string> run{"/usr/bin/python3", reader.string(), out.string(), marker};
    std::vector<std::string> argv;
    std::vector<std::string> env;
    if (name == "konsole") {
        argv = {*findExecutable("konsole"), "--separate", "-e"};
        env = {"QT_QPA_PLATFORM=wayland"};
    } else if (name == "gnome-terminal") {
        argv = {*findExecutable("gnome-terminal"), "--wait", "--"};
    } else if (name == "foot") {
        argv = {*findExecutable("foot")};
    } else {
        argv = {*findExecutable("xterm"), "-e"};
    }
    argv.insert(argv.end(), run.begin(), run.end());
    session.start(argv, log, env);
}

}  // namespace kh::test
