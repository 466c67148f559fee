#pragma once
// The voice manager's local-recognition interfaces over the local recognisers: the two-pass
// streaming engine, the offline hotword recogniser, and a model store that finds installed model
// folders under the models folder (offline/ and streaming/{online,vad,punc}/). The store only
// looks at the files; downloading and verifying models belong to the model manager.

#include "voice/manager/voice_ports.h"

#include <filesystem>
#include <memory>

namespace kh {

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

class FolderLocalModels final : public LocalModels {
public:
    explicit FolderLocalModels(std::filesystem::path root) : root_(std::move(root)) {}
    LocalModelState offlineState() const override;
    LocalModelState streamingState() const override;
    QCoro::Task<void> checkLocalState() override;
    QCoro::Task<void> checkStreamingLocalState() override;
    std::optional<std::string> offlineModelDir() const override;
    std::optional<std::string> installedStreamingDir() const override;
    void setOnChanged(std::function<void()> onChanged) override { onChanged_ = std::move(onChanged); }

private:
    std::filesystem::path root_;
    std::function<void()> onChanged_;
};

}  // namespace kh
