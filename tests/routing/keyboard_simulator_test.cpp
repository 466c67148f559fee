// Keyboard simulator decisions over the fake input and clipboard: chunking, the gate, the
// injection-mode setting, the clipboard restore rules, the log fingerprint, and what happens
// when keys are still held, the focus moves or a character cannot be typed.

#include "routing/keyboard_simulator.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <algorithm>
#include <map>

#include "base/settings.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_synthetic_input.h"

namespace kh {
namespace {

// Records each typed chunk, and every chunk and key press in one ordered list.
class ChunkInput final : public SyntheticInput {
public:
    std::vector<std::string> chunks;
    std::vector<std::pair<std::uint16_t, std::uint64_t>> downs;
    std::vector<std::string> order;
    bool isAvailable = true;
    bool keysHeld = false;
    // The outcome of the typeText call with this index (0-based); typed for the others.
    std::map<std::size_t, TypingOutcome> outcomes;
    bool breaksWhole = false;  // pastesLineBreaks
    int targetsNoted = 0;
    bool available() const override { return isAvailable; }
    bool pastesLineBreaks() const override { return breaksWhole; }
    void noteTextTarget() override { ++targetsNoted; }
    bool waitForKeysReleased(std::chrono::milliseconds) override { return !keysHeld; }
    TypingOutcome typeText(const std::string& utf8) override {
        const auto it = outcomes.find(calls_++);
        if (it != outcomes.end()) return it->second;
        chunks.push_back(utf8);
        order.push_back(utf8);
        return TypingOutcome::typed;
    }
    bool postKey(std::uint16_t k, std::uint64_t m) override { return postKeyEvent(k, true, m); }
    bool postKeyEvent(std::uint16_t k, bool down, std::uint64_t m) override {
        if (down) {
            downs.emplace_back(k, m);
            order.push_back("key" + std::to_string(k));
        }
        return true;
    }

private:
    std::size_t calls_ = 0;

public:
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
    std::vector<KeyboardSimulator::KeptReason> kept;
    KeyboardSimulator::Environment env() {
        KeyboardSimulator::Environment e;
        e.sleep = [this](std::chrono::microseconds d) {
            if (d >= std::chrono::milliseconds(30) && duringDelay) duringDelay();
        };
        e.promptForTrust = [this] { ++prompts; };
        e.frontAppId = [] { return std::string("org.gnome.TextEditor"); };
        e.textKeptOnClipboard = [this](KeyboardSimulator::KeptReason r) { kept.push_back(r); };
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
    k.waitIdle();
    input.isAvailable = false;
    k.pressEnter();
    k.waitIdle();
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(input.downs, (std::vector<std::pair<std::uint16_t, std::uint64_t>>{{36, 0}}));
}

TEST_F(KeyboardFakes, KeysAndTextArriveInCallOrder) {
    KeyboardSimulator k(input, clipboard, settings, env());
    k.typeText("first");
    k.pressEnter();
    k.typeText("second");
    k.pressEscape();
    k.pressKeyCombo(51, 0);
    k.waitIdle();
    EXPECT_EQ(input.order, (std::vector<std::string>{"first", "key36", "second", "key53", "key51"}));
}

// Keys still held at the limit: nothing is posted by any path; a text is left on the clipboard
// (not put back afterwards) and the person is told; a key press is dropped.
TEST_F(KeyboardFakes, KeysHeldPastTheLimitPostNothing) {
    settings.set("clipboardRestoreFast", true);
    input.keysHeld = true;
    clipboard.contents = ClipboardSnapshot{{{"text/plain", "old"}}};
    KeyboardSimulator k(input, clipboard, settings, env());
    k.typeText("说的话 8080");
    k.pressEnter();
    k.typeTextViaClipboard("贴的话");
    bool pasted = true;
    k.pasteReplacingCurrentSelection("改写", [&](bool posted) { pasted = posted; });
    k.waitIdle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(input.order.empty());
    EXPECT_FALSE(pasted);
    // The typing and clipboard queues run side by side: the order of the two paths may vary.
    auto set = clipboard.textsSet;
    std::sort(set.begin(), set.end());
    std::vector<std::string> expected{"说的话 8080", "贴的话", "改写"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(set, expected);
    EXPECT_TRUE(clipboard.text() == set[0] || clipboard.text() == set[1] || clipboard.text() == set[2]);
    EXPECT_EQ(kept, std::vector<KeyboardSimulator::KeptReason>(3, KeyboardSimulator::KeptReason::keysHeld));
}

TEST_F(KeyboardFakes, FocusLostMidTextLeavesTheTextOnTheClipboard) {
    input.outcomes[1] = TypingOutcome::focusChanged;
    KeyboardSimulator k(input, clipboard, settings, env());
    const std::string text = std::string(20, 'a') + std::string(20, 'b') + "cc";
    k.typeText(text);
    k.typeText("next");  // a later text is typed into whatever has the focus then
    k.waitIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(input.chunks, (std::vector<std::string>{std::string(20, 'a'), "next"}));
    EXPECT_EQ(clipboard.text(), std::optional<std::string>(text));
    EXPECT_EQ(kept, std::vector<KeyboardSimulator::KeptReason>{KeyboardSimulator::KeptReason::focusChanged});
}

// A text is for the window in front when the dictation stopped: one of our own windows in front
// by the time it is typed, where none was at the stop, gets nothing (the text stays on the
// clipboard and the person is told); where ours was in front at the stop, it is typed there.
TEST_F(KeyboardFakes, OurOwnWindowInFrontOnlySinceTheStopGetsNothing) {
    struct Case {
        bool oursAtStop, oursAtTyping, typed;
    };
    for (const Case c : {Case{false, true, false}, Case{false, false, true}, Case{true, true, true}}) {
        SCOPED_TRACE(std::to_string(c.oursAtStop) + std::to_string(c.oursAtTyping));
        ChunkInput in;
        FakeClipboard board;
        kept.clear();
        bool ours = c.oursAtStop;
        KeyboardSimulator::Environment e = env();
        e.ownWindowActive = [&] { return ours; };
        KeyboardSimulator k(in, board, settings, e);
        k.noteTextTarget();
        k.waitIdle();
        ours = c.oursAtTyping;
        k.typeText("hello");
        k.waitIdle();
        QCoreApplication::processEvents();
        EXPECT_EQ(in.targetsNoted, 1);
        EXPECT_EQ(in.chunks, c.typed ? std::vector<std::string>{"hello"} : std::vector<std::string>{});
        EXPECT_EQ(board.text(), c.typed ? std::nullopt : std::optional<std::string>("hello"));
        EXPECT_EQ(kept, c.typed ? std::vector<KeyboardSimulator::KeptReason>{}
                                : std::vector<KeyboardSimulator::KeptReason>{
                                      KeyboardSimulator::KeptReason::focusChanged});
    }
}

// An adapter that pastes line breaks gets a text with one whole; others get it in chunks.
TEST_F(KeyboardFakes, ATextWithALineBreakComesWholeToAnAdapterThatPastesIt) {
    const std::string text = std::string(25, 'a') + "\n" + std::string(5, 'b');
    for (const bool whole : {true, false}) {
        ChunkInput in;
        in.breaksWhole = whole;
        KeyboardSimulator k(in, clipboard, settings, env());
        k.typeText(text);
        k.typeText(std::string(25, 'c'));
        k.waitIdle();
        EXPECT_EQ(in.chunks, whole ? (std::vector<std::string>{text, std::string(20, 'c'), "ccccc"})
                                   : (std::vector<std::string>{std::string(20, 'a'), "aaaaa\nbbbbb",
                                                               std::string(20, 'c'), "ccccc"}));
    }
}

// Where the adapter presses the selections' paste key, a text with a line break is never typed
// (a typed break is Return): it goes on the clipboard and the primary selection, the key is
// pressed, and each selection is given back (every type) while it still holds the text.
TEST_F(KeyboardFakes, ATextWithALineBreakIsPastedThroughBothSelections) {
    const std::string text = "touch firsthalf\necho 第二行";
    const ClipboardSnapshot userBoard{{{"text/html", "<b>mine</b>"}, {"text/plain", "mine"}}};
    const ClipboardSnapshot userPrimary{{{"text/plain", "selected"}, {"UTF8_STRING", "selected"}}};
    const ClipboardSnapshot copied{{{"text/plain", "copied since"}}};
    const ClipboardSnapshot selected{{{"text/plain", "selected since"}}};
    using Kept = std::vector<KeyboardSimulator::KeptReason>;
    const Kept focus{KeyboardSimulator::KeptReason::focusChanged};
    struct Case {
        const char* name;
        TypingOutcome outcome;
        bool failSet, failPrimary, copySince;
        int pastes;
        std::optional<ClipboardSnapshot> board, primary;  // absent: holds the text
        Kept kept;
    };
    const Case cases[] = {
        {"pasted", TypingOutcome::typed, false, false, false, 1, userBoard, userPrimary, {}},
        {"copy since", TypingOutcome::typed, false, false, true, 1, copied, selected, {}},
        {"focus lost", TypingOutcome::focusChanged, false, false, false, 1, std::nullopt, userPrimary, focus},
        {"primary refused", TypingOutcome::typed, false, true, false, 0, std::nullopt, userPrimary, focus},
        {"clipboard refused", TypingOutcome::typed, true, false, false, 0, userBoard, userPrimary, {}},
    };
    settings.set("clipboardRestoreFast", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyntheticInput in;
        in.selections = true;
        in.pasteOutcome = c.outcome;
        FakeClipboard board;
        board.contents = userBoard;
        board.primary = userPrimary;
        board.failPrimarySet = c.failPrimary;
        kept.clear();
        std::optional<std::string> atPaste, primaryAtPaste;
        in.onSelectionPaste = [&] {
            atPaste = board.text();
            primaryAtPaste = board.primaryText();
            board.failSet = c.failSet;
        };
        board.failSet = c.failSet;
        duringDelay = [&] {
            if (!c.copySince) return;
            board.externalCopy(copied);
            board.externalSelect(selected);
        };
        KeyboardSimulator k(in, board, settings, env());
        k.typeText(text);
        k.waitIdle();
        QCoreApplication::processEvents();
        EXPECT_EQ(in.typed, "");
        EXPECT_EQ(in.selectionPastes, c.pastes);
        if (c.pastes) {
            EXPECT_EQ(atPaste, text);
            EXPECT_EQ(primaryAtPaste, text);
        }
        const ClipboardSnapshot holdsText{{{"text/plain", text}}};
        EXPECT_EQ(board.contents.items, c.board.value_or(holdsText).items);
        EXPECT_EQ(board.primary.items, c.primary.value_or(holdsText).items);
        EXPECT_EQ(kept, c.kept);
    }
    duringDelay = nullptr;

    // A text without a break is typed; without the paste key a text with one is typed too.
    FakeSyntheticInput in;
    in.selections = true;
    FakeClipboard board;
    KeyboardSimulator k(in, board, settings, env());
    k.typeText("one line");
    k.waitIdle();
    EXPECT_EQ(in.typed, "one line");
    EXPECT_EQ(in.selectionPastes, 0);
    in.selections = false;
    k.typeText("a\nb");
    k.waitIdle();
    EXPECT_EQ(in.typed, "one linea\nb");
    EXPECT_EQ(in.selectionPastes, 0);
}

TEST_F(KeyboardFakes, AnUntypableChunkPastesTheRestInOrder) {
    settings.set("clipboardRestoreFast", true);
    input.outcomes[1] = TypingOutcome::untypable;
    KeyboardSimulator k(input, clipboard, settings, env());
    k.typeText(std::string(20, 'a') + "b\x01c");
    k.pressEnter();
    k.waitIdle();
    EXPECT_EQ(clipboard.textsSet, (std::vector<std::string>{"b\x01c"}));
    EXPECT_EQ(input.order, (std::vector<std::string>{std::string(20, 'a'), "key9", "key36"}));
    EXPECT_TRUE(kept.empty());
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
