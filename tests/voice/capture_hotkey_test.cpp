// The hotkey manager over the hotkey double and a fake clock: the match rules, the 2 s retry with
// its log lines, the settings and the key names.

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "platform/fake/fake_global_hotkey.h"
#include "support/temp_home.h"
#include "voice/capture/global_hotkey_manager.h"
#include "voice/capture/hotkey_match.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// Delivers what was posted to the event queue without running a main loop. Several passes also
// catch events that are posted while others are being handled.
void drainHotkeyEvents() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

TEST(HotkeyMatch, FlagTable) {
    struct Case {
        const char* name;
        std::uint16_t keyCode;
        std::uint64_t flags;
        bool matches;
    };
    // In the flags 0x80000 is Option, while 0x20 and 0x40 tell its left and right key. A match
    // needs Option and the left bit, so both Option keys together still match. Shift (0x20000),
    // Control (0x40000) or Command (0x100000) prevent it, while Caps Lock (0x10000) and fn
    // (0x800000) are ignored. Option without a side bit is not enough.
    const std::vector<Case> cases = {
        {"left option + 1", 18, 0x80020, true},
        {"right option + 1", 18, 0x80040, false},
        {"both options + 1", 18, 0x80060, true},
        {"left option + shift", 18, 0xA0020, false},
        {"left option + command", 18, 0x180020, false},
        {"left option + control", 18, 0xC0020, false},
        {"left option + caps lock", 18, 0x90020, true},
        {"left option + fn", 18, 0x880020, true},
        {"left option, other key", 19, 0x80020, false},
        {"bare key", 18, 0, false},
        {"option without device bit", 18, 0x80000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hotkeyMatches(c.keyCode, c.flags, 18), c.matches) << c.name;
}

TEST(HotkeyMatch, KeyNames) {
    EXPECT_EQ(keyCodeToString(18), "1");
    EXPECT_EQ(keyCodeToString(49), "Space");
    // A key without a name of its own is shown by its number.
    EXPECT_EQ(keyCodeToString(36), "Key(36)");
    EXPECT_EQ(keyCodeToString(0), "A");
    // Key codes follow positions on the keyboard and not the digits, so 22 is 6 and 23 is 5. Names
    // cannot be computed from the code.
    EXPECT_EQ(keyCodeToString(22), "6");
    EXPECT_EQ(keyCodeToString(23), "5");
}

TEST(KeyCodeMap, RoundTripsThroughKeysyms) {
    // Code 0 is a real key, the letter A, so the lookup must not treat zero as "none".
    for (std::uint16_t code : {0, 18, 29, 36, 49, 53, 123}) {
        const auto sym = keysymForKeyCode(code);
        ASSERT_TRUE(sym) << code;
        EXPECT_EQ(keyCodeForKeysym(*sym), code);
    }
    EXPECT_EQ(*keysymForKeyCode(18), static_cast<std::uint32_t>('1'));
    // The modifier keys themselves: Command is Control, Control is Super, Option is Alt.
    struct Modifier {
        std::uint16_t code;
        std::uint32_t keysym;
        std::uint64_t bit;
    };
    // Left and right keys have their own codes and keysyms and must map back to the same side, but
    // both give the same modifier bit. The side cannot be told from that bit.
    for (const Modifier& m :
         {Modifier{55, 0xffe3, KeyModifier::command}, Modifier{54, 0xffe4, KeyModifier::command},
          Modifier{59, 0xffeb, KeyModifier::control}, Modifier{62, 0xffec, KeyModifier::control},
          Modifier{58, 0xffe9, KeyModifier::option}, Modifier{61, 0xffea, KeyModifier::option},
          Modifier{56, 0xffe1, KeyModifier::shift}, Modifier{60, 0xffe2, KeyModifier::shift}}) {
        EXPECT_EQ(keysymForKeyCode(m.code), m.keysym) << m.code;
        EXPECT_EQ(keyCodeForKeysym(m.keysym), m.code) << m.code;
        EXPECT_EQ(modifierBitForKeysym(m.keysym), m.bit) << m.code;
    }
    EXPECT_EQ(modifierBitForKeysym('a'), 0u);
    // The upper-case keysym finds the same key as the lower-case one. The 0 is the code of A and
    // not a sign of failure.
    EXPECT_EQ(keyCodeForKeysym('A'), 0);
    EXPECT_FALSE(keysymForKeyCode(10));
}

// Flushes first, since lines still waiting to be written would be missing from the file.
std::string readLog() {
    DebugLog::flush();
    std::ifstream in(DebugLog::logFile());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the manager on doubles: key events are delivered by hand, and time moves only through
// clock.advance().
class HotkeyManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log path is shared by the whole process, so TearDown has to reset it before the
        // temporary folder goes away.
        DebugLog::overridePathForTesting(dir.path() / "debug.log");
        settings.registerDefault("hotkeyEnabled", true);
        settings.registerDefault("hotkeyKeyCode", 18);
        manager.setToggleHandler([this] { ++toggles; });
    }
    void TearDown() override { DebugLog::overridePathForTesting({}); }

    test::TempDir dir;
    SettingsStore settings{std::filesystem::path{}};
    FakeClock clock;
    FakeGlobalHotkey hotkey;
    // The manager is built from references to the members above it. Declared after them, it is
    // created last and destroyed before they are.
    GlobalHotkeyManager manager{hotkey, settings, clock};
    int toggles = 0;
};

