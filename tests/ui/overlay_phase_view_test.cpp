// What the capsule and the editor panel share per overlay phase: the status icon, retry, the
// meter's motion and the text while recognising.

#include "ui/overlay/overlay_phase_view.h"
#include "base/clock.h"
#include "base/settings.h"
#include "ui/overlay/capsule_view_model.h"
#include "ui/overlay/editor_view_model.h"

#include <gtest/gtest.h>

#include <set>

namespace kh {
namespace {

TEST(OverlayPhaseView, IconRetryAndMeterPerPhase) {
    struct Case {
        OverlayPhase phase;
        const char* icon;
        bool retry;
        bool meterOnScreen;
    };
    const Case cases[] = {
        {OverlayPhase::recording, "meter", false, true},
        {OverlayPhase::processing, "spinner", false, false},
        {OverlayPhase::editing, "check", false, false},
        {OverlayPhase::error, "warning", true, false},
    };
    std::set<QString> icons;
    for (const Case& c : cases) {
        const int phase = static_cast<int>(c.phase);
        EXPECT_EQ(overlay::statusIconName(c.phase), QString::fromUtf8(c.icon)) << phase;
        EXPECT_EQ(overlay::showsRetry(c.phase), c.retry) << phase;
        EXPECT_EQ(overlay::meterRuns(c.phase, true), c.meterOnScreen) << phase;
        EXPECT_FALSE(overlay::meterRuns(c.phase, false)) << phase;  // never off screen
        icons.insert(overlay::statusIconName(c.phase));
    }
    EXPECT_EQ(icons.size(), std::size(cases));
    EXPECT_TRUE(overlay::statusIconName(static_cast<OverlayPhase>(9)).isEmpty());
}

TEST(OverlayPhaseView, RecognisingTextNamesTheEngineWhenThereIsOne) {
    const struct {
        const char* label;
        const char* expected;
    } cases[] = {{"", "识别中"}, {"本地", "本地 识别中"}, {"豆包 2.0", "豆包 2.0 识别中"}};
    for (const auto& c : cases)
        EXPECT_EQ(overlay::recognizingText(QString::fromUtf8(c.label)), QString::fromUtf8(c.expected))
            << c.label;
}

// Both views move their meter through one ticker: 30 times a second while recording and on
// screen, never otherwise, and each start begins from a resting meter.
TEST(OverlayPhaseView, MetersMoveOnlyWhileRecordingOnScreen) {
    FakeClock clock;
    SettingsStore settings{std::filesystem::path()};
    OverlayState state;
    CapsuleViewModel capsule{state, settings, clock};
    EditorViewModel editor{state, settings, clock};
    int capsuleMoves = 0, editorMoves = 0;
    QObject::connect(&capsule, &CapsuleViewModel::barsChanged, [&] { ++capsuleMoves; });
    QObject::connect(&editor, &EditorViewModel::barsChanged, [&] { ++editorMoves; });
    auto ticks = [&](std::chrono::milliseconds span) {
        capsuleMoves = editorMoves = 0;
        clock.advance(span);
        return std::pair(capsuleMoves, editorMoves);
    };

    state.setRecordingLevel(1.0f);
    EXPECT_EQ(ticks(std::chrono::milliseconds(330)), std::pair(0, 0));  // neither view on screen
    EXPECT_EQ(clock.pendingTimers(), 0u);

    state.setCapsuleVisible(true);
    editor.setPanelVisible(true);
    EXPECT_EQ(ticks(std::chrono::milliseconds(330)), std::pair(10, 10));
    EXPECT_GT(capsule.meter().bars()[2], 0.5);  // the level moved the bars

    state.setPhase(OverlayPhase::processing);
    EXPECT_EQ(ticks(std::chrono::milliseconds(330)), std::pair(0, 0));
    EXPECT_EQ(clock.pendingTimers(), 0u);

    state.setPhase(OverlayPhase::recording);
    EXPECT_DOUBLE_EQ(capsule.meter().bars()[2], 0.12);  // restarted at rest
    editor.setPanelVisible(false);
    EXPECT_EQ(ticks(std::chrono::milliseconds(330)), std::pair(10, 0));
}

}  // namespace
}  // namespace kh
