/*
 * Runs speech recognition against the cloud service over a WebSocket: one opening request with the
 * options, then the audio in numbered slices, then answers until the one marked last. The public
 * methods only copy the keys, options and endpoints into free coroutines, which hold the client's
 * shared state weakly and so do not depend on the client object after a suspension. That shared
 * state records the connections, and both cancel() and its own destruction end them. Failures come
 * out as ASRError for keys, audio, address and server codes, and as ASRConnectionError for
 * transport and unreadable frames.
 */
#include "asr/doubao_asr_client.h"

#include "asr/asr_error.h"
#include "asr/doubao_keys.h"
#include "asr/log_text.h"
#include "asr/websocket_connection.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/ids_time.h"
#include "base/settings.h"

#include <QLoggingCategory>
#include <QUrl>

#include <chrono>

Q_LOGGING_CATEGORY(lcDoubaoASR, "com.brightmoor.KestreliaHost.ASR")

namespace kh {

// State reached by the client through a shared pointer and by running operations through a weak
// one. `cancelled` is never set back, so after cancel() no new connection can be opened through
// this state. The connections are weak too: being listed here does not keep one alive.
struct DoubaoClientShared {
    bool cancelled = false;
    std::vector<std::weak_ptr<WsConnection>> connections;
    std::optional<QSslConfiguration> tls;

    // The last copy of a client going away ends whatever it still has open, so an operation
    // whose caller dropped the client without cancelling cannot wait forever.
    ~DoubaoClientShared() {
        for (auto& w : connections) {
            if (auto c = w.lock()) c->cancel();
        }
    }

    // Expired entries are dropped first, so the list does not grow with each operation of a
    // long-lived client.
    void track(const std::shared_ptr<WsConnection>& c) {
        std::erase_if(connections, [](const auto& w) { return w.expired(); });
        connections.push_back(c);
    }
};

namespace {

// What a running operation needs, copied so that it never reads the client after a suspension.
struct Snapshot {
    std::string appKey;
    std::string accessKey;
    doubao::RequestOptions options;
    doubao::Endpoints endpoints;
};

// Closes the operation's connection on every way out.
struct CancelOnExit {
    // Null until the connection is open, so leaving earlier cancels nothing. The guard lives in
    // the coroutine's frame, so it also acts when a suspended operation is destroyed.
    std::shared_ptr<WsConnection> conn;
    ~CancelOnExit() {
        if (conn) conn->cancel();
    }
};

long long millisSince(MonoTime start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().monotonic() - start)
        .count();
}

// Gives nullopt unless the text is a strict ws or wss URL with a host and no user information; an
// https address or one with a user name before the host is refused. The bytes are read as unsigned
// because, where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
// characters.
std::optional<QUrl> parseEndpoint(const std::string& text) {
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    }
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return std::nullopt;
    if (url.scheme() != QLatin1String("wss") && url.scheme() != QLatin1String("ws")) return std::nullopt;
    return url;
}

// Emptiness is tested first, so an absent key is reported as missing and not as invalid.
void checkKeyValues(const std::string& appKey, const std::string& accessKey) {
    if (appKey.empty() || accessKey.empty()) throw ASRError(ASRError::Kind::missingCredentials);
    if (!doubao::isHeaderSafe(appKey) || !doubao::isHeaderSafe(accessKey)) {
        throw ASRError(ASRError::Kind::invalidCredentials);
    }
}

QCoro::Task<std::shared_ptr<WsConnection>> openConnection(std::weak_ptr<DoubaoClientShared> weakShared,
                                                          std::string urlText, std::string appKey,
                                                          std::string accessKey);

[[noreturn]] void throwMalformed(const doubao::ASRResponse& r) {
    throw ASRConnectionError(ASRConnectionError::Kind::malformedFrame,
                             std::string("malformed server frame: ") + doubao::describe(r.problem));
}

}  // namespace

DoubaoClientConfig doubaoClientConfig(const doubao::Keys& keys, const ASRContext& context,
                                      const SettingsStore& settings) {
    DoubaoClientConfig config;
    config.appKey = keys.appKey;
    config.accessKey = keys.accessKey;
    config.enablePunc = settings.boolValue("enablePunctuation", true);
    config.enableDDC = settings.boolValue("doubaoEnableDDC", false);
    config.enableITN = settings.boolValue("doubaoEnableITN", true);
    // Only the word goes into the request; the hotword's weight is left out.
    for (const auto& h : context.hotwords)
        config.hotwords.push_back({{"word", h.word}});
    config.dialogContext = context.dialogLines;
    return config;
}

// The keys are trimmed once here, so the checks and the connection headers work on the same
// values.
DoubaoASRClient::DoubaoASRClient(DoubaoClientConfig config, doubao::Endpoints endpoints)
    : appKey_(doubao::trimKey(config.appKey)),
      accessKey_(doubao::trimKey(config.accessKey)),
      endpoints_(std::move(endpoints)),
      shared_(std::make_shared<DoubaoClientShared>()) {
    options_.enablePunc = config.enablePunc;
    options_.enableDDC = config.enableDDC;
    options_.enableITN = config.enableITN;
    options_.hotwords = std::move(config.hotwords);
    options_.dialogContext = std::move(config.dialogContext);
}