TEST_F(HotkeyManagerTest, MatchingPressTogglesOncePosted) {
    manager.start();
    ASSERT_TRUE(manager.isActive());
    ASSERT_EQ(hotkey.registered.size(), 1u);
    EXPECT_EQ(hotkey.registered.begin()->second.first.keyCode, 18);
    // The registration asks for Option on either side. Telling left from right is left to the
    // flags of each event, which is why the right Alt press below arrives and is then ignored.
    EXPECT_EQ(hotkey.registered.begin()->second.first.modifiers, KeyModifier::option);

    hotkey.deliver({true, false, false, 18, 0x80020});
    EXPECT_EQ(toggles, 0) << "the toggle is posted, not called inside the event";
    drainHotkeyEvents();
    EXPECT_EQ(toggles, 1);
    // None of these three may toggle: one press gives one toggle, even if the key is held down.
    hotkey.deliver({false, false, false, 18, 0x80020});  // release
    hotkey.deliver({true, true, false, 18, 0x80020});    // auto-repeat
    hotkey.deliver({true, false, false, 18, 0x80040});   // right Alt
    drainHotkeyEvents();
    EXPECT_EQ(toggles, 1);
    manager.start();  // installed: nothing happens
    EXPECT_EQ(hotkey.registerCalls, 1);
}

TEST_F(HotkeyManagerTest, RetriesEveryTwoSecondsAndLogsOnce) {
    // Every registration fails as long as this text is set.
    hotkey.registerError = "the key is already grabbed by another X client (BadAccess)";
    manager.start();
    EXPECT_FALSE(manager.isActive());
    EXPECT_EQ(hotkey.registerCalls, 1);
    clock.advance(1999ms);
    EXPECT_EQ(hotkey.registerCalls, 1);
    clock.advance(1ms);
    EXPECT_EQ(hotkey.registerCalls, 2);
    // Two more intervals bring two more attempts. The first attempt, made by start(), is not a
    // retry, so 4 calls are 3 retries.
    clock.advance(4000ms);
    EXPECT_EQ(hotkey.registerCalls, 4);
    EXPECT_EQ(manager.retryAttemptCount(), 3);

    // The next attempt, the fifth call and fourth retry, succeeds. The counter then returns to 0,
    // but the log line still has to name the 4.
    hotkey.registerError.clear();
    clock.advance(2000ms);
    EXPECT_TRUE(manager.isActive());
    EXPECT_EQ(manager.retryAttemptCount(), 0);
    clock.advance(10000ms);
    EXPECT_EQ(hotkey.registerCalls, 5) << "no retry after success";

    const std::string log = readLog();
    const std::string failed =
        "[GlobalHotkeyManager] tapCreate failed ax=Y — will auto-retry every 2s until success\n";
    EXPECT_NE(log.find(failed), std::string::npos) << log;
    // Searching from the front and from the back finds the same place only if the line occurs
    // once.
    EXPECT_EQ(log.find(failed), log.rfind(failed)) << "the failure is logged once per start";
    EXPECT_NE(log.find("[GlobalHotkeyManager] tapCreate succeeded after 4 retries"), std::string::npos)
        << log;
}

