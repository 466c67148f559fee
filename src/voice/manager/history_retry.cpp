#include "voice/manager/history_retry.h"

#include "asr/asr_error.h"
#include "asr/asr_types.h"
#include "base/atomic_file.h"
#include "l10n/app_l10n.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/error_reporting.h"

#include <algorithm>

namespace kh {

namespace {
const RecognitionRecord* findRecord(const RecognitionHistoryManager& history, const std::string& id) {
    const auto& records = history.records();
    const auto it =
        std::find_if(records.begin(), records.end(), [&](const RecognitionRecord& r) { return r.id == id; });
    return it == records.end() ? nullptr : &*it;
}
bool hasRecord(const RecognitionHistoryManager& history, const std::string& id) {
    return findRecord(history, id) != nullptr;
}
}  // namespace

HistoryRetry::HistoryRetry(HistoryRetryDeps deps) : deps_(std::move(deps)) {}

HistoryRetry::~HistoryRetry() = default;

void HistoryRetry::retryRecord(const RecognitionRecord& record) {
    if (record.isSuccess && record.phase != ProcessingPhase::failed) return;
    RecognitionHistoryManager* history = deps_.history;
    if (!history || !deps_.runASR) return;
    const auto file = history->audioFile(record.id);
    if (file.empty()) return;
    auto wav = readWholeFile(file);
    if (!wav) return;
    history->prepareForRetry(record.id);
    run(alive_, record.id, std::move(*wav));
}

QCoro::Task<void> HistoryRetry::run(std::weak_ptr<int> alive, std::string id, std::string wav) {
    const HistoryRetryDeps deps = deps_;
    std::string text;
    try {
        // No hotwords and no dialog lines: the record is recognised as it was heard.
        text = co_await deps.runASR(std::move(wav), ASRContext{}, kTimeoutSeconds, TaskHandle{});
    } catch (...) {
        if (!alive.lock()) co_return;
        // The reason as the capsule words it ("本地 ASR 模型未就绪", "网络连接失败，请检查网络"), not
        // the short code: the row is where the user learns why the retry failed.
        deps.history->updateRecordWithRetryError(id, overlayErrorReason(std::current_exception()));
        co_return;
    }
    if (!alive.lock()) co_return;
    if (text.empty()) {
        deps.history->markCompleted(id);
        co_return;
    }
    const RecognitionPostprocessResult r = deps.postprocess
                                               ? deps.postprocess(text, false)
                                               : RecognitionPostprocessResult{text, text, text, text, text};
    const std::optional<ProofreadAttempt> proof =
        co_await proofreadIfEnabled(*deps.settings, deps.proofread, r.display);
    if (!alive.lock()) co_return;
    const std::string finalText = proof && proof->text ? *proof->text : r.display;
    deps.history->updateRecordWithRetryResult(id, finalText);
    if (!hasRecord(*deps.history, id)) co_return;
    const std::string engine = currentEngineName(*deps.settings);
    // A record kept from a failure has no method label yet: the retry that recognised it names
    // its engine, as a first recognition does ("麦克风 · 本地"); a label it had stays.
    if (const RecognitionRecord* kept = findRecord(*deps.history, id); kept && kept->asrMethod.empty())
        deps.history->updateWithASRResult(id, finalText, ProcessingPhase::completed,
                                          engine == "doubao" ? AppL10n::tr("豆包云端") : AppL10n::tr("本地"));
    RecognitionRecordDetails details = recognitionDetails(finalText, r, proof, engine);
    details.audioId = id;
    deps.history->updateRecordDetails(id, details);
}

}  // namespace kh
