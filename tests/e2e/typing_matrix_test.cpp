// The typing matrix: the real `kestreliahost` binary, started as a user would start it (a private
// HOME and XDG folders, a private X display with openbox, a private PulseAudio whose capture source
// hears what is played into its null sink, the stand-in recognition runtime answering every
// recording with one sentence), dictating into four kinds of windows in other processes: a Qt
// Widgets editor, a GTK 3 text view, a Tk text widget and a raw-mode reader in xterm. Left Alt+1
// is pressed with xdotool the way fingers press it (a tap, "1" held, Alt released late, keys held
// beyond the simulator's 2 s wait), espeak-ng speech plays while recording, and the window must
// receive exactly the text the application recorded in its history: no character lost, doubled
// or reordered, and no Alt+F shortcut fired in the window (its marker file never appears). Keys
// still held after 2 s leave the text on the clipboard instead, with a line in the debug log.
//
// One test per window kind and text, each with its own display, sound server and application;
// the four press styles run in turn against that one application. Every case prints a line
// "[typing-matrix] target=... text=... press=... lost=N doubled=N reordered=N foreign=N marker=0|1
// error=0|1" that scripts/typing-matrix adds up.

#include "e2e/typing_diff.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "support/xvfb_display.h"
#include "support/xvfb_test_main.h"

#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <nlohmann/json.hpp>

// After Qt: X.h defines names that Qt's headers use.
#include "platform/linux/x11_window_ping.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kh {
namespace test {
// Whether some client holds Left Alt+1 on the root or the focus window (x11_hotkey_grab.cpp).
bool hotkeyGrabbed(const std::string& display);
}  // namespace test
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

test::XvfbDisplay* gDisplay = nullptr;

constexpr const char* kHeldKeysLine =
    "[KeyboardSimulator] keys still held after 2000 ms: text kept on the clipboard";

// ---------------------------------------------------------------------------------------------
// The matrix

enum class Target { qt, gtk, tk, xterm };

struct Sample {
    const char* name;
    std::string sentence;  // what the stand-in runtime recognises; the app normalises it
};

