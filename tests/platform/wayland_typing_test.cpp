// Typing on Wayland against a real compositor: a headless sway (as an unprivileged user) with a
// native GTK 3 text window. The virtual-keyboard adapter types ASCII, Chinese and emoji exactly,
// keeps a text from reaching a window that took the focus, survives the compositor going away, and
// the clipboard-only way leaves the text on the Wayland clipboard (wl-paste) and types nothing.

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/process_runner.h"
#include "platform/input_session.h"
#include "platform/linux/wayland_keymap.h"
#include "platform/linux/wayland_session.h"
#include "platform/private_bus.h"
#include "platform/sway_session.h"
#include "support/readable_copies.h"
#include "support/temp_home.h"

#include <xkbcommon/xkbcommon.h>

#include <sys/resource.h>
#include <unistd.h>

namespace kh {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

class WaylandTypingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sway.installed()) GTEST_SKIP() << "sway is not installed";
        ASSERT_TRUE(sway.ok()) << sway.log();
        out = (sway.files() / "typed.txt").string();
        const fs::path window = copies.add(fs::path(KH_SOURCE_DIR) / "tests/platform/wayland_text_window.py");
        sway.start({"/usr/bin/python3", window.string(), out, "kh-text-target"},
                   (sway.files() / "window.log").string());
        ASSERT_TRUE(waitFor([&] { return sway.focusedName() == "kh-text-target"; }))
            << readWholeFile(sway.files() / "window.log").value_or("");
    }
    std::string typed() const { return readWholeFile(out).value_or(""); }

    test::ReadableCopies copies;  // the session's user runs the window from here
    test::SwaySession sway;
    std::string out;
};

TEST_F(WaylandTypingTest, VirtualKeyboardTypesAsciiChineseAndEmojiExactly) {
    auto input = makeWaylandVirtualKeyboardInput();
    ASSERT_TRUE(input);
    ASSERT_TRUE(input->available());
    const std::string sentences[] = {
        "Hello, world! 350 lines ~ {x: 1} \"quoted\" `tick`",
        "中文输入测试：你好，世界。這是繁體字。",
        "emoji 😀🎉👍🏽 and ✓ done",
    };
    std::string expected;
    for (const std::string& s : sentences) {
        input->beginText();
        // In parts, the way the keyboard simulator sends a text.
        const std::size_t half = s.find(' ') + 1;
        EXPECT_EQ(input->typeText(s.substr(0, half)), TypingOutcome::typed);
        EXPECT_EQ(input->typeText(s.substr(half)), TypingOutcome::typed);
        EXPECT_EQ(input->typeText(" "), TypingOutcome::typed);
        input->endText();
        expected += s + " ";
        EXPECT_TRUE(waitFor([&] { return typed() == expected; })) << typed();
    }
    // Key presses: Backspace removes the last space, Control+A then a letter replaces it all.
    EXPECT_TRUE(input->postKey(51, 0));
    expected.pop_back();
    EXPECT_TRUE(waitFor([&] { return typed() == expected; })) << typed();
    EXPECT_TRUE(input->postKey(0, KeyModifier::command));  // select all
    EXPECT_EQ(input->typeText("x"), TypingOutcome::typed);
    EXPECT_TRUE(waitFor([&] { return typed() == "x"; })) << typed();
}

// A line break is never a press of Return (a terminal would run the line before it): a text with
// one, in one piece, goes whole on the clipboard and the primary selection for the paste keys
// (bash in foot taking it bracketed is the application's test); a break after a part already typed
// is not posted at all.
TEST_F(WaylandTypingTest, ALineBreakIsPastedWholeAndNeverPressed) {
    if (!findExecutable("wl-copy")) GTEST_SKIP() << "wl-copy is not installed";
    auto input = makeWaylandVirtualKeyboardInput();
    ASSERT_TRUE(input);
    ASSERT_TRUE(input->pastesLineBreaks());
    const std::string text = "first line\nsecond 行";
    input->beginText();
    EXPECT_EQ(input->typeText(text), TypingOutcome::typed);
    input->endText();
    EXPECT_EQ(wayland_clipboard::text(false).value_or("<none>"), text);
    EXPECT_EQ(wayland_clipboard::text(true).value_or("<none>"), text);

    input->beginText();
    EXPECT_EQ(input->typeText("more"), TypingOutcome::typed);
    EXPECT_EQ(input->typeText("\nrest"), TypingOutcome::focusChanged);
    input->endText();
    EXPECT_TRUE(waitFor([&] { return typed().ends_with("more"); })) << typed();
    waitFor([] { return false; }, 500ms);  // anything more would have arrived by now
    // No key carried a line or what came after it.
    EXPECT_EQ(typed().find("first line"), std::string::npos) << typed();
    EXPECT_EQ(typed().find("rest"), std::string::npos) << typed();
}

