#pragma once
// The text as the taggers see it: an array of user-perceived characters (grapheme clusters).
// Each character has its UTF-8 bytes and, when it is a single code point, that code point.
// Run ends of the two numeral classes are computed once so taggers never rescan a run.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kh::itn {

// Stands in cps() for a character made of several code points; it equals no table key.
inline constexpr char32_t kClusterChar = 0x110000;

class CharSeq {
public:
    CharSeq() = default;
    // `utf8` must be valid UTF-8 (ChineseITN sanitises before building one).
    explicit CharSeq(std::string utf8);

    std::size_t size() const { return cps_.size(); }
    bool empty() const { return cps_.empty(); }
    // Code point of character i, or kClusterChar.
    char32_t operator[](std::size_t i) const { return cps_[i]; }
    // Code points of characters [from, to) as one view (one element per character).
    std::u32string_view view(std::size_t from, std::size_t to) const {
        return std::u32string_view(cps_).substr(from, to - from);
    }
    const std::u32string& cps() const { return cps_; }
    // UTF-8 bytes of character i, or of characters [from, to).
    std::string_view text(std::size_t i) const { return text(i, i + 1); }
    std::string_view text(std::size_t from, std::size_t to) const {
        return std::string_view(utf8_).substr(offsets_[from], offsets_[to] - offsets_[from]);
    }
    const std::string& utf8() const { return utf8_; }

    // True when the characters from pos on equal `key` (false when it runs past the end).
    bool matchesAt(std::size_t pos, std::u32string_view key) const {
        return pos <= cps_.size() && cps_.size() - pos >= key.size() &&
               std::u32string_view(cps_).substr(pos, key.size()) == key;
    }
    // End (exclusive) of the longest run from pos of numeral-run characters (the 33 characters
    // 零一二三四五六七八九十百千万亿〇洞拐两幺壹贰叁肆伍陆柒捌玖萬億兩貳); pos when none.
    std::size_t numeralRunEnd(std::size_t pos) const { return pos < size() ? numeralEnd_[pos] : pos; }
    // End of the longest run from pos of digit characters (the 28 keys of digitMap).
    std::size_t digitRunEnd(std::size_t pos) const { return pos < size() ? digitEnd_[pos] : pos; }

private:
    std::string utf8_;
    std::u32string cps_;
    std::vector<std::uint32_t> offsets_;  // size()+1 byte offsets
    std::vector<std::uint32_t> numeralEnd_;
    std::vector<std::uint32_t> digitEnd_;
};

// The UTF-8 form of characters from view(); kClusterChar stands for no code point and is left out.
std::string toUtf8(std::u32string_view s);

}  // namespace kh::itn