// 400 characters of Chinese, ASCII letters (with f, the Alt+F marker's letter), digits and
// ASCII and full-width punctuation, the same every run.
std::string mixedText() {
    static const char32_t kHan[] =
        U"的是在不了有和人这中大为上国我以要他时来用们生到作地出就分对成会可主发年动同工"
        U"也能下过子说产种面而方后多定行学法所民得经进着等部度家电力里如水化高自理起小物"
        U"现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政日那社义事平";
    static const char kAscii[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char kDigits[] = "0123456789";
    static const char32_t kPunct[] = U",.;:!?()-_/@%&*+=\"'，。；：！？（）、《》“”";
    std::u32string out;
    std::uint32_t state = 20260417u;
    const auto next = [&state](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    while (out.size() < 400) {
        const std::uint32_t kind = next(10);
        if (kind < 5)
            out += kHan[next(std::size(kHan) - 1)];
        else if (kind < 7)
            out += static_cast<char32_t>(kAscii[next(std::size(kAscii) - 1)]);
        else if (kind < 8)
            out += static_cast<char32_t>(kDigits[next(std::size(kDigits) - 1)]);
        else if (kind < 9 && !out.empty() && out.back() != U' ')
            out += U' ';
        else
            out += kPunct[next(std::size(kPunct) - 1)];
    }
    out[0] = U'f';  // never a comment mark at the start of the transcript line
    std::string utf8;
    for (char32_t c : out) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

std::vector<Sample> samples() {
    return {
        {"gitCommit", "git commit -m \"fix #12: 端口 8080\""},
        {"chineseDigits", "请在3月15日前提交第2版报告，预算1200元（含税）！联系电话：010-62345678。"},
        {"emoji", "部署完成🎉今天的测试全部通过😀，明天继续👍"},
        {"mixed400", mixedText()},
    };
}

const char* targetName(Target t) {
    switch (t) {
        case Target::qt:
            return "qt";
        case Target::gtk:
            return "gtk";
        case Target::tk:
            return "tk";
        case Target::xterm:
            return "xterm";
    }
    return "?";
}

struct PressStyle {
    const char* name;
    QStringList xdotool;  // the stop press
    bool beyondBound;     // keys still held when the simulator's 2 s wait ends
    QStringList release;  // beyondBound: let go once the simulator gave up waiting
};

const std::vector<PressStyle>& pressStyles() {
    static const std::vector<PressStyle> styles = {
        {"tap", {"key", "alt+1"}, false},
        {"held",
         {"keydown", "alt", "keydown", "1", "sleep", "0.15", "keyup", "1", "sleep", "0.1", "keyup", "alt"},
         false},
        {"altLate",
         {"keydown", "alt", "keydown", "1", "sleep", "0.05", "keyup", "1", "sleep", "0.4", "keyup", "alt"},
         false},
        // Held until the application has given up waiting for the release (however long its
        // recognition took), then let go.
        {"heldBeyondBound",
         {"keydown", "alt", "keydown", "1"},
         true,
         {"keyup", "1", "sleep", "0.1", "keyup", "alt"}},
    };
    return styles;
}

// ---------------------------------------------------------------------------------------------
// Helpers

struct Ran {
    bool ok = false;
    std::string out, err;
};

// Runs a program to its end while the event loop keeps running (this process may own the
// clipboard, and the application may ask it for the contents at any time).
Ran runSpinning(const QString& program, const QStringList& args, std::chrono::milliseconds limit = 30s,
                const std::optional<QProcessEnvironment>& env = std::nullopt) {
    QProcess p;
    if (env) p.setProcessEnvironment(*env);
    p.start(program, args);
    Ran r;
    if (!p.waitForStarted(10000)) {
        r.err = "cannot start " + program.toStdString();
        return r;
    }
    const bool ended = test::waitUntil([&] { return p.state() == QProcess::NotRunning; }, limit);
    if (!ended) {
        p.kill();
        p.waitForFinished(5000);
        r.err = program.toStdString() + " did not end in time";
        return r;
    }
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return r;
}

Ran xdotool(const QStringList& args, std::chrono::milliseconds limit = 30s) {
    return runSpinning("xdotool", args, limit);
}

// The windows titled `title`. A search fails now and then when a window vanishes while xdotool
// walks the tree (the application's capsule comes and goes), so an empty answer is asked again.
std::vector<std::string> windowIds(const std::string& title) {
    std::vector<std::string> ids;
    test::waitUntil(
        [&] {
            const Ran r = xdotool(
                {"search", "--onlyvisible", "--name", QString::fromStdString("^" + title + "$")}, 10s);
            ids.clear();
            std::size_t start = 0;
            while (start < r.out.size()) {
                const std::size_t end = r.out.find('\n', start);
                const std::string line =
                    r.out.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!line.empty()) ids.push_back(line);
                if (end == std::string::npos) break;
                start = end + 1;
            }
            return !ids.empty();
        },
        5s);
    return ids;
}

std::string activeWindow() {
    std::string id;
    test::waitUntil(
        [&] {
            id = xdotool({"getactivewindow"}, 10s).out;
            while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
                id.pop_back();
            return !id.empty();
        },
        3s);
    return id;
}

// The active window for a failure message: its id, title and process.
std::string describeActiveWindow() {
    const std::string id = activeWindow();
    if (id.empty()) return "none";
    std::string name = xdotool({"getwindowname", QString::fromStdString(id)}, 10s).out;
    std::string pid = xdotool({"getwindowpid", QString::fromStdString(id)}, 10s).out;
    std::string geometry = xdotool({"getwindowgeometry", QString::fromStdString(id)}, 10s).out;
    for (std::string* s : {&name, &pid})
        while (!s->empty() && s->back() == '\n')
            s->pop_back();
    std::replace(geometry.begin(), geometry.end(), '\n', ' ');
    return id + " \"" + name + "\" pid " + (pid.empty() ? "?" : pid) + " " + geometry;
}

// Keys the X server holds down now, by name ("Alt_L", "1"); with `release`, each is released
// through XTEST so that the next case starts from a keyboard at rest.
std::string keysDown(bool release) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return {};
    char keys[32] = {};
    XQueryKeymap(d, keys);
    std::string names;
    for (int code = 8; code < 256; ++code) {
        if (!(keys[code / 8] & (1 << (code % 8)))) continue;
        const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0);
        const char* name = sym != NoSymbol ? XKeysymToString(sym) : nullptr;
        names += (names.empty() ? "" : " ") + std::string(name ? name : std::to_string(code).c_str());
        if (release) XTestFakeKeyEvent(d, static_cast<unsigned>(code), False, CurrentTime);
    }
    XSync(d, False);
    XCloseDisplay(d);
    return names;
}

