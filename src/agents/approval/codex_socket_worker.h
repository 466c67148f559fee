#pragma once
// The socket side of the Codex approval server: one worker thread with a poll loop over the
// listening socket, the connections whose request line is still being read, and the held
// connections, over the base local-socket helper. Sockets are non-blocking; the listening socket
// is private to this user (created in a private folder and renamed into place, 0600) and a peer of
// another user is dropped at once. A request line has a silence limit and an overall deadline;
// when every read slot is taken a new connection takes the slot of the one idle for longest; a
// failed accept for want of descriptors pauses accepting instead of spinning.

#include "base/local_socket.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

class CodexSocketWorker {
public:
    struct Options {
        std::string path;
        std::size_t maxLineBytes = 262144;
        std::chrono::milliseconds readSilence{2000};
        std::chrono::milliseconds readDeadline{10000};  // the whole request line
        std::size_t maxReading = 64;                    // connections read at the same time
        int backlog = 8;
    };
    struct Handlers {
        std::function<void()> onInvalid;
        // A valid request line (an object with "hook_schema" 2 and a non-empty "session_id"), on the
        // worker thread, with the number of connections held open now. Return true to hold the
        // connection open, false to close it.
        std::function<bool(std::uint64_t connection, nlohmann::json line, std::size_t heldNow)> onLine;
        // A held connection reached end of file (or failed) and was closed.
        std::function<void(std::uint64_t connection)> onClosed;
    };

    CodexSocketWorker(Options options, Handlers handlers);
    ~CodexSocketWorker();  // closes everything and removes the socket file when it is still ours
    CodexSocketWorker(const CodexSocketWorker&) = delete;
    CodexSocketWorker& operator=(const CodexSocketWorker&) = delete;

    // Binds and listens on the worker (nothing when it already listens); `done` gets the attempt
    // (fd < 0 and its error when it failed; the descriptor belongs to the worker).
    void start(std::function<void(const ListeningSocket& attempt)> done);
    // Writes `bytes` to a held connection (nothing when it is gone), then closes it when asked.
    void send(std::uint64_t connection, std::string bytes, bool closeAfter);
    void close(std::uint64_t connection);
    void drain();  // For tests (through CodexApprovalServer::drainWorker): waits for the worker
    bool isListening() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Parses the bytes before the first line feed as a request line; none when invalid.
std::optional<nlohmann::json> parseCodexRequestLine(std::string_view buffer);

}  // namespace kh
