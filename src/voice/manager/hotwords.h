#pragma once
// The weighted hotword list given to the recognisers: merging of the sources (a lower-cased key;
// the first written form wins, the larger weight wins), the project-word filter, the built-in
// words and the signature by which the local streaming engines tell hotword lists apart.

#include "asr/asr_types.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

struct HotwordWeights {
    static constexpr long kUserLimit = 20;
    static constexpr int kUser = 30;
    static constexpr long kLearnedLimit = 30;
    static constexpr int kLearned = 25;
    static constexpr long kProjectFetchLimit = 50;
    static constexpr std::size_t kProjectTaken = 25;
    static constexpr int kProject = 20;
    static constexpr int kBuiltIn = 10;
};

class HotwordMerger {
public:
    // Trims each word, drops empty ones, takes the first `limit` and merges them in.
    void add(const std::vector<std::string>& words, long limit, int weight);
    std::vector<ASRHotword> result() const;
    std::size_t size() const { return order_.size(); }

private:
    std::map<std::string, ASRHotword> byKey_;
    std::vector<std::string> order_;
};

const std::vector<std::string>& builtInHotwords();
bool isProjectStopWord(std::string_view lowerCased);
// Trimmed, without stop words and case-insensitive repeats, at most 25.
std::vector<std::string> filteredProjectHotwords(const std::vector<std::string>& words);
// Sorted "lower:weight" lines joined with a line feed; empty for an empty list.
std::string hotwordSignature(const std::vector<ASRHotword>& hotwords);

// Trim of white space and line breaks (ASCII and the Unicode spaces), and ASCII-and-Unicode
// lower-casing of hotword keys.
std::string trimHotword(std::string_view word);
std::string lowerHotword(std::string_view word);

// "[RecognitionBoost] active hotwords injected learned=<n> totalContextHotwords=<t>" with the
// words listed when `listWords` (the debug variable is exactly "1").
std::string recognitionBoostInjectionLine(const std::vector<std::string>& learned, std::size_t total,
                                          bool listWords);

}  // namespace kh
