/*
 * Turns events from a hand-held control device into key presses, media keys, app switches and
 * scene changes on the computer, and tells the device which scene to show. An event's context
 * decides its path: 0 means home with a few fixed gestures, one value belongs to the application
 * switcher, and otherwise it must equal the active scene's token before the scene's own action map
 * is consulted. Scene changes meet in showSceneMode, which sets the id and token that later events
 * and music polls are checked against. Delayed work goes through one helper that does nothing once
 * the controller is gone.
 */
#include "scenes/actions/device_action_controller.h"
#include "base/text_utf8.h"

#include <algorithm>
#include <cstdlib>

#include "base/debug_log.h"
#include "l10n/app_language.h"
#include "scenes/scene_mode_registry.h"

namespace kh {

namespace {

using A = DeviceSemanticAction;
using C = DeviceActionControl;
using G = DeviceActionGesture;

constexpr std::uint64_t kCommand = KeyModifier::command;
constexpr std::uint64_t kCommandShift = KeyModifier::command | KeyModifier::shift;

void logLine(const std::string& text) {
    debugLog("[DeviceAction] " + text);
}

}  // namespace

// clock_ is initialized from deps_, so deps_ has to be declared before clock_ in the class:
// members initialize in declaration order, not in the order written here. The recent list starts
// with the app now in front, unless it has no id.
DeviceActionModeController::DeviceActionModeController(DeviceActionControllerDeps deps)
    : deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::instance()) {
    if (deps_.workspace)
        if (const auto front = deps_.workspace->frontmostApp(); front && !front->appId.empty())
            recent_.push_back(front->appId);
    observeRunningApplications();
}

// The observer is cleared and the stored timers cancelled here. Delayed steps whose timer id was
// not stored are stopped by the alive check in after() instead.
DeviceActionModeController::~DeviceActionModeController() {
    if (deps_.workspace) deps_.workspace->setActivationObserver({});
    for (auto* t :
         {&musicTimer_, &nativeSwitcherTimer_, &nativeSwitcherLimit_, &switcherTimeout_, &focusRestore_})
        cancel(*t);
}

