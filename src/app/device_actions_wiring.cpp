/*
 * Fills one set of dependencies from the given managers and from newly made desktop adapters, then
 * moves it into the controller. The managers are passed on as plain pointers and stay owned
 * elsewhere.
 */
#include "app/device_actions_wiring.h"

#include <optional>
#include <utility>

#include "agents/approval/agent_app_activators.h"
#include "base/serial_queue.h"
#include "scenes/actions/device_action_controller.h"
#include "scenes/actions/mpris_now_playing.h"
#include "scenes/actions/scene_action_adapters.h"

namespace kh {

std::shared_ptr<DeviceActionModeController> makeDeviceActions(const DeviceActionManagers& managers) {
    DeviceActionControllerDeps actions;
    actions.sceneModes = managers.sceneModes;
    if (managers.device) actions.link = makeBleSceneDeviceLink(*managers.device);
    actions.keys = makeKeyboardSceneKeys(managers.keyboard);
    actions.workspace = makeWorkspace();
    actions.apps = makeAppActivator();
    actions.accessibility = managers.accessibility;
    actions.nowPlaying = makeMprisNowPlayingReader();
    // The players are asked over the session bus, which can take a while: on a queue of its own.
    auto musicQueue = std::make_shared<SerialQueue>("music-now-playing");
    // `read()` runs while the inner lambda is being built, so still on the music queue; only
    // `done` runs on the main thread. The captured pointer keeps the queue alive as long as this
    // callback.
    actions.readOffMainThread = [musicQueue](NowPlayingRead read, NowPlayingDone done) {
        musicQueue->post([read = std::move(read), done = std::move(done)] {
            postToMain([done, metadata = read()] { done(metadata); });
        });
    };
    actions.clock = managers.clock;
    std::shared_ptr<AppActivator> chatApps = makeAppActivator();
    // Captures the activator and the clock pointer by value, because `managers` is a reference
    // that may be gone when the controller calls this.
    actions.bringChatGPTToFront = [chatApps, clock = managers.clock] {
        CodexDesktopActivator::bringToFront(*chatApps, *clock, std::nullopt);
    };
    actions.ownAppId = "kestreliahost";
    return std::make_shared<DeviceActionModeController>(std::move(actions));
}

}  // namespace kh
