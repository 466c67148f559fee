#pragma once
// Client of the PTY wrapper's per-process socket "/tmp/moorpty-<pid>.sock": one JSON request and
// one JSON reply per connection, each followed by a line feed. Stateless and blocking (every send
// and receive is bounded by 0.5 s); any thread may call it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kh {

struct MoorptyError {
    enum class Kind {
        socketCreateFailed,
        connectRefused,  // no socket, nobody listening, no access, or a peer of another user
        sendFailed,
        recvFailed,
        replyInvalid,
        replyError,
        pathTooLong,
        parseFailed,  // the reply line is not JSON (the parser's own error)
    };
    Kind kind = Kind::replyInvalid;
    int errorNumber = 0;  // for the transport cases
    std::string text;     // for replyInvalid, replyError and parseFailed

    // The case name with its payload, e.g. "connectRefused(errno: 2)", "replyError(busy)".
    std::string description() const;
};

// One span of the input line that came from speech.
struct MoorptyAsrSpan {
    std::string id;
    std::string text;
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const MoorptyAsrSpan&) const = default;
};

struct MoorptyLineSnapshot {
    std::string line;
    std::int64_t lineId = 0;
    std::vector<MoorptyAsrSpan> asrSpans;
};

template <class T>
struct MoorptyResult {
    std::optional<T> value;
    MoorptyError error;  // meaningful when value is absent
    bool ok() const { return value.has_value(); }
};

class MoorptyClient {
public:
    static constexpr std::size_t kMaxReplyBytes = 65536;
    static constexpr int kTimeoutMs = 500;

    // `socketPrefix` + pid + ".sock" is a wrapper's socket; tests may use a private folder.
    explicit MoorptyClient(std::string socketPrefix = "/tmp/moorpty-") : prefix_(std::move(socketPrefix)) {}

    std::string socketPath(std::int64_t pid) const;
    // Writes the text (bytes that must be UTF-8) into the wrapped agent's input; the span id
    // the wrapper gave a speech injection, when it gave one.
    MoorptyResult<std::optional<std::string>> inject(std::string_view bytes, std::int64_t pid,
                                                     bool asrSpan) const;
    MoorptyResult<MoorptyLineSnapshot> snapshotLine(std::int64_t pid) const;
    // A file of any kind exists at the pid's socket path (no connection is made).
    bool isChannelAvailable(std::int64_t pid) const;

    // One exchange on `path`: `request` is sent as it is (already framed); the reply line's object.
    static MoorptyResult<nlohmann::json> sendAndReceive(const std::string& path, std::string_view request);
    // A snapshot reply turned into a snapshot (exposed for tests).
    static MoorptyResult<MoorptyLineSnapshot> parseSnapshot(const nlohmann::json& reply);

private:
    std::string prefix_;
};

}  // namespace kh
