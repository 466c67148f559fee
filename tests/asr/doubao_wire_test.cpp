// Frames the client builds (exact bytes) and the reading of server frames.

#include "asr/doubao_wire.h"
#include "asr/gzip_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

namespace kh::doubao {
namespace {

// Takes ints so that values such as 0xFF can stand in a braced list without a narrowing error, and
// appends them one by one so that zero bytes stay part of the string instead of ending it.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

// Puts the most significant byte first: 0x80000001 becomes 80 00 00 01. The mask drops whatever
// lies above the low eight bits of each shifted value.
std::string be32(std::uint32_t v) {
    return bytes({int(v >> 24) & 0xFF, int(v >> 16) & 0xFF, int(v >> 8) & 0xFF, int(v) & 0xFF});
}

// gzip reader of zlib itself (checks CRC and length), independent of the code under test.
std::string zlibGunzip(const std::string& in) {
    z_stream zs{};
    inflateInit2(&zs, 31);
    std::string out(1u << 20, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH asks for the whole stream in one call, which works only while the output fits in
    // the 1 MiB buffer. Longer output does not reach Z_STREAM_END and fails the check below.
    const int rc = inflate(&zs, Z_FINISH);
    out.resize(out.size() - zs.avail_out);
    inflateEnd(&zs);
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

// The JSON starts behind 12 bytes: four of header, four of sequence number, four of payload size.
// A shorter frame fails the check, and then substr throws, which ends the test.
Json requestJson(const std::string& frame) {
    EXPECT_GE(frame.size(), 12u);
    return Json::parse(zlibGunzip(frame.substr(12)));
}

// --- frames the client sends ----------------------------------------------------------------

TEST(DoubaoFrames, EmptyLastAudioPacketIsTwelveExactBytes) {
    // The last packet carries its number negated, so 7 goes out as -7, FF FF FF F9 in two's
    // complement. Empty audio makes no gzip member, so the size is zero and the frame stops right
    // after it.
    auto f = buildAudioRequest(7, "", true);
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, bytes({0x11, 0x23, 0x11, 0x00, 0xFF, 0xFF, 0xFF, 0xF9, 0x00, 0x00, 0x00, 0x00}));
}

struct AudioCase {
    std::int32_t seq;
    bool last;
    std::string header;
    std::string seqField;
};

class DoubaoAudioFrame : public ::testing::TestWithParam<AudioCase> {};

TEST_P(DoubaoAudioFrame, HeaderSequenceSizeAndPayload) {
    const auto& c = GetParam();
    const std::string pcm(6400, '\x05');
    auto f = buildAudioRequest(c.seq, pcm, c.last);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->substr(0, 4), c.header);
    EXPECT_EQ(f->substr(4, 4), c.seqField);
    // The size counts compressed bytes, not the 6400 bytes of audio, so it is worked out from the
    // frame: total length minus the 12 bytes in front of the payload.
    EXPECT_EQ(f->substr(8, 4), be32(static_cast<std::uint32_t>(f->size() - 12)));
    EXPECT_EQ(zlibGunzip(f->substr(12)), pcm);
}

// Packets that are not last keep their number; last ones add flag value 2 and negate it, so 3
// becomes FF FF FF FD. 0x7FFFFFFF is the largest number the field can hold and still negates
// without overflow. The four bytes of 0x01020304 differ, so a wrong byte order cannot pass.
INSTANTIATE_TEST_SUITE_P(
    Packets, DoubaoAudioFrame,
    ::testing::Values(AudioCase{2, false, bytes({0x11, 0x21, 0x11, 0x00}), be32(2)},
                      AudioCase{3, true, bytes({0x11, 0x23, 0x11, 0x00}), bytes({0xFF, 0xFF, 0xFF, 0xFD})},
                      AudioCase{0x7FFFFFFF, true, bytes({0x11, 0x23, 0x11, 0x00}), be32(0x80000001u)},
                      AudioCase{0x01020304, false, bytes({0x11, 0x21, 0x11, 0x00}), bytes({1, 2, 3, 4})}));

TEST(DoubaoFrames, FullClientRequestBytesAndFixedMembers) {
    RequestOptions o;
    o.enablePunc = true;
    o.enableDDC = false;
    o.enableITN = true;
    auto f = buildFullClientRequest(1, "pcm", o);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->substr(0, 8), bytes({0x11, 0x11, 0x11, 0x00, 0, 0, 0, 1}));
    EXPECT_EQ(f->substr(8, 4), be32(static_cast<std::uint32_t>(f->size() - 12)));
    const Json j = requestJson(*f);
    const Json expected = Json::parse(R"({
        "user": {"uid": "kestreliapanel"},
        "audio": {"format": "pcm", "codec": "raw", "rate": 16000, "bits": 16, "channel": 1},
        "request": {"model_name": "bigmodel", "enable_itn": true, "enable_punc": true, "enable_ddc": false,
                    "show_utterances": true, "enable_nonstream": false, "end_window_size": 30000}})");
    // Comparing whole objects also catches members that should not be there: with no hotwords or
    // dialog set, a "corpus" entry would fail here.
    EXPECT_EQ(j, expected);
}

