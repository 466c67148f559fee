// The router's decision table: every entry against every outcome of an exclusive write, with the
// toast, the selection clear, the activation wait, what is typed, pasted or pressed, and the
// hourly counters. Ends with the real wrapper around a fake agent.

#include "routing/input_router.h"

#include <gtest/gtest.h>

#include "base/settings.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_synthetic_input.h"
#include "routing/keyboard_simulator.h"
#include "routing/pty_injector.h"
#include "routing/wrapped_agent.h"

namespace kh {
namespace {

using Kind = FallbackReason::Kind;

// Test double for the write into a session. Each override records its payload under a prefix
// ("text:", "asr:" or "control:") and then gives the one answer chosen by refuse, so a test can
// check both what was sent and how the router reacts. The session passed in is ignored.
class StubInjector final : public PtyInjector {
public:
    // Stays in force for every later call until it is reset. Empty means delivered, with the span
    // id "span-1" that the learning steps later show.
    std::optional<FallbackReason> refuse;
    std::vector<std::string> calls;
    InjectOutcome answer(const std::string& what) const {
        // The overrides are const, so recording needs the cast. It is valid because the fixture's
        // injector is not itself a const object.
        const_cast<StubInjector*>(this)->calls.push_back(what);
        return refuse ? InjectOutcome::denied(*refuse) : InjectOutcome::delivered("span-1");
    }
    InjectOutcome inject(const std::string& t, const HookSession&) const override {
        return answer("text:" + t);
    }
    InjectOutcome injectAsrSpan(const std::string& t, const HookSession&) const override {
        return answer("asr:" + t);
    }
    InjectOutcome injectControl(std::string_view b, const HookSession&, const std::string&) const override {
        return answer("control:" + std::string(b));
    }
};

// Flattens the learning calls into one ordered list, so a test can check their sequence as well as
// their content. A missing span id shows as "-".
class RecordingLearning final : public RoutingLearning {
public:
    std::vector<std::string> steps;
    void appendFreeSegment(const std::string& t) override { steps.push_back("free:" + t); }
    void prepareForSession(const HookSession&, const std::string&) override { steps.push_back("prepare"); }
    void appendSessionSegment(const std::string& t, const HookSession&, const std::string&,
                              const std::optional<std::string>& span) override {
        steps.push_back("session:" + t + ":" + span.value_or("-"));
    }
    void discardSession(const std::string&) override { steps.push_back("discard"); }
};

class Router : public ::testing::Test {
protected:
    // Both sleeps are replaced, so no test waits in real time. The router's sleep also records
    // each duration, which is how the tests see the activation wait.
    void SetUp() override {
        settings.set("clipboardRestoreFast", true);
        KeyboardSimulator::Environment kenv;
        kenv.sleep = [](std::chrono::microseconds) {};
        keyboard = std::make_unique<KeyboardSimulator>(input, clipboard, settings, kenv);
        InputRouter::Environment env;
        env.recordHourlyStat = [this](const std::string& key) { counters.push_back(key); };
        env.sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
        router = std::make_unique<InputRouter>(*keyboard, injector, settings, env);
        InputRouter::Hooks hooks;
        hooks.sessionResolver = [this](const std::string& id) -> std::optional<HookSession> {
            // Read on each call, so a test can make the selected session vanish or return without
            // setting the hooks again.
            if (!sessionKnown) return std::nullopt;
            HookSession s;
            s.id = id;
            s.pid = 4242;
            return s;
        };
        hooks.activator = [this](const HookSession& s) { activated.push_back(s.id); };
        hooks.clearSelection = [this] { ++clears; };
        hooks.toast = [this](const FallbackReason& r) { toasts.push_back(r); };
        router->setHooks(hooks);
        router->setLearning(&learning);
    }
    // Writes only the setting. The router is not told, because it reads the selection from the
    // store.
    void select(const std::string& id) { settings.set("exclusiveSelectedSessionId", id); }
    // Typing runs on the simulator's own queue, so it must be drained before the result is read.
    // The text accumulates over calls until a test clears input.typed.
    std::string typed() {
        keyboard->waitIdle();
        return input.typed;
    }

