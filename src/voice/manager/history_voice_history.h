#pragma once
// The voice manager's view of the recognition history store: a kept recording that could not be
// recognised becomes a failed record with its audio.

#include "voice/history/recognition_history_manager.h"
#include "voice/manager/voice_ports.h"

namespace kh {

class HistoryManagerVoiceHistory final : public VoiceHistory {
public:
    explicit HistoryManagerVoiceHistory(RecognitionHistoryManager& h) : h_(h) {}
    std::vector<RecognitionRecord> records() const override { return h_.records(); }
    void removeRecord(const std::string& id) override { h_.removeRecord(id); }
    void keepFailedRecording(RecognitionSource source, std::optional<std::string> sourceName,
                             const std::string& error, const std::string& wav) override {
        const RecognitionRecord record = h_.addPendingRecord(source, std::move(sourceName));
        h_.markFailed(record.id, error, wav);
    }

private:
    RecognitionHistoryManager& h_;
};

}  // namespace kh
