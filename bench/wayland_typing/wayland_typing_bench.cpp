// Wayland typing, measured (never asserted) under a private headless sway with a native GTK text
// window:
//  - ToggleCommandToFirstCharacter: `kestreliahost --toggle-recording` (the real binary) reaches a
//    running instance, whose handler types one character through the virtual keyboard; the time
//    until the window's text shows it. Median of the repetitions; target under 50 ms.
//  - VirtualKeyboardThroughput: 500 characters (mixed ASCII, Chinese, emoji) in the keyboard
//    simulator's 20-unit parts; characters per second, and how many did not arrive (target none).
// Run as root (sway runs as uid 65534): build/<preset>/bench/wayland_typing/kh_wayland_typing_bench

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/single_instance.h"
#include "base/file_read.h"
#include "base/process_runner.h"
#include "platform/linux/wayland_session.h"
#include "platform/sway_session.h"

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

}  // namespace