// More distinct characters than one keymap holds: the keymap is given out again in groups, every
// character still arrives, in order.
TEST_F(WaylandTypingTest, ManyDistinctCharactersArriveInOrder) {
    auto input = makeWaylandVirtualKeyboardInput();
    ASSERT_TRUE(input);
    std::u32string text;
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 300; ++cp)
        text += cp;
    text += U"aあa";
    std::string utf8;
    for (char32_t cp : text) {
        char buf[8];
        const int n = xkb_keysym_to_utf8(xkb_utf32_to_keysym(cp), buf, sizeof buf);
        utf8.append(buf, n > 0 ? n - 1 : 0);
    }
    input->beginText();
    EXPECT_EQ(input->typeText(utf8), TypingOutcome::typed);
    input->endText();
    EXPECT_TRUE(waitFor([&] { return typed() == utf8; }, 20s)) << typed().size() << " of " << utf8.size();
}

TEST_F(WaylandTypingTest, ATextStopsWhenAnotherWindowTakesTheFocus) {
    auto input = makeWaylandVirtualKeyboardInput();
    ASSERT_TRUE(input);
    input->beginText();
    EXPECT_EQ(input->typeText("first part "), TypingOutcome::typed);
    ASSERT_TRUE(waitFor([&] { return typed() == "first part "; })) << "[" << typed() << "]";
    sway.start({"/usr/bin/foot", "--title", "kh-other-window", "/bin/sleep", "30"},
               (sway.files() / "foot.log").string());
    ASSERT_TRUE(waitFor([&] { return sway.focusedName() == "kh-other-window"; }))
        << readWholeFile(sway.files() / "foot.log").value_or("");
    EXPECT_EQ(input->typeText("second part"), TypingOutcome::focusChanged);
    input->endText();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(typed(), "first part ");
    // A new text goes to the window that has the focus now.
    input->beginText();
    EXPECT_EQ(input->typeText("echo hi"), TypingOutcome::typed);
    input->endText();
}

TEST_F(WaylandTypingTest, TheCompositorGoingAwayMidTextIsReportedNotHung) {
    auto input = makeWaylandVirtualKeyboardInput();
    ASSERT_TRUE(input);
    input->beginText();
    EXPECT_EQ(input->typeText("before "), TypingOutcome::typed);
    ASSERT_TRUE(waitFor([&] { return typed() == "before "; })) << "[" << typed() << "]";
    sway.swaymsg({"exit"});
    std::this_thread::sleep_for(300ms);
    const auto started = std::chrono::steady_clock::now();
    // Part of the text reached the window: the rest must go nowhere else.
    EXPECT_EQ(input->typeText("after"), TypingOutcome::focusChanged);
    input->endText();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // With no compositor, nothing at all can be posted.
    EXPECT_FALSE(input->postKey(36, 0));
}

// The keymap goes to the compositor in a memory file. When no such file can be made (no file
// descriptor left), the characters that needed the new keymap are not typed with the old one: a
// new text is handed back to be pasted, a text already begun stops; once files can be made again
// the same characters arrive exactly.
TEST_F(WaylandTypingTest, AFailedKeymapUploadTypesNothingWrongAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitiser runtime checks whether memory is readable through a pipe of its own: with no
    // descriptor left it takes every object for unreadable and reports faults that are not there.
    GTEST_SKIP() << "needs descriptors the sanitiser runtime uses itself";
#endif
    auto input = makeWaylandVirtualKeyboardInput();
    ASSERT_TRUE(input);
    input->beginText();
    EXPECT_EQ(input->typeText("ok "), TypingOutcome::typed);
    ASSERT_TRUE(waitFor([&] { return typed() == "ok "; })) << "[" << typed() << "]";

    // From here on no new descriptor can be opened in this process.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto started = std::chrono::steady_clock::now();
    const TypingOutcome midText = input->typeText("中文");
    input->endText();
    input->beginText();
    const TypingOutcome fresh = input->typeText("😀");
    input->endText();
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(midText, TypingOutcome::focusChanged);  // the rest of a begun text goes nowhere
    EXPECT_EQ(fresh, TypingOutcome::untypable);       // a new text is pasted by the caller
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(typed(), "ok ");

    input->beginText();
    EXPECT_EQ(input->typeText("中文😀"), TypingOutcome::typed);
    input->endText();
    EXPECT_TRUE(waitFor([&] { return typed() == "ok 中文😀"; })) << typed();
}

