#pragma once
// The voice manager's local-recognition interfaces over the local recognisers: the two-pass
// streaming engine, the offline hotword recogniser (as the manager and as whole-utterance
// recognition use it), and the local model store (ASRModelManager), whose checked sets give the
// model folders.

#include "voice/manager/voice_ports.h"
#include "voice/manager/whole_utterance.h"

#include <filesystem>
#include <memory>

namespace kh {

class ASRModelManager;
class FunASRStreamingEngine;
class FunASRSeacoEngine;

class TpassEngineAdapter final : public LocalStreamingEngine {
public:
    explicit TpassEngineAdapter(std::shared_ptr<FunASRStreamingEngine> engine) : engine_(std::move(engine)) {}
    QCoro::Task<bool> prepare(LocalStreamingDirs dirs) override;
    QCoro::Task<void> reloadHotwordsIfChanged(std::vector<ASRHotword> hotwords) override;
    QCoro::Task<void> reset() override;
    std::shared_ptr<StreamingASRSession> makeSession(const LocalStreamingDirs& dirs) override;

private:
    std::shared_ptr<FunASRStreamingEngine> engine_;
};

class SeacoRecognizerAdapter final : public OfflineRecognizer {
public:
    explicit SeacoRecognizerAdapter(FunASRSeacoEngine& engine) : engine_(engine) {}
    ~SeacoRecognizerAdapter() override;
    OfflineLoadState loadState() const override;
    QCoro::Task<void> prepare(std::vector<ASRHotword> hotwords) override;
    void setOnChanged(std::function<void()> onChanged) override;

private:
    FunASRSeacoEngine& engine_;
    std::unique_ptr<QObject> connection_;
};

// The offline recogniser as whole-utterance recognition uses it.
class SeacoTextRecognizer final : public OfflineTextRecognizer {
public:
    explicit SeacoTextRecognizer(FunASRSeacoEngine& engine) : engine_(engine) {}
    OfflineLoadState loadState() const override;
    QCoro::Task<void> prepare(std::vector<ASRHotword> hotwords) override;
    void updateHotwordsIfChanged(const std::vector<ASRHotword>& hotwords) override;
    QCoro::Task<std::string> recognize(std::string wav) override;

private:
    FunASRSeacoEngine& engine_;
};

// The manager's view of the model store: the offline set's folder once its manifest is checked,
// the streaming set's folder once every file is in place, and both states.
class StoreLocalModels final : public LocalModels {
public:
    explicit StoreLocalModels(ASRModelManager& store) : store_(store) {}
    ~StoreLocalModels() override;
    LocalModelState offlineState() const override;
    LocalModelState streamingState() const override;
    QCoro::Task<void> checkLocalState() override;
    QCoro::Task<void> checkStreamingLocalState() override;
    std::optional<std::string> offlineModelDir() const override;
    std::optional<std::string> installedStreamingDir() const override;
    void setOnChanged(std::function<void()> onChanged) override;

private:
    ASRModelManager& store_;
    std::unique_ptr<QObject> connection_;
};

}  // namespace kh
