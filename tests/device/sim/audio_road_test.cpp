// A spoken utterance from espeak-ng, encoded by audioop, packetised and sent by a simulated pad,
// assembled by the stream: one table of radio faults, each with the streams it must give, their
// ready or abort outcome, and PCM and WAV equal to audioop's decode of what each stream received.

#include <gtest/gtest.h>

#include <numeric>

#include "audioop_reference.h"
#include "base/clock.h"
#include "device/protocol/audio_stream.h"
#include "device/protocol/control_notification.h"
#include "device/protocol/gatt_profile.h"
#include "device/sim/device_simulator.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
using Edit = AudioPacketEdit;
using B = std::vector<std::uint8_t>;

const std::string kAudioRoadPad = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";

// What the link does with the simulator's events, reduced to the audio road.
struct Road {
    // Members are built in declaration order, and sim and stream are both constructed from clock,
    // so it has to stay first.
    FakeClock clock;
    DeviceSimulator sim{clock};
    DeviceAudioStream stream{clock};
    // One record per start callback. A stream that is ready gets wav, one that is given up gets
    // aborted; pcm fills in either case, because chunks arrive before the outcome is known.
    struct Stream {
        std::uint8_t button = 0;
        std::vector<std::int16_t> pcm;
        std::optional<B> wav;
        bool aborted = false;
    };
    std::vector<Stream> streams;

    // The handlers capture this, so a Road must stay where it was built. They are set before
    // connect() because the connected handler makes the two subscriptions, and the closing flush()
    // delivers that event; without it a script could start with nobody subscribed.
    Road() {
        sim.addAdvertiser(SimulatedDevice::dialixPad(kAudioRoadPad));
        // No handshake is played on this road, so the stream is told the version directly.
        stream.setProtocolVersion(5);
        stream.onAudioStreamStarted = [this](std::uint8_t b) { streams.push_back({b, {}, {}, false}); };
        stream.onPCMChunk = [this](const std::vector<std::int16_t>& c) {
            streams.back().pcm.insert(streams.back().pcm.end(), c.begin(), c.end());
        };
        stream.onAudioReady = [this](B wav) { streams.back().wav = std::move(wav); };
        stream.onAudioStreamAborted = [this] { streams.back().aborted = true; };
        BleCentralEvents e;
        e.connected = [this](const std::string& id) {
            sim.setNotify(id, std::string(MoorPanelBLE::audioDataCharUUID), true);
            sim.setNotify(id, std::string(MoorPanelBLE::controlCharUUID), true);
        };
        e.valueUpdated = [this](const std::string&, const std::string& uuid, const BleBytes& v,
                                const std::string&) {
            if (uuid == MoorPanelBLE::audioDataCharUUID) {
                stream.handleNotification(v);
            } else if (uuid == MoorPanelBLE::controlCharUUID) {
                const auto n = decodeControlNotification(v, 0);
                if (n.kind == ControlNotificationKind::pttStart) stream.handlePTTStart();
                if (n.kind == ControlNotificationKind::pttStop) stream.handlePTTStop();
            }
        };
        // After a lost link no stop frame can arrive, so this call ends the stream. The mid-stream
        // drop row relies on it: packets 0 to 39 must still give a WAV.
        e.disconnected = [this](const std::string&, const std::string&) { stream.linkCleanup(); };
        sim.setEvents(std::move(e));
        sim.connect(kAudioRoadPad);
        sim.flush();
    }
};

// Exactly one outcome is expected per stream: ready means a WAV and no abort, not ready means an
// abort and no WAV.
struct Expected {
    std::vector<std::size_t> packets;  // indices into the unedited packets, in arrival order
    bool ready;
    std::uint8_t button = 1;
};

struct Row {
    const char* name;
    std::size_t adpcmBytes;
    AudioStreamScript script;
    std::vector<Expected> streams;
};

// Lists packet indices from `from` up to but not including `to`. An index in skip is left out even
// if it is also in twice; range(0, 4, {1}, {2}) gives 0, 2, 2, 3.
std::vector<std::size_t> range(std::size_t from, std::size_t to, std::vector<std::size_t> skip = {},
                               std::vector<std::size_t> twice = {}) {
    std::vector<std::size_t> out;
    for (std::size_t i = from; i < to; ++i) {
        if (std::find(skip.begin(), skip.end(), i) != skip.end()) continue;
        out.push_back(i);
        if (std::find(twice.begin(), twice.end(), i) != twice.end()) out.push_back(i);
    }
    return out;
}

AudioStreamScript script(std::vector<Edit> edits, Millis interval = 0ms, Millis stopDelay = 10ms,
                         bool pushToTalk = true) {
    AudioStreamScript s;
    s.edits = std::move(edits);
    s.interval = interval;
    s.stopDelay = stopDelay;
    s.pushToTalkFrames = pushToTalk;
    return s;
}

