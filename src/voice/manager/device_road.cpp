// The entry of the device road: the handlers the voice manager installs on the device link and
// on the capture's level. A device utterance is spoken while Button A is held: either the device
// streams its own audio (stream start, then ready or aborted), or, with a computer microphone
// configured, the device only reports push-to-talk start and stop and the capture records in
// between. A start is accepted only while the manager is free; otherwise the device is told why
// at once. Every handler posts its work to the main thread and holds the manager weakly.

#include "base/debug_log.h"
#include "base/serial_queue.h"
#include "base/text_utf8.h"
#include "l10n/app_l10n.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/voice_input_manager.h"

#include <QPointer>

namespace kh {

namespace {

std::string recordLabel(const std::optional<std::string>& recordId) {
    return recordId ? utf8::firstCodePoints(*recordId, 8) : std::string("nil");
}

}  // namespace

void VoiceInputManager::attachDeviceVoiceLink(DeviceVoiceLink* link) {
    deviceLink_ = link;
    attachDeviceLink(link);
}

void VoiceInputManager::setDeviceConfigPush(std::function<void()> push) {
    pushDeviceConfig_ = push;
    micSource_.pushConfig = std::move(push);
}

void VoiceInputManager::post(std::function<void()> work) {
    QPointer<VoiceInputManager> self(this);
    postTo(this, [self, work = std::move(work)] {
        if (self) work();
    });
}

void VoiceInputManager::setupBLEAudioHandler() {
    micSource_.setupMicHotplugListener();
    QPointer<VoiceInputManager> self(this);
    auto level = [self](float value) {
        if (self) self->overlay_->setRecordingLevel(value);
    };
    DeviceAudioHandlers handlers;
    handlers.onLevel = level;
    if (deviceLink_) {
        DeviceAudioHandlers levelOnly;
        levelOnly.onLevel = level;
        deviceLink_->setAudioHandlers(levelOnly);
    }
    deps_.capture->setOnLevel(level);
    if (!deviceLink_) return;
    handlers.onAudioStreamStarted = [self](std::uint8_t buttonId) {
        if (self) self->post([self, buttonId] { self->onAudioStreamStarted(buttonId); });
    };
    handlers.onPTTStart = [self] {
        if (self) self->post([self] { self->onPTTStart(); });
    };
    handlers.onPTTStop = [self] {
        if (self) self->post([self] { self->onPTTStop(); });
    };
    handlers.onAudioStreamAborted = [self] {
        if (self) self->post([self] { self->onAudioStreamAborted(); });
    };
    handlers.onAudioReady = [self](std::string wav) {
        if (self) self->post([self, wav = std::move(wav)]() mutable { self->onAudioReady(std::move(wav)); });
    };
    deviceLink_->setAudioHandlers(handlers);
}

std::optional<std::string> VoiceInputManager::openDeviceRecord(std::optional<std::string> sourceName) {
    if (!deviceHooks_.history) return std::nullopt;
    return deviceHooks_.history->addPendingRecord(RecognitionSource::bleDevice, std::move(sourceName)).id;
}

void VoiceInputManager::beginDeviceUtterance(std::optional<std::string> recordId) {
    setActiveButton(ActiveButton::buttonA);
    const int session = overlay_->showButtonA(false);
    enqueuePendingButtonARecording({std::move(recordId), session});
    streaming_.startStreamingIfSupported(context_.buildASRContextForButtonA(true), session);
}

void VoiceInputManager::reportFailure(const std::string& text, std::uint8_t buttonId) {
    if (deviceLink_) deviceLink_->sendASRNotification(false, buttonId, text);
}

void VoiceInputManager::onAudioStreamStarted(std::uint8_t buttonId) {
    if (state_.is(VoiceInputState::Kind::recording)) {
        reportFailure("Mic busy", buttonId);
        return;
    }
    if (state_.is(VoiceInputState::Kind::processing) || !pending_.empty() || streaming_.hasStream()) {
        reportFailure("ASR busy", buttonId);
        return;
    }
    std::optional<std::string> recordId = openDeviceRecord(historySourceName(RecognitionSource::bleDevice));
    const std::string label = recordLabel(recordId);
    beginDeviceUtterance(std::move(recordId));
    DebugLog::log("[BLE] Audio stream started, buttonId=" + std::to_string(buttonId) + ", recordId=" + label);
}

void VoiceInputManager::onPTTStart() {
    if (!micSource_.currentMicSourceIsSystem()) return;
    // Unlike a device stream, a computer-microphone start is refused in the error state too.
    if (!state_.is(VoiceInputState::Kind::idle) || !pending_.empty() || streaming_.hasStream()) {
        reportFailure("ASR busy", 1);
        return;
    }
    const MicSourceResolution mic = micSource_.resolveMicSourceNow();
    if (mic.kind != MicSourceResolution::Kind::system) {
        if (pushDeviceConfig_) pushDeviceConfig_();
        reportFailure("Mic unavailable", 1);
        return;
    }
    if (deps_.capture->startSystemMicPTT(mic.deviceID)) {
        if (pushDeviceConfig_) pushDeviceConfig_();
        reportFailure("Mic error", 1);
        return;
    }
    setState(VoiceInputState::recording());
    setActiveButton(ActiveButton::buttonA);
    std::optional<std::string> recordId = openDeviceRecord(AppL10n::tr("系统麦克风 · %@", mic.name));
    const std::string label = recordLabel(recordId);
    beginDeviceUtterance(std::move(recordId));
    DebugLog::log("[T-033] system-mic PTT start, mic=" + mic.name + ", recordId=" + label);
}

void VoiceInputManager::onPTTStop() {
    // Also the device link's push-to-talk watchdog; only a running computer-microphone
    // utterance is stopped (a hotkey recording has nothing pending).
    if (!micSource_.currentMicSourceIsSystem()) return;
    if (!state_.is(VoiceInputState::Kind::recording) || pending_.empty()) return;
    PendingButtonARecording pending = std::move(pending_.front());
    pending_.pop_front();
    std::string wav = deps_.capture->stopSystemMicPTT();
    DebugLog::log("[T-033] system-mic PTT stop, wav=" + std::to_string(wav.size()) + " bytes");
    processButtonAAudio(std::move(wav), pending.recordId, pending.capsuleSession);
}

void VoiceInputManager::onAudioStreamAborted() {
    const std::uint8_t buttonId = deviceLink_ ? deviceLink_->audioStreamButtonId() : 1;
    // A stream that was refused at its start has nothing pending: the voice state, the open
    // stream and the capsule then belong to another recording and are left alone.
    if (!pending_.empty()) {
        const std::optional<PendingButtonARecording> removed = discardPendingButtonARecording();
        streaming_.discardStreamingIfActive();
        overlay_->dismissOrRestoreEditing(removed ? removed->capsuleSession : std::nullopt);
        setActiveButton(ActiveButton::none);
        setState(VoiceInputState::idle());
    }
    if (deviceLink_) {
        if (deviceLink_->deviceProtocolVersion() < 2) {
            deviceLink_->sendVoiceState(4, std::nullopt);
        } else {
            deviceLink_->sendASRNotification(true, buttonId, std::nullopt);
        }
    }
    DebugLog::log("[BLE] Audio stream discarded (too short/empty)");
}

void VoiceInputManager::onAudioReady(std::string wav) {
    if (state_.is(VoiceInputState::Kind::recording)) {
        DebugLog::log("[BLE] Ignoring BLE audio: keyboard recording in progress");
        discardPendingButtonARecording();
        streaming_.discardStreamingIfActive();
        return;
    }
    if (pending_.empty()) {
        DebugLog::log("[BLE] Ignoring Button A audio: no pending session");
        streaming_.discardStreamingIfActive();
        return;
    }
    PendingButtonARecording pending = std::move(pending_.front());
    pending_.pop_front();
    if (state_.is(VoiceInputState::Kind::processing)) {
        DebugLog::log("[BLE] Ignoring Button A audio: already processing");
        streaming_.discardStreamingIfActive();
        if (pending.recordId && deviceHooks_.history)
            deviceHooks_.history->markFailed(*pending.recordId, AppL10n::tr("已有任务处理中"), std::nullopt);
        return;
    }
    processButtonAAudio(std::move(wav), pending.recordId, pending.capsuleSession);
}

}  // namespace kh
