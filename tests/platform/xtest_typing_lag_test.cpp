// Typing through XTEST into a Tk window whose client falls behind the keys it is sent (stopped for
// a while, or slow to handle each key), with far more characters off the layout than there are
// spare key codes, so that codes are remapped again and again while older presses of them may
// still wait in the client's queue. A lagging Tk looks a queued key up with whatever keymap it has
// when it gets to it: one from a later change, or (busy, with the notice read together with the
// keys after it) one from before the change the key was pressed under. Every character must still
// arrive exactly.

#include <gtest/gtest.h>
#include <QProcess>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/process_runner.h"
#include "base/text_utf8.h"
#include "platform/synthetic_input.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Different CJK characters, many times the spare key codes of any keyboard: 180 twice over with a
// Latin letter (a key of its own) after every tenth; or, with `letters`, 60 each after that many
// Latin letters, so that the client still has keys to handle when each keymap change comes.
std::string longText(int letters) {
    std::u32string cps;
    if (letters > 0) {
        for (int k = 0; k < 60; ++k) {
            for (int j = 0; j < letters; ++j)
                cps.push_back(static_cast<char32_t>(U'a' + (k + j) % 26));
            cps.push_back(static_cast<char32_t>(0x4E00 + k * 5));
        }
        return utf8::encode(cps);
    }
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < 180; ++k) {
            cps.push_back(static_cast<char32_t>(0x4E00 + k * 5));
            if (k % 10 == 9) cps.push_back(static_cast<char32_t>(U'a' + k / 10));
        }
    return utf8::encode(cps);
}

// Where the two texts first differ, with some context, for the failure message.
std::string firstDifference(const std::string& want, const std::string& got) {
    const std::u32string a = utf8::decode(want), b = utf8::decode(got);
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    const auto around = [&](const std::u32string& s) {
        const std::size_t from = i >= 5 ? i - 5 : 0;
        return utf8::encode(s.substr(std::min(from, s.size()), 15));
    };
    return "first difference at character " + std::to_string(i) + " of " + std::to_string(a.size()) +
           ": expected \"" + around(a) + "\", received \"" + around(b) + "\" (" + std::to_string(b.size()) +
           " characters received)";
}

struct LagCase {
    const char* name;
    int keyDelayMs;                     // how long the client takes for every key press
    std::chrono::milliseconds stopped;  // how long the client is stopped at a time
    std::chrono::milliseconds running;  // then runs this long before it is stopped again; 0: once
    int letters;                        // Latin letters before each CJK character (longText)
};

class TypingIntoALaggingClient : public ::testing::TestWithParam<LagCase> {};

TEST_P(TypingIntoALaggingClient, EveryCharacterArrivesExactly) {
    if (!test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb or openbox is not installed";
    if (!runProcess({"/usr/bin/python3", "-c", "import tkinter"}, {std::chrono::seconds(30)}).ok())
        GTEST_SKIP() << "python3 with tkinter is not installed";
    test::XvfbDisplay x;
    ASSERT_TRUE(x.ok()) << x.error();
    test::ScopedDisplayEnv env(x.display());
    test::TempDir dir;
    const auto out = dir.path() / "text";

    QProcess tk;
    QProcessEnvironment tkEnv = QProcessEnvironment::systemEnvironment();
    tkEnv.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    tkEnv.remove(QStringLiteral("XMODIFIERS"));
    tk.setProcessEnvironment(tkEnv);
    tk.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral(KH_PLATFORM_TEST_DIR "/tk_text_window.py"), QString::fromStdString(out.string()),
              QString::number(GetParam().keyDelayMs)});
    ASSERT_TRUE(tk.waitForStarted(10000));
    const auto readyBy = Clock::now() + 30s;
    while (!std::filesystem::exists(out.string() + ".ready") && Clock::now() < readyBy)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(std::filesystem::exists(out.string() + ".ready")) << "the Tk window never got the focus";

    auto input = makeXTestSyntheticInput();
    ASSERT_TRUE(input->available());
    // A first text, while the client keeps up: it has answered a ping before it falls behind.
    input->beginText();
    ASSERT_EQ(input->typeText("ok "), TypingOutcome::typed);
    input->endText();
    const auto firstBy = Clock::now() + 30s;
    while (readFile(out) != "ok " && Clock::now() < firstBy)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(readFile(out), "ok ");
    const std::string text = "ok " + longText(GetParam().letters);
    const auto pid = static_cast<pid_t>(tk.processId());
    const LagCase& lag = GetParam();
    if (lag.stopped.count() > 0) ::kill(pid, SIGSTOP);
    TypingOutcome outcome = TypingOutcome::unavailable;
    std::atomic<bool> typed{false};
    std::thread typing([&] {
        input->beginText();
        outcome = input->typeText(text.substr(3));
        input->endText();
        typed = true;
    });
    if (lag.stopped.count() > 0) {
        // Like a process the scheduler leaves waiting on a busy machine.
        do {
            std::this_thread::sleep_for(lag.stopped);
            ::kill(pid, SIGCONT);
            if (lag.running.count() == 0) break;
            std::this_thread::sleep_for(lag.running);
            ::kill(pid, SIGSTOP);
        } while (!typed);
        ::kill(pid, SIGCONT);
    }
    typing.join();
    EXPECT_EQ(outcome, TypingOutcome::typed);

    // The window has the whole text once its file stops changing.
    std::string got = readFile(out);
    auto lastChange = Clock::now();
    const auto until = Clock::now() + 120s;
    while (got != text && Clock::now() < until && Clock::now() - lastChange < 5s) {
        std::this_thread::sleep_for(50ms);
        const std::string now = readFile(out);
        if (now != got) {
            got = now;
            lastChange = Clock::now();
        }
    }
    EXPECT_TRUE(got == text) << firstDifference(text, got);
    input.reset();
    tk.kill();
    tk.waitForFinished(3000);
}

INSTANTIATE_TEST_SUITE_P(Lag, TypingIntoALaggingClient,
                         ::testing::Values(LagCase{"stoppedForFourSeconds", 0, 4000ms, 0ms, 0},
                                           LagCase{"stoppedBrieflyAgainAndAgain", 0, 300ms, 60ms, 0},
                                           LagCase{"slowOnEveryKey", 25, 0ms, 0ms, 0},
                                           LagCase{"slowWithKeysLeftAtEachChange", 5, 0ms, 0ms, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kh
