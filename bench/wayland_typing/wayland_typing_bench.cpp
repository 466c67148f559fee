// Wayland typing, measured (never asserted) under a private headless sway with a native GTK text
// window:
//  - ToggleCommandToFirstCharacter: `kestreliahost --toggle-recording` (the real binary) reaches a
//    running instance, whose handler types one character through the virtual keyboard; the time
//    until the window's text shows it. Median of the repetitions; target under 50 ms.
//  - VirtualKeyboardThroughput: 500 characters (mixed ASCII, Chinese, emoji) in the keyboard
//    simulator's 20-unit parts; characters per second, and how many did not arrive (target none).
//  - GnomeLastKeyUpToFirstCharacter, KdeLastKeyUpToFirstCharacter: headless GNOME Shell 43 and
//    KDE Plasma 5.27 (see below); target under 150 ms.
// Run as root (the desktops run as uid 65534): build/<preset>/bench/wayland_typing/kh_wayland_typing_bench

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/single_instance.h"
#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/process_runner.h"
#include "platform/gnome_session.h"
#include "platform/kwin_keys.h"
#include "platform/kwin_session.h"
#include "platform/linux/wayland_session.h"
#include "platform/sway_session.h"
#include "support/readable_copies.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Session {
    kh::test::SwaySession sway;
    std::string out;
    std::unique_ptr<kh::SyntheticInput> input;
    bool ok = false;

    Session() {
        if (!sway.ok()) return;
        out = (sway.files() / "typed.txt").string();
        sway.start(
            {"/usr/bin/python3", std::string(KH_SOURCE_DIR) + "/tests/platform/wayland_text_window.py", out},
            (sway.files() / "window.log").string());
        for (int i = 0; i < 400 && sway.focusedName() != "kh-text-target"; ++i)
            std::this_thread::sleep_for(25ms);
        input = kh::makeWaylandVirtualKeyboardInput();
        ok = input != nullptr;
    }
    std::string typed() const { return kh::readWholeFile(out).value_or(""); }
    // Waits (bounded) until the window holds `count` bytes.
    bool waitForBytes(std::size_t count, std::chrono::milliseconds limit = 10s) const {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (typed().size() >= count) return true;
            std::this_thread::sleep_for(200us);
        }
        return false;
    }
};

Session& session() {
    static Session s;
    return s;
}

