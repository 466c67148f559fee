/*
 * Pins down the JSON helpers: strict decoding under byte and depth limits, typed field lookup, and
 * writing values back as text. Decoding hands back a value or an error, and the table tests check
 * that exactly one of them is present. The lookup tests expect an empty optional or a null pointer
 * for a field of the wrong type, not a conversion. The last tests cover what reaches logs and
 * output: error texts free of input, and encoding that refuses values JSON cannot express.
 */
#include "base/json_util.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

struct DecodeCase {
    // Becomes the suffix of the generated test name, so it must be unique in its table and hold
    // only letters, digits and underscores.
    const char* name;
    // A std::string rather than a char pointer, because the "nul" row carries a zero byte that
    // would otherwise end the text early.
    std::string text;
    bool ok;
};

class JsonDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(JsonDecode, AcceptsOnlyOneStrictValue) {
    auto r = json::decode(GetParam().text);
    EXPECT_EQ(r.value.has_value(), GetParam().ok) << GetParam().text;
    EXPECT_EQ(r.error.empty(), GetParam().ok) << r.error;
}

// The two nested rows lie on either side of the default depth limit: 500 arrays decode, while
// 100,000 must give an ordinary error rather than exhaust the stack.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonDecode,
    ::testing::Values(
        DecodeCase{"object", R"({"a":1,"b":[true,null,"x"]})", true}, DecodeCase{"array", "[1,2]", true},
        DecodeCase{"scalar", "\"s\"", true}, DecodeCase{"surroundingSpace", " \n{\"a\":1}\t ", true},
        DecodeCase{"unicodeEscape", R"({"a":"\u4e2d\ud83d\ude00"})", true},
        DecodeCase{"trailingGarbage", R"({"a":1} x)", false},
        DecodeCase{"twoValues", R"({"a":1}{"b":2})", false}, DecodeCase{"empty", "", false},
        DecodeCase{"onlySpace", "   ", false}, DecodeCase{"singleQuotes", "{'a':1}", false},
        DecodeCase{"trailingComma", R"({"a":1,})", false}, DecodeCase{"lineComment", "// c\n{}", false},
        DecodeCase{"blockComment", "[1] /* c */", false}, DecodeCase{"nan", "[NaN]", false},
        DecodeCase{"invalidUtf8", "[\"\xFF\"]", false}, DecodeCase{"loneSurrogate", R"(["\ud800"])", false},
        DecodeCase{"truncated", R"({"a":[1,2)", false}, DecodeCase{"nul", std::string("{}\0", 3), false},
        DecodeCase{"nested500", std::string(500, '[') + std::string(500, ']'), true},
        DecodeCase{"nested100k", std::string(100'000, '[') + std::string(100'000, ']'), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Json, SizeLimitIsInclusive) {
    const std::string text = R"({"a":"12345"})";  // 13 bytes
    EXPECT_TRUE(json::decode(text, 13).value);
    // One byte less than the text is long, so this is the smallest change that must flip the
    // result.
    auto r = json::decode(text, 12);
    EXPECT_FALSE(r.value);
    EXPECT_NE(r.error.find("too large"), std::string::npos);
}

// Builds arrays inside one another with nothing in the innermost: 3 levels give [[[]]].
std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

struct DepthCase {
    const char* name;
    std::string text;
    std::size_t maxDepth;
    bool ok;
};

class JsonDepth : public ::testing::TestWithParam<DepthCase> {};

// Both container kinds count, scalars inside the deepest container do not, and the limit is
// checked on the way in, so a deep value in a later member is caught as well as the first one.
TEST_P(JsonDepth, NestingIsBoundedByTheGivenDepth) {
    const auto& c = GetParam();
    const auto r = json::decode(c.text, json::kDefaultMaxBytes, c.maxDepth);
    EXPECT_EQ(r.value.has_value(), c.ok) << c.text;
    if (!c.ok) {
        EXPECT_EQ(r.error, "nested too deeply");
    }
    // The wrapping object adds one level, so the limit rises by one and the verdict must stay the
    // same. For "[]" with limit 0, the wrapped text has two levels against a limit of 1 and is
    // still refused.
    const auto o = json::decodeObject("{\"k\":" + c.text + "}", json::kDefaultMaxBytes, c.maxDepth + 1);
    EXPECT_EQ(o.value.has_value(), c.ok) << o.error;
}

// Worked depths: atThree opens object, object, array, which is 3. laterMemberOver reaches only 2
// in its first member, but its second goes outer array, object, array, object, which is 4 against
// a limit of 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonDepth,
    ::testing::Values(DepthCase{"scalarAtZero", "1", 0, true}, DepthCase{"arrayOverZero", "[]", 0, false},
                      DepthCase{"atThree", R"({"a":{"b":[1,"x",null]}})", 3, true},
                      DepthCase{"overThree", R"({"a":{"b":[[1]]}})", 3, false},
                      DepthCase{"laterMemberOver", R"([[1],{"a":[{}]}])", 3, false},
                      DepthCase{"at64", nested(64), 64, true}, DepthCase{"over64", nested(65), 64, false},
                      DepthCase{"defaultAt", nested(json::kDefaultMaxDepth), json::kDefaultMaxDepth, true},
                      DepthCase{"defaultOver", nested(json::kDefaultMaxDepth + 1), json::kDefaultMaxDepth,
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

// The table rows built from kDefaultMaxDepth move along with that constant; the literal 512 and
// 513 here make a changed default show up as a failure.
TEST(Json, DefaultDepthIsUnchanged) {
    EXPECT_TRUE(json::decode(nested(512)).value);
    EXPECT_FALSE(json::decode(nested(513)).value);
}

TEST(Json, DecodeObjectWantsAnObject) {
    EXPECT_TRUE(json::decodeObject("{}").value);
    // Each text is valid JSON, so it is the type of the top-level value that has to cause the
    // refusal and its error message.
    for (const char* text : {"[]", "1", "\"x\"", "null", "true"}) {
        auto r = json::decodeObject(text);
        EXPECT_FALSE(r.value) << text;
        EXPECT_FALSE(r.error.empty());
    }
    EXPECT_FALSE(json::decodeObject("{} {}").value);
}

TEST(Json, TypedFieldAccess) {
    // The value of "u" is 2^64 - 1, beyond a signed 64-bit integer, which is why getInt must give
    // nothing for it instead of a wrapped negative number.
    const json::Json obj = json::Json::parse(
        R"({"s":"text","b":true,"i":-5,"u":18446744073709551615,"f":1.5,"whole":2.0,"o":{"k":1},"a":[1],"n":null})");
    EXPECT_EQ(json::getString(obj, "s"), "text");
    EXPECT_EQ(json::getString(obj, "i"), std::nullopt);
    EXPECT_EQ(json::getBool(obj, "b"), true);
    EXPECT_EQ(json::getBool(obj, "s"), std::nullopt);
    EXPECT_EQ(json::getInt(obj, "i"), -5);
    EXPECT_EQ(json::getInt(obj, "f"), std::nullopt);
    EXPECT_EQ(json::getInt(obj, "whole"), std::nullopt);  // a float stays a float
    EXPECT_EQ(json::getInt(obj, "u"), std::nullopt);      // does not fit
    // getNumber accepts integers as well as floats, whereas getInt does not accept a float even
    // when it is whole. A boolean counts as neither.
    EXPECT_EQ(json::getNumber(obj, "i"), -5.0);
    EXPECT_EQ(json::getNumber(obj, "f"), 1.5);
    EXPECT_EQ(json::getNumber(obj, "b"), std::nullopt);
    ASSERT_NE(json::getObject(obj, "o"), nullptr);
    EXPECT_EQ(json::getObject(obj, "a"), nullptr);
    ASSERT_NE(json::getArray(obj, "a"), nullptr);
    EXPECT_EQ(json::getArray(obj, "o"), nullptr);
    EXPECT_EQ(json::getString(obj, "missing"), std::nullopt);
    EXPECT_EQ(json::getString(obj, "n"), std::nullopt);
    EXPECT_EQ(json::getString(json::Json::array({1}), "s"), std::nullopt);  // not an object
}

TEST(Json, DumpReplacesInvalidUtf8InsteadOfThrowing) {
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the b would become part of the escape.
    json::Json v = {{"k", std::string("a\xFF"
                                      "b")}};
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character, standing in for the single
    // bad byte while its neighbours stay.
    EXPECT_EQ(json::dump(v),
              "{\"k\":\"a\xEF\xBF\xBD"
              "b\"}");
    EXPECT_EQ(json::dump(json::Json{{"a", 1}}, 2), "{\n  \"a\": 1\n}");
}

// A decode error is logged by its callers: it tells the kind and the position, never the text.
TEST(Json, DecodeErrorsNeverQuoteTheInput) {
    const std::string secret = "sk-live-0123456789abcdef";
    // The inputs fail in different places: a bare word, an unterminated string, a number too large
    // for a double, a cut-off unicode escape and a raw control character. Each could lead a parser
    // to echo the token it was reading.
    const std::vector<std::string> texts = {
        secret,    "{\"k\": " + secret + "}", "{\"k\": \"" + secret,           "[1e99999" + secret + "]",
        "1e99999", "\"" + secret + "\\u12",   "{\"k\":\"" + secret + "\x01\"}"};
    for (const std::string& text : texts) {
        const auto r = json::decode(text);
        ASSERT_FALSE(r.value) << text;
        EXPECT_EQ(r.error.find("sk-live"), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find("1e99999"), std::string::npos) << r.error;
        // No single quote may appear at all, which also catches a quoted fragment too short to
        // match the searches above.
        EXPECT_EQ(r.error.find('\''), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("at byte "), std::string::npos) << r.error;
        EXPECT_LT(r.error.size(), 160u) << r.error;
    }
    EXPECT_NE(json::decode("{\"a\": tru}").error.find("syntax error"), std::string::npos);
}

TEST(Json, EncodeFailsInsteadOfWritingSomethingThatIsNotJson) {
    json::Json v = {{"ok", 1}};
    EXPECT_EQ(json::encode(v), "{\"ok\":1}");
    // A discarded value is the library's marker for a rejected parse result and has no JSON form.
    // One such member makes the whole encode fail, though "ok" alone encoded before; the array
    // below shows the same for elements.
    v["broken"] = json::Json(json::Json::value_t::discarded);
    EXPECT_EQ(json::encode(v), std::nullopt);
    EXPECT_EQ(json::encode(json::Json::array({1, json::Json(json::Json::value_t::discarded)})), std::nullopt);
    EXPECT_EQ(json::dump(v), "");
}

}  // namespace
}  // namespace kh
