// Typing into a real Qt window through the real keyboard simulator and XTEST, on a private Xvfb
// with openbox:
//   BM_ReleaseToFirstChar/latinFirst:<0|1>
//       the hotkey (Alt+1, grabbed on the root window like a global hotkey) is held from a second
//       X connection while typeText is called; the keys are released and T0 is read right after
//       the release is flushed; T1 is when the window saw its first character (a CJK character
//       on a borrowed key code, or a Latin letter on its own key). Counters: T1 - T0 percentiles
//       in ms (target: median under 30 ms); failed = texts that did not arrive exactly. A value
//       slightly below 0 means this process was descheduled between the flush and the clock read.
//   BM_Throughput/chars:<500|2000>
//       mixed text (ASCII, CJK, digits, full-width punctuation, an emoji); characters per second
//       as the window saw them, first to last character (target: at least 500), and characters
//       lost and extra against the text sent (target: 0; a wrong character counts once in each).
//       The first difference is printed on stderr.
// Times on both sides are CLOCK_MONOTONIC. Exits 0 with a note when Xvfb or openbox is missing.

#include <QApplication>
#include <QLoggingCategory>
#include <QProcess>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "platform/clipboard.h"
#include "platform/synthetic_input.h"
#include "routing/keyboard_simulator.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

long long monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::u32string toCodePoints(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toStdU32String();
}

std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Longest common subsequence of two code-point strings: what arrived in order.
std::size_t commonSubsequence(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

// Exactly `count` code points of mixed text: ASCII words, CJK, digits, full-width punctuation
// and one emoji per round.
std::string mixedText(std::size_t count) {
    const std::u32string unit = U"Fix 登录页的 bug，第42行！请检查（API）和「配置」：ok 😀 测试3.5版本？";
    std::u32string out;
    while (out.size() < count)
        out += unit;
    out.resize(count);
    return QString::fromStdU32String(out).toStdString();
}

// The receiver window in its own process, talked to over its stdin and stdout.
class Receiver {
public:
    struct Record {
        long long firstNs = 0, lastNs = 0;  // first and last change that added text
        std::string text;
    };

    bool start(std::string& error) {
        process_.setProgram(QString::fromUtf8(KH_TYPING_RECEIVER));
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(10000)) {
            error = "the receiver window did not start";
            return false;
        }
        if (readUntil("ready", 15s).empty()) {
            error = "the receiver window did not become active";
            return false;
        }
        return true;
    }

    ~Receiver() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

    // Clears the window and its records; false when it cannot get the focus back.
    bool reset() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto lines = request("reset", "reset");
            if (!lines.empty() && lines.back() == "reset 1") return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Code points in the window now, or -1 when it does not answer.
    long long characters() {
        const auto lines = request("count", "count");
        if (lines.empty()) return -1;
        const auto space = lines.back().rfind(' ');
        return std::atoll(lines.back().c_str() + space + 1);
    }

    // Waits until the window shows `expected` characters, or its count has not moved for
    // `quiet` (something was lost), at most `limit`.
    void waitForCharacters(std::size_t expected, std::chrono::milliseconds quiet,
                           std::chrono::seconds limit) {
        const auto start = std::chrono::steady_clock::now();
        auto lastMove = start;
        long long last = -2;
        for (;;) {
            const long long now = characters();
            const auto t = std::chrono::steady_clock::now();
            if (now == static_cast<long long>(expected) || now < 0) return;
            if (now != last) {
                last = now;
                lastMove = t;
            }
            if (t - lastMove > quiet || t - start > limit) return;
            std::this_thread::sleep_for(10ms);
        }
    }

    std::optional<Record> dump() {
        const auto lines = request("dump", "end");
        if (lines.empty() || lines.back() != "end") return std::nullopt;
        Record r;
        for (const std::string& line : lines) {
            if (line.rfind("text ", 0) == 0) {
                r.text = fromHex(line.substr(5));
                continue;
            }
            if (line.rfind("change ", 0) != 0) continue;
            long long ns = 0;
            int pos = 0, removed = 0, added = 0;
            if (std::sscanf(line.c_str(), "change %lld %d %d %d", &ns, &pos, &removed, &added) != 4) continue;
            if (added <= 0) continue;
            if (r.firstNs == 0) r.firstNs = ns;
            r.lastNs = ns;
        }
        return r;
    }

private:
    std::vector<std::string> request(const std::string& command, const std::string& lastPrefix) {
        process_.write((command + "\n").c_str());
        process_.waitForBytesWritten(5000);
        return readUntil(lastPrefix, 10s);
    }

    // Lines up to and including the first one starting with `prefix`; empty on a timeout.
    std::vector<std::string> readUntil(const std::string& prefix, std::chrono::milliseconds limit) {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (process_.canReadLine()) {
                QByteArray line = process_.readLine();
                if (line.endsWith('\n')) line.chop(1);
                lines.emplace_back(line.toStdString());
                if (lines.back().rfind(prefix, 0) == 0) return lines;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms || process_.state() != QProcess::Running) return {};
            process_.waitForReadyRead(int(left.count()));
        }
    }

    QProcess process_;
};

