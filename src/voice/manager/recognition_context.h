#pragma once
// Builds the recognition context of an utterance: the weighted hotword list from the user's
// words, the learned words, the focused project's words and the built-in words, plus the texts
// of the five newest successful recognitions as dialog lines. Every call reads its sources
// afresh; main thread.

#include "asr/asr_types.h"

#include <functional>
#include <string>
#include <vector>

namespace kh {

class SettingsStore;
class VoiceHistory;

struct ContextSources {
    SettingsStore* settings = nullptr;  // "customHotwords"
    // Learned words (at most the limit); empty while learning is off.
    std::function<std::vector<std::string>(long limit)> learnedHotwords;
    std::function<bool()> learningEnabled;
    // Words of the focused agent project (at most the limit); empty without a session.
    std::function<std::vector<std::string>(long limit)> projectHotwords;
    VoiceHistory* history = nullptr;
    // The value of the environment variable "KLH_RECOGNITION_BOOST_DEBUG".
    std::function<std::string()> boostDebugVariable;
};

class RecognitionContextBuilder {
public:
    explicit RecognitionContextBuilder(ContextSources sources) : sources_(std::move(sources)) {}

    ASRContext buildASRContextForButtonA(bool includeProjectHotwords) const;
    std::vector<ASRHotword> buildHotwords(bool includeProjectHotwords) const;
    std::vector<std::string> currentProjectHotwords(long limit) const;
    std::vector<std::string> dialogLines() const;

    ContextSources& sources() { return sources_; }

private:
    ContextSources sources_;
};

// Sources over the process's real stores (settings, learned-correction store, environment).
ContextSources standardContextSources(SettingsStore& settings);

}  // namespace kh
