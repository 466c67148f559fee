/*
 * Puts a simulated stick that misbehaves or does not fit in front of the firmware updater and
 * checks the end state, the aborts the stick counted and the event lines. scriptStick changes the
 * stick before connectStick advertises it, so the change holds from the first connection.
 * startAndWaitForTransfer then brings the update to its transfer, and virtual time is stepped
 * until the outcome shows. One suite runs over a table of faults and one over an index of
 * mismatches.
 */
#include "firmware_update_fixture.h"

#include "support/log_capture.h"

namespace kh::test {
namespace {

// Each fault script of the simulated stick against one transfer.
struct FaultCase {
    // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::function<void(SimulatedOta&)> script;
    TonewandFirmwareUpdateState end;
    int aborts;
    // Matched as a prefix, so an entry may stop before a value that it leaves open, as "accepted="
    // does.
    const char* logLine;  // an "OTA " line that must appear
};

class StickFaultTest : public FirmwareUpdateTest, public ::testing::WithParamInterface<FaultCase> {
    void scriptStick(SimulatedDevice& d) override { GetParam().script(d.ota); }
};

TEST_P(StickFaultTest, EndsAsExpected) {
    connectStick();
    startAndWaitForTransfer();
    const auto& c = GetParam();
    ASSERT_TRUE(runUntil([&] { return state() == c.end; }, Millis(60'000), Millis(20))) << int(state());
    // The extra half second shows that the end state holds and gives a late or surplus ABORT time
    // to be counted.
    advance(Millis(500));
    EXPECT_EQ(state(), c.end);
    EXPECT_EQ(ota().aborts, c.aborts);
    EXPECT_FALSE(otaLines(c.logLine).empty()) << c.logLine;
}

const FaultCase kFaults[] = {
    {"DeviceError2",
     [](SimulatedOta& o) {
         o.failWithError = 2;
         // A burst is 8 chunks of 240 bytes, so offset 4000 lies in the third one, which starts at
         // 3840.
         o.failAtOffset = 4000;
     },
     TonewandFirmwareUpdateState::failed, 0, "FAIL device error=2 deviceState=2 accepted="},
    {"DeviceError8",
     [](SimulatedOta& o) {
         o.failWithError = 8;
         o.failAtOffset = 1;
     },
     TonewandFirmwareUpdateState::failed, 0, "FAIL device error=8"},
    {"RestartPastTheEnd",
     [](SimulatedOta& o) {
         o.failWithError = 4;
         o.failAtOffset = 4000;
         // The image has 20,000 bytes, so there is no place to resume from 50,000; the update
         // fails and, unlike the plain device errors above, sends an ABORT.
         o.restartAcceptedOffset = 50'000;
     },
     TonewandFirmwareUpdateState::failed, 1, "FAIL device restart accepted=50000 size=20000"},
    {"RestartMidway",
     [](SimulatedOta& o) {
         o.failWithError = 4;
         o.failAtOffset = 4000;
         // One full burst: the next BEGIN must carry resume=1920, and the update still succeeds.
         o.restartAcceptedOffset = 1920;
     },
     TonewandFirmwareUpdateState::succeeded, 0,
     "BEGIN prepared fragments=1 imageSize=20000 deviceHardware=14 "
     "metadataHardware=12 currentVersion=1.2.0 resume=1920"},
    {"LostWriteCompletion", [](SimulatedOta& o) { o.loseControlCompletions = 1; },
     TonewandFirmwareUpdateState::succeeded, 0, "CONTROL timeout op=begin bytes="},
    {"LostStatusOnce", [](SimulatedOta& o) { o.loseStatus = 1; }, TonewandFirmwareUpdateState::succeeded, 0,
     "DATA retry attempt=1 expected=1920 rewind=0"},
};

INSTANTIATE_TEST_SUITE_P(Faults, StickFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Another product, hardware revision or protocol is never offered an update, and one that shows
// up in the middle of an update ends it with an ABORT.
class OtherStickTest : public FirmwareUpdateTest, public ::testing::WithParamInterface<int> {
    // Each index spoils one field and leaves the other two matching, which shows that a single
    // mismatch is enough.
    void scriptStick(SimulatedDevice& d) override {
        if (GetParam() == 0) d.ota.product = "spindle";
        if (GetParam() == 1) d.ota.hardware = 13;
        if (GetParam() == 2) d.ota.protocol = 4;
    }
};

TEST_P(OtherStickTest, IsNeverOffered) {
    connectStick();
    EXPECT_EQ(state(), TonewandFirmwareUpdateState::unavailable);
    // No request at all means the stick is turned down before the manifest is fetched, and the
    // explicit refresh below must not get round that.
    EXPECT_TRUE(http.requests.empty());
    updater->refreshTonewandFirmwareUpdate();
    EXPECT_EQ(state(), TonewandFirmwareUpdateState::unavailable);
    EXPECT_TRUE(http.requests.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, OtherStickTest, ::testing::Values(0, 1, 2));

TEST_F(FirmwareUpdateTest, AnotherProductMidUpdateFailsWithAbort) {
    connectStick();
    startAndWaitForTransfer();
    ASSERT_TRUE(runUntil([&] { return ota().dataFrames > 0; }));
    ota().product = "spindle";
    // The updater learns of the changed product only through a new INFO, so this read is what ends
    // the update.
    sim->read(kTonewandId, std::string(MoorPanelBLE::otaStatusCharUUID));
    pump();
    EXPECT_EQ(state(), TonewandFirmwareUpdateState::failed);
    advance(Millis(500));
    EXPECT_EQ(ota().aborts, 1);
}

// A stick whose INFO texts hold line breaks cannot write event lines of its own: each text stays
// inside its one line, escaped. (The stick's texts are at most 32 bytes.)
class LineBreakInfoTest : public FirmwareUpdateTest {
    void scriptStick(SimulatedDevice& d) override {
        // The texts are 28 and 29 bytes long, within the limit, so they arrive whole with their
        // line breaks.
        d.ota.product = "x\n2026-01-01T00:00:00Z FAKE1";
        d.ota.version = "1\r\n2026-01-01T00:00:00Z FAKE2";
    }
};

TEST_F(LineBreakInfoTest, StaysOnOneLineOfTheEventLog) {
    // Has to exist before the connection, because the INFO is logged while connectStick runs.
    LogCapture debug;
    connectStick();
    const auto info = eventsStartingWith("OTA_INFO ");
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info[0],
              "OTA_INFO product=x\\n2026-01-01T00:00:00Z FAKE1 hw=14 protocol=5 "
              "version=1\\r\\n2026-01-01T00:00:00Z FAKE2 state=0");
    for (const auto& line : events()) {
        EXPECT_FALSE(line.starts_with("FAKE")) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    }
    for (const auto& line : debug.lines())
        EXPECT_FALSE(line.starts_with("2026-01-01T00:00:00Z")) << line;
}

}  // namespace
}  // namespace kh::test
