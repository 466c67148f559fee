#pragma once
// The machine's audio input devices, the default one, and a change signal for hot-plug.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kh {

struct AudioDeviceInfo {
    std::uint32_t id = 0;  // stable for the life of the process; never 0
    std::string uid;       // persistent identifier (kept in settings)
    std::string name;
};

class AudioDevices {
public:
    virtual ~AudioDevices() = default;
    virtual std::vector<AudioDeviceInfo> inputDevices() const = 0;
    virtual std::optional<std::uint32_t> defaultInputId() const = 0;
    // Called on the main thread after the device list or the default input changed.
    virtual void setOnChanged(std::function<void()> onChanged) = 0;
};

std::unique_ptr<AudioDevices> makeAudioDevices();  // linux/ adapter

}  // namespace kh
