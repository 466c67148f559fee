#pragma once
// The microphone a device push-to-talk records with (setting "micSourceMode": 1 is a computer
// microphone, anything else the device's own), which input device that means right now, and a
// watch on the input-device list that re-sends the device configuration on hot-plug.

#include "voice/voice_types.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kh {

class AudioDevices;
class SettingsStore;

// Pure: device mode → device; no devices → unavailable "无可用系统麦克风"; a preferred uid →
// that device or unavailable "所选系统麦克风已不可用"; else the default, or the first device.
MicSourceResolution resolveMicSource(MicSourceMode mode, const std::string& preferredUID,
                                     const std::vector<AudioInputDevice>& devices,
                                     std::optional<std::uint32_t> systemDefaultID);

class MicSourceWatch : public QObject {
    Q_OBJECT
public:
    // `devices` may be null (no device list: the system mode is then unavailable).
    MicSourceWatch(SettingsStore& settings, AudioDevices* devices, bool headless, QObject* parent = nullptr);
    ~MicSourceWatch() override;

    bool currentMicSourceIsSystem() const;
    MicSourceResolution resolveMicSourceNow() const;
    // Registers the device-list listener once; headless runs register nothing.
    void setupMicHotplugListener();
    bool listenerRegistered() const { return registered_; }

    // Re-sends the device configuration (carries the microphone source); set by the wiring.
    std::function<void()> pushConfig;

private:
    void devicesChanged();

    SettingsStore& settings_;
    AudioDevices* devices_;
    bool headless_;
    bool registered_ = false;
};

}  // namespace kh