// A person's hands on the keyboard: a second X connection that owns the hotkey grab (Alt+1 on
// the root window, as a global hotkey does) and presses and releases keys through XTEST.
class Hands {
public:
    bool open(const std::string& display, std::string& error) {
        display_ = XOpenDisplay(display.c_str());
        if (!display_) {
            error = "cannot open " + display;
            return false;
        }
        int event = 0, err = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event, &err, &major, &minor)) {
            error = "the X server has no XTEST";
            return false;
        }
        alt_ = XKeysymToKeycode(display_, XK_Alt_L);
        one_ = XKeysymToKeycode(display_, XK_1);
        if (!alt_ || !one_) {
            error = "the keyboard has no Alt or 1 key";
            return false;
        }
        grabFailed_ = false;
        const auto old = XSetErrorHandler(&Hands::onError);
        XGrabKey(display_, one_, Mod1Mask, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        XSetErrorHandler(old);
        if (grabFailed_) {
            error = "Alt+1 is grabbed by another client";
            return false;
        }
        return true;
    }
    ~Hands() {
        if (display_) XCloseDisplay(display_);
    }

    void pressHotkey() {
        XTestFakeKeyEvent(display_, alt_, True, CurrentTime);
        XTestFakeKeyEvent(display_, one_, True, CurrentTime);
        XSync(display_, False);
    }
    // Releases both keys; the monotonic time once the server has them.
    long long releaseHotkey() {
        XTestFakeKeyEvent(display_, one_, False, CurrentTime);
        XTestFakeKeyEvent(display_, alt_, False, CurrentTime);
        XFlush(display_);
        const long long t0 = monotonicNs();
        XSync(display_, False);
        return t0;
    }
    // The grab's key events pile up on this connection; nobody reads them.
    void discardEvents() {
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
        }
    }

private:
    static int onError(Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) grabFailed_ = true;
        return 0;
    }

    Display* display_ = nullptr;
    KeyCode alt_ = 0, one_ = 0;
    static inline bool grabFailed_ = false;
};

// Everything the benchmarks share, built once in main().
struct Rig {
    test::TempDir dir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<SyntheticInput> input;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<KeyboardSimulator> keyboard;
    Receiver receiver;
    Hands hands;
};

Rig* gRig = nullptr;

// Where the window's text first differs from the text sent, with some context, on stderr.
void reportFirstDifference(const std::u32string& sent, const std::u32string& seen) {
    std::size_t i = 0;
    while (i < sent.size() && i < seen.size() && sent[i] == seen[i])
        ++i;
    const std::size_t from = i > 10 ? i - 10 : 0;
    const auto part = [&](const std::u32string& s) {
        return QString::fromStdU32String(s.substr(std::min(from, s.size()), 40)).toStdString();
    };
    std::fprintf(stderr,
                 "first difference at character %zu of %zu (window has %zu):\n  sent: %s\n  seen: %s\n", i,
                 sent.size(), seen.size(), part(sent).c_str(), part(seen).c_str());
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size() - 1) + 0.5));
    return v[i];
}

const char* const kFirstCharTexts[] = {
    "修复登录页的 bug，谢谢！",       // first character borrows a key code
    "Fix the login page 修复登录页",  // first character is on the keyboard
};

void BM_ReleaseToFirstChar(benchmark::State& state) {
    if (!gRig) {
        state.SkipWithError("no X display");
        return;
    }
    Rig& rig = *gRig;
    const std::string text = kFirstCharTexts[state.range(0)];
    const std::size_t expected = toCodePoints(text).size();
    std::vector<double> latenciesMs;
    int failed = 0, iteration = 0;
    for (auto _ : state) {
        if (!rig.receiver.reset()) {
            state.SkipWithError("the receiver window lost the focus");
            return;
        }
        rig.hands.pressHotkey();
        rig.keyboard->typeText(text);
        // Held for 40..89 ms, so that the release falls at varying points of any polling.
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + (iteration++ * 17) % 50));
        const long long t0 = rig.hands.releaseHotkey();
        rig.keyboard->waitIdle();
        rig.hands.discardEvents();
        rig.receiver.waitForCharacters(expected, 2s, 10s);
        const auto record = rig.receiver.dump();
        if (!record || record->firstNs == 0 || record->text != text) {
            ++failed;
            if (record && failed <= 3)
                std::fprintf(stderr, "typed %s, the window shows %s\n", text.c_str(), record->text.c_str());
        }
        const double ms = record && record->firstNs ? double(record->firstNs - t0) / 1e6 : 0.0;
        if (record && record->firstNs) latenciesMs.push_back(ms);
        state.SetIterationTime(std::max(ms, 0.0) / 1000.0);
    }
    state.counters["median_ms"] = percentile(latenciesMs, 0.5);
    state.counters["p90_ms"] = percentile(latenciesMs, 0.9);
    state.counters["min_ms"] = percentile(latenciesMs, 0.0);
    state.counters["max_ms"] = percentile(latenciesMs, 1.0);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_ReleaseToFirstChar)
    ->ArgName("latinFirst")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