    // Order matters here: the keyboard is built on settings, input and clipboard, and the router
    // on the keyboard and injector. Members are destroyed in reverse, so the router goes before
    // what it uses.
    SettingsStore settings{std::filesystem::path{}};
    FakeSyntheticInput input;
    FakeClipboard clipboard;
    StubInjector injector;
    RecordingLearning learning;
    std::unique_ptr<KeyboardSimulator> keyboard;
    std::unique_ptr<InputRouter> router;
    bool sessionKnown = true;
    std::vector<std::string> counters, activated;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<FallbackReason> toasts;
    int clears = 0;
};

TEST_F(Router, ModeComesFromTheStoredSelectionEveryTime) {
    EXPECT_FALSE(router->currentMode().isExclusive());
    // An empty id counts as no selection, just like a setting that was never stored.
    select("");
    EXPECT_FALSE(router->currentMode().isExclusive());
    select("1234");
    EXPECT_EQ(router->currentMode().logForm(), "exclusive(1234)");
    select("0123456789abcdef");
    // The log form keeps at most the first eight characters of the id: sixteen become "01234567",
    // while "1234" above stays whole.
    EXPECT_EQ(router->currentMode().logForm(), "exclusive(01234567)");
}

TEST_F(Router, FreeMode) {
    // Empty text returns before the counters, so none of these three calls may leave a trace
    // there.
    router->route("", InputSource::text);
    router->routeAsrText("", std::nullopt, InputSource::hotkey);
    router->routePromptText("", InputSource::bleButtonB);
    EXPECT_TRUE(counters.empty());
    router->route("你好", InputSource::text);
    router->routeAsrText("语音", std::string("学习"), InputSource::hotkey);
    router->routeAsrText("按钮B", std::nullopt, InputSource::bleButtonB);
    EXPECT_EQ(typed(), "你好语音按钮B");
    // Learning receives the second argument, not the typed speech: "语音" is typed but "学习" is
    // learned. The call with no second argument teaches nothing.
    EXPECT_EQ(learning.steps, (std::vector<std::string>{"free:学习"}));
    EXPECT_EQ(counters, (std::vector<std::string>(3, "injection_total_count")));
    router->routePromptText("提示", InputSource::bleButtonB);
    keyboard->waitIdle();
    EXPECT_EQ(clipboard.textsSet, (std::vector<std::string>{"提示"}));
    router->routeControl(ControlKey::doubleEscape, InputSource::bleButtonA);
    router->routeControl(ControlKey::shiftTab, InputSource::bleButtonA);
    keyboard->waitIdle();
    ASSERT_EQ(input.keys.size(), 6u + 2u);  // the paste's V pair, then two Escapes and Shift+Tab
    // Each press is a down and an up event, so presses start at even indexes: 0 for the paste, 2
    // and 4 for the Escapes, 6 for Shift+Tab.
    EXPECT_EQ(input.keys[2].keyCode, 53);
    EXPECT_EQ(input.keys[4].keyCode, 53);
    EXPECT_EQ(input.keys[6].keyCode, 48);
    EXPECT_EQ(input.keys[6].modifiers, 0x20000u);
    EXPECT_EQ(counters.size(), 3u);
    EXPECT_TRUE(injector.calls.empty());
}

// While the typing guard refuses (an agent may be asking in its own terminal prompt), nothing is
// typed or pasted into the frontmost application, by any entry or fallback; keys still go.
TEST_F(Router, TypingGuardDropsEveryTextForTheFrontmostApplication) {
    std::optional<FallbackReason> guard = FallbackReason::waitingForApproval("Bash");
    // setHooks replaces the whole set, so the guard is added to a copy of the current hooks.
    // Starting from an empty set would lose the resolver and the toast.
    InputRouter::Hooks hooks = router->hooks();
    // Captures guard by reference, so the reset further down lifts the refusal without installing
    // the hooks again.
    hooks.typingGuard = [&] { return guard; };
    router->setHooks(hooks);
    // Makes seven calls that end at the frontmost application: three in free mode, three with an
    // unknown session and one after a refused write. It runs once with the guard refusing and once
    // without.
    const auto everyText = [&] {
        settings.set("exclusiveSelectedSessionId", std::string());
        router->route("y", InputSource::text);
        router->routeAsrText("yes", std::string("yes"), InputSource::hotkey);
        router->routePromptText("always", InputSource::bleButtonB);
        select("gone-session");  // exclusive, but the session is unknown: the free fallback
        sessionKnown = false;
        router->route("n", InputSource::text);
        router->routeAsrText("no", std::nullopt, InputSource::hotkey);
        router->routePromptText("never", InputSource::bleButtonB);
        sessionKnown = true;
        injector.refuse = FallbackReason(Kind::moorptyUnavailable);  // refused write: the free fallback
        select("s1");
        router->route("a", InputSource::text);
        injector.refuse.reset();
    };
    everyText();
    EXPECT_EQ(typed(), "");
    EXPECT_TRUE(clipboard.textsSet.empty());
    // Counts only the guard's own reason, one per call, because the fallbacks can also show toasts
    // for why the session was not reached.
    EXPECT_EQ(std::count(toasts.begin(), toasts.end(), *guard), 7);
    EXPECT_TRUE(learning.steps.empty());
    // Back to free mode first: with "s1" still selected and the stub accepting again, Escape would
    // go to the injector and no key would be pressed.
    settings.set("exclusiveSelectedSessionId", std::string());
    router->routeControl(ControlKey::escape, InputSource::bleButtonA);  // a key the user means
    keyboard->waitIdle();
    EXPECT_FALSE(input.keys.empty());

    guard.reset();
    learning.steps.clear();
    everyText();
    // The five typed texts run together: "y", "yes", "n", "no", "a". The two prompts are pasted,
    // so they appear on the clipboard instead.
    EXPECT_EQ(typed(), "yyesnnoa");
    EXPECT_EQ(clipboard.textsSet, (std::vector<std::string>{"always", "never"}));
}

// What one answer of the injector must lead to. A refusal with both flags false is the ordinary
// case: the session is activated, the router waits, and the text is typed.
struct OutcomeRow {
    std::optional<FallbackReason> refusal;  // absent: delivered
    bool cleared;
    bool dropped;  // text, speech and prompts dropped (approval wait)
};

TEST_F(Router, ExclusiveDecisionTable) {
    std::vector<OutcomeRow> rows = {{std::nullopt, false, false},
                                    {FallbackReason::waitingForApproval("Bash"), false, true},
                                    {Kind::sessionEnded, true, false},
                                    {Kind::codexNotWrapped, true, false}};
    for (Kind k : {Kind::sessionInvalid, Kind::ttyOpenFailed, Kind::ttyReused, Kind::ttyWriteFailed,
                   Kind::permissionDenied, Kind::moorptyUnavailable, Kind::exclusiveDeviceOffline,
                   Kind::exclusiveRequiresDevice, Kind::exclusiveClearedUnsupported})
        rows.push_back({k, false, false});

    // Holds for all rows, because the clearSelection hook only counts and leaves the setting
    // alone. If it emptied the setting, the rows after a cleared one would run in free mode.
    select("session-under-test");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.refusal ? row.refusal->logDescription() : "delivered");
        injector.refuse = row.refusal;
        // A cleared selection still falls back to typing but activates nothing and does not wait.
        // A dropped text does neither.
        const bool activates = row.refusal && !row.cleared && !row.dropped;

