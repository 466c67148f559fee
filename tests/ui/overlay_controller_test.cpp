// The overlay controller's rules on a fake clock, a fake window focus and recording panels:
// the double Escape, stale generations, the capsule's delayed hide, the submit gate, insertion at
// the saved selection, and the placement of both panels.

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "platform/fake/fake_window_focus.h"
#include "support/temp_home.h"
#include "ui/overlay/recording_overlay_controller.h"
#include "ui/overlay_fakes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kh {
namespace {

using namespace std::chrono_literals;
using test::FakePanel;
using test::FakePanelFactory;

// The ids, pids and names differ between the two windows, so a check that finds kTerminal can't be
// met by kBrowser. Neither pid equals kOwnPid, so the controller treats both as other applications
// that it may return to.
const FocusedWindow kTerminal{0x400001, 4242, "org.example.Terminal"};
const FocusedWindow kBrowser{0x500001, 5151, "org.example.Browser"};
// Passed to the controller as its own process id. A window carrying this pid is not captured as
// the application to give the focus back to.
constexpr int kOwnPid = 777;

// Time moves only when a test advances the fake clock, so each delay can be checked on both sides
// of its limit. Advancing by 0ms runs work queued for the next turn, which is why many tests do it
// right after a call.
class OverlayControllerTest : public ::testing::Test {
protected:
    // The log path is redirected before the controller exists, so its first log line already lands
    // in the temporary directory. The focus starts on kTerminal because the controller captures
    // the frontmost window when a panel is shown.
    OverlayControllerTest() {
        DebugLog::overridePathForTesting(dir.path() / "debug.log");
        focus.active = kTerminal;
        controller =
            std::make_unique<RecordingOverlayController>(clock, settings, focus, panels, nullptr, kOwnPid);
    }
    // A destructor body runs before the members are destroyed, so the log path is changed while
    // the temporary directory still exists.
    ~OverlayControllerTest() override { DebugLog::overridePathForTesting({}); }

