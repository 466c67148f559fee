// The keyboard simulator on a real X server: XTEST keys typed into a Qt text window in another
// process, and pasting through the real X clipboard with the user's contents put back. Keys held
// by "the person" are pressed with xdotool from another connection, as a keyboard would.

#include <gtest/gtest.h>
#include <QApplication>
#include <QProcess>
#include <QStandardPaths>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <filesystem>
#include <memory>
#include <set>

#include "base/settings.h"
#include "base/text_utf8.h"
#include "platform/input_session.h"
#include "routing/keyboard_simulator.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "support/xvfb_display.h"
#include "support/xvfb_test_main.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

test::XvfbDisplay* gDisplay = nullptr;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return test::waitUntil(done, limit);
}

void pause(std::chrono::milliseconds d) {
    test::waitUntil([] { return false; }, d);
}

bool xdotool(const QStringList& args) {
    QProcess p;
    p.start("xdotool", args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

// Every keysym the server maps on any code, read on a connection of the test's own.
std::set<unsigned long> mappedKeysyms() {
    std::set<unsigned long> out;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return out;
    int minCode = 0, maxCode = 0, per = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &per);
    for (int i = 0; syms && i < (maxCode - minCode + 1) * per; ++i)
        if (syms[i] != NoSymbol) out.insert(syms[i]);
    if (syms) XFree(syms);
    XCloseDisplay(d);
    return out;
}

// Key codes that are down now, for failure messages.
std::string keysDown() {
    std::string out;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return "?";
    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (int code = 8; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8))) out += std::to_string(code) + " ";
    XCloseDisplay(d);
    return out;
}

// A mixed text with more distinct characters than a keyboard has spare key codes.
std::string manyDistinctCharacters() {
    std::string text;
    for (int i = 0; i < 400; ++i) {
        if (i % 5 == 4) {
            text += static_cast<char>('a' + i % 26);
        } else {
            std::string cp;
            const char32_t c = 0x4E00 + static_cast<char32_t>(i * 7);
            cp += static_cast<char>(0xE0 | (c >> 12));
            cp += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            cp += static_cast<char>(0x80 | (c & 0x3F));
            text += cp;
        }
    }
    return text + "，8080！😀";
}

// A clipboard that loses the text it is given, as when another program grabs the selection.
class LosingClipboard final : public Clipboard {
public:
    explicit LosingClipboard(Clipboard& real) : real_(real) {}
    bool available() const override { return real_.available(); }
    ClipboardSnapshot snapshot() const override { return real_.snapshot(); }
    void restore(const ClipboardSnapshot& s) override { real_.restore(s); }
    bool setText(const std::string&) override {
        real_.restore(ClipboardSnapshot{});
        return false;
    }
    std::optional<std::string> text() const override { return real_.text(); }
    std::uint64_t changeCount() const override { return real_.changeCount(); }

private:
    Clipboard& real_;
};

class KeyboardOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gDisplay) GTEST_SKIP() << "Xvfb or openbox is not installed";
        ASSERT_TRUE(gDisplay->ok()) << gDisplay->error();
        input_ = makeSessionSyntheticInput({});
        ASSERT_TRUE(input_->available());
        clipboard_ = makeClipboard();
        window_.setProgram(QString::fromUtf8(KH_TEXT_WINDOW));
        window_.setArguments({QString::fromStdString(out().string())});
        window_.start();
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(out().string() + ".ready"); }, 30s))
            << "the text window did not become active; keys down: " << keysDown();
    }
    void TearDown() override {
        window_.kill();
        window_.waitForFinished(5000);
    }
    std::filesystem::path out() const { return dir_.path() / "window.txt"; }
    std::string windowText() const { return test::readFile(out()); }
    bool windowShows(const std::string& expected) {
        return waitFor([&] { return windowText() == expected; });
    }

    test::TempDir dir_;
    SettingsStore settings_{std::filesystem::path{}};
    std::unique_ptr<SyntheticInput> input_;
    std::unique_ptr<Clipboard> clipboard_;
    QProcess window_;
};

// A key held by the person delays typing until it is released: nothing arrives while Alt is
// down (it would turn letters into Alt shortcuts), everything right after.
TEST_F(KeyboardOnX, WaitsForAHeldModifierToBeReleased) {
    KeyboardSimulator keyboard(*input_, *clipboard_, settings_);
    ASSERT_TRUE(xdotool({"keydown", "alt"}));
    const std::string text = "git commit -m \"fix #12: 端口 8080\"";
    keyboard.typeText(text);
    keyboard.pressEnter();
    pause(400ms);
    EXPECT_EQ(windowText(), "");
    ASSERT_TRUE(xdotool({"keyup", "alt"}));
    keyboard.waitIdle();
    EXPECT_TRUE(windowShows(text + "\n")) << windowText();
}

