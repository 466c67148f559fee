#pragma once
// The post-processing chain every recognised text passes before it is shown, proofread, stored
// or routed: inverse text normalisation of spoken numbers, end punctuation, spoken programming
// terms, then learned corrections. The text before the learned corrections (`learning`) is kept
// apart from the text shown (`display`): revisions and the router's learning compare the user's
// final text with the former. Synchronous, never fails, never calls the fast LLM.

#include "asr/asr_types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kh {

class Clock;
class RecognitionBoostStore;
class SettingsStore;

struct RecognitionPostprocessResult {
    std::string learning;
    std::string display;
    std::string raw;
    std::string itn;
    std::string programming;
    int hotwordCount = 0;
    bool usedProjectHotwords = false;
    bool usedLearnedHotwords = false;
    std::optional<std::string> llmText;
    std::optional<std::int64_t> llmMs;
    std::optional<std::string> llmModel;
    std::optional<std::string> llmError;
};

struct PostprocessSources {
    SettingsStore* settings = nullptr;       // required
    Clock* clock = nullptr;                  // null: the process clock
    RecognitionBoostStore* store = nullptr;  // null: the shared store
    // The recognition context's hotwords, project words included.
    std::function<std::vector<ASRHotword>()> contextHotwords;
    // The current agent session's project words (unfiltered; the chain filters them).
    std::function<std::vector<std::string>()> projectWords;
};

RecognitionPostprocessResult postprocessRecognizedText(const std::string& text, bool trackHotwordUse,
                                                       const PostprocessSources& sources);

}  // namespace kh
