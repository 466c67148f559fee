// Spoken file paths: "src 斜杠 main 点 ts" becomes src/main.ts.

#include "textnorm/programming_text.h"
#include "textnorm/programming_text_internal.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kh::ProgrammingTextPostProcessor {
namespace {

using namespace detail;

// Both markers are compared with whole words, so they count only when whitespace separates them
// from their neighbours: src斜杠main is left as it is.
constexpr std::string_view kSlashWord = "斜杠";
constexpr std::string_view kDotWord = "点";

constexpr std::array<std::string_view, 17> kExtensions = {"swift", "ts",  "tsx", "js",   "jsx", "vue",
                                                          "py",    "rs",  "go",  "json", "md",  "toml",
                                                          "yaml",  "yml", "css", "html", "sh"};

// Only ASCII passes, so 斜杠 and 点 can never be taken for segments themselves. The dot is allowed,
// which lets a word like main.ts be a segment.
bool isPathSegment(std::string_view word) {
    for (const char ch : word) {
        const auto c = static_cast<unsigned char>(ch);
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Splits the trailing run of Unicode punctuation off a word.
std::pair<std::string_view, std::string_view> splitTrailingPunctuation(std::string_view word) {
    // Walks back one code point at a time and stops at the first that is malformed or no
    // punctuation: "ts。" splits into "ts" and "。". The body is empty if the word is all
    // punctuation.
    const auto* p = reinterpret_cast<const uint8_t*>(word.data());
    int32_t end = static_cast<int32_t>(word.size());
    while (end > 0) {
        int32_t i = end;
        UChar32 c;
        U8_PREV(p, 0, i, c);
        if (c < 0 || !u_ispunct(c)) break;
        end = i;
    }
    return {word.substr(0, static_cast<std::size_t>(end)), word.substr(static_cast<std::size_t>(end))};
}

bool isExtension(std::string_view body) {
    // Five is the length of the longest entry, swift; a longer extension in the table needs a
    // higher limit here.
    if (body.empty() || body.size() > 5) return false;
    std::string lower(body);
    for (auto& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return std::find(kExtensions.begin(), kExtensions.end(), lower) != kExtensions.end();
}

// The words are views into text, which must outlive them. A malformed byte counts as part of a
// word.
std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> words;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    int32_t wordStart = -1;
    while (i < n) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space) {
            if (wordStart >= 0) words.push_back(text.substr(wordStart, at - wordStart));
            wordStart = -1;
        } else if (wordStart < 0) {
            wordStart = at;
        }
    }
    if (wordStart >= 0) words.push_back(text.substr(wordStart));
    return words;
}

}  // namespace

// Text without a marker comes back untouched. Once a marker stands as a word, the words are joined
// again with single spaces, so runs of whitespace shrink to one space even outside paths.
std::string normalizePaths(const std::string& input) {
    if (input.find(kSlashWord) == std::string::npos && input.find(kDotWord) == std::string::npos) {
        return input;
    }
    const std::string text = repaired(input);
    const auto words = splitWords(text);
    const bool trigger = std::any_of(words.begin(), words.end(),
                                     [](std::string_view w) { return w == kSlashWord || w == kDotWord; });
    if (!trigger) return text;

    std::vector<std::string> out;
    out.reserve(words.size());
    const std::size_t n = words.size();
    std::size_t i = 0;
    while (i < n) {
        const std::string_view w = words[i];
        if (!isPathSegment(w)) {
            out.emplace_back(w);
            ++i;
            continue;
        }
        std::string path(w);
        std::size_t next = i + 1;
        bool slashed = false;
        // A slash is joined only with a segment on both sides. For "src 斜杠 main 点 ts" the path is
        // src/main and next is 3, at 点; the extension then completes src/main.ts and i moves to 5.
        if (i + 2 < n && words[i + 1] == kSlashWord && isPathSegment(words[i + 2])) {
            path.append("/").append(words[i + 2]);
            next = i + 3;
            slashed = true;
            while (next + 1 < n && words[next] == kSlashWord && isPathSegment(words[next + 1])) {
                path.append("/").append(words[next + 1]);
                next += 2;
            }
        }
        if (next + 1 < n && words[next] == kDotWord) {
            // Punctuation is split off so that "ts。" is still recognised, then put back after the
            // extension. The case is kept: TS gives main.TS.
            const auto [body, trailing] = splitTrailingPunctuation(words[next + 1]);
            if (isExtension(body)) {
                path.append(".").append(body).append(trailing);
                out.push_back(std::move(path));
                i = next + 2;
                continue;
            }
        }
        // Reached when no known extension follows. A joined path is kept and the scan resumes at
        // next, so a leftover 点 is copied as a word; otherwise just the current word is emitted.
        if (slashed) {
            out.push_back(std::move(path));
            i = next;
        } else {
            out.emplace_back(w);
            ++i;
        }
    }
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (k > 0) joined.push_back(' ');
        joined.append(out[k]);
    }
    return joined;
}

}  // namespace kh::ProgrammingTextPostProcessor
