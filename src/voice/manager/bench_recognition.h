#pragma once
// Recognition for the local benchmark socket: the whole image recognised like whole-utterance
// recognition (the request may pick the engine), post-processed without marking learned words
// as used, and answered with the text, the latency and the engine. Leaves no trace elsewhere
// (no history, overlay, routing or counters), never throws, and is bound by 15 s.

#include "asr/local/bench_server.h"
#include "voice/manager/post_processing.h"
#include "voice/manager/whole_utterance.h"

#include <functional>

namespace kh {

class VoiceBenchRecognizer final : public BenchRecognizer {
public:
    static constexpr double kLimitSeconds = 15.0;
    VoiceBenchRecognizer(WholeUtteranceRecognizer& recognizer, std::function<ASRContext()> context,
                         std::function<RecognitionPostprocessResult(const std::string&, bool)> postprocess);

    QCoro::Task<BenchResponse> recognizeForBench(std::string wavData,
                                                 std::optional<BenchEngine> engine) override;

private:
    QCoro::Task<std::string> recognize(bool cloud, std::string normalized, ASRContext context);

    WholeUtteranceRecognizer& recognizer_;
    std::function<ASRContext()> context_;
    std::function<RecognitionPostprocessResult(const std::string&, bool)> postprocess_;
};

}  // namespace kh
