// Identifiers from the heads of recently changed source files, one spelling per identifier.

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "base/dir_walk.h"
#include "base/text_utf8.h"
#include "recognition_boost/project_hotword_provider.h"
#include "recognition_boost/text_units.h"

namespace kh {

namespace {

using Clk = std::chrono::system_clock;

// Entries must be lower case, because shouldSkipSourceIdentifier looks up the lowered identifier:
// "String" and "STRING" both match "string".
const std::set<std::string> kIdentifierStopWords = {
    "func",    "let",    "var",       "class",  "struct", "enum",      "return", "import",
    "private", "public", "internal",  "static", "final",  "extension", "if",     "else",
    "for",     "while",  "switch",    "case",   "break",  "continue",  "true",   "false",
    "nil",     "null",   "undefined", "async",  "await",  "data",      "text",   "value",
    "item",    "result", "error",     "string", "number"};

// The byte budget can run out before the file count does: 32 full heads of 32,768 bytes use up all
// 1,048,576, so files 33 to 50 are then not read.
constexpr std::size_t kMaxSourceFiles = 50;
constexpr std::size_t kHeadBytes = 32'768;
constexpr std::size_t kTotalBudget = 1'048'576;

}  // namespace

// Sorts a copy of the candidates, reads their heads in that order and groups the identifiers by
// lower-case key. Each key yields one spelling, and the result keeps the order of first sight, so
// identifiers from the newest files come first. That order matters because computeBlocking keeps
// only the first 20 after cleaning.
std::vector<std::string> ProjectHotwordProvider::sourceIdentifiers(
    const std::vector<SourceFileCandidate>& input) {
    std::vector<SourceFileCandidate> sorted = input;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SourceFileCandidate& a, const SourceFileCandidate& b) {
                         // A missing date becomes the smallest time point, so undated files sort
                         // last. Equal dates put the smaller file first, then the shallower one;
                         // the stable sort leaves full ties in walk order.
                         const auto ta = a.modifiedAt.value_or(Clk::time_point::min());
                         const auto tb = b.modifiedAt.value_or(Clk::time_point::min());
                         if (ta != tb) return ta > tb;
                         if (a.size != b.size) return a.size < b.size;
                         return a.depth < b.depth;
                     });
    if (sorted.size() > kMaxSourceFiles) sorted.resize(kMaxSourceFiles);
    std::size_t budget = kTotalBudget;
    struct Forms {
        std::size_t index;
        std::map<std::string, std::size_t> counts;
    };
    std::unordered_map<std::string, Forms> byKey;
    std::size_t nextIndex = 0;
    for (const auto& c : sorted) {
        if (budget == 0 || c.size == 0) continue;
        // The smallest of the three bounds wins: with 10,000 bytes of budget left, a 40,000-byte
        // file gives 10,000 bytes.
        const std::size_t want =
            std::min<std::size_t>({budget, static_cast<std::size_t>(c.size), kHeadBytes});
        const auto bytes = readRegularFileHead(c.url, want);
        if (!bytes || bytes->empty()) continue;
        budget -= bytes->size();
        // The head is cut at a byte count and may end inside a multi-byte character, so it goes
        // through sanitize before the matching.
        for (const auto& id : extractIdentifiers(utf8::sanitize(*bytes))) {
            const std::string k = rb_text::lower(id);
            // The index is handed out once per key and advances only for a new one: "Foo", "bar",
            // "foo" give foo index 0 with two spellings and bar index 1.
            auto [it, fresh] = byKey.try_emplace(k, Forms{nextIndex, {}});
            if (fresh) ++nextIndex;
            it->second.counts[id] += 1;
        }
    }
    std::vector<std::pair<std::size_t, std::string>> chosen;
    for (const auto& [k, forms] : byKey) {
        const std::string* best = nullptr;
        std::size_t bestCount = 0;
        bool bestUpper = false;
        for (const auto& [form, count] : forms.counts) {  // map order: code-point order for ties
            const bool upper =
                std::any_of(form.begin(), form.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
            // The most frequent spelling wins. With parseURL and parseUrl at 2 each, parseURL
            // stays because it comes first in the map; at 2 against 3, parseUrl replaces it.
            if (!best || count > bestCount || (count == bestCount && upper && !bestUpper)) {
                best = &form;
                bestCount = count;
                bestUpper = upper;
            }
        }
        chosen.emplace_back(forms.index, *best);
    }
    // The hash map is iterated in no useful order. Indices are unique, so sorting the pairs
    // restores first sight.
    std::sort(chosen.begin(), chosen.end());
    std::vector<std::string> out;
    for (auto& [i, form] : chosen)
        out.push_back(std::move(form));
    return out;
}

// Returns repeated identifiers as often as they occur, since sourceIdentifiers counts spellings.
// The word boundaries at both ends mean a run of 65 or more word characters gives no match rather
// than a shortened one.
std::vector<std::string> ProjectHotwordProvider::extractIdentifiers(std::string_view textIn) {
    static std::once_flag once;
    static icu::RegexPattern* pattern = nullptr;
    // Compiled once and kept for the life of the process. If compiling fails, the pointer stays
    // null and every call returns an empty list.
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError pe;
        pattern = icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("\\b[A-Za-z_][A-Za-z0-9_]{2,63}\\b"), 0, pe, status);
        if (U_FAILURE(status)) {
            delete pattern;
            pattern = nullptr;
        }
    });
    std::vector<std::string> out;
    if (!pattern) return out;
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(textIn.data(), static_cast<int32_t>(textIn.size())));
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to the string instead of copying it, so u has to outlive m.
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(u, status));
    if (U_FAILURE(status)) return out;
    while (m->find(status) && U_SUCCESS(status)) {
        std::string id;
        m->group(status).toUTF8String(id);
        if (!shouldSkipSourceIdentifier(id)) out.push_back(std::move(id));
    }
    return out;
}

bool ProjectHotwordProvider::shouldSkipSourceIdentifier(std::string_view id) {
    const std::string lowered = rb_text::lower(id);
    if (kIdentifierStopWords.count(lowered)) return true;
    const auto g = rb_text::graphemes(id);
    if (g.size() < 3 || g.size() > 64) return true;
    if (std::none_of(g.begin(), g.end(), [](const std::string& c) { return rb_text::isLetter(c); }))
        return true;
    const bool allLowerOrUnderscore = std::all_of(g.begin(), g.end(), [](const std::string& c) {
        return c == "_" || (rb_text::isLetter(c) && rb_text::isLowercaseLetter(c));
    });
    // Short words are dropped only when they are plain lower case: "conn" goes, while "Conn",
    // "utf8" and the five-letter "queue" stay.
    return allLowerOrUnderscore && g.size() < 5;
}

}  // namespace kh
