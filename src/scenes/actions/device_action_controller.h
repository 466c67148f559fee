#pragma once
// DeviceActionModeController: the pad's button B and C gestures and dial turns, by the screen
// they come from. The home screen has a small fixed table (application switcher, enter the
// preferred scene), the device's application-switcher screen (context 255) steers that switcher,
// and a scene screen runs the active scene mode's action map: key strokes, media keys, ChatGPT
// commands, opening applications, cycling and leaving scenes. While the music scene is shown the
// playing track is sent to the device once a second when it changed.
//
// Main thread only; timers run on the injected clock. Log lines go to the debug log under
// "[DeviceAction]".

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/accessibility.h"
#include "platform/app_activator.h"
#include "platform/workspace.h"
#include "scenes/actions/device_action_sink.h"
#include "scenes/actions/scene_action_ports.h"
#include "scenes/running_applications.h"
#include "scenes/scene_mode_store.h"

namespace kh {

struct DeviceActionControllerDeps {
    SceneModeStore* sceneModes = nullptr;  // required, outlives the controller
    std::unique_ptr<SceneDeviceLink> link;
    std::unique_ptr<SceneKeyOutput> keys;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<AppActivator> apps;
    Accessibility* accessibility = nullptr;        // focus snapshots only when trusted
    std::shared_ptr<NowPlayingReader> nowPlaying;  // shared with a read still running when it goes
    // Runs `read` off the main thread and `done` with its result back on it; the read runs in place
    // when empty (tests on the fake clock).
    std::function<void(NowPlayingRead read, NowPlayingDone done)> readOffMainThread;
    Clock* clock = nullptr;                                   // Clock::instance() when null
    std::function<DeviceDisplayLanguage()> selectedLanguage;  // selectedDeviceDisplayLanguage() when empty
    // Brings the Codex or ChatGPT desktop application forward (nothing when neither exists).
    std::function<void()> bringChatGPTToFront;
    // Presses the first menu item with one of the titles in that application; false when none.
    std::function<bool(const std::vector<std::string>& titles)> pressChatGPTMenu;
    std::string ownAppId;  // left out of the application list
};

class DeviceActionModeController final : public DeviceActionSink {
public:
    static constexpr Millis kChatGPTDelay{120};
    static constexpr Millis kMusicPollInterval{1000};
    static constexpr Millis kSwitcherTimeout{15000};
    static constexpr Millis kNativeSwitcherStep{1000};
    // The native switcher lets its key go by itself after this long without the release.
    static constexpr Millis kNativeSwitcherLimit{15000};
    static constexpr Millis kFocusRestoreDelay{120};
    static constexpr Millis kFocusRestoreRetryDelay{80};

    explicit DeviceActionModeController(DeviceActionControllerDeps deps);
    ~DeviceActionModeController() override;

    void handle(const DeviceActionEvent& event) override;
    void stopTransientActions() override;

    // State, for the views and tests.
    std::optional<std::string> activeSceneModeID() const { return activeSceneModeID_; }
    std::optional<std::uint8_t> activeSceneToken() const { return activeSceneToken_; }
    bool sceneDialArmed() const { return sceneDialArmed_; }
    bool nativeApplicationSwitcherActive() const { return nativeSwitcherActive_; }
    const std::optional<RunningApplicationSelection>& applicationSwitcherSelection() const {
        return selection_;
    }
    std::uint8_t applicationSwitcherRequestID() const { return requestID_; }
    const std::vector<std::string>& recentApplicationBundleIDs() const { return recent_; }

    // Pure rules.
    static int repeatCount(const DeviceActionEvent& event);
    static std::optional<DeviceSemanticAction> resolveHome(const DeviceActionEvent& event);
    // Screen token of a mode: 1 custom one, 2 ChatGPT, 3 music, else 16 + its place among the
    // user's modes by order (at most 253).
    static std::uint8_t token(const SceneModeDefinition& mode, const std::vector<SceneModeDefinition>& all);
    static DeviceDisplayLanguage displayLanguage(const std::optional<std::string>& memorizedDeviceName,
                                                 DeviceDisplayLanguage selected);

private:
    struct FocusSnapshot {
        int processIdentifier = 0;
        std::optional<AccessibleElement> element;  // never a password field
        std::optional<std::string> elementSubrole;
        bool secure = false;  // the focus was in a password field
    };

    // Scenes (device_action_controller.cpp).
    void executeSemantic(DeviceSemanticAction action, int repeat);
    void execute(const SceneModeAction& action, int repeat);
    void pressKeys(std::uint16_t keyCode, std::uint64_t modifiers, int times);
    void performChatGPTMenuAction(std::vector<std::string> titles, std::uint16_t fallbackKey,
                                  std::uint64_t fallbackFlags);
    void activateChatGPTThen(std::function<void()> step);
    void activateOrLaunch(const std::string& appId);
    std::vector<SceneModeDefinition> runtimeModes() const;
    DeviceDisplayLanguage language() const;
    void enterPreferredSceneMode();
    void cycleSceneMode();
    void exitSceneMode();
    void showNoEnabledScenes();
    void showSceneMode(const SceneModeDefinition& mode, bool requireDialRelease);
    void startMusicMetadataUpdates(DeviceDisplayLanguage language);
    void stopMusicMetadataUpdates();
    void pollMusic(std::uint64_t generation);
    // A read's result: a new screen when the track or the language changed, then the next poll.
    void showMusic(std::uint64_t generation, const std::optional<MusicNowPlayingMetadata>& metadata);
    TimerId after(Millis delay, std::function<void()> fn);
    void cancel(std::optional<TimerId>& timer);

    // Application switchers (application_switchers.cpp).
    void beginApplicationSwitcher();
    void beginNativeApplicationSwitcher();
    void endNativeApplicationSwitcher();
    void handleApplicationSwitcherEvent(const DeviceActionEvent& event);
    void closeApplicationSwitcher(bool notifyDevice);
    void restartSwitcherTimeout();
    void activateApplication(const RunningApplicationDescriptor& application);
    std::map<int, FocusSnapshot> captureApplicationFocusSnapshots(
        const std::vector<RunningApplicationDescriptor>& applications);
    void restoreApplicationFocus(const FocusSnapshot& snapshot, const RunningApp& application);
    void observeRunningApplications();

    DeviceActionControllerDeps deps_;
    Clock& clock_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::optional<std::string> activeSceneModeID_;
    std::optional<std::uint8_t> activeSceneToken_;
    bool sceneDialArmed_ = true;
    std::uint64_t musicGeneration_ = 0;
    std::optional<TimerId> musicTimer_;
    std::optional<MusicNowPlayingMetadata> lastMusicMetadata_;
    std::optional<DeviceDisplayLanguage> lastMusicLanguage_;
    bool musicPolling_ = false;

    bool nativeSwitcherActive_ = false;
    std::optional<TimerId> nativeSwitcherTimer_;
    std::optional<TimerId> nativeSwitcherLimit_;
    std::optional<TimerId> switcherTimeout_;
    std::optional<RunningApplicationSelection> selection_;
    std::map<int, FocusSnapshot> snapshots_;
    std::optional<TimerId> focusRestore_;
    std::uint8_t requestID_ = 0;
    std::vector<std::string> recent_;
};

}  // namespace kh
