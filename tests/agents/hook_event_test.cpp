/*
 * Checks the codec that turns hook messages from JSON text into structs and back: strict decoding
 * of events, encoding in a fixed key order, the reply with its permission rule updates, and a
 * canonical text for tool input. Decoding gives a value or an error text. Events that vary one
 * member are built by doc() on top of the required members, so a table row shows just what it
 * tests. Round trips feed the encoder's output to the decoder and compare whole structs.
 */
#include "agents/hooks/hook_event.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

// The five required members without their braces, so that doc() can append more.
const std::string kBase = R"("hook_schema":2,"session_id":"s1","cwd":"/w","event":"Stop","status":"ended")";

// extra is a list of members without a leading comma. An empty one adds no comma either, since a
// trailing comma would make the JSON invalid.
std::string doc(const std::string& extra) {
    return "{" + kBase + (extra.empty() ? "" : "," + extra) + "}";
}

struct DecodeCase {
    const char* name;
    std::string text;
    bool ok;
};

TEST(HookEventDecode, StrictTable) {
    // Null counts as absent for an optional member but is refused for a required one, and no type
    // is converted: "2" and 2.5 both fail as a schema. The pid 18446744073709551615 is 2^64-1,
    // above the int64 maximum, and must be refused rather than wrap to -1. The truncated text
    // stops right after the colon of session_id.
    const std::vector<DecodeCase> cases = {
        {"required only", doc(""), true},
        {"white space around", "  \n" + doc("") + "\n ", true},
        {"unknown key ignored", doc(R"("hook_event_name":"Stop","extra":[1,2])"), true},
        {"pid null", doc(R"("pid":null)"), true},
        {"tool_input null", doc(R"("tool_input":null)"), true},
        {"missing status", R"({"hook_schema":2,"session_id":"s","cwd":"/","event":"Stop"})", false},
        {"null session", R"({"hook_schema":2,"session_id":null,"cwd":"/","event":"Stop","status":"x"})",
         false},
        {"schema as string", R"({"hook_schema":"2","session_id":"s","cwd":"/","event":"Stop","status":"x"})",
         false},
        {"schema as float", R"({"hook_schema":2.5,"session_id":"s","cwd":"/","event":"Stop","status":"x"})",
         false},
        {"pid as string", doc(R"("pid":"123")"), false},
        {"pid beyond int64", doc(R"("pid":18446744073709551615)"), false},
        {"tool_input array", doc(R"("tool_input":[])"), false},
        {"tool as number", doc(R"("tool":5)"), false},
        {"tty as bool", doc(R"("tty":true)"), false},
        {"two objects", doc("") + doc(""), false},
        {"trailing garbage", doc("") + "x", false},
        {"top level array", "[" + doc("") + "]", false},
        {"empty", "", false},
        {"truncated", doc("").substr(0, 30), false},
    };
    for (const auto& c : cases) {
        const auto r = decodeHookEvent(c.text);
        EXPECT_EQ(r.value.has_value(), c.ok) << c.name << ": " << r.error;
        if (!c.ok) {
            EXPECT_FALSE(r.error.empty()) << c.name;
        }
    }
}

TEST(HookEventDecode, RequiredOnlyLeavesEveryOptionalAbsent) {
    const auto e = decodeHookEvent(doc("")).value.value();
    EXPECT_EQ(e.hookSchema, 2);
    EXPECT_EQ(e.sessionId, "s1");
    EXPECT_EQ(e.event, "Stop");
    EXPECT_EQ(e.status, "ended");
    // Comparing with a struct that has only the required members set also catches an optional the
    // decoder filled in by mistake.
    HookEvent expected;
    expected.hookSchema = 2;
    expected.sessionId = "s1";
    expected.cwd = "/w";
    expected.event = "Stop";
    expected.status = "ended";
    EXPECT_EQ(e, expected);
}

TEST(HookEventDecode, SchemaOneDecodesAndIsLeftToTheServer) {
    const auto e =
        decodeHookEvent(R"({"hook_schema":1,"session_id":"s","cwd":"/","event":"Stop","status":""})");
    // An older schema number is no decoding error; it is handed on for the caller to judge. The
    // empty status passes too: required means present, not filled.
    ASSERT_TRUE(e.value);
    EXPECT_EQ(e.value->hookSchema, 1);
}

