// Toasts with a fake clock, the exclusive selection's latch and device clear, the session colours.

#include <gtest/gtest.h>

#include "base/settings.h"
#include "routing/fallback_toast_center.h"
#include "routing/session_color_manager.h"
#include "routing/session_selection_store.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
using Kind = FallbackReason::Kind;

// Goes through the reasons one by one, because style is a choice per kind. Two of them, an ended
// session and a Codex session that was not wrapped, are terminal and get the stop sign; the rest
// are warnings.
TEST(FallbackToasts, EveryReasonHasItsTextAndStyle) {
    const std::vector<FallbackReason> all = {FallbackReason::waitingForApproval("Bash"),
                                             Kind::sessionEnded,
                                             Kind::sessionInvalid,
                                             Kind::ttyOpenFailed,
                                             Kind::ttyReused,
                                             Kind::ttyWriteFailed,
                                             Kind::permissionDenied,
                                             Kind::moorptyUnavailable,
                                             Kind::codexNotWrapped,
                                             Kind::exclusiveDeviceOffline,
                                             Kind::exclusiveRequiresDevice,
                                             Kind::exclusiveClearedUnsupported};
    for (const auto& r : all) {
        SCOPED_TRACE(r.logDescription());
        const auto t = FallbackToastCenter::toastFor(r);
        const bool terminal = r.kind() == Kind::sessionEnded || r.kind() == Kind::codexNotWrapped;
        EXPECT_EQ(t.isTerminal, terminal);
        EXPECT_EQ(t.systemImage, terminal ? "xmark.octagon.fill" : "exclamationmark.triangle.fill");
        EXPECT_FALSE(t.message.empty());
        EXPECT_EQ(t.message.find("%1"), std::string::npos);
    }
    EXPECT_NE(FallbackToastCenter::toastFor(FallbackReason::waitingForApproval("Bash")).message.find("Bash"),
              std::string::npos);
    EXPECT_EQ(FallbackToastCenter::toastFor(Kind::moorptyUnavailable).message,
              "目标 claude 未用 moorpty 启动（请设置 alias 并重开终端），本次走自由输入");
}

// Toasts last 2500 ms. The second is shown at 1000 ms, so it is still there at 3000 ms, when the
// first one's timer would have closed it, and is gone at 3500 ms. The ids differ so that the two
// can be told apart.
TEST(FallbackToasts, ANewerToastKeepsItsOwnFullPeriod) {
    FakeClock clock;
    FallbackToastCenter center(clock);
    center.show(Kind::ttyReused);
    const auto first = center.current()->id;
    clock.advance(1000ms);
    center.show(Kind::sessionEnded);
    const auto second = center.current()->id;
    EXPECT_NE(first, second);
    clock.advance(2000ms);  // past the first toast's end
    ASSERT_TRUE(center.current());
    EXPECT_EQ(center.current()->id, second);
    clock.advance(500ms);
    EXPECT_FALSE(center.current());

    center.show(Kind::ttyReused);
    // Dismissing must also cancel the timer. If it stayed, it would fire 2500 ms after the closed
    // toast was shown and end the next one early: that toast starts at 1000 ms and is checked at
    // 3000 ms, after 2000 ms of its own time.
    center.dismiss();
    EXPECT_FALSE(center.current());
    EXPECT_EQ(clock.pendingTimers(), 0u) << "the closed toast's timer is gone";
    clock.advance(1000ms);
    center.show(Kind::ttyWriteFailed);
    EXPECT_EQ(clock.pendingTimers(), 1u);
    clock.advance(2000ms);
    EXPECT_TRUE(center.current());
}

// Builds a listed session with just the fields the selection looks at, idle unless a phase is
// given.
HookSession live(const std::string& id, SessionPhase phase = SessionPhase::idle()) {
    HookSession s;
    s.id = id;
    s.phase = std::move(phase);
    return s;
}