// The callback holds a weak reference to alive_, so a timer that fires after destruction runs
// nothing. That makes it fine for a caller to drop the returned id, as activateChatGPTThen does.
TimerId DeviceActionModeController::after(Millis delay, std::function<void()> fn) {
    std::weak_ptr<int> alive = alive_;
    return clock_.singleShot(delay, [alive, fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

// Resetting the optional afterwards makes a second cancel harmless and keeps a spent id from being
// cancelled later.
void DeviceActionModeController::cancel(std::optional<TimerId>& timer) {
    if (timer) clock_.cancel(*timer);
    timer.reset();
}

// ---------------------------------------------------------------------------------------------
// Rules

int DeviceActionModeController::repeatCount(const DeviceActionEvent& event) {
    // In int: the magnitude of -128 does not fit a signed byte.
    if (event.gesture == G::rotate) return std::min(std::abs(int(event.delta)), 8);
    // Other gestures count once. A rotation gives its step count up to 8: delta -3 gives 3, delta
    // -128 gives 8, and delta 0 gives 0, which presses nothing unless the action raises it to 1.
    return 1;
}

// Home reacts to these three gestures alone; anything else returns nothing and handle drops it.
std::optional<DeviceSemanticAction> DeviceActionModeController::resolveHome(const DeviceActionEvent& event) {
    if (event.control == C::buttonC && event.gesture == G::holdStart) return A::beginApplicationSwitcher;
    if (event.control == C::buttonC && event.gesture == G::holdEnd) return A::endApplicationSwitcher;
    if (event.control == C::dialD && event.gesture == G::holdStart) return A::enterPreferredSceneMode;
    return std::nullopt;
}

// Gives a mode the byte that the device sends back as the context of its events. Three modes have
// fixed numbers; user modes are numbered from 16 by their place in the sort order, so users with
// orders 10, 20 and 30 get 16, 17 and 18. Reordering, adding or removing user modes can therefore
// change a mode's token.
std::uint8_t DeviceActionModeController::token(const SceneModeDefinition& mode,
                                               const std::vector<SceneModeDefinition>& all) {
    if (mode.id == SceneModeDefinition::customOneID) return 1;
    if (mode.id == SceneModeDefinition::chatGPTID) return 2;
    if (mode.id == SceneModeDefinition::musicID) return 3;
    std::vector<const SceneModeDefinition*> users;
    for (const auto& m : all)
        if (!m.builtInKind && m.id != SceneModeDefinition::customOneID) users.push_back(&m);
    // The sort is stable so that modes with equal order keep their list order and get the same
    // token on each call.
    std::stable_sort(users.begin(), users.end(), [](auto* a, auto* b) { return a->order < b->order; });
    std::size_t n = 0;
    for (std::size_t i = 0; i < users.size(); ++i)
        if (users[i]->id == mode.id) {
            n = i;
            break;
        }
    // The cap keeps the sum inside a byte: index 237 gives exactly 253, and no later index can
    // wrap round to a low number that means something else.
    return std::uint8_t(std::min<std::size_t>(16 + n, 253));
}

// The selected language applies only to a device whose name, compared without regard to case,
// starts with one of the two prefixes. An unknown or different name falls back to simplified
// Chinese whatever was selected.
DeviceDisplayLanguage DeviceActionModeController::displayLanguage(const std::optional<std::string>& name,
                                                                  DeviceDisplayLanguage selected) {
    if (!name) return DeviceDisplayLanguage::simplifiedChinese;
    const std::string l = utf8::foldCase(*name);
    if (l.starts_with("tonewand") || l.starts_with("kestreliatonewand")) return selected;
    return DeviceDisplayLanguage::simplifiedChinese;
}

// Asked again for each scene sent and each music reading, so a changed selection reaches the
// device without entering the scene anew.
DeviceDisplayLanguage DeviceActionModeController::language() const {
    if (!deps_.link || !deps_.link->present()) return DeviceDisplayLanguage::simplifiedChinese;
    const DeviceDisplayLanguage selected =
        deps_.selectedLanguage ? deps_.selectedLanguage() : selectedDeviceDisplayLanguage();
    return displayLanguage(deps_.link->memorizedDeviceName(), selected);
}

// A link with capability bit 0x01 gets the full list; without it, or with no device present, user
// modes other than the first custom one are left out. Disabled modes are not filtered here.
std::vector<SceneModeDefinition> DeviceActionModeController::runtimeModes() const {
    const auto& modes = deps_.sceneModes->modes();
    const bool all = deps_.link && deps_.link->present() && (deps_.link->capabilities() & 0x01);
    if (all) return modes;
    std::vector<SceneModeDefinition> out;
    for (const auto& m : modes)
        if (m.builtInKind || m.id == SceneModeDefinition::customOneID) out.push_back(m);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Events

void DeviceActionModeController::handle(const DeviceActionEvent& event) {
    // Computed once up front, since both the home actions and the scene actions take it.
    const int repeat = repeatCount(event);
    if (event.contextID == 0) {
        if (const auto action = resolveHome(event)) executeSemantic(*action, repeat);
        return;
    }
    if (event.contextID == kApplicationSwitcherContext) {
        handleApplicationSwitcherEvent(event);
        return;
    }
    // The device may still send events for a scene that has since been replaced or left. Their
    // token no longer matches, and they are dropped so that they can't trigger an action of the
    // new scene.
    if (!activeSceneToken_ || *activeSceneToken_ != event.contextID) {
        logLine("drop stale scene event token=" + std::to_string(event.contextID) +
                " active=" + std::to_string(activeSceneToken_.value_or(0)));
        return;
    }
    if (event.control == C::dialD) {
        // Letting go of the dial arms it. A scene entered by holding the dial starts disarmed, so
        // the hold that opened it can't also cycle or exit it.
        if (event.gesture == G::holdEnd) {
            sceneDialArmed_ = true;
            return;
        }
        if (!sceneDialArmed_) return;
        if (event.gesture == G::tap || event.gesture == G::holdStart) {
            const bool deviceSwitcher =
                deps_.link && deps_.link->present() && (deps_.link->capabilities() & 0x08);
            // With capability bit 0x08 a tap cycles and a hold exits; without it the two are
            // swapped. For example, a tap without the bit compares true with false, so it exits.
            const bool cycles = (event.gesture == G::tap) == deviceSwitcher;
            if (cycles)
                cycleSceneMode();
            else
                exitSceneMode();
            return;
        }
    }
    // Reached without a mode id when the "no enabled scenes" screen is up: its token passes the
    // check above, but there is no action map to look in.
    if (!activeSceneModeID_) return;
    // The mode is looked up on each event rather than kept, so edits to its actions count at once
    // and a mode disabled meanwhile stops responding.
    const auto& modes = deps_.sceneModes->modes();
    const auto mode = std::find_if(modes.begin(), modes.end(),
                                   [&](const auto& m) { return m.id == *activeSceneModeID_ && m.isEnabled; });
    if (mode == modes.end()) return;
    const auto input = resolveSceneModeInput(event);
    if (!input) return;
    const auto action = mode->actionFor(*input);
    if (!action) return;
    logLine("scene=" + mode->id + " input=" + std::string(toRaw(*input)));
    execute(*action, repeat);
}

// A count of 0 presses nothing, which is how a rotation without movement stays silent.
void DeviceActionModeController::pressKeys(std::uint16_t keyCode, std::uint64_t modifiers, int times) {
    if (!deps_.keys) return;
    for (int i = 0; i < times; ++i)
        deps_.keys->pressKeyCombo(keyCode, modifiers);
}

// n is the repeat count from the event. Arrows, paging, backspace and volume follow it; the
// switcher, scene, chat and track actions ignore it and run once per event.
void DeviceActionModeController::executeSemantic(DeviceSemanticAction action, int n) {
    logLine("action=" + std::string(toRaw(action)));
    const auto media = [&](MediaKey key, int times) {
        if (!deps_.keys) return;
        for (int i = 0; i < times; ++i)
            deps_.keys->pressMediaKey(key);
    };
    switch (action) {
        case A::beginApplicationSwitcher:
            return beginApplicationSwitcher();
        case A::endApplicationSwitcher:
            return endNativeApplicationSwitcher();
        case A::enterPreferredSceneMode:
            return enterPreferredSceneMode();
        case A::cycleSceneMode:
            return cycleSceneMode();
        case A::exitActionMode:
            return exitSceneMode();
        case A::up:
            return pressKeys(126, 0, n);
        case A::down:
            return pressKeys(125, 0, n);
        case A::left:
            return pressKeys(123, 0, n);
        case A::right:
            return pressKeys(124, 0, n);
        case A::pageUp:
            return pressKeys(116, 0, n);
        case A::pageDown:
            return pressKeys(121, 0, n);
        case A::backspace:
            return pressKeys(51, 0, n);
        case A::undo:
            // Raised to at least 1, so undo still happens when the count is 0.
            return pressKeys(6, kCommand, std::max(n, 1));
        // The key press waits until the ChatGPT app has had time to come forward, because a key
        // combo goes to whichever app has focus. A fast turn still moves one chat per event.
        case A::chatGPTNextChat:
            return activateChatGPTThen([this] { pressKeys(33, kCommandShift, 1); });
        case A::chatGPTPreviousChat:
            return activateChatGPTThen([this] { pressKeys(30, kCommandShift, 1); });
        case A::chatGPTNewChat:
            return performChatGPTMenuAction({"New Chat", "New Thread", "新聊天", "新建聊天", "新建会话"}, 45,
                                            kCommand);
        case A::chatGPTNewTemporaryChat:
            return performChatGPTMenuAction(
                {"New Temporary Chat", "New Temporary Thread", "新建临时聊天", "新建临时会话"}, 45,
                kCommandShift);
        case A::chatGPTToggleSidebar:
            return performChatGPTMenuAction(
                {"Toggle Sidebar", "Show Sidebar", "Hide Sidebar", "切换边栏", "显示侧边栏", "隐藏侧边栏"},
                11, kCommand);
        case A::chatGPTArchiveChat:
            // The 0 is a key code passed on like the others, not a marker for "no key".
            return performChatGPTMenuAction({"Archive Chat", "Archive Thread", "归档聊天", "归档会话"}, 0,
                                            kCommandShift);
        case A::volumeDown:
            return media(MediaKey::volumeDown, n);
        case A::volumeUp:
            return media(MediaKey::volumeUp, n);
        // One press whatever the count, since a second press of a toggle would undo the first.
        case A::playPause:
            return media(MediaKey::playPause, 1);
        case A::nextTrack:
            return media(MediaKey::next, 1);
        case A::previousTrack:
            return media(MediaKey::previous, 1);
    }
}

// Each kind carries its own optional field; an action whose field is missing does nothing.
void DeviceActionModeController::execute(const SceneModeAction& action, int repeat) {
    switch (action.kind) {
        case SceneModeAction::Kind::semantic:
            if (action.semantic) executeSemantic(*action.semantic, repeat);
            return;
        case SceneModeAction::Kind::keyStroke:
            // Missing modifiers mean a plain key, and the count is raised to at least 1, so a
            // zero-step rotation still sends the key once.
            if (action.keyCode) pressKeys(*action.keyCode, action.modifiers.value_or(0), std::max(repeat, 1));
            return;
        case SceneModeAction::Kind::activateApp:
            if (action.bundleIdentifier) activateOrLaunch(*action.bundleIdentifier);
            return;
        case SceneModeAction::Kind::none:
            return;
    }
}

// If activating one running match fails, the loop tries the next one with the same id, and the
// activator is the last resort. Ids are compared without regard to case.
void DeviceActionModeController::activateOrLaunch(const std::string& appId) {
    if (appId.empty()) return;
    // A running application of that id (as the workspace names it) comes forward; otherwise the
    // activator raises it by its windows or starts it from its installed desktop entry (argv only).
    if (deps_.workspace)
        for (const auto& app : deps_.workspace->runningApps())
            if (app.pid > 0 && utf8::foldCase(app.appId) == utf8::foldCase(appId) &&
                deps_.workspace->activate(app.pid))
                return;
    if (deps_.apps && !deps_.apps->activateApp(appId)) logLine("application not found bundle=" + appId);
}

// Returns at once; the step runs after the delay whether or not the app really came to the front.
void DeviceActionModeController::activateChatGPTThen(std::function<void()> step) {
    if (deps_.bringChatGPTToFront) deps_.bringChatGPTToFront();
    after(kChatGPTDelay, std::move(step));
}

void DeviceActionModeController::performChatGPTMenuAction(std::vector<std::string> titles, std::uint16_t key,
                                                          std::uint64_t flags) {
    // The menu item is tried first under its English and Chinese titles. The shortcut is sent only
    // when no menu handler is set or it reports failure, so the action isn't done twice.
    activateChatGPTThen([this, titles = std::move(titles), key, flags] {
        const bool pressed = deps_.pressChatGPTMenu && deps_.pressChatGPTMenu(titles);
        if (!pressed) pressKeys(key, flags, 1);
    });
}

// ---------------------------------------------------------------------------------------------
// Scenes

void DeviceActionModeController::showNoEnabledScenes() {
    activeSceneModeID_.reset();
    // A token is kept here, not cleared, so that dial events from this screen still pass the stale
    // check in handle and can cycle or exit.
    activeSceneToken_ = kNoEnabledScenesToken;
    if (deps_.link && deps_.link->present())
        deps_.link->sendActionMode(DeviceActionModePresentation::noEnabledScenes(language()));
}

// Id, token and dial state are set before the scene is sent, so events answering it find them in
// place.
void DeviceActionModeController::showSceneMode(const SceneModeDefinition& mode, bool requireDialRelease) {
    const DeviceDisplayLanguage lang = language();
    // Numbered over the whole registry rather than the modes this device may show, so a mode's
    // token doesn't depend on the device's capabilities.
    const std::uint8_t t = token(mode, deps_.sceneModes->modes());
    activeSceneModeID_ = mode.id;
    activeSceneToken_ = t;
    sceneDialArmed_ = !requireDialRelease;
    const bool music = mode.builtInKind == SceneModeBuiltInKind::music;
    if (!music) stopMusicMetadataUpdates();
    // The scene is sent first without track details, so it shows at once; the polling started
    // below fills them in.
    if (deps_.link && deps_.link->present())
        deps_.link->sendActionMode(DeviceActionModePresentation::scene(mode, t, lang, std::nullopt));
    if (music) startMusicMetadataUpdates(lang);
}

void DeviceActionModeController::enterPreferredSceneMode() {
    std::optional<std::string> front;
    // Kept apart from the id so that an active app without an id differs from no active app.
    bool active = false;
    if (deps_.workspace)
        if (const auto app = deps_.workspace->frontmostApp(); app && app->active) {
            active = true;
            if (!app->appId.empty()) front = app->appId;
        }
    const auto mode = SceneModeRegistry::preferredMode(front, active, runtimeModes());
    if (!mode) return showNoEnabledScenes();
    logLine("scene enter frontmost=" + front.value_or("<none>") + " mode=" + mode->id);
    // Entered by a dial hold that is still down, hence the release is required first.
    showSceneMode(*mode, true);
}

// With no current mode, as after the "no enabled scenes" screen, an empty id is passed, so a scene
// enabled since then can be picked up.
void DeviceActionModeController::cycleSceneMode() {
    const auto mode = SceneModeRegistry::nextMode(activeSceneModeID_, runtimeModes());
    if (!mode) return showNoEnabledScenes();
    logLine("scene cycle next=" + mode->id);
    showSceneMode(*mode, false);
}

void DeviceActionModeController::exitSceneMode() {
    logLine("scene exit token=" + std::to_string(activeSceneToken_.value_or(0)));
    activeSceneModeID_.reset();
    activeSceneToken_.reset();
    sceneDialArmed_ = true;
    stopMusicMetadataUpdates();
    if (deps_.link && deps_.link->present()) deps_.link->sendActionModeExit();
}

// Ends the switchers, timers and scene state together. Unlike exitSceneMode, it clears the scene
// without sending the exit message itself.
void DeviceActionModeController::stopTransientActions() {
    cancel(nativeSwitcherTimer_);
    endNativeApplicationSwitcher();
    closeApplicationSwitcher(false);
    cancel(focusRestore_);
    stopMusicMetadataUpdates();
    activeSceneModeID_.reset();
    activeSceneToken_.reset();
    sceneDialArmed_ = true;
}

// ---------------------------------------------------------------------------------------------
// Now playing

void DeviceActionModeController::startMusicMetadataUpdates(DeviceDisplayLanguage lang) {
    // Stopping first cancels any earlier poll, so re-entering the music scene never leaves two
    // polling chains running.
    stopMusicMetadataUpdates();
    // The scene was just sent in this language without track details. Recording that means a first
    // reading with nothing playing matches and isn't sent again.
    lastMusicLanguage_ = lang;
    musicPolling_ = true;
    const std::uint64_t generation = ++musicGeneration_;
    musicTimer_ = after(Millis(0), [this, generation] { pollMusic(generation); });
}

void DeviceActionModeController::stopMusicMetadataUpdates() {
    // The new generation makes a read already under way on another thread useless: its result
    // arrives with the old number and showMusic ignores it.
    ++musicGeneration_;
    musicPolling_ = false;
    cancel(musicTimer_);
    lastMusicMetadata_.reset();
    lastMusicLanguage_.reset();
}

void DeviceActionModeController::pollMusic(std::uint64_t generation) {
    // The one-shot timer has just fired, so its id is forgotten before anything can try to cancel
    // it.
    musicTimer_.reset();
    if (generation != musicGeneration_ || !musicPolling_) return;
    if (!deps_.nowPlaying) return showMusic(generation, std::nullopt);
    // The read holds its own shared reference, so the reader outlives the controller if a read is
    // still running. The result callback checks alive_ before it touches the controller.
    std::shared_ptr<NowPlayingReader> reader = deps_.nowPlaying;
    NowPlayingRead read = [reader] { return reader->read(); };
    std::weak_ptr<int> alive = alive_;
    NowPlayingDone done = [this, alive, generation](std::optional<MusicNowPlayingMetadata> metadata) {
        if (alive.lock()) showMusic(generation, metadata);
    };
    // Without a worker to hand the read to, it runs right here and blocks until the reader
    // returns.
    if (deps_.readOffMainThread)
        deps_.readOffMainThread(std::move(read), std::move(done));
    else
        done(read());
}

void DeviceActionModeController::showMusic(std::uint64_t generation,
                                           const std::optional<MusicNowPlayingMetadata>& metadata) {
    if (generation != musicGeneration_) return;
    // Ends the chain by scheduling no further poll, and advances the generation so that leftovers
    // of this one are ignored.
    const auto stop = [this] {
        musicPolling_ = false;
        ++musicGeneration_;
    };
    if (!activeSceneModeID_ || !activeSceneToken_) return stop();
    const auto& modes = deps_.sceneModes->modes();
    const auto mode = std::find_if(modes.begin(), modes.end(), [&](const auto& m) {
        return m.id == *activeSceneModeID_ && m.builtInKind == SceneModeBuiltInKind::music;
    });
    if (mode == modes.end()) return stop();
    const DeviceDisplayLanguage lang = language();
    // Sends only when the track details or the language differ from what was last sent, so an
    // unchanged track costs the device no traffic.
    if (!(metadata == lastMusicMetadata_ && lastMusicLanguage_ == lang)) {
        lastMusicMetadata_ = metadata;
        lastMusicLanguage_ = lang;
        if (deps_.link && deps_.link->present())
            deps_.link->sendActionMode(
                DeviceActionModePresentation::scene(*mode, *activeSceneToken_, lang, metadata));
    }
    // The next poll is scheduled only after this result was handled, so reads in one chain never
    // overlap and a slow read just stretches the interval.
    musicTimer_ = after(kMusicPollInterval, [this, generation] { pollMusic(generation); });
}

}  // namespace kh
