#include "ui/settings_pages/settings_page_rules.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <set>

#include "recognition_boost/text_units.h"

namespace kh::settings_pages {

namespace {

// The hotword parser cuts the text at whole user-perceived characters: in a list (the text holds
// a line break or a comma somewhere) at line breaks and commas, otherwise at white space. The
// scanner below finds the same cuts one code point at a time, so the count can stop at its limit
// without splitting the rest of a long text into characters.
enum class Mode { list, white };

bool isLineBreakCp(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
bool isCommaCp(char32_t c) {
    return c == U',' || c == U'\uFF0C';
}
int breakClass(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
}
bool isControlClass(int k) {
    return k == U_GCB_CONTROL || k == U_GCB_CR || k == U_GCB_LF;
}
bool extendsPrevious(int k) {
    return k == U_GCB_EXTEND || k == U_GCB_ZWJ || k == U_GCB_SPACING_MARK;
}

struct Scanner {
    std::string_view text;
    Mode mode;
    bool sawCut = false;

    char32_t next(std::size_t& i) const {
        UChar32 c = 0;
        auto pos = static_cast<std::int32_t>(i);
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), pos,
                static_cast<std::int32_t>(text.size()), c);
        i = static_cast<std::size_t>(pos);
        return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
    }

    // Calls piece(text) for every piece between cuts; piece returns false to stop.
    template <class Fn>
    void run(Fn&& piece) {
        std::size_t pieceStart = 0;
        std::size_t i = 0;
        bool prevPrepend = false;
        while (i < text.size()) {
            const std::size_t start = i;
            const char32_t c = next(i);
            const int cls = breakClass(c);
            bool cut = mode == Mode::list ? (isLineBreakCp(c) || isCommaCp(c))
                                          : u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
            const bool control = isControlClass(cls);
            if (cut && !control && prevPrepend) cut = false;  // joined to the character before
            if (cut) {
                std::size_t end = i;
                if (control) {
                    if (c == U'\r' && end < text.size() && text[end] == '\n') ++end;
                } else {
                    std::size_t j = end;
                    while (j < text.size()) {
                        std::size_t k = j;
                        if (!extendsPrevious(breakClass(next(k)))) break;
                        j = k;
                    }
                    // A comma with marks on it is another character than the comma.
                    if (mode == Mode::list && j != end && isCommaCp(c)) cut = false;
                    end = j;
                }
                if (cut) {
                    sawCut = true;
                    if (!piece(text.substr(pieceStart, start - pieceStart))) return;
                    pieceStart = end;
                    i = end;
                    prevPrepend = false;
                    continue;
                }
            }
            prevPrepend = cls == U_GCB_PREPEND;
        }
        piece(text.substr(pieceStart));
    }
};

// The characters of a piece when it has 2 to 64 of them; empty otherwise. A long piece is judged
// by a prefix first, so a text without cuts is never split into characters whole.
std::vector<std::string> shortPieceCharacters(const std::string& t) {
    constexpr std::size_t kPrefix = 66 * 8;
    if (t.size() > kPrefix) {
        // A cut inside the prefix's last character can add one character, never more.
        if (rb_text::graphemes(std::string_view(t).substr(0, kPrefix)).size() >= 66) return {};
    }
    auto g = rb_text::graphemes(t);
    if (g.size() < 2 || g.size() > 64) return {};
    return g;
}

}  // namespace

int countHotwords(std::string_view text, int limit) {
    if (limit < 1) return 0;
    Scanner probe{text, Mode::list};
    probe.run([](std::string_view) { return false; });
    const bool isList = probe.sawCut;
    int count = 0;
    std::set<std::string> seen;
    Scanner{text, isList ? Mode::list : Mode::white}.run([&](std::string_view piece) {
        const std::string t = rb_text::trimWhiteSpaceProperty(piece);
        const auto g = shortPieceCharacters(t);
        if (g.empty()) return true;
        bool letter = false;
        for (const auto& ch : g)
            if (rb_text::isLetter(ch)) {
                letter = true;
                break;
            }
        if (!letter) return true;
        if (!seen.insert(rb_text::lower(t)).second) return true;
        return ++count < limit;
    });
    return count;
}

}  // namespace kh::settings_pages
