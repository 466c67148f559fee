/*
 * Runs recognised text through a fixed chain and keeps the result of each stage: raw, itn,
 * programming and display. Each stage works on the output of the one before, so their order
 * affects the result. The function also records which kinds of hotword had an effect; the llm
 * fields stay unset here.
 */
#include "voice/manager/post_processing.h"

#include "base/clock.h"
#include "base/settings.h"
#include "recognition_boost/recognition_boost_post_processor.h"
#include "recognition_boost/recognition_boost_settings.h"
#include "recognition_boost/recognition_boost_store.h"
#include "textnorm/chinese_itn.h"
#include "textnorm/itn_settings.h"
#include "textnorm/programming_text.h"
#include "textnorm/punctuation_fixer.h"
#include "voice/manager/hotwords.h"

#include <QString>

#include <mutex>
#include <set>

namespace kh {

namespace {

// Goes through QString so that letters beyond ASCII are lowered too, which a bytewise tolower on
// UTF-8 would not do.
std::string lower(const std::string& s) {
    return QString::fromStdString(s).toLower().toStdString();
}

}  // namespace

RecognitionPostprocessResult postprocessRecognizedText(const std::string& text, bool trackHotwordUse,
                                                       const PostprocessSources& sources) {
    RecognitionPostprocessResult r;
    r.raw = text;

    // Spoken numbers, then the end punctuation.
    std::string itn = text;
    // With the setting off or the text empty, the text skips number conversion but still goes
    // through the punctuation step.
    if (!text.empty() &&
        ITNPostProcessor::isEnabled(sources.settings->raw(std::string(ITNPostProcessor::kEnabledKey)))) {
        itn = ITNPostProcessor::mergeSpelledLetters(
            ChineseITN::normalize(text, ChineseITNConfig::defaultConfig()));
    }
    r.itn = RecognitionPunctuationPostProcessor::apply(itn);

    // Programming terms from the context's hotwords; project words to tell project use apart.
    const std::vector<ASRHotword> hotwords =
        sources.contextHotwords ? sources.contextHotwords() : std::vector<ASRHotword>{};
    // Counts the context's hotwords that were offered, not the ones that matched.
    r.hotwordCount = static_cast<int>(hotwords.size());
    std::vector<std::string> terms;
    terms.reserve(hotwords.size());
    for (const auto& h : hotwords)
        terms.push_back(h.word);
    std::set<std::string> projectWords;
    if (sources.projectWords) {
        for (const auto& w : filteredProjectHotwords(sources.projectWords()))
            projectWords.insert(lower(w));
    }
    const auto analysis = ProgrammingTextPostProcessor::analyze(r.itn, terms);
    r.programming = analysis.text;
    r.learning = analysis.text;

    // Learned corrections, under the store's lock for reading and again for marking use.
    RecognitionBoostStore& store = sources.store ? *sources.store : RecognitionBoostStore::shared();
    std::vector<StoredRecognitionHotword> records;
    if (RecognitionBoostSettings::enabled(sources.settings)) {
        // The records are copied out so that the lock is not held while the corrections run. This
        // scope must close before the second guard below, because locking a std::mutex twice on
        // one thread is undefined.
        std::lock_guard<std::mutex> guard(store.lock());
        records = store.activeHotwordRecordsLocked(100);
    }
    std::vector<std::string> usedWords;
    // The reporting callback writes to a local variable, and the result is read right after apply
    // returns. If nothing is reported, usedWords stays empty and both the flag and the marking are
    // skipped.
    r.display = RecognitionBoostPostProcessor::apply(
        r.programming, records, [&usedWords](const std::vector<std::string>& used) { usedWords = used; });
    r.usedLearnedHotwords = !usedWords.empty();
    // Without trackHotwordUse the corrections still apply and usedLearnedHotwords is still set;
    // the store is just not told.
    if (trackHotwordUse && !usedWords.empty() && RecognitionBoostSettings::enabled(sources.settings)) {
        const WallTime now = sources.clock ? sources.clock->now() : Clock::instance().now();
        std::lock_guard<std::mutex> guard(store.lock());
        store.markHotwordsUsedLocked(usedWords, now);
    }

    // Project use is judged by the programming terms that were applied, ignoring case: an applied
    // "mywidget" matches the project word "MyWidget". One match settles the flag.
    for (const auto& term : analysis.appliedTerms) {
        if (projectWords.count(lower(term))) {
            r.usedProjectHotwords = true;
            break;
        }
    }
    return r;
}

}  // namespace kh
