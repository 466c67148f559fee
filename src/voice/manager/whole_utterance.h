#pragma once
// Whole-utterance recognition: a finished recording recognised in one request, by the cloud
// one-shot recogniser or the offline hotword recogniser (the engine setting decides), under the
// caller's time limit; and the offline second chance, which never throws. Both return the raw
// recogniser text: post-processing belongs to the callers. Main thread.

#include "asr/asr_types.h"
#include "asr/doubao_asr_client.h"
#include "asr/doubao_keys.h"
#include "voice/manager/task_control.h"
#include "voice/manager/voice_ports.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kh {

class Clock;
class SettingsStore;

// A quiet recording raised to a standard peak (29,491) with a gain between 1.2 and 8; silence,
// noise (peak ≤ 499) and loud recordings come back unchanged. The first 44 bytes pass as header.
std::string normalizeWAV(const std::string& wav);

// The offline recogniser as whole-utterance recognition uses it.
class OfflineTextRecognizer {
public:
    virtual ~OfflineTextRecognizer() = default;
    virtual OfflineLoadState loadState() const = 0;
    virtual QCoro::Task<void> prepare(std::vector<ASRHotword> hotwords) = 0;  // may throw
    virtual void updateHotwordsIfChanged(const std::vector<ASRHotword>& hotwords) = 0;
    // The trimmed text; throws the recogniser's errors (modelNotReady when not loaded).
    virtual QCoro::Task<std::string> recognize(std::string wav) = 0;
};

class WholeUtteranceRecognizer {
public:
    using CloudRecognize =
        std::function<QCoro::Task<std::string>(DoubaoClientConfig config, std::string wav)>;
    struct Deps {
        SettingsStore* settings = nullptr;  // required
        Clock* clock = nullptr;             // null: the process clock
        std::function<doubao::Keys()> cloudKeys;
        CloudRecognize cloudRecognize;                          // empty: a one-shot DoubaoASRClient per call
        std::function<OfflineTextRecognizer*()> offline;        // the attached offline recogniser, or null
        std::function<LocalModels*()> models;                   // the attached model store, or null
        std::function<void(int)> setLocalHotwordCount;          // the manager's published count
        std::function<void(DoubaoASRClient&)> configureClient;  // tests: trust a loopback service
    };

    explicit WholeUtteranceRecognizer(Deps deps);

    // The raw text (possibly empty), or throws: the recogniser's error, ASRError timeout at the
    // limit, FunASRSeacoError modelNotReady without an offline recogniser, TaskCancelled when
    // `task` is cancelled.
    QCoro::Task<std::string> runASR(std::string wav, ASRContext context, double timeoutSeconds,
                                    TaskHandle task = nullptr);
    // The offline text when it is not empty; never throws.
    QCoro::Task<std::optional<std::string>> fallbackLocalASR(std::string wav, ASRContext context);

    const Deps& deps() const { return deps_; }
    Clock& clock() const;

private:
    QCoro::Task<std::string> recognizeOffline(std::string normalized, std::vector<ASRHotword> hotwords);
    Deps deps_;
};

}  // namespace kh
