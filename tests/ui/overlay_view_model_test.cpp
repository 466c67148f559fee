// The overlay views' rules, decided in their view models: capsule sizes per font scale, the
// capsule's text and colour per phase, the editor's body, status and heights, the key rules, and
// the level meter's motion.

#include "base/clock.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "platform/fake/fake_window_focus.h"
#include "ui/overlay/capsule_view_model.h"
#include "ui/overlay/editor_view_model.h"
#include "ui/overlay/level_meter.h"
#include "ui/overlay/overlay_keys.h"
#include "ui/overlay/overlay_layout.h"
#include "ui/overlay/overlay_palette.h"
#include "ui/overlay/overlay_state.h"
#include "ui/overlay/recording_overlay_controller.h"
#include "ui/overlay_fakes.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using namespace std::chrono_literals;
using overlay::EditorKeyAction;

// The scale is clamped to 1 to 3 before use, so 0.5 gives the row of 1 and 4 the row of 3. In
// between the base size grows by 7.5 per step of scale: 15, 22.5, 30.
TEST(OverlayViewModelTest, CapsuleSizesFollowTheBaseSizeBetweenScalesOneAndThree) {
    struct Case {
        double scale, base, height, spacing, margin, waveWidth, textMaxWidth, checkSize;
    };
    // The text gets what the other parts leave of 560: at scale 2, 560 - 30.6 - 9.45 - 2 * 18.45 =
    // 483.05. Spacing, margin and meter width do not shrink in step with the base size; at 15 they
    // sit on lower limits of 9, 18 and 27. Spacing, for example, is 0.42 of the base at 22.5 and
    // 30, which would be only 6.3 at 15.
    const Case cases[] = {
        {0.5, 15, 47.75, 9, 18, 27, 488, 14.25},
        {1.0, 15, 47.75, 9, 18, 27, 488, 14.25},
        {2.0, 22.5, 64.625, 9.45, 18.45, 30.6, 483.05, 21.375},
        {3.0, 30, 81.5, 12.6, 24.6, 40.8, 457.4, 28.5},
        {4.0, 30, 81.5, 12.6, 24.6, 40.8, 457.4, 28.5},
    };
    for (const Case& c : cases) {
        const overlay::CapsuleMetrics m = overlay::capsuleMetrics(c.scale);
        EXPECT_DOUBLE_EQ(m.baseSize, c.base) << c.scale;
        EXPECT_DOUBLE_EQ(m.height, c.height) << c.scale;
        EXPECT_DOUBLE_EQ(m.radius, c.height / 2) << c.scale;
        EXPECT_NEAR(m.spacing, c.spacing, 1e-9) << c.scale;
        EXPECT_NEAR(m.margin, c.margin, 1e-9) << c.scale;
        EXPECT_NEAR(m.waveWidth, c.waveWidth, 1e-9) << c.scale;
        EXPECT_NEAR(m.textMaxWidth, c.textMaxWidth, 1e-9) << c.scale;
        EXPECT_NEAR(m.checkSize, c.checkSize, 1e-9) << c.scale;
        // The parts together must fit the widest capsule; the small allowance covers
        // floating-point rounding.
        EXPECT_LE(m.waveWidth + m.spacing + m.textMaxWidth + 2 * m.margin, 560.0 + 1e-9);
    }
}

// Both view models are built on one state, so a single setter changes what each of them shows. The
// clock, settings and state are declared first because the view models take them at construction
// and must be destroyed before them.
class OverlayViewModels : public ::testing::Test {
protected:
    FakeClock clock;
    SettingsStore settings{std::filesystem::path()};
    OverlayState state;
    CapsuleViewModel capsule{state, settings, clock};
    EditorViewModel editor{state, settings, clock};
};

