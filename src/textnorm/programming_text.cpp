#include "textnorm/programming_text.h"
#include "textnorm/chinese_itn.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace kh::ProgrammingTextPostProcessor {
namespace {

using icu::UnicodeString;

constexpr std::string_view kSlashWord = "斜杠";
constexpr std::string_view kDotWord = "点";
constexpr std::string_view kPortWord = "端口";

constexpr std::array<std::string_view, 17> kExtensions = {
    "swift", "ts", "tsx", "js", "jsx", "vue", "py", "rs", "go",
    "json",  "md", "toml", "yaml", "yml", "css", "html", "sh"};

std::string repaired(const std::string& s) { return sanitizeUtf8(s); }

std::string toUtf8(const UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

UnicodeString fromUtf8(std::string_view s) {
    return UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// Chinese digit 零..九 to its ASCII digit, or 0 when the code point is none of them.
char chineseDigit(UChar32 c) {
    switch (c) {
        case 0x96F6: return '0';  // 零
        case 0x4E00: return '1';  // 一
        case 0x4E8C: return '2';  // 二
        case 0x4E09: return '3';  // 三
        case 0x56DB: return '4';  // 四
        case 0x4E94: return '5';  // 五
        case 0x516D: return '6';  // 六
        case 0x4E03: return '7';  // 七
        case 0x516B: return '8';  // 八
        case 0x4E5D: return '9';  // 九
        default: return 0;
    }
}

// Replaces every Chinese digit 零..九 by its ASCII digit, keeping everything else.
UnicodeString digitsOf(const UnicodeString& s) {
    UnicodeString out;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        const char d = chineseDigit(c);
        if (d != 0) {
            out.append(static_cast<UChar>(d));
        } else {
            out.append(c);
        }
        i += U16_LENGTH(c);
    }
    return out;
}

bool isUpper(UChar32 c) { return u_isUUppercase(c); }
bool isLower(UChar32 c) { return u_isULowercase(c); }
bool isNumber(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

std::vector<UnicodeString> splitIdentifierU(const UnicodeString& word) {
    std::vector<UChar32> cps;
    for (int32_t i = 0; i < word.length();) {
        const UChar32 c = word.char32At(i);
        cps.push_back(c);
        i += U16_LENGTH(c);
    }
    std::vector<UnicodeString> parts;
    if (cps.empty()) return parts;
    UnicodeString current;
    current.append(cps[0]);
    for (std::size_t i = 1; i < cps.size(); ++i) {
        const UChar32 c = cps[i];
        const UChar32 prev = cps[i - 1];
        bool cut = false;
        if (isUpper(c) && (isLower(prev) || isNumber(prev))) cut = true;
        if (isUpper(c) && isUpper(prev) && i + 1 < cps.size() && isLower(cps[i + 1])) cut = true;
        if (cut) {
            parts.push_back(current);
            current.remove();
        }
        current.append(c);
    }
    parts.push_back(current);
    return parts;
}

bool isTermSeparator(UChar32 c) { return c == '.' || c == '_' || c == '/' || c == '-' || c == '+'; }

// The spoken form of a term ("useState" -> "use state"), or an empty string when it has none.
UnicodeString spokenFormU(const UnicodeString& term) {
    // Separator runs become one space, then split at whitespace.
    std::vector<UnicodeString> pieces;
    UnicodeString piece;
    for (int32_t i = 0; i < term.length();) {
        const UChar32 c = term.char32At(i);
        i += U16_LENGTH(c);
        if (isTermSeparator(c) || u_isUWhiteSpace(c)) {
            if (!piece.isEmpty()) pieces.push_back(piece);
            piece.remove();
        } else {
            piece.append(c);
        }
    }
    if (!piece.isEmpty()) pieces.push_back(piece);

    std::vector<UnicodeString> parts;
    for (const auto& p : pieces) {
        for (auto& part : splitIdentifierU(p)) {
            part.toLower(icu::Locale::getRoot());
            if (!part.isEmpty()) parts.push_back(std::move(part));
        }
    }
    if (parts.size() < 2) return {};
    UnicodeString joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined.append(static_cast<UChar>(' '));
        joined.append(parts[i]);
    }
    return joined;
}

UnicodeString trimmedU(const UnicodeString& s) {
    int32_t start = 0;
    int32_t end = s.length();
    while (start < end) {
        const UChar32 c = s.char32At(start);
        if (!u_isUWhiteSpace(c)) break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        const UChar32 c = s.char32At(end - 1);
        if (!u_isUWhiteSpace(c)) break;
        end -= U16_LENGTH(c);
    }
    return UnicodeString(s, start, end - start);
}

// User-perceived characters (grapheme clusters); plain text below U+0300 is counted directly.
int32_t characterCount(const UnicodeString& s) {
    bool simple = true;
    for (int32_t i = 0; i < s.length(); ++i) {
        const UChar u = s.charAt(i);
        if (u >= 0x300 || u == '\r') {
            simple = false;
            break;
        }
    }
    if (simple) return s.length();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return s.countChar32();
    it->setText(s);
    int32_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

// Simple case folding per code point; a code point whose folding would change its UTF-16
// length is kept as it is, so positions in the folded text equal positions in the original.
UnicodeString foldedU(const UnicodeString& s) {
    UnicodeString out;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        out.append(U16_LENGTH(f) == U16_LENGTH(c) ? f : c);
        i += U16_LENGTH(c);
    }
    return out;
}

// A character that may not touch a spoken phrase (ASCII letters, digits, underscore, and the
// two non-ASCII characters that fold to an ASCII letter under case-insensitive matching).
bool isGuardUnit(UChar u) {
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
           u == '_' || u == 0x017F || u == 0x212A;
}

struct TermPair {
    UnicodeString spoken;
    int32_t spokenLength = 0;  // in user-perceived characters
    UnicodeString foldedSpoken;
    UnicodeString canonical;
    std::string canonicalUtf8;
};

// Replaces every whole, case-insensitive occurrence of the phrase; the replacement is literal.
// Returns true when the text changed.
bool replaceWholePhrase(const TermPair& pair, UnicodeString& text, const UnicodeString& folded) {
    const UnicodeString& needle = pair.foldedSpoken;
    const int32_t len = needle.length();
    if (len == 0) return false;
    UnicodeString out;
    int32_t copied = 0;
    int32_t from = 0;
    bool any = false;
    while (from <= text.length() - len) {
        const int32_t pos = folded.indexOf(needle, from);
        if (pos < 0) break;
        const bool leftOk = pos == 0 || !isGuardUnit(text.charAt(pos - 1));
        const bool rightOk = pos + len >= text.length() || !isGuardUnit(text.charAt(pos + len));
        if (!leftOk || !rightOk) {
            from = pos + 1;
            continue;
        }
        out.append(text, copied, pos - copied);
        out.append(pair.canonical);
        copied = pos + len;
        from = copied;
        any = true;
    }
    if (!any) return false;
    out.append(text, copied, text.length() - copied);
    if (out == text) return false;
    text = std::move(out);
    return true;
}

std::vector<TermPair> buildPairs(const std::vector<std::string>& terms) {
    std::vector<TermPair> pairs;
    for (const auto& raw : terms) {
        const UnicodeString term = trimmedU(fromUtf8(repaired(raw)));
        if (characterCount(term) < 3) continue;
        UnicodeString spoken = spokenFormU(term);
        if (spoken.isEmpty()) continue;
        UnicodeString lowered = term;
        lowered.toLower(icu::Locale::getRoot());
        if (spoken == lowered) continue;
        const bool seen = std::any_of(pairs.begin(), pairs.end(), [&](const TermPair& p) {
            return p.spoken == spoken && p.canonical == term;
        });
        if (seen) continue;
        TermPair pair;
        pair.foldedSpoken = foldedU(spoken);
        pair.spokenLength = characterCount(spoken);
        pair.spoken = std::move(spoken);
        pair.canonical = term;
        pair.canonicalUtf8 = toUtf8(term);
        pairs.push_back(std::move(pair));
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const TermPair& a, const TermPair& b) {
        return a.spokenLength > b.spokenLength;
    });
    return pairs;
}

// The caller passes the same term list for utterance after utterance; keep the last one built
// on this thread.
const std::vector<TermPair>& pairsFor(const std::vector<std::string>& terms) {
    thread_local std::vector<std::string> cachedTerms;
    thread_local std::vector<TermPair> cachedPairs;
    thread_local bool valid = false;
    if (!valid || cachedTerms != terms) {
        cachedPairs = buildPairs(terms);
        cachedTerms = terms;
        valid = true;
    }
    return cachedPairs;
}

Analysis normalizeTermsValid(const std::string& text, const std::vector<std::string>& terms) {
    Analysis result;
    const auto& pairs = pairsFor(terms);
    if (pairs.empty()) {
        result.text = text;
        return result;
    }
    UnicodeString current = fromUtf8(text);
    UnicodeString folded = foldedU(current);
    bool changed = false;
    for (const auto& pair : pairs) {
        if (!replaceWholePhrase(pair, current, folded)) continue;
        changed = true;
        folded = foldedU(current);
        const bool listed =
            std::any_of(result.appliedTerms.begin(), result.appliedTerms.end(), [&](const std::string& t) {
                return fromUtf8(t).caseCompare(pair.canonical, U_FOLD_CASE_DEFAULT) == 0;
            });
        if (!listed) result.appliedTerms.push_back(pair.canonicalUtf8);
    }
    result.text = changed ? toUtf8(current) : text;
    return result;
}

// ---- paths ----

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
    if (body.empty() || body.size() > 5) return false;
    std::string lower(body);
    for (auto& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return std::find(kExtensions.begin(), kExtensions.end(), lower) != kExtensions.end();
}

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

// ---- versions ----

const icu::RegexPattern* versionPattern() {
    static const icu::RegexPattern* pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::RegexPattern* p = icu::RegexPattern::compile(
            UnicodeString::fromUTF8("v\\s+([零一二三四五六七八九0-9]+)点([零一二三四五六七八九0-9]+)点([零一二三四五六七八九0-9]+)"),
            0, status);
        if (U_FAILURE(status)) {
            delete p;
            return static_cast<icu::RegexPattern*>(nullptr);
        }
        return p;
    }();
    return pattern;
}

}  // namespace

