/*
 * Extracts model prices from the HTML of a pricing page by plain text scanning, without building a
 * document tree. Table rows are read first, since there name and prices stand together; models
 * still missing are then looked for by display name and finally by API id, taking the dollar
 * amounts that follow. Both ways map the first five amounts by column position and pass them
 * through the same plausibility check, which is what keeps unrelated numbers out. The scanners
 * work on byte offsets in text that has been made valid UTF-8 beforehand.
 */
#include "usage/pricing_page.h"

#include "base/text_utf8.h"
#include "usage/transcript_files.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <set>

namespace kh::pricing_page {

namespace {

constexpr std::size_t kNeighbourhoodCharacters = 2000;

// The end of the white space that starts at `at`: any Unicode white space, so also the no-break
// and thin spaces that typeset pages put between "$" and the amount.
std::size_t skipWhiteSpace(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        std::size_t next = at;
        if (!u_isUWhiteSpace(static_cast<UChar32>(utf8::decodeNext(text, next)))) break;
        at = next;
    }
    return at;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '.' || c == ' ';
}

// Needs at least five values, which both callers check. The page order 5, 6.25, 10, 0.5, 25
// becomes input 5, output 25, writes 6.25 and 10, read 0.5.
ModelPricing fromColumns(const std::vector<double>& v) {
    // Page column order: input, 5-minute cache write, 1-hour cache write, cache read, output.
    return ModelPricing{v[0], v[4], v[1], v[2], v[3]};
}

// "<td" then anything up to the first ">": the end of the opening tag, or npos.
std::size_t openingCell(std::string_view text, std::size_t at) {
    if (text.compare(at, 3, "<td") != 0) return std::string_view::npos;
    const std::size_t close = text.find('>', at + 3);
    return close == std::string_view::npos ? close : close + 1;
}

// One markup-free cell "<td…>text</td>" at `at`; its end, or npos.
std::size_t plainCell(std::string_view text, std::size_t at) {
    const std::size_t body = openingCell(text, at);
    if (body == std::string_view::npos) return body;
    // The first "<" after the opening tag must begin "</td>", so a cell with a link or other tag
    // inside does not count as plain.
    const std::size_t lt = text.find('<', body);
    if (lt == std::string_view::npos || text.compare(lt, 5, "</td>") != 0) return std::string_view::npos;
    return lt + 5;
}

}  // namespace

bool sanityCheck(const ModelPricing& p) {
    if (!(p.input > 0) || !(p.output > 0)) return false;
    const double e = p.input * 1.25;
    if (std::fabs(p.cacheWrite5m - e) / e > 0.1) return false;
    const double r = p.input * 0.1;
    // The floor keeps the relative error from being divided by a tiny number when the input price
    // is very low.
    const double d = r <= 0.001 ? 0.001 : r;
    if (std::fabs(p.cacheRead - r) / d > 0.1) return false;
    return true;
}

std::vector<double> extractDollarNumbers(std::string_view text) {
    std::vector<double> out;
    for (std::size_t i = text.find('$'); i != std::string_view::npos; i = text.find('$', i + 1)) {
        std::size_t j = skipWhiteSpace(text, i + 1);
        const std::size_t start = j;
        while (j < text.size() && isDigit(text[j]))
            ++j;
        if (j == start) continue;
        // A point belongs to the number only when a digit follows, so "$5." at the end of a
        // sentence gives 5 and "$6.25" gives 6.25.
        if (j + 1 < text.size() && text[j] == '.' && isDigit(text[j + 1])) {
            j += 2;
            while (j < text.size() && isDigit(text[j]))
                ++j;
        }
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data() + start, text.data() + j, value);
        if (ec == std::errc() && end == text.data() + j && std::isfinite(value)) out.push_back(value);
        i = j - 1;
    }
    return out;
}