struct SwitchCase {
    bool punc, ddc, itn;
};

class DoubaoRequestSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(DoubaoRequestSwitches, EachSwitchGoesToItsOwnMember) {
    const auto& c = GetParam();
    RequestOptions o;
    o.enablePunc = c.punc;
    o.enableDDC = c.ddc;
    o.enableITN = c.itn;
    const Json j = requestJson(*buildFullClientRequest(1, "wav", o));
    EXPECT_EQ(j["request"]["enable_punc"], c.punc);
    EXPECT_EQ(j["request"]["enable_ddc"], c.ddc);
    EXPECT_EQ(j["request"]["enable_itn"], c.itn);
}

// The first three cases turn on one switch each, so two members swapped in the builder would show
// up.
INSTANTIATE_TEST_SUITE_P(Switches, DoubaoRequestSwitches,
                         ::testing::Values(SwitchCase{true, false, false}, SwitchCase{false, true, false},
                                           SwitchCase{false, false, true}, SwitchCase{true, true, false},
                                           SwitchCase{false, true, true}));

// The name becomes the test's suffix, so it must be unique in its list and hold only letters,
// digits or underscores.
struct CorpusCase {
    const char* name;
    std::vector<std::map<std::string, std::string>> hotwords;
    std::vector<std::string> dialog;
    std::optional<Json> expectedContext;  // absent: no "corpus"
};

class DoubaoCorpus : public ::testing::TestWithParam<CorpusCase> {};

// The context is JSON inside JSON: "corpus" holds one string whose text is itself a serialised
// document. Parsing it again and comparing values keeps member order and spacing out of the
// result.
TEST_P(DoubaoCorpus, ContextTextFollowsTheLists) {
    const auto& c = GetParam();
    RequestOptions o;
    o.hotwords = c.hotwords;
    o.dialogContext = c.dialog;
    o.enableDDC = true;
    const Json j = requestJson(*buildFullClientRequest(1, "wav", o));
    EXPECT_EQ(j["audio"]["format"], "wav");
    EXPECT_EQ(j["request"]["enable_ddc"], true);
    if (!c.expectedContext) {
        // j is const, and operator[] on a const object must not be given an absent key. So
        // contains() does the check, and the case returns before the lookups below.
        EXPECT_FALSE(j["request"].contains("corpus"));
        return;
    }
    ASSERT_TRUE(j["request"]["corpus"].is_object());
    EXPECT_EQ(j["request"]["corpus"].size(), 1u);
    ASSERT_TRUE(j["request"]["corpus"]["context"].is_string());
    EXPECT_EQ(Json::parse(j["request"]["corpus"]["context"].get<std::string>()), *c.expectedContext);
}

