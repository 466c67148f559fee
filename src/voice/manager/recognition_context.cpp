/*
 * Gathers hotwords and recent texts into the context that a recognition starts with.
 * RecognitionContextBuilder pulls them through the functions and pointers in ContextSources, and a
 * missing source simply contributes nothing. The word lists meet in one HotwordMerger, each with
 * its own limit and weight, and nothing is cached between calls.
 */
#include "voice/manager/recognition_context.h"

#include "base/debug_log.h"
#include "base/settings.h"
#include "recognition_boost/asr_hotword_input_parser.h"
#include "recognition_boost/recognition_boost_settings.h"
#include "recognition_boost/recognition_boost_store.h"
#include "voice/manager/hotwords.h"
#include "voice/manager/voice_ports.h"

#include <cstdlib>

namespace kh {

// Failed and empty records are passed over without using up a place: if the second of seven
// records failed, the lines come from records 1, 3, 4, 5 and 6.
std::vector<std::string> RecognitionContextBuilder::dialogLines() const {
    std::vector<std::string> lines;
    if (!sources_.history) return lines;
    for (const auto& record : sources_.history->records()) {
        if (lines.size() >= 5) break;
        if (record.isSuccess && !record.text.empty()) lines.push_back(record.text);
    }
    return lines;
}

std::vector<std::string> RecognitionContextBuilder::currentProjectHotwords(long limit) const {
    if (!sources_.projectHotwords) return {};
    return sources_.projectHotwords(limit);
}

// Words are added in the order user, learned, project, built-in. Leaving out the project words
// gives the general list used when the project engine is not ready.
std::vector<ASRHotword> RecognitionContextBuilder::buildHotwords(bool includeProjectHotwords) const {
    HotwordMerger merger;
    const std::string custom =
        sources_.settings ? sources_.settings->stringValue("customHotwords") : std::string();
    merger.add(ASRHotwordInputParser::parse(custom, HotwordWeights::kUserLimit), HotwordWeights::kUserLimit,
               HotwordWeights::kUser);
    const std::vector<std::string> learned = sources_.learnedHotwords
                                                 ? sources_.learnedHotwords(HotwordWeights::kLearnedLimit)
                                                 : std::vector<std::string>{};
    merger.add(learned, HotwordWeights::kLearnedLimit, HotwordWeights::kLearned);
    std::vector<std::string> project;
    if (includeProjectHotwords) {
        // Filtering comes before the kProjectTaken limit is applied, so rejected words do not use
        // up that allowance.
        project = filteredProjectHotwords(currentProjectHotwords(HotwordWeights::kProjectFetchLimit));
        merger.add(project, static_cast<long>(HotwordWeights::kProjectTaken), HotwordWeights::kProject);
    }
    merger.add(builtInHotwords(), static_cast<long>(builtInHotwords().size()), HotwordWeights::kBuiltIn);

    // This flag governs only the logging; the learned words have already been merged above.
    const bool learning = sources_.learningEnabled && sources_.learningEnabled();
    if (learning) {
        const bool listWords = sources_.boostDebugVariable && sources_.boostDebugVariable() == "1";
        DebugLog::log(recognitionBoostInjectionLine(learned, merger.size(), listWords));
    }
    if (learning || !project.empty()) {
        std::string words;
        for (std::size_t i = 0; i < project.size(); ++i) {
            if (i > 0) words += '|';
            words += project[i];
        }
        // The project count is that of the filtered list before the merger's limit, so it can
        // exceed the number of project words merged.
        DebugLog::log("[ASR] projectHotwords=" + std::to_string(project.size()) +
                      " totalContextHotwords=" + std::to_string(merger.size()) + " words=" + words);
    }
    return merger.result();
}

ASRContext RecognitionContextBuilder::buildASRContextForButtonA(bool includeProjectHotwords) const {
    ASRContext context;
    context.dialogLines = dialogLines();
    context.hotwords = buildHotwords(includeProjectHotwords);
    return context;
}

// Leaves projectHotwords and history unset, so the caller must add them to get project words or
// dialog lines. The settings are captured by reference and must outlive the returned sources.
ContextSources standardContextSources(SettingsStore& settings) {
    ContextSources s;
    s.settings = &settings;
    s.learnedHotwords = [](long limit) { return RecognitionBoostStore::shared().activeHotwords(limit); };
    s.learningEnabled = [&settings] { return RecognitionBoostSettings::enabled(&settings); };
    s.boostDebugVariable = [] {
        const char* v = std::getenv("KLH_RECOGNITION_BOOST_DEBUG");
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null.
        return std::string(v ? v : "");
    };
    return s;
}

}  // namespace kh
