#pragma once
// What the device action controller reaches outside itself: the device link's scene frames, the
// keyboard, and the track that is playing. Adapters over the real components are beside it;
// tests use their own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/key_codes.h"
#include "scenes/scene_frames.h"

namespace kh {

class SceneDeviceLink {
public:
    virtual ~SceneDeviceLink() = default;
    // False once the device link is gone: nothing is sent and the capability bits read 0.
    virtual bool present() const = 0;
    virtual std::uint8_t capabilities() const = 0;
    virtual std::optional<std::string> memorizedDeviceName() const = 0;
    virtual void sendActionMode(const DeviceActionModePresentation& presentation) = 0;
    virtual void sendActionModeExit() = 0;
    virtual void sendApplicationSwitcher(const ApplicationSwitcherPresentation& presentation) = 0;
    virtual void sendApplicationSwitcherExit(std::uint8_t requestID) = 0;
};

class SceneKeyOutput {
public:
    virtual ~SceneKeyOutput() = default;
    // A key press (down and up) with the stored key code and modifier mask.
    virtual void pressKeyCombo(std::uint16_t keyCode, std::uint64_t modifiers) = 0;
    virtual void pressMediaKey(MediaKey key) = 0;
    // Whether keys can be posted; logs the drop line under `caller` when they cannot.
    virtual bool ensureTrusted(const char* caller) = 0;
    // Holds or lets go of the key that keeps the window manager's application switcher open.
    virtual void holdSwitcherKey(bool down) = 0;
};

class NowPlayingReader {
public:
    virtual ~NowPlayingReader() = default;
    // The track playing now; none when nothing plays or it cannot be read (with a diagnostic).
    // Blocking (it asks the players over the session bus): the controller reads off the main
    // thread through `DeviceActionControllerDeps::readOffMainThread`.
    virtual std::optional<MusicNowPlayingMetadata> read() = 0;
};

using NowPlayingRead = std::function<std::optional<MusicNowPlayingMetadata>()>;
using NowPlayingDone = std::function<void(std::optional<MusicNowPlayingMetadata>)>;

}  // namespace kh
