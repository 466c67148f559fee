/*
 * Works out whether local recognition is usable and tells a listener when that or the hotword
 * count changes. A refresh checks both model sets, loads the offline recogniser and normally ends
 * in refreshLocalASRAvailable, which model and recogniser notifications also reach by way of the
 * main thread. That method publishes the result and may start a background load itself. attach has
 * to come before setupLocalEngineObserver, which skips null ports. Coroutines that use members
 * after a wait hold a weak reference to alive_ and test it first, since the object may be gone by
 * then.
 */
#include "voice/manager/local_availability.h"

#include "base/debug_log.h"
#include "base/serial_queue.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "voice/manager/engine_selection.h"

namespace kh {

namespace {
// Folds the states into two words for the log: downloading, verifying and failed all read
// "unavailable".
const char* readiness(LocalModelState s) {
    return s == LocalModelState::ready ? "ready" : "unavailable";
}
}  // namespace

LocalAvailability::LocalAvailability(Deps deps) : deps_(std::move(deps)) {}

LocalAvailability::~LocalAvailability() {
    *alive_ = false;
    // An instance that never observed leaves the callbacks alone, as they could belong to another
    // listener.
    if (observing_) {
        if (models_) models_->setOnChanged(nullptr);
        if (offline_) offline_->setOnChanged(nullptr);
    }
}

// A missing count keeps the old one. The fields are written before the callback runs, so a
// listener reading them back sees the new values. With 5 hotwords stored, publishing 5 again at
// the same availability is silent, while 8 notifies.
void LocalAvailability::publish(bool available, std::optional<int> count) {
    const bool changed = available != available_ || (count && *count != hotwordCount_);
    available_ = available;
    if (count) hotwordCount_ = *count;
    if (changed && deps_.changed) deps_.changed();
}

QCoro::Task<void> LocalAvailability::refreshLocalRecognitionState() {
    // A joining caller touches no members after its wait, so it needs no alive_ test. The local
    // copy keeps the handle valid when the first caller resets refreshTask_.
    if (refreshTask_) {
        const TaskHandle running = refreshTask_;
        co_await running->ended();
        co_return;
    }
    const TaskHandle control = TaskControl::make();
    refreshTask_ = control;
    Alive alive = alive_;
    // Not awaited directly: a QCoro task starts running at once, and its end is followed through
    // the handle that joining callers share.
    performLocalRecognitionRefresh(alive, control);
    co_await control->ended();
    if (!alive.lock()) co_return;
    if (refreshTask_ == control) refreshTask_.reset();
}

QCoro::Task<void> LocalAvailability::performLocalRecognitionRefresh(Alive alive, TaskHandle control) {
    FinishGuard guard(control);
    if (!models_) {
        DebugLog::log("[ASR local] refresh skipped: model manager not attached");
        co_return;
    }
    LocalModels* models = models_;
    // Both checks share one try, so an exception from the first also skips the second; the code
    // below then reads the states as they stand.
    try {
        if (models->offlineState() != LocalModelState::ready) co_await models->checkLocalState();
        if (!alive.lock()) co_return;
        if (models->streamingState() != LocalModelState::ready) co_await models->checkStreamingLocalState();
        if (!alive.lock()) co_return;
    } catch (...) {
        if (!alive.lock()) co_return;
    }
    modelsChecked_ = true;
    DebugLog::log(std::string("[ASR local] model refresh offline=") + readiness(models->offlineState()) +
                  " streaming=" + readiness(models->streamingState()));
    if (selectedEngine(*deps_.settings) == ASREngine::doubao) co_return;
    if (models->offlineState() != LocalModelState::ready) {
        refreshLocalASRAvailable();
        co_return;
    }
    const std::vector<ASRHotword> hotwords = deps_.hotwords ? deps_.hotwords() : std::vector<ASRHotword>{};
    if (offline_) {
        try {
            co_await offline_->prepare(hotwords);
        } catch (...) {
            // The refresh goes on; the availability below tells whether the recogniser loaded.
        }
        if (!alive.lock()) co_return;
    }
    // The setting is read again because the user may have switched engines while the recogniser
    // was loading.
    if (selectedEngine(*deps_.settings) == ASREngine::doubao) co_return;
    // Publishes the count with the availability as it was; the next call works out the
    // availability. Going from 0 to 12 hotwords with a newly loaded recogniser can therefore
    // notify twice.
    publish(available_, static_cast<int>(hotwords.size()));
    refreshLocalASRAvailable();
    if (deps_.prewarm) deps_.prewarm();
}

bool LocalAvailability::modelsMissing() const {
    if (!models_ || !modelsChecked_) return false;
    // A local stream needs the offline model's folder and a ready streaming set.
    const bool streamable =
        models_->streamingState() == LocalModelState::ready && models_->offlineModelDir().has_value();
    return models_->offlineState() != LocalModelState::ready && !streamable;
}

QCoro::Task<void> LocalAvailability::recheckMissingModels() {
    // Runs outside refreshTask_, so it neither joins a refresh nor is joined by one.
    if (!modelsMissing()) co_return;
    Alive alive = alive_;
    LocalModels* models = models_;
    try {
        if (models->offlineState() != LocalModelState::ready) co_await models->checkLocalState();
        if (!alive.lock()) co_return;
        if (models->streamingState() != LocalModelState::ready) co_await models->checkStreamingLocalState();
        if (!alive.lock()) co_return;
    } catch (...) {
        if (!alive.lock()) co_return;
    }
    DebugLog::log(std::string("[ASR local] models checked again offline=") +
                  readiness(models->offlineState()) + " streaming=" + readiness(models->streamingState()));
    refreshLocalASRAvailable();
}

std::optional<std::string> LocalAvailability::unusableReason() const {
    if (!models_ || !modelsChecked_) return std::nullopt;
    if (modelsMissing()) return AppL10n::tr("本地 ASR 模型未就绪");
    if (offline_ && offline_->loadState() == OfflineLoadState::failed)
        return AppL10n::tr("本地识别引擎无法启动");
    return std::nullopt;
}

void LocalAvailability::refreshLocalASRAvailable() {
    const bool modelReady = models_ && models_->offlineState() == LocalModelState::ready;
    const bool engineReady = offline_ && offline_->loadState() == OfflineLoadState::ready;
    if (engineReady) failedLoadRetried_ = false;
    // Published before any load starts, so listeners see "unavailable" while the recogniser is
    // still loading.
    publish(modelReady && engineReady, std::nullopt);
    if (modelReady && !engineReady && offline_ && selectedEngine(*deps_.settings) != ASREngine::doubao) {
        const auto state = offline_->loadState();
        // A failed load tells the observers, which come back here: it is tried again once, and
        // then only after the models changed or a load succeeded, not in a loop.
        const bool retry = state == OfflineLoadState::failed && !failedLoadRetried_;
        // A load already in progress is left to finish; its state change brings control back here.
        if (state == OfflineLoadState::idle || retry) {
            if (retry) failedLoadRetried_ = true;
            prepareOffline(alive_, deps_.hotwords ? deps_.hotwords() : std::vector<ASRHotword>{});
        }
    }
}

// Takes the hotwords by value so that the coroutine owns them across the wait, and copies the
// recogniser pointer so that it reads no member afterwards.
QCoro::Task<void> LocalAvailability::prepareOffline(Alive alive, std::vector<ASRHotword> hotwords) {
    OfflineRecognizer* offline = offline_;
    try {
        co_await offline->prepare(std::move(hotwords));
    } catch (...) {
    }
    (void)alive;  // the observers republish the availability
}

// The callbacks go to the ports attached at this moment; a later attach does not move them. Each
// posted task tests alive_ when it runs, because the object may be destroyed between posting and
// running.
void LocalAvailability::setupLocalEngineObserver() {
    observing_ = true;
    Alive alive = alive_;
    auto onChange = [this, alive] {
        postToMain([this, alive] {
            if (alive.lock()) refreshLocalASRAvailable();
        });
    };
    // Changed models are worth another load even after one failed.
    auto onModelsChange = [this, alive] {
        postToMain([this, alive] {
            if (!alive.lock()) return;
            failedLoadRetried_ = false;
            refreshLocalASRAvailable();
        });
    };
    if (models_) models_->setOnChanged(onModelsChange);
    if (offline_) offline_->setOnChanged(onChange);
}

}  // namespace kh
