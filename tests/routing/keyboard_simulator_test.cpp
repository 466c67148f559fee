// Keyboard simulator decisions over the fake input and clipboard: chunking, the gate, the
// injection-mode setting, the clipboard restore rules and the log fingerprint.

#include "routing/keyboard_simulator.h"

#include <gtest/gtest.h>

#include "base/settings.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_synthetic_input.h"

namespace kh {
namespace {

// Records each typed chunk.
class ChunkInput final : public SyntheticInput {
public:
    std::vector<std::string> chunks;
    std::vector<std::pair<std::uint16_t, std::uint64_t>> downs;
    bool isAvailable = true;
    bool available() const override { return isAvailable; }
    bool typeText(const std::string& utf8) override {
        chunks.push_back(utf8);
        return true;
    }
    bool postKey(std::uint16_t k, std::uint64_t m) override { return postKeyEvent(k, true, m); }
    bool postKeyEvent(std::uint16_t k, bool down, std::uint64_t m) override {
        if (down) downs.emplace_back(k, m);
        return true;
    }
    bool postMediaKey(MediaKey) override { return true; }
    std::string currentKeyboardLayout() const override { return "us"; }
};

TEST(KeyboardSimulator, ChunkLengths) {
    const auto lengths = [](std::u16string s) { return KeyboardSimulator::unicodeChunkLengths(s); };
    using V = std::vector<std::size_t>;
    EXPECT_EQ(lengths(std::u16string(45, u'a')), (V{20, 20, 5}));
    EXPECT_EQ(lengths(std::u16string(20, u'a')), (V{20}));
    EXPECT_EQ(lengths(std::u16string(19, u'a') + u"😀"), (V{19, 2}));  // pair at units 20-21 moves whole
    EXPECT_EQ(lengths(std::u16string(18, u'a') + u"😀"), (V{20}));     // exactly 20 units
    EXPECT_EQ(lengths(u""), (V{}));
}

TEST(KeyboardSimulator, HashForLog) {
    EXPECT_EQ(KeyboardSimulator::hashForLog(std::nullopt), "crc:----,len:0");
    EXPECT_EQ(KeyboardSimulator::hashForLog(""), "crc:----,len:0");
    EXPECT_EQ(KeyboardSimulator::hashForLog("abc"), "crc:E90B,len:3");
    EXPECT_EQ(KeyboardSimulator::hashForLog("👍🏽x").substr(9), "len:2");
}

class KeyboardFakes : public ::testing::Test {
protected:
    SettingsStore settings{std::filesystem::path{}};
    ChunkInput input;
    FakeClipboard clipboard;
    std::function<void()> duringDelay;
    int prompts = 0;
    KeyboardSimulator::Environment env() {
        KeyboardSimulator::Environment e;
        e.sleep = [this](std::chrono::microseconds d) {
            if (d >= std::chrono::milliseconds(30) && duringDelay) duringDelay();
        };
        e.promptForTrust = [this] { ++prompts; };
        e.frontAppId = [] { return std::string("org.gnome.TextEditor"); };
        return e;
    }
};

TEST_F(KeyboardFakes, UnicodePathTypesChunksInOrder) {
    KeyboardSimulator k(input, clipboard, settings, env());
    k.typeText(std::string(19, 'a') + "😀" + "中");
    k.typeText("");  // nothing, not even a trace id
    k.waitIdle();
    EXPECT_EQ(input.chunks, (std::vector<std::string>{std::string(19, 'a'), "😀中"}));
    EXPECT_EQ(k.lastTraceId(), 1u);
    EXPECT_TRUE(clipboard.textsSet.empty());
}

TEST_F(KeyboardFakes, InjectionModeMustBeExactlyClipboard) {
    KeyboardSimulator k(input, clipboard, settings, env());
    for (const char* mode : {"Clipboard", "paste", ""}) {
        settings.set("textInjectionMode", mode);
        k.typeText("x");
    }
    k.waitIdle();
    EXPECT_EQ(input.chunks.size(), 3u);
    settings.set("textInjectionMode", "clipboard");
    settings.set("clipboardRestoreFast", true);
    k.typeText("y");
    k.waitIdle();
    EXPECT_EQ(clipboard.textsSet, (std::vector<std::string>{"y"}));
}

TEST_F(KeyboardFakes, ClipboardPathRestoresOrKeepsANewerCopy) {
    settings.set("clipboardRestoreFast", true);
    KeyboardSimulator k(input, clipboard, settings, env());
    ClipboardSnapshot user{{{"text/plain", "mine"}, {"text/html", "<b>mine</b>"}}};
    clipboard.contents = user;
    k.typeTextViaClipboard("说的话");
    k.waitIdle();
    EXPECT_EQ(clipboard.contents.items, user.items);
    ASSERT_EQ(input.downs.size(), 1u);
    EXPECT_EQ(input.downs[0], (std::pair<std::uint16_t, std::uint64_t>{9, KeyModifier::command}));

    // The user copies something while the restore waits: the new copy stays.
    ClipboardSnapshot copied{{{"text/plain", "copied meanwhile"}}};
    duringDelay = [&] { clipboard.externalCopy(copied); };
    k.typeTextViaClipboard("again");
    k.waitIdle();
    EXPECT_EQ(clipboard.contents.items, copied.items);

    // An empty clipboard stays empty.
    duringDelay = nullptr;
    clipboard.contents = {};
    k.typeTextViaClipboard("x");
    k.waitIdle();
    EXPECT_TRUE(clipboard.contents.empty());
}

TEST_F(KeyboardFakes, FailedSetRestoresAndPostsNoPaste) {
    settings.set("clipboardRestoreFast", true);
    KeyboardSimulator k(input, clipboard, settings, env());
    ClipboardSnapshot user{{{"text/plain", "mine"}, {"image/png", std::string("\x89PNG", 4)}}};
    clipboard.contents = user;
    clipboard.failSet = true;
    k.typeTextViaClipboard("lost");
    k.waitIdle();
    EXPECT_EQ(clipboard.contents.items, user.items);
    EXPECT_TRUE(input.downs.empty());
}

TEST_F(KeyboardFakes, TerminalsPasteWithShift) {
    settings.set("clipboardRestoreFast", true);
    auto e = env();
    e.frontAppId = [] { return std::string("org.gnome.Terminal"); };
    KeyboardSimulator k(input, clipboard, settings, e);
    k.typeTextViaClipboard("ls");
    k.waitIdle();
    ASSERT_EQ(input.downs.size(), 1u);
    EXPECT_EQ(input.downs[0].second, KeyModifier::command | KeyModifier::shift);
}

TEST_F(KeyboardFakes, GateDropsEverythingAndPromptsOncePerUntrustedStretch) {
    input.isAvailable = false;
    KeyboardSimulator k(input, clipboard, settings, env());
    k.typeText("x");
    k.pressEnter();
    k.pressKeyCombo(123, 0);
    k.waitIdle();
    EXPECT_TRUE(input.chunks.empty());
    EXPECT_TRUE(input.downs.empty());
    EXPECT_EQ(prompts, 1);
    input.isAvailable = true;
    k.pressEnter();
    input.isAvailable = false;
    k.pressEnter();
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(input.downs, (std::vector<std::pair<std::uint16_t, std::uint64_t>>{{36, 0}}));
}

TEST_F(KeyboardFakes, TraceIdWraps) {
    KeyboardSimulator k(input, clipboard, settings, env());
    k.setTraceCounterForTesting(0xFFFFFFFFu);
    k.typeText("x");
    k.waitIdle();
    EXPECT_EQ(k.lastTraceId(), 0u);
}

}  // namespace
}  // namespace kh
