#include "voice/manager/local_engine_adapters.h"

#include "asr/local/funasr_seaco_engine.h"
#include "asr/local/funasr_streaming_engine.h"
#include "asr/local/local_tpass_streaming_session.h"

#include <QObject>

namespace kh {

QCoro::Task<bool> TpassEngineAdapter::prepare(LocalStreamingDirs dirs) {
    const auto engine = engine_;
    const bool ok = co_await engine->prepare(dirs.offline, dirs.online, dirs.vad, dirs.punc);
    co_return ok;
}

QCoro::Task<void> TpassEngineAdapter::reloadHotwordsIfChanged(std::vector<ASRHotword> hotwords) {
    const auto engine = engine_;
    co_await engine->reloadHotwordsIfChanged(std::move(hotwords));
}

QCoro::Task<void> TpassEngineAdapter::reset() {
    const auto engine = engine_;
    co_await engine->reset();
}

std::shared_ptr<StreamingASRSession> TpassEngineAdapter::makeSession(const LocalStreamingDirs& dirs) {
    return std::make_shared<LocalTpassStreamingSession>(
        engine_, TpassModelDirs{dirs.offline, dirs.online, dirs.vad, dirs.punc});
}

SeacoRecognizerAdapter::~SeacoRecognizerAdapter() = default;

OfflineLoadState SeacoRecognizerAdapter::loadState() const {
    switch (engine_.loadState().kind) {
        case FunASRSeacoEngine::LoadState::Kind::idle:
            return OfflineLoadState::idle;
        case FunASRSeacoEngine::LoadState::Kind::loading:
            return OfflineLoadState::loading;
        case FunASRSeacoEngine::LoadState::Kind::ready:
            return OfflineLoadState::ready;
        case FunASRSeacoEngine::LoadState::Kind::failed:
            return OfflineLoadState::failed;
    }
    return OfflineLoadState::idle;
}

QCoro::Task<void> SeacoRecognizerAdapter::prepare(std::vector<ASRHotword> hotwords) {
    co_await engine_.prepare(std::move(hotwords));
}

void SeacoRecognizerAdapter::setOnChanged(std::function<void()> onChanged) {
    connection_ = std::make_unique<QObject>();
    if (onChanged)
        QObject::connect(&engine_, &FunASRSeacoEngine::loadStateChanged, connection_.get(), onChanged);
}

namespace {
bool hasModel(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::is_regular_file(dir / "model_quant.onnx", ec);
}
}  // namespace

LocalModelState FolderLocalModels::offlineState() const {
    return hasModel(root_ / "offline") ? LocalModelState::ready : LocalModelState::notDownloaded;
}

LocalModelState FolderLocalModels::streamingState() const {
    return installedStreamingDir() ? LocalModelState::ready : LocalModelState::notDownloaded;
}

QCoro::Task<void> FolderLocalModels::checkLocalState() {
    co_return;
}

QCoro::Task<void> FolderLocalModels::checkStreamingLocalState() {
    co_return;
}

std::optional<std::string> FolderLocalModels::offlineModelDir() const {
    if (!hasModel(root_ / "offline")) return std::nullopt;
    return (root_ / "offline").string();
}

std::optional<std::string> FolderLocalModels::installedStreamingDir() const {
    const auto dir = root_ / "streaming";
    for (const char* sub : {"online", "vad", "punc"}) {
        if (!hasModel(dir / sub)) return std::nullopt;
    }
    return dir.string();
}

}  // namespace kh