    // Changes only the setting. The controller looks at the mode on its next call, so a panel
    // already on screen stays as it is until then.
    void editorMode() { settings.set("overlayMode", "editor"); }
    OverlayState& state() { return controller->overlayState(); }
    // The flush comes first so that lines still held by the logger are in the file when it is
    // read.
    std::string log() const {
        DebugLog::flush();
        std::ifstream in(dir.path() / "debug.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Opens an editor session holding `text` whose submit action records what it gets.
    void openEditor(const QString& text) {
        editorMode();
        controller->showEditor(text, [this](const QString& t) { submitted.push_back(t); });
        // Runs what showEditor leaves for the next turn, such as putting the focus in the text
        // field.
        clock.advance(0ms);
    }

    // The controller is declared after the clock, settings and focus it is given, and members are
    // destroyed in reverse order, so it goes away before them.
    test::TempDir dir;
    FakeClock clock;
    SettingsStore settings{std::filesystem::path()};
    FakeWindowFocus focus;
    // Shared with the controller, so a test can still look at the panels after resetting the
    // controller. The factory's capsule and editorPanel stay null until the first call that needs
    // them.
    std::shared_ptr<FakePanelFactory> panels = std::make_shared<FakePanelFactory>();
    std::unique_ptr<RecordingOverlayController> controller;
    std::vector<QString> submitted;
};

// The limit is tried 10 ms to either side: 590 ms closes the editor and 610 ms does not. A gap of
// zero also closes it, so two Escapes at the same clock reading count as two.
TEST_F(OverlayControllerTest, TwoEscapesCloseOnlyWhenLessThanSixTenthsOfASecondApart) {
    struct Case {
        std::chrono::milliseconds gap;
        bool closes;
    };
    for (const Case c : {Case{590ms, true}, Case{610ms, false}, Case{0ms, true}}) {
        int dismissed = 0;
        openEditor(QStringLiteral("文本"));
        controller->onEditorDismiss = [&] { ++dismissed; };
        state().onEscape();
        EXPECT_TRUE(state().escHintFlash());
        clock.advance(c.gap);
        state().onEscape();
        EXPECT_EQ(dismissed, c.closes ? 1 : 0) << c.gap.count();
        EXPECT_EQ(controller->editorSessionActive(), !c.closes) << c.gap.count();
        // A late second Escape counts as a new first one. After the 610 ms gap, a third Escape 300
        // ms later is 910 ms after the first but within the limit of the second, so it closes the
        // editor.
        if (!c.closes) {
            EXPECT_TRUE(state().escHintFlash()) << "the second Escape shows the hint again";
            clock.advance(300ms);
            state().onEscape();  // a third within 0.6 s of the second closes
            EXPECT_EQ(dismissed, 1);
        }
        // Lets the hint run out, so the next round's first Escape is not taken as the second of
        // this round.
        clock.advance(2s);
        EXPECT_FALSE(state().escHintFlash());
        // The callback refers to this round's local counter, so it must be gone before the counter
        // leaves scope.
        controller->onEditorDismiss = nullptr;
    }
}

// The same onClose call takes one of two paths by phase: while recording or processing it cancels
// the recognition and leaves the focus alone, and while editing it restores the focus and reports
// the dismissal.
TEST_F(OverlayControllerTest,
       ConfirmedDismissalCancelsWhileRecordingOrProcessingAndRestoresFocusWhenEditing) {
    int cancels = 0, dismissed = 0;
    controller->onCancelRecognition = [&] { ++cancels; };
    controller->onEditorDismiss = [&] { ++dismissed; };

    // Capsule, recording: cancel once, then hide.
    controller->showButtonA(false);
    clock.advance(0ms);
    state().onClose();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(state().capsuleVisible());
    // The state turns invisible at once, but the panel itself is ordered out only after the 220 ms
    // fade.
    clock.advance(220ms);
    EXPECT_FALSE(panels->capsule->visible);

    // Editor, processing: cancel once, close without focus restore or dismiss callback.
    openEditor(QString());
    controller->showButtonA(false);
    controller->showProcessing(QStringLiteral("本地"), std::nullopt);
    // Drops earlier requests, so the emptiness check below speaks only about this close.
    focus.activateRequests.clear();
    state().onClose();
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(dismissed, 0);
    EXPECT_TRUE(focus.activateRequests.empty());
    EXPECT_FALSE(panels->editorPanel->visible);
    EXPECT_FALSE(controller->editorSessionActive());

    // Editor, editing: no cancel; focus goes back and the dismiss callback runs once.
    openEditor(QStringLiteral("结果"));
    state().onClose();
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(dismissed, 1);
    // This close must make exactly one request, and its target is the window that was in front
    // when the session opened.
    ASSERT_EQ(focus.activateRequests.size(), 1u);
    EXPECT_EQ(focus.activateRequests[0], kTerminal);
    EXPECT_TRUE(state().text().isEmpty());
    EXPECT_NE(
        log().find(
            "[inject] restore activate target=org.example.Terminal frontmostBefore=org.example.Terminal"),
        std::string::npos);
}

// The panel's own cancel does not go through the double Escape: one call hides the capsule and no
// hint flashes.
TEST_F(OverlayControllerTest, EscapeInTheCapsulePanelHidesAtOnce) {
    controller->showButtonA(false);
    clock.advance(0ms);
    EXPECT_TRUE(state().capsuleVisible());
    panels->capsule->onCancelOperation();
    EXPECT_FALSE(state().capsuleVisible());
    EXPECT_FALSE(state().escHintFlash());
}

TEST_F(OverlayControllerTest, StaleCallsAreDroppedInCapsuleModeOnly) {
    // Each showButtonA starts a new generation and returns its number. Later calls pass the number
    // back, so an answer from an earlier recording can be told from a current one.
    const int first = controller->showButtonA(false);
    const int second = controller->showButtonA(false);
    EXPECT_EQ(second, first + 1);
    // The current draft goes in first and the old one after it, so the draft would end up as "old"
    // if the last call simply won.
    controller->updateDraft(QStringLiteral("new"), second);
    controller->updateDraft(QStringLiteral("old"), first);
    controller->showProcessing(QStringLiteral("old"), first);
    controller->showError(QStringLiteral("old"), first, nullptr);
    controller->dismissOrRestoreEditing(first);
    controller->showCapsuleCopy(QStringLiteral("old"), first);
    // The false result tells the caller that its text was not shown.
    EXPECT_FALSE(controller->showCapsuleFinal(QStringLiteral("old"), first));
    EXPECT_EQ(state().phase(), OverlayPhase::recording);
    EXPECT_EQ(state().draft(), QStringLiteral("new"));
    EXPECT_TRUE(state().buttonAActive());
    EXPECT_FALSE(controller->capsuleRetryPending());

    // A call without a number has nothing to compare, so it is accepted whatever the current
    // generation is.
    EXPECT_TRUE(controller->showCapsuleFinal(QStringLiteral("no number"), std::nullopt));
    EXPECT_EQ(state().text(), QStringLiteral("no number"));

    editorMode();
    controller->showButtonA(false);
    // The number is stale here too, but in editor mode it is not compared, so the phase changes
    // and the final text below is accepted.
    controller->showProcessing(QStringLiteral("云端"), first);
    EXPECT_EQ(state().phase(), OverlayPhase::processing) << "editor mode ignores the number";
    EXPECT_TRUE(controller->showCapsuleFinal(QStringLiteral("editor"), first));
}

// Two delays follow each other: a 300 ms hold with the capsule visible, then a 220 ms fade after
// which the panel goes and the state is reset. A recording started in either delay must keep the
// capsule.
TEST_F(OverlayControllerTest, ACapsuleFinalHidesAfterItsHoldUnlessANewRecordingStarts) {
    const int session = controller->showButtonA(false);
    ASSERT_TRUE(controller->showCapsuleFinal(QStringLiteral("完成"), session));
    clock.advance(0ms);
    // With the 0 ms step before it this is 299 ms into the hold, one short of its end. The next
    // millisecond hides the state.
    clock.advance(299ms);
    EXPECT_TRUE(state().capsuleVisible());
    clock.advance(1ms);
    EXPECT_FALSE(state().capsuleVisible());
    EXPECT_TRUE(panels->capsule->visible) << "the panel leaves only after the fade";
    clock.advance(220ms);
    EXPECT_FALSE(panels->capsule->visible);
    EXPECT_TRUE(state().text().isEmpty());
    EXPECT_FALSE(state().buttonAActive());

    // A new recording inside the hold keeps its capsule.
    const int again = controller->showButtonA(false);
    ASSERT_TRUE(controller->showCapsuleFinal(QStringLiteral("第二"), again));
    clock.advance(100ms);
    controller->showButtonA(false);
    // Two seconds outlast the 200 ms left of the old hold and the fade, so a hide that was still
    // in force would show up here.
    clock.advance(2s);
    EXPECT_TRUE(state().capsuleVisible());
    EXPECT_TRUE(panels->capsule->visible);
    EXPECT_EQ(state().phase(), OverlayPhase::recording);
    EXPECT_TRUE(state().buttonAActive());

    // A new recording inside the fade keeps it as well.
    controller->dismissCapsule();
    // Stops 100 ms into the 220 ms fade, while the panel's hide is still pending.
    clock.advance(100ms);
    controller->showButtonA(false);
    clock.advance(1s);
    EXPECT_TRUE(panels->capsule->visible);
    EXPECT_TRUE(state().capsuleVisible());
}

// A failure with a retry stays in the capsule, its retry with it, until the user acts on it: the
// retry, a new recording or a dismissal. One without a retry action shows no retry button and
// leaves with the error state (3 s), unless something newer replaced it.
TEST_F(OverlayControllerTest, ACapsuleErrorWithARetryStaysUntilTheUserActs) {
    int retries = 0;
    const int session = controller->showButtonA(false);
    controller->showProcessing(QString(), session);
    controller->showError(QStringLiteral("本地 ASR 模型未就绪"), session, [&] { ++retries; });
    clock.advance(0ms);
    EXPECT_EQ(state().errorMessage(), QStringLiteral("本地 ASR 模型未就绪"));
    // Far beyond the 3 s after which an error without a retry leaves, so no timer of that kind is
    // running.
    clock.advance(10min);
    EXPECT_TRUE(state().capsuleVisible());
    EXPECT_TRUE(panels->capsule->visible);
    EXPECT_EQ(state().phase(), OverlayPhase::error);
    EXPECT_TRUE(state().retryAvailable());
    EXPECT_TRUE(controller->capsuleRetryPending());
    ASSERT_TRUE(state().onRetry);
    state().onRetry();
    EXPECT_EQ(retries, 1) << "the retry still works long after the failure";

    // Each way the user closes it: a new recording replaces it; Escape in the capsule panel and the
    // confirmed dismissal hide it.
    const std::function<void()> closes[] = {
        [&] { controller->showButtonA(false); },
        [&] { panels->capsule->onCancelOperation(); },
        [&] { controller->dismissCapsule(); },
    };
    // Each round raises a fresh error, because the way out tried before it has already replaced or
    // hidden the last one.
    for (std::size_t i = 0; i < std::size(closes); ++i) {
        SCOPED_TRACE(i);
        controller->showError(QStringLiteral("x"), std::nullopt, [] {});
        // Longer than the 3 s hold, so the error is still there only because it has a retry
        // action.
        clock.advance(5s);
        ASSERT_EQ(state().phase(), OverlayPhase::error);
        closes[i]();
        // Lets the fade finish. After a dismissal the phase is reset only then, while a new
        // recording has already replaced it.
        clock.advance(220ms);
        EXPECT_NE(state().phase(), OverlayPhase::error);
    }
}

// An error to act on takes the keyboard focus (its buttons and Escape need it); every way it
// leaves gives the focus back to the window the user typed in, unless the user went elsewhere.
TEST_F(OverlayControllerTest, ACapsuleErrorToActOnHoldsTheFocusAndGivesItBack) {
    // Stands for the error capsule itself being the active window. It has the controller's own
    // pid, which is how the controller can tell that the user has not gone elsewhere.
    const FocusedWindow ownCapsule{0x900002, kOwnPid, "kestreliahost"};
    struct Case {
        const char* name;
        std::function<void()> leave;
        bool userWentElsewhere;
    };
    const Case cases[] = {
        {"Escape or the close button", [&] { panels->capsule->onCancelOperation(); }, false},
        {"a new recording", [&] { controller->showButtonA(false); }, false},
        {"a retry's processing", [&] { controller->showProcessing(QString(), std::nullopt); }, false},
        {"Escape after the user went to another window", [&] { panels->capsule->onCancelOperation(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        focus.active = kTerminal;
        focus.activateRequests.clear();
        controller->showError(QStringLiteral("识别失败"), std::nullopt, [] {});
        ASSERT_TRUE(panels->capsule->isKey) << "the error takes the keyboard focus";
        // Set only after showError, which has to capture kTerminal while it is still in front. The
        // give-back depends on what is active when the capsule is left: with the capsule in front
        // kTerminal is requested, with kBrowser in front nothing is.
        focus.active = c.userWentElsewhere ? kBrowser : ownCapsule;
        c.leave();
        if (c.userWentElsewhere) {
            EXPECT_TRUE(focus.activateRequests.empty());
        } else {
            ASSERT_EQ(focus.activateRequests.size(), 1u);
            EXPECT_EQ(focus.activateRequests.front(), kTerminal);
        }
        // Lets any hide left by this case run out before the next error is shown.
        clock.advance(1s);
    }
    // Recording, processing, a result and an error with nothing to act on leave the focus alone.
    focus.activateRequests.clear();
    const int session = controller->showButtonA(false);
    EXPECT_FALSE(panels->capsule->isKey);
    controller->showProcessing(QString(), session);
    controller->showCapsuleFinal(QStringLiteral("好"), session);
    EXPECT_FALSE(panels->capsule->isKey);
    // With no retry action there is nothing for the keyboard to do, so this error does not take
    // the focus, unlike those above.
    controller->showError(QStringLiteral("无可用系统麦克风"), std::nullopt, nullptr);
    EXPECT_FALSE(panels->capsule->isKey);
    EXPECT_TRUE(focus.activateRequests.empty());
}

TEST_F(OverlayControllerTest, ACapsuleErrorWithoutARetryLeavesAfterTheErrorHold) {
    // A start that failed: no recording capsule before, no retry.
    controller->showError(QStringLiteral("无可用系统麦克风"), std::nullopt, nullptr);
    clock.advance(0ms);
    EXPECT_FALSE(state().retryAvailable());
    // One millisecond short of the 3 s hold. The next step ends it, and 220 ms of fade follow
    // before the panel goes.
    clock.advance(2999ms);
    EXPECT_TRUE(state().capsuleVisible());
    clock.advance(1ms);
    EXPECT_FALSE(state().capsuleVisible());
    clock.advance(220ms);
    EXPECT_FALSE(panels->capsule->visible) << "the failure is gone after its hold";
    // The error phase does not outlive the panel: the state is back at its starting phase.
    EXPECT_EQ(state().phase(), OverlayPhase::recording);

    // A second failure a moment later keeps its own full hold.
    controller->showError(QStringLiteral("无可用系统麦克风"), std::nullopt, nullptr);
    clock.advance(2s);
    controller->showError(QStringLiteral("无可用系统麦克风"), std::nullopt, nullptr);
    // The first failure is now 4 s old and its hold would have ended at 3 s. The second is 2 s old
    // and keeps the capsule until its own 3 s are over.
    clock.advance(2s);
    EXPECT_TRUE(state().capsuleVisible()) << "the earlier failure's hold does not hide the newer one";
    clock.advance(1s + 220ms);
    EXPECT_FALSE(panels->capsule->visible);

    // A new recording inside the hold keeps its capsule.
    controller->showError(QStringLiteral("x"), std::nullopt, nullptr);
    clock.advance(1s);
    controller->showButtonA(false);
    // The hold of the error would have ended 2 s after the recording began, so it is well past
    // here and must have had no effect.
    clock.advance(3s);
    EXPECT_TRUE(state().capsuleVisible());
    EXPECT_EQ(state().phase(), OverlayPhase::recording);
}

// Submitting closes the editor and asks for the captured window, but holds the text back until
// that application is in front, or for 500 ms at most. This keeps the text from going to whatever
// window happens to be active in between. With no captured window there is nothing to wait for.
TEST_F(OverlayControllerTest, SubmitRunsTheActionOnceTheCapturedApplicationIsBackInFront) {
    enum class Front { already, activatedLater, never, noTarget };
    for (Front how : {Front::already, Front::activatedLater, Front::never, Front::noTarget}) {
        submitted.clear();
        // Must be set before the editor opens, since that is when the target is captured.
        focus.active = how == Front::noTarget ? std::nullopt : std::optional(kTerminal);
        openEditor(QStringLiteral("提交的文本"));
        std::vector<std::string> order;
        // Records how many activation requests exist at the moment of the call. The ":0" expected
        // below shows that the callback runs before the controller moves the focus.
        controller->onEditorSubmit = [&](const QString& t) {
            order.push_back("editorSubmit:" + t.toStdString() + ":" +
                            std::to_string(focus.activateRequests.size()));
        };
        int dismissed = 0;
        controller->onEditorDismiss = [&] { ++dismissed; };
        focus.activateRequests.clear();
        if (how != Front::already && how != Front::noTarget) focus.active = kBrowser;  // user moved on
        controller->submitEditor();
        ASSERT_EQ(order.size(), 1u);
        EXPECT_EQ(order[0], "editorSubmit:提交的文本:0") << "told before the focus moves";
        EXPECT_EQ(dismissed, 0);
        EXPECT_FALSE(controller->editorSessionActive());
        switch (how) {
            case Front::noTarget:
                EXPECT_EQ(submitted.size(), 1u) << "at once";
                break;
            case Front::already:
                EXPECT_TRUE(submitted.empty());
                // Even with the target already in front the action waits for one turn, so it does
                // not run inside submitEditor.
                clock.advance(0ms);
                EXPECT_EQ(submitted.size(), 1u) << "on the next turn";
                break;
            case Front::activatedLater:
                clock.advance(200ms);
                EXPECT_TRUE(submitted.empty());
                focus.setActive(kBrowser);  // another application: ignored
                EXPECT_TRUE(submitted.empty());
                // The text arrives without a clock step, so the activation itself opens the gate
                // and not a timer.
                focus.setActive(kTerminal);
                EXPECT_EQ(submitted.size(), 1u) << "at the activation";
                break;
            case Front::never:
                // The time-out is 500 ms: nothing at 499, and one more millisecond submits
                // although kBrowser is still in front.
                clock.advance(499ms);
                EXPECT_TRUE(submitted.empty());
                clock.advance(1ms);
                EXPECT_EQ(submitted.size(), 1u) << "at the time-out";
                break;
        }
        // Offers the gate both triggers again after it has fired, the clock and the activation of
        // the target. A second submission would show in the size check, and the observer count
        // shows that it no longer listens.
        clock.advance(1s);
        focus.setActive(kTerminal);
        ASSERT_EQ(submitted.size(), 1u) << "exactly once";
        EXPECT_EQ(submitted[0], QStringLiteral("提交的文本"));
        EXPECT_EQ(focus.observerCount(), 0u);
    }
    // Read once after all rounds, so these lines come from different rounds, each showing the way
    // its gate opened.
    const std::string lines = log();
    EXPECT_NE(lines.find("[inject] target already frontmost — inject next runloop"), std::string::npos);
    EXPECT_NE(lines.find("[inject] gate fired via notification frontmost=org.example.Terminal"),
              std::string::npos);
    EXPECT_NE(lines.find("[inject] gate fired via timeout frontmost=org.example.Browser"), std::string::npos);
    EXPECT_NE(lines.find("[inject] submit captured=nil frontmostNow=nil"), std::string::npos);
}

// The error opens the editor without any submit action having been given, so submitting has
// nowhere to send the text and must not close the session and lose it.
TEST_F(OverlayControllerTest, WithoutASubmitActionTheEditorStaysOpen) {
    editorMode();
    controller->showError(QStringLiteral("失败"), std::nullopt, nullptr);
    controller->submitEditor();
    EXPECT_TRUE(controller->editorSessionActive());
    EXPECT_TRUE(panels->editorPanel->visible);
}

TEST_F(OverlayControllerTest, OurOwnWindowIsNeverTheApplicationToReturnTo) {
    openEditor(QStringLiteral("a"));
    EXPECT_EQ(controller->capturedFrontmostApp(), kTerminal);
    // The controller's own window comes to the front, as it does when the user clicks the panel.
    // Capturing it would later give the focus back to the overlay instead of kTerminal.
    focus.active = FocusedWindow{0x900001, kOwnPid, "kestreliahost"};
    controller->showError(QStringLiteral("失败"), std::nullopt, nullptr);
    EXPECT_EQ(controller->capturedFrontmostApp(), kTerminal);
}

// A range is a location and a length, checked against the text as it is when the result arrives.
// {6, 5} in "hello world" replaces "world". In "hi" the location is cut to 2 and nothing is left
// to replace, so the result is appended. {2, 0} in "abcd" only inserts.
TEST_F(OverlayControllerTest, AResultOfASecondRecordingReplacesTheSavedSelectionClampedToTheText) {
    struct Case {
        EditorRange selection;
        QString editedTo;  // the user's text when the result arrives
        QString expected;
    };
    const Case cases[] = {
        {{6, 5}, QStringLiteral("hello world"), QStringLiteral("hello 你好")},
        {{6, 5}, QStringLiteral("hi"), QStringLiteral("hi你好")},
        {{2, 0}, QStringLiteral("abcd"), QStringLiteral("ab你好cd")},
    };
    for (const Case& c : cases) {
        openEditor(QStringLiteral("hello world"));
        auto* field = panels->editorPanel->editor.get();
        field->content = QStringLiteral("hello world");
        field->selected = c.selection;
        // Starting the recording saves the selection. The text is changed after it, so the saved
        // range can reach past the end of the new text.
        controller->showButtonA(false);
        field->content = c.editedTo;
        state().editText(c.editedTo);
        controller->appendText(QStringLiteral("你好"));
        clock.advance(0ms);
        EXPECT_EQ(state().text(), c.expected);
        EXPECT_EQ(state().phase(), OverlayPhase::editing);
        // The cursor lands behind the two inserted characters: 6 + 2 = 8 in the first case, and 2
        // + 2 = 4 in the other two.
        EXPECT_EQ(field->cursor, std::min<int>(c.selection.location, c.editedTo.size()) + 2);
        // Ends the session, so the next case opens with its own text and selection.
        controller->restoreFocusAndDismiss();
    }
}

// With no field there is no selection to replace, so the result is appended to the state's text,
// with a space between the two.
TEST_F(OverlayControllerTest, WithoutATextFieldTheResultGoesIntoTheStateText) {
    panels->editorHasTextField = false;
    openEditor(QStringLiteral("第一句"));
    controller->appendText(QStringLiteral("第二句"));
    clock.advance(0ms);
    EXPECT_EQ(state().text(), QStringLiteral("第一句 第二句"));
}

TEST_F(OverlayControllerTest, ARecordingWithoutResultBringsTheEditorBackUnchanged) {
    openEditor(QStringLiteral("保留"));
    const int session = controller->showButtonA(false);
    controller->updateDraft(QStringLiteral("半句"), session);
    EXPECT_EQ(state().text(), QStringLiteral("保留")) << "editor mode keeps the text while recording";
    controller->dismissOrRestoreEditing(session);
    EXPECT_EQ(state().phase(), OverlayPhase::editing);
    EXPECT_EQ(state().text(), QStringLiteral("保留"));
    EXPECT_TRUE(state().draft().isEmpty());
    EXPECT_TRUE(panels->editorPanel->visible);

    // appendText with no session open starts one with the last submit action.
    controller->restoreFocusAndDismiss();
    controller->appendText(QStringLiteral("新的"));
    EXPECT_TRUE(controller->editorSessionActive());
    // Shows that the submit action given to openEditor outlived its session: the new session was
    // opened by appendText, which takes no action.
    controller->submitEditor();
    clock.advance(0ms);
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0], QStringLiteral("新的"));
}

// The width is 300, or 380 with a badge, times the scale, kept between 160 and 560. So 2.0 gives
// 600, cut to 560; 0.5 gives 150, raised to 160, or 190 with the badge. A scale that is zero,
// negative, absent or not a number counts as 1.
TEST_F(OverlayControllerTest, EditorPanelWidthFollowsTheFontScaleAndTheBadge) {
    struct Case {
        std::optional<Json> scale;
        bool badge;
        int width;
    };
    const Case cases[] = {
        {2.0, false, 560}, {0.5, false, 160},          {0.5, true, 190},    {0.0, false, 300},
        {-1.0, true, 380}, {std::nullopt, false, 300}, {"big", false, 300}, {1.2, false, 360},
    };
    editorMode();
    for (const Case& c : cases) {
        // An absent scale must be removed from the store, or the value of the case before it would
        // still be read.
        if (c.scale)
            settings.set("overlayFontScale", *c.scale);
        else
            settings.remove("overlayFontScale");
        controller->exclusiveBadgeProvider = [&]() -> std::optional<ExclusiveBadge> {
            if (!c.badge) return std::nullopt;
            return ExclusiveBadge{"api", "blue"};
        };
        controller->showButtonA(false);
        EXPECT_EQ(panels->editorPanel->rect.width(), c.width) << (c.scale ? c.scale->dump() : "absent");
    }
    controller->showButtonA(true);
    EXPECT_FALSE(state().exclusiveBadge()) << "suppressed";
}

TEST_F(OverlayControllerTest, TheEditorKeepsItsTopEdgeAndStopsEightAboveTheBottom) {
    editorMode();
    const int session = controller->showButtonA(false);
    FakePanel& panel = *panels->editorPanel;
    // The panel is 300 wide and centred on x = 640, so its left edge is at 490.
    EXPECT_EQ(panel.rect.top(), 500);  // 300 above the bottom of an 800-tall area
    EXPECT_EQ(panel.rect.left(), 640 - 150);
    EXPECT_EQ(panel.level, PanelLevel::floating);

    // While recording with no partial text the panel is not re-fitted.
    panel.fitting = QSizeF(300, 120);
    // The panel keeps its height of 50 although its content now asks for 120. The same call takes
    // effect once a draft has arrived.
    state().onHeightChange(120);
    EXPECT_EQ(panel.rect.height(), 50);
    controller->updateDraft(QStringLiteral("说话"), session);
    state().onHeightChange(120);
    EXPECT_EQ(panel.rect.height(), 120);
    EXPECT_EQ(panel.rect.top(), 500) << "grows downwards";

    // A change under one point does not move it.
    const int sets = panel.frameSets;
    panel.fitting = QSizeF(300, 119.3);
    state().onHeightChange(119.3);
    EXPECT_EQ(panel.frameSets, sets);

    // A very tall panel stops 8 above the bottom.
    panel.fitting = QSizeF(300, 600);
    state().onHeightChange(600);
    // QRect::bottom() is top + height - 1, so one is added to get the real edge. 792 is 8 above
    // the bottom of the 800-tall area; 600 more below the top at 500 would have reached 1100.
    EXPECT_EQ(panel.rect.bottom() + 1, 792);

    controller->showEditor(QStringLiteral("结果"), [](const QString&) {});
    // A result to edit needs the keyboard, so the panel that floated during the recording is
    // raised and made key.
    EXPECT_EQ(panel.level, PanelLevel::modal);
    EXPECT_TRUE(panel.isKey);
    clock.advance(0ms);
    EXPECT_EQ(panel.editor->focusCount, 1);
}

// Sizes are rounded up and kept to at least 160 by 40 and at most 560 wide, centred on x = 640
// with the bottom edge at 710. For 300.2 by 47.75 this gives 301 by 48, with the top at 710 - 48 =
// 662.
TEST_F(OverlayControllerTest, TheCapsuleIsPlacedFromItsContentAndTakesClicksOnlyInTheErrorPhase) {
    struct Case {
        QSizeF fitting;
        QRect frame;
    };
    const Case cases[] = {
        {QSizeF(100, 30), QRect(560, 670, 160, 40)},
        {QSizeF(300.2, 47.75), QRect(489, 662, 301, 48)},
        {QSizeF(900, 82), QRect(360, 628, 560, 82)},
    };
    controller->showButtonA(false);
    for (const Case& c : cases) {
        panels->capsule->fitting = c.fitting;
        controller->resizeCapsule();
        EXPECT_EQ(panels->capsule->rect, c.frame) << c.fitting.width();
    }
    // While recording, clicks pass through to the window below and the keyboard stays with it.
    EXPECT_TRUE(panels->capsule->ignoresMouse);
    EXPECT_FALSE(panels->capsule->isKey);
    controller->showError(QStringLiteral("网络错误"), std::nullopt, nullptr);
    EXPECT_FALSE(panels->capsule->ignoresMouse);
    // True although no retry action was given, so this follows the error being shown. Whether a
    // retry button appears is told by retryAvailable.
    EXPECT_TRUE(controller->capsuleRetryPending());
    controller->showCapsuleCopy(QStringLiteral("未送达"), std::nullopt);
    // The copy capsule has to take clicks as well, but it no longer counts as a pending retry.
    EXPECT_FALSE(panels->capsule->ignoresMouse);
    EXPECT_FALSE(controller->capsuleRetryPending());
    EXPECT_TRUE(state().capsuleShowCopy());
}

TEST_F(OverlayControllerTest, TheModeIsReadAtEveryCall) {
    controller->showButtonA(false);
    EXPECT_TRUE(panels->capsule->visible);
    // The editor panel is not made until a call in editor mode needs it.
    EXPECT_FALSE(panels->editorPanel);
    editorMode();
    controller->showProcessing(QString(), std::nullopt);
    ASSERT_TRUE(panels->editorPanel);
    EXPECT_TRUE(panels->editorPanel->visible);
    settings.set("overlayMode", "capsule");
    controller->showCapsuleFinal(QStringLiteral("x"), std::nullopt);
    EXPECT_FALSE(panels->editorPanel->visible);
    // Switching modes hides a panel and uses it again later, so each kind is made just once.
    EXPECT_EQ(panels->capsulesMade, 1);
    EXPECT_EQ(panels->editorsMade, 1);
}

TEST_F(OverlayControllerTest, LosingTheScreenMovesThePanelsOntoThePrimaryOne) {
    editorMode();
    controller->showEditor(QStringLiteral("x"), [](const QString&) {});
    // The mode is switched to capsule and back so that both panels exist before the screen
    // changes.
    settings.set("overlayMode", "capsule");
    controller->showButtonA(false);
    editorMode();
    controller->showEditor(QStringLiteral("x"), [](const QString&) {});
    // The new area has a negative left edge and a top of 200, so a placement that takes the origin
    // to be zero would fall outside it.
    panels->area = QRect(-1920, 200, 1920, 1080);  // the primary screen is now elsewhere
    panels->onScreensChanged();
    EXPECT_TRUE(panels->area->contains(panels->editorPanel->rect));
    EXPECT_TRUE(panels->area->contains(panels->capsule->rect));
    // The same rule as on the first screen, 300 above the bottom: 200 + 1080 - 300 = 980.
    EXPECT_EQ(panels->editorPanel->rect.top(), 200 + 1080 - 300);

    // Without an area there is nothing to place a panel against, so showProcessing must keep the
    // old frame and not compute one from an empty optional.
    panels->area.reset();  // no screen at all: frames stay
    const QRect before = panels->editorPanel->rect;
    controller->showProcessing(QString(), std::nullopt);
    EXPECT_EQ(panels->editorPanel->rect, before);
}

TEST_F(OverlayControllerTest, DelayedStepsDoNothingOnceTheControllerIsGone) {
    controller->showButtonA(false);
    clock.advance(0ms);
    controller->dismissCapsule();
    // Holds the panel on its own, so it can still be checked after the controller is gone.
    auto capsule = panels->capsule;
    // Destroyed inside the 220 ms fade, with the hide still queued on the clock. That step must
    // work without touching the controller, yet still hide the panel, or it would stay on screen
    // with nobody to remove it.
    controller.reset();
    clock.advance(1s);
    EXPECT_FALSE(capsule->visible) << "the delayed hide still orders its panel out";
}

}  // namespace
}  // namespace kh

namespace kh {
namespace {

TEST_F(OverlayControllerTest, AChangedFontScaleResizesThePanelsOnScreen) {
    settings.set("overlayMode", "editor");
    controller->showEditor(QStringLiteral("x"), [](const QString&) {});
    EXPECT_EQ(panels->editorPanel->rect.width(), 300);
    // The content size is set before the scale changes, because the new height of 90 is taken from
    // it.
    panels->editorPanel->fitting = QSizeF(560, 90);
    settings.set("overlayFontScale", 2.0);
    // No controller method is called after the setting changes: the controller reacts to the
    // change by itself, on the next turn. The width would be 300 * 2 = 600 and is cut to 560.
    clock.advance(0ms);
    EXPECT_EQ(panels->editorPanel->rect.width(), 560);
    EXPECT_EQ(panels->editorPanel->rect.height(), 90);
}

}  // namespace
}  // namespace kh
