#pragma once
// The benchmark socket: a local tool connects to a Unix-domain stream socket, sends one JSON
// object {"wav_b64": <Base64 WAV>, "engine": "local"|"doubao"} and shuts down its sending side;
// the server answers one compact JSON object {"text","latency_ms","engine","error"} without a
// trailing line feed and closes. Recognition runs on the main thread through the recogniser set
// by the application; listening, accepting and reading run on the server's own thread.
//
// Safety: the socket is made in a private 0700 folder with mode 0600 and linked into place; an
// existing path is replaced only when it is a stale socket of ours (never through a symlink, never
// one a live process listens on; a held path is tried again every `retryInterval`); peers of
// another user are dropped (SO_PEERCRED); requests are capped in size; writes never raise SIGPIPE.

#include "base/local_socket.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kh {

class SerialQueue;

enum class BenchEngine { local, doubao };

struct BenchResponse {
    std::string text;
    std::int64_t latencyMs = 0;
    std::string engine;  // "local" or "doubao"; empty for refused requests
    std::string error;   // empty on success
};

// What the server needs of the voice-input controller.
class BenchRecognizer {
public:
    virtual ~BenchRecognizer() = default;
    // Runs on the main thread; never throws (a failure comes back in `error`).
    virtual QCoro::Task<BenchResponse> recognizeForBench(std::string wavData,
                                                         std::optional<BenchEngine> engine) = 0;
};

class BenchServer {
public:
    struct Options {
        std::string path = "/tmp/kestrelia-bench.sock";
        std::chrono::milliseconds requestWindow{10'000};
        std::size_t maxRequestBytes = 64u << 20;  // a 60 s recording is about 2.6 MB of Base64
        // While the path is held by something else (another user's file, a live socket of
        // another process), listening is tried again this often.
        std::chrono::milliseconds retryInterval{10'000};
    };

    // The process-wide server (never destroyed), on $KESTRELIA_BENCH_SOCKET when that is set.
    static BenchServer& shared();
    explicit BenchServer(Options options);
    ~BenchServer();  // stops listening and removes its socket
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    // Held weakly; absent or gone means every request is refused.
    void setVoiceManager(std::weak_ptr<BenchRecognizer> recognizer);
    // Asks the server to listen; returns at once. A second call while listening does nothing.
    void start();
    // Stops listening for good and removes the socket file (tests and shutdown).
    void stop();
    bool isListening() const { return listening_.load(); }
    const Options& options() const { return options_; }

    // The compact JSON of a response (keys in the order text, latency_ms, engine, error).
    static std::string encode(const BenchResponse& response);

private:
    void startServer();
    void serve(int listenFd);
    void handleClient(int fd);

    Options options_;
    std::mutex mutex_;
    std::weak_ptr<BenchRecognizer> recognizer_;
    std::atomic<bool> listening_{false};
    std::atomic<bool> starting_{false};
    std::atomic<bool> stopped_{false};
    WakeEvent wake_;                // ends the accept loop
    LocalSocketIdentity identity_;  // the socket file we made (server thread only)
    std::unique_ptr<SerialQueue> queue_;
};

// The request checks that need no recogniser: a refusal's error text, or the decoded audio with
// the raw "engine" value (checked after the recogniser, as the error table orders them).
struct BenchParse {
    std::optional<std::string> wav;
    std::optional<std::string> engine;
    std::string error;
};
BenchParse parseBenchRequest(const std::string& body);
// "local" and "doubao" (case-sensitive), else none.
std::optional<BenchEngine> benchEngineNamed(const std::string& name);

}  // namespace kh
