#pragma once
// The microphone a device push-to-talk records with (setting "micSourceMode": 1 is a computer
// microphone, anything else the device's own), which input device that means right now, and a
// watch on the input-device list that re-sends the device configuration on hot-plug. The rules
// of the choice are MicSourceResolver's (voice/capture).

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
