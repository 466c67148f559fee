// The overlay's real Qt Quick panels, rendered offscreen: a PNG of the capsule in each phase and
// of the editor panel with Chinese text at font scales 1 and 2 (written under the build folder
// for a person to look at), checked for size and shape; and the editor's text field with a real
// input-method pre-edit, where Return does not submit until the composition is committed.

#include "base/clock.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "platform/fake/fake_window_focus.h"
#include "ui/kit/ui_kit.h"
#include "ui/overlay/editor_view_model.h"
#include "ui/overlay/qml_overlay_panel.h"
#include "ui/overlay/recording_overlay_controller.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTest>

namespace kh {
namespace {

using namespace std::chrono_literals;

const QString kShots = QStringLiteral(KH_BINARY_DIR "/overlay-shots");

class OverlayRenderTest : public ::testing::Test {
protected:
    OverlayRenderTest() {
        QDir().mkpath(kShots);
        // The factory comes first because the controller is handed it. The callback installs the
        // view kit into the QML engine it is given.
        panels = std::make_shared<QmlOverlayPanelFactory>(settings, clock,
                                                          [](QQmlEngine& e) { installViewKit(e); });
        controller = std::make_unique<RecordingOverlayController>(clock, settings, focus, panels);
    }
    ~OverlayRenderTest() override {
        // Releases the controller before the fixture's own hold on the factory, and both while the
        // clock, settings and focus they were given still exist.
        controller.reset();
        panels.reset();
    }
    // The cast is unchecked. It holds because this fixture's controller gets its panels from a
    // QmlOverlayPanelFactory; with another factory it would be undefined behaviour.
    QmlOverlayPanel* capsule() { return static_cast<QmlOverlayPanel*>(controller->capsulePanel()); }
    QmlOverlayPanel* editorPanel() { return static_cast<QmlOverlayPanel*>(controller->editorPanel()); }
    // Lets the view settle (animations run on real time), then grabs and saves the window.
    QImage shoot(QmlOverlayPanel* panel, const QString& name) {
        // Two kinds of time are involved. advance(0ms) runs what was posted to the fake clock's
        // next turn, qWait() spins the Qt event loop for 700 real milliseconds so the animations
        // finish, and the last advance runs fake timers due within 200 ms. Grabbing earlier could
        // catch a half-drawn view.
        clock.advance(0ms);
        QTest::qWait(700);
        clock.advance(200ms);
        QImage image = panel->window()->grabWindow();
        image.save(kShots + QLatin1Char('/') + name + QStringLiteral(".png"));
        return image;
    }