// Alt held alone after the hotkey's key went up, in a window with a menu bar: Qt opens its menu
// bar when Alt goes up alone, which would take the text as mnemonics (File menu on "f"). The text
// must still reach the editor and the menu never open.
TEST_F(KeyboardOnX, ALoneAltDoesNotHandTheTextToTheMenuBar) {
    window_.kill();
    window_.waitForFinished(5000);
    const auto menuOut = dir_.path() / "menu-window.txt", marker = dir_.path() / "menu-opened";
    QProcess menuWindow;
    menuWindow.start(QString::fromUtf8(KH_MENU_WINDOW),
                     {QString::fromStdString(menuOut.string()), QString::fromStdString(marker.string())});
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(menuOut.string() + ".ready"); }, 30s));
    KeyboardSimulator keyboard(*input_, *clipboard_, settings_);
    ASSERT_TRUE(xdotool({"keydown", "alt"}));
    keyboard.typeText("fix 8080 修复");
    pause(300ms);
    ASSERT_TRUE(xdotool({"keyup", "alt"}));
    keyboard.waitIdle();
    EXPECT_TRUE(waitFor([&] { return test::readFile(menuOut) == "fix 8080 修复"; }))
        << test::readFile(menuOut);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the menu bar took the keys";
    menuWindow.kill();
    menuWindow.waitForFinished(5000);
}

// Keys still down after the limit: nothing is typed; the text waits on the clipboard and the
// person is told.
TEST_F(KeyboardOnX, KeysHeldPastTheLimitLeaveTheTextOnTheClipboard) {
    KeyboardSimulator::Environment env;
    int told = 0;
    env.textKeptOnClipboard = [&](KeyboardSimulator::KeptReason r) {
        if (r == KeyboardSimulator::KeptReason::keysHeld) ++told;
    };
    KeyboardSimulator keyboard(*input_, *clipboard_, settings_, env);
    ASSERT_TRUE(xdotool({"keydown", "alt", "keydown", "ctrl"}));  // modifiers do not auto-repeat
    keyboard.typeText("说完了 350");
    keyboard.waitIdle();
    EXPECT_TRUE(waitFor([&] { return told == 1; }));
    EXPECT_EQ(clipboard_->text(), std::optional<std::string>("说完了 350"));
    ASSERT_TRUE(xdotool({"keyup", "ctrl", "keyup", "alt"}));
    pause(300ms);
    EXPECT_EQ(windowText(), "");
}

// More distinct characters than spare key codes: codes are reused only after their presses were
// read, and every borrowed code is given back once typing is idle.
TEST_F(KeyboardOnX, TypesMoreDistinctCharactersThanSpareCodesAndGivesThemBack) {
    const auto before = mappedKeysyms();
    KeyboardSimulator keyboard(*input_, *clipboard_, settings_);
    const std::string text = manyDistinctCharacters();
    keyboard.typeText(text);
    keyboard.waitIdle();
    EXPECT_TRUE(windowShows(text)) << windowText();
    EXPECT_TRUE(waitFor([&] { return mappedKeysyms() == before; }, 5s))
        << "borrowed key codes were not given back";
}

// The window closes while a text is being typed: the window below gets the focus and must not
// receive the rest, which goes to the clipboard.
TEST_F(KeyboardOnX, StopsWhenTheFocusedWindowCloses) {
    const auto belowOut = dir_.path() / "below.txt";
    QProcess below;
    window_.kill();
    window_.waitForFinished(5000);
    below.start(QString::fromUtf8(KH_TEXT_WINDOW), {QString::fromStdString(belowOut.string())});
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(belowOut.string() + ".ready"); }));
    const auto topOut = dir_.path() / "top.txt";
    QProcess top;
    top.start(QString::fromUtf8(KH_TEXT_WINDOW), {QString::fromStdString(topOut.string())});
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(topOut.string() + ".ready"); }));

    KeyboardSimulator::Environment env;
    int told = 0;
    env.textKeptOnClipboard = [&](KeyboardSimulator::KeptReason r) {
        if (r == KeyboardSimulator::KeptReason::focusChanged) ++told;
    };
    KeyboardSimulator keyboard(*input_, *clipboard_, settings_, env);
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "typing into the top window 上面的窗口 ";
    keyboard.typeText(text);
    ASSERT_TRUE(waitFor([&] { return test::readFile(topOut).size() > 20; }));
    top.kill();
    top.waitForFinished(5000);
    keyboard.waitIdle();
    EXPECT_TRUE(waitFor([&] { return told == 1; })) << "the typing did not stop";
    EXPECT_EQ(clipboard_->text(), std::optional<std::string>(text));
    pause(300ms);
    // The one race left: the X server may revert the focus of a dying window between the check and
    // the press of a single character, which then goes where the focus reverted to.
    EXPECT_LE(utf8::codePointCount(test::readFile(belowOut)), 1u) << "text reached the window below";
    below.kill();
    below.waitForFinished(5000);
}

