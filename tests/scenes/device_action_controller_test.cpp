// The device action controller on recording doubles in virtual time: the home table, entering,
// cycling and leaving scenes with the dial's arming, repeat counts, stale tokens, the music
// scene's now-playing frames, both application switchers and stopping everything.

#include "scene_controller_fixture.h"

#include <thread>

namespace kh {
namespace {

using C = DeviceActionControl;
using G = DeviceActionGesture;
using test::SceneControllerTest;
using test::Sent;

const std::string kChat(SceneModeDefinition::chatGPTID);
const std::string kCustom(SceneModeDefinition::customOneID);
// Kept as a std::string so that it can be joined to the expected log text with + and compared with
// the controller's active mode id.
const std::string kMusic(SceneModeDefinition::musicID);

// Checks the controller's static rules directly, so no fixture, link or clock is involved.
TEST(DeviceActionRulesTest, RepeatHomeTableTokensAndLanguage) {
    using Ctl = DeviceActionModeController;
    // The sign gives only the direction: a turn of -11 has magnitude 11, which the cap cuts to 8.
    EXPECT_EQ(Ctl::repeatCount({5, C::dialD, G::rotate, -11}), 8);
    // -128 has no positive counterpart in eight bits, so the magnitude has to be taken in a wider
    // type before it is capped.
    EXPECT_EQ(Ctl::repeatCount({5, C::dialD, G::rotate, -128}), 8);
    EXPECT_EQ(Ctl::repeatCount({5, C::dialD, G::rotate, 3}), 3);
    // Only a rotation is repeated by its value; a tap that carries 9 still counts once.
    EXPECT_EQ(Ctl::repeatCount({5, C::buttonB, G::tap, 9}), 1);
    // Walks all 18 pairs of control 1 to 3 and gesture 1 to 6 by their numeric values. Three pairs
    // have a home action and the other 15 must resolve to nullopt, so a new entry in the home
    // table fails here until it is listed too.
    for (int c = 1; c <= 3; ++c)
        for (int g = 1; g <= 6; ++g) {
            const DeviceActionEvent e{0, C(c), G(g), 0};
            std::optional<DeviceSemanticAction> want;
            if (C(c) == C::buttonC && G(g) == G::holdStart)
                want = DeviceSemanticAction::beginApplicationSwitcher;
            if (C(c) == C::buttonC && G(g) == G::holdEnd) want = DeviceSemanticAction::endApplicationSwitcher;
            if (C(c) == C::dialD && G(g) == G::holdStart)
                want = DeviceSemanticAction::enterPreferredSceneMode;
            EXPECT_EQ(Ctl::resolveHome(e), want) << c << "/" << g;
        }
    // User modes ordered 5, 1, 3 get 18, 16, 17; a disabled one still counts; equal orders keep
    // the store's order.
    auto user = [](std::string id, std::int64_t order, bool enabled = true) {
        SceneModeDefinition m;
        m.id = std::move(id);
        m.order = order;
        m.isEnabled = enabled;
        return m;
    };
    const std::vector<SceneModeDefinition> all{user("A", 5), user("B", 1, false), user("C", 3), user("D", 3)};
    // Sorted by order the modes are B (1), C (3), D (3), A (5), and user tokens count up from 16.
    // A is therefore fourth and gets 19, while the disabled B still takes 16.
    EXPECT_EQ(Ctl::token(all[0], all), 19);
    EXPECT_EQ(Ctl::token(all[1], all), 16);
    EXPECT_EQ(Ctl::token(all[2], all), 17);
    EXPECT_EQ(Ctl::token(all[3], all), 18);
    // A built-in mode's token follows from its id alone: this one is not in the list and its order
    // 0 plays no part.
    EXPECT_EQ(Ctl::token(user(kMusic, 0), all), 3);
    using L = DeviceDisplayLanguage;
    // The product name is matched without regard to case here, and in the next check as a part of
    // a longer name. Both names keep the language passed in.
    EXPECT_EQ(Ctl::displayLanguage("TONEWAND-3C08", L::english), L::english);
    EXPECT_EQ(Ctl::displayLanguage("KestreliaTonewand 2", L::traditionalChinese), L::traditionalChinese);
    // Any other name, or none as in the next check, overrides the selected English with Simplified
    // Chinese.
    EXPECT_EQ(Ctl::displayLanguage("Dialix-7F21", L::english), L::simplifiedChinese);
    EXPECT_EQ(Ctl::displayLanguage(std::nullopt, L::english), L::simplifiedChinese);
}

// The hold that enters a scene is still down when the scene appears, so the dial's inputs must be
// ignored until that hold ends. Otherwise the same press could act in the new scene.
TEST_F(SceneControllerTest, EnteringArmsTheDialOnlyAfterItsRelease) {
    apps = {{10, "com.apple.music", "Music", true}};
    make();
    send(0, C::buttonB, G::tap);  // home: button B does nothing
    // A turn has no home action either, so neither a frame nor a key may result.
    send(0, C::dialD, G::rotate, 2);
    EXPECT_TRUE(link->sent.empty());
    EXPECT_TRUE(keys->log.empty());
    send(0, C::dialD, G::holdStart);
    // An assertion and not an expectation, because sent[0] is read next and must exist.
    ASSERT_EQ(sentTokens(), (std::vector<std::uint8_t>{3}));
    // A pad that is no Tonewand gets Simplified Chinese.
    EXPECT_EQ(link->sent[0].presentation.title, "音乐播放模式");
    EXPECT_EQ(controller->activeSceneModeID(), kMusic);
    EXPECT_FALSE(controller->sceneDialArmed());
    EXPECT_TRUE(log.contains("[DeviceAction] scene enter frontmost=com.apple.music mode=" + kMusic));
    send(3, C::dialD, G::tap);  // not armed yet
    send(3, C::dialD, G::rotate, 2);
    // The tap would have left the scene with an exit frame and the turn would have posted two
    // media keys; neither happens while the dial is unarmed.
    EXPECT_EQ(sentTokens().size(), 1u);
    EXPECT_TRUE(keys->log.empty());
    // The release arms the dial, and from here on turns and taps act in the scene.
    send(3, C::dialD, G::holdEnd);
    // The value -3 means three steps down, so the same media key is posted three times.
    send(3, C::dialD, G::rotate, -3);
    EXPECT_EQ(keys->log, (std::vector<std::string>(3, "media " + std::to_string(int(MediaKey::volumeDown)))));
    // Without capability bit 0x08 a tap leaves the scene.
    send(3, C::dialD, G::tap);
    EXPECT_EQ(link->sent.back().kind, Sent::exit);
    EXPECT_FALSE(controller->activeSceneToken());
    EXPECT_TRUE(log.contains("[DeviceAction] scene exit token=3"));
}

// With the capability bit set, the dial's tap moves to the next scene and its hold leaves, the
// reverse of what the tap does in the test above.
TEST_F(SceneControllerTest, TonewandGetsTheSelectedLanguageAndBit08SwapsTapAndHold) {
    caps = 0x01 | 0x08;
    deviceName = "Tonewand-3C08";
    selected = DeviceDisplayLanguage::traditionalChinese;
    make();
    send(0, C::dialD, G::holdStart);  // nothing in front: the custom-one mode
    ASSERT_EQ(sentTokens(), (std::vector<std::uint8_t>{1}));
    // The device name contains the product name, so the selected Traditional Chinese is used and
    // not the Simplified fallback.
    EXPECT_EQ(link->sent[0].presentation.title, "自訂模式一");
    send(1, C::dialD, G::holdEnd);
    // The next token is 3, not 2: the cycle does not step through the token numbers.
    send(1, C::dialD, G::tap);  // cycles with the bit set
    EXPECT_EQ(sentTokens(), (std::vector<std::uint8_t>{1, 3}));
    EXPECT_TRUE(controller->sceneDialArmed());  // a cycle needs no new release
    send(3, C::dialD, G::holdStart);            // and the hold leaves
    EXPECT_EQ(link->sent.back().kind, Sent::exit);
}

// A turn is posted as several key strokes up to the cap, and an event whose token is not that of
// the active scene is dropped with a log line.
TEST_F(SceneControllerTest, RepeatCountsAndStaleTokens) {
    make();
    // No application is in front, so the hold enters the custom-one mode with token 1.
    send(0, C::dialD, G::holdStart);
    send(1, C::dialD, G::holdEnd);
    send(1, C::dialD, G::rotate, -11);  // custom one: counter-clockwise is `right`, at most 8
    EXPECT_EQ(keys->log, (std::vector<std::string>(8, "key 124+0x0")));
    keys->log.clear();
    send(1, C::dialD, G::rotate, -128);
    EXPECT_EQ(keys->log.size(), 8u);
    keys->log.clear();
    send(1, C::buttonC, G::holdStart);  // undo: Command+Z once
    // A repeat tick is one stroke, like the hold start before it: only turns multiply.
    send(1, C::buttonB, G::repeatTick);
    EXPECT_EQ(keys->log, (std::vector<std::string>{"key 6+0x100000", "key 51+0x0"}));
    // Token 17 belongs to a user mode while scene 1 is active, so the device sent this for a
    // screen it no longer shows. Acting on it would run the wrong scene's key.
    send(17, C::buttonB, G::tap);
    EXPECT_TRUE(log.contains("[DeviceAction] drop stale scene event token=17 active=1"));
    send(0, C::dialD, G::tap);  // home: nothing
    // With the scene stopped no token is active, so the next scene event is stale as well and is
    // logged with active=0.
    controller->stopTransientActions();
    send(16, C::buttonB, G::tap);
    EXPECT_TRUE(log.contains("[DeviceAction] drop stale scene event token=16 active=0"));
    // Still the two strokes from above: none of the dropped events reached the keys.
    EXPECT_EQ(keys->log.size(), 2u);
}

TEST_F(SceneControllerTest, UserModeKeyStrokesAndApplications) {
    make();
    auto mode = store->addMode();
    ASSERT_TRUE(mode);
    // The key of an action is the control's name followed by the gesture's, the same text that the
    // log later shows as input=.
    mode->actions["buttonBTap"] = SceneModeAction{SceneModeAction::Kind::keyStroke, {}, 36, {}, {}, {}};
    mode->actions["buttonCTap"] = SceneModeAction{SceneModeAction::Kind::activateApp, {}, {}, {},
                                                  std::string("org.gnome.Terminal"),  {}};
    // The binding is what makes the dial's hold choose this mode when the editor is in front;
    // without a match the custom-one mode would be entered.
    mode->appBindings = {{"org.example.Editor", "Editor"}};
    // The edits above are made on *mode and handed to the store here, before the hold looks up a
    // mode.
    store->update(*mode);
    workspace->apps = {{20, "org.example.Editor", "Editor", true}};
    send(0, C::dialD, G::holdStart);
    // 16 is the first user token, given to the only user mode in the store.
    ASSERT_EQ(sentTokens(), (std::vector<std::uint8_t>{16}));
    send(16, C::buttonB, G::tap);
    send(16, C::buttonC, G::tap);
    send(16, C::buttonC, G::doubleTap);  // no entry
    EXPECT_EQ(keys->log, (std::vector<std::string>{"key 36+0x0"}));
    // The terminal is not among the workspace's running applications yet, so it is started through
    // the activator and the workspace activates nothing.
    EXPECT_EQ(activator->activatedApps, (std::vector<std::string>{"org.gnome.Terminal"}));
    EXPECT_TRUE(log.contains("[DeviceAction] scene=" + mode->id + " input=buttonBTap"));
    EXPECT_TRUE(workspace->activated.empty());

    // Once it runs (the workspace names it by its desktop-file id, in any case) it comes forward
    // through the workspace and is not started again.
    workspace->apps.push_back({21, "org.gnome.terminal", "Terminal", false});
    // The binding says org.gnome.Terminal and the running application org.gnome.terminal. The
    // match ignores case, so process 21 is brought forward and the activator's count stays at one.
    send(16, C::buttonC, G::tap);
    EXPECT_EQ(workspace->activated, (std::vector<int>{21}));
    EXPECT_EQ(activator->activatedApps.size(), 1u);
}

// Both actions bring ChatGPT forward at once but post their keys only after 120 ms, so that the
// keys do not go to whatever was in front before.
TEST_F(SceneControllerTest, ChatGPTActionsWaitAndFallBackToTheirKeys) {
    apps = {{30, "com.openai.chat", "ChatGPT", true}};
    make();
    send(0, C::dialD, G::holdStart);
    ASSERT_EQ(sentTokens(), (std::vector<std::uint8_t>{2}));
    send(2, C::buttonB, G::tap);        // next chat
    send(2, C::buttonB, G::doubleTap);  // new chat: menu, then its key
    EXPECT_EQ(keys->log, (std::vector<std::string>{"bring ChatGPT forward", "bring ChatGPT forward"}));
    // One millisecond short of the wait: still just the two activations.
    clock.advance(Millis(119));
    EXPECT_EQ(keys->log.size(), 2u);
    // At exactly 120 ms both pending actions run, in the order of their taps. New chat ends up
    // posting its key as well, because its menu attempt does not succeed here.
    clock.advance(Millis(1));
    EXPECT_EQ(keys->log, (std::vector<std::string>{"bring ChatGPT forward", "bring ChatGPT forward",
                                                   "key 33+0x120000", "key 45+0x100000"}));
}

// Once every mode is disabled, cycling shows a screen of its own with token 254, and the music
// scene's polling must end so that a track frame cannot replace that screen.
TEST_F(SceneControllerTest, NoEnabledModeShowsItsScreenAndTheMusicFramesStop) {
    caps = 0x09;
    make();
    // The loop runs over a copy because setEnabled() changes the store whose list is being walked.
    for (const auto& m : std::vector<SceneModeDefinition>(store->modes()))
        if (m.id != kMusic) store->setEnabled(false, m.id);
    workspace->apps = {{10, "com.apple.music", "Music", true}};
    nowPlaying->track = MusicNowPlayingMetadata{"Song", "Singer"};
    send(0, C::dialD, G::holdStart);
    // Advancing by zero runs the first poll, which is due at once. It finds a track, so a second
    // frame with token 3 follows the entry frame.
    clock.advance(Millis(0));
    EXPECT_EQ(sentTokens(), (std::vector<std::uint8_t>{3, 3}));
    store->setEnabled(false, kMusic);
    send(3, C::dialD, G::holdEnd);
    send(3, C::dialD, G::tap);  // cycles (bit 0x08): nothing enabled
    EXPECT_EQ(sentTokens(), (std::vector<std::uint8_t>{3, 3, 254}));
    EXPECT_EQ(link->sent.back().presentation.title, "无情景模式");
    nowPlaying->track = MusicNowPlayingMetadata{"Other", "Singer"};
    // The poll interval is one second, so a poll left running would have had three chances to send
    // the new track.
    clock.advance(Millis(3000));
    EXPECT_EQ(sentTokens().size(), 3u);
    // The no-scene screen takes the dial's hold, which leaves; its other inputs do nothing.
    send(254, C::buttonB, G::tap);
    EXPECT_EQ(sentTokens().size(), 3u);
    send(254, C::dialD, G::holdStart);
    EXPECT_EQ(link->sent.back().kind, Sent::exit);
}

// The scene polls once a second and sends a frame only when the track or the display language has
// changed since the last one.
TEST_F(SceneControllerTest, MusicSceneSendsTrackChangesAndLanguageChanges) {
    deviceName = "Tonewand-3C08";
    apps = {{10, "com.apple.music", "Music", true}};
    make();
    send(0, C::dialD, G::holdStart);
    clock.advance(Millis(0));  // first read: nothing playing, nothing more sent
    EXPECT_EQ(link->sent.size(), 1u);
    nowPlaying->track = MusicNowPlayingMetadata{"Song", "Singer"};
    clock.advance(Millis(1000));
    ASSERT_EQ(link->sent.size(), 2u);
    // The song and the singer fill the first two lines; the third keeps the button hints in the
    // selected language.
    EXPECT_EQ(link->sent[1].presentation.lines,
              (std::vector<std::string>{"Song", "Singer", "B Play / Pause C Next / - / Previous"}));
    clock.advance(Millis(3000));  // the same track: nothing
    EXPECT_EQ(link->sent.size(), 2u);
    selected = DeviceDisplayLanguage::simplifiedChinese;
    // The language change is picked up by the next poll although the track is the same, and the
    // frame repeats the song so that the screen does not lose it.
    clock.advance(Millis(1000));
    ASSERT_EQ(link->sent.size(), 3u);
    EXPECT_EQ(link->sent[2].presentation.title, "音乐播放模式");
    EXPECT_EQ(link->sent[2].presentation.lines[0], "Song");
    // Leaving stops the reads.
    send(3, C::dialD, G::holdEnd);
    send(3, C::dialD, G::tap);
    // Taken after leaving, so the comparison counts only reads made later; five seconds would
    // allow five of them.
    const int reads = nowPlaying->reads;
    clock.advance(Millis(5000));
    EXPECT_EQ(nowPlaying->reads, reads);
}

TEST_F(SceneControllerTest, TheTrackIsReadOffTheMainThreadAndShownWhenTheReadReturns) {
    deviceName = "Tonewand-3C08";
    apps = {{10, "com.apple.music", "Music", true}};
    std::vector<std::pair<NowPlayingRead, NowPlayingDone>> pending;
    // Stores each request without running it, so the test decides when the read happens and when
    // its result is delivered.
    readOffMainThread = [&](NowPlayingRead read, NowPlayingDone done) { pending.emplace_back(read, done); };
    make();
    nowPlaying->track = MusicNowPlayingMetadata{"Song", "Singer"};
    send(0, C::dialD, G::holdStart);
    clock.advance(Millis(0));
    // The poll only hands the read over: the player has not been asked yet, nothing new is shown.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(nowPlaying->reads, 0);
    EXPECT_EQ(link->sent.size(), 1u);
    std::optional<MusicNowPlayingMetadata> metadata;
    // Runs the read on another thread, as a real executor would. The join makes metadata safe to
    // use afterwards on this thread.
    std::thread worker([&] { metadata = pending[0].first(); });
    worker.join();
    EXPECT_EQ(nowPlaying->reads, 1);
    // The result is delivered on the test's own thread, and only this step sends the frame.
    pending[0].second(metadata);
    ASSERT_EQ(link->sent.size(), 2u);
    EXPECT_EQ(link->sent[1].presentation.lines[0], "Song");
    // The next read is asked for one interval later, not before.
    EXPECT_EQ(pending.size(), 1u);
    clock.advance(Millis(1000));
    ASSERT_EQ(pending.size(), 2u);
    // A read that returns after the controller is gone is dropped (its link went with it).
    controller.reset();
    link = nullptr;
    // Nothing is expected after this call; the point is that the callback must notice the
    // controller is gone and not touch its memory.
    pending[1].second(MusicNowPlayingMetadata{"Other", "Singer"});
}

// With bit 0x08 the device shows the list itself: the controller sends an open frame, follows
// turns under token 255 and ends with an exit frame that carries the same request id.
TEST_F(SceneControllerTest, DeviceSwitcherListTurnsTapAndTimeOut) {
    caps = 0x09;
    apps = {{1, "org.example.A", "Alpha", true},
            {2, "org.example.B", "Bravo", false},
            {3, "org.example.C", "Charlie", false},
            {4, "kestreliahost", "KestreliaHost", false},
            {5, "org.example.D", "Delta", false}};
    make();
    // Only Delta is named in the window order, which puts it ahead of Bravo although Bravo comes
    // first among the applications.
    workspace->windowOrder = {"org.example.D"};
    workspace->becomeActive(3);
    workspace->becomeActive(1);  // recent: A, C (A seeded, then C, then A again)
    EXPECT_EQ(controller->recentApplicationBundleIDs(),
              (std::vector<std::string>{"org.example.A", "org.example.C"}));
    send(0, C::buttonC, G::holdStart);
    ASSERT_EQ(link->sent.size(), 1u);
    const auto& p = link->sent[0].switcherPresentation;
    // The recent ones come first (Alpha, Charlie), then the window order (Delta), then the rest
    // (Bravo). The host's own entry is left out.
    EXPECT_EQ(p.items, (std::vector<std::string>{"Alpha", "Charlie", "Delta", "Bravo"}));
    // Index 0 is the application in front, so the one used before it is preselected and a plain
    // tap goes back to it.
    EXPECT_EQ(p.selectedIndex, 1);
    EXPECT_EQ(p.requestID, 1);
    EXPECT_EQ(p.title, "切换应用");
    EXPECT_TRUE(log.contains("[DeviceAction] application list open count=4 selected=1"));
    send(0, C::buttonC, G::holdStart);  // already open: nothing
    EXPECT_EQ(link->sent.size(), 1u);
    send(255, C::dialD, G::rotate, -1);  // toward the end: Delta
    send(255, C::dialD, G::rotate, 9);   // 9 rem 4 = 1 toward the start: Charlie
    send(255, C::dialD, G::rotate, -1);  // Delta
    // From index 1 the turns lead to 2, back to 1 and to 2 again, which is Delta with process 5.
    EXPECT_EQ(controller->applicationSwitcherSelection()->selectedIndex, 2);
    send(255, C::dialD, G::tap);
    EXPECT_EQ(workspace->activated, (std::vector<int>{5}));
    EXPECT_EQ(link->sent.back().kind, Sent::switcherExit);
    EXPECT_EQ(link->sent.back().requestID, 1);
    EXPECT_TRUE(log.contains("[DeviceAction] application activation bundle=org.example.D ns=YES forced=NO"));

    // The time-out: 15 s without a turn closes with the exit frame; a turn restarts it.
    send(0, C::buttonC, G::holdStart);
    EXPECT_EQ(link->sent.back().requestID, 2);
    clock.advance(Millis(14000));
    // A turn by zero moves nothing but still restarts the 15 s. Without it the list would close
    // one second into the next advance; with it, it closes 15 s after this point.
    send(255, C::dialD, G::rotate, 0);
    clock.advance(Millis(14000));
    EXPECT_TRUE(controller->applicationSwitcherSelection());
    clock.advance(Millis(1000));
    EXPECT_FALSE(controller->applicationSwitcherSelection());
    EXPECT_EQ(link->sent.back().kind, Sent::switcherExit);
    EXPECT_EQ(link->sent.back().requestID, 2);
    // The release closes without a frame; a C tap with one.
    send(0, C::buttonC, G::holdStart);
    // Counted after the open frame, so the comparison below covers the release alone.
    const auto count = link->sent.size();
    send(255, C::buttonC, G::holdEnd);
    EXPECT_EQ(link->sent.size(), count);
    EXPECT_FALSE(controller->applicationSwitcherSelection());
}

TEST_F(SceneControllerTest, RequestIdsWrapToOneAndAQuitApplicationIsLogged) {
    caps = 0x08;
    apps = {{1, "org.example.A", "Alpha", true}, {2, "org.example.B", "Bravo", false}};
    make();
    // Each round must close the list, because a hold start on an open list is ignored and would
    // not use up an id. The 255 rounds use ids 1 to 255.
    for (int i = 0; i < 255; ++i) {
        send(0, C::buttonC, G::holdStart);
        send(255, C::buttonC, G::tap);
    }
    EXPECT_EQ(controller->applicationSwitcherRequestID(), 255);
    send(0, C::buttonC, G::holdStart);
    // The id wraps past 255 to 1 and skips 0.
    EXPECT_EQ(controller->applicationSwitcherRequestID(), 1);
    // The open list still holds Bravo at its preselected index 1, so the tap has to check again
    // that the application runs before activating it.
    workspace->apps.pop_back();  // Bravo quits
    send(255, C::dialD, G::tap);
    EXPECT_TRUE(
        log.contains("[DeviceAction] selected application quit before activation bundle=org.example.B"));
    EXPECT_TRUE(workspace->activated.empty());
}

// Without the capability bit the desktop's own switcher is driven: Alt goes down and Tab follows
// at once, then again each second until the release.
TEST_F(SceneControllerTest, NativeSwitcherHoldsAltTabsOnceASecondAndLetsGo) {
    make();  // no bit 0x08
    send(0, C::buttonC, G::holdStart);
    // Tabs fall at 0, 1, 2 and 3 s, which makes four; the fifth would be due at 4 s.
    clock.advance(Millis(3500));
    send(0, C::buttonC, G::holdEnd);
    EXPECT_EQ(keys->log, (std::vector<std::string>{"hold down", "key 48+0x0", "key 48+0x0", "key 48+0x0",
                                                   "key 48+0x0", "hold up"}));
    EXPECT_TRUE(link->sent.empty());
    keys->log.clear();
    // A lost release: Alt goes after 15 s by itself.
    send(0, C::buttonC, G::holdStart);
    clock.advance(Millis(15000));
    EXPECT_FALSE(controller->nativeApplicationSwitcherActive());
    EXPECT_EQ(keys->log.back(), "hold up");
    const auto tabs = std::count(keys->log.begin(), keys->log.end(), "key 48+0x0");
    // Tabs at 0 to 14 s make 15. The one due at 15 s coincides with the time-out and may run
    // before or after it, so 16 is accepted too.
    EXPECT_GE(tabs, 15);
    EXPECT_LE(tabs, 16);
    // The repeating Tab must stop together with Alt, or bare Tabs would go on reaching the
    // application in front.
    clock.advance(Millis(5000));
    EXPECT_EQ(std::count(keys->log.begin(), keys->log.end(), "key 48+0x0"), tabs);
    EXPECT_TRUE(
        log.contains("[DeviceAction] application switcher released after 15 s without the button's release"));
}

TEST_F(SceneControllerTest, StoppingEndsEverythingWithoutAFrame) {
    apps = {{10, "com.apple.music", "Music", true}, {11, "org.example.B", "Bravo", false}};
    make();
    send(0, C::buttonC, G::holdStart);  // native switcher
    send(0, C::dialD, G::holdStart);    // music scene
    const auto frames = link->sent.size();
    controller->stopTransientActions();
    EXPECT_EQ(keys->log.back(), "hold up");
    EXPECT_FALSE(controller->activeSceneToken());
    // The hold that entered the scene never ended, yet stopping resets the arming so that the next
    // scene does not start from a leftover state.
    EXPECT_TRUE(controller->sceneDialArmed());
    // Longer than the 15 s time-out and many poll intervals: none of the timers may still send a
    // frame or a Tab.
    clock.advance(Millis(20000));
    EXPECT_EQ(link->sent.size(), frames);
    EXPECT_EQ(std::count(keys->log.begin(), keys->log.end(), "key 48+0x0"), 1);
}

// The focus is recorded when the list opens and restored 120 ms after the choice. If another
// application is in front by then, the choice is activated once more and the restore tried again
// 80 ms later.
TEST_F(SceneControllerTest, TheChosenApplicationGetsItsRecordedFocusBackButNeverAPasswordField) {
    struct Case {
        const char* name;
        std::string subrole;
        bool trusted;
        bool clickedAwayMeanwhile;  // another application is in front when the restore is due
        // Ids of the elements expected to receive the focus; empty where no restore may happen.
        std::vector<std::uint64_t> focusCalls;
        std::vector<int> activations;
        // Null where no particular log line is expected.
        const char* line;
    };
    const std::vector<Case> cases{
        {"plain field",
         "",
         true,
         false,
         {7},
         {40},
         "restored application focus bundle=org.example.Editor status=0"},
        {"asked once more",
         "",
         true,
         true,
         {7},
         {40, 40},
         "restored application focus bundle=org.example.Editor status=0"},
        {"password field",
         "AXSecureTextField",
         true,
         false,
         {},
         {40},
         "skip stale/secure focus restore bundle=org.example.Editor"},
        {"not trusted", "", false, false, {}, {40}, nullptr},
    };
    // The log keeps its lines over all rounds of the loop, so restores are counted as a difference
    // per round.
    const auto restoredLines = [&] {
        const auto lines = log.lines();
        return std::size_t(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("restored application focus") != std::string::npos;
        }));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        caps = 0x09;
        apps = {{40, "org.example.Editor", "Editor", true}, {41, "org.example.Mail", "Mail", false}};
        // A new fake for each round, so focus calls from the round before do not count.
        accessibility = FakeAccessibility();
        accessibility.trusted = c.trusted;
        accessibility.app = FocusedApplication{40, "org.example.Editor", "Editor"};
        accessibility.element = AccessibleElement{7, 40, "AXTextField", c.subrole, ":1.5/field7"};
        const auto restoredBefore = restoredLines();
        make();
        // Element 7 is recorded here, while the editor is still in front.
        send(0, C::buttonC, G::holdStart);  // Editor, Mail; Mail preselected
        // The focus moves inside the editor while the list is open.
        accessibility.element = AccessibleElement{8, 40, "AXTextArea", "", ":1.5/field8"};
        // From the preselected index 1, one step toward the start reaches the editor at 0.
        send(255, C::dialD, G::rotate, 1);  // back to the editor
        send(255, C::dialD, G::tap);
        if (c.clickedAwayMeanwhile) workspace->becomeActive(41);
        clock.advance(Millis(119));
        EXPECT_TRUE(accessibility.focusCalls.empty());
        clock.advance(Millis(1 + 80));
        EXPECT_EQ(accessibility.focusCalls, c.focusCalls);
        EXPECT_EQ(workspace->activated, c.activations);
        if (c.line) {
            EXPECT_TRUE(log.contains(std::string("[DeviceAction] ") + c.line));
        }
        // The first two cases expect the same line, so the second would find the first one's. The
        // difference proves that this round wrote its own, or none where no focus call is
        // expected.
        EXPECT_EQ(restoredLines() - restoredBefore, c.focusCalls.size());
    }
}

}  // namespace
}  // namespace kh
