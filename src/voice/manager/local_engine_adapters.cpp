/*
 * Connects the voice manager's recognition interfaces to the two-pass streaming engine, the
 * offline recogniser and the model store. Calls are forwarded, engine and store states are
 * translated into the manager's own enums, and Qt signals become plain callbacks. The streaming
 * adapter shares ownership of its engine, whereas the others hold references, so the engine or
 * store behind them must outlive both the adapter and its unfinished tasks. Each callback lives as
 * long as the adapter's connection_ object.
 */
#include "voice/manager/local_engine_adapters.h"

#include "asr/local/funasr_seaco_engine.h"
#include "asr/local/funasr_streaming_engine.h"
#include "asr/local/local_tpass_streaming_session.h"
#include "asr/models/asr_model_manager.h"

#include <QObject>

namespace kh {

QCoro::Task<bool> TpassEngineAdapter::prepare(LocalStreamingDirs dirs) {
    // The copy in the coroutine frame keeps the engine alive until the load ends, even if the
    // adapter is destroyed during the wait. The two methods below do the same.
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

// The session receives the shared engine pointer, so it can outlive this adapter. The folders must
// keep the order offline, online, vad, punc, as in prepare.
std::shared_ptr<StreamingASRSession> TpassEngineAdapter::makeSession(const LocalStreamingDirs& dirs) {
    return std::make_shared<LocalTpassStreamingSession>(
        engine_, TpassModelDirs{dirs.offline, dirs.online, dirs.vad, dirs.punc});
}

namespace {

// Shared by both offline adapters so that they report a state alike. The switch has no default,
// which lets the compiler warn about an unhandled enumerator; the final return covers values
// outside the enum.
OfflineLoadState offlineLoadState(const FunASRSeacoEngine& engine) {
    switch (engine.loadState().kind) {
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

}  // namespace

// Defined here, where QObject is a complete type, as deleting connection_ requires.
SeacoRecognizerAdapter::~SeacoRecognizerAdapter() = default;

OfflineLoadState SeacoRecognizerAdapter::loadState() const {
    return offlineLoadState(engine_);
}

QCoro::Task<void> SeacoRecognizerAdapter::prepare(std::vector<ASRHotword> hotwords) {
    co_await engine_.prepare(std::move(hotwords));
}

void SeacoRecognizerAdapter::setOnChanged(std::function<void()> onChanged) {
    // Replacing the context object destroys the old one, and Qt drops its connections with it, so
    // at most one callback is connected. A null callback leaves a context with nothing attached,
    // which is how listeners unsubscribe.
    connection_ = std::make_unique<QObject>();
    if (onChanged)
        QObject::connect(&engine_, &FunASRSeacoEngine::loadStateChanged, connection_.get(), onChanged);
}

OfflineLoadState SeacoTextRecognizer::loadState() const {
    return offlineLoadState(engine_);
}

QCoro::Task<void> SeacoTextRecognizer::prepare(std::vector<ASRHotword> hotwords) {
    co_await engine_.prepare(std::move(hotwords));
}

void SeacoTextRecognizer::updateHotwordsIfChanged(const std::vector<ASRHotword>& hotwords) {
    engine_.updateHotwordsIfChanged(hotwords);
}

// Takes the audio by value, so the caller's buffer need not survive the wait.
QCoro::Task<std::string> SeacoTextRecognizer::recognize(std::string wav) {
    std::string text = co_await engine_.recognize(std::move(wav));
    co_return text;
}

namespace {
// A value outside the enum falls through to notDownloaded, so an unknown state is not taken for a
// usable model.
LocalModelState fromStore(const ModelDownloadState& state) {
    switch (state.kind) {
        case ModelDownloadState::Kind::downloading:
            return LocalModelState::downloading;
        case ModelDownloadState::Kind::failed:
            return LocalModelState::failed;
        case ModelDownloadState::Kind::notDownloaded:
            return LocalModelState::notDownloaded;
        case ModelDownloadState::Kind::verifying:
            return LocalModelState::verifying;
        case ModelDownloadState::Kind::ready:
            return LocalModelState::ready;
    }
    return LocalModelState::notDownloaded;
}
}  // namespace

StoreLocalModels::~StoreLocalModels() = default;

LocalModelState StoreLocalModels::offlineState() const {
    return fromStore(store_.state());
}

LocalModelState StoreLocalModels::streamingState() const {
    return fromStore(store_.streamingState());
}

QCoro::Task<void> StoreLocalModels::checkLocalState() {
    co_await store_.checkLocalState();
}

QCoro::Task<void> StoreLocalModels::checkStreamingLocalState() {
    co_await store_.checkStreamingLocalState();
}

// An absent folder stays nullopt instead of becoming an empty path, so callers can test for it
// with has_value.
std::optional<std::string> StoreLocalModels::offlineModelDir() const {
    if (auto dir = store_.currentVersionDir()) return dir->string();
    return std::nullopt;
}

std::optional<std::string> StoreLocalModels::installedStreamingDir() const {
    if (auto dir = store_.installedStreamingDir()) return dir->string();
    return std::nullopt;
}

void StoreLocalModels::setOnChanged(std::function<void()> onChanged) {
    connection_ = std::make_unique<QObject>();
    if (!onChanged) return;
    // The braced list compiles only while the three signals have the same pointer type; one with
    // other parameters would need its own connect. The callback carries no arguments, so the
    // listener has to read the states again, and it may run several times for one change in the
    // store.
    for (auto signal : {&ASRModelManager::stateChanged, &ASRModelManager::streamingStateChanged,
                        &ASRModelManager::manifestChanged})
        QObject::connect(&store_, signal, connection_.get(), onChanged);
}

}  // namespace kh