// Follows one selection from launch to its end. A restored id is kept until its session has been
// seen live once; that sighting sets the latch and calls onFirstRestore. From then on, an ended or
// unlisted session clears the selection. The order of the emissions matters, since each relies on
// the latch left by those before it.
TEST(SessionSelection, LaunchRestoreLatchAndAutoClear) {
    SettingsStore settings{std::filesystem::path{}};
    settings.set("exclusiveSelectedSessionId", "");
    {
        SessionSelectionStore empty(settings);
        EXPECT_FALSE(empty.selectedSessionId());
    }
    settings.set("exclusiveSelectedSessionId", "abc-restored");
    // The stored id is read at construction, so the setting has to be written first.
    SessionSelectionStore store(settings);
    ASSERT_EQ(store.selectedSessionId(), "abc-restored");
    int restored = 0;
    store.onFirstRestore = [&](const HookSession&) { ++restored; };
    store.sessionsChanged({}, {});  // not listed yet: trusted until first seen
    // The session is listed but already ended, which does not count as seen live. The selection
    // stays and the latch stays open.
    store.sessionsChanged({{"abc-restored", live("abc-restored", SessionPhase::ended())}}, {});
    EXPECT_EQ(store.selectedSessionId(), "abc-restored");
    store.sessionsChanged({{"abc-restored", live("abc-restored")}}, {});
    // The repeated emission checks that the callback runs for the first live sighting and not for
    // later ones.
    store.sessionsChanged({{"abc-restored", live("abc-restored")}}, {});
    EXPECT_EQ(restored, 1);
    store.sessionsChanged({{"abc-restored", live("abc-restored", SessionPhase::ended())}}, {});
    EXPECT_FALSE(store.selectedSessionId());
    // The fallback x would come back if the key were missing, so this shows that the clearing was
    // written to the settings and not just kept in memory.
    EXPECT_EQ(settings.stringValue("exclusiveSelectedSessionId", "x"), "");

    // After the latch, an id no store lists is cleared at the next emission.
    store.setSelectedSessionId("never-listed");
    store.sessionsChanged({{"other", live("other")}}, {});
    EXPECT_FALSE(store.selectedSessionId());

    // A "codex-" id is looked up only among the Codex sessions.
    store.setSelectedSessionId("codex-cli:1");
    // The first map holds the other sessions and the second the Codex ones. The id is present, but
    // in the first map, so it counts as not listed.
    store.sessionsChanged({{"codex-cli:1", live("codex-cli:1")}}, {});
    EXPECT_FALSE(store.selectedSessionId());
}

TEST(SessionSelection, ToggleAndDeviceLifecycle) {
    SettingsStore settings{std::filesystem::path{}};
    SessionSelectionStore store(settings);
    store.toggle("a");
    EXPECT_EQ(settings.stringValue("exclusiveSelectedSessionId"), "a");
    // Choosing another id replaces the selection in one step; choosing the same id again clears
    // it.
    store.toggle("b");
    EXPECT_EQ(store.selectedSessionId(), "b");
    store.toggle("b");
    EXPECT_FALSE(store.selectedSessionId());
    EXPECT_EQ(settings.stringValue("exclusiveSelectedSessionId", "x"), "");

    using K = DeviceLifecycleState::Kind;
    store.setSelectedSessionId("s");
    // These states leave the selection alone, and so does reconnecting, where the device may still
    // come back.
    for (K kept : {K::noMemory, K::memorizedConnected})
        store.deviceLifecycleChanged(DeviceLifecycleState::of(kept));
    store.deviceLifecycleChanged(DeviceLifecycleState::reconnecting(3));
    EXPECT_EQ(store.selectedSessionId(), "s");
    store.deviceLifecycleChanged(DeviceLifecycleState::of(K::memorizedWaiting));
    EXPECT_FALSE(store.selectedSessionId());
    // The waiting state has just cleared the selection, so it is set again; otherwise the check
    // for the failed state would pass without proving anything.
    store.setSelectedSessionId("s");
    store.deviceLifecycleChanged(DeviceLifecycleState::of(K::memorizedFailed));
    EXPECT_FALSE(store.selectedSessionId());
}