TEST_F(HotkeyManagerTest, StartWhileRetryingResetsAndTriesAtOnce) {
    hotkey.registerError = "busy";
    manager.start();
    clock.advance(4000ms);
    EXPECT_EQ(manager.retryAttemptCount(), 2);
    manager.start();
    // The second start() begins a new count and makes the fourth call at once, without waiting for
    // the timer.
    EXPECT_EQ(manager.retryAttemptCount(), 0);
    EXPECT_EQ(hotkey.registerCalls, 4);
    clock.advance(1000ms);
    EXPECT_EQ(hotkey.registerCalls, 4) << "the pending retry was replaced";
    clock.advance(1000ms);
    // Only the new timer may fire here, 2 s after the second start(). If the old one were still
    // running, it would be due at the same moment and make it 6 calls.
    EXPECT_EQ(hotkey.registerCalls, 5);
}

TEST_F(HotkeyManagerTest, DisablingReleasesTheKeyAndKeyCodeChangesRegrab) {
    manager.start();
    settings.set("hotkeyEnabled", false);
    // The manager reacts to changed settings through the event queue, so nothing has happened
    // before this.
    drainHotkeyEvents();
    EXPECT_TRUE(hotkey.registered.empty()) << "a disabled hotkey lets every key-down through";
    // Being active means that the manager is started and working, not that a key is held at the
    // moment.
    EXPECT_TRUE(manager.isActive());
    settings.set("hotkeyEnabled", true);
    settings.set("hotkeyKeyCode", 49);
    // Both changes are handled together and must end in one registration, for the new key only.
    drainHotkeyEvents();
    ASSERT_EQ(hotkey.registered.size(), 1u);
    EXPECT_EQ(hotkey.registered.begin()->second.first.keyCode, 49);
    hotkey.deliver({true, false, false, 49, 0x80020});
    drainHotkeyEvents();
    EXPECT_EQ(toggles, 1);
}

TEST_F(HotkeyManagerTest, TraceWritesOnlyTheHotkey) {
    settings.set("keyDownTraceEnabled", true);
    manager.setFrontAppProvider([] { return std::string("org.example.editor"); });
    manager.start();
    // The flags are left Option with Caps Lock, which still matches, and the trace shows them
    // unchanged. The line is written during delivery, so the queue need not be drained before
    // reading the log.
    hotkey.deliver({true, false, false, 18, 0x90020});
    const std::string log = readLog();
    EXPECT_NE(log.find("[keyDown] keyCode=18 flags=0x90020 frontApp=org.example.editor"), std::string::npos)
        << log;
}

TEST_F(HotkeyManagerTest, UnavailablePortIsLoggedAndNotRetried) {
    hotkey.isAvailable = false;
    manager.start();
    clock.advance(10000ms);
    EXPECT_FALSE(manager.isActive());
    // The 10 s would have had room for five retries. Without a usable port not even the first
    // registration is tried.
    EXPECT_EQ(hotkey.registerCalls, 0);
    EXPECT_NE(readLog().find("[GlobalHotkeyManager] global hotkey unavailable"), std::string::npos);
}

}  // namespace
}  // namespace kh
