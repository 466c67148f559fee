#pragma once
// The keyboard of a private KDE desktop (kwin_session.h) as a person uses it: keys pressed and
// released through portal_keys.py, which types them through the desktop's RemoteDesktop portal
// (KWin's fake-input device), so they meet KWin's global shortcuts as a keyboard's do.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "platform/kwin_session.h"

namespace kh::test {

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(step);
    }
    return pred();
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The desktop's keyboard, through portal_keys.py: each key is one line into its FIFO, taken once
// the helper writes "done <CLOCK_MONOTONIC seconds>" for it.
class DesktopKeys {
public:
    DesktopKeys(KWinSession& kde, const std::string& helper)
        : fifo_(kde.files() / "keys"), log_(kde.files() / "keys.log") {
        ::mkfifo(fifo_.c_str(), 0600);
        ::chown(fifo_.c_str(), KWinSession::kUser, KWinSession::kUser);
        kde.start({"/usr/bin/python3", helper, fifo_.string()}, log_.string());
    }

    std::string log() const { return "keys:\n" + readWholeFile(log_).value_or("") + "\n"; }
    bool ready() const {
        return waitFor(
                   [&] {
                       const std::string text = readWholeFile(log_).value_or("");
                       return text.find("ready\n") != std::string::npos ||
                              text.find("failed") != std::string::npos;
                   },
                   std::chrono::seconds(90)) &&
               readWholeFile(log_).value_or("").find("ready\n") != std::string::npos;
    }

    // Presses (or releases) the key with this evdev code; the moment the portal took it
    // (CLOCK_MONOTONIC, as steady_clock), or nothing when it did not.
    std::optional<std::chrono::steady_clock::time_point> key(int code, bool press) {
        const std::string line = std::string(press ? "press " : "release ") + std::to_string(code) + "\n";
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        if (!written) return std::nullopt;
        ++sent_;
        std::string text;
        if (!waitFor(
                [&] {
                    text = readWholeFile(log_).value_or("");
                    return occurrences(text, "done ") >= sent_ && text.back() == '\n';
                },
                std::chrono::seconds(30), std::chrono::milliseconds(2)))
            return std::nullopt;
        const auto at = text.rfind("done ");
        const double seconds = std::stod(text.substr(at + 5));
        return std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(seconds)));
    }

    bool tap(int code) { return key(code, true) && key(code, false); }
    bool tap(int modifier, int code) {
        return key(modifier, true) && key(code, true) && key(code, false) && key(modifier, false);
    }

private:
    std::filesystem::path fifo_, log_;
    int sent_ = 0;
};

}  // namespace kh::test
