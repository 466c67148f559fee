#pragma once
// Recognises a failed history record's stored audio again and rewrites that record in place:
// nothing is typed, routed or shown in the overlay. Several retries may run at once; each finds
// its record again by id after every wait and does nothing once it is gone.

#include "voice/manager/presentation.h"
#include "voice/manager/task_control.h"
#include "voice/voice_types.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <string>

namespace kh {

class RecognitionHistoryManager;
class SettingsStore;
struct ASRContext;

struct HistoryRetryDeps {
    SettingsStore* settings = nullptr;             // required
    RecognitionHistoryManager* history = nullptr;  // null: no retry
    std::function<QCoro::Task<std::string>(std::string wav, ASRContext context, double timeoutSeconds,
                                           TaskHandle task)>
        runASR;  // required; throws on failure
    std::function<RecognitionPostprocessResult(const std::string& text, bool trackHotwordUse)> postprocess;
    ProofreadFn proofread;
};

class HistoryRetry {
public:
    static constexpr double kTimeoutSeconds = 15.0;

    explicit HistoryRetry(HistoryRetryDeps deps);
    ~HistoryRetry();

    // Returns at once; the recognition runs in a task on the main thread.
    void retryRecord(const RecognitionRecord& record);

private:
    QCoro::Task<void> run(std::weak_ptr<int> alive, std::string id, std::string wav);

    HistoryRetryDeps deps_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kh