// Whether some client holds the whole keyboard (a menu that a shortcut opened, such as the
// window manager's Alt+Space menu): our own grab of it fails then.
bool keyboardGrabbed() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const int r = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (r == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return r == AlreadyGrabbed;
}

struct HistoryRecord {
    std::string text;
    bool isSuccess = false;
    std::string errorMessage;
};

std::vector<HistoryRecord> readHistory(const fs::path& file) {
    std::vector<HistoryRecord> records;
    const auto json = nlohmann::json::parse(test::readFile(file), nullptr, false);
    if (!json.is_array()) return records;
    for (const auto& r : json) {
        if (!r.is_object()) continue;
        HistoryRecord h;
        if (r.contains("text") && r["text"].is_string()) h.text = r["text"].get<std::string>();
        if (r.contains("isSuccess") && r["isSuccess"].is_boolean()) h.isSuccess = r["isSuccess"].get<bool>();
        if (r.contains("errorMessage") && r["errorMessage"].is_string())
            h.errorMessage = r["errorMessage"].get<std::string>();
        records.push_back(std::move(h));
    }
    return records;
}

// The text as the window should receive it: a terminal reads line breaks as CR.
std::string asTyped(const std::string& text, Target target) {
    if (target != Target::xterm) return text;
    std::string out;
    for (char c : text)
        out += c == '\n' ? '\r' : c;
    return out;
}

// What arrived since `before`: the window's whole text (editors) or its byte stream (xterm) grows
// at its end. When the old part changed, the whole text is compared with old + expected.
std::pair<std::string, std::string> receivedSince(const std::string& before, const std::string& now,
                                                  const std::string& expected) {
    if (now.compare(0, before.size(), before) == 0 && now.size() >= before.size())
        return {expected, now.substr(before.size())};
    return {before + expected, now};
}

// ---------------------------------------------------------------------------------------------
// The fixture: one display (the process's), one sound server, one application, one window.