TEST_F(OverlayViewModels, CapsuleTextAndColourByPhase) {
    struct Case {
        OverlayPhase phase;
        QString message, text, draft, engine;
        bool processing, showCopy;
        QString shown;
        QColor color;
        QString icon;
    };
    const QString none;
    // The rows fix which text wins. While recording or processing, a draft is shown in the primary
    // colour and, without one, a placeholder in the secondary colour; in processing the draft 草稿
    // even wins over the text 文本. An error shows its message in orange, while the undelivered
    // result in the last row, with no message and the copy button on, shows the text itself in the
    // primary colour.
    const Case cases[] = {
        {OverlayPhase::recording, none, none, none, none, false, false, "录音中", overlay::kSecondaryLabel,
         "meter"},
        {OverlayPhase::recording, none, none, "今天", none, false, false, "今天", overlay::kPrimaryLabel,
         "meter"},
        {OverlayPhase::processing, none, none, none, none, true, false, "识别中", overlay::kSecondaryLabel,
         "spinner"},
        {OverlayPhase::processing, none, none, none, "本地", true, false, "本地 识别中",
         overlay::kSecondaryLabel, "spinner"},
        {OverlayPhase::processing, none, "文本", "草稿", "本地", true, false, "草稿", overlay::kPrimaryLabel,
         "spinner"},
        {OverlayPhase::editing, none, "完成了", none, none, false, false, "完成了", overlay::kPrimaryLabel,
         "check"},
        {OverlayPhase::error, "网络错误", "结果", none, none, false, false, "网络错误", overlay::kOrange,
         "warning"},
        {OverlayPhase::error, none, "未送达", none, none, false, true, "未送达", overlay::kPrimaryLabel,
         "warning"},
    };
    for (const Case& c : cases) {
        // Each row sets every input, so nothing is left over from the row before. A message given
        // with a phase other than error would be dropped.
        state.setPhase(c.phase, c.message);
        state.setTextValue(c.text);
        state.setDraft(c.draft);
        state.setEngineLabel(c.engine);
        state.setIsProcessing(c.processing);
        state.setCapsuleShowCopy(c.showCopy);
        EXPECT_EQ(capsule.displayText(), c.shown) << c.shown.toStdString();
        EXPECT_EQ(capsule.textColor(), c.color) << c.shown.toStdString();
        EXPECT_EQ(capsule.statusIcon(), c.icon);
        // No controller is involved here, so retry follows the phase alone. It takes a showError()
        // without a handler, as in the next test, to turn it off in the error phase.
        EXPECT_EQ(capsule.showRetry(), c.phase == OverlayPhase::error);
        EXPECT_EQ(capsule.showCopy(), c.phase == OverlayPhase::error && c.showCopy);
    }
}

// What a person reads when a recording cannot start, in each interface language: the controller
// shows the reason the voice manager gives, the capsule shows it in orange, without a retry button,
// and leaves after the error hold.
TEST(OverlayStartFailureTest, TheCapsuleShowsTheReasonInTheInterfaceLanguageWithoutRetry) {
    FakeClock clock;
    SettingsStore settings{std::filesystem::path()};
    // The translation lookup takes no settings argument, so the store whose language the loop
    // changes must be the standard one.
    SettingsStore::setStandard(&settings);
    FakeWindowFocus focus;
    auto panels = std::make_shared<test::FakePanelFactory>();
    RecordingOverlayController controller(clock, settings, focus, panels);
    // The view models watch the controller's own state, so they show what showError() does without
    // any real panel.
    CapsuleViewModel capsule(controller.overlayState(), settings, clock);
    EditorViewModel editor(controller.overlayState(), settings, clock);
    const std::pair<const char*, const char*> cases[] = {
        {"zh-Hans", "无可用系统麦克风"},
        {"en", "No system microphone available"},
    };
    for (const auto& [language, shown] : cases) {
        SCOPED_TRACE(language);
        settings.set("appLanguageOverride", std::string(language));
        // The Chinese string is the lookup key. It is translated at the time of the call, so the
        // language must be set before this line.
        controller.showError(QString::fromStdString(AppL10n::tr("无可用系统麦克风")), std::nullopt, nullptr);
        // Runs what was posted to the clock's next turn; the capsule is checked only after that.
        clock.advance(0ms);
        EXPECT_TRUE(capsule.shown());
        EXPECT_EQ(capsule.displayText(), QString::fromUtf8(shown));
        EXPECT_EQ(capsule.textColor(), overlay::kOrange);
        EXPECT_EQ(capsule.statusIcon(), QStringLiteral("warning"));
        EXPECT_FALSE(capsule.showRetry()) << "nothing to retry";
        EXPECT_FALSE(editor.showRetry());
        clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(overlay::kCapsuleErrorHold));
        EXPECT_FALSE(capsule.shown()) << "the failure leaves after the error hold";
        clock.advance(300ms);
    }
    // Clears the global pointer before the local store it refers to is destroyed.
    SettingsStore::setStandard(nullptr);
}

