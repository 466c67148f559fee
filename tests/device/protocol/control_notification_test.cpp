// Control notifications to what the link fires: one table of frames, including every short,
// malformed and capability-gated form, plus the debug lines the link writes before the callbacks.

#include <gtest/gtest.h>

#include <random>

#include "device/protocol/control_notification.h"

namespace kh {
namespace {

using K = ControlNotificationKind;

// One frame with the link's capability bits and the expected result. The -1 marks a field the row
// leaves out, but check honours that only for b of a device mode; for the other kinds that use a
// or b, a forgotten value is compared as -1.
struct Row {
    const char* name;
    std::vector<std::uint8_t> frame;
    std::uint8_t caps;
    K kind;
    std::uint8_t opcode;
    int a = -1;  // first field the row checks (see check below)
    int b = -1;
};

// a/b by kind: handshake (version), dynamicPromptSelect (requestId, index), promptSelect (index),
// inputAssistantAction (requestId, operation), exclusiveToggle (index), deviceMode (mode, requestId).
void check(const Row& r, const ControlNotification& n) {
    // All rows run through the same assertions, so the row's name is what identifies a failure.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(n.kind, r.kind);
    EXPECT_EQ(n.opcode, r.opcode);
    switch (r.kind) {
        case K::handshakeReply:
            EXPECT_EQ(n.protocolVersion, r.a);
            break;
        case K::dynamicPromptSelect:
            EXPECT_EQ(n.requestId, r.a);
            EXPECT_EQ(n.index, r.b);
            break;
        case K::promptSelect:
        case K::exclusiveToggle:
            EXPECT_EQ(n.index, r.a);
            break;
        case K::inputAssistantAction:
            EXPECT_EQ(n.requestId, r.a);
            EXPECT_EQ(n.operation, r.b);
            break;
        case K::deviceMode:
            EXPECT_EQ(n.mode, r.a);
            // A mode frame carries a request id only in its three-byte form with the matching
            // capability. Rows without one leave b at -1 and check the mode alone.
            if (r.b >= 0) {
                EXPECT_EQ(n.requestId, r.b);
            }
            break;
        default:
            break;
    }
}

// A known opcode whose frame is too short or has bad fields falls back to controlCommand and keeps
// its opcode, as unknown opcodes do; only an empty frame gives none. Extra bytes are tolerated, as
// in the long ptt stop and handshake rows.
TEST(ControlNotification, Table) {
    // Bit 0x02 enables the three-byte 0x30 form and the request id of mode 2; bit 0x04 enables
    // 0x31 and the request id of mode 5. Without 0x02, the frame 30 07 04 is a plain select whose
    // index is 7, the byte that would otherwise be the request id. The caps value 0x0C in that row
    // has other bits set, so it shows that this particular bit decides. For 0x3C, control 3 and
    // gesture 5 are accepted while control 4 and gesture 7 are refused.
    const std::vector<Row> rows = {
        {"empty", {}, 0, K::none, 0},
        {"ptt stop", {0x14}, 0, K::pttStop, 0x14},
        {"ptt stop long", {0x14, 9, 9}, 0, K::pttStop, 0x14},
        {"ptt start", {0x19}, 0, K::pttStart, 0x19},
        {"handshake", {0x20, 5}, 0, K::handshakeReply, 0x20, 5},
        {"handshake extra bytes", {0x20, 3, 1, 2}, 0, K::handshakeReply, 0x20, 3},
        {"handshake 1 byte", {0x20}, 0, K::controlCommand, 0x20},
        {"status request", {0x21}, 0, K::statusRequest, 0x21},
        {"prompt select", {0x30, 4}, 0, K::promptSelect, 0x30, 4},
        {"dynamic prompt select", {0x30, 7, 4}, 0x02, K::dynamicPromptSelect, 0x30, 7, 4},
        {"3-byte 0x30 without cap", {0x30, 7, 4}, 0x0C, K::promptSelect, 0x30, 7},
        {"0x30 alone", {0x30}, 0x02, K::controlCommand, 0x30},
        {"assistant action", {0x31, 7, 1}, 0x04, K::inputAssistantAction, 0x31, 7, 1},
        {"assistant action no cap", {0x31, 7, 1}, 0x02, K::controlCommand, 0x31},
        {"assistant action short", {0x31, 7}, 0x04, K::controlCommand, 0x31},
        {"exclusive toggle", {0x32, 3}, 0, K::exclusiveToggle, 0x32, 3},
        {"exclusive toggle short", {0x32}, 0, K::controlCommand, 0x32},
        {"mode 2 with request", {0x34, 2, 9}, 0x02, K::deviceMode, 0x34, 2, 9},
        {"mode 2 without cap", {0x34, 2, 9}, 0, K::deviceMode, 0x34, 2},
        {"mode 5 with request", {0x34, 5, 8}, 0x04, K::deviceMode, 0x34, 5, 8},
        {"mode 2 two bytes", {0x34, 2}, 0x06, K::deviceMode, 0x34, 2},
        {"mode short", {0x34}, 0, K::controlCommand, 0x34},
        {"approval alone", {0x36}, 0, K::approvalResponse, 0x36},
        {"approval frame", {0x36, 1, 0, 2}, 0, K::approvalResponse, 0x36},
        {"preferences short", {0x3B, 60}, 0, K::controlCommand, 0x3B},
        {"preferences", {0x3B, 0, 40}, 0, K::devicePreferences, 0x3B},
        {"action bad control", {0x3C, 0, 4, 1, 0}, 0, K::controlCommand, 0x3C},
        {"action bad gesture", {0x3C, 0, 1, 7, 0}, 0, K::controlCommand, 0x3C},
        {"action short", {0x3C, 0, 3, 5}, 0, K::controlCommand, 0x3C},
        {"action", {0x3C, 0, 3, 5, 0xFE}, 0, K::deviceAction, 0x3C},
        {"unknown 0x10", {0x10}, 0, K::controlCommand, 0x10},
        {"unknown 0x5A", {0x5A, 1, 2}, 0xFF, K::controlCommand, 0x5A},
        {"unknown inside table range", {0x33, 1}, 0, K::controlCommand, 0x33},
        {"transport-mode answer", {0x3D, 1}, 0, K::controlCommand, 0x3D},
    };
    for (const Row& r : rows)
        check(r, decodeControlNotification(r.frame, r.caps));
}

TEST(ControlNotification, FieldsAndDebugLines) {
    auto mode = decodeControlNotification(std::vector<std::uint8_t>{0x34, 2, 9}, 0x02);
    EXPECT_EQ(mode.request, DeviceModeRequest::promptRecommendation);
    // The order matters: the general line comes first, then the request, then the mode change. The
    // request id 9 appears only in the request line.
    EXPECT_EQ(mode.debugLines, (std::vector<std::string>{"[BLE] Control notification: 0x34 len=3",
                                                         "[BLE] Prompt recommendations requested req=9",
                                                         "[BLE] Device mode -> 2"}));
    // The same frame without the capability still changes the mode but asks for nothing, so an
    // older meaning of the third byte cannot trigger a request.
    EXPECT_EQ(decodeControlNotification(std::vector<std::uint8_t>{0x34, 2, 9}, 0).request,
              DeviceModeRequest::none);

    // Three bytes are the minimum. The hardware revision and capabilities are optional trailing
    // bytes and read as 0 when absent, while a volume of 0 is a real value that must be kept.
    const auto prefs = decodeControlNotification(std::vector<std::uint8_t>{0x3B, 0, 40}, 0);
    EXPECT_EQ(prefs.preferences.buzzerVolumePercent, 0);
    EXPECT_EQ(prefs.preferences.ledBrightnessPercent, 40);
    EXPECT_EQ(prefs.preferences.hardwareRevision, 0);
    EXPECT_EQ(prefs.preferences.capabilities, 0);
    // With all five bytes present, the fourth is the revision (13, logged as v13) and the fifth
    // the capabilities (0x0E, logged as 0xe without padding).
    const auto full = decodeControlNotification(std::vector<std::uint8_t>{0x3B, 70, 30, 13, 0x0E}, 0);
    EXPECT_EQ(full.preferences.hardwareRevision, 13);
    EXPECT_EQ(full.preferences.capabilities, 0x0E);
    EXPECT_EQ(full.debugLines.back(), "[BLE] Device preferences synced buzzer=70% led=30% hw=v13 caps=0xe");

    // The last byte is signed: 0xFE is 254, and 254 - 256 = -2. Read as unsigned, a small step
    // backward would become a large one forward.
    const auto action = decodeControlNotification(std::vector<std::uint8_t>{0x3C, 2, 3, 5, 0xFE}, 0);
    EXPECT_EQ(action.action.contextID, 2);
    EXPECT_EQ(action.action.control, 3);
    EXPECT_EQ(action.action.gesture, 5);
    EXPECT_EQ(action.action.delta, -2);
    EXPECT_EQ(action.debugLines.back(), "[BLE] Device action context=2 control=3 gesture=5 delta=-2");

    EXPECT_EQ(decodeControlNotification(std::vector<std::uint8_t>{0x30, 7, 4}, 0x02).debugLines.back(),
              "[BLE] Dynamic prompt select req=7 idx=4");
    // An unknown opcode leaves just the general line, with the opcode in two uppercase hex digits
    // and the whole frame's length, opcode included.
    EXPECT_EQ(decodeControlNotification(std::vector<std::uint8_t>{0x5A}, 0).debugLines,
              (std::vector<std::string>{"[BLE] Control notification: 0x5A len=1"}));
    // An empty frame has no opcode to print, so not even the general line is written.
    EXPECT_TRUE(decodeControlNotification({}, 0).debugLines.empty());
}

TEST(ControlNotification, RandomFramesNeverReadPastTheEnd) {
    // Every frame up to 6 bytes with opcodes of the table; the sanitizers (and the fuzz target) catch
    // reads past the end, this catches a decoder that invents fields.
    std::mt19937 rng(3);
    // The generator has a fixed seed, so a failing frame comes up again on the next run.
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 6, which covers the empty frame and one byte more than the longest
        // form in the table.
        std::vector<std::uint8_t> f(rng() % 7);
        for (auto& b : f)
            b = static_cast<std::uint8_t>(0x14 + rng() % 0x2A);
        // The bytes lie between 0x14 and 0x3D (0x14 + 0x29), the span of the table's known
        // opcodes, so many frames get past the opcode check. The capability byte is random too,
        // which exercises gated forms with and without their bit.
        const auto n = decodeControlNotification(f, static_cast<std::uint8_t>(rng()));
        if (f.empty()) {
            EXPECT_EQ(n.kind, K::none);
            // The next check reads f[0], which does not exist in an empty frame.
            continue;
        }
        EXPECT_EQ(n.opcode, f[0]);
        // Both kinds report two fields after the opcode, so a shorter frame yielding one of them
        // would mean a value was made up.
        if (n.kind == K::dynamicPromptSelect || n.kind == K::inputAssistantAction) {
            EXPECT_GE(f.size(), 3u);
        }
        if (n.kind == K::deviceAction) {
            EXPECT_GE(f.size(), 5u);
        }
    }
}

}  // namespace
}  // namespace kh