std::vector<std::string> splitIdentifier(const std::string& word) {
    std::vector<std::string> out;
    for (const auto& part : splitIdentifierU(fromUtf8(repaired(word)))) out.push_back(toUtf8(part));
    return out;
}

std::vector<std::string> spokenForms(const std::string& term) {
    const UnicodeString spoken = spokenFormU(fromUtf8(repaired(term)));
    if (spoken.isEmpty()) return {};
    return {toUtf8(spoken)};
}

Analysis normalizeTerms(const std::string& text, const std::vector<std::string>& terms) {
    return normalizeTermsValid(repaired(text), terms);
}

std::string normalizePaths(const std::string& input) {
    if (input.find(kSlashWord) == std::string::npos && input.find(kDotWord) == std::string::npos) {
        return input;
    }
    const std::string text = repaired(input);
    const auto words = splitWords(text);
    const bool trigger = std::any_of(words.begin(), words.end(), [](std::string_view w) {
        return w == kSlashWord || w == kDotWord;
    });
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
            const auto [body, trailing] = splitTrailingPunctuation(words[next + 1]);
            if (isExtension(body)) {
                path.append(".").append(body).append(trailing);
                out.push_back(std::move(path));
                i = next + 2;
                continue;
            }
        }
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

std::string normalizeVersions(const std::string& input) {
    if (input.find("版本") == std::string::npos && input.find("v ") == std::string::npos) return input;
    const icu::RegexPattern* pattern = versionPattern();
    if (pattern == nullptr) return input;
    const UnicodeString text = fromUtf8(repaired(input));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
    if (U_FAILURE(status) || !m) return input;

    // Built front to back; equivalent to replacing the matches from the last to the first.
    UnicodeString out;
    int32_t copied = 0;
    bool any = false;
    while (m->find(status) && U_SUCCESS(status)) {
        const int32_t start = m->start(status);
        const int32_t end = m->end(status);
        if (U_FAILURE(status)) break;
        out.append(text, copied, start - copied);
        out.append(static_cast<UChar>('v'));
        out.append(digitsOf(m->group(1, status)));
        out.append(static_cast<UChar>('.'));
        out.append(digitsOf(m->group(2, status)));
        out.append(static_cast<UChar>('.'));
        out.append(digitsOf(m->group(3, status)));
        copied = end;
        any = true;
    }
    if (!any) return repaired(input);
    out.append(text, copied, text.length() - copied);
    return toUtf8(out);
}

