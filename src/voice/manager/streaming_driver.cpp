/*
 * Runs live recognition beside a recording: audio chunks collect in pcm_, a pump feeds them to a
 * session, and finishStreaming feeds the rest and fetches the final text.
 * startStreamingIfSupported picks a cloud session, the project engine or the general local engine.
 * An absent result from finishStreaming leaves the caller to recognise the whole recording
 * instead, and lastStreamEndedAbnormally_ tells whether a started stream broke off. Coroutines
 * hold their own session pointer and check alive after waits, because the driver may be destroyed
 * or given a new session meanwhile.
 */
#include "voice/manager/streaming_driver.h"

#include "asr/asr_error.h"
#include "asr/doubao_settings.h"
#include "asr/doubao_streaming_session.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/process_memory.h"
#include "base/serial_queue.h"
#include "base/settings.h"
#include "base/text_utf8.h"
#include "voice/manager/engine_selection.h"
#include "voice/manager/hotwords.h"
#include "voice/manager/with_timeout.h"

#include <filesystem>

namespace kh {

namespace {

// Writes each sample low byte first, whatever the machine's byte order. Going through the unsigned
// type keeps the shift free of sign bits: -2 becomes 0xFFFE and is stored as FE FF.
std::string toBytes(const std::vector<std::int16_t>& samples) {
    std::string bytes;
    bytes.resize(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<char>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(v >> 8);
    }
    return bytes;
}

// Wraps the wait in a task with a value, as withTimeout<bool> expects. The handle is taken by
// value so that it lives as long as the wait.
QCoro::Task<bool> waitEnded(TaskHandle control) {
    co_await control->ended();
    co_return true;
}

}  // namespace

StreamingDriver::StreamingDriver(StreamingDriverDeps deps) : deps_(std::move(deps)) {
    if (!deps_.makeCloudSession) {
        SettingsStore* settings = deps_.settings;
        // The default factory captures the settings pointer and not the driver, and it reads the
        // endpoints anew for each session.
        deps_.makeCloudSession =
            [settings](DoubaoClientConfig config) -> std::shared_ptr<StreamingASRSession> {
            return std::make_shared<DoubaoStreamingSession>(
                DoubaoASRClient(std::move(config), doubao::DoubaoSettings(*settings).endpoints()));
        };
    }
}

StreamingDriver::~StreamingDriver() {
    *alive_ = false;
    // Detaches the capture handlers, cancels the pump and closes the session while the members
    // they use still exist.
    if (streamingSession_) discardStreamingIfActive();
}

Clock& StreamingDriver::clock() const {
    return deps_.clock ? *deps_.clock : Clock::instance();
}

std::string StreamingDriver::streamingMethodLabel() const {
    return kh::streamingMethodLabel(*deps_.settings);
}

// Decides by the files on disk: all three model directories must hold their model file. A
// readiness state that lags behind is only logged and does not prevent streaming.
std::optional<LocalStreamingDirs> StreamingDriver::localStreamingDirs() const {
    if (!models_) {
        DebugLog::log("[ASR local stream] unavailable: model manager not attached");
        return std::nullopt;
    }
    const auto offline = models_->offlineModelDir();
    if (!offline) {
        DebugLog::log("[ASR local stream] unavailable: offline model state not ready");
        return std::nullopt;
    }
    const auto streaming = models_->installedStreamingDir();
    if (!streaming) {
        DebugLog::log("[ASR local stream] unavailable: streaming model files missing or incomplete");
        return std::nullopt;
    }
    if (models_->streamingState() != LocalModelState::ready) {
        DebugLog::log("[ASR local stream] using installed model files while readiness state refreshes");
    }
    LocalStreamingDirs dirs{*offline, *streaming + "/online", *streaming + "/vad", *streaming + "/punc"};
    for (const auto* dir : {&dirs.online, &dirs.vad, &dirs.punc}) {
        std::error_code ec;
        // The error_code overload makes a file system error count as a missing file instead of
        // throwing.
        if (!std::filesystem::exists(*dir + "/model_quant.onnx", ec)) return std::nullopt;
    }
    return dirs;
}

// Returns without a stream when keys, model files or an engine are missing; finishStreaming then
// finds no session and returns nothing.
void StreamingDriver::startStreamingIfSupported(ASRContext context, std::optional<int> capsuleSession) {
    // Cleared before any early return, so the outcome of an earlier stream is not mistaken for
    // this recording's.
    lastStreamEndedAbnormally_ = false;
    std::shared_ptr<StreamingASRSession> session;
    if (selectedEngine(*deps_.settings) == ASREngine::doubao) {
        const doubao::Keys keys = deps_.cloudKeys ? deps_.cloudKeys() : doubao::Keys{};
        if (keys.appKey.empty() || keys.accessKey.empty()) return;
        DoubaoClientConfig config = doubaoClientConfig(keys, context, *deps_.settings);
        session = deps_.makeCloudSession(std::move(config));
    } else {
        const auto dirs = localStreamingDirs();
        if (!dirs) return;
        const std::string signature = hotwordSignature(context.hotwords);
        if (!signature.empty()) {
            // Does nothing if this signature is already loaded. Otherwise the loading normally
            // outlasts this call, so the current recording uses the general engine and a later one
            // benefits.
            prewarmProjectStreamingHotwords(context, *dirs, signature);
            if (signature == projectReadySignature_ && projectEngine_) {
                session = projectEngine_->makeSession(*dirs);
                // Marks the project engine as occupied, which makes the prewarm skip until this
                // session is released.
                projectStreamingSession_ = session;
            }
        }
        if (!session) {
            ASRContext general = deps_.buildContext ? deps_.buildContext(false) : ASRContext{};
            if (general.hotwords.size() != context.hotwords.size()) {
                DebugLog::log(
                    "[ASR stream] project hotwords not ready, streaming without project hotwords count=" +
                    std::to_string(general.hotwords.size()));
            }
            if (localEngine_) session = localEngine_->makeSession(*dirs);
            // The session is now on the general engine, so the context passed to start must be the
            // one without project words.
            context = std::move(general);
        }
    }
    if (!session) return;

    Alive alive = alive_;
    VoiceOverlay* overlay = deps_.overlay;
    // The callback is stored in the session itself; a strong pointer here would form a cycle and
    // keep the session alive forever.
    std::weak_ptr<StreamingASRSession> weakSession = session;
    session->onPartial = [this, alive, overlay, weakSession, capsuleSession](const std::string& text) {
        // Driver state is touched only inside the posted block, so the callback may arrive on
        // another thread.
        postToMain([this, alive, overlay, weakSession, capsuleSession, text] {
            if (!alive.lock()) return;
            const auto s = weakSession.lock();
            // A late partial from a replaced session must not mark the current stream as having
            // produced text, and neither does one made of blanks.
            if (s && s == streamingSession_ && !utf8::trim(text).empty()) streamSawPartialText_ = true;
            if (overlay) overlay->updateDraft(text, capsuleSession);
        });
    };
    // These members are set before runStartTask because that coroutine runs at once up to its
    // first suspension and may already compare against them.
    streamingSession_ = session;
    installHandlers();
    streamStarted_ = false;
    streamSawPartialText_ = false;
    feedPump_ = TaskControl::make();
    runStartTask(alive, session, std::move(context), feedPump_);
}

// Handlers go in before the session has started, so speech spoken during the start waits in the
// buffer and is fed later. They hold only a weak reference to the buffer, so a chunk arriving
// after its release is dropped.
void StreamingDriver::installHandlers() {
    std::weak_ptr<PCMChunkBuffer> buffer = pcm_;
    if (deps_.capture) {
        deps_.capture->setOnPCMChunk([buffer](std::span<const std::int16_t> samples) {
            if (auto b = buffer.lock()) b->append(samples);
        });
    }
    if (device_) {
        device_->setOnPCMChunk([buffer](std::span<const std::int16_t> samples) {
            if (auto b = buffer.lock()) b->append(samples);
        });
    }
}

void StreamingDriver::removeHandlers() {
    if (deps_.capture) deps_.capture->setOnPCMChunk(nullptr);
    if (device_) device_->setOnPCMChunk(nullptr);
}

QCoro::Task<void> StreamingDriver::runStartTask(Alive alive, std::shared_ptr<StreamingASRSession> session,
                                                ASRContext context, TaskHandle control) {
    // Lives across both the start and the pump, so the wait in finishStreaming covers the two
    // together.
    FinishGuard guard(control);
    std::weak_ptr<StreamingASRSession> weakSession = session;
    // This timer only logs; a slow start is neither cancelled nor retried.
    clock().singleShot(Millis(2000), [this, alive, weakSession] {
        if (!alive.lock()) return;
        const auto s = weakSession.lock();
        if (s && s == streamingSession_ && !streamStarted_) DebugLog::log("[ASR stream] start slow >2s");
    });
    try {
        co_await session->start(std::move(context));
    } catch (...) {
        if (alive.lock()) {
            DebugLog::log("[ASR stream] start failed: " + describeError(std::current_exception()) +
                          " → 回落离线整段");
        }
        // The failure is not passed on. streamStarted_ stays false, and finishStreaming reads that
        // as a stream that never began.
        co_return;
    }
    if (!alive.lock()) co_return;
    // If another session took over during the start, its flag must not be set by this one.
    if (session == streamingSession_) streamStarted_ = true;
    co_await runFeedPump(alive, session, control);
}

// Feeds full chunks only and leaves a shorter remainder in the buffer for finishStreaming.
QCoro::Task<void> StreamingDriver::runFeedPump(Alive alive, std::shared_ptr<StreamingASRSession> session,
                                               TaskHandle control) {
    long fed = 0;
    while (!control->cancelled()) {
        std::vector<std::int16_t> piece;
        {
            // The lock covers just the check and the drain. Held across the co_await below, it
            // would block the capture handler that appends samples.
            std::lock_guard guard(pcm_->lock);
            if (pcm_->availableLocked() >= kChunkSamples) piece = pcm_->drainLocked(kChunkSamples);
        }
        if (piece.empty()) {
            // With less than one chunk buffered, the pump looks again after 20 ms, or sooner if
            // cancelled.
            co_await sleepUnlessCancelled(clock(), Millis(20), control);
            if (!alive.lock()) co_return;
            continue;
        }
        try {
            co_await session->feed(toBytes(piece));
            ++fed;
        } catch (...) {
            // A failed chunk is logged and lost, and the pump goes on with the next one; in
            // finishStreaming the same failure gives up the whole stream.
            const std::string description = describeError(std::current_exception());
            if (!alive.lock()) co_return;
            DebugLog::log("[stream feed] 第 " + std::to_string(fed + 1) + " 包失败: " + description);
        }
        if (!alive.lock()) co_return;
    }
}

void StreamingDriver::releaseProjectSession(const std::shared_ptr<StreamingASRSession>& session) {
    // Releases only its own session, so finishing an old stream cannot free the project engine
    // while a newer session is on it.
    if (projectStreamingSession_.lock() == session) projectStreamingSession_.reset();
}

// Common exit for a stream given up during finishing. The flag says whether this counts as an
// abnormal end; the empty result lets callers return it directly.
std::optional<std::string> StreamingDriver::abandon(const std::shared_ptr<StreamingASRSession>& session,
                                                    bool flag) {
    pcm_->empty();
    if (flag) lastStreamEndedAbnormally_ = true;
    session->close();
    releaseProjectSession(session);
    return std::nullopt;
}

// The order matters: capture is detached so the buffer stops growing, the pump is stopped, the
// backlog is fed, and only then is the session asked for its final text.
QCoro::Task<std::optional<std::string>> StreamingDriver::finishStreaming(TaskHandle caller) {
    if (!streamingSession_) co_return std::nullopt;
    Alive alive = alive_;
    const auto session = streamingSession_;
    removeHandlers();
    if (feedPump_) {
        const TaskHandle pump = feedPump_;
        // The pump must be out of the way before the backlog is drained, or two readers would feed
        // chunks to the session at once.
        pump->cancel();
        std::exception_ptr waitError;
        if (!pump->finished()) {
            // The pump ends at its next check; a start still in progress is waited for, but
            // never longer than the finish's own limit.
            // Named operands: GCC 12 destroys lambda temporaries of a co_await expression twice.
            std::function<QCoro::Task<bool>()> waitForPump = [pump] { return waitEnded(pump); };
            try {
                co_await withTimeout<bool>(clock(), kFinishSeconds, std::move(waitForPump), caller);
            } catch (...) {
                waitError = std::current_exception();
            }
        }
        if (!alive.lock()) co_return std::nullopt;
        // A new recording may have installed its own pump during the wait, so only this one is
        // cleared.
        if (feedPump_ == pump) feedPump_.reset();
        if (waitError) {
            const bool started = streamStarted_;
            if (streamingSession_ == session) streamingSession_.reset();
            streamStarted_ = false;
            streamSawPartialText_ = false;
            DebugLog::log("[ASR stream] finish 超时/失败(" + describeError(waitError) +
                          ")→ 关会话,回落整段 runASR(宽限)");
            // The end is flagged abnormal only if the stream had really started; a start that
            // never completed is not.
            co_return abandon(session, started);
        }
    }
    // Read after the pump wait, so a start that succeeded during that wait still counts. It is
    // copied because the member is reset just below.
    const bool started = streamStarted_;
    if (streamingSession_ == session) streamingSession_.reset();
    streamStarted_ = false;
    streamSawPartialText_ = false;

    if (!started) {
        session->close();
        pcm_->empty();
        DebugLog::log("[ASR stream] start 未成功 → finishStreaming 返 nil,回落离线整段 runASR");
        releaseProjectSession(session);
        co_return std::nullopt;
    }

    std::size_t backlog = 0;
    {
        std::lock_guard guard(pcm_->lock);
        backlog = pcm_->availableLocked();
    }
    // Rounds up, because the last piece may be short: with chunks of 100 samples, a backlog of 250
    // gives (250 + 99) / 100 = 3 pieces.
    const std::size_t pieces = backlog < 1 ? 0 : (backlog + kChunkSamples - 1) / kChunkSamples;
    DebugLog::log("[ASR stream] finish backlog samples=" + std::to_string(backlog) +
                  " ms=" + std::to_string(backlog * 1000 / 16000) +
                  " chunkSamples=" + std::to_string(kChunkSamples) + " memoryMB=" + residentMemoryMB());
    // A backlog exactly at the limit is still fed; one sample more and the stream is given up as
    // abnormal.
    if (backlog > kBacklogLimit) {
        DebugLog::log("[ASR stream] finish fallback reason=backlog samples=" + std::to_string(backlog) +
                      " limit=" + std::to_string(kBacklogLimit) + " → 整段 runASR");
        co_return abandon(session, true);
    }

    const std::string total = std::to_string(pieces);
    // The loop ends when the buffer is empty, not at the computed total, which serves only the
    // log. A backlog of 250 with chunks of 100 is sent as 100, 100 and 50.
    for (std::size_t index = 1;; ++index) {
        std::vector<std::int16_t> piece;
        {
            std::lock_guard guard(pcm_->lock);
            const std::size_t available = pcm_->availableLocked();
            if (available >= 1) piece = pcm_->drainLocked(std::min(available, kChunkSamples));
        }
        if (piece.empty()) break;
        const std::string at = std::to_string(index) + "/" + total;
        DebugLog::log("[ASR stream] finish chunk begin index=" + at +
                      " samples=" + std::to_string(piece.size()) + " memoryMB=" + residentMemoryMB());
        try {
            co_await session->feed(toBytes(piece));
        } catch (...) {
            const std::string description = describeError(std::current_exception());
            if (!alive.lock()) co_return std::nullopt;
            DebugLog::log("[ASR stream] finish chunk failed index=" + at + " error=" + description +
                          " → 整段 runASR");
            co_return abandon(session, true);
        }
        if (!alive.lock()) co_return std::nullopt;
        DebugLog::log("[ASR stream] finish chunk end index=" + at + " memoryMB=" + residentMemoryMB());
        // Cancellation by the caller closes the session but is not a stream failure, so the flag
        // stays unset.
        if (caller && caller->cancelled()) co_return abandon(session, false);
    }

    std::string text;
    std::function<QCoro::Task<std::string>()> finishSession = [session] { return session->finish(); };
    try {
        // This limit is separate from the one on the pump wait, and the feeds in between have none
        // of their own here.
        text = co_await withTimeout<std::string>(clock(), kFinishSeconds, std::move(finishSession), caller);
    } catch (...) {
        const std::string description = describeError(std::current_exception());
        if (!alive.lock()) co_return std::nullopt;
        lastStreamEndedAbnormally_ = true;
        DebugLog::log("[ASR stream] finish 超时/失败(" + description + ")→ 关会话,回落整段 runASR(宽限)");
        // The loop above has already drained the buffer, so closing and releasing the session is
        // enough.
        session->close();
        releaseProjectSession(session);
        co_return std::nullopt;
    }
    if (!alive.lock()) co_return std::nullopt;
    const std::size_t length = utf8::codePointCount(text);
    DebugLog::log("[ASR stream] finish finalLen=" + std::to_string(length) + " text='" +
                  utf8::firstCodePoints(text, 80) + "'");
    // A result cut short is dropped even if it holds text, since an incomplete transcript would
    // otherwise pass for the whole utterance.
    if (session->endedAbnormally()) {
        lastStreamEndedAbnormally_ = true;
        DebugLog::log("[ASR stream] 服务端异常截断 → 丢弃残缺定稿 '" + text +
                      "'(len=" + std::to_string(length) + "),回落(优先本地)");
        releaseProjectSession(session);
        co_return std::nullopt;
    }
    releaseProjectSession(session);
    // May be an empty string, which is a valid result and differs from the absent one that signals
    // a fallback.
    co_return text;
}

// Ends the stream at once without a final text and without waiting for the pump, which holds its
// own session pointer and stops at its next check.
void StreamingDriver::discardStreamingIfActive() {
    if (!streamingSession_) return;
    // The local pointer keeps the session alive until close, while the member is already empty for
    // anything that compares against it.
    const auto session = std::move(streamingSession_);
    streamingSession_.reset();
    removeHandlers();
    if (feedPump_) feedPump_->cancel();
    feedPump_.reset();
    releaseProjectSession(session);
    streamStarted_ = false;
    streamSawPartialText_ = false;
    pcm_->empty();
    session->close();
}

}  // namespace kh