        // Text.
        toasts.clear(), counters.clear(), waits.clear(), activated.clear(), clears = 0, input.typed.clear();
        router->route("文本", InputSource::text);
        EXPECT_EQ(typed(), row.refusal && !row.dropped ? "文本" : "");
        EXPECT_EQ(toasts.size(), row.refusal ? 1u : 0u);
        if (row.refusal) {
            EXPECT_EQ(toasts[0], *row.refusal);
        }
        EXPECT_EQ(clears, row.cleared ? 1 : 0);
        EXPECT_EQ(activated.size(), activates ? 1u : 0u);
        EXPECT_EQ(waits.size(), activates ? 1u : 0u);
        // A refused write that ends up typed is no failure. Only the approval wait, where the text
        // goes nowhere, adds the second counter.
        std::vector<std::string> expectedCounters{"injection_total_count"};
        if (row.dropped) expectedCounters.push_back("injection_failure_count");
        EXPECT_EQ(counters, expectedCounters);

        // Speech from the hotkey: learned from unless dropped.
        learning.steps.clear(), input.typed.clear(), counters.clear();
        router->routeAsrText("语音", std::string("学"), InputSource::hotkey);
        EXPECT_EQ(typed(), row.refusal && !row.dropped ? "语音" : "");
        // The session is prepared whatever the write returns, then the segment is either kept with
        // its span or discarded. For sessionEnded the steps are prepare, discard, free:学, since
        // the speech was typed after all; for the approval wait they stop at discard.
        std::vector<std::string> steps{"prepare"};
        if (!row.refusal)
            steps.push_back("session:学:span-1");
        else
            steps.push_back("discard");
        if (row.refusal && !row.dropped) steps.push_back("free:学");
        EXPECT_EQ(learning.steps, steps);
        EXPECT_EQ(counters, expectedCounters);