class TypingMatrix : public ::testing::TestWithParam<std::tuple<Target, int>> {
protected:
    void SetUp() override {
        if (!gDisplay) GTEST_SKIP() << "Xvfb or openbox is not installed";
        ASSERT_TRUE(gDisplay->ok()) << gDisplay->error();
        if (!test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
        for (const char* tool : {"espeak-ng", "xdotool", "xclip"})
            if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
        target_ = std::get<0>(GetParam());
        sample_ = samples().at(static_cast<std::size_t>(std::get<1>(GetParam())));
        if (target_ == Target::xterm && QStandardPaths::findExecutable("xterm").isEmpty())
            GTEST_SKIP() << "xterm is not installed";
        if (target_ == Target::gtk && !runSpinning(kPython, {"-c",
                                                             "import gi; gi.require_version('Gtk', '3.0'); "
                                                             "from gi.repository import Gtk"})
                                           .ok)
            GTEST_SKIP() << "python3-gi with GTK 3 is not installed";
        if (target_ == Target::tk && !runSpinning(kPython, {"-c", "import tkinter"}).ok)
            GTEST_SKIP() << "python3-tk is not installed";

        pulse_ = std::make_unique<test::PulseServer>();
        ASSERT_TRUE(pulse_->ok()) << pulse_->error();
        work_ = dir_.path();
        home_ = work_ / "home";
        fs::create_directories(home_ / ".run");
        fs::permissions(home_ / ".run", fs::perms::owner_all);

        // The speech played while recording: any sound will do, the stand-in answers every one.
        speech_ = work_ / "speech.wav";
        ASSERT_TRUE(runSpinning("espeak-ng",
                                {"-v", "cmn", "-w", QString::fromStdString(speech_.string()), "我要提交代码"})
                        .ok);
        // A checked model set whose transcript table answers any audio with the sentence.
        const Ran models = runSpinning(
            QString::fromUtf8(KH_STANDIN_MODELS_SCRIPT),
            {QString::fromStdString(modelsDir().string()), QString::fromStdString(sample_.sentence)});
        ASSERT_TRUE(models.ok) << models.err;
        // Every hotkey key-down is traced in the debug log, which a failure prints.
        fs::create_directories(home_ / ".config/KestreliaHost");
        test::writeFile(home_ / ".config/KestreliaHost/settings.json", "{\"keyDownTraceEnabled\": true}\n");

        startTarget();
        if (HasFatalFailure()) return;
        startApp();
    }

    void TearDown() override {
        for (QProcess* p : {app_.get(), window_.get()}) {
            if (!p || p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        if (HasFailure() && app_) {
            const std::string log = test::readFile(logFile());
            std::printf(
                "--- application stderr (end):\n%s\n--- debug log (end):\n%s\n--- typing lines:\n%s\n",
                tail(appStderr_ + app_->readAllStandardError().toStdString()).c_str(), tail(log).c_str(),
                tail(linesWith(log, "[KeyboardSimulator]")).c_str());
        }
    }

    static std::string linesWith(const std::string& text, const std::string& part) {
        std::string out;
        std::size_t begin = 0;
        while (begin < text.size()) {
            std::size_t end = text.find('\n', begin);
            if (end == std::string::npos) end = text.size();
            if (text.find(part, begin) < end) out.append(text, begin, end - begin + 1);
            begin = end + 1;
        }
        return out;
    }

    static std::string tail(const std::string& s, std::size_t n = 6000) {
        return s.size() <= n ? s : s.substr(s.size() - n);
    }

    fs::path modelsDir() const { return home_ / ".local/share/KestreliaHost/models"; }
    fs::path historyFile() const { return home_ / ".local/share/KestreliaHost/history.json"; }
    fs::path logFile() const { return home_ / ".local/state/KestreliaHost/kestrelia.log"; }
    std::string title() const { return std::string("kh-e2e-") + targetName(target_); }

    QProcessEnvironment baseEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(gDisplay->display()));
        env.insert("LANG", "C.UTF-8");
        env.insert("LC_ALL", "C.UTF-8");
        env.remove("WAYLAND_DISPLAY");
        env.remove("GTK_IM_MODULE");
        env.remove("QT_IM_MODULE");
        env.remove("XMODIFIERS");
        return env;
    }

    void startTarget() {
        out_ = work_ / "window.out";
        marker_ = work_ / "marker";
        const QString out = QString::fromStdString(out_.string()),
                      marker = QString::fromStdString(marker_.string());
        const QString dir = QString::fromUtf8(KH_E2E_SOURCE_DIR);
        window_ = std::make_unique<QProcess>();
        QProcessEnvironment env = baseEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        window_->setProcessEnvironment(env);
        window_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        switch (target_) {
            case Target::qt:
                window_->start(QString::fromUtf8(KH_E2E_QT_TARGET), {out, marker});
                break;
            case Target::gtk:
                window_->start(kPython, {dir + "/gtk_typing_target.py", out, marker});
                break;
            case Target::tk:
                window_->start(kPython, {dir + "/tk_typing_target.py", out, marker});
                break;
            case Target::xterm:
                window_->start("xterm", {"-T", QString::fromStdString(title()), "-u8", "-geometry", "100x30",
                                         "-e", kPython, dir + "/raw_typing_reader.py", out, marker});
                break;
        }
        ASSERT_TRUE(test::waitUntil([&] { return fs::exists(out_.string() + ".ready"); }, 30s))
            << title() << " did not come up";
        ASSERT_TRUE(test::waitUntil([&] { return !windowIds(title()).empty(); }, 10s))
            << title() << " has no window";
        ASSERT_FALSE(fs::exists(marker_)) << "the marker exists before any key: " << test::readFile(marker_);
    }

    void startApp() {
        QProcessEnvironment env = baseEnvironment();
        env.insert("HOME", QString::fromStdString(home_.string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((home_ / ".config").string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((home_ / ".local/share").string()));
        env.insert("XDG_STATE_HOME", QString::fromStdString((home_ / ".local/state").string()));
        env.insert("XDG_CACHE_HOME", QString::fromStdString((home_ / ".cache").string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home_ / ".run").string()));
        env.remove("CODEX_HOME");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("KH_FUNASR_RUNTIME", QString::fromUtf8(KH_STANDIN_RUNTIME));
        for (const std::string& e : pulse_->clientEnvironment()) {
            const auto eq = e.find('=');
            const std::string key = e.substr(0, eq);
            if (key.rfind("PULSE_", 0) == 0)
                env.insert(QString::fromStdString(key), QString::fromStdString(e.substr(eq + 1)));
        }
        app_ = std::make_unique<QProcess>();
        app_->setProcessEnvironment(env);
        app_->start(QString::fromUtf8(KH_APP_BINARY), {});
        ASSERT_TRUE(app_->waitForStarted(10000)) << "cannot start " << KH_APP_BINARY;
        // The global hotkey is grabbed once the application is up.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                collectAppOutput();
                return app_->state() != QProcess::Running || test::hotkeyGrabbed("");
            },
            60s))
            << "the application never grabbed Left Alt+1";
        ASSERT_EQ(app_->state(), QProcess::Running) << "the application ended: " << tail(appStderr_);
        // Its own window (opened on a first run) has had its chance to take the focus. A slow start
        // (a loaded machine, the sanitiser build) maps it long after the hotkey is grabbed.
        const QString pid = QString::number(app_->processId());
        test::waitUntil(
            [&] {
                return !xdotool({"search", "--onlyvisible", "--pid", pid}, 5s).out.empty();
            },
            120s);
        // It asks to be made active once its content is laid out, which on a busy machine can come
        // well after it is mapped: wait until the window manager has done so before the target is
        // focused, or the target loses the focus to it in the middle of the case.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const std::string active = xdotool({"getactivewindow", "getwindowpid"}, 5s).out;
                return active.find(pid.toStdString()) == 0;
            },
            180s))
            << "the application's first window never became active";
        // The window manager may have focused the window as it was mapped, before the application
        // handled the map and sent its own activation request, which would then take the focus from
        // the target: a ping answered says the application has handled everything before it.
        const auto ping = X11WindowPing::open(nullptr);
        ASSERT_TRUE(ping) << "no X connection for the ping";
        const std::string active = activeWindow();
        const Window top = active.empty() ? None : ping->topLevelOf(std::stoul(active));
        if (top != None && ping->takesPings(top)) {
            const std::uint32_t number = ping->send(top);
            EXPECT_TRUE(ping->waitFor(top, number, 120s)) << "the application never answered a ping";
        }
        test::spin(500ms);
    }

    void collectAppOutput() {
        if (!app_) return;
        appStderr_ += app_->readAllStandardError().toStdString();
        app_->readAllStandardOutput();
        if (appStderr_.size() > 200000) appStderr_.erase(0, appStderr_.size() - 100000);
    }

    // Gives the target the input focus; false when the window manager did not make it active.
    bool focusTarget(std::string* why) {
        const auto ids = windowIds(title());
        if (ids.empty()) {
            *why = "the target window is gone";
            return false;
        }
        const auto isTarget = [&] {
            const std::string active = activeWindow();
            return std::find(ids.begin(), ids.end(), active) != ids.end();
        };
        // The application may still be bringing its own first window forward while it starts
        // (more than once on a busy machine): the target counts as focused once it has stayed
        // active for a second.
        const auto until = std::chrono::steady_clock::now() + 30s;
        do {
            xdotool({"windowactivate", "--sync", QString::fromStdString(ids.front())}, 10s);
            if (test::waitUntil(isTarget, 5s)) {
                test::spin(1s);
                if (isTarget()) return true;
            }
        } while (std::chrono::steady_clock::now() < until);
        *why = "the active window is " + activeWindow() + ", not the target " + ids.front();
        return false;
    }

    bool targetActive() {
        const auto ids = windowIds(title());
        return std::find(ids.begin(), ids.end(), activeWindow()) != ids.end();
    }

    // The clipboard as another client reads it.
    std::string clipboardText() { return runSpinning("xclip", {"-o", "-selection", "clipboard"}, 15s).out; }

    // Waits until `read()` stops changing for `quiet`, at most `limit`.
    static std::string settled(const std::function<std::string()>& read, std::chrono::milliseconds quiet,
                               std::chrono::milliseconds limit) {
        std::string last = read();
        auto lastChange = std::chrono::steady_clock::now();
        const auto deadline = lastChange + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            test::spin(50ms);
            const std::string now = read();
            if (now != last) {
                last = now;
                lastChange = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastChange >= quiet) {
                break;
            }
        }
        return last;
    }

    // One dictation with one press style; every problem is a failure of this test, and the
    // counts are printed for scripts/typing-matrix (a case that could not run counts every
    // character of the sentence as lost).
    void dictate(const PressStyle& press) {
        SCOPED_TRACE(std::string("press style ") + press.name);
        test::TypingDiff diff;
        const std::size_t markerBefore = test::readFile(marker_).size();
        std::string error;
        bool measured = false;
        int stuckKeys = 0;  // keys or a keyboard grab left behind
        runCase(press, diff, error, measured);
        if (!error.empty()) ADD_FAILURE() << error;
        if (!measured) diff.lost = test::decodeLenient(sample_.sentence).size();
        // A key the server still holds down would change the next case (and is a fault of its own).
        if (const std::string stuck = keysDown(true); !stuck.empty()) {
            ADD_FAILURE() << "keys still down after the case: " << stuck;
            stuckKeys = 1;
        }
        if (keyboardGrabbed()) {
            ADD_FAILURE() << "the keyboard is still grabbed after the case (a shortcut opened a menu?)";
            stuckKeys = 1;
            for (int i = 0; i < 3 && keyboardGrabbed(); ++i) {
                xdotool({"key", "Escape"});
                test::spin(300ms);
            }
        }
        // The marker file must never exist; what this case added to it counts as its hit.
        const bool markerHit = test::readFile(marker_).size() > markerBefore;
        EXPECT_FALSE(markerHit) << "an Alt+F shortcut fired in the window: "
                                << test::readFile(marker_).substr(markerBefore);
        std::printf(
            "[typing-matrix] target=%s text=%s press=%s lost=%zu doubled=%zu reordered=%zu "
            "foreign=%zu marker=%d error=%d\n",
            targetName(target_), sample_.name, press.name, diff.lost, diff.doubled, diff.reordered,
            diff.foreign, markerHit ? 1 : 0, error.empty() && stuckKeys == 0 ? 0 : 1);
        std::fflush(stdout);
    }

    void runCase(const PressStyle& press, test::TypingDiff& diff, std::string& error, bool& measured) {
        if (!focusTarget(&error)) return;
        const std::string before = test::readFile(out_);
        const std::size_t historyBefore = readHistory(historyFile()).size();
        const std::size_t logBefore = test::readFile(logFile()).size();

        // Start: a tap; then wait until the capture runs.
        if (!xdotool({"key", "alt+1"}).ok) {
            error = "xdotool failed";
            return;
        }
        const bool recording = test::waitUntil(
            [&] {
                collectAppOutput();
                return test::readFile(logFile()).find("[Audio] Recording started", logBefore) !=
                       std::string::npos;
            },
            60s);
        if (!recording) {
            error = std::string("the hotkey did not start a recording (Left Alt+1 ") +
                    (test::hotkeyGrabbed("") ? "is" : "is not") + " grabbed, the keyboard " +
                    (keyboardGrabbed() ? "is" : "is not") + " grabbed, keys down: [" + keysDown(false) + "])";
            return;
        }
        auto env = QProcessEnvironment::systemEnvironment();
        for (const std::string& e : pulse_->clientEnvironment()) {
            const auto eq = e.find('=');
            env.insert(QString::fromStdString(e.substr(0, eq)), QString::fromStdString(e.substr(eq + 1)));
        }
        const Ran played = runSpinning("paplay",
                                       {"--device=" + QString::fromStdString(pulse_->sinkName()),
                                        QString::fromStdString(speech_.string())},
                                       30s, env);
        EXPECT_TRUE(played.ok) << "paplay: " << played.err;
        test::spin(300ms);
        EXPECT_TRUE(targetActive()) << "the window lost the focus while recording; active: "
                                    << describeActiveWindow() << ", the application is pid "
                                    << app_->processId();

        // Stop, in this press style.
        if (!xdotool(press.xdotool).ok) {
            error = "xdotool failed";
            return;
        }

        // The application's own result: the newest history record.
        if (!test::waitUntil(
                [&] {
                    collectAppOutput();
                    return readHistory(historyFile()).size() > historyBefore;
                },
                60s)) {
            error = "no history record after the stop press";
            return;
        }
        const HistoryRecord record = readHistory(historyFile()).front();
        if (!record.isSuccess || record.text.empty()) {
            error = "recognition failed: " + record.errorMessage;
            return;
        }
        const std::string expected = asTyped(record.text, target_);
        const auto chars = test::decodeLenient(expected).size();

        if (!press.beyondBound) {
            // Until the whole text is there, or the simulator logged the end of its typing (the
            // Unicode path's "unicode-inject" line, the clipboard path's "posted" line): the next
            // case starts only once this one's typing is over.
            const auto complete = [&] { return test::readFile(out_) == before + expected; };
            test::waitUntil(
                [&] {
                    collectAppOutput();
                    if (complete()) return true;
                    const std::string log = test::readFile(logFile());
                    return log.find("] unicode-inject", logBefore) != std::string::npos ||
                           log.find("] posted chars=", logBefore) != std::string::npos;
                },
                std::chrono::milliseconds(60000 + 250 * chars));
            // A window slow to read its queue (a loaded machine) still gets its chance.
            if (!complete()) test::waitUntil(complete, 5s);
            const std::string now = settled([&] { return test::readFile(out_); }, 1000ms, 10s);
            const auto [want, got] = receivedSince(before, now, expected);
            diff = test::compareTyped(want, got);
            measured = true;
            EXPECT_TRUE(diff.exact()) << diff.summary << "\nexpected: " << want << "\nreceived: " << got;
            return;
        }
        // The simulator gave up waiting for the release: the window got nothing, the clipboard
        // holds the text and the debug log says so.
        const bool logged = test::waitUntil(
            [&] {
                collectAppOutput();
                return test::readFile(logFile()).find(kHeldKeysLine, logBefore) != std::string::npos;
            },
            15s);
        // Let go now (also without the line: the next case needs the keys up).
        const bool released = xdotool(press.release).ok;
        const std::string now = settled([&] { return test::readFile(out_); }, 1000ms, 10s);
        const auto [want, got] = receivedSince(before, now, std::string());
        diff = test::compareTyped(want, got);  // anything typed into the window is foreign here
        EXPECT_TRUE(got.empty()) << "typed into the window while keys were held: " << got;
        const std::string clip = clipboardText();
        const test::TypingDiff onClipboard = test::compareTyped(expected, clip);
        diff.lost += onClipboard.lost;
        diff.doubled += onClipboard.doubled;
        diff.reordered += onClipboard.reordered;
        diff.foreign += onClipboard.foreign;
        measured = true;
        EXPECT_EQ(clip, expected) << "the clipboard does not hold the text: " << onClipboard.summary;
        if (!released) error = "xdotool failed";
        if (!logged) {
            error = std::string("no line \"") + kHeldKeysLine + "\" in the debug log";
            return;
        }
        const std::string log = test::readFile(logFile());
        const std::size_t at = log.find(kHeldKeysLine, logBefore);
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(" tid="), std::string::npos) << line;
        EXPECT_NE(line.find(" chars="), std::string::npos) << line;
    }

    static inline const QString kPython = QStringLiteral("/usr/bin/python3");

    Target target_ = Target::qt;
    Sample sample_;
    test::TempDir dir_;
    fs::path work_, home_, speech_, out_, marker_;
    std::unique_ptr<test::PulseServer> pulse_;
    std::unique_ptr<QProcess> window_, app_;
    std::string appStderr_;
};

TEST_P(TypingMatrix, EveryPressStyleTypesExactlyTheRecordedText) {
    for (const PressStyle& press : pressStyles()) {
        if (press.beyondBound) {
            // Whatever an earlier case left on the clipboard is replaced by a mark of our own.
            QGuiApplication::clipboard()->setText(QStringLiteral("typing-matrix clipboard mark"));
            test::spin(100ms);
        }
        dictate(press);
    }
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Target, int>>& info) {
    return std::string(targetName(std::get<0>(info.param))) + "_" +
           samples().at(static_cast<std::size_t>(std::get<1>(info.param))).name;
}

INSTANTIATE_TEST_SUITE_P(Windows, TypingMatrix,
                         ::testing::Combine(::testing::Values(Target::qt, Target::gtk, Target::tk,
                                                              Target::xterm),
                                            ::testing::Range(0, 4)),
                         caseName);

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::runTestsOnPrivateDisplay(argc, argv, kh::gDisplay);
}