std::vector<std::pair<std::string, ModelPricing>> extractTableRows(std::string_view text) {
    std::vector<std::pair<std::string, ModelPricing>> rows;
    std::set<std::string> accepted;
    std::size_t pos = 0;
    while ((pos = text.find("<td", pos)) != std::string_view::npos) {
        const std::size_t nameStart = openingCell(text, pos);
        std::size_t nameEnd = std::string_view::npos;
        if (nameStart != std::string_view::npos && text.compare(nameStart, 7, "Claude ") == 0) {
            std::size_t j = nameStart + 7;
            while (j < text.size() && isNameChar(text[j]))
                ++j;
            // The name must fill the whole cell and have at least one character after "Claude "; a
            // bracket or tag ends the scan early and the cell is passed over.
            if (j > nameStart + 7 && text.compare(j, 5, "</td>") == 0) nameEnd = j;
        }
        if (nameEnd == std::string_view::npos) {
            ++pos;
            continue;
        }
        std::size_t runEnd = nameEnd + 5;
        int cells = 0;
        // Extends the run while plain cells follow each other directly; even white space between
        // "</td>" and "<td" ends it.
        for (std::size_t next; (next = plainCell(text, runEnd)) != std::string_view::npos; runEnd = next)
            ++cells;
        // Counts cells, not prices: a cell may hold two amounts, so the need for five is tested
        // separately below.
        if (cells < 4) {
            ++pos;
            continue;
        }
        const std::string name = utf8::trim(text.substr(nameStart, nameEnd - nameStart));
        pos = runEnd;  // matches do not overlap
        // Only names whose row passed all checks are in the set, so the first good row wins and a
        // refused one leaves later rows a chance.
        if (accepted.count(name)) continue;
        const auto amounts = extractDollarNumbers(text.substr(nameEnd + 5, runEnd - nameEnd - 5));
        if (amounts.size() < 5) continue;
        const ModelPricing prices = fromColumns(amounts);
        if (!sanityCheck(prices)) continue;
        accepted.insert(name);
        rows.emplace_back(name, prices);
    }
    return rows;
}

// Looks only at the first occurrence of `needle` and at the text after it. The window is counted
// in graphemes, so it never ends inside a character.
std::optional<ModelPricing> tryExtractFromNeighborhood(std::string_view text, std::string_view needle) {
    const std::size_t at = text.find(needle);
    if (needle.empty() || at == std::string_view::npos) return std::nullopt;
    const std::string window =
        utf8::firstGraphemes(std::string(text.substr(at + needle.size())), kNeighbourhoodCharacters);
    const auto amounts = extractDollarNumbers(window);
    if (amounts.size() < 5) return std::nullopt;
    const ModelPricing prices = fromColumns(amounts);
    if (!sanityCheck(prices)) return std::nullopt;
    return prices;
}

std::map<std::string, ModelPricing> parsePricingHTML(std::string_view html) {
    // Entities become plain spaces before any scanning, so "$&nbsp;5" is read as 5 and names match
    // across them.
    const std::string text = utf8::replaceAll(utf8::sanitize(html), "&nbsp;", " ");
    const PricingCatalog defaults = PricingCatalog::bundledDefaults();
    std::map<std::string, ModelPricing> result;
    for (const auto& [name, prices] : extractTableRows(text)) {
        std::string key;
        // Builds the API id from the name in the cell: "Claude Opus 4.8" becomes
        // "claude-opus-4-8". Models unknown to the defaults can thus enter the result, but only
        // through a table row.
        for (char c : name)
            key += c == '.' || c == ' ' ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
        result[key] = prices;
    }
    // The two searches below fill gaps only; a price taken from a table row is not replaced by one
    // found in running text.
    for (const auto& [displayName, id] : defaults.displayNameToApiId)
        if (!result.count(id))
            if (auto prices = tryExtractFromNeighborhood(text, displayName)) result[id] = *prices;
    for (const auto& [id, unused] : defaults.models)
        if (!result.count(id))
            if (auto prices = tryExtractFromNeighborhood(text, id)) result[id] = *prices;
    return result;
}

}  // namespace kh::pricing_page
