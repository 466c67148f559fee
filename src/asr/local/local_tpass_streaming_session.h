#pragma once
// The local implementation of StreamingASRSession: one utterance over a two-pass engine. It
// prepares the engine, applies the utterance's hotwords, feeds PCM, joins the online pieces into
// a running text for onPartial (called on the caller's thread) and returns the definitive text at
// the end, or the running text when the definitive one is empty. Used from the main thread.

#include "asr/asr_types.h"
#include "asr/local/funasr_streaming_engine.h"

#include <memory>
#include <string>

namespace kh {

struct TpassModelDirs {
    std::string offline, online, vad, punc;
};

class LocalTpassStreamingSession final : public StreamingASRSession {
public:
    LocalTpassStreamingSession(std::shared_ptr<FunASRStreamingEngine> engine, TpassModelDirs dirs);
    ~LocalTpassStreamingSession() override;

    // Throws FunASRSeacoError::modelNotReady when the engine cannot be prepared.
    QCoro::Task<void> start(ASRContext context) override;
    QCoro::Task<void> feed(std::string pcmBytes) override;
    QCoro::Task<std::string> finish() override;
    void close() override;
    bool endedAbnormally() const override { return false; }

    bool isStarted() const { return started_; }
    const std::string& accumulated() const { return accumulated_; }

    // 16-bit little-endian samples of the bytes; a trailing odd byte is dropped.
    static std::vector<std::int16_t> samplesOf(const std::string& bytes);

private:
    std::shared_ptr<FunASRStreamingEngine> engine_;
    TpassModelDirs dirs_;
    std::string accumulated_;
    bool started_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kh
