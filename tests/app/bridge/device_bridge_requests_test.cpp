// The device's requests: prompt picks, the exclusive toggle over the device's session order and
// the screen-mode changes, raised through the simulated pad's control notifications.

#include "bridge_fixture.h"

#include "bridge_test_sessions.h"
#include "support/log_capture.h"

#include <algorithm>

namespace kh::test {
namespace {

using namespace std::chrono_literals;

// Gives each test a connected pad and a bridge whose start-up work is already over, so what a test
// finds in calls comes from its own control frames.
class DeviceBridgeRequestsTest : public BridgeTest {
protected:
    void SetUp() override {
        connect(SimulatedDevice::dialixPad(kPad));
        makeBridge();
        // Lets the bridge's first deliveries, including the delayed session push, run out. The
        // clear after it must come last, or their entries would show up in the tests'
        // expectations.
        advance(600ms);
        calls.clear();
    }
    // Raises a notification as the pad would and pumps, so the bridge has handled the request by
    // the time this returns.
    void control(BleBytes frame) {
        sim->sendControl(kPad, frame);
        pump();
    }
};

// Index 0 reads the template and higher indexes read the stored prompts. The two differ on empty
// text: an empty template body is still routed, while an empty stored body is not.
TEST_F(DeviceBridgeRequestsTest, PromptPicks) {
    // Index 0: the first enabled template's body in the device language, even when empty.
    control({0x30, 0});
    EXPECT_TRUE(calls.empty());
    templateBody = TemplateBody{"Review this", "检查一下", "檢查一下"};
    control({0x30, 0});
    templateBody = TemplateBody{"", "x", "y"};
    control({0x30, 0});
    EXPECT_EQ(calls, (std::vector<std::string>{"route bleButtonB Review this", "route bleButtonB "}));

    // Index n: the body of the n-th stored prompt.
    calls.clear();
    settings.set("dialixPrompts", Json::array({Json{{"title", "A"}, {"body", "first"}},
                                               Json{{"title", "B"}, {"body", "second"}},
                                               Json{{"title", "C"}, {"body", ""}}, Json::object()}));
    // Stored prompts count from 1, so 2 gives "second" and 1 gives "first". Index 3 has an empty
    // body, 4 has no body at all and 5 lies past the four entries; these three route nothing.
    for (std::uint8_t index : {2, 1, 3, 4, 5})
        control({0x30, index});
    EXPECT_EQ(calls, (std::vector<std::string>{"route bleButtonB second", "route bleButtonB first"}));

    // A malformed list counts as empty.
    calls.clear();
    // The three values are a non-array, an entry whose body is a number, and a good entry followed
    // by a bare number. In the last one index 1 points at the good entry, yet nothing is routed:
    // one bad element voids the whole list.
    for (Json bad :
         {Json("text"), Json::array({Json{{"body", 5}}}), Json::array({Json{{"body", "ok"}}, Json(3)})}) {
        settings.set("dialixPrompts", bad);
        control({0x30, 1});
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(DeviceBridgeRequestsTest, ModeChanges) {
    // Mode 1 alone turns edit mode on. Mode 2 leaves the recommendations running and mode 5 leaves
    // the assistant running, while modes 0 and 1 cancel both.
    struct Case {
        std::uint8_t mode;
        std::vector<std::string> expected;
    } cases[] = {
        {1, {"editMode on", "cancel recommendations", "cancel assistant"}},
        {2, {"editMode off", "cancel assistant"}},
        {5, {"editMode off", "cancel recommendations"}},
        {0, {"editMode off", "cancel recommendations", "cancel assistant"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        calls.clear();
        control({0x34, c.mode});
        // A sub-code 2 or 5 request also reaches the request callbacks (none set here).
        EXPECT_EQ(calls, c.expected);
    }
}

// Takes the current time as a parameter instead of using kT0, because these sessions are ordered
// against a hook session stamped by the fixture's own clock.
HookSession listed(const std::string& id, int secondsAgo, std::optional<std::int64_t> pid, WallTime now) {
    HookSession s;
    s.id = id;
    s.name = id;
    s.phase = SessionPhase::processing();
    s.lastActivity = now - std::chrono::seconds(secondsAgo);
    s.pid = pid;
    return s;
}

TEST_F(DeviceBridgeRequestsTest, ExclusiveToggleBranches) {
    // Device order: hook session "hk" (pid 4000), then the Codex sessions by activity, then the
    // ChatGPT conversation.
    hook("hk");
    CodexAgentFacts facts;
    facts.installed = true;
    const WallTime now = clock.now();
    // The ages of 10, 20 and 30 seconds fix the order of the Codex rows. Only the last session has
    // a pid, which is what separates the "with pid" case from the "without pid" ones.
    facts.active = {listed("codex-desktop:t1", 10, std::nullopt, now),
                    listed("codex-cli:nopid", 20, std::nullopt, now), listed("codex-cli:pid", 30, 777, now)};
    codex = facts;
    ChatGPTConversationsView view;
    view.availability = ChatGPTConversationAvailability::ready;
    view.conversations = {{"chatgpt:c1", "Plans", 0, false}};
    chatGPT = view;
    // The cases below address sessions by row number, so this order is their precondition: 0 is
    // hk, 1 to 3 are the Codex sessions, 4 is the conversation and 5 is past the end.
    ASSERT_EQ(test::ids(bridge->deviceOrderedSessions().list),
              (std::vector<std::string>{"hk", "codex-desktop:t1", "codex-cli:nopid", "codex-cli:pid",
                                        "chatgpt:c1"}));

    // hkWritable decides whether pid 4000 is in writablePids for the case. An empty toast means
    // that no toast may be showing afterwards.
    struct Case {
        std::string name;
        std::optional<std::string> selectedBefore;
        std::uint8_t index;
        bool hkWritable;
        std::vector<std::string> calls;
        std::optional<std::string> selectedAfter;
        std::optional<FallbackReason::Kind> toast;
    } cases[] = {
        {"chatgpt, none selected",
         std::nullopt,
         4,
         true,
         {"openChatGPT chatgpt:c1"},
         std::nullopt,
         std::nullopt},
        {"chatgpt, one selected",
         "hk",
         4,
         true,
         {"openChatGPT chatgpt:c1"},
         std::nullopt,
         FallbackReason::Kind::exclusiveClearedUnsupported},
        {"codex desktop, none selected",
         std::nullopt,
         1,
         true,
         {"open codex-desktop:t1"},
         std::nullopt,
         std::nullopt},
        {"codex desktop, one selected",
         "hk",
         1,
         true,
         {"open codex-desktop:t1"},
         std::nullopt,
         FallbackReason::Kind::exclusiveClearedUnsupported},
        {"codex without pid, another selected",
         "hk",
         2,
         true,
         {},
         std::nullopt,
         FallbackReason::Kind::exclusiveClearedUnsupported},
        {"codex without pid, none selected",
         std::nullopt,
         2,
         true,
         {},
         std::nullopt,
         FallbackReason::Kind::codexNotWrapped},
        {"codex without pid, itself selected",
         "codex-cli:nopid",
         2,
         true,
         {"prewarm"},
         std::nullopt,
         std::nullopt},
        {"codex with pid", std::nullopt, 3, true, {"prewarm"}, "codex-cli:pid", std::nullopt},
        {"writable session", std::nullopt, 0, true, {"prewarm"}, "hk", std::nullopt},
        {"writable session again", "hk", 0, true, {"prewarm"}, std::nullopt, std::nullopt},
        {"channel gone, selected", "hk", 0, false, {"prewarm"}, std::nullopt, std::nullopt},
        {"not writable, another selected",
         "codex-cli:pid",
         0,
         false,
         {"open hk"},
         std::nullopt,
         FallbackReason::Kind::exclusiveClearedUnsupported},
        {"not writable, none selected", std::nullopt, 0, false, {"open hk"}, std::nullopt, std::nullopt},
        {"beyond the list", "hk", 5, true, {}, "hk", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The selection is set and pumped before calls is cleared, so the effects of preparing a
        // case aren't counted as effects of the toggle. The toast is dismissed for the same
        // reason, since one may remain from the case before.
        selection.setSelectedSessionId(c.selectedBefore);
        pump();
        toasts.dismiss();
        writablePids.clear();
        if (c.hkWritable) writablePids.insert(4000);
        calls.clear();
        // Created after the preparation, so it doesn't catch log lines from setting the selection
        // above.
        LogCapture log;
        control({0x32, c.index});
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(selection.selectedSessionId(), c.selectedAfter);
        if (c.toast) {
            ASSERT_TRUE(toasts.current());
            EXPECT_EQ(toasts.current()->message,
                      FallbackToastCenter::toastFor(FallbackReason(*c.toast)).message);
        } else {
            EXPECT_FALSE(toasts.current());
        }
        // Tells a selection dropped by an unsupported pick from one that was toggled off. Both end
        // with nothing selected, but a toggle records exactly "prewarm": in "channel gone,
        // selected" hk is deselected that way, so no "unsupported" line is expected.
        const bool cleared =
            c.selectedBefore && !c.selectedAfter && c.calls != std::vector<std::string>{"prewarm"};
        const auto lines = log.lines();
        const auto unsupported = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("[Selection] cleared (device picked unsupported sid=");
        });
        EXPECT_EQ(unsupported != lines.end(), cleared);
        if (cleared) {
            // The explicit clear must be the very next log line. The check for the end comes first
            // because the next statement dereferences that position.
            ASSERT_NE(unsupported + 1, lines.end());
            EXPECT_EQ(*(unsupported + 1), "[Selection] clear (explicit)");
        }
    }
}

TEST_F(DeviceBridgeRequestsTest, ToggleOfTheTwelfthRowResolvesToTheSessionShownThere) {
    // Session s<i> gets pid 5000 + i and is one second newer than the one before, so s<i> lands at
    // index 13 - i: s0 at 13 and s2 at 11.
    for (int i = 0; i < 14; ++i) {
        hook("s" + std::to_string(i), "UserPromptSubmit", "processing", 5000 + i);
        advance(1s);
    }
    ASSERT_EQ(bridge->deviceOrderedSessions().list[13].id, "s0");
    // s13 came last, so it is first; s0 is the oldest and fourteenth.
    selection.setSelectedSessionId(std::string("s0"));
    // Pid 5002 is left out on purpose. If row 11 resolved by plain list order it would hit s2,
    // which isn't writable, and the call would be "open s2" instead of "prewarm".
    writablePids = {5000, 5011, 5001};
    pump();
    calls.clear();
    // Index 11 is the last row of the twelve-row frame. The selected s0 sits at index 13, beyond
    // the frame, and so takes over that row.
    control({0x32, 11});
    EXPECT_EQ(calls, (std::vector<std::string>{"prewarm"}));  // a toggle, not "open s2"
    // The frame showed s0 in row 11: the toggle deselects it instead of picking the hidden s2.
    EXPECT_EQ(selection.selectedSessionId(), std::nullopt);
}

}  // namespace
}  // namespace kh::test
