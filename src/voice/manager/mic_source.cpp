/*
 * Resolves the microphone setting to an input device and pushes the device configuration again
 * when the list of inputs changes. Resolution reads the setting and the device list afresh on each
 * call, so nothing cached can go stale. The hot-plug listener is optional: headless runs and a
 * null device list go without it.
 */
#include "voice/manager/mic_source.h"

#include "base/debug_log.h"
#include "base/serial_queue.h"
#include "base/settings.h"
#include "platform/audio_devices.h"
#include "voice/capture/mic_source_resolver.h"

#include <QtGlobal>

namespace kh {

MicSourceWatch::MicSourceWatch(SettingsStore& settings, AudioDevices* devices, bool headless, QObject* parent)
    : QObject(parent), settings_(settings), devices_(devices), headless_(headless) {}

MicSourceWatch::~MicSourceWatch() {
    // Only a watch that registered clears the callback, so one that did not cannot remove somebody
    // else's.
    if (registered_ && devices_) devices_->setOnChanged(nullptr);
}

bool MicSourceWatch::currentMicSourceIsSystem() const {
    return micSourceModeFromSetting(settings_.intValue("micSourceMode", 0)) == MicSourceMode::system;
}

MicSourceResolution MicSourceWatch::resolveMicSourceNow() const {
    const MicSourceMode mode = currentMicSourceIsSystem() ? MicSourceMode::system : MicSourceMode::device;
    std::vector<AudioInputDevice> list;
    std::optional<std::uint32_t> defaultId;
    if (devices_) {
        for (const auto& d : devices_->inputDevices())
            list.push_back({d.id, d.uid, d.name});
        defaultId = devices_->defaultInputId();
        // An id of 0 means there is no default input, so the resolver gets an empty optional
        // instead of a device number.
        if (defaultId == 0u) defaultId.reset();
    }
    return MicSourceResolver::resolve(mode, {}, list, defaultId);
}

void MicSourceWatch::setupMicHotplugListener() {
    if (headless_) {
        qInfo("[ui-test] skipped CoreAudio device listener — headless");
        return;
    }
    // Makes repeated calls harmless. With no device list registered_ stays false, so the
    // destructor has nothing to undo.
    if (registered_ || !devices_) return;
    QPointer<MicSourceWatch> self(this);
    devices_->setOnChanged([self] {
        // Each notification still hops into a main-thread task before touching anything.
        if (!self) return;
        // The QPointer is tested again inside the task, because the watch may be destroyed while
        // the task is queued.
        postTo(self.data(), [self] {
            if (self) self->devicesChanged();
        });
    });
    registered_ = true;
}

void MicSourceWatch::devicesChanged() {
    const std::size_t count = devices_ ? devices_->inputDevices().size() : 0;
    DebugLog::log("[T-033] audio devices changed, count=" + std::to_string(count));
    if (pushConfig) pushConfig();
}

}  // namespace kh
