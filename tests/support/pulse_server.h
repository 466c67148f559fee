#pragma once
// A private PulseAudio daemon for one test program: its own runtime folder (XDG_RUNTIME_DIR and
// HOME of the daemon), a native socket in it, a null sink, and a capture source that reads the
// sink's monitor (a remapped source: Qt Multimedia does not list monitor sources) set as the
// default source, so audio played into the sink can be captured back like a microphone. Stopped and removed
// at destruction.
//
//   kh::test::PulseServer pulse;
//   if (!PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
//   ASSERT_TRUE(pulse.ok()) << pulse.error();
//   pulse.exportToProcess();        // before this process first talks to a sound server
//   pulse.play("speech.wav");        // paplay into the sink
//
// The daemon runs as root with a warning when the tests do.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kh::test {

class PulseServer {
public:
    struct Options {
        std::string sinkName = "kh_null";
        int startTimeoutMs = 15000;
        // False: a sound server with no capture source at all (no sink either, whose monitor
        // would be a source): a machine without a microphone.
        bool microphone = true;
    };

    PulseServer();
    explicit PulseServer(Options options);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // pulseaudio, pactl and paplay are on this machine.
    static bool installed();

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& runtimeDir() const { return runtimeDir_; }
    // "unix:<runtime dir>/native", the PULSE_SERVER value.
    std::string serverAddress() const { return "unix:" + runtimeDir_ + "/native"; }
    const std::string& sinkName() const { return sinkName_; }
    std::string monitorSource() const { return sinkName_ + ".monitor"; }
    // The microphone-like source over the monitor: "<sink>_mic".
    std::string captureSource() const { return sinkName_ + "_mic"; }
    pid_t pid() const { return pid_; }
    // "PULSE_SERVER=..." and the like, for a child process.
    std::vector<std::string> clientEnvironment() const;

    // Points this process's PulseAudio clients at the daemon (PULSE_SERVER, PULSE_SINK,
    // PULSE_SOURCE); must run before the first connection.
    void exportToProcess() const;

    // Runs a client program (pactl, paplay, ...) against the daemon; returns its exit code (-1 when
    // it could not run). Its standard output goes to `out` when given.
    int run(const std::vector<std::string>& argv, std::string* out = nullptr) const;
    // paplay of a sound file into the sink, waiting until it has played.
    bool play(const std::string& file) const;

private:
    void stop();

    std::string runtimeDir_;
    std::string sinkName_;
    std::string error_;
    pid_t pid_ = -1;
    bool microphone_ = true;
};

}  // namespace kh::test