// The configuration is read when a connection is created, so it has to be set before the operation
// starts; connections already made keep theirs.
void DoubaoASRClient::setTlsConfigurationForTesting(QSslConfiguration tls) {
    shared_->tls = std::move(tls);
}

void DoubaoASRClient::checkKeys() const {
    checkKeyValues(appKey_, accessKey_);
}

// The flag goes up first, so code resumed by a cancelled connection cannot open another one. The
// list is moved out before the loop because such code could also change it while it is being
// walked.
void DoubaoASRClient::cancel() {
    shared_->cancelled = true;
    auto connections = std::exchange(shared_->connections, {});
    for (auto& w : connections) {
        if (auto c = w.lock()) c->cancel();
    }
}

std::optional<std::string> DoubaoASRClient::buildFullClientRequest(std::int32_t seq,
                                                                   std::string_view format) const {
    return doubao::buildFullClientRequest(seq, format, options_);
}

// A failed decompression is only logged here; it is not thrown, and callers decide from the code
// and the problem in the returned response.
doubao::ASRResponse DoubaoASRClient::parseResponse(std::string_view message) {
    doubao::ASRResponse r = doubao::parseResponse(message);
    if (r.inflateFailed) {
        qCCritical(lcDoubaoASR, "Failed to decompress response");
    }
    return r;
}

