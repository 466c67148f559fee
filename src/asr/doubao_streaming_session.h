#pragma once
// The cloud implementation of StreamingASRSession: streams 16 kHz mono s16le PCM to the
// service's streaming endpoint while the user speaks, reports partial texts and returns the
// final text. One session per utterance, used from the main thread.
//
// Cancel path: finish() waits for the server's last response without a limit of its own. The
// caller bounds it and calls close(), which cancels the connection; a pending finish() then
// returns the empty text promptly whatever the server does. Dropping the session does the same.
// A close() while start() is still connecting makes that start fail with
// ASRConnectionError::cancelled instead of opening the stream.

#include "asr/asr_types.h"
#include "asr/doubao_asr_client.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kh {

class WsConnection;

class DoubaoStreamingSession final : public StreamingASRSession {
public:
    explicit DoubaoStreamingSession(DoubaoASRClient client);
    ~DoubaoStreamingSession() override;
    DoubaoStreamingSession(const DoubaoStreamingSession&) = delete;
    DoubaoStreamingSession& operator=(const DoubaoStreamingSession&) = delete;

    // The context is not used: hotwords and dialog lines travel in the client.
    QCoro::Task<void> start(ASRContext context) override;
    QCoro::Task<void> feed(std::string pcmBytes) override;
    QCoro::Task<std::string> finish() override;
    void close() override;
    bool endedAbnormally() const override;

    std::int32_t sequence() const { return seq_; }
    bool isConnected() const { return ws_ != nullptr; }
    const std::string& streamURL() const { return streamURL_; }

    // Shared with the receive loop, which holds it weakly.
    struct State {
        DoubaoStreamingSession* owner = nullptr;  // cleared when the session goes away
        bool endedAbnormally = false;
    };

private:
    std::shared_ptr<State> state_;
    DoubaoASRClient client_;
    std::shared_ptr<WsConnection> ws_;
    std::int32_t seq_ = 1;
    std::optional<QCoro::Task<std::string>> receiveTask_;
    std::string streamURL_;
    std::uint64_t closeCount_ = 0;  // lets a start whose connect outlived a close() give up
};

}  // namespace kh
