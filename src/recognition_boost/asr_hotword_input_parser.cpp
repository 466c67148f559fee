/*
 * Turns free text into a capped list of hotwords. The text is split into graphemes, cut into
 * pieces by one of two separator rules, and the pieces are then trimmed, filtered and stripped of
 * duplicates in input order. The limit counts accepted words, so rejected pieces do not use it up.
 */
#include "recognition_boost/asr_hotword_input_parser.h"

#include <algorithm>
#include <set>

#include "recognition_boost/text_units.h"

namespace kh {

namespace {

bool isLineBreak(const std::string& ch) {
    const char32_t cp = rb_text::firstCodePoint(ch);
    return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

std::vector<std::string> ASRHotwordInputParser::parse(std::string_view input, long limit) {
    if (limit < 1) return {};
    const auto chars = rb_text::graphemes(input);
    // One comma or line break switches the whole text to list mode, where spaces stay inside an
    // entry: "New York, Rome" gives "New York" and "Rome", while "New York" alone gives "New" and
    // "York".
    const bool isList = std::any_of(chars.begin(), chars.end(), [](const std::string& c) {
        return isLineBreak(c) || c == "," || c == "，";
    });
    std::vector<std::string> pieces;
    std::string cur;
    for (const auto& c : chars) {
        const bool cut = isList ? (isLineBreak(c) || c == "," || c == "，") : rb_text::isWhite(c);
        if (cut) {
            if (!cur.empty()) pieces.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) pieces.push_back(std::move(cur));

    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& piece : pieces) {
        const std::string t = rb_text::trimWhiteSpaceProperty(piece);
        const auto g = rb_text::graphemes(t);
        if (g.size() < 2 || g.size() > 64) continue;
        if (std::none_of(g.begin(), g.end(), [](const std::string& c) { return rb_text::isLetter(c); }))
            continue;
        // Compared in lower case, first spelling kept: "Qt, QT" gives "Qt".
        if (!seen.insert(rb_text::lower(t)).second) continue;
        out.push_back(t);
        if (static_cast<long>(out.size()) >= limit) break;
    }
    return out;
}

}  // namespace kh