        // Prompt: pasted on fallback, no counters.
        toasts.clear(), counters.clear(), clipboard.textsSet.clear(), activated.clear();
        router->routePromptText("提示", InputSource::bleButtonB);
        keyboard->waitIdle();
        EXPECT_EQ(clipboard.textsSet.size(), row.refusal && !row.dropped ? 1u : 0u);
        EXPECT_EQ(activated.size(), activates ? 1u : 0u);
        EXPECT_TRUE(counters.empty());

        // Control key: pressed on every refusal, never activated, never counted.
        input.keys.clear(), activated.clear(), injector.calls.clear();
        router->routeControl(ControlKey::left, InputSource::bleButtonA);
        keyboard->waitIdle();
        // The earlier entries of this row also reached the stub, hence the clear above. The key
        // goes out as its terminal escape sequence, and the router tries the session before
        // pressing anything.
        EXPECT_EQ(injector.calls, (std::vector<std::string>{"control:\x1b[D"}));
        EXPECT_EQ(input.keys.size(), row.refusal ? 2u : 0u);
        EXPECT_TRUE(activated.empty());
        EXPECT_TRUE(counters.empty());
    }
}

TEST_F(Router, FallbackTypesTheTerminalSafeText) {
    // Text meant for a terminal that reaches the raised agent window by typing instead: a line
    // break must not arrive as Enter, nor ESC or ^C as keys.
    select("session-under-test");
    // Covers both fallback routes: the first two kinds activate the session and wait, while
    // sessionEnded clears the selection.
    for (Kind k : {Kind::ttyWriteFailed, Kind::moorptyUnavailable, Kind::sessionEnded}) {
        SCOPED_TRACE(FallbackReason(k).logDescription());
        injector.refuse = FallbackReason(k);
        input.typed.clear();
        router->route("git status\nrm -rf build\x1b[A\x03\tok", InputSource::text);
        // The line break and the tab each become a space. ESC and ^C are removed alone, so the
        // printable "[A" after ESC remains.
        EXPECT_EQ(typed(), "git status rm -rf build[A ok");
        input.typed.clear();
        router->routeAsrText("第一行\r\n第二行", std::nullopt, InputSource::hotkey);
        // A CR LF pair gives one space, not two.
        EXPECT_EQ(typed(), "第一行 第二行");
    }
}