// A hotword map becomes an object as it stands, while a dialog line is wrapped as {"text": line}.
// With both lists filled, the two parts share one object.
INSTANTIATE_TEST_SUITE_P(
    Lists, DoubaoCorpus,
    ::testing::Values(
        CorpusCase{"none", {}, {}, std::nullopt},
        CorpusCase{"twoHotwords",
                   {{{"word", "Claude"}}, {{"word", "鸿蒙"}}},
                   {},
                   Json::parse(R"({"hotwords":[{"word":"Claude"},{"word":"鸿蒙"}]})")},
        CorpusCase{
            "dialogOnly",
            {},
            {"第一句", "second"},
            Json::parse(
                R"({"context_type":"dialog_ctx","context_data":[{"text":"第一句"},{"text":"second"}]})")},
        CorpusCase{
            "both",
            {{{"word", "QCoro"}}},
            {"line"},
            Json::parse(
                R"({"hotwords":[{"word":"QCoro"}],"context_type":"dialog_ctx","context_data":[{"text":"line"}]})")},
        // Text that cannot be serialised leaves "corpus" out rather than sending damaged words.
        CorpusCase{"invalidUtf8", {{{"word", std::string("bad\xFF")}}}, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- frames the server sends ----------------------------------------------------------------

std::string serverResponse(int flags, std::int32_t seq, const std::string& payload, int compression = 1,
                           std::optional<std::uint32_t> declared = std::nullopt) {
    // The second byte has type 9 in its high half and the flags in its low half: 1 adds a sequence
    // number, 2 marks the last frame, 4 adds an event number. Flags 5 give 0x95 and two four-byte
    // fields, sequence then event, before the size. The low half of the third byte is 1 for gzip
    // and 0 for plain JSON.
    std::string f = bytes({0x11, 0x90 | flags, 0x10 | compression, 0x00});
    if (flags & 1) f += be32(static_cast<std::uint32_t>(seq));
    if (flags & 4) f += be32(99);
    const std::string body = compression == 1 ? *Gzip::compress(payload) : payload;
    // A declared size replaces the true one, so a test can make the field disagree with the body.
    // A declared 0 still counts, because the optional is tested and not its value.
    f += be32(declared ? *declared : static_cast<std::uint32_t>(body.size()));
    f += body;
    return f;
}

// In this frame type the code follows the header directly, where other frames have a sequence
// number. The cast keeps the bit pattern, so -2 is sent as FF FF FF FE.
std::string errorFrame(std::int32_t code, const std::string& message) {
    return bytes({0x11, 0xF0, 0x10, 0x00}) + be32(static_cast<std::uint32_t>(code)) +
           be32(static_cast<std::uint32_t>(message.size())) + message;
}

void expectEmpty(const ASRResponse& r) {
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.isLast);
    EXPECT_EQ(r.sequence, 0);
    EXPECT_FALSE(r.json);
    EXPECT_FALSE(r.text());
}

TEST(DoubaoParse, TooShortMessagesGiveTheEmptyResponse) {
    auto a = parseResponse(bytes({0x11, 0x91, 0x11}));
    expectEmpty(a);
    EXPECT_EQ(a.problem, FrameProblem::tooShort);
    // Four bytes are a whole header and still count as too short. The six-byte frame below gets
    // past that limit and fails at its sequence field, hence the other problem value.
    auto b = parseResponse(bytes({0x11, 0x93, 0x11, 0x00}));
    expectEmpty(b);
    EXPECT_EQ(b.problem, FrameProblem::tooShort);
    // Sequence flag with fewer than 4 bytes after the header: empty, even with the last flag.
    auto c = parseResponse(bytes({0x11, 0x93, 0x11, 0x00, 0x00, 0x01}));
    expectEmpty(c);
    EXPECT_EQ(c.problem, FrameProblem::truncated);
}

TEST(DoubaoParse, FullServerResponseWithText) {
    const std::string json = R"({"result":{"text":"你好世界"}})";
    auto r = parseResponse(serverResponse(1, 5, json));
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.isLast);
    EXPECT_EQ(r.sequence, 5);
    EXPECT_EQ(r.problem, FrameProblem::none);
    EXPECT_EQ(r.text(), "你好世界");

    auto last = parseResponse(serverResponse(3, -5, json));
    EXPECT_TRUE(last.isLast);
    EXPECT_EQ(last.sequence, -5);
    EXPECT_EQ(last.text(), "你好世界");

    // The event number is skipped.
    auto withEvent = parseResponse(serverResponse(1 | 4, 8, json));
    // The event field holds 99 and lies between sequence and size. If it were taken for the size,
    // the payload would start four bytes early and not look like gzip.
    EXPECT_EQ(withEvent.sequence, 8);
    EXPECT_EQ(withEvent.text(), "你好世界");

    // Uncompressed JSON is read as it is.
    auto plain = parseResponse(serverResponse(1, 2, json, 0));
    EXPECT_EQ(plain.text(), "你好世界");
}

TEST(DoubaoParse, ErrorFrameCarriesItsCode) {
    auto r = parseResponse(errorFrame(45000081, "quota exceeded"));
    EXPECT_EQ(r.code, 45000081);
    EXPECT_FALSE(r.json);
    EXPECT_FALSE(r.text());
    EXPECT_EQ(r.problem, FrameProblem::none);

    auto negative = parseResponse(errorFrame(-2, ""));
    EXPECT_EQ(negative.code, -2);

    // Too short to hold code and size: code 0.
    auto cut = parseResponse(bytes({0x11, 0xF0, 0x10, 0x00, 0x02, 0xAE, 0xA5}));
    // The three bytes are the start of 45000081 (02 AE A5 91), but a partial code is not reported.
    EXPECT_EQ(cut.code, 0);
    EXPECT_EQ(cut.problem, FrameProblem::truncated);
}

struct ProblemCase {
    const char* name;
    std::string frame;
    FrameProblem expected;
};

class DoubaoParseProblem : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(DoubaoParseProblem, MalformedFramesAreFlaggedAndCarryNoText) {
    auto r = parseResponse(GetParam().frame);
    EXPECT_EQ(r.problem, GetParam().expected) << describe(r.problem);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.text());
}