void BM_Throughput(benchmark::State& state) {
    if (!gRig) {
        state.SkipWithError("no X display");
        return;
    }
    Rig& rig = *gRig;
    const std::string text = mixedText(std::size_t(state.range(0)));
    const std::u32string sent = toCodePoints(text);
    double seconds = 0, characters = 0, lost = 0, extra = 0, worstRate = 0, queuedToFirstMs = 0;
    for (auto _ : state) {
        if (!rig.receiver.reset()) {
            state.SkipWithError("the receiver window lost the focus");
            return;
        }
        const long long queued = monotonicNs();
        rig.keyboard->typeText(text);
        rig.keyboard->waitIdle();
        rig.receiver.waitForCharacters(sent.size(), 3s, 120s);
        const auto record = rig.receiver.dump();
        if (!record || record->firstNs == 0) {
            state.SkipWithError("nothing arrived in the window");
            return;
        }
        const std::u32string seen = toCodePoints(record->text);
        const std::size_t common = commonSubsequence(sent, seen);
        lost += double(sent.size() - common);
        extra += double(seen.size() - common);
        if (common != sent.size() || common != seen.size()) reportFirstDifference(sent, seen);
        // First to last character: seen.size() - 1 intervals.
        const double span = double(record->lastNs - record->firstNs) / 1e9;
        const double rate = span > 0 && seen.size() > 1 ? double(seen.size() - 1) / span : 0;
        worstRate = worstRate == 0 ? rate : std::min(worstRate, rate);
        seconds += span;
        characters += double(seen.size() > 0 ? seen.size() - 1 : 0);
        state.SetIterationTime(span);
        queuedToFirstMs += double(record->firstNs - queued) / 1e6;
    }
    state.counters["queued_to_first_ms"] =
        queuedToFirstMs / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["chars_per_s"] = seconds > 0 ? characters / seconds : 0;
    state.counters["worst_chars_per_s"] = worstRate;
    state.counters["lost_chars"] = lost;
    state.counters["extra_chars"] = extra;
}
BENCHMARK(BM_Throughput)
    ->ArgName("chars")
    ->Arg(500)
    ->Arg(2000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--benchmark_list_tests", 0) == 0) listing = true;
    benchmark::Initialize(&argc, argv);
    if (listing) {
        benchmark::RunSpecifiedBenchmarks();
        return 0;
    }
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!kh::test::XvfbDisplay::installed()) {
        std::printf("kh_typing_bench: skipped: Xvfb or openbox is not installed\n");
        return 0;
    }
    kh::test::TempHome home;
    kh::test::XvfbDisplay display;
    if (!display.ok()) {
        std::fprintf(stderr, "kh_typing_bench: %s\n", display.error().c_str());
        return 1;
    }
    setenv("DISPLAY", display.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QLoggingCategory::setFilterRules("com.brightmoor.*=false");
    int rc = 0;
    {
        QApplication app(argc, argv);
        auto rig = std::make_unique<kh::Rig>();
        rig->settings = std::make_unique<kh::SettingsStore>(rig->dir.path() / "settings.json");
        kh::registerStandardDefaults(*rig->settings);
        rig->input = kh::makeXTestSyntheticInput();
        rig->clipboard = kh::makeClipboard();
        std::string error;
        if (!rig->input->available()) {
            error = "XTEST input is not available";
        } else if (rig->hands.open(display.display(), error) && rig->receiver.start(error)) {
            rig->keyboard =
                std::make_unique<kh::KeyboardSimulator>(*rig->input, *rig->clipboard, *rig->settings);
            kh::gRig = rig.get();
            benchmark::RunSpecifiedBenchmarks();
            kh::gRig = nullptr;
        }
        if (!error.empty()) {
            std::fprintf(stderr, "kh_typing_bench: %s\n", error.c_str());
            rc = 1;
        }
        rig.reset();
    }
    benchmark::Shutdown();
    return rc;
}
