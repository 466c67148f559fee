#include "asr/local/bench_server.h"

#include "asr/asr_error.h"
#include "base/debug_log.h"
#include "base/fd_io.h"
#include "base/local_socket.h"
#include "base/serial_queue.h"

#include <QByteArray>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace kh {

namespace {

constexpr std::size_t kReadChunk = 65'536;
constexpr int kPollMs = 100;
constexpr int kWriteWaitMs = 1'000;

void log(const std::string& message) {
    debugLog("[BenchServer] " + message);
}

BenchResponse refused(std::string error) {
    BenchResponse r;
    r.error = std::move(error);
    return r;
}

// Writes everything; gives up silently on a closed peer or a peer that stays full for 1 s.
void sendResponse(int fd, const BenchResponse& response) {
    (void)sendAllLocal(fd, BenchServer::encode(response), std::chrono::milliseconds(kWriteWaitMs));
}

void replyAndClose(int fd, const BenchResponse& response) {
    sendResponse(fd, response);
    closeFd(fd);
}

QCoro::Task<void> recognizeAndReply(std::shared_ptr<BenchRecognizer> recognizer, std::string wav,
                                    std::optional<BenchEngine> engine, int fd) {
    BenchResponse response;
    try {
        response = co_await recognizer->recognizeForBench(std::move(wav), engine);
    } catch (...) {
        response = refused(describeError(std::current_exception()));
    }
    recognizer.reset();
    QThreadPool::globalInstance()->start([fd, response] { replyAndClose(fd, response); });
}

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

}  // namespace

std::string BenchServer::encode(const BenchResponse& r) {
    nlohmann::ordered_json j;
    j["text"] = r.text;
    j["latency_ms"] = r.latencyMs;
    j["engine"] = r.engine;
    j["error"] = r.error;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<BenchEngine> benchEngineNamed(const std::string& name) {
    if (name == "local") return BenchEngine::local;
    if (name == "doubao") return BenchEngine::doubao;
    return std::nullopt;
}

BenchParse parseBenchRequest(const std::string& body) {
    BenchParse out;
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        out.error = std::string("invalid json: ") + e.what();
        return out;
    }
    if (!j.is_object()) {
        out.error = "invalid json: the request is not a JSON object";
        return out;
    }
    const auto wav = j.find("wav_b64");
    if (wav == j.end() || !wav->is_string()) {
        out.error = "invalid json: key \"wav_b64\" is missing or not a string";
        return out;
    }
    const auto engine = j.find("engine");
    if (engine != j.end() && !engine->is_null() && !engine->is_string()) {
        out.error = "invalid json: key \"engine\" is not a string";
        return out;
    }
    const auto& text = wav->get_ref<const std::string&>();
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (isBase64Char(c)) clean += c;
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(clean),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || clean.size() % 4 != 0) {
        out.error = "invalid wav_b64";
        return out;
    }
    out.wav = decoded.decoded.toStdString();
    if (engine != j.end() && engine->is_string()) out.engine = engine->get<std::string>();
    return out;
}

BenchServer& BenchServer::shared() {
    static auto* server = new BenchServer([] {
        Options options;
        // Moves the socket off its fixed path (a test beside a running instance).
        if (const char* path = std::getenv("KESTRELIA_BENCH_SOCKET"); path && *path) options.path = path;
        return options;
    }());
    return *server;
}

BenchServer::BenchServer(Options options)
    : options_(std::move(options)), queue_(std::make_unique<SerialQueue>("kh.bench")) {}

BenchServer::~BenchServer() {
    stop();
    queue_.reset();
}

void BenchServer::setVoiceManager(std::weak_ptr<BenchRecognizer> recognizer) {
    std::lock_guard lock(mutex_);
    recognizer_ = std::move(recognizer);
}

void BenchServer::start() {
    if (listening_.load() || starting_.exchange(true)) return;
    queue_->post([this] {
        startServer();
        starting_ = false;
    });
}

void BenchServer::stop() {
    stopped_ = true;  // a start still queued gives up; a running accept loop wakes and ends
    wake_.notify();
    queue_->drain();
}