// Depth 2 gives "[[]]". The brackets balance, so the text is valid JSON and only its nesting can
// make it fail.
std::string deepJson(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Each frame breaks one rule. 0x95 in "eventFieldMissing" promises two fields, but only two bytes
// follow the sequence number. "inflatesTooFar" is small on the wire and expands to 5 MiB plus
// eight bytes. "jsonArray" is valid JSON, yet the top level has to be an object.
INSTANTIATE_TEST_SUITE_P(
    Frames, DoubaoParseProblem,
    ::testing::Values(
        ProblemCase{"gzipCutOff",
                    [] {
                        auto f = serverResponse(3, 4, R"({"result":{"text":"final words"}})");
                        // Removes the eight trailer bytes and the last four bytes of compressed
                        // data, while the size field still states the full length.
                        return f.substr(0, f.size() - 12);
                    }(),
                    FrameProblem::decompressFailed},
        ProblemCase{"sizeFieldMissing", bytes({0x11, 0x91, 0x11, 0x00, 0, 0, 0, 4, 0, 0}),
                    FrameProblem::truncated},
        ProblemCase{"eventFieldMissing", bytes({0x11, 0x95, 0x11, 0x00, 0, 0, 0, 4, 0, 0}),
                    FrameProblem::truncated},
        ProblemCase{"notGzip", bytes({0x11, 0x91, 0x11, 0x00, 0, 0, 0, 4, 0, 0, 0, 5}) + "hello",
                    FrameProblem::decompressFailed},
        ProblemCase{"inflatesTooFar", serverResponse(1, 4, "{\"a\":\"" + std::string(5u << 20, 'a') + "\"}"),
                    FrameProblem::payloadTooLarge},
        ProblemCase{"jsonArray", serverResponse(1, 4, "[1,2,3]"), FrameProblem::invalidJson},
        ProblemCase{"notJson", serverResponse(1, 4, "result: text"), FrameProblem::invalidJson},
        ProblemCase{"tooDeep", serverResponse(1, 4, "{\"a\":" + deepJson(200) + "}"),
                    FrameProblem::invalidJson},
        ProblemCase{"zeroHeaderSize", bytes({0x10, 0x90, 0x11, 0x00, 0, 0, 0, 0}), FrameProblem::badHeader}),
    [](const auto& info) { return std::string(info.param.name); });

// The payload-size field is read past, never compared with the bytes that follow: whatever it
// says, the rest of the frame is the payload and its JSON and text are kept.
struct SizeFieldCase {
    const char* name;
    std::function<std::uint32_t(std::uint32_t actual)> declared;
    std::string after;  // bytes after the gzip member
};

class DoubaoPayloadSizeField : public ::testing::TestWithParam<SizeFieldCase> {};

TEST_P(DoubaoPayloadSizeField, DoesNotCostTheAnswer) {
    const auto& c = GetParam();
    const std::string json = R"({"result":{"text":"final words"}})";
    // Relies on serverResponse compressing the same text to the same length again.
    const std::uint32_t actual = static_cast<std::uint32_t>(Gzip::compress(json)->size());
    const std::string frame = serverResponse(3, 4, json, 1, c.declared(actual)) + c.after;
    auto r = parseResponse(frame);
    EXPECT_EQ(r.problem, FrameProblem::none) << describe(r.problem);
    // The sequence number is positive here, so isLast has to come from flag value 2 and not from a
    // negative number.
    EXPECT_TRUE(r.isLast);
    EXPECT_EQ(r.sequence, 4);
    ASSERT_TRUE(r.json);
    EXPECT_EQ(r.text(), "final words");

    // An error frame's message-size field is skipped the same way: its code and JSON stay.
    std::string error = bytes({0x11, 0xF0, 0x11, 0x00}) + be32(45000001) + be32(c.declared(actual)) +
                        *Gzip::compress(R"({"error":"quota"})") + c.after;
    auto e = parseResponse(error);
    EXPECT_EQ(e.code, 45000001);
    ASSERT_TRUE(e.json);
    EXPECT_EQ(e.json->value("error", ""), "quota");
}

// For a member of 50 bytes the field says 50, 0, 49, 51 or 0xFFFFFFFF. The last case states the
// true size but adds four bytes, so the gzip member does not end where the frame does.
INSTANTIATE_TEST_SUITE_P(
    Fields, DoubaoPayloadSizeField,
    ::testing::Values(SizeFieldCase{"exact", [](std::uint32_t n) { return n; }, ""},
                      SizeFieldCase{"zero", [](std::uint32_t) { return 0u; }, ""},
                      SizeFieldCase{"oneShort", [](std::uint32_t n) { return n - 1; }, ""},
                      SizeFieldCase{"oneOver", [](std::uint32_t n) { return n + 1; }, ""},
                      SizeFieldCase{"largest", [](std::uint32_t) { return 0xFFFFFFFFu; }, ""},
                      SizeFieldCase{"bytesAfterPayload", [](std::uint32_t n) { return n; }, "junk"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DoubaoParse, EmptyPayloadIsNoJsonAndNoProblem) {
    // The header announces gzip, yet nothing follows the zero size. An empty payload therefore
    // must not reach the gzip reader's length check, or it would be flagged as broken.
    auto r = parseResponse(bytes({0x11, 0x91, 0x11, 0x00, 0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(r.problem, FrameProblem::none);
    EXPECT_EQ(r.sequence, 1);
    EXPECT_FALSE(r.json);
}

struct TextCase {
    const char* name;
    std::string json;
    std::optional<std::string> text;
};

class DoubaoResponseText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DoubaoResponseText, ResultTextElseJoinedUtterances) {
    auto r = parseResponse(serverResponse(1, 2, GetParam().json));
    EXPECT_EQ(r.text(), GetParam().text);
}

// A non-empty string in result.text wins; otherwise the texts of the top-level utterances are
// joined without a separator. In "utterancesFallback" the item without text is skipped, which
// gives "a" + "b" = "ab". When everything is empty the answer is absent, not an empty string, and
// a number such as 5 is not turned into text.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DoubaoResponseText,
    ::testing::Values(
        TextCase{"resultText", R"({"result":{"text":"整句","utterances":[{"text":"x"}]}})", "整句"},
        TextCase{"utterancesFallback",
                 R"({"result":{"text":""},"utterances":[{"text":"a"},{"start":1},{"text":"b"}]})", "ab"},
        TextCase{"neither", R"({"audio_info":{"duration":10}})", std::nullopt},
        TextCase{"bothEmpty", R"({"result":{"text":""},"utterances":[{"text":""}]})", std::nullopt},
        TextCase{"resultNotObject", R"({"result":"text","utterances":[{"text":"u"}]})", "u"},
        TextCase{"textNotString", R"({"result":{"text":5}})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kh::doubao
