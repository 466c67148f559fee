// Project terms: "use state" becomes useState when useState is one of the caller's terms.

#include "textnorm/programming_text.h"
#include "textnorm/programming_text_internal.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace kh::ProgrammingTextPostProcessor {
namespace detail {
namespace {

bool isUpper(UChar32 c) {
    return u_isUUppercase(c);
}
bool isLower(UChar32 c) {
    return u_isULowercase(c);
}
// Tests the Unicode numeric type instead of the decimal digits alone, so characters such as 三 or ½
// count as numbers as well.
bool isNumber(UChar32 c) {
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Cuts an identifier at its case changes and keeps the case of the parts. There are two cutting
// rules: an uppercase letter after a lowercase letter or number, and the last capital of a run
// when a lowercase letter follows. So parseHTTPResponse gives parse, HTTP, Response, and
// utf8Decoder gives utf8, Decoder. A number never starts a part by itself, and an empty word gives
// no parts.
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
        // The look-ahead leaves the last capital of a run to the next part: in HTTPServer the cut
        // falls before S, not before e.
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

// These characters are dropped from the spoken form, so "node.js" and "node-js" are both spoken
// "node js".
bool isTermSeparator(UChar32 c) {
    return c == '.' || c == '_' || c == '/' || c == '-' || c == '+';
}

// The spoken form of a term ("useState" -> "use state"), or an empty string when it has none.
UnicodeString spokenFormU(const UnicodeString& term) {
    // Separator runs become one space, then split at whitespace.
    std::vector<UnicodeString> pieces;
    UnicodeString piece;
    for (int32_t i = 0; i < term.length();) {
        const UChar32 c = term.char32At(i);
        i += U16_LENGTH(c);
        if (isTermSeparator(c) || u_isUWhiteSpace(c)) {
            // Empty pieces are skipped, so leading, trailing and repeated separators add no extra
            // spaces.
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
    // A term of one part, such as React, is spoken as it is written, so there is nothing to join
    // and the empty result tells buildPairs to skip it.
    if (parts.size() < 2) return {};
    UnicodeString joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined.append(static_cast<UChar>(' '));
        joined.append(parts[i]);
    }
    return joined;
}

// Trims by code point, stepping by UTF-16 length so that a surrogate pair is never split.
UnicodeString trimmedU(const UnicodeString& s) {
    int32_t start = 0;
    int32_t end = s.length();
    while (start < end) {
        const UChar32 c = s.char32At(start);
        if (!u_isUWhiteSpace(c)) break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        // When end - 1 falls on a trail surrogate, char32At returns the whole code point, so
        // subtracting its length lands on the lead.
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
        // A carriage return leaves the quick path because CR followed by LF is a single grapheme
        // cluster, while the quick path would count two.
        if (u >= 0x300 || u == '\r') {
            simple = false;
            break;
        }
    }
    if (simple) return s.length();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the code point count stands in; it can exceed the cluster count,
    // for example 2 for e followed by U+0301.
    if (U_FAILURE(status) || !it) return s.countChar32();
    it->setText(s);
    int32_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE)
        ++count;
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
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
           u == 0x017F || u == 0x212A;
}

// One rewrite rule, made by buildPairs. The folded phrase is what gets searched for, the canonical
// term is what gets written, and the UTF-8 copy spares a conversion when the term is reported.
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
            // Moving on by one unit instead of the whole phrase keeps an overlapping later match
            // within reach.
            from = pos + 1;
            continue;
        }
        out.append(text, copied, pos - copied);
        out.append(pair.canonical);
        // Everything before this position in the original text is now in the output, either copied
        // or replaced.
        copied = pos + len;
        from = copied;
        any = true;
    }
    if (!any) return false;
    out.append(text, copied, text.length() - copied);
    // A replacement can reproduce the very text it replaced; reporting no change then keeps the
    // term out of the applied list.
    if (out == text) return false;
    text = std::move(out);
    return true;
}

// Turns the caller's terms into rules, longest spoken form first. Terms shorter than three
// characters, or without a spoken form of their own, give no rule. Two terms with the same spoken
// form, such as useState and use_state, both stay in the list.
std::vector<TermPair> buildPairs(const std::vector<std::string>& terms) {
    std::vector<TermPair> pairs;
    for (const auto& raw : terms) {
        const UnicodeString term = trimmedU(fromUtf8(repaired(raw)));
        if (characterCount(term) < 3) continue;
        UnicodeString spoken = spokenFormU(term);
        if (spoken.isEmpty()) continue;
        UnicodeString lowered = term;
        lowered.toLower(icu::Locale::getRoot());
        // A term like "Use State" already equals its spoken form apart from case, so a rule for it
        // would only change capitals.
        if (spoken == lowered) continue;
        const bool seen = std::any_of(pairs.begin(), pairs.end(), [&](const TermPair& p) {
            return p.spoken == spoken && p.canonical == term;
        });
        if (seen) continue;
        TermPair pair;
        // The folded copy and the length must be taken before spoken is moved into the pair.
        pair.foldedSpoken = foldedU(spoken);
        pair.spokenLength = characterCount(spoken);
        pair.spoken = std::move(spoken);
        pair.canonical = term;
        pair.canonicalUtf8 = toUtf8(term);
        pairs.push_back(std::move(pair));
    }
    // With useState and useStateHook listed, "use state hook" (14 characters) must be tried before
    // "use state" (9), or the shorter rule would consume its first two words. The stable sort lets
    // the caller's order decide between equal lengths.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const TermPair& a, const TermPair& b) { return a.spokenLength > b.spokenLength; });
    return pairs;
}

// The caller passes the same term list for utterance after utterance; keep the last one built
// on this thread.
const std::vector<TermPair>& pairsFor(const std::vector<std::string>& terms) {
    thread_local std::vector<std::string> cachedTerms;
    thread_local std::vector<TermPair> cachedPairs;
    thread_local bool valid = false;
    if (!valid || cachedTerms != terms) {
        // The pairs are built before the key is replaced, so an exception while building leaves
        // the old list with its old pairs.
        cachedPairs = buildPairs(terms);
        cachedTerms = terms;
        valid = true;
    }
    return cachedPairs;
}

}  // namespace

// Applies the rules one after another, each on the result of the ones before. The caller must pass
// valid UTF-8; analyze repairs it first.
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
        // A replacement usually changes the length, so the old folded text no longer lines up with
        // the new one and has to be rebuilt before the next rule.
        folded = foldedU(current);
        // Terms that differ only in case are reported once, in the spelling that was applied
        // first.
        const bool listed =
            std::any_of(result.appliedTerms.begin(), result.appliedTerms.end(), [&](const std::string& t) {
                return fromUtf8(t).caseCompare(pair.canonical, U_FOLD_CASE_DEFAULT) == 0;
            });
        if (!listed) result.appliedTerms.push_back(pair.canonicalUtf8);
    }
    result.text = changed ? toUtf8(current) : text;
    return result;
}

}  // namespace detail

using namespace detail;

// Keeps the case of each part: "useState" gives "use" and "State".
std::vector<std::string> splitIdentifier(const std::string& word) {
    std::vector<std::string> out;
    for (const auto& part : splitIdentifierU(fromUtf8(repaired(word))))
        out.push_back(toUtf8(part));
    return out;
}

// Returns one form or none; a single-part term gives an empty list.
std::vector<std::string> spokenForms(const std::string& term) {
    const UnicodeString spoken = spokenFormU(fromUtf8(repaired(term)));
    if (spoken.isEmpty()) return {};
    return {toUtf8(spoken)};
}

}  // namespace kh::ProgrammingTextPostProcessor
