#pragma once
// The cloud recogniser's binary frames: the 4-byte header, big-endian sequence and size fields,
// gzip-compressed JSON or audio. Building the frames the client sends and reading the frames
// the server sends. Pure code (no Qt, no I/O); safe on any thread.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh::doubao {

using Json = nlohmann::json;

// Message types and flags of the header.
inline constexpr std::uint8_t kTypeFullClientRequest = 1;
inline constexpr std::uint8_t kTypeAudioOnly = 2;
inline constexpr std::uint8_t kTypeFullServerResponse = 9;
inline constexpr std::uint8_t kTypeServerError = 15;
inline constexpr std::uint8_t kFlagSequence = 1;
inline constexpr std::uint8_t kFlagLast = 2;
inline constexpr std::uint8_t kFlagEvent = 4;

// Bound on a server payload after decompression.
inline constexpr std::size_t kMaxResponsePayload = 4u << 20;
// Deeper JSON than this in a server reply is treated as malformed.
inline constexpr std::size_t kMaxJsonDepth = 64;

// What goes into the full client request besides the fixed members.
struct RequestOptions {
    bool enablePunc = true;
    bool enableDDC = false;
    bool enableITN = true;
    std::vector<std::map<std::string, std::string>> hotwords;  // e.g. {{"word", "Claude"}}
    std::vector<std::string> dialogContext;
};

// Why a server frame could not be read as the protocol describes. code, isLast and sequence
// keep what could be read; a frame with a problem never carries JSON (so never text).
enum class FrameProblem {
    none,
    tooShort,          // shorter than its header, or nothing after the header
    badHeader,         // header size nibble 0
    truncated,         // a sequence, event, size or code field is cut off (the size field's
                       // value is not compared with the payload: the payload is the whole rest)
    decompressFailed,  // gzip payload that does not inflate
    payloadTooLarge,   // gzip payload that inflates beyond kMaxResponsePayload
    invalidJson,       // a full server response whose payload is not a JSON object
};

const char* describe(FrameProblem problem);

// One server frame as read.
struct ASRResponse {
    std::int32_t code = 0;      // error code of an error frame, else 0
    bool isLast = false;        // flags bit 1
    std::int32_t sequence = 0;  // 0 when the frame has none
    std::optional<Json> json;   // the payload when it is a JSON object
    FrameProblem problem = FrameProblem::none;
    bool inflateFailed = false;  // a gzip payload was there and could not be inflated

    // "result"."text" when non-empty, else the joined "utterances"[]."text" when non-empty.
    std::optional<std::string> text() const;
};

// A full client request frame (type 1, flags 1, JSON, gzip) with `seq` and audio `format`
// ("wav" or "pcm"). Absent only if compression fails.
std::optional<std::string> buildFullClientRequest(std::int32_t seq, std::string_view format,
                                                  const RequestOptions& options);

// The JSON text of the full client request (exposed for tests and logging).
std::string requestJsonText(std::string_view format, const RequestOptions& options);

// An audio-only frame (type 2). Not last: flags 1 and `seq`; last: flags 3 and -seq. Empty
// audio gives an empty payload (size 0). Absent only if compression fails.
std::optional<std::string> buildAudioRequest(std::int32_t seq, std::string_view audio, bool isLast);

// Reads one received WebSocket message. Never throws.
ASRResponse parseResponse(std::string_view message);

}  // namespace kh::doubao
