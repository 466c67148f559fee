#pragma once
// Whether local recognition can be used (the offline model verified on disk and the offline
// hotword recogniser loaded) and how many hotwords that recogniser was last given; the refresh
// that checks the models, loads the recogniser with the current hotwords and republishes both.
// Main thread.

#include "voice/manager/task_control.h"
#include "voice/manager/voice_ports.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kh {

class SettingsStore;

class LocalAvailability {
public:
    struct Deps {
        SettingsStore* settings = nullptr;
        std::function<std::vector<ASRHotword>()> hotwords;  // with the project's words
        std::function<void()> prewarm;                      // the project-engine prewarm
        std::function<void()> changed;                      // a published fact changed
    };
    explicit LocalAvailability(Deps deps);
    ~LocalAvailability();

    void attach(LocalModels* models, OfflineRecognizer* offline) {
        models_ = models;
        offline_ = offline;
    }

    bool localASRAvailable() const { return available_; }
    // Why local recognition cannot work, when that is certain: the models have been checked and
    // neither the offline model nor a local stream is ready, or the offline model is ready and
    // the offline recogniser failed to load.
    // Nothing while the first check has not ended or the recogniser is still loading, and
    // nothing without a model store (nothing is known then).
    std::optional<std::string> unusableReason() const;
    // The models have been checked and neither the offline model nor a local stream is ready.
    bool modelsMissing() const;
    // Looks at the model files again when they were found missing (a folder moved back or copied
    // in while the application runs counts at once), then publishes as a refresh does; the
    // recogniser's load, when the models are there now, runs in the background.
    QCoro::Task<void> recheckMissingModels();
    int localHotwordCount() const { return hotwordCount_; }
    // The count a local whole-utterance recognition was given (published when it changed).
    void setLocalHotwordCount(int count) { publish(available_, count); }

    // Joins a running refresh instead of starting a second one.
    QCoro::Task<void> refreshLocalRecognitionState();
    void refreshLocalASRAvailable();
    void setupLocalEngineObserver();

private:
    using Alive = std::weak_ptr<bool>;
    QCoro::Task<void> performLocalRecognitionRefresh(Alive alive, TaskHandle control);
    QCoro::Task<void> prepareOffline(Alive alive, std::vector<ASRHotword> hotwords);
    void publish(bool available, std::optional<int> count);

    Deps deps_;
    LocalModels* models_ = nullptr;
    OfflineRecognizer* offline_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool available_ = false;
    int hotwordCount_ = 0;
    TaskHandle refreshTask_;
    bool observing_ = false;
    bool failedLoadRetried_ = false;  // a failed load was started again since the last change
    bool modelsChecked_ = false;      // a refresh has checked the model files
};

}  // namespace kh