void ToggleCommandToFirstCharacter(benchmark::State& state) {
    Session& s = session();
    if (!s.ok) {
        state.SkipWithError("no headless sway (needs root, sway, python3-gi)");
        return;
    }
    // The running instance's side: its toggle handler types one character. The command finds the
    // socket through $XDG_RUNTIME_DIR/KestreliaHost.
    kh::SingleInstance instance(s.sway.files() / "KestreliaHost");
    instance.onToggleRecordingRequest = [&s](kh::MonoTime) {
        s.input->beginText();
        s.input->typeText("x");
        s.input->endText();
    };
    if (instance.claim() != kh::SingleInstance::Role::primary) {
        state.SkipWithError("cannot listen on the instance socket");
        return;
    }
    const std::string binary = std::string(KH_BINARY_DIR) + "/src/app/kestreliahost";
    kh::ProcessOptions options;
    options.environment = {{"XDG_RUNTIME_DIR", s.sway.files().string()}};
    for (auto _ : state) {
        const std::size_t before = s.typed().size();
        const auto start = Clock::now();
        std::thread command([&] { kh::runProcess({binary, "--toggle-recording"}, options); });
        bool arrived = false;
        while (Clock::now() - start < 10s) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (s.typed().size() > before) {
                arrived = true;
                break;
            }
        }
        const auto elapsed = Clock::now() - start;
        command.join();
        if (!arrived) {
            state.SkipWithError("the character did not arrive");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}
BENCHMARK(ToggleCommandToFirstCharacter)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void VirtualKeyboardThroughput(benchmark::State& state) {
    Session& s = session();
    if (!s.ok) {
        state.SkipWithError("no headless sway (needs root, sway, python3-gi)");
        return;
    }
    // 500 characters: ASCII words, Chinese and a few emoji.
    std::u32string chars;
    const std::u32string pattern = U"hello 世界 typing 速度 test 😀 ";
    while (chars.size() < 500)
        chars += pattern;
    chars.resize(500);
    const QString text = QString::fromUcs4(chars.data(), static_cast<qsizetype>(chars.size()));
    double lost = 0, posted = 0;
    for (auto _ : state) {
        const std::size_t before = s.typed().size();
        const auto start = Clock::now();
        s.input->beginText();
        for (qsizetype at = 0; at < text.size();) {
            // Parts of at most 20 UTF-16 units, never splitting a surrogate pair.
            qsizetype len = std::min<qsizetype>(20, text.size() - at);
            if (at + len < text.size() && text.at(at + len - 1).isHighSurrogate()) --len;
            s.input->typeText(text.mid(at, len).toStdString());
            at += len;
        }
        s.input->endText();
        posted += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const std::size_t expected = before + text.toStdString().size();
        const bool all = s.waitForBytes(expected);
        const auto elapsed = Clock::now() - start;
        const std::string got = s.typed();
        if (!all || got.substr(before) != text.toStdString()) lost += 1;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.counters["chars_per_s"] =
        benchmark::Counter(500.0 * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["texts_not_exact"] = lost;
    // How long posting took, before the window had shown everything.
    state.counters["posting_ms"] = posted / static_cast<double>(state.iterations());
}
BENCHMARK(VirtualKeyboardThroughput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- GNOME Shell 43 and KDE Plasma 5.27 (headless, their own portals) ----
//
// LastKeyUpToFirstCharacter: a dictation's text handed to the typing driver (the session's adapter
// under the keyboard simulator, as the application types) and pasted into a native GTK window;
// the time from the last key up (Alt, let go 60 ms after the 1) to the first character in the
// window. On GNOME the text comes from the README's custom shortcut (Alt+1, gsd-media-keys)
// running a script at the key press; on KDE it is handed over at the key up. The steps of each
// paste, from the driver's debug log, are reported as counters (means, ms).

void pasteStepCounters(const std::string& log, benchmark::State& state) {
    // "[WaylandInput] paste steps modifiersMs=.. saveMs=.. clipboardMs=.. primaryMs=.. keysMs=.."
    std::map<std::string, double> sums;
    int lines = 0;
    for (std::size_t at = log.find("paste steps "); at != std::string::npos;
         at = log.find("paste steps ", at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        ++lines;
        for (std::size_t eq = line.find('='); eq != std::string::npos; eq = line.find('=', eq + 1)) {
            const std::size_t start = line.rfind(' ', eq) + 1;
            sums[line.substr(start, eq - start)] += std::atof(line.c_str() + eq + 1);
        }
    }
    for (const auto& [name, sum] : sums)
        state.counters[name] = sum / std::max(1, lines);
}

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit, std::chrono::microseconds step = 500us) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(step);
    }
    return pred();
}

std::string fileText(const std::filesystem::path& path) {
    return kh::readWholeFile(path).value_or("");
}

constexpr int kLeftAlt = 56, kOne = 2;
const std::string kDictation = "echo 你好 Wayland ✓ done";

struct GnomeDesktop {
    std::filesystem::path trigger;
    std::unique_ptr<kh::test::GnomeSession> gnome;
    std::filesystem::path fifo, out, driverLog, debugLog;
    bool ok = false;
    std::string why;

    GnomeDesktop() {
        namespace fs = std::filesystem;
        trigger = fs::temp_directory_path() / ("kh-bench-gnome-toggle-" + std::to_string(::getpid()));
        kh::writeFileAtomically(trigger, "#!/bin/sh\nexit 1\n");
        fs::permissions(trigger, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        kh::test::GnomeSession::Options options;
        options.shortcutCommand = trigger.string();
        gnome = std::make_unique<kh::test::GnomeSession>(options);
        if (!gnome->ok()) {
            why = gnome->reason();
            return;
        }
        fifo = gnome->files() / "texts";
        ::mkfifo(fifo.c_str(), 0600);
        ::chown(fifo.c_str(), kh::test::GnomeSession::kUser, kh::test::GnomeSession::kUser);
        const fs::path textFile = gnome->files() / "text";
        kh::writeFileAtomically(textFile, kDictation + "\n");
        ::chmod(textFile.c_str(), 0644);
        kh::writeFileAtomically(trigger,
                                "#!/bin/sh\ncat '" + textFile.string() + "' > '" + fifo.string() + "'\n");
        driverLog = gnome->files() / "driver.log";
        debugLog = gnome->files() / "driver-debug.log";
        gnome->start({gnome->copies().add(KH_TYPING_DRIVER).string(), fifo.string(), debugLog.string()},
                     driverLog.string());
        if (!waitUntil([&] { return fileText(driverLog).starts_with("ready"); }, 30s)) {
            why = "the typing driver did not start: " + fileText(driverLog);
            return;
        }
        out = gnome->files() / "typed";
        const std::string before = gnome->focusedTitle();
        gnome->start({"/usr/bin/python3",
                      gnome->copies()
                          .add(std::string(KH_SOURCE_DIR) + "/tests/platform/wayland_text_window.py")
                          .string(),
                      out.string(), "kh-gtk-target"},
                     (gnome->files() / "gtk.log").string(), {"GDK_BACKEND=wayland"});
        if (!waitUntil([&] { return gnome->focusedTitle() == "kh-gtk-target"; }, 60s, 50ms)) {
            why = "the GTK window got no focus";
            return;
        }
        std::this_thread::sleep_for(500ms);
        // The first text meets the portal's dialog: not measured.
        ok = dictate().has_value();
        if (!ok) why = "the first text did not arrive";
    }
    ~GnomeDesktop() {
        gnome.reset();
        std::filesystem::remove(trigger);
    }

    // Alt+1 as a person presses it, Alt let go 60 ms after the 1; from Alt up to the first
    // character, once the whole text is there.
    std::optional<Clock::duration> dictate() {
        const std::string already = fileText(out);
        if (!gnome->key(kLeftAlt, true)) return std::nullopt;
        std::this_thread::sleep_for(40ms);
        if (!gnome->key(kOne, true)) return std::nullopt;
        std::this_thread::sleep_for(150ms);
        if (!gnome->key(kOne, false)) return std::nullopt;
        std::this_thread::sleep_for(60ms);
        const auto up = gnome->key(kLeftAlt, false);
        if (!up) return std::nullopt;
        if (!waitUntil([&] { return fileText(out) != already; }, 15s)) return std::nullopt;
        const auto first = Clock::now();
        waitUntil([&] { return fileText(out).size() >= already.size() + kDictation.size(); }, 10s, 2ms);
        // The clipboard is given back a second after the paste; the next text comes after that.
        std::this_thread::sleep_for(1500ms);
        return first - *up;
    }
};

GnomeDesktop& gnomeDesktop() {
    static GnomeDesktop desktop;
    return desktop;
}

void GnomeLastKeyUpToFirstCharacter(benchmark::State& state) {
    GnomeDesktop& desktop = gnomeDesktop();
    if (!desktop.ok) {
        state.SkipWithError(("no headless GNOME Shell: " + desktop.why).c_str());
        return;
    }
    for (auto _ : state) {
        const auto took = desktop.dictate();
        if (!took) {
            state.SkipWithError("the text did not arrive");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*took).count());
    }
    pasteStepCounters(fileText(desktop.debugLog), state);
    if (std::getenv("KH_BENCH_SHOW_LOG")) std::fprintf(stderr, "%s\n", fileText(desktop.debugLog).c_str());
}
BENCHMARK(GnomeLastKeyUpToFirstCharacter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// GNOME, the text handed over once every key is up (a dictation whose text comes later than the
// keys): to the first character, every step after the keys.
void GnomeTextHandedToFirstCharacter(benchmark::State& state) {
    GnomeDesktop& desktop = gnomeDesktop();
    if (!desktop.ok) {
        state.SkipWithError(("no headless GNOME Shell: " + desktop.why).c_str());
        return;
    }
    for (auto _ : state) {
        const std::string already = fileText(desktop.out);
        const std::string line = kDictation + "\n";
        const auto start = Clock::now();
        const int fd = ::open(desktop.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
        if (fd >= 0) ::close(fd);
        if (!written || !waitUntil([&] { return fileText(desktop.out) != already; }, 15s)) {
            state.SkipWithError("the text did not arrive");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        waitUntil([&] { return fileText(desktop.out).size() >= already.size() + kDictation.size(); }, 10s,
                  2ms);
        std::this_thread::sleep_for(1500ms);
    }
    if (std::getenv("KH_BENCH_SHOW_LOG")) std::fprintf(stderr, "%s\n", fileText(desktop.debugLog).c_str());
}
BENCHMARK(GnomeTextHandedToFirstCharacter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

struct KdeDesktop {
    std::unique_ptr<kh::test::KWinSession> kde;
    kh::test::ReadableCopies copies;
    std::unique_ptr<kh::test::DesktopKeys> keys;
    std::filesystem::path fifo, out, driverLog, debugLog;
    bool ok = false;
    std::string why;

    KdeDesktop() {
        namespace fs = std::filesystem;
        kde = std::make_unique<kh::test::KWinSession>();
        if (!kde->ok()) {
            why = kde->reason();
            return;
        }
        keys = std::make_unique<kh::test::DesktopKeys>(
            *kde, copies.add(fs::path(KH_SOURCE_DIR) / "tests/platform/portal_keys.py").string());
        if (!keys->ready()) {
            why = "the desktop's keyboard did not start: " + keys->log();
            return;
        }
        fifo = kde->files() / "texts";
        ::mkfifo(fifo.c_str(), 0600);
        ::chown(fifo.c_str(), kh::test::KWinSession::kUser, kh::test::KWinSession::kUser);
        driverLog = kde->files() / "driver.log";
        debugLog = kde->files() / "driver-debug.log";
        kde->start({copies.add(KH_TYPING_DRIVER).string(), fifo.string(), debugLog.string()},
                   driverLog.string());
        if (!waitUntil([&] { return fileText(driverLog).starts_with("ready"); }, 30s)) {
            why = "the typing driver did not start: " + fileText(driverLog);
            return;
        }
        out = kde->files() / "typed";
        const fs::path windowLog = kde->files() / "gtk.log";
        kde->start(
            {"/usr/bin/python3",
             copies.add(std::string(KH_SOURCE_DIR) + "/tests/platform/wayland_text_window.py").string(),
             out.string(), "kh-gtk-target"},
            windowLog.string());
        if (!waitUntil([&] { return fileText(windowLog).starts_with("ready"); }, 60s, 50ms)) {
            why = "the GTK window did not start";
            return;
        }
        std::this_thread::sleep_for(1s);
        ok = dictate().has_value();
        if (!ok) why = "the first text did not arrive";
    }

    // Alt+1 pressed and let go (Alt 60 ms after the 1), the text handed over at Alt up.
    std::optional<Clock::duration> dictate() {
        const std::string already = fileText(out);
        if (!keys->key(kLeftAlt, true)) return std::nullopt;
        std::this_thread::sleep_for(40ms);
        if (!keys->key(kOne, true)) return std::nullopt;
        std::this_thread::sleep_for(150ms);
        if (!keys->key(kOne, false)) return std::nullopt;
        std::this_thread::sleep_for(60ms);
        const auto up = keys->key(kLeftAlt, false);
        if (!up) return std::nullopt;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string line = kDictation + "\n";
        const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
        if (fd >= 0) ::close(fd);
        if (!written) return std::nullopt;
        if (!waitUntil([&] { return fileText(out) != already; }, 15s)) return std::nullopt;
        const auto first = Clock::now();
        waitUntil([&] { return fileText(out).size() >= already.size() + kDictation.size(); }, 10s, 2ms);
        std::this_thread::sleep_for(1500ms);
        return first - *up;
    }
};

void KdeLastKeyUpToFirstCharacter(benchmark::State& state) {
    static KdeDesktop desktop;
    if (!desktop.ok) {
        state.SkipWithError(("no headless KWin: " + desktop.why).c_str());
        return;
    }
    for (auto _ : state) {
        const auto took = desktop.dictate();
        if (!took) {
            state.SkipWithError("the text did not arrive");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*took).count());
    }
    pasteStepCounters(fileText(desktop.debugLog), state);
    if (std::getenv("KH_BENCH_SHOW_LOG")) std::fprintf(stderr, "%s\n", fileText(desktop.debugLog).c_str());
}
BENCHMARK(KdeLastKeyUpToFirstCharacter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// sway: the text handed to the typing driver (the virtual keyboard under the keyboard simulator,
// as the application types) to the first character in the GTK window.
void SwayTextHandedToFirstCharacter(benchmark::State& state) {
    Session& s = session();
    if (!s.ok) {
        state.SkipWithError("no headless sway (needs root, sway, python3-gi)");
        return;
    }
    static kh::test::ReadableCopies copies;
    const std::filesystem::path fifo = s.sway.files() / "texts", driverLog = s.sway.files() / "driver.log";
    if (!std::filesystem::exists(fifo)) {
        ::mkfifo(fifo.c_str(), 0600);
        ::chown(fifo.c_str(), kh::test::SwaySession::kUser, kh::test::SwaySession::kUser);
        s.sway.start({copies.add(KH_TYPING_DRIVER).string(), fifo.string(),
                      (s.sway.files() / "driver-debug.log").string()},
                     driverLog.string(), {"XDG_SESSION_TYPE=wayland"});
    }
    if (!waitUntil([&] { return fileText(driverLog).starts_with("ready"); }, 30s)) {
        state.SkipWithError("the typing driver did not start");
        return;
    }
    for (auto _ : state) {
        const std::size_t before = s.typed().size();
        const std::string line = kDictation + "\n";
        // The driver opens its end once it is ready.
        int fd = -1;
        waitUntil([&] { return (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, 10s,
                  10ms);
        const auto start = Clock::now();
        const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
        if (fd >= 0) ::close(fd);
        if (!written || !waitUntil([&] { return s.typed().size() > before; }, 10s)) {
            if (std::getenv("KH_BENCH_SHOW_LOG"))
                std::fprintf(stderr, "%s\n%s\n", fileText(driverLog).c_str(),
                             fileText(s.sway.files() / "driver-debug.log").c_str());
            state.SkipWithError("the text did not arrive");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        s.waitForBytes(before + kDictation.size());
        std::this_thread::sleep_for(200ms);
    }
}
BENCHMARK(SwayTextHandedToFirstCharacter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
