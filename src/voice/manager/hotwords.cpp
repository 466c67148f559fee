/*
 * Builds and describes the weighted hotword lists for recognition. Words are trimmed, and a
 * lower-cased key decides whether two of them are the same, while the written form is kept for
 * output. HotwordMerger joins several sources into one list, filteredProjectHotwords thins out
 * project words, and hotwordSignature reduces a finished list to a comparable text.
 */
#include "voice/manager/hotwords.h"

#include "base/text_utf8.h"

#include <QString>

#include <algorithm>
#include <array>
#include <set>

namespace kh {

std::string trimHotword(std::string_view word) {
    return utf8::trim(word);
}

std::string lowerHotword(std::string_view word) {
    return QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size())).toLower().toStdString();
}

// The limit counts non-empty words offered in this call, repeats included. With limit 2, the words
// "Git", "git", "API" use up both places on "Git" and "git", so one entry results and "API" is not
// reached.
void HotwordMerger::add(const std::vector<std::string>& words, long limit, int weight) {
    long taken = 0;
    for (const auto& offered : words) {
        if (taken >= limit) break;
        std::string word = trimHotword(offered);
        if (word.empty()) continue;
        ++taken;
        std::string key = lowerHotword(word);
        auto it = byKey_.find(key);
        if (it == byKey_.end()) {
            // The key is copied into the map and only afterwards moved into order_; the reverse
            // order would store an empty or unspecified key.
            byKey_.emplace(key, ASRHotword{std::move(word), weight});
            order_.push_back(std::move(key));
        } else {
            // Only the weight can change: "Git" at 10 followed by "git" at 30 stays "Git", in its
            // first position, with weight 30.
            it->second.weight = std::max(it->second.weight, weight);
        }
    }
}

// Returns the words in order of first appearance. Each key in order_ was added together with its
// map entry, so at() finds it.
std::vector<ASRHotword> HotwordMerger::result() const {
    std::vector<ASRHotword> out;
    out.reserve(order_.size());
    for (const auto& key : order_)
        out.push_back(byKey_.at(key));
    return out;
}

const std::vector<std::string>& builtInHotwords() {
    static const std::vector<std::string> words{"Claude", "Claude Code", "Codex", "Git",        "GitHub",
                                                "JSON",   "API",         "CLI",   "TypeScript", "Python"};
    return words;
}

bool isProjectStopWord(std::string_view lowerCased) {
    // The entries are lower case, so the caller must lower-case the word first. std::less<> lets a
    // string_view be looked up without building a string.
    static const std::set<std::string, std::less<>> stop{
        "foundation", "swiftui", "button",  "string",   "codable",     "int",       "bool",
        "input",      "output",  "display", "iconname", "displayname", "right",     "left",
        "top",        "bottom",  "state",   "phase",    "record",      "processing"};
    return stop.contains(lowerCased);
}

std::vector<std::string> filteredProjectHotwords(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& offered : words) {
        // Counts the words kept, unlike the limit in HotwordMerger::add, so stop words and repeats
        // use up no places.
        if (out.size() >= HotwordWeights::kProjectTaken) break;
        std::string word = trimHotword(offered);
        if (word.empty()) continue;
        std::string lower = lowerHotword(word);
        if (isProjectStopWord(lower) || !seen.insert(lower).second) continue;
        out.push_back(std::move(word));
    }
    return out;
}

std::string hotwordSignature(const std::vector<ASRHotword>& hotwords) {
    std::vector<std::string> lines;
    lines.reserve(hotwords.size());
    for (const auto& h : hotwords)
        lines.push_back(lowerHotword(h.word) + ":" + std::to_string(h.weight));
    // Sorting makes the signature independent of list order: "Git" at 20 and "API" at 30 give
    // "api:30" then "git:20" either way round.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string recognitionBoostInjectionLine(const std::vector<std::string>& learned, std::size_t total,
                                          bool listWords) {
    std::string line =
        "[RecognitionBoost] active hotwords injected learned=" + std::to_string(learned.size()) +
        " totalContextHotwords=" + std::to_string(total);
    if (listWords && !learned.empty()) {
        line += " words=";
        // At most 20 words are listed; a 21st adds the closing "|..." instead, while the learned
        // count above still gives the full number.
        const std::size_t shown = std::min<std::size_t>(learned.size(), 20);
        for (std::size_t i = 0; i < shown; ++i) {
            if (i > 0) line += '|';
            line += learned[i];
        }
        if (learned.size() > 20) line += "|...";
    }
    return line;
}

}  // namespace kh
