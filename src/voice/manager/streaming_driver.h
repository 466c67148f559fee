#pragma once
// The streaming recognition driver of the voice manager: opens a live session on the chosen
// recogniser while the user speaks (the cloud session when the engine is "doubao" and both keys
// are set, else a local two-pass session on the general engine or on the engine prewarmed with
// the project's hotwords), feeds it 3,200-sample pieces from the chunk buffer, and at the end
// drains the rest and takes the final text under a 12 s limit. Main thread; the capture thread
// only appends to the chunk buffer.

#include "asr/asr_types.h"
#include "asr/doubao_asr_client.h"
#include "asr/doubao_keys.h"
#include "voice/manager/pcm_chunk_buffer.h"
#include "voice/manager/task_control.h"
#include "voice/manager/voice_ports.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kh {

class Clock;
class SettingsStore;

struct StreamingDriverDeps {
    SettingsStore* settings = nullptr;
    Clock* clock = nullptr;  // null: the process clock
    VoiceCapture* capture = nullptr;
    VoiceOverlay* overlay = nullptr;
    // The cloud keys as stored (trimmed by the reader).
    std::function<doubao::Keys()> cloudKeys;
    // Makes the cloud session; the default opens a DoubaoStreamingSession on the configured host.
    std::function<std::shared_ptr<StreamingASRSession>(DoubaoClientConfig)> makeCloudSession;
    // The recognition context (with or without the project's words).
    std::function<ASRContext(bool includeProjectHotwords)> buildContext;
};

class StreamingDriver {
public:
    static constexpr std::size_t kChunkSamples = 3200;
    static constexpr std::size_t kBacklogLimit = 80'000;
    static constexpr double kFinishSeconds = 12.0;

    explicit StreamingDriver(StreamingDriverDeps deps);
    ~StreamingDriver();
    StreamingDriver(const StreamingDriver&) = delete;
    StreamingDriver& operator=(const StreamingDriver&) = delete;

    // Attached by the wiring; any may stay absent.
    void setOverlay(VoiceOverlay* overlay) { deps_.overlay = overlay; }
    void setDeviceLink(DeviceAudioLink* device) { device_ = device; }
    void setLocalModels(LocalModels* models) { models_ = models; }
    void setLocalEngines(LocalStreamingEngine* general, LocalStreamingEngine* project) {
        localEngine_ = general;
        projectEngine_ = project;
    }

    void startStreamingIfSupported(ASRContext context, std::optional<int> capsuleSession);
    // Absent: no usable streaming result; empty: the stream recognised nothing. A cancellation
    // of `caller` ends the wait for the final text at once (no result).
    QCoro::Task<std::optional<std::string>> finishStreaming(TaskHandle caller = nullptr);
    void discardStreamingIfActive();
    std::string streamingMethodLabel() const;
    std::optional<LocalStreamingDirs> localStreamingDirs() const;

    // The prewarm of the project engine (for the current context, or a request).
    void prewarmProjectStreamingHotwords();
    void prewarmProjectStreamingHotwords(const ASRContext& context, const LocalStreamingDirs& dirs,
                                         const std::string& signature);

    bool hasStream() const { return streamingSession_ != nullptr; }
    const std::shared_ptr<StreamingASRSession>& streamingSession() const { return streamingSession_; }
    bool streamStarted() const { return streamStarted_; }
    bool streamSawPartialText() const { return streamSawPartialText_; }
    bool lastStreamEndedAbnormally() const { return lastStreamEndedAbnormally_; }
    void clearLastStreamEndedAbnormally() { lastStreamEndedAbnormally_ = false; }
    bool streamsOnProjectEngine() const { return !projectStreamingSession_.expired(); }
    const std::string& projectStreamingHotwordSignature() const { return projectReadySignature_; }
    const std::string& projectStreamingPrewarmSignature() const { return projectPrewarmSignature_; }
    bool prewarmRunning() const { return prewarmTask_ != nullptr; }
    PCMChunkBuffer& pcmPending() { return *pcm_; }

private:
    using Alive = std::weak_ptr<bool>;
    QCoro::Task<void> runStartTask(Alive alive, std::shared_ptr<StreamingASRSession> session,
                                   ASRContext context, TaskHandle control);
    QCoro::Task<void> runFeedPump(Alive alive, std::shared_ptr<StreamingASRSession> session,
                                  TaskHandle control);
    QCoro::Task<void> runPrewarm(Alive alive, ASRContext context, LocalStreamingDirs dirs,
                                 std::string signature);
    std::optional<std::string> abandon(const std::shared_ptr<StreamingASRSession>& session, bool flag);
    void releaseProjectSession(const std::shared_ptr<StreamingASRSession>& session);
    void installHandlers();
    void removeHandlers();
    Clock& clock() const;

    StreamingDriverDeps deps_;
    DeviceAudioLink* device_ = nullptr;
    LocalModels* models_ = nullptr;
    LocalStreamingEngine* localEngine_ = nullptr;
    LocalStreamingEngine* projectEngine_ = nullptr;

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<PCMChunkBuffer> pcm_ = std::make_shared<PCMChunkBuffer>();
    std::shared_ptr<StreamingASRSession> streamingSession_;
    std::weak_ptr<StreamingASRSession> projectStreamingSession_;
    TaskHandle feedPump_;
    bool streamStarted_ = false;
    bool streamSawPartialText_ = false;
    bool lastStreamEndedAbnormally_ = false;
    std::string projectReadySignature_;
    std::string projectPrewarmSignature_;
    std::shared_ptr<bool> prewarmTask_;  // present while a prewarm runs
};

}  // namespace kh