TEST_F(Router, SelectedSessionNotFound) {
    select("gone-session");
    sessionKnown = false;
    router->route("文本", InputSource::text);
    EXPECT_EQ(typed(), "文本");
    EXPECT_EQ(toasts, (std::vector<FallbackReason>{Kind::sessionInvalid}));
    EXPECT_EQ(clears, 0);
    // The wait happens once even though there was no session to activate.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{InputRouter::kActivationWait}));
    EXPECT_TRUE(activated.empty());  // the resolver finds nothing to activate either
    EXPECT_EQ(counters, (std::vector<std::string>{"injection_total_count"}));
    router->routeControl(ControlKey::enter, InputSource::bleButtonA);
    keyboard->waitIdle();
    EXPECT_EQ(input.keys.size(), 2u);
    // Still one: the control key fell back to a key press without waiting.
    EXPECT_EQ(waits.size(), 1u);

    // Without any hooks: the toast cannot show, the wait still happens and the text is typed.
    router->setHooks({});
    input.typed.clear();
    router->route("再来", InputSource::text);
    EXPECT_EQ(typed(), "再来");
    // The wait comes from the environment rather than the hooks, so it is still recorded after the
    // hooks are emptied.
    EXPECT_EQ(waits.size(), 2u);
}

TEST_F(Router, UntrustedKeyboardCountsFailures) {
    input.isAvailable = false;
    router->route("x", InputSource::text);
    select("s");
    injector.refuse = FallbackReason(Kind::ttyReused);
    // The write is refused and the keyboard is unavailable too, so the text is lost and counts as
    // a failure. In the decision table the same refusal adds none, because typing works there.
    router->route("y", InputSource::text);
    injector.refuse.reset();
    router->route("z", InputSource::text);  // delivered: never a failure
    // Read without waitIdle, so this relies on both counters being recorded before route returns.
    EXPECT_EQ(counters, (std::vector<std::string>{"injection_total_count", "injection_failure_count",
                                                  "injection_total_count", "injection_failure_count",
                                                  "injection_total_count"}));
}

TEST(RouterWithWrapper, WritesIntoTheWrappedAgentAndFallsBackForAnotherProcess) {
    if (!test::debianPythonInstalled()) GTEST_SKIP() << "/usr/bin/python3 missing";
    test::WrappedAgent agent;
    ASSERT_TRUE(agent.ok());
    SettingsStore settings{std::filesystem::path{}};
    FakeSyntheticInput input;
    FakeClipboard clipboard;
    KeyboardSimulator keyboard(input, clipboard, settings);
    const PtyInjector injector;
    // Only the sleep is supplied. The counter callback, and below the activator and clearSelection
    // hooks, stay unset, and the router has to cope with that.
    InputRouter::Environment env;
    env.sleep = [](std::chrono::milliseconds) {};
    InputRouter router(keyboard, injector, settings, env);
    // The resolver reads this by reference, so assigning it later points the same session id at
    // another process.
    std::optional<std::int64_t> pid = agent.pid();
    std::vector<FallbackReason> toasts;
    InputRouter::Hooks hooks;
    hooks.sessionResolver = [&](const std::string& id) -> std::optional<HookSession> {
        HookSession s;
        s.id = id;
        s.pid = pid;
        s.phase = SessionPhase::waitingForInput();
        return s;
    };
    hooks.toast = [&](const FallbackReason& r) { toasts.push_back(r); };
    router.setHooks(hooks);
    settings.set("exclusiveSelectedSessionId", "claude-session-1");

    router.routeAsrText("帮我看看\x1b[2J这个", std::nullopt, InputSource::hotkey);
    router.routeControl(ControlKey::enter, InputSource::bleButtonA);
    const std::string expected = "帮我看看[2J这个\r";
    // The length is in UTF-8 bytes, not characters: 12 + 3 + 6 + 1 = 22. ESC is dropped on the way
    // into the terminal as well, and Enter arrives as a carriage return.
    EXPECT_EQ(agent.received(expected.size()), expected);
    EXPECT_TRUE(toasts.empty());

    pid = static_cast<std::int64_t>(getpid());  // a live process, but not wrapped (and not an agent)
    router.route("落到键盘", InputSource::text);
    keyboard.waitIdle();
    EXPECT_EQ(toasts, (std::vector<FallbackReason>{Kind::ttyReused}));
    // Never cleared in this test, so it also shows that the delivered speech was not typed a
    // second time through the keyboard.
    EXPECT_EQ(input.typed, "落到键盘");
}

}  // namespace
}  // namespace kh
