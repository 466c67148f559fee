/*
 * Takes the updater through whole updates and compares three views of each: the link's state and
 * progress, the event lines, and what the simulated stick counted. The usual path is available,
 * downloading, transferring, waitingForReboot, sometimes verifying, then succeeded; failed and
 * cancelled are the other ends. Tests connect, wait for the transfer, step virtual time to a
 * chosen point, disturb something and check the result. Subclasses are used where the stick must
 * behave differently from its first connection. The last tests cover the release check and the
 * link's own commands during a transfer.
 */
#include "firmware_update_fixture.h"

namespace kh::test {
namespace {

TEST_F(FirmwareUpdateTest, InfoCheckStartTransferAndConfirmedReboot) {
    connectStick();
    // The INFO after connection is published and starts the check, which finds 1.3.0 > 1.2.0.
    EXPECT_EQ(link->tonewandFirmwareVersion(), "1.2.0");
    EXPECT_EQ(link->deviceHardwareRevision(), 14);
    ASSERT_EQ(otaLines("INFO product=tonewand hardware=14 protocol=5 version=1.2.0 deviceState=0").size(),
              1u);
    EXPECT_EQ(eventsStartingWith("OTA_INFO product=tonewand hw=14 protocol=5 version=1.2.0 state=0").size(),
              1u);
    EXPECT_EQ(state(), State::available);
    EXPECT_FALSE(link->firmwareUpdateProgress);

    std::vector<double> progress;
    // The signal also fires for other changes, so a value equal to the last one is left out and
    // the list holds only real steps of progress.
    QObject::connect(link.get(), &BLEManager::changed, [&] {
        if (link->firmwareUpdateProgress &&
            (progress.empty() || progress.back() != *link->firmwareUpdateProgress))
            progress.push_back(*link->firmwareUpdateProgress);
    });
    startAndWaitForTransfer();
    EXPECT_EQ(otaLines("START current=1.2.0 target=1.3.0 size=20000 sha256=" + sha256Hex(image_) +
                       " hostState=downloading device=" + kTonewandId)
                  .size(),
              1u);
    EXPECT_EQ(otaLines("DOWNLOAD image bytes=20000").size(), 1u);
    EXPECT_EQ(otaLines("VERIFY artifact=ok hostState=downloading device=" + kTonewandId).size(), 1u);
    // When the transfer begins, the image already lies under its final name and the temporary file
    // is gone.
    EXPECT_TRUE(std::filesystem::exists(updatesFile(".bin")));
    EXPECT_FALSE(std::filesystem::exists(updatesFile(".bin.tmp")));

    ASSERT_TRUE(runUntil([&] { return state() == State::succeeded; }));
    EXPECT_EQ(ota().received.size(), 0u);  // the stick rebooted into the image it had checked
    EXPECT_EQ(ota().version, "1.3.0");
    EXPECT_EQ(ota().finishes, 1);
    EXPECT_EQ(ota().aborts, 0);
    EXPECT_EQ(link->tonewandFirmwareVersion(), "1.3.0");
    // Success leaves the progress at 1, whereas a failed or cancelled update clears it.
    EXPECT_EQ(link->firmwareUpdateProgress, 1.0);
    EXPECT_EQ(otaLines("SUCCESS bootVerification=confirmed version=1.3.0").size(), 1u);
    // The stick reports hardware 14, but the BEGIN metadata for version 1.2.0 carries 12; the
    // stick's own record of the BEGIN confirms it below.
    const auto begins = otaLines(
        "BEGIN prepared fragments=1 imageSize=20000 deviceHardware=14 metadataHardware=12 "
        "currentVersion=1.2.0 resume=0 chunk=240 writeMax=185 writeNRMax=244");
    EXPECT_EQ(begins.size(), 1u);
    ASSERT_EQ(ota().beginsReceived.size(), 1u);
    EXPECT_EQ(ota().beginsReceived[0].hardware, 12);  // the 1.2.0 quirk
    EXPECT_EQ(ota().beginsReceived[0].signature, signature_);
    // Progress starts at 0, rises with every acknowledged burst and ends at 1.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    // The first burst is 8 chunks of 240 bytes; the range is half open, so the next burst starts
    // at 1920.
    EXPECT_FALSE(otaLines("DATA sent chunks=8 range=0..<1920 canSend=true").empty());
    // The handshake goes out again once the update is over.
    EXPECT_GT(sim->writeCount(kTonewandId, std::string(MoorPanelBLE::controlCharUUID)), 0);
}

class IdleRebootTest : public FirmwareUpdateTest {
    // The stick comes back with the new version but without confirming its boot, which sends the
    // updater into verifying.
    void scriptStick(SimulatedDevice& d) override { d.ota.confirmsAfterReboot = false; }
};

TEST_F(IdleRebootTest, IdleAfterRebootNeedsTheGraceAndAFreshRead) {
    connectStick();
    startAndWaitForTransfer();
    ASSERT_TRUE(runUntil([&] { return state() == State::verifying; }));
    EXPECT_EQ(otaLines("VERIFY idleGrace start seconds=8 target=1.3.0").size(), 1u);
    // An idle INFO 3 s into the grace changes nothing.
    advance(Millis(3000));
    sim->read(kTonewandId, std::string(MoorPanelBLE::otaStatusCharUUID));
    pump();
    EXPECT_EQ(state(), State::verifying);
    // Three of the eight seconds of grace are used up, so six more cover the five that remain and
    // the fresh read.
    ASSERT_TRUE(runUntil([&] { return state() == State::succeeded; }, Millis(6000)));
    EXPECT_EQ(otaLines("VERIFY idleGrace elapsed action=readInfo").size(), 1u);
    // The event line tells this success from a confirmed one by its stableIdle.
    EXPECT_EQ(otaLines("SUCCESS bootVerification=stableIdle version=1.3.0").size(), 1u);
}

class SilentAckTest : public FirmwareUpdateTest {
    // One lost status for the first attempt and one for each of the three retries; with fewer, a
    // retry would get through.
    void scriptStick(SimulatedDevice& d) override { d.ota.loseStatus = 4; }
};

TEST_F(SilentAckTest, SilentAcknowledgementsAreRetriedThreeTimesThenAborted) {
    connectStick();
    startAndWaitForTransfer();
    ASSERT_TRUE(runUntil([&] { return state() == State::failed; }, Millis(30'000)));
    // The prefix stops before the attempt number, so it counts all the retries together.
    EXPECT_EQ(otaLines("DATA retry attempt=").size(), 3u);
    EXPECT_EQ(otaLines("DATA retry attempt=1 expected=1920 rewind=0").size(), 1u);
    EXPECT_EQ(otaLines("FAIL dataAck retries=exhausted expected=1920 accepted=0").size(), 1u);
    // Each retry opens with a new BEGIN: the first one plus three makes four.
    EXPECT_EQ(ota().begins, 4);
    // Lets the ABORT that follows the failure reach the stick before it is counted.
    pump();
    EXPECT_EQ(ota().aborts, 1);
    EXPECT_FALSE(link->firmwareUpdateProgress);
}

class DropMidBurstTest : public FirmwareUpdateTest {
    // Frame 20 is the fourth of the third burst, so four frames are on their way without an
    // acknowledgement when the link drops.
    void scriptStick(SimulatedDevice& d) override { d.ota.dropAfterDataFrames = 20; }
};

TEST_F(DropMidBurstTest, ADropMidBurstResumesFromTheAcknowledgedOffset) {
    connectStick();
    startAndWaitForTransfer();
    // The reconnection takes virtual time as well, hence the longer limit and the coarser step.
    ASSERT_TRUE(runUntil([&] { return state() == State::succeeded; }, Millis(120'000), Millis(50)));
    ASSERT_GE(ota().beginsReceived.size(), 2u);
    // Two bursts (16 frames of 240 bytes) were acknowledged before the drop in the third.
    EXPECT_EQ(ota().beginsReceived[1].resumeOffset, 16u * 240u);
    EXPECT_EQ(otaLines("SUCCESS bootVerification=confirmed").size(), 1u);
}

class RestartOnFinishTest : public FirmwareUpdateTest {
    void scriptStick(SimulatedDevice& d) override {
        // The stick answers FINISH with error 4 and an accepted offset of 0, so the whole image
        // has to be sent again.
        d.ota.restartOnFinish = true;
        d.ota.restartAcceptedOffset = 0;
    }
};

TEST_F(RestartOnFinishTest, ErrorFourWhileWaitingForRebootStartsAgain) {
    connectStick();
    startAndWaitForTransfer();
    ASSERT_TRUE(runUntil([&] { return ota().finishes == 1; }));
    ASSERT_TRUE(runUntil([&] { return ota().beginsReceived.size() == 2; }));
    EXPECT_EQ(ota().beginsReceived[1].resumeOffset, 0u);
    // Device state 4 or 2 may come with the error, but the sum shows that it was logged exactly
    // once.
    EXPECT_EQ(otaLines("STATUS deviceState=4 error=4 accepted=0").size() +
                  otaLines("STATUS deviceState=2 error=4 accepted=0").size(),
              1u);
    // The second round ends normally, so an error 4 this late costs a repeat and not the update.
    ASSERT_TRUE(runUntil([&] { return state() == State::succeeded; }));
}

class OldVersionTest : public FirmwareUpdateTest {
    // The stick takes the whole image and the FINISH, then comes back as 1.2.0.
    void scriptStick(SimulatedDevice& d) override { d.ota.keepsOldVersionAfterReboot = true; }
};

TEST_F(OldVersionTest, TheOldVersionAfterFinishFailsWithoutAbort) {
    connectStick();
    startAndWaitForTransfer();
    ASSERT_TRUE(runUntil([&] { return state() == State::failed; }));
    EXPECT_EQ(ota().finishes, 1);
    // The failure comes from the version reported after FINISH, and no ABORT goes out for it.
    EXPECT_EQ(ota().aborts, 0);
    EXPECT_EQ(link->tonewandFirmwareVersion(), "1.2.0");
}

// After FINISH the stick may still want data: it reports the old version in `receiving`. The
// transfer resumes from the last acknowledged offset with a new BEGIN, and a second FINISH ends it.
class ReceivingAfterFinishTest : public FirmwareUpdateTest {
    // The long delay keeps the stick connected after FINISH, so that the test can change its state
    // before it reboots.
    void scriptStick(SimulatedDevice& d) override { d.ota.rebootDelay = Millis(30'000); }
};

TEST_F(ReceivingAfterFinishTest, TheTransferResumesWithANewBegin) {
    connectStick();
    startAndWaitForTransfer();
    ASSERT_TRUE(runUntil([&] { return ota().finishes == 1; }));
    ASSERT_TRUE(runUntil([&] { return state() == State::waitingForReboot; }, Millis(1000)));
    ASSERT_EQ(ota().beginsReceived.size(), 1u);
    bool resumed = false;
    // Remembers whether transferring was ever seen. No data is left to send, so that state may
    // pass between two steps of runUntil.
    QObject::connect(link.get(), &BLEManager::changed,
                     [&] { resumed = resumed || state() == State::transferring; });
    // Changing the field alone tells the updater nothing; the read that follows delivers the new
    // state.
    ota().state = TonewandOTAState::receiving;
    sim->read(kTonewandId, std::string(MoorPanelBLE::otaStatusCharUUID));
    ASSERT_TRUE(runUntil([&] { return ota().finishes == 2; }, Millis(10'000)));
    EXPECT_TRUE(resumed);
    ASSERT_EQ(ota().beginsReceived.size(), 2u);
    // All 20,000 bytes were acknowledged, so the new BEGIN resumes at the very end and the second
    // FINISH needs no further data.
    EXPECT_EQ(ota().beginsReceived[1].resumeOffset, 20'000u);
    // The limit has to cover the 30 seconds of reboot delay.
    ASSERT_TRUE(runUntil([&] { return state() == State::succeeded; }, Millis(60'000)));
    EXPECT_EQ(ota().aborts, 0);
    EXPECT_EQ(link->tonewandFirmwareVersion(), "1.3.0");
}

class NeverReturnsTest : public FirmwareUpdateTest {
    void scriptStick(SimulatedDevice& d) override { d.ota.neverReturnsAfterReboot = true; }
};

TEST_F(NeverReturnsTest, TheRebootDeadlineEndsTheWait) {
    connectStick();
    startAndWaitForTransfer();
    ASSERT_TRUE(runUntil([&] { return state() == State::waitingForReboot; }));
    // The deadline is 180 seconds: after 175 the updater must still be waiting, and the 10 more
    // below take it to 185, past the end.
    advance(TonewandFirmwareUpdater::kRebootDeadline - Millis(5000), Millis(1000));
    EXPECT_EQ(state(), State::waitingForReboot);
    advance(Millis(10'000), Millis(1000));
    EXPECT_EQ(state(), State::failed);
    EXPECT_EQ(otaLines("FAIL rebootDeadline seconds=180").size(), 1u);
}

TEST_F(FirmwareUpdateTest, CancelWhileConnectedAbortsAndRemovesTheFiles) {
    connectStick();
    startAndWaitForTransfer();
    ASSERT_TRUE(runUntil([&] { return ota().dataFrames > 0; }));
    // Taken before the cancel, so that any INFO request it caused would show as a difference.
    const int infoRequests = ota().infoRequests;
    updater->cancelTonewandFirmwareUpdate();
    // The state changes at once, while the ABORT needs the time advanced below to reach the stick.
    EXPECT_EQ(state(), State::cancelled);
    EXPECT_FALSE(link->firmwareUpdateProgress);
    advance(Millis(1000));
    EXPECT_EQ(ota().aborts, 1);
    EXPECT_EQ(ota().infoRequests, infoRequests);  // the ABORT's acknowledgement asks for nothing
    EXPECT_EQ(otaLines("CANCEL requested ack=").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(updatesFile(".bin")));
    EXPECT_FALSE(std::filesystem::exists(updatesFile(".bin.tmp")));
    // Cancel in a settled state does nothing.
    updater->cancelTonewandFirmwareUpdate();
    // The count is still one, so the second call wrote no event line.
    EXPECT_EQ(otaLines("CANCEL requested ack=").size(), 1u);
}

TEST_F(FirmwareUpdateTest, CancelWhileAwayIsPaidAtTheNextConnection) {
    connectStick();
    startAndWaitForTransfer();
    ASSERT_TRUE(runUntil([&] { return ota().dataFrames > 0; }));
    sim->setInRange(kTonewandId, false);
    // Lets the link notice the loss before the cancel, which then finds no connection to send the
    // ABORT on.
    pump();
    updater->cancelTonewandFirmwareUpdate();
    // The debt is kept under the stick's identifier, so the ABORT is owed to this stick.
    EXPECT_EQ(link->otaAbortState.targetPeripheralID, kTonewandId);
    EXPECT_EQ(ota().aborts, 0);
    sim->setInRange(kTonewandId, true);
    ASSERT_TRUE(runUntil([&] { return ota().aborts == 1; }, Millis(60'000), Millis(100)));
    // Cleared once the ABORT has been delivered, so a later connection does not send it again.
    EXPECT_FALSE(link->otaAbortState.targetPeripheralID);
    // The connection settles the old state and the stick's INFO starts a fresh check.
    advance(Millis(2000));
    EXPECT_EQ(state(), State::available);
}

// A cancel while the BEGIN write is still in flight queues the ABORT behind it. When that BEGIN
// then fails or times out, the ABORT goes out in its place and the update stays cancelled.
struct CancelBehindBeginCase {
    const char* name;
    std::function<void(DeviceSimulator&, SimulatedOta&)> script;  // run before the update starts
};

class CancelBehindBeginTest : public FirmwareUpdateTest,
                              public ::testing::WithParamInterface<CancelBehindBeginCase> {};

TEST_P(CancelBehindBeginTest, StaysCancelled) {
    connectStick();
    // Applied after the connection, so the fault strikes the BEGIN and not an earlier control
    // write.
    GetParam().script(*sim, ota());
    startAndWaitForTransfer();
    ASSERT_EQ(otaLines("CONTROL send op=begin bytes=").size(), 1u);  // the BEGIN is in flight
    ASSERT_EQ(ota().aborts, 0);
    // No time passes between the check above and this call, so the BEGIN still holds the control
    // channel and the ABORT has to queue.
    updater->cancelTonewandFirmwareUpdate();
    EXPECT_EQ(otaLines("CONTROL queued op=abort").size(), 1u);
    EXPECT_EQ(state(), State::cancelled);
    // Long enough for the BEGIN to time out or fail and for the queued ABORT to go out.
    advance(Millis(10'000));
    EXPECT_FALSE(otaLines("CONTROL error op=begin").empty());
    EXPECT_EQ(ota().aborts, 1);
    // The late error of the BEGIN must not turn the cancelled update into a failed one.
    EXPECT_EQ(state(), State::cancelled);
    EXPECT_FALSE(link->firmwareUpdateProgress);
}

const CancelBehindBeginCase kCancelBehindBegin[] = {
    {"TimedOut", [](DeviceSimulator&, SimulatedOta& o) { o.loseControlCompletions = 1; }},
    {"WriteFailed",
     [](DeviceSimulator& sim, SimulatedOta&) {
         // Whether the cancel comes before the first failure or during the pause before the
         // retry, a failing BEGIN gives way to the ABORT.
         sim.injectWriteError(kTonewandId, std::string(MoorPanelBLE::otaControlCharUUID), 2,
                              "Unknown ATT error.");
     }},
};

INSTANTIATE_TEST_SUITE_P(Ways, CancelBehindBeginTest, ::testing::ValuesIn(kCancelBehindBegin),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareUpdateTest, AnotherStickConnectingResetsTheUpdate) {
    connectStick();
    startAndWaitForTransfer();
    ASSERT_TRUE(runUntil([&] { return ota().dataFrames > 0; }));
    sim->setInRange(kTonewandId, false);
    pump();
    SimulatedDevice other = SimulatedDevice::tonewandStick(kStickId, "Tonewand-9999");
    // Signed images from the same key suit this stick too, so it can take part in a check of its
    // own.
    other.ota.publicKey = key_.publicPoint;
    sim->addAdvertiser(other);
    // Installed before the reconnection, during which the message is logged.
    PlatformLogCapture platformLog;
    // The link's reconnection now reaches for the other stick (the remembered device changed).
    remember(kStickId, "Tonewand-9999");
    ASSERT_TRUE(
        runUntil([&] { return link->connectedPeripheralID() == kStickId; }, Millis(120'000), Millis(100)));
    advance(Millis(2000));
    EXPECT_EQ(platformLog.count("Discarding OTA state for a different Tonewand"), 1);
    // The downloaded image belonged to the update of the first stick and goes with it.
    EXPECT_FALSE(std::filesystem::exists(updatesFile(".bin")));
    // The new stick goes through its own check.
    EXPECT_EQ(state(), State::available);
    EXPECT_EQ(link->tonewandFirmwareVersion(), "1.2.0");
}

TEST_F(FirmwareUpdateTest, AnHtmlErrorPageIsNeverSent) {
    connectStick();
    // Replaced after the connection, so the manifest check has already offered the update and only
    // the image download meets the error page.
    http.route("GET", std::string(kOrigin) + "/firmware/tonewand/v14/Tonewand-1.3.0.bin", 404,
               "<html><body>Not Found</body></html>");
    PlatformLogCapture platformLog;
    // startAndWaitForTransfer would not do here, because it asserts that the transfer begins.
    updater->startTonewandFirmwareUpdate();
    ASSERT_TRUE(runUntil([&] { return state() != State::downloading; }, Millis(5000)));
    EXPECT_EQ(state(), State::failed);
    // The body of the error page is 35 bytes long against the 20,000 in the manifest, so it is the
    // size check that turns it down.
    EXPECT_EQ(otaLines("DOWNLOAD image bytes=35").size(), 1u);
    EXPECT_EQ(otaLines("FAIL artifact error=sizeMismatch").size(), 1u);
    EXPECT_EQ(platformLog.count("Tonewand OTA artifact rejected: sizeMismatch"), 1);
    EXPECT_FALSE(std::filesystem::exists(updatesFile(".bin.tmp")));
    // No BEGIN was sent, so the stick never heard of the failed download.
    EXPECT_EQ(ota().begins, 0);
}

TEST_F(FirmwareUpdateTest, ReleaseCheckRules) {
    struct Case {
        const char* what;
        std::function<void(FirmwareUpdateTest&)> script;
        State expected;
    };
    // Copied into the scripts below, so that each bad manifest is right except for the one value
    // under test.
    const std::string digest = sha256Hex(image_);
    // 1.2 equals the stick's 1.2.0 and so is not newer. The digest of 64 letters has the right
    // length but the wrong case, and 4294967296 is one more than 32 bits can hold. Only a manifest
    // that cannot be read ends in failed; the other refusals end in unavailable.
    const Case cases[] = {
        {"newer", [](FirmwareUpdateTest&) {}, State::available},
        {"minApp too new",
         [digest](FirmwareUpdateTest& t) { t.manifest_ = t.manifestFor("1.3.0", digest, 20000, "1.0.1"); },
         State::unavailable},
        {"same version written shorter",
         [digest](FirmwareUpdateTest& t) { t.manifest_ = t.manifestFor("1.2", digest, 20000); },
         State::unavailable},
        {"upper-case digest",
         [](FirmwareUpdateTest& t) { t.manifest_ = t.manifestFor("1.3.0", std::string(64, 'A'), 20000); },
         State::unavailable},
        {"size of 4 GiB",
         [digest](FirmwareUpdateTest& t) { t.manifest_ = t.manifestFor("1.3.0", digest, 4294967296ll); },
         State::unavailable},
        {"size 0", [digest](FirmwareUpdateTest& t) { t.manifest_ = t.manifestFor("1.3.0", digest, 0); },
         State::unavailable},
        {"not a manifest", [](FirmwareUpdateTest& t) { t.manifest_ = "<html>"; }, State::failed},
        {"no update host", [](FirmwareUpdateTest& t) { t.origin_.reset(); }, State::unavailable},
    };
    connectStick();
    for (const auto& c : cases) {
        c.script(*this);
        // The scripts change members only; this makes the host serve the changed manifest.
        routeAll();
        const std::size_t before = http.requests.size();
        updater->refreshTonewandFirmwareUpdate();
        runUntil([&] { return state() != State::checking; }, Millis(1000));
        EXPECT_EQ(state(), c.expected) << c.what;
        if (!origin_) {
            // Without a host the check must end before any request is made.
            EXPECT_EQ(http.requests.size(), before) << c.what;
        }
        // Puts back what a script may have changed, so the cases do not depend on their order.
        origin_ = kOrigin;
        manifest_ = manifestFor("1.3.0", digest, 20000);
    }
    routeAll();
    // Registered after routeAll, which would otherwise clear it.
    http.route("GET", std::string(kOrigin) + "/compatibility.json", 404, "nope");
    PlatformLogCapture platformLog;
    updater->refreshTonewandFirmwareUpdate();
    runUntil([&] { return state() != State::checking; }, Millis(1000));
    EXPECT_EQ(state(), State::failed);
    EXPECT_EQ(platformLog.count("Tonewand OTA manifest rejected: "), 1);
    // A check that fails leaves no release on offer.
    EXPECT_FALSE(updater->otaRelease());
}

TEST_F(FirmwareUpdateTest, WhileTransferringTheLinkStaysOffTheStick) {
    connectStick();
    startAndWaitForTransfer();
    const std::string statusChar{MoorPanelBLE::claudeStatusCharUUID};
    const std::string controlChar{MoorPanelBLE::controlCharUUID};
    // The connection has already written to the stick, so the test compares with these counts and
    // not with zero.
    const int statusWrites = sim->writeCount(kTonewandId, statusChar);
    const int controlWrites = sim->writeCount(kTonewandId, controlChar);
    PlatformLogCapture platformLog;
    link->sendV5Time();
    link->writeStatusFrame({0x50, 1});
    // The only call here whose return value shows the refusal; the others are judged by the counts
    // and the log.
    EXPECT_FALSE(link->writeControlFrame({0x30}));
    link->sendHandshake();
    link->disconnect();
    link->forgetDevice();
    // Lets any write that had slipped into a queue reach the stick, so that the counts below would
    // show it.
    pump();
    EXPECT_EQ(sim->writeCount(kTonewandId, statusChar), statusWrites);
    EXPECT_EQ(sim->writeCount(kTonewandId, controlChar), controlWrites);
    EXPECT_EQ(platformLog.count("Ignoring manual disconnect while Tonewand OTA is in progress"), 1);
    EXPECT_EQ(platformLog.count("Ignoring device removal while Tonewand OTA is in progress"), 1);
    EXPECT_TRUE(sim->isConnected(kTonewandId));
    // After all these calls the transfer must still be under way, neither failed nor cancelled.
    EXPECT_EQ(state(), State::transferring);
}

}  // namespace
}  // namespace kh::test