TEST(HookEventDecode, ToolInputKindsAndRoundTrip) {
    const auto e = decodeHookEvent(doc(
        R"("tool_input":{"b":true,"i":1,"f":2.5,"big":18446744073709551615,"n":null,"s":"x","nest":{"a":[1,[2,{"c":"d"}]]}})"));
    ASSERT_TRUE(e.value) << e.error;
    const auto& in = *e.value->toolInput;
    EXPECT_TRUE(in.at("b").is_boolean());
    EXPECT_TRUE(in.at("i").is_number_integer());
    // nlohmann's parser stores a non-negative integer as unsigned, so the decoder has to turn 1
    // into a signed one.
    EXPECT_FALSE(in.at("i").is_number_unsigned());
    EXPECT_TRUE(in.at("f").is_number_float());
    // 2^64-1 would fit an unsigned 64-bit number but not a signed one, so it is kept as a
    // floating-point value, unlike the pid, which is refused.
    EXPECT_TRUE(in.at("big").is_number_float());
    EXPECT_TRUE(in.at("n").is_null());
    EXPECT_EQ(in.at("nest")["a"][1][1]["c"], "d");
    const auto again = decodeHookEvent(encodeHookEvent(*e.value));
    ASSERT_TRUE(again.value);
    EXPECT_EQ(*again.value, *e.value);
}

TEST(HookEventEncode, KeysFollowWireOrderAndOptionalsOnlyWhenPresent) {
    HookEvent e;
    e.hookSchema = 2;
    e.sessionId = "s";
    e.cwd = "/w";
    e.event = "UserPromptSubmit";
    e.status = "processing";
    e.prompt = "hi";
    e.transcriptPath = "/t.jsonl";
    e.pid = 7;
    // The members were set as prompt, transcript path, pid, yet the text has pid first: the order
    // belongs to the encoder. Unset optionals do not appear, not even as null.
    EXPECT_EQ(
        encodeHookEvent(e),
        R"({"hook_schema":2,"session_id":"s","cwd":"/w","event":"UserPromptSubmit","status":"processing",)"
        R"("pid":7,"prompt":"hi","transcript_path":"/t.jsonl"})");
}

TEST(HookResponseCodec, EncodedForms) {
    EXPECT_EQ(encodeHookResponse({"allow", std::nullopt, std::nullopt}).value(), R"({"decision":"allow"})");
    EXPECT_EQ(encodeHookResponse({"deny", "Denied by user", std::nullopt}).value(),
              R"({"decision":"deny","reason":"Denied by user"})");
    // sessionAllow("Bash") stands for a whole rule update, and the expected text below shows the
    // type, behavior and destination it fills in.
    const HookResponse always{"allow", std::nullopt, std::vector{PermissionRuleUpdate::sessionAllow("Bash")}};
    EXPECT_EQ(encodeHookResponse(always).value(),
              R"({"decision":"allow","updatedPermissions":[{"type":"addRules","rules":[{"toolName":"Bash"}],)"
              R"("behavior":"allow","destination":"session"}]})");
    EXPECT_EQ(decodeHookResponse(*encodeHookResponse(always)).value.value(), always);
}

TEST(HookResponseCodec, RuleUpdateNeedsAllFourKeys) {
    const std::string full =
        R"({"type":"addRules","rules":[{"toolName":"Bash"}],"behavior":"allow","destination":"session"})";
    ASSERT_TRUE(decodeHookResponse(R"({"decision":"allow","updatedPermissions":[)" + full + "]}").value);
    // Each piece takes one comma with it, the last piece the comma before it. What remains is
    // valid JSON, so a refusal can only come from the missing key.
    for (const char* drop : {"\"type\":\"addRules\",", "\"rules\":[{\"toolName\":\"Bash\"}],",
                             "\"behavior\":\"allow\",", ",\"destination\":\"session\""}) {
        std::string partial = full;
        partial.erase(partial.find(drop), std::string(drop).size());
        EXPECT_FALSE(
            decodeHookResponse(R"({"decision":"allow","updatedPermissions":[)" + partial + "]}").value)
            << partial;
    }
    EXPECT_FALSE(decodeHookResponse(R"({"reason":"x"})").value);
    EXPECT_TRUE(decodeHookResponse(R"({"decision":"deny"})").value);
}

TEST(HookEventCanonicalInput, KeyOrderDoesNotMatter) {
    const auto a = decodeHookEvent(doc(R"("tool_input":{"b":1,"a":{"y":2,"x":[3]}})")).value->toolInput;
    const auto b = decodeHookEvent(doc(R"("tool_input":{"a":{"x":[3],"y":2},"b":1})")).value->toolInput;
    EXPECT_EQ(canonicalToolInput(a), canonicalToolInput(b));
    // Keys are sorted at each level while arrays keep their order. Absent input has a text of its
    // own, "{}", so callers can compare without a special case.
    EXPECT_EQ(canonicalToolInput(a), R"({"a":{"x":[3],"y":2},"b":1})");
    EXPECT_EQ(canonicalToolInput(std::nullopt), "{}");
}

}  // namespace
}  // namespace kh