TEST(DeviceAudioRoad, EspeakUtteranceThroughTheFaultTable) {
    const auto pcm = test::espeakUtterance("请把这个函数改成异步的，然后运行全部测试");
    // Missing tools skip the test, while a failed encode with the tools present fails it.
    if (!pcm) GTEST_SKIP() << "espeak-ng or sox missing";
    if (!test::audioopPython()) GTEST_SKIP() << "python3 with audioop missing";
    const auto encoded = test::audioopEncode(*pcm);
    ASSERT_TRUE(encoded);
    constexpr std::size_t kPer = 240;  // 30 ms per packet in real time
    // The longest rows take 60 * 240 = 14,400 bytes from the front of the encoding. Two samples
    // per byte make that 28,800 samples, and a shorter utterance would let the spans below run
    // past its end.
    ASSERT_GE(encoded->size(), 60 * kPer) << "utterance shorter than 1.8 s";

    // Each edit names a packet, a fault and its argument: a sequence number, a button or
    // milliseconds. The last two rows sit either side of the size limit: 3999 ADPCM bytes decode
    // to 15,996 PCM bytes and abort, 4000 give 16,000 and are ready. Sixteen full packets hold
    // 3840 bytes, so both need a short seventeenth.
    const std::vector<Row> rows = {
        {"clean", 60 * kPer, script({}), {{range(0, 60), true}}},
        {"loss", 60 * kPer, script({{10, Edit::Kind::drop, 0}}), {{range(0, 60, {10}), true}}},
        {"duplicate", 60 * kPer, script({{10, Edit::Kind::duplicate, 0}}), {{range(0, 60, {}, {10}), true}}},
        {"backward sequence",
         60 * kPer,
         script({{30, Edit::Kind::setSeq, 5}}),
         {{range(0, 30), true}, {range(30, 60), true}}},
        {"button change",
         60 * kPer,
         script({{30, Edit::Kind::changeButton, 2}}),
         {{range(0, 30), true, 1}, {range(30, 60), true, 2}}},
        {"1.2 s gap",
         60 * kPer,
         script({{30, Edit::Kind::gapBefore, 1200}}),
         {{range(0, 30), true}, {range(30, 60), true}}},
        {"drop mid-stream", 60 * kPer, script({{40, Edit::Kind::dropLink, 0}}), {{range(0, 40), true}}},
        // A burst of 17 packets (16,320 PCM bytes) in 16 ms; the stop's 150 ms drain ends the
        // stream 499 or 500 ms after its first packet.
        {"499 ms", 4080, script({}, 1ms, 333ms), {{range(0, 17), false}}},
        {"500 ms", 4080, script({}, 1ms, 334ms), {{range(0, 17), true}}},
        {"15,996 bytes", 3999, script({}), {{range(0, 17), false}}},
        {"16,000 bytes", 4000, script({}), {{range(0, 17), true}}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::span<const std::uint8_t> adpcm(encoded->data(), row.adpcmBytes);
        // A new Road per row keeps stream state and clock time from leaking into the next fault.
        Road road;
        const Millis total = road.sim.streamAdpcm(kAudioRoadPad, adpcm, row.script);
        // The returned time reaches as far as the scripted stop; the extra 2 s of fake time leaves
        // room for the drain that follows it.
        road.clock.advance(total + 2000ms);
        ASSERT_EQ(road.streams.size(), row.streams.size());
        for (std::size_t s = 0; s < row.streams.size(); ++s) {
            SCOPED_TRACE("stream " + std::to_string(s));
            const Expected& want = row.streams[s];
            const auto& got = road.streams[s];
            EXPECT_EQ(got.button, want.button);
            EXPECT_EQ(got.wav.has_value(), want.ready);
            EXPECT_EQ(got.aborted, !want.ready);
            // Rebuilds what the stream received from the unedited bytes. A dropped packet is
            // simply absent, and a duplicated one is appended twice, since the stream is expected
            // to decode both copies.
            B received;
            for (const std::size_t i : want.packets) {
                const std::size_t begin = i * kPer;
                // Cuts the short last packet: with 3999 bytes, packet 16 runs from 3840 to 3999
                // rather than 4080.
                const std::size_t end = std::min(begin + kPer, adpcm.size());
                received.insert(received.end(), adpcm.begin() + begin, adpcm.begin() + end);
            }
            // The reference gets this stream's bytes alone, so the second stream of a split
            // matches only if decoding started afresh there.
            const auto reference = test::audioopDecode(received);
            ASSERT_TRUE(reference);
            EXPECT_EQ(got.pcm, *reference);
            if (got.wav) {
                const auto referenceWav = test::audioopWav(received);
                ASSERT_TRUE(referenceWav);
                EXPECT_EQ(*got.wav, *referenceWav);
            }
        }
        EXPECT_FALSE(road.stream.isReceivingAudio());
    }
}

TEST(DeviceAudioRoad, LossCountersFollowTheEdits) {
    Road road;
    std::vector<std::int16_t> pcm(480 * 20);
    // The subtraction wraps in size_t and the cast to 16 bits restores the sign: i = 0 gives
    // -2000.
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>((i * 37) % 4000 - 2000);
    std::size_t lost = 0, outOfOrder = 0;
    // The counters are read as recording stops, not after the clock has run on.
    road.stream.onStopRecording = [&] {
        lost = static_cast<std::size_t>(road.stream.packetsLost());
        outOfOrder = static_cast<std::size_t>(road.stream.packetsOutOfOrder());
    };
    const Millis total = road.sim.streamPcm(
        kAudioRoadPad, pcm,
        script({{3, Edit::Kind::drop, 0}, {4, Edit::Kind::drop, 0}, {9, Edit::Kind::duplicate, 0}}));
    road.clock.advance(total + 500ms);
    // Packets 3 and 4 leave a gap of two in the sequence. The second copy of packet 9 repeats a
    // number already seen and counts as out of order.
    EXPECT_EQ(lost, 2u);
    EXPECT_EQ(outOfOrder, 1u);
    ASSERT_EQ(road.streams.size(), 1u);
    // 20 packets less 2 dropped plus 1 duplicate make 19, as the late copy is decoded too.
    EXPECT_EQ(road.streams[0].pcm.size(), 480u * 19);
}

}  // namespace
}  // namespace kh
