/*
 * Captures microphone audio either as a plain recording or as push-to-talk, and returns both as
 * WAV data. For push-to-talk an input is armed beforehand and fills a ring, so that sound from
 * just before the press is part of the utterance. Chunks are stored under pcmLock_ or pttLock_ on
 * the capture thread and then go through deliver() to the callbacks. The recording state, levels
 * and errors reach the object's own thread as queued calls, so isRecording_ follows a start or
 * stop a little later.
 */
#include "voice/capture/audio_capture_manager.h"

#include <QMetaObject>

#include <cstdio>

#include "base/debug_log.h"
#include "l10n/app_l10n.h"
#include "voice/capture/pcm_audio.h"

namespace kh {
namespace {

void audioLog(const std::string& line) {
    DebugLog::log("[Audio] " + line);
}

std::string idText(std::optional<std::uint32_t> id, const char* none) {
    return id ? std::to_string(*id) : std::string(none);
}

}  // namespace

AudioCaptureManager::AudioCaptureManager(AudioInputFactory inputs, std::unique_ptr<AudioDevices> devices,
                                         bool headless, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), devices_(std::move(devices)), headless_(headless) {
    recordInput_ = inputs_ ? inputs_() : nullptr;
    // The callback captures `this`, so the destructor has to take it back.
    if (devices_) devices_->setOnChanged([this] { refreshInputDevices(); });
    refreshInputDevices();
}

// Stops the inputs while the locks and buffers their callbacks use still exist.
AudioCaptureManager::~AudioCaptureManager() {
    if (recordInput_) recordInput_->stop();
    if (prerollInput_) prerollInput_->stop();
    if (devices_) devices_->setOnChanged(nullptr);
}

std::string AudioCaptureManager::failureText(const AudioStartResult& r, std::uint32_t device) const {
    // Shown to the user in the interface language; the input's own (English) text is logged.
    switch (r.failure) {
        case AudioStartFailure::badFormat:
            return AppL10n::tr("无法创建目标音频格式");
        case AudioStartFailure::converterFailed:
            return AppL10n::tr("无法创建音频转换器");
        case AudioStartFailure::noDevice:
            // Id 0 asked for the system default, so there is no microphone to use; any other id
            // means that the requested one is gone.
            return AppL10n::tr(device == 0 ? "无可用系统麦克风" : "所选系统麦克风已不可用");
        case AudioStartFailure::permission:
            return AppL10n::tr("麦克风权限未授权");
        default:
            return AppL10n::tr("系统麦克风不可用");
    }
}

// ---------------------------------------------------------------------------------------------
// Recording

CaptureStartResult AudioCaptureManager::startRecording() {
    {
        std::lock_guard lock(pcmLock_);
        pcmData_.clear();
    }
    captureError_.clear();
    if (!recordInput_) return {false, AppL10n::tr("系统麦克风不可用")};
    if (recordRunning_) recordInput_->stop();
    recordRunning_ = false;
    recordInput_->setOnError([this](const std::string& error) { onCaptureError(error, false); });
    // Until selectDevice() is called the system default (0) is used, even though
    // refreshInputDevices() may already have put the first listed device into selectedDeviceID_.
    const std::uint32_t device = deviceChosen_ ? selectedDeviceID_ : 0;
    const AudioStartResult r =
        recordInput_->start(device, [this](std::span<const std::int16_t> s) { onRecordingChunk(s); });
    if (r.hardwareSampleRate > 0 || r.hardwareChannels > 0) {
        char line[160];
        std::snprintf(line, sizeof line, "Hardware format: %fHz, %uch, device=%u", r.hardwareSampleRate,
                      static_cast<unsigned>(r.hardwareChannels), static_cast<unsigned>(selectedDeviceID_));
        audioLog(line);
    }
    if (!r.ok) {
        audioLog("Recording failed to start: " + r.error);
        return {false, failureText(r, device)};
    }
    // Set after a successful start only; onCaptureError() uses it to ignore errors outside a
    // recording.
    recordRunning_ = true;
    postRecording(true);
    audioLog("Recording started");
    return {true, {}};
}

std::string AudioCaptureManager::stopRecording() {
    if (recordInput_ && recordRunning_) recordInput_->stop();
    // Remembered so that a stop without a recording posts no change. The buffer is not emptied
    // here: a second stop returns the same audio until the next start clears it.
    const bool wasRunning = recordRunning_;
    recordRunning_ = false;
    if (wasRunning) postRecording(false);
    std::string copy;
    {
        std::lock_guard lock(pcmLock_);
        copy = pcmData_;
    }
    audioLog("Recording stopped, PCM size: " + std::to_string(copy.size()) + " bytes");
    return createWav(copy);
}

void AudioCaptureManager::onRecordingChunk(std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    const std::string chunk = pcmBytes(samples);
    {
        std::lock_guard lock(pcmLock_);
        pcmData_.append(chunk);
    }
    // Called after the lock is released, so a slow chunk callback does not hold up a thread that
    // wants the buffer.
    deliver(chunk);
}

// Capture thread: the chunk callback synchronously, the level posted to the main thread.
void AudioCaptureManager::deliver(const std::string& chunk) {
    // The shared pointers keep a callback alive while it runs, even if another thread replaces it.
    // It is called without the lock, so it may itself call setOnPCMChunk() or setOnLevel() without
    // a deadlock.
    std::shared_ptr<const ChunkCallback> onChunk;
    std::shared_ptr<const LevelCallback> onLevel;
    {
        std::lock_guard lock(callbackLock_);
        onChunk = onPCMChunk_;
        onLevel = onLevel_;
    }
    if (onChunk && *onChunk) (*onChunk)(chunk);
    if (onLevel && *onLevel) {
        const float level = pcmLevel(chunk);
        // The level callback is looked up again when the queued call runs, so one that was cleared
        // in the meantime is not called. Qt drops the call if this object is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, level] {
                std::shared_ptr<const LevelCallback> current;
                {
                    std::lock_guard lock(callbackLock_);
                    current = onLevel_;
                }
                if (current && *current) (*current)(level);
            },
            Qt::QueuedConnection);
    }
}