    FakeClock clock;
    SettingsStore settings{std::filesystem::path()};
    FakeWindowFocus focus;
    std::shared_ptr<QmlOverlayPanelFactory> panels;
    std::unique_ptr<RecordingOverlayController> controller;
};

// A pill: its corners show the background, its left end at mid-height and its inside the fill.
void expectPill(const QImage& image) {
    // The top left pixel serves as the background sample, and the other points are compared with
    // it, so the check does not depend on actual colours.
    const QRgb corner = image.pixel(0, 0);
    const int mid = image.height() / 2;
    EXPECT_NE(image.pixel(1, mid), corner) << "the pill reaches the left edge at mid-height";
    EXPECT_NE(image.pixel(6, mid), corner) << "filled inside";
    EXPECT_EQ(image.pixel(image.width() - 1, 0), corner) << "all four corners are round";
    EXPECT_EQ(image.pixel(0, image.height() - 1), corner);
}

TEST_F(OverlayRenderTest, CapsuleInEachPhaseAtScalesOneAndTwo) {
    struct Scale {
        double value;
        // S is the capsule's base size, 15 at scale 1 and 22.5 at scale 2: 2.25 * 15 + 14 = 47.75
        // gives 48, and 2.25 * 22.5 + 14 = 64.625 gives 65.
        int height;  // ⌈2.25 S + 14⌉
    };
    for (const Scale s : {Scale{1.0, 48}, Scale{2.0, 65}}) {
        settings.set("overlayFontScale", s.value);
        const QString suffix = QStringLiteral("-s%1").arg(int(s.value));
        // The returned number identifies this recording and is handed back with the draft, so the
        // draft is tied to the recording it belongs to.
        const int session = controller->showButtonA(false);
        controller->overlayState().setRecordingLevel(0.7f);
        controller->updateDraft(
            QStringLiteral(
                "今天下午三点开会，记得把 Claude Code 的修改提交到主分支，然后告诉大家测试已经全部通过了"),
            session);
        const QImage recording = shoot(capsule(), QStringLiteral("capsule-recording") + suffix);
        ASSERT_FALSE(recording.isNull());
        const QRect frame = capsule()->frame();
        // grabWindow() returns device pixels while the frame is in logical ones, hence the factor.
        EXPECT_EQ(recording.size(), frame.size() * capsule()->window()->devicePixelRatio());
        EXPECT_EQ(frame.height(), s.height);
        // 560 is the sum of the parts at their widest. At scale 1 that is 27 for the meter, 9
        // spacing, 488 text and two margins of 18.
        EXPECT_EQ(frame.width(), 560) << "a long draft fills the widest capsule";
        expectPill(recording);

        // Starts another recording, so the long draft above no longer sets the width and the
        // capsule can shrink to the placeholder.
        const int next = controller->showButtonA(false);
        controller->showProcessing(QStringLiteral("本地"), next);
        const QImage processing = shoot(capsule(), QStringLiteral("capsule-processing") + suffix);
        EXPECT_LT(capsule()->frame().width(), 300) << "the short placeholder gives a narrow capsule";
        EXPECT_GE(capsule()->frame().width(), 160);

        // The empty lambda still counts as a retry handler; passing nullptr is what leaves the
        // button out, as the start failure test below shows.
        controller->showError(QStringLiteral("网络连接失败，请重试"), next, [] {});
        const QImage error = shoot(capsule(), QStringLiteral("capsule-error") + suffix);
        EXPECT_EQ(error.height(), s.height * int(capsule()->window()->devicePixelRatio()));
        // An error capsule has buttons, so its window must accept both focus and clicks. Both
        // flags have to be cleared when the phase changes to error.
        EXPECT_FALSE(capsule()->window()->flags() & Qt::WindowDoesNotAcceptFocus)
            << "Escape and Tab reach it";
        EXPECT_FALSE(capsule()->window()->flags() & Qt::WindowTransparentForInput) << "buttons take clicks";

        controller->showCapsuleFinal(QStringLiteral("好的，已经提交了。"), std::nullopt);
        shoot(capsule(), QStringLiteral("capsule-done") + suffix);
        // With the final text shown, both flags must be back: clicks pass through to what lies
        // below, and the capsule takes no focus.
        EXPECT_TRUE(capsule()->window()->flags() & Qt::WindowTransparentForInput);
        EXPECT_TRUE(capsule()->window()->flags() & Qt::WindowDoesNotAcceptFocus)
            << "the typing window keeps it";
    }
}

// A recording that could not start: the reason in the interface language, no retry button (the
// capsule is narrower than the same failure with a retry).
TEST_F(OverlayRenderTest, AStartFailureInEachLanguage) {
    // AppL10n::tr() is given no settings, so the language override set below reaches it only once
    // this store is the standard one.
    SettingsStore::setStandard(&settings);
    for (const char* language : {"zh-Hans", "en"}) {
        settings.set("appLanguageOverride", std::string(language));
        const QString reason = QString::fromStdString(AppL10n::tr("无可用系统麦克风"));
        controller->showError(reason, std::nullopt, [] {});
        shoot(capsule(), QStringLiteral("capsule-error-retry-%1").arg(QLatin1String(language)));
        // Measured first as the reference: the same reason is then shown without a handler, and
        // the difference in width is the missing button.
        const int withRetry = capsule()->frame().width();
        controller->showError(reason, std::nullopt, nullptr);
        shoot(capsule(), QStringLiteral("capsule-start-failure-%1").arg(QLatin1String(language)));
        EXPECT_LT(capsule()->frame().width(), withRetry) << language;
        EXPECT_EQ(controller->overlayState().errorMessage(), reason);
    }
    // The standard store is a global pointer to a member of this fixture, so it must be cleared
    // before the fixture is destroyed. An ASSERT that returned early above this line would leave
    // it dangling.
    SettingsStore::setStandard(nullptr);
}

// A recording that heard nothing: the capsule says so without a retry, in each language, at both
// font scales.
TEST_F(OverlayRenderTest, NothingHeardInEachLanguage) {
    SettingsStore::setStandard(&settings);
    for (const double scale : {1.0, 2.0}) {
        settings.set("overlayFontScale", scale);
        for (const char* language : {"zh-Hans", "zh-Hant", "en"}) {
            settings.set("appLanguageOverride", std::string(language));
            const int session = controller->showButtonA(false);
            controller->showProcessing(QStringLiteral("本地"), session);
            const QString message = QString::fromStdString(AppL10n::tr("未识别到语音"));
            // The error names the session that was processing and passes no handler, so
            // retryAvailable() has to be false even though a recording did take place.
            controller->showError(message, session, nullptr);
            const QImage shown = shoot(
                capsule(),
                QStringLiteral("capsule-no-speech-%1-s%2").arg(QLatin1String(language)).arg(int(scale)));
            EXPECT_FALSE(shown.isNull());
            EXPECT_EQ(controller->overlayState().errorMessage(), message);
            EXPECT_FALSE(controller->overlayState().retryAvailable());
        }
    }
    SettingsStore::setStandard(nullptr);
}

TEST_F(OverlayRenderTest, EditorPanelWithChineseTextAtScalesOneAndTwo) {
    settings.set("overlayMode", "editor");
    for (const double scale : {1.0, 2.0}) {
        settings.set("overlayFontScale", scale);
        controller->exclusiveBadgeProvider = [] {
            return std::optional(ExclusiveBadge{"kestrelia-backend", "purple"});
        };
        // The argument is false at scale 1 and true at scale 2, so the pictures cover both.
        controller->showButtonA(scale > 1);
        controller->showEditor(
            QStringLiteral("请把登录页面的按钮改成蓝色，然后运行一下单元测试，看看有没有失败的用例。"),
            [](const QString&) {});
        const QImage image = shoot(editorPanel(), QStringLiteral("editor-editing-s%1").arg(int(scale)));
        const QRect frame = editorPanel()->frame();
        EXPECT_EQ(image.size(), frame.size() * editorPanel()->window()->devicePixelRatio());
        // The width does not simply follow the scale: doubling 380 would give 760, but the panel
        // stops at 560.
        EXPECT_EQ(frame.width(), scale > 1 ? 560 : 380);
        EXPECT_GT(frame.height(), 48 + 36);
        // QRect::bottom() is one less than top plus height, hence the + 1. In an area of height
        // 800 starting at 0, bottom() is 799, the edge is 800 and the panel's top is expected at
        // 500.
        EXPECT_EQ(frame.top(), panels->availableArea()->bottom() + 1 - 300);

        // A second recording inside the session: the committed text, then the dimmed live draft.
        const int session = controller->showButtonA(false);
        controller->updateDraft(QStringLiteral("再补充一句：不要改动接口"), session);
        shoot(editorPanel(), QStringLiteral("editor-recording-s%1").arg(int(scale)));
        EXPECT_EQ(editorPanel()->frame().top(), frame.top()) << "the top edge stays for the session";

        controller->showError(QStringLiteral("识别失败：服务器没有响应"), std::nullopt, [] {});
        shoot(editorPanel(), QStringLiteral("editor-error-s%1").arg(int(scale)));
        // Ends the session so that the next scale opens a new one. Since the top edge is kept for
        // a whole session, staying in this one would carry its position over.
        controller->restoreFocusAndDismiss();
    }
}

TEST_F(OverlayRenderTest, ReturnDuringAPreEditDoesNotSubmit) {
    settings.set("overlayMode", "editor");
    std::vector<QString> submitted;
    controller->showEditor(QStringLiteral("你好"), [&](const QString& t) { submitted.push_back(t); });
    // Runs the work the controller posted for the next turn before the field is used.
    clock.advance(0ms);
    auto* field = static_cast<QmlTextEditor*>(editorPanel()->textEditor())->item();
    ASSERT_TRUE(field);
    field->forceActiveFocus();
    // Puts the cursor after the two characters of the text, so the committed characters below land
    // at the end.
    field->setProperty("cursorPosition", 2);

    // An event with a pre-edit string and no commit string only changes what is being composed;
    // the field's text property stays as it was.
    QInputMethodEvent preedit(QStringLiteral("shijie"), {});
    QCoreApplication::sendEvent(field, &preedit);
    EXPECT_EQ(field->property("preeditText").toString(), QStringLiteral("shijie"));
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(field, &ret);
    // Leaves time for a delayed submit to arrive, so an empty list means that Return caused none.
    clock.advance(600ms);
    EXPECT_TRUE(submitted.empty()) << "Return belongs to the composition";
    EXPECT_EQ(controller->overlayState().text(), QStringLiteral("你好"))
        << "the pre-edit is not the text yet";

    // An empty pre-edit together with a commit string ends the composition and inserts the string
    // at the cursor, turning 你好 into 你好世界. Only now does the overlay's text change.
    QInputMethodEvent commit(QString(), {});
    commit.setCommitString(QStringLiteral("世界"));
    QCoreApplication::sendEvent(field, &commit);
    EXPECT_EQ(controller->overlayState().text(), QStringLiteral("你好世界"));
    QKeyEvent ret2(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    // The same key as before, but with no composition open, so this time it submits, and exactly
    // once.
    QCoreApplication::sendEvent(field, &ret2);
    clock.advance(600ms);
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0], QStringLiteral("你好世界"));
}

}  // namespace
}  // namespace kh

