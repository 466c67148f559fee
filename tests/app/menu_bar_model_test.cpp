/*
 * Checks the menu built by buildMenuBar for combinations of voice state and window visibility,
 * then the images trayIconFor gives for the icon symbols. The menu tests are pure: a state goes
 * in, a snapshot comes out, and its entries are compared by position, so reordering the menu
 * breaks them. The image test renders each SVG in memory and compares pixels as well as paths. The
 * two halves meet in the symbol names, which the menu cases expect and the image test looks up.
 */
#include "ui/menu/menu_bar_model.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <set>
#include <vector>

namespace kh {
namespace {

const QString kShots = QStringLiteral(KH_BINARY_DIR "/tray-icon-shots");

// Marks translation so the test sees that every title went through it.
std::string fakeTr(std::string_view key) {
    // The key 退出 becomes "<退出>", so a title that skipped translation lacks the brackets and fails
    // the comparison.
    return "<" + std::string(key) + ">";
}

// One row of the table. The name becomes the suffix of the generated test's name, so it must be
// unique and hold only letters, digits or underscores.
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
    // Fatal on a mismatch, because the lines below index up to entry 4.
    ASSERT_EQ(s.entries.size(), 5u);
    EXPECT_EQ(s.entries[0], (MenuBarEntry{MenuCommand::toggleWindow, false, c.windowTitle, true}));
    EXPECT_TRUE(s.entries[1].separator);
    EXPECT_EQ(s.entries[2],
              (MenuBarEntry{MenuCommand::toggleRecording, false, c.recordingTitle, c.recordingEnabled}));
    EXPECT_TRUE(s.entries[3].separator);
    EXPECT_EQ(s.entries[4], (MenuBarEntry{MenuCommand::quit, false, "<退出>", true}));
}

// Four states, each with the window hidden and shown. Processing keeps the start title but
// disables the entry; an error leaves it enabled, and an empty error message still gives the
// warning icon.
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

// The third input is false here, which disables recording even in states that otherwise allow it,
// while the window and quit entries stay usable.
TEST(MenuBarModelVoiceManagerTest, RecordingEntryDisabledUntilAVoiceManagerExists) {
    for (const auto& state :
         {VoiceInputState::idle(), VoiceInputState::recording(), VoiceInputState::error("x")}) {
        const MenuBarSnapshot s = buildMenuBar({state, false, false}, fakeTr);
        EXPECT_FALSE(s.entries[2].enabled);
        EXPECT_TRUE(s.entries[0].enabled);
        EXPECT_TRUE(s.entries[4].enabled);
    }
}

// The tray images ship inside the application: each state's image is a bundled SVG that draws
// without any icon theme, and each looks different. The drawings go to tray-icon-shots/.
TEST(MenuBarIconTest, EveryStateHasItsOwnBundledImage) {
    const std::string_view symbols[] = {"waveform.circle", "mic.fill", "ellipsis.circle",
                                        "exclamationmark.triangle"};
    // QImage::save does not create folders, so the directory must exist first.
    QDir().mkpath(kShots);
    std::set<std::string_view> paths;
    std::vector<QImage> drawn;
    for (auto symbol : symbols) {
        SCOPED_TRACE(std::string(symbol));
        const std::string_view path = trayIconFor(symbol);
        paths.insert(path);
        // A string_view need not end in a null, so its length is passed along.
        QSvgRenderer svg(QString::fromUtf8(path.data(), static_cast<int>(path.size())));
        ASSERT_TRUE(svg.isValid()) << path;
        for (int side : {22, 64}) {
            QImage image(side, side, QImage::Format_ARGB32);
            // A new QImage holds uninitialised pixels, which would upset both the opacity count
            // and the comparison.
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            svg.render(&painter);
            painter.end();
            // Counts nearly solid pixels, leaving out faint antialiased edges. At side 22 the
            // limit is 484 / 3 = 161, so at least 162 must pass.
            int opaque = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    opaque += qAlpha(image.pixel(x, y)) > 200;
            // A filled badge, not a hairline outline: readable at tray size on any panel.
            EXPECT_GT(opaque, side * side / 3) << side;
            image.save(kShots + QStringLiteral("/%1-%2.png")
                                    .arg(QString::fromUtf8(symbol.data(), static_cast<int>(symbol.size())))
                                    .arg(side));
            // Only the small size is compared, giving one drawing per symbol in the order of the
            // list.
            if (side == 22) drawn.push_back(image);
        }
    }
    EXPECT_EQ(paths.size(), 4u);
    // Distinct paths could still hold identical drawings, so each pair is compared by pixels too.
    for (std::size_t i = 0; i < drawn.size(); ++i)
        for (std::size_t j = i + 1; j < drawn.size(); ++j)
            EXPECT_NE(drawn[i], drawn[j]) << i << " and " << j << " look the same";
    // An unknown symbol falls back to the idle image.
    EXPECT_EQ(trayIconFor("unknown.symbol"), trayIconFor("waveform.circle"));
}

}  // namespace
}  // namespace kh
