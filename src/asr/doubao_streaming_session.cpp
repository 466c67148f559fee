#include "asr/doubao_streaming_session.h"

#include "asr/asr_error.h"
#include "asr/log_text.h"
#include "asr/websocket_connection.h"
#include "base/debug_log.h"

#include <QCoreApplication>

#include <climits>

namespace kh {

namespace {

constexpr std::int32_t kNormalEndCode = 45000000;

// Calls the session's onPartial, as set at that moment, later on the main thread.
void postPartial(const std::weak_ptr<DoubaoStreamingSession::State>& weak, std::string text) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, text = std::move(text)] {
            auto state = weak.lock();
            if (!state || !state->owner) return;
            // A copy, so that a callback which replaces onPartial or drops the session is safe.
            if (auto cb = state->owner->onPartial) cb(text);
        },
        Qt::QueuedConnection);
}

void markAbnormal(const std::weak_ptr<DoubaoStreamingSession::State>& weak) {
    if (auto state = weak.lock()) state->endedAbnormally = true;
}

bool alive(const std::weak_ptr<DoubaoStreamingSession::State>& weak) {
    auto state = weak.lock();
    return state && state->owner;
}

// The body of the receive task: holds the session weakly and the socket strongly.
QCoro::Task<std::string> receiveLoop(std::weak_ptr<DoubaoStreamingSession::State> weak,
                                     std::shared_ptr<WsConnection> ws) {
    if (!alive(weak)) co_return std::string();
    std::string finalText;
    try {
        for (;;) {
            const std::string message = co_await ws->receive();
            if (!alive(weak)) co_return finalText;
            const auto r = DoubaoASRClient::parseResponse(message);
            if (r.code == 0 && r.problem != doubao::FrameProblem::none) {
                // A reply that cannot be read must not pass for an ordinary end with the
                // previous partial as the final text.
                markAbnormal(weak);
                throw ASRConnectionError(
                    ASRConnectionError::Kind::malformedFrame,
                    std::string("malformed server frame: ") + doubao::describe(r.problem));
            }
            if (auto text = r.text()) {
                finalText = *text;  // each text replaces the previous one
                postPartial(weak, *text);
            }
            if (r.code == 0) {
                if (r.isLast) break;
                continue;
            }
            debugLog("[stream recv] 终响应 code=" + std::to_string(r.code) +
                     ",已累积 finalTextLen=" + std::to_string(asrlog::charCount(finalText)) +
                     ",用它收尾 payload=" + asrlog::payloadText(r.json, 300));
            if (finalText.empty()) throw ASRError::serverError(r.code, r.json);
            if (r.code != kNormalEndCode) markAbnormal(weak);
            break;
        }
    } catch (const ASRConnectionError& e) {
        if (e.kind() == ASRConnectionError::Kind::messageTooLarge) markAbnormal(weak);
        debugLog("[stream recv] 循环异常: " + describeError(std::current_exception()) +
                 " finalTextLen=" + std::to_string(asrlog::charCount(finalText)));
        throw;
    } catch (...) {
        debugLog("[stream recv] 循环异常: " + describeError(std::current_exception()) +
                 " finalTextLen=" + std::to_string(asrlog::charCount(finalText)));
        throw;
    }
    debugLog("[stream recv] 循环结束 finalTextLen=" + std::to_string(asrlog::charCount(finalText)));
    co_return finalText;
}

}  // namespace

DoubaoStreamingSession::DoubaoStreamingSession(DoubaoASRClient client)
    : state_(std::make_shared<State>()), client_(std::move(client)), streamURL_(client_.streamURL()) {
    state_->owner = this;
}

DoubaoStreamingSession::~DoubaoStreamingSession() {
    state_->owner = nullptr;
    close();
}

bool DoubaoStreamingSession::endedAbnormally() const {
    return state_->endedAbnormally;
}

QCoro::Task<void> DoubaoStreamingSession::start(ASRContext /*context*/) {
    client_.checkKeys();  // before any connection
    std::weak_ptr<State> weak = state_;
    const std::uint64_t closesBefore = closeCount_;
    auto conn = co_await client_.connect(streamURL_);
    if (!alive(weak)) {
        conn->cancel();
        co_return;
    }
    if (closeCount_ != closesBefore) {
        // Closed while connecting: the stream was given up, so it is not opened after all.
        conn->cancel();
        throw ASRConnectionError(ASRConnectionError::Kind::cancelled, "session closed while connecting");
    }
    ws_ = conn;
    auto request = client_.buildFullClientRequest(seq_, "pcm");
    if (!request)
        throw ASRConnectionError(ASRConnectionError::Kind::sendFailed, "request could not be compressed");
    co_await conn->send(std::move(*request));
    if (!alive(weak)) co_return;
    if (seq_ < INT32_MAX) ++seq_;

    const std::string message = co_await conn->receive();
    if (!alive(weak)) co_return;
    const auto r = DoubaoASRClient::parseResponse(message);
    debugLog("[ASR stream config] code=" + std::to_string(r.code) +
             " payload=" + asrlog::payloadText(r.json, 300));
    if (r.code != 0) {
        conn->cancel();
        if (ws_ == conn) ws_.reset();
        throw ASRError::serverError(r.code, r.json);
    }
    if (r.problem != doubao::FrameProblem::none) {
        conn->cancel();
        if (ws_ == conn) ws_.reset();
        throw ASRConnectionError(ASRConnectionError::Kind::malformedFrame,
                                 std::string("malformed server frame: ") + doubao::describe(r.problem));
    }
    receiveTask_.emplace(receiveLoop(weak, conn));
}

QCoro::Task<void> DoubaoStreamingSession::feed(std::string pcmBytes) {
    if (!ws_ || pcmBytes.empty()) co_return;
    std::weak_ptr<State> weak = state_;
    auto conn = ws_;
    auto frame = doubao::buildAudioRequest(seq_, pcmBytes, false);
    if (!frame)
        throw ASRConnectionError(ASRConnectionError::Kind::sendFailed, "audio could not be compressed");
    co_await conn->send(std::move(*frame));
    if (!alive(weak)) co_return;
    if (seq_ < INT32_MAX) ++seq_;  // only after the send succeeded
}

QCoro::Task<std::string> DoubaoStreamingSession::finish() {
    if (!ws_) {
        debugLog("[stream finish] ws=nil 返空");
        co_return std::string();
    }
    std::weak_ptr<State> weak = state_;
    auto conn = ws_;
    auto last = doubao::buildAudioRequest(seq_, {}, true);
    if (!last)
        throw ASRConnectionError(ASRConnectionError::Kind::sendFailed, "audio could not be compressed");
    co_await conn->send(std::move(*last));  // a failure propagates; the caller closes

    std::string text;
    if (alive(weak) && receiveTask_) {
        // Taken out of the session so that close() during the wait only has to cancel the
        // connection, which ends the loop.
        QCoro::Task<std::string> task = std::move(*receiveTask_);
        receiveTask_.reset();
        try {
            text = co_await task;
        } catch (...) {
            debugLog("[stream finish] receiveTask 抛错: " + describeError(std::current_exception()));
            text.clear();
        }
    }
    debugLog("[stream finish] 定稿 len=" + std::to_string(asrlog::charCount(text)) + " text='" +
             asrlog::firstChars(text, 40) + "'");
    if (alive(weak)) close();
    co_return text;
}

void DoubaoStreamingSession::close() {
    ++closeCount_;
    receiveTask_.reset();  // the loop itself ends when its connection is cancelled
    if (ws_) {
        auto conn = std::move(ws_);
        ws_.reset();
        conn->cancel();
    }
}

}  // namespace kh