namespace {

QCoro::Task<std::shared_ptr<WsConnection>> openConnection(std::weak_ptr<DoubaoClientShared> weakShared,
                                                          std::string urlText, std::string appKey,
                                                          std::string accessKey) {
    auto url = parseEndpoint(urlText);
    if (!url) throw ASRError(ASRError::Kind::invalidURL);
    // Nothing goes out with a key that could break the request's header block.
    checkKeyValues(appKey, accessKey);
    // The strong pointer to the shared state must be gone before the co_await below. Held across
    // it, it would keep the state alive, and dropping the client could no longer cancel a
    // connection that is still opening.
    std::shared_ptr<WsConnection> conn;
    {
        // The client's state is only touched here, before the first suspension.
        auto shared = weakShared.lock();
        if (!shared || shared->cancelled) {
            throw ASRConnectionError(ASRConnectionError::Kind::cancelled, "connection cancelled");
        }
        conn = WsConnection::create(shared->tls);
        // Tracked before it is opened, so cancel() also reaches a connection in the middle of its
        // handshake.
        shared->track(conn);
    }

    // Both ids are made anew for each connection, so two attempts by the same client can be told
    // apart.
    std::vector<WsConnection::Header> headers{
        {"X-Api-Resource-Id", "volc.seedasr.sauc.duration"},
        {"X-Api-Request-Id", QByteArray::fromStdString(makeUuid())},
        {"X-Api-Connect-Id", QByteArray::fromStdString(makeUuid())},
        {"X-Api-Access-Key", QByteArray::fromStdString(accessKey)},
        {"X-Api-App-Key", QByteArray::fromStdString(appKey)},
    };
    qCInfo(lcDoubaoASR, "Connecting via NWConnection to %s", urlText.c_str());
    co_await conn->open(*url, std::move(headers));
    qCInfo(lcDoubaoASR, "NWConnection WebSocket ready");
    // The tracked entry is weak, so the caller has to hold this pointer for as long as it uses the
    // connection.
    co_return conn;
}

// Tries the keys and options without audio: it sends the opening request and reads one answer. A
// normal return means code 0 in a readable frame; anything else throws.
QCoro::Task<void> validateImpl(std::weak_ptr<DoubaoClientShared> shared, Snapshot s) {
    checkKeyValues(s.appKey, s.accessKey);
    CancelOnExit guard;
    guard.conn = co_await openConnection(shared, s.endpoints.oneShot, s.appKey, s.accessKey);
    auto frame = doubao::buildFullClientRequest(1, "wav", s.options);
    if (!frame)
        throw ASRConnectionError(ASRConnectionError::Kind::sendFailed, "request could not be compressed");
    co_await guard.conn->send(std::move(*frame));
    const std::string message = co_await guard.conn->receive();
    const auto r = DoubaoASRClient::parseResponse(message);
    // The server's code is looked at before the frame's problem, so a refusal with a damaged
    // payload is still reported as the server's error.
    if (r.code != 0) throw ASRError::serverError(r.code, r.json);
    if (r.problem != doubao::FrameProblem::none) throwMalformed(r);
}

QCoro::Task<std::string> recognizeImpl(std::weak_ptr<DoubaoClientShared> shared, Snapshot s,
                                       std::string wav) {
    checkKeyValues(s.appKey, s.accessKey);
    // A plain WAV header takes 44 bytes, so an image of that size or less holds no samples.
    if (wav.size() <= 44) throw ASRError(ASRError::Kind::invalidAudio);

    // Rounds up: exactly two slices' worth of bytes gives 2, one byte more gives 3. The size check
    // above makes this at least 1, so a frame marked last is always among those sent.
    const std::size_t slices = (wav.size() + DoubaoASRClient::kSliceBytes - 1) / DoubaoASRClient::kSliceBytes;
    qCInfo(lcDoubaoASR, "ASR start: WAV=%ld bytes, %ld segments", static_cast<long>(wav.size()),
           static_cast<long>(slices));

    // Taken before connecting, so totalMs includes wsReadyMs.
    const MonoTime start = Clock::instance().monotonic();
    CancelOnExit guard;
    guard.conn = co_await openConnection(shared, s.endpoints.oneShot, s.appKey, s.accessKey);
    const long long wsReadyMs = millisSince(start);

    auto request = doubao::buildFullClientRequest(1, "wav", s.options);
    if (!request)
        throw ASRConnectionError(ASRConnectionError::Kind::sendFailed, "request could not be compressed");
    co_await guard.conn->send(std::move(*request));
    {
        // The answer to the opening request is awaited before any audio is sent, so refused keys
        // or options end the operation here.
        const std::string message = co_await guard.conn->receive();
        const auto r = DoubaoASRClient::parseResponse(message);
        debugLog("[ASR config] code=" + std::to_string(r.code) +
                 " payload=" + asrlog::payloadText(r.json, 300));
        if (r.code != 0) throw ASRError::serverError(r.code, r.json);
        if (r.problem != doubao::FrameProblem::none) throwMalformed(r);
    }

    for (std::size_t k = 0; k < slices; ++k) {
        const std::size_t from = k * DoubaoASRClient::kSliceBytes;
        // The view borrows from `wav`, which the coroutine owns by value, so it stays valid across
        // the sends. The last slice may be shorter than the others.
        const std::string_view slice =
            std::string_view(wav).substr(from, std::min(DoubaoASRClient::kSliceBytes, wav.size() - from));
        const bool last = k + 1 == slices;
        // The opening request used sequence 1, so audio starts at 2: three slices go out as 2, 3
        // and 4, and only 4 is marked last.
        auto frame = doubao::buildAudioRequest(static_cast<std::int32_t>(2 + k), slice, last);
        if (!frame)
            throw ASRConnectionError(ASRConnectionError::Kind::sendFailed, "audio could not be compressed");
        co_await guard.conn->send(std::move(*frame));
    }

    std::string finalText;
    for (;;) {
        const std::string message = co_await guard.conn->receive();
        const auto r = DoubaoASRClient::parseResponse(message);
        const auto text = r.text();
        debugLog("[ASR resp] code=" + std::to_string(r.code) + " isLast=" + (r.isLast ? "true" : "false") +
                 " seq=" + std::to_string(r.sequence) + " text='" + (text ? *text : std::string("<nil>")) +
                 "' payload=" + asrlog::payloadText(r.json, 500));
        // Here a frame problem counts only with code 0; with another code the server's error is
        // thrown below, after the answer has been logged.
        if (r.code == 0 && r.problem != doubao::FrameProblem::none) throwMalformed(r);
        // Each text replaces the one before and is not appended, and an answer without text leaves
        // the earlier one standing.
        if (text) finalText = *text;
        if (r.code != 0) throw ASRError::serverError(r.code, r.json);
        // No time limit applies in this loop: it ends with the last answer or with an exception. A
        // caller that wants a limit ends the wait through cancel().
        if (r.isLast) break;
    }

    const long long totalMs = millisSince(start);
    const std::size_t len = asrlog::charCount(finalText);
    qCInfo(lcDoubaoASR, "ASR done: isEmpty=%s len=%ld totalMs=%lld wsReadyMs=%lld text='%s'",
           finalText.empty() ? "true" : "false", static_cast<long>(len), totalMs, wsReadyMs,
           asrlog::firstChars(finalText, 40).c_str());
    debugLog(std::string("[ASR done] isEmpty=") + (finalText.empty() ? "true" : "false") +
             " len=" + std::to_string(len) + " totalMs=" + std::to_string(totalMs) +
             " wsReadyMs=" + std::to_string(wsReadyMs) + " text='" + asrlog::firstChars(finalText, 80) + "'");
    co_return finalText;
}

}  // namespace

// Without a URL the one-shot endpoint is used. No guard closes this connection when the task ends,
// so the caller cancels it when done, or cancel() on the client does.
QCoro::Task<std::shared_ptr<WsConnection>> DoubaoASRClient::connect(std::optional<std::string> url) const {
    return openConnection(shared_, url ? *url : endpoints_.oneShot, appKey_, accessKey_);
}

QCoro::Task<void> DoubaoASRClient::validateConfiguration() {
    return validateImpl(shared_, Snapshot{appKey_, accessKey_, options_, endpoints_});
}

// The operation holds shared_ only weakly, so the caller must keep the client until the task is
// done; letting the last copy go cancels the recognition.
QCoro::Task<std::string> DoubaoASRClient::recognize(std::string wavImage) {
    return recognizeImpl(shared_, Snapshot{appKey_, accessKey_, options_, endpoints_}, std::move(wavImage));
}

}  // namespace kh