namespace kh {
namespace {

TEST_F(OverlayRenderTest, EditorKeysBreakLinesEscapeAndMoveWithinTheLine) {
    settings.set("overlayMode", "editor");
    std::vector<QString> submitted;
    controller->showEditor(QStringLiteral("第一行"), [&](const QString& t) { submitted.push_back(t); });
    clock.advance(0ms);
    auto* field = static_cast<QmlTextEditor*>(editorPanel()->textEditor())->item();
    ASSERT_TRUE(field);
    field->setProperty("cursorPosition", 3);
    const auto press = [&](QObject* target, int key, Qt::KeyboardModifiers mods, const QString& text = {}) {
        // sendEvent() delivers synchronously and does not take ownership, so the event can live on
        // the stack and its effect can be checked right after the call.
        QKeyEvent event(QEvent::KeyPress, key, mods, text);
        QCoreApplication::sendEvent(target, &event);
    };
    // Shift and Alt each turn the key into a line break, on the main key and on the keypad alike.
    // The text is then 第一行 followed by two line breaks, five characters long.
    press(field, Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"));
    press(field, Qt::Key_Enter, Qt::KeypadModifier | Qt::AltModifier, QStringLiteral("\r"));
    EXPECT_EQ(controller->overlayState().text().count(QLatin1Char('\n')), 2) << "line breaks, no submit";
    EXPECT_TRUE(submitted.empty());

    // From position 1, End must stop at 3, before the first line break. Moving to the end of the
    // text would give 5.
    field->setProperty("cursorPosition", 1);
    press(field, Qt::Key_End, Qt::NoModifier);
    EXPECT_EQ(field->property("cursorPosition").toInt(), 3) << "end of the first line, not of the text";
    press(field, Qt::Key_Home, Qt::NoModifier);
    EXPECT_EQ(field->property("cursorPosition").toInt(), 0);

    // The first Escape only shows the hint and leaves the session open. The fake clock does not
    // move before the second, so that one falls inside the time limit and closes.
    press(field, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(controller->overlayState().escHintFlash())
        << "the field's Escape goes to the double-Escape rule";
    EXPECT_TRUE(controller->editorSessionActive());
    press(field, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(controller->editorSessionActive()) << "the second one within 0.6 s closes";
    EXPECT_TRUE(submitted.empty());

    // Escape that no view takes reaches the capsule panel's cancel operation: it hides at once.
    settings.set("overlayMode", "capsule");
    controller->showButtonA(false);
    clock.advance(0ms);
    ASSERT_TRUE(controller->overlayState().capsuleVisible());
    // The key goes to the panel's content, not to a text field. The clock is not advanced before
    // the check, so the hiding has to happen within the key event itself.
    press(capsule()->content(), Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(controller->overlayState().capsuleVisible());
}

}  // namespace
}  // namespace kh
