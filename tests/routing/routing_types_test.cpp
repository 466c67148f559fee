/*
 * Pins the values that input routing shows, logs or sends: the bytes for each control key, the
 * names of modes and sources, the texts of fallback reasons and the colour rules for sessions.
 * Most tests walk a table and compare the result of a conversion with a literal, so a changed text
 * or byte fails by name. The tests share no state and may run in any order.
 */
#include "routing/routing_types.h"
#include "routing/session_colors.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

TEST(ControlKeyTest, LogNamesAndPayloadsInOrder) {
    struct Case {
        ControlKey key;
        const char* logName;
        std::string payload;
    };
    const Case cases[] = {
        {ControlKey::enter, "enter", "\x0D"},
        {ControlKey::escape, "esc×1", "\x1B"},
        {ControlKey::doubleEscape, "esc×2", "\x1B\x1B"},
        {ControlKey::up, "up", "\x1B[A"},
        {ControlKey::down, "down", "\x1B[B"},
        {ControlKey::left, "left", "\x1B[D"},
        {ControlKey::right, "right", "\x1B[C"},
        {ControlKey::home, "home", "\x1B[H"},
        {ControlKey::end, "end", "\x1B[F"},
        {ControlKey::backspace, "backspace", "\x7F"},
        {ControlKey::shiftTab, "shift+tab", "\x1B[Z"},
    };
    // The table is in the enum's order and the index is compared with the numeric value. Inserting
    // or moving an enumerator therefore fails here, even if its name and bytes are right.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(cases[i].key), i);
        EXPECT_EQ(logName(cases[i].key), cases[i].logName);
        EXPECT_EQ(payload(cases[i].key), cases[i].payload) << cases[i].logName;
    }
}

TEST(InputRoutingModeTest, StoredSelectionAndLogForm) {
    EXPECT_FALSE(InputRoutingMode::fromStoredSelection(std::nullopt).isExclusive());
    // An empty stored id counts as no selection, the same as a missing one, so clearing the
    // setting leads back to free input.
    EXPECT_FALSE(InputRoutingMode::fromStoredSelection(std::string()).isExclusive());
    const auto mode = InputRoutingMode::fromStoredSelection(std::string("0123456789abcdef"));
    EXPECT_EQ(mode, InputRoutingMode::exclusive("0123456789abcdef"));
    // The log form cuts the id to eight characters; an id that is already shorter, such as abc, is
    // printed whole.
    EXPECT_EQ(mode.logForm(), "exclusive(01234567)");
    EXPECT_EQ(InputRoutingMode::exclusive("abc").logForm(), "exclusive(abc)");
    EXPECT_EQ(InputRoutingMode::free().logForm(), "free");
}

TEST(InputSourceTest, LogNames) {
    EXPECT_EQ(logName(InputSource::bleButtonA), "bleButtonA");
    EXPECT_EQ(logName(InputSource::bleButtonB), "bleButtonB");
    EXPECT_EQ(logName(InputSource::hotkey), "hotkey");
    EXPECT_EQ(logName(InputSource::text), "text");
}

TEST(FallbackReasonTest, DescriptionsAndToastTexts) {
    using K = FallbackReason::Kind;
    struct Case {
        K kind;
        const char* log;
        const char* toast;
    };
    // These reasons need no further data and can be built from the kind alone. Waiting for
    // approval carries a tool name and has its own test.
    const Case cases[] = {
        {K::sessionEnded, "sessionEnded", "目标 Claude 会话已结束，已清空直通选择"},
        {K::sessionInvalid, "sessionInvalid", "目标会话状态异常（缺少 pid/tty），本次走自由输入"},
        {K::ttyOpenFailed, "ttyOpenFailed", "无法打开目标终端，已走自由输入"},
        {K::ttyReused, "ttyReused", "目标进程校验未通过，本次注入未执行（直通保留，可重试）"},
        {K::ttyWriteFailed, "ttyWriteFailed", "PTY 写入失败，已走自由输入"},
        {K::permissionDenied, "permissionDenied", "系统拒绝写入目标终端（权限/所有权不匹配）"},
        {K::moorptyUnavailable, "moorptyUnavailable",
         "目标 claude 未用 moorpty 启动（请设置 alias 并重开终端），本次走自由输入"},
        {K::codexNotWrapped, "codexNotWrapped",
         "该 Codex 会话无注入通道（codex 需经 moorpty 启动，新开终端生效），无法直通"},
        {K::exclusiveDeviceOffline, "exclusiveDeviceOffline",
         "设备未在线，直通模式需要物理设备在线，已取消本次直通"},
        {K::exclusiveRequiresDevice, "exclusiveRequiresDevice",
         "需要外接设备才能进入直通，请先到设备 TAB 连接 Spindle"},
        {K::exclusiveClearedUnsupported, "exclusiveClearedUnsupported", "该会话不支持直通，已切换为自由输入"},
    };
    for (const auto& c : cases) {
        const FallbackReason r(c.kind);
        EXPECT_EQ(r.logDescription(), c.log);
        EXPECT_EQ(r.toastMessage(), c.toast) << c.log;
    }
}

TEST(FallbackReasonTest, ApprovalReasonCarriesToolName) {
    const auto r = FallbackReason::waitingForApproval("Bash");
    EXPECT_EQ(r.logDescription(), "waitingForApproval(Bash)");
    const std::string toast = r.toastMessage();
    EXPECT_NE(toast.find("Bash"), std::string::npos);
    // A remaining %1 would mean the placeholder was shown to the user instead of the name.
    EXPECT_EQ(toast.find("%1"), std::string::npos);
    // The tool name goes into the translated format.
    EXPECT_EQ(r.toastMessage([](std::string_view) { return std::string("waiting for %1"); }),
              "waiting for Bash");
    // Equality includes the tool name, so two approvals of the same kind for different tools are
    // different reasons.
    EXPECT_NE(r, FallbackReason::waitingForApproval("Edit"));
    // A bare kind converts to a reason, so callers can compare with it directly.
    EXPECT_EQ(FallbackReason(FallbackReason::Kind::sessionEnded), FallbackReason::Kind::sessionEnded);
}

TEST(SessionColorsTest, PidFormulaNeverGivesWhite) {
    // The colour depends on the pid alone, so a session gets the same one after a restart of the
    // application. Gray is a possible result, white is not.
    EXPECT_EQ(session_colors::colorNameForPid(9), "gray");
    EXPECT_EQ(session_colors::colorNameForPid(20), "red");
    EXPECT_EQ(session_colors::colorNameForPid(12345), "yellow");
    EXPECT_EQ(session_colors::colorNameForPid(11), "red");
    for (std::int64_t pid = 1; pid < 500; ++pid)
        EXPECT_NE(session_colors::colorNameForPid(pid), "white");
}

TEST(SessionColorsTest, IndexOfNames) {
    for (std::size_t i = 0; i < session_colors::kAssignableColors.size(); ++i)
        EXPECT_EQ(session_colors::colorIndex(session_colors::kAssignableColors[i]), i);
    // Gray has an index of its own. An unknown name gives 0, the index of the first assignable
    // colour, so the result cannot show whether the name was known.
    EXPECT_EQ(session_colors::colorIndex("gray"), 10);
    EXPECT_EQ(session_colors::colorIndex("teal"), 0);
}

}  // namespace
}  // namespace kh