TEST_F(OverlayViewModels, CapsuleCopyWritesTheTextThenCloses) {
    std::vector<QString> written;
    int closes = 0;
    // The clipboard write is a replaceable callback, so the test records the text and leaves the
    // system clipboard alone.
    capsule.writeClipboard = [&](const QString& t) { written.push_back(t); };
    capsule.copy();  // no close callback: only the clipboard
    state.onClose = [&] { ++closes; };
    state.setTextValue(QStringLiteral("未送达的文本"));
    capsule.copy();
    ASSERT_EQ(written.size(), 2u);
    // The first copy ran with no text set, and an empty string is still written. Only the second
    // ran with onClose installed, hence two writes and one close.
    EXPECT_EQ(written[0], QString());
    EXPECT_EQ(written[1], QStringLiteral("未送达的文本"));
    EXPECT_EQ(closes, 1);
}

TEST_F(OverlayViewModels, EditorBodyStatusAndChipsByPhase) {
    struct Case {
        OverlayPhase phase;
        QString text, draft;
        bool processing, escHint;
        QString body, status;
    };
    const QString none;
    // Committed text puts the editor on screen even while recording or processing. Without it, a
    // draft is shown only while recording; processing falls back to the placeholder although a
    // draft exists. The editing phase shows the editor even when it is empty, and the Escape hint
    // replaces the status text without changing the body.
    const Case cases[] = {
        {OverlayPhase::recording, none, none, false, false, "placeholder", "录音中"},
        {OverlayPhase::recording, none, "说话中", false, false, "draft", "录音中"},
        {OverlayPhase::recording, "已有", none, false, false, "editor", "录音中"},
        {OverlayPhase::processing, none, "草稿", true, false, "placeholder", "识别中"},
        {OverlayPhase::processing, "已有", "草稿", true, false, "editor", "识别中"},
        {OverlayPhase::editing, none, none, false, false, "editor", "已识别(可编辑)"},
        {OverlayPhase::error, "结果", none, false, false, "error", "出错"},
        {OverlayPhase::editing, "x", none, false, true, "editor", "再按一次 ESC 关闭"},
    };
    for (const Case& c : cases) {
        state.setPhase(c.phase, c.phase == OverlayPhase::error ? QStringLiteral("失败") : QString());
        state.setTextValue(c.text);
        state.setDraft(c.draft);
        state.setIsProcessing(c.processing);
        state.setEscHintFlash(c.escHint);
        EXPECT_EQ(editor.body(), c.body) << c.status.toStdString() << " " << c.draft.toStdString();
        EXPECT_EQ(editor.statusText(), c.status);
        if (c.escHint) {
            EXPECT_EQ(editor.statusColor(), overlay::kOrange);
        }
    }
    // The last row left the state in the editing phase with text, so text alone is not enough; the
    // error phase is needed as well.
    EXPECT_TRUE(editor.errorShowsEditor() == false);
    state.setPhase(OverlayPhase::error, QStringLiteral("失败"));
    state.setTextValue(QStringLiteral("保留的结果"));
    EXPECT_TRUE(editor.errorShowsEditor());
    EXPECT_TRUE(editor.showRetry());

    EXPECT_FALSE(editor.showBadge());
    state.setExclusiveBadge(ExclusiveBadge{"backend-api", "purple"});
    EXPECT_TRUE(editor.showBadge());
    EXPECT_EQ(editor.badgeColor(), QColor(0xBF, 0x5A, 0xF2));  // purple on the dark panel
    EXPECT_EQ(editor.panelWidth(), 380);
    // The editor follows scales below 1, unlike the capsule, whose sizes stop shrinking there: 380
    // * 0.5 = 190 for the width.
    settings.set("overlayFontScale", 0.5);
    EXPECT_EQ(editor.panelWidth(), 190);
    EXPECT_EQ(editor.fontSize(), 6.5);
    state.setSourceLabel(QStringLiteral("麦克风"));
    EXPECT_TRUE(editor.showSource());
}

