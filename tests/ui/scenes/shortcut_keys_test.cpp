// The capture's translation against the key table the injection replays from: what a key press
// stores, what its label reads, and that every stored key comes back as the same code.

#include "ui/scenes/shortcut_keys.h"

#include <gtest/gtest.h>

#include "platform/key_codes.h"

namespace kh {
namespace {

struct Case {
    std::uint32_t keysym;
    Qt::KeyboardModifiers held;
    std::uint16_t code;
    std::uint64_t bits;
    const char* label;
};

TEST(ShortcutKeysTest, KeyPressesStoreTheInjectionsCodesAndReadableLabels) {
    const Case cases[] = {
        {'K', Qt::ControlModifier | Qt::ShiftModifier, 40, 0x120000, "Ctrl+Shift+K"},
        {'k', Qt::ControlModifier, 40, 0x100000, "Ctrl+K"},
        {'K', Qt::NoModifier, 40, 0, "K"},  // caps lock: the upper-case keysym, no bit
        {'A', Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier, 0, 0x1E0000,
         "Ctrl+Shift+Alt+Super+A"},
        {'!', Qt::ShiftModifier, 18, 0x20000, "Shift+1"},
        {'?', Qt::ShiftModifier | Qt::ControlModifier, 44, 0x120000, "Ctrl+Shift+/"},
        {0xffbe, Qt::NoModifier, 122, 0, "0x7A"},  // F1 has no text
        {0xff52, Qt::AltModifier, 126, 0x80000, "Alt+0x7E"},
        {0xff1b, Qt::NoModifier, 53, 0, "Esc"},
        {0xff0d, Qt::NoModifier, 36, 0, "Enter"},
        {0xfe20, Qt::ShiftModifier, 48, 0x20000, "Shift+Tab"},
        {' ', Qt::MetaModifier, 49, 0x40000, "Super+Space"},
        {'1', Qt::ControlModifier | Qt::KeypadModifier, 18, 0x100000, "Ctrl+1"},
    };
    for (const Case& c : cases) {
        const auto got = captureKeyPress(c.keysym, c.held);
        ASSERT_TRUE(got) << c.label;
        EXPECT_EQ(got->keyCode, c.code) << c.label;
        EXPECT_EQ(got->modifiers, c.bits) << c.label;
        EXPECT_EQ(got->label, c.label);
    }
}

TEST(ShortcutKeysTest, AModifierAloneOrAKeyWithoutStoredCodeRecordsNothing) {
    for (std::uint32_t keysym : {0xffe3u, 0xffe2u, 0xffe9u, 0xffecu, 0xffe5u, 0xfe03u, 0x1008FF14u, 0xe9u})
        EXPECT_FALSE(captureKeyPress(keysym, Qt::ControlModifier)) << std::hex << keysym;
}

// The injection posts keysymForKeyCode(code) with the modifier keys of kModifierKeys: a capture of
// that very press must store the same code and bits.
TEST(ShortcutKeysTest, EveryStoredKeyAndModifierComesBackUnchanged) {
    const std::pair<Qt::KeyboardModifier, std::uint32_t> qtKeys[] = {{Qt::ControlModifier, 0xffe3},
                                                                     {Qt::ShiftModifier, 0xffe1},
                                                                     {Qt::AltModifier, 0xffe9},
                                                                     {Qt::MetaModifier, 0xffeb}};
    for (const auto& [flag, keysym] : qtKeys)
        EXPECT_EQ(storedModifiers(flag), modifierBitForKeysym(keysym));
    int replayable = 0;
    for (std::uint16_t code = 0; code < 128; ++code) {
        const auto sym = keysymForKeyCode(code);
        if (!sym || modifierBitForKeysym(*sym) != 0) continue;
        ++replayable;
        const auto got = captureKeyPress(*sym, Qt::ControlModifier | Qt::MetaModifier);
        ASSERT_TRUE(got) << code;
        EXPECT_EQ(got->keyCode, code);
        EXPECT_EQ(got->modifiers, 0x140000u);
    }
    EXPECT_GT(replayable, 80);
}

TEST(ShortcutKeysTest, LabelsComeFromTheCodeAndBitsOnly) {
    EXPECT_EQ(shortcutLabel(12, 0x100000), "Ctrl+Q");
    EXPECT_EQ(shortcutLabel(8, 0x100000), "Ctrl+C");
    EXPECT_EQ(shortcutLabel(127, 0), "0x7F");
    EXPECT_EQ(shortcutLabel(83, 0), "Num 1");
}

}  // namespace
}  // namespace kh