void BenchServer::startServer() {
    if (listening_.load() || stopped_.load()) return;
    if (!wake_.valid()) {
        log("eventfd() failed");
        return;
    }
    const std::string& path = options_.path;
    ListeningSocket bound;
    std::string said;
    for (;;) {
        bound = listenLocalSocket(path, 5);
        if (bound.ok()) break;
        // Replace only a stale socket of ours; never follow or remove anything else. A path that
        // something else holds is tried again until it is free (or the server stops).
        using F = ListeningSocket::Failure;
        const bool held =
            bound.failure == F::notOurs || bound.failure == F::inUse || bound.failure == F::rename;
        std::string line = bound.failure == F::notOurs
                               ? "refusing " + path + ": it exists and is not a socket of this user"
                               : bound.error;
        if (held) line += "; trying again every " + std::to_string(options_.retryInterval.count()) + " ms";
        if (line != said) log(line);  // once per distinct reason, not at every try
        said = line;
        if (!held) return;
        PollSet set;
        set.add(wake_.fd());
        set.wait(static_cast<int>(options_.retryInterval.count()));
        if (stopped_.load()) return;
    }
    identity_ = bound.identity;
    const int fd = bound.fd;
    listening_ = true;
    log("BenchServer listening on " + path);
    serve(fd);
}

void BenchServer::serve(int listenFd) {
    serveLocalSocket(
        listenFd, wake_, [this](UniqueFd peer) { handleClient(peer.release()); },
        [](uid_t uid) { log("dropped a client of another user (uid=" + std::to_string(uid) + ")"); });
    closeFd(listenFd);
    removeLocalSocket(options_.path, identity_);  // only while the path is still ours
    listening_ = false;
}

void BenchServer::handleClient(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + options_.requestWindow;
    std::string body;
    bool tooLarge = false;
    while (std::chrono::steady_clock::now() < deadline && !stopped_.load()) {
        if (!waitReadable(fd, std::chrono::milliseconds(kPollMs))) continue;
        // One byte over the limit is enough to know the request is too large.
        const std::size_t room =
            options_.maxRequestBytes + 1 - std::min(body.size(), options_.maxRequestBytes);
        const DrainResult got = readAvailable(fd, body, room, false, kReadChunk);
        if (body.size() > options_.maxRequestBytes) {
            tooLarge = true;
            break;
        }
        if (got.end == DrainEnd::endOfFile || got.end == DrainEnd::error) break;
    }
    if (tooLarge) {
        log("request above " + std::to_string(options_.maxRequestBytes) + " bytes refused");
        sendResponse(fd, refused("request too large"));
        // Read on for a moment before closing, so that the unread rest of the request does not
        // turn the close into a reset that destroys the reply before the client reads it.
        shutdownSending(fd);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
        while (std::chrono::steady_clock::now() < until) {
            if (!waitReadable(fd, std::chrono::milliseconds(kPollMs))) continue;
            const DrainEnd end = discardAvailable(fd).end;
            if (end == DrainEnd::endOfFile || end == DrainEnd::error) break;
        }
        closeFd(fd);
        return;
    }
    if (body.empty()) {
        closeFd(fd);
        return;
    }
    BenchParse parsed = parseBenchRequest(body);
    body.clear();
    if (!parsed.wav) {
        replyAndClose(fd, refused(parsed.error));
        return;
    }
    std::shared_ptr<BenchRecognizer> recognizer;
    {
        std::lock_guard lock(mutex_);
        recognizer = recognizer_.lock();
    }
    if (!recognizer) {
        replyAndClose(fd, refused("voice manager not ready"));
        return;
    }
    std::optional<BenchEngine> engine;
    if (parsed.engine) {
        engine = benchEngineNamed(*parsed.engine);
        if (!engine) {
            replyAndClose(fd, refused("invalid engine: " + *parsed.engine));
            return;
        }
    }
    // The recogniser lives on the main thread; it is released there too.
    postToMain([recognizer = std::move(recognizer), wav = std::move(*parsed.wav), engine, fd]() mutable {
        auto task = recognizeAndReply(std::move(recognizer), std::move(wav), engine, fd);
        (void)task;  // runs on by itself; the frame ends when the reply is handed to the writer
    });
}

}  // namespace kh
