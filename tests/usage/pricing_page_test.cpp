#include "usage/pricing_page.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using namespace pricing_page;

std::string row(const std::string& name, const std::vector<std::string>& cells) {
    std::string out = "<tr><td class=\"n\">" + name + "</td>";
    for (const auto& c : cells)
        out += "<td>" + c + "</td>";
    return out + "</tr>\n";
}

const std::vector<std::string> kSonnet = {"$3 / MTok", "$3.75 / MTok", "$6 / MTok", "$0.30 / MTok",
                                          "$15 / MTok"};

TEST(PricingPageTest, TableRows) {
    const std::string page =
        "<table>" + row("Claude&nbsp;Sonnet&nbsp;4.5", kSonnet) +
        row("Claude Sonnet 3.7", {"$3", "$3.75", "$6", "$0.3", "$15", "$99"}) +
        row("Claude Opus 4.1", {"$15", "$18.75", "$30", "$1.50"}) +             // four amounts
        row("<a>Claude Haiku 4.5</a>", {"$1", "$1.25", "$2", "$0.10", "$5"}) +  // markup in the name
        row("Claude Opus (new)", {"$1", "$1.25", "$2", "$0.10", "$5"}) +        // punctuation
        row("Claude Fable 5", {"$10", "<b>$12.50</b>", "$20", "$1", "$50"}) +   // markup in the run
        row("Claude Haiku 3.5", {"$0.8", "$2", "$1.6", "$0.08", "$4"}) +        // implausible first
        row("Claude Haiku 3.5", {"$0.8", "$1", "$1.6", "$0.08", "$4"}) +
        row("Claude Haiku 3.5", {"$0.9", "$1.125", "$1.8", "$0.09", "$4.5"}) +  // first plausible wins
        row("CLAUDE SONNET 4", {"$3", "$3.75", "$6", "$0.3", "$15"}) +
        row("Claude SONNET 4", {"$4", "$5", "$8", "$0.4", "$20"}) + "</table>";
    const auto prices = parsePricingHTML(page);
    EXPECT_EQ(prices.at("claude-sonnet-4-5"), (ModelPricing{3, 15, 3.75, 6, 0.3}));
    EXPECT_EQ(prices.at("claude-sonnet-3-7"), (ModelPricing{3, 15, 3.75, 6, 0.3}));
    EXPECT_EQ(prices.at("claude-haiku-3-5"), (ModelPricing{0.8, 4, 1, 1.6, 0.08}));
    EXPECT_EQ(prices.at("claude-sonnet-4"), (ModelPricing{4, 20, 5, 8, 0.4}));  // same key, later row
    EXPECT_FALSE(prices.count("claude-opus-(new)"));
    // Not in a table row, but the display name and id passes look near the names: Haiku 4.5 has
    // its five amounts right after it; Opus 4.1 has four and then the Fable row's amounts.
    EXPECT_EQ(prices.at("claude-haiku-4-5"), (ModelPricing{1, 5, 1.25, 2, 0.1}));
    // Without the blank replacement the first row's name holds "&" and ";" and is no row.
    EXPECT_EQ(extractTableRows(page).front().first, "Claude Sonnet 3.7");
    EXPECT_TRUE(parsePricingHTML("").empty());
    EXPECT_TRUE(parsePricingHTML("<td>Claude Opus 4</td> no prices at all").empty());
}

TEST(PricingPageTest, DollarNumbers) {
    EXPECT_EQ(extractDollarNumbers("$3 $ 3.75 $\n6 $1,250 $.5 $7. $0.30"),
              (std::vector<double>{3, 3.75, 6, 1, 7, 0.3}));
    EXPECT_TRUE(extractDollarNumbers("no money $ here").empty());
    // Typeset pages put a no-break, thin or narrow no-break space after the sign.
    const struct {
        const char* text;
        std::vector<double> amounts;
    } spaced[] = {
        {"$\u00A03 / MTok", {3}},
        {"$\u20093.75", {3.75}},
        {"$\u202F0.30", {0.3}},
        {"$\u00A0\u2009 6", {6}},
        {"$\u00A0", {}},
        {"$\u200B3", {}},  // a zero-width space is no white space
        {"$\u00A0x $\u202F15", {15}},
    };
    for (const auto& c : spaced)
        EXPECT_EQ(extractDollarNumbers(c.text), c.amounts) << c.text;
}

// A table row whose amounts carry a no-break space after the sign gives its prices.
TEST(PricingPageTest, RowWithSpacedAmounts) {
    for (const char* space : {"\u00A0", "\u2009", "\u202F"}) {
        const std::string s = space;
        const std::string row = "<tr><td>Claude Sonnet 4.5</td><td>$" + s + "3 / MTok</td><td>$" + s +
                                "3.75 / MTok</td><td>$" + s + "6 / MTok</td><td>$" + s +
                                "0.30 / MTok</td><td>$" + s + "15 / MTok</td></tr>";
        const auto prices = parsePricingHTML(row);
        ASSERT_EQ(prices.count("claude-sonnet-4-5"), 1u) << row;
        EXPECT_EQ(prices.at("claude-sonnet-4-5"), (ModelPricing{3, 15, 3.75, 6, 0.3}));
    }
}

TEST(PricingPageTest, SanityCheck) {
    const struct {
        ModelPricing p;
        bool ok;
    } cases[] = {
        {{10, 50, 13.75, 0, 1}, true},  // 10 % off exactly
        {{10, 50, 14, 0, 1}, false},    // 12 %
        {{0.005, 1, 0.00625, 0, 0.0006}, true},
        {{0.005, 1, 0.00625, 0, 0.00061}, false},
        {{0, 1, 0, 0, 0}, false},
        {{1, 0, 1.25, 0, 0.1}, false},
        {{1, 999, 1.25, 123, 0.1}, true},  // 1-hour write and output size are not judged
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanityCheck(c.p), c.ok) << c.p.input << " " << c.p.cacheWrite5m;
}

TEST(PricingPageTest, NeighbourhoodTakesTheFirstOccurrence) {
    const std::string menu = "<nav>Claude Opus 4.1 | Claude Opus 4</nav>";
    const std::string prices = " $15 $18.75 $30 $1.50 $75";
    EXPECT_FALSE(tryExtractFromNeighborhood(menu + std::string(2100, 'x') + "Claude Opus 4.1" + prices,
                                            "Claude Opus 4.1"));
    // "Claude Opus 4" is found inside "Claude Opus 4.1": the window starts at ".1 …".
    EXPECT_EQ(tryExtractFromNeighborhood("Claude Opus 4.1" + prices, "Claude Opus 4"),
              (ModelPricing{15, 75, 18.75, 30, 1.5}));
    // The window counts characters, not bytes: 1,970 Chinese characters still leave room.
    std::string wide;
    for (int i = 0; i < 1970; ++i)
        wide += "中";
    EXPECT_TRUE(tryExtractFromNeighborhood("claude-opus-4" + wide + prices, "claude-opus-4"));
    EXPECT_FALSE(
        tryExtractFromNeighborhood("claude-opus-4" + wide + std::string(10, 'x') + prices, "claude-opus-4"));
    EXPECT_FALSE(tryExtractFromNeighborhood("no needle", "claude-opus-4"));
}

}  // namespace
}  // namespace kh