TEST_F(WaylandTypingTest, SessionChoosesTheVirtualKeyboardAndReportsIt) {
    test::NoBus noBus;  // no portal: the hotkey is the toggle command
    const InputCapabilities caps = probeInputCapabilities();
    EXPECT_EQ(caps.session, DisplaySession::wayland);
    EXPECT_EQ(caps.typing, TypingPath::virtualKeyboard);
    EXPECT_EQ(caps.hotkey, HotkeyPath::toggleCommand);
    auto input = makeSessionSyntheticInput({});
    input->beginText();
    EXPECT_EQ(input->typeText("chosen ✓"), TypingOutcome::typed);
    input->endText();
    EXPECT_TRUE(waitFor([&] { return typed() == "chosen ✓"; })) << typed();
}

// wl-copy guesses the type of a text it reads unless it is told, by asking xdg-mime; on a KDE
// desktop without KDE's own mime tools xdg-mime answers nothing (an xdg-mime doing so comes first
// on PATH here), and a guessed type would leave the text under no text type: nothing to paste.
TEST_F(WaylandTypingTest, TheClipboardOffersTheTextAsTextWhateverXdgMimeAnswers) {
    if (!wayland_clipboard::available()) GTEST_SKIP() << "wl-clipboard is not installed";
    test::TempDir bin;
    writeFileAtomically(bin.path() / "xdg-mime", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin.path() / "xdg-mime", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);
    const bool copied = wayland_clipboard::setText("剪贴板 text 😀");
    const auto clip = wayland_clipboard::text();
    setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(copied);
    EXPECT_EQ(clip.value_or("<none>"), "剪贴板 text 😀");
}

TEST_F(WaylandTypingTest, ClipboardOnlyLeavesTheTextOnTheClipboardAndTypesNothing) {
    if (!wayland_clipboard::available()) GTEST_SKIP() << "wl-clipboard is not installed";
    int told = 0;
    TypingSessionHooks hooks;
    hooks.textLeftOnClipboard = [&told] { ++told; };
    auto input = makeClipboardOnlyInput(hooks);
    ASSERT_TRUE(input->available());
    input->beginText();
    EXPECT_EQ(input->typeText("粘贴 this "), TypingOutcome::typed);
    EXPECT_EQ(input->typeText("😀 now"), TypingOutcome::typed);
    input->endText();
    // Told once, for the whole text.
    EXPECT_TRUE(waitFor([&] { return told == 1; }));
    std::optional<std::string> clip;
    EXPECT_TRUE(waitFor([&] { return (clip = wayland_clipboard::text()) && *clip == "粘贴 this 😀 now"; }))
        << clip.value_or("<none>");
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(input->postKey(9, KeyModifier::command));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(typed(), "");
}

TEST(WaylandKeymapTest, EveryKeymapCompilesAndCarriesItsCharacters) {
    wayland::VirtualKeymap keymap;
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    ASSERT_TRUE(ctx);
    const std::vector<char32_t> groups[] = {{U'中', U'文', U'😀'}, {U'é', U'ß', U'→', U'\n'}};
    for (const auto& group : groups) {
        std::vector<std::uint32_t> syms;
        for (char32_t cp : group)
            syms.push_back(wayland::VirtualKeymap::keysymForCodePoint(cp));
        bool changed = false;
        ASSERT_TRUE(keymap.ensureKeys(syms, &changed));
        const std::string text = keymap.text();
        xkb_keymap* km = xkb_keymap_new_from_string(ctx, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
        ASSERT_TRUE(km) << text;
        xkb_state* state = xkb_state_new(km);
        for (std::uint32_t sym : syms) {
            const auto key = keymap.evdevKeyFor(sym);
            ASSERT_TRUE(key);
            EXPECT_EQ(xkb_state_key_get_one_sym(state, *key + 8), sym);
        }
        // The fixed keys stay where they were.
        EXPECT_EQ(xkb_state_key_get_one_sym(state, *keymap.evdevKeyFor('v') + 8), xkb_keysym_t('v'));
        xkb_state_unref(state);
        xkb_keymap_unref(km);
    }
    xkb_context_unref(ctx);
    // Control characters have no key; more distinct characters than slots at once are refused.
    EXPECT_EQ(wayland::VirtualKeymap::keysymForCodePoint(0x07), 0u);
    std::vector<std::uint32_t> tooMany;
    for (std::uint32_t i = 0; i < keymap.slotCount() + 1; ++i)
        tooMany.push_back(0x1004E00 + i);
    bool changed = true;
    EXPECT_FALSE(keymap.ensureKeys(tooMany, &changed));
    EXPECT_FALSE(changed);
}

}  // namespace
}  // namespace kh
