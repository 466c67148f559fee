/*
 * Drives a shared two-pass engine through one utterance: start readies it, feed turns PCM into
 * text pieces and grows the running text, finish flushes and picks the final text. started_ gates
 * the middle of that order, so audio outside it is ignored. The session may be destroyed during an
 * await; start and finish therefore keep their own engine pointer, and members are read after an
 * await only once alive_ has been checked.
 */
#include "asr/local/local_tpass_streaming_session.h"

#include "asr/asr_error.h"
#include "asr/log_text.h"
#include "base/debug_log.h"

namespace kh {

LocalTpassStreamingSession::LocalTpassStreamingSession(std::shared_ptr<FunASRStreamingEngine> engine,
                                                       TpassModelDirs dirs)
    : engine_(std::move(engine)), dirs_(std::move(dirs)) {}

LocalTpassStreamingSession::~LocalTpassStreamingSession() {
    *alive_ = false;
}

std::vector<std::int16_t> LocalTpassStreamingSession::samplesOf(const std::string& bytes) {
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The unsigned casts stop a low byte above 127 from overwriting the high one: bytes 34 12
        // (hex) give 0x1234, or 4660, and FF FF gives -1.
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    return out;
}

QCoro::Task<void> LocalTpassStreamingSession::start(ASRContext context) {
    std::weak_ptr<bool> alive = alive_;
    auto engine = engine_;
    accumulated_.clear();
    const bool ready = co_await engine->prepare(dirs_.offline, dirs_.online, dirs_.vad, dirs_.punc);
    // Tested before ready, so a session that has gone away ends quietly instead of throwing.
    if (alive.expired()) co_return;
    if (!ready) throw FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady);
    co_await engine->reloadHotwordsIfChanged(std::move(context.hotwords));
    if (alive.expired()) co_return;
    co_await engine->reset();
    if (alive.expired()) co_return;
    // Set last: PCM that arrives while the steps above are still pending is dropped by feed.
    started_ = true;
}

QCoro::Task<void> LocalTpassStreamingSession::feed(std::string pcmBytes) {
    if (!started_ || pcmBytes.empty()) co_return;
    std::weak_ptr<bool> alive = alive_;
    auto samples = samplesOf(pcmBytes);
    // Taken before the move below, which leaves the vector without its samples.
    const std::size_t count = samples.size();
    const std::string piece = co_await engine_->feed(std::move(samples), false);
    if (alive.expired() || piece.empty()) co_return;
    debugLog("[ASR local stream] feed samples=" + std::to_string(count) + " pieceLen=" +
             std::to_string(asrlog::charCount(piece)) + " piece='" + asrlog::firstChars(piece, 40) + "'");
    accumulated_ += piece;
    if (auto cb = onPartial) cb(accumulated_);  // a copy: the callback may replace onPartial
}

QCoro::Task<std::string> LocalTpassStreamingSession::finish() {
    if (!started_) co_return std::string();
    // Cleared before the first await, so feeds that arrive during the flush are ignored and a
    // second finish returns empty text.
    started_ = false;
    std::weak_ptr<bool> alive = alive_;
    auto engine = engine_;
    std::vector<std::int16_t> flush(160, 0);  // 10 ms of silence ends the last segment
    (void)co_await engine->feed(std::move(flush), true);
    const std::string def = co_await engine->definitive();
    if (alive.expired()) {
        // The engine is shared and outlives the session, so it is still reset for its next user.
        engine->resetInBackground();
        co_return def;
    }
    debugLog("[ASR local stream] finish defLen=" + std::to_string(asrlog::charCount(def)) +
             " accLen=" + std::to_string(asrlog::charCount(accumulated_)) + " def='" +
             asrlog::firstChars(def, 80) + "' acc='" + asrlog::firstChars(accumulated_, 80) + "'");
    co_await engine->reset();
    if (alive.expired()) co_return def;
    // The fallback reads a member, so it has to stay below the check that follows the last await.
    co_return def.empty() ? accumulated_ : def;
}

void LocalTpassStreamingSession::close() {
    engine_->resetInBackground();
}

}  // namespace kh