TEST_F(KeyboardOnX, TypesCjkEmojiAtAChunkEdgeAndAscii) {
    KeyboardSimulator keyboard(*input_, *clipboard_, settings_);
    // 19 letters then an emoji: the pair would straddle units 20 and 21, so it moves whole into
    // the second chunk.
    const std::string text = "abcdefghijklmnopqrs😀 修复登录页的 bug，谢谢！ Fix #42.";
    keyboard.typeText(text);
    keyboard.waitIdle();
    EXPECT_TRUE(windowShows(text)) << windowText();
    keyboard.pressEnter();
    keyboard.typeText("次の行");
    keyboard.waitIdle();
    EXPECT_TRUE(windowShows(text + "\n次の行")) << windowText();
}

TEST_F(KeyboardOnX, PastesAndRestoresATwoFormatClipboard) {
    KeyboardSimulator keyboard(*input_, *clipboard_, settings_);
    ClipboardSnapshot user;
    user.items = {{"text/plain", "the user's text"}, {"text/html", "<b>the user's text</b>"}};
    clipboard_->restore(user);
    // Typed and pasted texts go through separate queues that may overtake one another, so the
    // typed text must be in before the paste starts.
    keyboard.typeText("first ");
    keyboard.waitIdle();
    ASSERT_TRUE(windowShows("first ")) << windowText();
    keyboard.typeTextViaClipboard("粘贴的文本 with ASCII");
    keyboard.waitIdle();
    EXPECT_TRUE(windowShows("first 粘贴的文本 with ASCII")) << windowText();
    const auto back = clipboard_->snapshot();
    for (const auto& item : user.items)
        EXPECT_NE(std::find(back.items.begin(), back.items.end(), item), back.items.end()) << item.first;
}

TEST_F(KeyboardOnX, AFailedSetRestoresTheClipboardAndPastesNothing) {
    LosingClipboard losing(*clipboard_);
    KeyboardSimulator keyboard(*input_, losing, settings_);
    ClipboardSnapshot user;
    user.items = {{"text/plain", "keep me"}, {"text/html", "<i>keep me</i>"}};
    clipboard_->restore(user);
    keyboard.typeText("x");
    keyboard.typeTextViaClipboard("lost");
    keyboard.typeText("y");
    keyboard.waitIdle();
    EXPECT_TRUE(windowShows("xy")) << windowText();
    waitFor([] { return false; }, 300ms);
    EXPECT_EQ(windowText(), "xy");  // no paste of the restored contents either
    const auto back = clipboard_->snapshot();
    for (const auto& item : user.items)
        EXPECT_NE(std::find(back.items.begin(), back.items.end(), item), back.items.end()) << item.first;
}

// Another client loads a keymap while a long text is typed: typing goes on without a crash or a
// stuck key, and the new keymap's keys are not overwritten when the borrowed codes go back. Last:
// the window manager takes a while to settle after a whole new keymap.
TEST_F(KeyboardOnX, SurvivesAKeymapChangeWhileTyping) {
    if (QStandardPaths::findExecutable("setxkbmap").isEmpty()) GTEST_SKIP() << "setxkbmap is not installed";
    KeyboardSimulator keyboard(*input_, *clipboard_, settings_);
    keyboard.typeText(manyDistinctCharacters());
    ASSERT_TRUE(waitFor([&] { return !windowText().empty(); }));
    QProcess::execute("setxkbmap", {"us"});
    keyboard.waitIdle();
    const auto after = mappedKeysyms();
    EXPECT_TRUE(waitFor([&] { return mappedKeysyms().count(0x01004E00) == 0; }, 5s));
    EXPECT_TRUE(after.count(XK_a) && after.count(XK_Shift_L)) << "the new keymap lost its keys";
    // Nothing is left pressed: once the window has taken everything, a later text arrives as typed.
    std::string settled;
    waitFor([&] {
        const auto now = windowText();
        const bool same = now == settled;
        settled = now;
        pause(300ms);
        return same;
    });
    keyboard.typeText("ok 好");
    keyboard.waitIdle();
    EXPECT_TRUE(windowShows(settled + "ok 好")) << windowText();
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::runTestsOnPrivateDisplay(argc, argv, kh::gDisplay);
}