TEST_F(OverlayViewModels, DraftIsDimmedOnlyAfterCommittedText) {
    state.setDraft(QStringLiteral("新的"));
    // A #rrggbb name carries no alpha, so the palette colours are first made opaque against the
    // panel. The rich text is searched for exactly these names.
    const QString primary = overlay::opaqueOnPanel(overlay::kPrimaryLabel).name(QColor::HexRgb);
    const QString secondary = overlay::opaqueOnPanel(overlay::kSecondaryLabel).name(QColor::HexRgb);
    EXPECT_EQ(editor.draftRichText().count(primary), 2);
    state.setTextValue(QStringLiteral("已有<b>"));
    EXPECT_TRUE(editor.draftRichText().contains(secondary));
    // The text goes into markup, so it has to be escaped; otherwise the user's <b> would be taken
    // as a tag and vanish from view.
    EXPECT_TRUE(editor.draftRichText().contains(QStringLiteral("已有&lt;b&gt;")));
}

TEST_F(OverlayViewModels, TextAreaHeightStaysBetween36And132TimesTheScale) {
    std::vector<double> reported;
    state.onHeightChange = [&](double h) { reported.push_back(h); };
    editor.reportDraftHeight(10);  // 36, unchanged from the start: not reported
    EXPECT_TRUE(reported.empty());
    // Heights are rounded up and then limited to 36 to 132 at scale 1. 80.2 becomes 81, 80.9
    // becomes 81 again and is dropped as unchanged, and 500 is cut to 132.
    editor.reportDraftHeight(80.2);
    editor.reportDraftHeight(80.9);  // same ceiling: not reported again
    editor.reportDraftHeight(500);
    EXPECT_EQ(reported, (std::vector<double>{81, 132}));

    reported.clear();
    settings.set("overlayFontScale", 2.0);
    // At scale 2 the limits double to 72 and 264. Editor heights go through the clock and, unlike
    // draft heights, are passed on even when they repeat, so two measurements of 10 give 72 twice.
    editor.reportEditorHeight(10);
    editor.reportEditorHeight(10);
    EXPECT_TRUE(reported.empty()) << "posted to the next turn";
    clock.advance(0ms);
    EXPECT_EQ(reported, (std::vector<double>{72, 72})) << "every editor measurement is reported";
    editor.reportEditorHeight(1000);
    clock.advance(0ms);
    EXPECT_EQ(reported.back(), 264);
    EXPECT_EQ(editor.editorHeight(), 264);
}

