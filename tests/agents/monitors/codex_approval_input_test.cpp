// Typed readers and the escalated-call reading of Codex tool calls.

#include "agents/monitors/codex_approval_input.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using nlohmann::json;

// Checks how loosely typed JSON from Codex tool calls is read. The typed readers return a value
// only when the field has a fitting type, and otherwise nothing. On top of that come three
// readings of a call: whether it asks for escalated approval, which arguments are kept as input
// for display, and which id, tool name and time identify it. Malformed payloads must give an empty
// or negative answer, not an exception.
TEST(CodexTypedReaders, StrIntDbl) {
    const json obj =
        json::parse(R"({"s":"x","e":"","i":42,"f":42.9,"n":-1.5,"big":1e30,"u":18446744073709551615,
        "digits":"12","b":true,"seven":7,"null":null})");
    EXPECT_EQ(codexStr(obj, "s"), "x");
    // An empty string reads the same as a missing field.
    EXPECT_EQ(codexStr(obj, "e"), std::nullopt);
    EXPECT_EQ(codexStr(obj, "i"), std::nullopt);
    EXPECT_EQ(codexStr(obj, "missing"), std::nullopt);
    EXPECT_EQ(codexInt(obj, "i"), 42);
    EXPECT_EQ(codexInt(obj, "f"), 42);
    // Fractions are cut toward zero: -1.5 gives -1, where rounding down would give -2.
    EXPECT_EQ(codexInt(obj, "n"), -1);
    EXPECT_EQ(codexInt(obj, "big"), std::nullopt);
    // This is the largest unsigned 64-bit value, above the signed limit of 9223372036854775807, so
    // it is refused rather than wrapped to -1.
    EXPECT_EQ(codexInt(obj, "u"), std::nullopt);
    EXPECT_EQ(codexInt(obj, "digits"), std::nullopt);
    EXPECT_EQ(codexInt(obj, "b"), std::nullopt);
    EXPECT_EQ(codexInt(obj, "null"), std::nullopt);
    EXPECT_EQ(codexDbl(obj, "seven"), 7.0);
    EXPECT_EQ(codexDbl(obj, "f"), 42.9);
    EXPECT_EQ(codexDbl(obj, "s"), std::nullopt);
    EXPECT_EQ(codexStr(json::array({1}), "s"), std::nullopt);  // not an object
}

TEST(CodexEscalation, WhichArgumentsAskForIt) {
    struct Case {
        std::string payload;
        bool escalated;
        bool hasInput;
    };
    // `arguments` may be an object or JSON text holding one. The flag must be exactly the
    // lower-case string; other case, an empty string or a boolean does not count.
    const std::vector<Case> cases = {
        {R"({"arguments":"{\"sandbox_permissions\":\"require_escalated\",\"command\":\"ls\"}"})", true, true},
        {R"({"arguments":{"sandbox_permissions":"require_escalated","cwd":"/x"}})", true, true},
        {R"({"arguments":{"sandbox_permissions":"require_escalated"}})", true, false},
        {R"({"arguments":{"command":"ls"}})", false, true},
        {R"({"arguments":{"sandbox_permissions":"Require_Escalated"}})", false, false},
        {R"({"arguments":{"sandbox_permissions":""}})", false, false},
        {R"({"arguments":{"sandbox_permissions":true}})", false, false},
        {R"({"arguments":"not json {"})", false, false},
        {R"({"arguments":"[\"sandbox_permissions\",\"require_escalated\"]"})", false, false},
        {R"({"arguments":42})", false, false},
        {R"({})", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const json payload = json::parse(c.payload);
        EXPECT_EQ(codexRequiresEscalatedApproval(payload), c.escalated);
        // Independent of escalation: the third row is escalated without any input, and the fourth
        // has input without being escalated.
        EXPECT_EQ(codexApprovalInput(payload).has_value(), c.hasInput);
    }
}

TEST(CodexEscalation, InputMapJoinsArraysAndKeepsOtherValues) {
    const json payload =
        json::parse(R"({"arguments":{"command":["bash","-lc","make test"],"justification":"run tests",
        "cwd":null,"path":["a",1,18446744073709551615,2.5,true,null,["x"]],"other":"ignored"}})");
    const auto input = codexApprovalInput(payload);
    // The four kept keys are command, justification, cwd and path; `other` is dropped, while a
    // null cwd stays in the map as null.
    ASSERT_TRUE(input);
    EXPECT_EQ(input->size(), 4u);
    EXPECT_EQ(input->at("command"), "bash -lc make test");
    EXPECT_EQ(input->at("justification"), "run tests");
    EXPECT_TRUE(input->at("cwd").is_null());
    // Elements are joined by single spaces. Strings lose their quotes, and other values appear as
    // JSON text, so the nested array keeps its own.
    EXPECT_EQ(input->at("path"), "a 1 18446744073709551615 2.5 true null [\"x\"]");
    EXPECT_EQ(codexApprovalInput(json::parse(R"({"arguments":{"command":[]}})"))->at("command"), "");
}

TEST(CodexEscalation, DeeplyNestedArgumentsTextIsNotRead) {
    std::string text = "{\"sandbox_permissions\":\"require_escalated\",\"command\":";
    // The text is valid JSON with the flag at its top level, so only the 100,000 levels of nesting
    // can make both readings refuse it.
    text += std::string(100'000, '[') + std::string(100'000, ']') + "}";
    const json payload = {{"arguments", text}};
    EXPECT_FALSE(codexRequiresEscalatedApproval(payload));
    EXPECT_FALSE(codexApprovalInput(payload));
}

TEST(CodexEscalation, ContextIds) {
    const auto t = std::chrono::system_clock::time_point{std::chrono::seconds{100}};
    EXPECT_EQ(codexApprovalContext(json::parse(R"({"call_id":"c","id":"i","name":"shell"})"), t).toolUseId,
              "c");
    // An empty call_id counts as missing, so the id field is used.
    EXPECT_EQ(codexApprovalContext(json::parse(R"({"call_id":"","id":"i"})"), t).toolUseId, "i");
    const auto a = codexApprovalContext(json::object(), t);
    const auto b = codexApprovalContext(json::object(), t);
    EXPECT_NE(a.toolUseId, b.toolUseId);  // a fresh id each time
    EXPECT_EQ(a.toolName, "?");
    EXPECT_EQ(a.receivedAt, t);
}

}  // namespace
}  // namespace kh