std::string normalizePorts(const std::string& input) {
    std::size_t from = input.find(kPortWord);
    if (from == std::string::npos) return input;
    const std::string text = repaired(input);
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(text.size());
    from = text.find(kPortWord);
    while (from != std::string::npos) {
        // The words between "端口" and the number may be anything but a digit, so every
        // occurrence stops at the same first digit after it.
        const int32_t gapStart = static_cast<int32_t>(from + kPortWord.size());
        int32_t i = gapStart;
        int32_t digitStart = -1;
        while (i < n) {
            const int32_t at = i;
            UChar32 c;
            U8_NEXT(p, i, n, c);
            if ((c >= '0' && c <= '9') || chineseDigit(c) != 0) {
                digitStart = at;
                break;
            }
        }
        if (digitStart < 0) return text;
        std::string converted;
        int32_t j = digitStart;
        int count = 0;
        while (j < n && count < 5) {
            int32_t k = j;
            UChar32 c;
            U8_NEXT(p, k, n, c);
            const char d = chineseDigit(c);
            if (d == 0) break;
            converted.push_back(d);
            j = k;
            ++count;
        }
        if (count >= 2) {
            std::string out;
            out.reserve(text.size());
            out.append(text, 0, static_cast<std::size_t>(gapStart));
            out.append(text, static_cast<std::size_t>(gapStart), static_cast<std::size_t>(digitStart - gapStart));
            out.append(converted);
            out.append(text, static_cast<std::size_t>(j), std::string::npos);
            return out;
        }
        from = text.find(kPortWord, static_cast<std::size_t>(digitStart));
    }
    return text;
}

Analysis analyze(const std::string& input, const std::vector<std::string>& terms) {
    Analysis result;
    if (input.empty()) return result;
    const std::string text = repaired(input);
    result = normalizeTermsValid(text, terms);
    result.text = normalizePorts(normalizeVersions(normalizePaths(result.text)));
    return result;
}

}  // namespace kh::ProgrammingTextPostProcessor