TEST(OverlayKeysTest, ReturnSubmitsUnlessShiftOrAltAndConfirmsACompositionInstead) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool composing;
        EditorKeyAction action;
    };
    // An open composition is considered first: Return then confirms it, and Escape counts as a
    // normal key. Otherwise Shift or Alt makes Return a line break, while Control, Meta and the
    // keypad modifier make no difference.
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, false, EditorKeyAction::submit},
        {Qt::Key_Enter, Qt::KeypadModifier, false, EditorKeyAction::submit},
        {Qt::Key_Return, Qt::ControlModifier, false, EditorKeyAction::submit},
        {Qt::Key_Return, Qt::MetaModifier, false, EditorKeyAction::submit},
        {Qt::Key_Return, Qt::ShiftModifier, false, EditorKeyAction::lineBreak},
        {Qt::Key_Return, Qt::AltModifier, false, EditorKeyAction::lineBreak},
        {Qt::Key_Enter, Qt::KeypadModifier | Qt::ShiftModifier, false, EditorKeyAction::lineBreak},
        {Qt::Key_Return, Qt::NoModifier, true, EditorKeyAction::confirmComposition},
        {Qt::Key_Enter, Qt::KeypadModifier, true, EditorKeyAction::confirmComposition},
        {Qt::Key_Escape, Qt::NoModifier, false, EditorKeyAction::escape},
        {Qt::Key_Escape, Qt::NoModifier, true, EditorKeyAction::normal},
        {Qt::Key_Home, Qt::NoModifier, false, EditorKeyAction::lineStart},
        {Qt::Key_End, Qt::NoModifier, false, EditorKeyAction::lineEnd},
        {Qt::Key_A, Qt::NoModifier, false, EditorKeyAction::normal},
    };
    FakeClock clock;
    SettingsStore settings{std::filesystem::path()};
    OverlayState state;
    EditorViewModel editor{state, settings, clock};
    for (const Case& c : cases)
        EXPECT_EQ(editor.keyAction(c.key, c.modifiers.toInt(), c.composing), static_cast<int>(c.action))
            << c.key << " " << c.modifiers.toInt() << " " << c.composing;
    for (int code : {36, 76, 53, 115, 119}) {
        const int qtKey = overlay::qtKeyFromKeyCode(code);
        // keyCodeFromQt() looks at the modifiers as well as the key, so code 76 needs the keypad
        // modifier to come back as itself.
        const auto mods = code == 76 ? Qt::KeypadModifier : Qt::NoModifier;
        EXPECT_EQ(overlay::keyCodeFromQt(qtKey, mods), code);
    }
}

TEST(LevelMeterTest, SilenceSettlesAtTheMinimumAndFullLevelFollowsTheWeights) {
    // The function passed in supplies the variation factor applied to the bars. A constant 1.0
    // removes it and makes the results exact.
    overlay::LevelMeter meter([] { return 1.0; });
    for (int i = 0; i < 200; ++i)
        meter.tick(0.0);
    // The minimum wins here: a bar resting at 0.12 would be 0.12 * 21.75 = 2.61 high, which is
    // raised to 3.
    for (double h : meter.heights(21.75, 3))
        EXPECT_DOUBLE_EQ(h, 3);
    // Each tick closes 40 % of the gap while rising, so after 200 ticks what remains is far below
    // the tolerance and each bar stands at its weight.
    for (int i = 0; i < 200; ++i)
        meter.tick(1.0);
    const auto bars = meter.bars();
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(bars[i], overlay::LevelMeter::kWeights[i], 1e-6);
    overlay::LevelMeter loud([] { return 1.04; });
    for (int i = 0; i < 200; ++i)
        loud.tick(1.0);
    // The middle bar has weight 1, so its height is 20 * 1.04 = 20.8. Only the minimum is
    // enforced; a cap at 20 would fail here.
    EXPECT_NEAR(loud.heights(20, 3)[2], 20.8, 1e-6) << "up to 4 % above the maximum, not clipped";
    // Rising is faster than falling.
    overlay::LevelMeter m([] { return 1.0; });
    // One tick from rest: the gap is 1 - 0.12 = 0.88, and 40 % of it is 0.352, so the bar moves
    // from 0.12 to 0.472.
    m.tick(1.0);
    const double up = m.bars()[2] - 0.12;
    EXPECT_NEAR(up, 0.4 * (1.0 - 0.12), 1e-9);
}

}  // namespace
}  // namespace kh