TEST(SessionColors, PidFormulaRoundRobinAndPersistence) {
    SettingsStore settings{std::filesystem::path{}};
    {
        SessionColorManager colors(settings);
        EXPECT_EQ(colors.colorForSession("p9", 9), "gray");
        EXPECT_EQ(colors.colorForSession("p20", 20), "red");
        EXPECT_EQ(colors.colorForSession("p12345", 12345), "yellow");
        // The map is removed so that the next manager starts with no stored colours and its round
        // robin begins at red.
        settings.remove("sessionColorMap");
    }
    SessionColorManager fresh(settings);
    EXPECT_EQ(fresh.colorForSession("a", std::nullopt), "red");
    // A pid of 0 is treated like a missing one and takes the next colour in turn.
    EXPECT_EQ(fresh.colorForSession("b", 0), "blue");
    EXPECT_EQ(fresh.colorForSession("c", std::nullopt), "green");
    EXPECT_EQ(fresh.colorForSession("a", std::nullopt), "red");  // remembered
    EXPECT_EQ(fresh.colorForSession("a", 12345), "yellow");      // the pid colour replaces it
    EXPECT_EQ(fresh.colorIndexForSession("a", 12345), 3);

    SessionColorManager relaunched(settings);
    // Three sessions are stored, so the new manager goes on at index 3, yellow. Session a already
    // has yellow by its pid: the turn does not avoid colours in use.
    EXPECT_EQ(relaunched.colorForSession("d", std::nullopt), "yellow");  // the round robin starts at 3
}

TEST(SessionColors, StoredMapMigrationAndForeignValues) {
    SettingsStore settings{std::filesystem::path{}};
    settings.set("sessionColorMap", Json{{"a", "white"}, {"b", "white"}, {"c", "teal"}});
    SessionColorManager colors(settings);
    // The constructor itself rewrites white to gray and saves the map, before any colour is asked
    // for. The unknown name teal is left in place and gets index 0 when read.
    EXPECT_EQ(settings.value("sessionColorMap"), (Json{{"a", "gray"}, {"b", "gray"}, {"c", "teal"}}));
    EXPECT_EQ(colors.colorIndexForSession("c", std::nullopt), 0);

    // One value that is not a string makes the whole map unusable, so the valid entry for a is
    // ignored with it.
    settings.set("sessionColorMap", Json{{"a", "red"}, {"b", 7}});
    SessionColorManager ignored(settings);
    EXPECT_TRUE(ignored.colorMap().empty());
}

TEST(SessionColors, ReadableColoursDarkenWhiteYellowAndCyanOnALightBackground) {
    struct Case {
        const char* name;
        QColor dark, light;
    };
    // QColor compares its 16-bit channels exactly, so the darkened tones are written as fractions:
    // 0.55 gives 36044, while the nearest 8-bit value, 140, gives 35980. The unknown name teal
    // gets gray's colours here, although its index is that of red.
    const Case cases[] = {
        {"white", QColor(0xFF, 0xFF, 0xFF), QColor::fromRgbF(0.55f, 0.55f, 0.55f)},
        {"yellow", QColor(0xFF, 0xD6, 0x0A), QColor::fromRgbF(0.72f, 0.55f, 0.0f)},
        {"cyan", QColor(0x64, 0xD2, 0xFF), QColor::fromRgbF(0.0f, 0.5f, 0.65f)},
        {"red", QColor(0xFF, 0x45, 0x3A), QColor(0xFF, 0x3B, 0x30)},
        {"purple", QColor(0xBF, 0x5A, 0xF2), QColor(0xAF, 0x52, 0xDE)},
        {"gray", QColor(0x98, 0x98, 0x9F), QColor(0x6E, 0x6E, 0x73)},
        {"teal", QColor(0x98, 0x98, 0x9F), QColor(0x6E, 0x6E, 0x73)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SessionColorManager::readableColor(c.name, false), c.dark) << c.name;
        EXPECT_EQ(SessionColorManager::readableColor(c.name, false),
                  SessionColorManager::displayColor(c.name, false))
            << c.name;
        EXPECT_EQ(SessionColorManager::readableColor(c.name, true), c.light) << c.name;
    }
    // On a light background the plain display colour stays bright; the darker tone comes from
    // readableColor alone.
    EXPECT_NE(SessionColorManager::displayColor("yellow", true),
              SessionColorManager::readableColor("yellow", true));
}

}  // namespace
}  // namespace kh
