// kh-devsim: plays a WAV file as a simulated pad's push-to-talk utterance through the device
// audio path (IMA ADPCM packets over the simulated link into the stream assembly, on virtual time)
// and reports every stream it gives, optionally with radio faults and the WAV images written out.
//
//   kh-devsim [--protocol N] [--button N] [--packet-bytes N] [--interval MS]
//             [--drop I] [--duplicate I] [--seq I:SEQ] [--gap I:MS] [--change-button I:ID]
//             [--drop-link I] [--dump] [--out-dir DIR] IN.wav
//
// IN.wav must be 16 kHz mono 16-bit PCM. I counts the packets of the unedited stream from 0.
// One line per stream: "stream N button=B packets=P lost=L outOfOrder=O samples=S ready|aborted".
// With --dump every notification is printed first as "t=MSms audio|control HEX". Exit status 0
// when the file was played, 1 on a usage or file error.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "device/protocol/audio_stream.h"
#include "device/protocol/control_notification.h"
#include "device/protocol/gatt_profile.h"
#include "device/sim/device_simulator.h"

namespace {

using namespace std::chrono_literals;
using Edit = kh::AudioPacketEdit;
// Identifies the simulated pad; the same id is used to advertise it, connect to it and stream
// through it.
const std::string kPad = "00000000-0000-4000-8000-00000000D5D5";

// Returns the exit status so that callers can report and leave main in one statement. File errors
// go through it too, and so also print the option summary.
int usage(const char* why) {
    std::fprintf(stderr, "kh-devsim: %s\n", why);
    std::fprintf(
        stderr,
        "usage: kh-devsim [--protocol N] [--button N] [--packet-bytes N] [--interval MS]\n"
        "                 [--drop I] [--duplicate I] [--seq I:SEQ] [--gap I:MS] [--change-button I:ID]\n"
        "                 [--drop-link I] [--dump] [--out-dir DIR] IN.wav\n");
    return 1;
}

// Accepts a whole non-negative decimal number. The out value is written even when the result is
// false, so callers must check the result first.
bool number(const char* text, long long& out) {
    char* end = nullptr;
    out = std::strtoll(text, &end, 10);
    // An unmoved end pointer means no digits were found, and a character left at the end means
    // trailing text: "12" gives 12, while "12x" and "-5" are refused.
    return end && *end == '\0' && end != text && out >= 0;
}

// Splits at the first colon and needs a number on both sides: "3:40" gives 3 and 40, while "3:"
// and "3:4:5" fail in the second half.
bool pair(const char* text, long long& a, long long& b) {
    const std::string s(text);
    const auto colon = s.find(':');
    return colon != std::string::npos && number(s.substr(0, colon).c_str(), a) &&
           number(s.substr(colon + 1).c_str(), b);
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // Two hex digits and the terminating zero need three of these bytes.
    char buf[4];
    for (const auto b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

// What is gathered about one stream while the callbacks run, printed only after playback has
// ended.
struct Stream {
    int button = 0;
    std::size_t samples = 0;
    // Filled in together when recording stops; they stay zero for a stream that never gets that
    // callback.
    long long packets = 0, lost = 0, outOfOrder = 0;
    std::vector<std::uint8_t> wav;
    // Set only when the finished WAV image arrives; otherwise the stream is reported as "aborted".
    bool ready = false;
};

}  // namespace

// Parses the options into a script, connects a simulated pad to the audio stream assembly, plays
// the WAV on virtual time, then prints what the callbacks collected.
int main(int argc, char** argv) {
    kh::AudioStreamScript script;
    std::string input, outDir;
    bool dump = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Null when the option is the last argument. Its branch is then passed over and it ends up
        // in the unknown-argument error.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long long a = 0, b = 0;
        auto needValue = [&]() { return value != nullptr; };
        if (arg == "--dump") {
            dump = true;
        } else if (arg == "--out-dir" && needValue()) {
            outDir = value;
            ++i;
        } else if ((arg == "--protocol" || arg == "--button" || arg == "--packet-bytes" ||
                    arg == "--interval" || arg == "--drop" || arg == "--duplicate" || arg == "--drop-link") &&
                   needValue()) {
            if (!number(value, a) || a > 65535) return usage(("bad number for " + arg).c_str());
            ++i;
            if (arg == "--protocol") script.protocolVersion = static_cast<std::uint8_t>(a);
            if (arg == "--button") script.buttonId = static_cast<std::uint8_t>(a);
            if (arg == "--packet-bytes")
                script.adpcmBytesPerPacket = static_cast<std::size_t>(std::max(1LL, a));
            if (arg == "--interval") script.interval = kh::Millis{a};
            // Edits are appended in command-line order, and an option may be repeated to add
            // several.
            if (arg == "--drop") script.edits.push_back({static_cast<std::size_t>(a), Edit::Kind::drop, 0});
            if (arg == "--duplicate")
                script.edits.push_back({static_cast<std::size_t>(a), Edit::Kind::duplicate, 0});
            if (arg == "--drop-link")
                script.edits.push_back({static_cast<std::size_t>(a), Edit::Kind::dropLink, 0});
        } else if ((arg == "--seq" || arg == "--gap" || arg == "--change-button") && needValue()) {
            if (!pair(value, a, b)) return usage(("expected I:VALUE for " + arg).c_str());
            ++i;
            const auto kind = arg == "--seq"   ? Edit::Kind::setSeq
                              : arg == "--gap" ? Edit::Kind::gapBefore
                                               : Edit::Kind::changeButton;
            // The meaning of b follows the kind: a sequence number, a gap in milliseconds or a
            // button id.
            script.edits.push_back({static_cast<std::size_t>(a), kind, b});
        } else if (!arg.empty() && arg[0] != '-' && input.empty()) {
            input = arg;
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }
    if (input.empty()) return usage("no input file");
    // Reads at most 256 MiB (268435456 bytes).
    const auto bytes = kh::readWholeFile(input, std::size_t{256} << 20);
    if (!bytes) return usage(("cannot read " + input).c_str());
    const std::vector<std::uint8_t> wav(bytes->begin(), bytes->end());

    // One clock is shared by the simulator and the stream assembly, so both see the same virtual
    // time.
    kh::FakeClock clock;
    const kh::MonoTime start = clock.monotonic();
    kh::DeviceSimulator sim(clock);
    kh::DeviceAudioStream stream(clock);
    // Protocol 5 is used when none is given. The pad and the assembly must get the same value, or
    // one would send a form the other does not expect.
    const std::uint8_t protocol = script.protocolVersion.value_or(5);
    auto pad = kh::SimulatedDevice::dialixPad(kPad);
    pad.protocolVersion = protocol;
    sim.addAdvertiser(pad);
    stream.setProtocolVersion(protocol);

    std::vector<Stream> streams;
    // Opens a new entry; the callbacks below write to the last one, so they depend on a start
    // having come first.
    stream.onAudioStreamStarted = [&](std::uint8_t b) { streams.push_back({b}); };
    stream.onPCMChunk = [&](const std::vector<std::int16_t>& c) { streams.back().samples += c.size(); };
    // Copies the counters at the stop, before a later stream can change them.
    stream.onStopRecording = [&] {
        streams.back().packets = stream.packetsReceived();
        streams.back().lost = stream.packetsLost();
        streams.back().outOfOrder = stream.packetsOutOfOrder();
    };
    stream.onAudioReady = [&](std::vector<std::uint8_t> image) {
        streams.back().ready = true;
        streams.back().wav = std::move(image);
    };
    const std::string audioUuid(kh::MoorPanelBLE::audioDataCharUUID);
    kh::BleCentralEvents events;
    // Subscribes to both characteristics as soon as the link is up, since audio and button events
    // arrive as notifications.
    events.connected = [&](const std::string& id) {
        sim.setNotify(id, audioUuid, true);
        sim.setNotify(id, std::string(kh::MoorPanelBLE::controlCharUUID), true);
    };
    events.valueUpdated = [&](const std::string&, const std::string& uuid, const kh::BleBytes& v,
                              const std::string&) {
        const bool audio = uuid == audioUuid;
        if (dump)
            std::printf("t=%lldms %s %s\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<kh::Millis>(clock.monotonic() - start).count()),
                        audio ? "audio" : "control", hex(v).c_str());
        // Audio goes straight to the assembly; other values are decoded as control messages, of
        // which only the push-to-talk start and stop are acted on.
        if (audio) return stream.handleNotification(v);
        const auto n = kh::decodeControlNotification(v, 0);
        if (n.kind == kh::ControlNotificationKind::pttStart) stream.handlePTTStart();
        if (n.kind == kh::ControlNotificationKind::pttStop) stream.handlePTTStop();
    };
    // A lost link, as --drop-link can cause, has to be passed on so that the assembly can drop its
    // state for that link.
    events.disconnected = [&](const std::string&, const std::string&) { stream.linkCleanup(); };
    // Handlers are installed before connecting, because the connected handler makes the
    // subscriptions. They capture locals of main by reference, which live until it returns.
    sim.setEvents(std::move(events));
    sim.connect(kPad);
    sim.flush();

    // Gives no value for unsuitable input, otherwise the playing time used to move the clock.
    const auto total = sim.streamWav(kPad, wav, script);
    if (!total) return usage("the input is not a 16 kHz mono 16-bit PCM WAV file");
    // The extra two seconds let work due after the last packet run too: a 3000 ms total moves the
    // clock by 5000 ms.
    clock.advance(*total + 2000ms);
    sim.flush();

    for (std::size_t i = 0; i < streams.size(); ++i) {
        const Stream& s = streams[i];
        std::printf("stream %zu button=%d packets=%lld lost=%lld outOfOrder=%lld samples=%zu %s\n", i,
                    s.button, s.packets, s.lost, s.outOfOrder, s.samples, s.ready ? "ready" : "aborted");
        // Aborted streams have no image to write. File numbers follow the printed ones, so if
        // stream 1 of three aborts, stream-0.wav and stream-2.wav are written.
        if (s.ready && !outDir.empty()) {
            const auto path = std::filesystem::path(outDir) / ("stream-" + std::to_string(i) + ".wav");
            const std::string_view bytes(reinterpret_cast<const char*>(s.wav.data()), s.wav.size());
            if (!kh::writeFileAtomically(path, bytes).ok)
                return usage(("cannot write " + path.string()).c_str());
        }
    }
    // Success means the file was played; aborted streams do not change the status.
    return 0;
}
