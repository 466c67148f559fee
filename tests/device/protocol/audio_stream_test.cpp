// The stream assembly on virtual time: where streams start and end, sequence accounting, the
// push-to-talk timers, the ready/abort boundaries, and the debug lines the rules write.

#include <gtest/gtest.h>

#include "base/clock.h"
#include "device/protocol/audio_packet.h"
#include "device/protocol/audio_stream.h"
#include "support/log_capture.h"

namespace kh {
namespace {

using B = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Wires the stream's callbacks to counters and lists. The clock is declared before the stream that
// refers to it, so it is built first and destroyed last. The callbacks capture this, so a harness
// must stay where it was constructed.
struct Harness {
    FakeClock clock;
    DeviceAudioStream s{clock};
    std::vector<std::uint8_t> started;
    std::vector<B> ready;
    int aborted = 0;
    int pttStart = 0;
    int pttStop = 0;
    int stopFrames = 0;
    std::vector<std::string> system;

    explicit Harness(std::uint8_t version = 5) {
        s.setProtocolVersion(version);
        s.onAudioStreamStarted = [this](std::uint8_t b) { started.push_back(b); };
        s.onAudioReady = [this](B wav) { ready.push_back(std::move(wav)); };
        s.onAudioStreamAborted = [this] { ++aborted; };
        s.onPTTStart = [this] { ++pttStart; };
        s.onPTTStop = [this] { ++pttStop; };
        s.onStopRecording = [this] { ++stopFrames; };
        s.systemLog = [this](const char* level, const std::string& line) {
            system.push_back(std::string(level) + ": " + line);
        };
    }
    void packet(std::uint16_t seq, std::uint8_t button = 1, std::size_t adpcmBytes = 10) {
        // The packet is built for the version the stream is set to, so one helper serves both
        // layouts. Each ADPCM byte decodes to two samples, so the default 10 bytes add 20.
        s.handleNotification(buildAudioPacket(s.protocolVersion(), button, seq, B(adpcmBytes, 0x31)));
    }
    // A stream that ends is delivered or aborted, so the sum counts ended streams when a test does
    // not care which.
    int outcomes() const { return static_cast<int>(ready.size()) + aborted; }
};

// After 7 the stream expects 8, so 10 means two lost (8 and 9). The repeated 10 counts as out of
// order but is still decoded, which gives 3 packets of 20 samples, and neither event opens a new
// stream.
TEST(DeviceAudioStream, LossAndDuplicateAreCountedAndDecoded) {
    Harness h;
    h.packet(7);
    h.packet(10);
    EXPECT_EQ(h.s.packetsLost(), 2);
    h.packet(10);
    EXPECT_EQ(h.s.packetsOutOfOrder(), 1);
    EXPECT_EQ(h.s.packetsReceived(), 3u);
    EXPECT_EQ(h.s.bufferedSamples(), 60u);
    EXPECT_EQ(h.started.size(), 1u);
    EXPECT_EQ(h.system[0], "error: Packet loss detected: expected seq 8, got 10 (lost 2)");
    EXPECT_EQ(h.system[1], "error: Out-of-order packet: expected seq 11, got 10");
}

// A sequence number lower than the last one means a new recording, and the wrap from 65535 to 0 is
// no exception. An equal number is a duplicate and stays in the same stream.
TEST(DeviceAudioStream, BackwardZeroAndWrapOpenANewStream) {
    test::LogCapture log;
    struct Row {
        std::uint16_t first, second;
        bool newStream;
    } rows[] = {{10, 7, true}, {65535, 0, true}, {65535, 5, true},
                {3, 0, true},  {3, 4, false},    {3, 3, false}};
    for (const Row& r : rows) {
        Harness h;
        h.packet(r.first);
        h.packet(r.second);
        EXPECT_EQ(h.started.size(), r.newStream ? 2u : 1u) << r.first << " -> " << r.second;
        EXPECT_EQ(h.outcomes(), r.newStream ? 1 : 0);
        if (r.newStream) {
            // The counters restart with the new stream, so its first packet is the one received
            // and the jump backward is not booked as loss.
            EXPECT_EQ(h.s.packetsReceived(), 1u);
            EXPECT_EQ(h.s.packetsLost() + h.s.packetsOutOfOrder(), 0);
        }
    }
    EXPECT_TRUE(log.contains(
        "[BLE] Seq backward (7 < 10, packets=1), new recording from same button, force finalize"));
}

// The sequence runs on from 0 to 1, so the button alone causes the split. The old stream is
// finalized before the new packet is counted.
TEST(DeviceAudioStream, ButtonChangeFinalizesAndStartsWithTheNewButton) {
    test::LogCapture log;
    Harness h;
    h.packet(0, 1);
    h.packet(1, 2);
    EXPECT_EQ(h.started, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(h.s.audioStreamButtonId(), 2);
    EXPECT_EQ(h.outcomes(), 1);
    EXPECT_TRUE(log.contains("[BLE] ButtonId changed 1 → 2, force finalize old stream"));
    EXPECT_TRUE(log.contains("[BLE] Audio stream started, buttonId=2, onAudioStreamStarted=true"));
}

TEST(DeviceAudioStream, ProtocolOneLayoutIsAlwaysButtonOne) {
    Harness h(1);
    h.s.handleNotification(B{0xAA, 0x55, 0x05, 0x00, 0x12});
    EXPECT_EQ(h.started, (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(h.s.lastSeq(), 5);
    EXPECT_EQ(h.s.bufferedSamples(), 2u);
}

// The stream opens from the provisional header, before the packet is rejected. Five bytes on
// version 2 read as button 1, so that is the button announced, although nothing is decoded. The
// silence timer is armed all the same and ends the stream with an abort after 1.5 s; without it
// the stream would stay open.
TEST(DeviceAudioStream, RejectedPacketOpensAStreamThatStillEnds) {
    Harness h(2);
    h.s.handleNotification(B{0xAA, 0x55, 0x03, 0x00, 0x00});
    EXPECT_TRUE(h.s.isReceivingAudio());
    EXPECT_EQ(h.started, (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(h.system.back(), "error: V2 audio packet too short: 5 bytes");
    EXPECT_EQ(h.s.packetsReceived(), 0u);
    h.clock.advance(1499ms);
    EXPECT_TRUE(h.s.isReceivingAudio());
    h.clock.advance(1ms);
    EXPECT_FALSE(h.s.isReceivingAudio());
    EXPECT_EQ(h.aborted, 1);
    h.s.handleNotification(B{1, 2, 3});
    EXPECT_EQ(h.system.back(), "error: Invalid audio packet: 3 bytes");
}

// Two limits apply: a packet arriving more than 1.0 s after the previous one starts a new stream,
// and 1.5 s without a packet ends the stream by timer. The sequence numbers are consecutive here,
// so only time can split the stream.
TEST(DeviceAudioStream, GapAndSilenceLimits) {
    Harness h;
    h.packet(0);
    h.clock.advance(1000ms);
    h.packet(1);  // exactly 1.0 s: the same stream
    EXPECT_EQ(h.started.size(), 1u);
    h.clock.advance(1001ms);
    h.packet(2);  // more than 1.0 s: finalised, a new stream
    EXPECT_EQ(h.started.size(), 2u);
    EXPECT_EQ(h.outcomes(), 1);
    h.clock.advance(1499ms);
    EXPECT_EQ(h.outcomes(), 1);
    h.clock.advance(1ms);  // 1.5 s of silence
    EXPECT_EQ(h.outcomes(), 2);
    EXPECT_FALSE(h.s.isReceivingAudio());
}

// The stop leaves 150 ms for packets still in flight. With the stop at 400 ms the stream ends at
// 550 ms, even though a packet arrives at 500 ms. That late packet's 20 samples are part of the
// WAV.
TEST(DeviceAudioStream, PushToTalkStopDrainsThenFinalizes) {
    Harness h;
    h.s.handlePTTStart();
    h.packet(0, 1, 4000);
    h.clock.advance(400ms);
    h.s.handlePTTStop();
    EXPECT_EQ(h.pttStop, 1);
    h.clock.advance(100ms);
    h.packet(1, 1, 10);  // in flight: decoded, does not re-arm
    h.clock.advance(49ms);
    EXPECT_TRUE(h.s.isReceivingAudio());
    h.clock.advance(1ms);
    EXPECT_FALSE(h.s.isReceivingAudio());
    ASSERT_EQ(h.ready.size(), 1u);
    EXPECT_EQ(h.ready[0].size(), 44u + 2 * (8000 + 20));
    EXPECT_EQ(h.stopFrames, 1);
    h.clock.advance(120s);
    EXPECT_EQ(h.pttStop, 1);  // the watchdog was cancelled by the stop
}

// A stop with no stream still fires its callback but finalizes nothing. A start without a stop
// gets one from the watchdog after exactly 60 s, and it does not repeat.
TEST(DeviceAudioStream, StopWithoutStreamAndTheWatchdog) {
    Harness h;
    h.s.handlePTTStop();
    EXPECT_EQ(h.pttStop, 1);
    EXPECT_EQ(h.outcomes(), 0);
    h.s.handlePTTStart();
    EXPECT_EQ(h.pttStart, 1);
    h.clock.advance(59999ms);
    EXPECT_EQ(h.pttStop, 1);
    EXPECT_TRUE(h.s.pttWatchdogArmed());
    h.clock.advance(1ms);
    EXPECT_EQ(h.pttStop, 2);
    EXPECT_FALSE(h.s.pttWatchdogArmed());
    h.clock.advance(300s);
    EXPECT_EQ(h.pttStop, 2);  // once
}

// Delivery needs both 500 ms from start to finalization and 16000 bytes of PCM. One ADPCM byte
// becomes 4 PCM bytes, so 4000 reach the limit and 3999 give 15996. A stop at 349 ms finalizes at
// 499 ms and aborts; one at 350 ms just passes.
TEST(DeviceAudioStream, ReadyAndAbortBoundaries) {
    struct Row {
        const char* name;
        std::size_t adpcmBytes;
        std::chrono::milliseconds stopAt;  // push-to-talk stop; finalised 150 ms later
        bool ready;
    } rows[] = {
        {"499 ms with 16000 bytes", 4000, 349ms, false}, {"500 ms with 16000 bytes", 4000, 350ms, true},
        {"500 ms with 15996 bytes", 3999, 350ms, false}, {"long with 15996 bytes", 3999, 1000ms, false},
        {"long with 16000 bytes", 4000, 1000ms, true},
    };
    for (const Row& r : rows) {
        Harness h;
        h.packet(0, 1, r.adpcmBytes);
        h.clock.advance(r.stopAt);
        h.s.handlePTTStop();
        // The latest finalization is at 1150 ms, before the 1.5 s silence timer could end the
        // stream instead.
        h.clock.advance(150ms);
        EXPECT_EQ(h.ready.size(), r.ready ? 1u : 0u) << r.name;
        EXPECT_EQ(h.aborted, r.ready ? 0 : 1) << r.name;
    }
}

// Cleanup ends the stream at once, without the 150 ms drain; 600 ms and 16000 bytes are enough for
// delivery. The watchdog belongs to the push-to-talk press and not to the stream, so it still
// fires later.
TEST(DeviceAudioStream, LinkCleanupFinalizesAndKeepsTheWatchdog) {
    Harness h;
    h.s.handlePTTStart();
    h.packet(0, 1, 4000);
    h.clock.advance(600ms);
    h.s.linkCleanup();
    EXPECT_EQ(h.ready.size(), 1u);
    EXPECT_EQ(h.s.packetsReceived(), 0u);
    EXPECT_FALSE(h.s.isReceivingAudio());
    h.clock.advance(60s);
    EXPECT_EQ(h.pttStop, 1);
    h.clock.advance(2s);
    EXPECT_EQ(h.ready.size() + h.aborted, 1u);  // the silence timer is gone
}

TEST(DeviceAudioStream, HexDumpOnlyForTheFirstSequenceNumbers) {
    test::LogCapture log;
    Harness h;
    for (std::uint16_t seq = 0; seq < 5; ++seq)
        h.packet(seq, 1, 20);
    int dumps = 0;
    // Matching at position 0 keeps other lines that merely contain the text out of the count.
    for (const auto& line : log.lines())
        if (line.rfind("[BLE] Packet seq=", 0) == 0) ++dumps;
    EXPECT_EQ(dumps, 3);
    // The payload is 20 bytes, but the dump stops at 16 while adpcmLen gives the full length.
    EXPECT_TRUE(log.contains(
        "[BLE] Packet seq=0 adpcmLen=20 first16=[31 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31]"));
}

// Levels go through postLevel, so onLevel runs when the receiver executes the posted function and
// not inside packet handling.
TEST(DeviceAudioStream, LevelIsPostedAndCapped) {
    Harness h;
    std::vector<std::function<void()>> posted;
    std::vector<float> levels;
    h.s.onLevel = [&](float l) { levels.push_back(l); };
    h.s.postLevel = [&](std::function<void()> fn) { posted.push_back(std::move(fn)); };
    h.packet(0, 1, 100);
    EXPECT_TRUE(levels.empty());
    ASSERT_EQ(posted.size(), 1u);
    posted[0]();
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_GT(levels[0], 0.0f);
    // The level is scaled by 6 and capped at 1: full scale would give 6, while an amplitude of
    // 3000 gives about 0.55.
    EXPECT_FLOAT_EQ(DeviceAudioStream::levelOf(std::vector<std::int16_t>(10, 32767)), 1.0f);
    EXPECT_NEAR(DeviceAudioStream::levelOf(std::vector<std::int16_t>{3000, -3000}), 3000.0 / 32767 * 6, 1e-6);
}

TEST(DeviceAudioStream, EmptyStreamAbortsAndALongStreamIsDeliveredWhole) {
    test::LogCapture log;
    Harness h;
    h.packet(0, 1, 0);  // a valid packet without audio
    h.s.finalizeRecording();
    EXPECT_EQ(h.aborted, 1);
    // The stream is already closed, so a second finalize logs and returns without another abort.
    h.s.finalizeRecording();
    EXPECT_TRUE(log.contains("[BLE] finalizeRecording: not receiving audio, skip"));

    // 16 minutes of audio, a packet of 0.5 s every 0.5 s, stays one stream until the silence.
    const std::size_t perPacket = 4000;  // ADPCM bytes: 8,000 samples
    // 1920 packets keep the sequence numbers at 1 to 1920, clear of the 16-bit wrap that would
    // split the stream.
    const std::size_t packets = 16 * 60 * 2;
    for (std::size_t i = 0; i < packets; ++i) {
        h.packet(static_cast<std::uint16_t>(i + 1), 1, perPacket);
        // The 500 ms steps stay below both the 1.0 s gap limit and the 1.5 s silence limit.
        h.clock.advance(500ms);
    }
    EXPECT_TRUE(h.s.isReceivingAudio());
    EXPECT_TRUE(h.ready.empty());
    EXPECT_EQ(h.started.size(), 2u);  // the empty stream's and this one
    h.clock.advance(DeviceAudioStream::kSilenceTimeout);
    ASSERT_EQ(h.ready.size(), 1u);
    // 4000 ADPCM bytes make 8000 samples, or 16000 bytes, per packet: 30,720,000 bytes after the
    // header, so nothing was cut.
    EXPECT_EQ(h.ready[0].size(), 44u + 2 * 2 * perPacket * packets);
    EXPECT_FALSE(h.s.isReceivingAudio());
}

}  // namespace
}  // namespace kh
