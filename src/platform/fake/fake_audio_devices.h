#pragma once
// Input-device list double.

#include <algorithm>
#include <vector>

#include "platform/audio_devices.h"

namespace kh {

class FakeAudioDevices final : public AudioDevices {
public:
    std::vector<AudioDeviceInfo> devices;
    std::optional<std::uint32_t> defaultId;

    std::vector<AudioDeviceInfo> inputDevices() const override { return devices; }
    std::optional<std::uint32_t> defaultInputId() const override { return defaultId; }
    // Every registration counts, also one that replaces the last: a listener set twice is one
    // registration too many on a real device list.
    void setOnChanged(std::function<void()> onChanged) override {
        onChanged_ = std::move(onChanged);
        ++listenerRegistrations;
    }
    int listenerRegistrations = 0;

    // Replaces the list (a hot-plug) and signals the change.
    void plug(std::vector<AudioDeviceInfo> newDevices, std::optional<std::uint32_t> newDefault) {
        devices = std::move(newDevices);
        defaultId = newDefault;
        if (onChanged_) onChanged_();
    }

private:
    std::function<void()> onChanged_;
};

}  // namespace kh
