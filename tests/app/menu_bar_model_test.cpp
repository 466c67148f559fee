#include "ui/menu/menu_bar_model.h"

#include <gtest/gtest.h>

#include <set>

namespace kh {
namespace {

// Marks translation so the test sees that every title went through it.
std::string fakeTr(std::string_view key) {
    return "<" + std::string(key) + ">";
}

struct MenuCase {
    const char* name;
    VoiceInputState state;
    bool windowShown;
    std::string icon;
    std::string windowTitle;
    std::string recordingTitle;
    bool recordingEnabled;
};

class MenuBarModelTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuBarModelTest, IconTitlesAndEnabledStates) {
    const MenuCase& c = GetParam();
    const MenuBarSnapshot s = buildMenuBar({c.state, c.windowShown, true}, fakeTr);
    EXPECT_EQ(s.iconSymbol, c.icon);
    ASSERT_EQ(s.entries.size(), 5u);
    EXPECT_EQ(s.entries[0], (MenuBarEntry{MenuCommand::toggleWindow, false, c.windowTitle, true}));
    EXPECT_TRUE(s.entries[1].separator);
    EXPECT_EQ(s.entries[2],
              (MenuBarEntry{MenuCommand::toggleRecording, false, c.recordingTitle, c.recordingEnabled}));
    EXPECT_TRUE(s.entries[3].separator);
    EXPECT_EQ(s.entries[4], (MenuBarEntry{MenuCommand::quit, false, "<退出>", true}));
}

INSTANTIATE_TEST_SUITE_P(
    StatesTimesShown, MenuBarModelTest,
    ::testing::Values(MenuCase{"idleHidden", VoiceInputState::idle(), false, "waveform.circle", "<显示面板>",
                               "<开始录音>", true},
                      MenuCase{"idleShown", VoiceInputState::idle(), true, "waveform.circle", "<隐藏面板>",
                               "<开始录音>", true},
                      MenuCase{"recordingHidden", VoiceInputState::recording(), false, "mic.fill",
                               "<显示面板>", "<停止录音>", true},
                      MenuCase{"recordingShown", VoiceInputState::recording(), true, "mic.fill", "<隐藏面板>",
                               "<停止录音>", true},
                      MenuCase{"processingHidden", VoiceInputState::processing(), false, "ellipsis.circle",
                               "<显示面板>", "<开始录音>", false},
                      MenuCase{"processingShown", VoiceInputState::processing(), true, "ellipsis.circle",
                               "<隐藏面板>", "<开始录音>", false},
                      MenuCase{"errorHidden", VoiceInputState::error("麦克风权限未授权"), false,
                               "exclamationmark.triangle", "<显示面板>", "<开始录音>", true},
                      MenuCase{"errorEmptyMessageShown", VoiceInputState::error(""), true,
                               "exclamationmark.triangle", "<隐藏面板>", "<开始录音>", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MenuBarModelVoiceManagerTest, RecordingEntryDisabledUntilAVoiceManagerExists) {
    for (const auto& state :
         {VoiceInputState::idle(), VoiceInputState::recording(), VoiceInputState::error("x")}) {
        const MenuBarSnapshot s = buildMenuBar({state, false, false}, fakeTr);
        EXPECT_FALSE(s.entries[2].enabled);
        EXPECT_TRUE(s.entries[0].enabled);
        EXPECT_TRUE(s.entries[4].enabled);
    }
}

TEST(MenuBarIconTest, EverySymbolHasItsOwnFreedesktopIcon) {
    const std::string_view symbols[] = {"waveform.circle", "mic.fill", "ellipsis.circle",
                                        "exclamationmark.triangle"};
    std::set<std::string_view> icons;
    for (auto s : symbols)
        icons.insert(freedesktopIconFor(s));
    EXPECT_EQ(icons.size(), 4u);
    EXPECT_EQ(freedesktopIconFor("exclamationmark.triangle"), "dialog-warning");
    EXPECT_EQ(freedesktopIconFor("unknown.symbol"), freedesktopIconFor("waveform.circle"));
}

}  // namespace
}  // namespace kh