void AudioCaptureManager::setOnPCMChunk(ChunkCallback callback) {
    // An empty function is stored as null, and the allocation is done before the lock is taken.
    auto next = callback ? std::make_shared<const ChunkCallback>(std::move(callback)) : nullptr;
    std::lock_guard lock(callbackLock_);
    onPCMChunk_ = std::move(next);
}

void AudioCaptureManager::setOnLevel(LevelCallback callback) {
    auto next = callback ? std::make_shared<const LevelCallback>(std::move(callback)) : nullptr;
    std::lock_guard lock(callbackLock_);
    onLevel_ = std::move(next);
}

void AudioCaptureManager::postRecording(bool recording) {
    QMetaObject::invokeMethod(
        this,
        [this, recording] {
            // Compared when the queued call runs, not when it is posted. Posting the same state
            // twice therefore emits one signal.
            if (isRecording_ == recording) return;
            isRecording_ = recording;
            emit isRecordingChanged(recording);
        },
        Qt::QueuedConnection);
}

// Capture thread: the input stopped by itself.
void AudioCaptureManager::onCaptureError(const std::string& error, bool preroll) {
    QMetaObject::invokeMethod(
        this,
        [this, error, preroll] {
            if (preroll) {
                DebugLog::log("[BUG-032][diag] preroll capture ended: " + error);
                audioLog("T-033 preroll capture failed: " + error);
                return;
            }
            // An error that arrives after stopRecording() is dropped.
            if (!recordRunning_) return;
            // recordRunning_ stays true, so stopRecording() still ends the recording normally and
            // returns the audio captured before the failure.
            captureError_ = error;
            audioLog("Recording device failed: " + error);
            refreshInputDevices();
            emit captureFailed(QString::fromStdString(error));
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Devices

std::optional<std::uint32_t> AudioCaptureManager::systemDefaultInputID() const {
    if (!devices_) return std::nullopt;
    const auto id = devices_->defaultInputId();
    // An id of 0 means no device, so callers see one form of "none".
    if (id && *id == 0) return std::nullopt;
    return id;
}

void AudioCaptureManager::refreshInputDevices() {
    if (!devices_) return;
    std::vector<AudioInputDevice> list;
    for (const auto& d : devices_->inputDevices()) {
        // Entries without an id or a uid cannot be selected, as 0 stands for the system default.
        if (d.id == 0 || d.uid.empty()) continue;
        list.push_back({d.id, d.uid, d.name});
    }
    inputDevices_ = std::move(list);
    emit inputDevicesChanged();
    // Gives the interface a first selection without setting deviceChosen_, so recording stays on
    // the system default. A selected id that has left the list is kept.
    if (selectedDeviceID_ == 0 && !inputDevices_.empty()) {
        selectedDeviceID_ = inputDevices_.front().id;
        emit selectedDeviceIDChanged(selectedDeviceID_);
    }
    audioLog("Found " + std::to_string(inputDevices_.size()) + " input devices");
}

void AudioCaptureManager::selectDevice(std::uint32_t id) {
    // Both flags are needed: isRecording_ also covers push-to-talk but is updated late, and
    // recordRunning_ changes at once. Going on would replace the input of a running recording.
    if (isRecording_ || recordRunning_) return;
    selectedDeviceID_ = id;
    deviceChosen_ = true;
    emit selectedDeviceIDChanged(id);
    recordInput_ = inputs_ ? inputs_() : nullptr;
    audioLog("Selected device: " + std::to_string(id) + ", engine recreated");
}

// ---------------------------------------------------------------------------------------------
// Push-to-talk

void AudioCaptureManager::armPreroll(std::optional<std::uint32_t> deviceId) {
    // No input is armed here, so startSystemMicPTT() reports the microphone as unavailable.
    if (headless_) {
        DebugLog::log("[ui-test] skipped mic preroll arm (microphone TCC) — headless");
        return;
    }
    // Arming again for the same device keeps the audio in the ring. No id means the system default
    // and equals itself; pttDeviceKnown_ tells that apart from a device that was not set yet.
    if (prerollInput_ && pttDeviceKnown_ && pttDeviceID_ == deviceId) return;
    disarmPreroll();
    pttDeviceID_ = deviceId;
    pttDeviceKnown_ = true;
    auto input = inputs_ ? inputs_() : nullptr;
    if (!input) {
        audioLog("T-033 preroll arm failed: no audio input");
        return;
    }
    DebugLog::log(deviceId ? "[BUG-032][diag] preroll arming on input " + std::to_string(*deviceId)
                           : std::string("[BUG-032][diag] preroll arming on system-default input"));
    // Reset before the start, because the capture thread counts from its first chunk.
    pttTapFrames_ = 0;
    input->setOnError([this](const std::string& error) { onCaptureError(error, true); });
    const AudioStartResult r =
        input->start(deviceId.value_or(0), [this](std::span<const std::int16_t> s) { onPrerollChunk(s); });
    if (!r.ok) {
        if (r.failure == AudioStartFailure::badFormat || r.failure == AudioStartFailure::converterFailed) {
            char line[96];
            std::snprintf(line, sizeof line, "T-033 preroll arm failed: bad format %fHz",
                          r.hardwareSampleRate);
            audioLog(line);
        } else {
            audioLog("T-033 preroll engine start failed: " + r.error);
            DebugLog::log("[BUG-032][diag] preroll engine start FAILED: " + r.error);
        }
        // `input` is still local, so a failed start leaves prerollInput_ null, which
        // startSystemMicPTT() tests.
        return;
    }
    prerollInput_ = std::move(input);
    audioLog("T-033 preroll armed, device=" + idText(deviceId, "system default"));
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", r.hardwareSampleRate);
    DebugLog::log("[BUG-032][diag] preroll armed dev=" + idText(deviceId, "default") + " hw=" + rate + "Hz/" +
                  std::to_string(r.hardwareChannels) +
                  "ch engineRunning=" + (prerollInput_->isCapturing() ? "true" : "false"));
}

void AudioCaptureManager::disarmPreroll() {
    if (!prerollInput_) return;
    prerollInput_->stop();
    prerollInput_.reset();
    // Disarming during a press ends it and discards its audio, so the recording state has to be
    // turned off as well.
    bool wasCapturing = false;
    {
        std::lock_guard lock(pttLock_);
        prerollRing_.clear();
        pttPCM_.clear();
        wasCapturing = pttCapturing_;
        pttCapturing_ = false;
    }
    if (wasCapturing) postRecording(false);
    audioLog("T-033 preroll disarmed");
}

CaptureStartResult AudioCaptureManager::startSystemMicPTT(std::optional<std::uint32_t> deviceId) {
    // When arming happens only now, the ring is empty and the utterance starts without sound from
    // before the press.
    if (!prerollInput_ || !pttDeviceKnown_ || pttDeviceID_ != deviceId) armPreroll(deviceId);
    if (!prerollInput_) return {false, AppL10n::tr("系统麦克风不可用")};
    {
        // Taking the ring and setting the flag under one lock puts a chunk arriving at this moment
        // either in the ring before it is taken or in pttPCM_ after, so none is lost or doubled.
        std::lock_guard lock(pttLock_);
        // The ring's audio now belongs to this utterance; emptying it keeps a quick next press
        // from repeating it.
        pttPCM_ = prerollRing_.contents();
        prerollRing_.clear();
        pttCapturing_ = true;
    }
    postRecording(true);
    audioLog("T-033 system-mic PTT started");
    return {true, {}};
}

std::string AudioCaptureManager::stopSystemMicPTT() {
    std::string taken;
    bool wasCapturing = false;
    {
        std::lock_guard lock(pttLock_);
        wasCapturing = pttCapturing_;
        pttCapturing_ = false;
        // Leaves pttPCM_ empty for the next press without copying. The input keeps running and
        // fills the ring again.
        taken.swap(pttPCM_);
    }
    if (wasCapturing || isRecording_) postRecording(false);
    audioLog("T-033 system-mic PTT stopped, PCM size: " + std::to_string(taken.size()) + " bytes");
    return createWav(taken);
}

void AudioCaptureManager::onPrerollChunk(std::span<const std::int16_t> samples) {
    if (++pttTapFrames_ == 1)
        DebugLog::log("[BUG-032][diag] tap first frame, inLen=" + std::to_string(samples.size()));
    if (samples.empty()) return;
    const std::string chunk = pcmBytes(samples);
    // A unique_lock so that it can be released before deliver(): a callback that stops
    // push-to-talk takes the same lock.
    std::unique_lock lock(pttLock_);
    if (pttCapturing_) {
        pttPCM_.append(chunk);
        lock.unlock();
        deliver(chunk);
        return;
    }
    // Between presses the chunks go to the ring alone; no chunk or level callback is made for
    // them.
    prerollRing_.append(chunk);
}

}  // namespace kh
