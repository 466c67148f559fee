/*
 * Converts between the recogniser's requests and replies and its binary frames: a short header,
 * big-endian 32-bit fields and a payload. Both request builders go through buildFrame, which
 * compresses the payload, while parseResponse walks a reply field by field, inflates it if needed
 * and decodes the JSON that ASRResponse::text() then searches. Nothing is kept between calls, so
 * the caller supplies and advances the sequence number. Failures to build come back as nullopt and
 * unreadable replies as a FrameProblem.
 */
#include "asr/doubao_wire.h"

#include "asr/gzip_codec.h"
#include "base/json_util.h"

namespace kh::doubao {

namespace {

// Shifts give the same byte order on every host: 6400 (0x1900) is written as 00 00 19 00.
void appendBE32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>((v >> 24) & 0xFFu));
    out.push_back(static_cast<char>((v >> 16) & 0xFFu));
    out.push_back(static_cast<char>((v >> 8) & 0xFFu));
    out.push_back(static_cast<char>(v & 0xFFu));
}

// Does no bounds check: the caller must have made sure that four bytes follow `at`. The cast to
// uint8_t comes first because a signed char of 0x80 or more would otherwise spread its sign bit
// over the higher bytes.
std::uint32_t readBE32(std::string_view s, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3]));
}

// Layout: header in bytes 0-3, sequence in 4-7, compressed length in 8-11, then the payload, hence
// the 12 in the reserve. The length is that of the compressed bytes, not of the input.
std::optional<std::string> buildFrame(const char header[4], std::int32_t seqField, std::string_view payload) {
    auto compressed = Gzip::compress(payload);
    if (!compressed) return std::nullopt;  // never send a frame without its payload
    // The length field has 32 bits; a larger size would be cut off and no longer match the
    // payload.
    if (compressed->size() > 0xFFFFFFFFull) return std::nullopt;
    std::string frame;
    frame.reserve(12 + compressed->size());
    frame.append(header, 4);
    appendBE32(frame, static_cast<std::uint32_t>(seqField));
    appendBE32(frame, static_cast<std::uint32_t>(compressed->size()));
    frame.append(*compressed);
    return frame;
}

}  // namespace

const char* describe(FrameProblem problem) {
    switch (problem) {
        case FrameProblem::none:
            return "ok";
        case FrameProblem::tooShort:
            return "frame too short";
        case FrameProblem::badHeader:
            return "frame header size is zero";
        case FrameProblem::truncated:
            return "frame truncated";
        case FrameProblem::decompressFailed:
            return "frame payload does not decompress";
        case FrameProblem::payloadTooLarge:
            return "frame payload too large";
        case FrameProblem::invalidJson:
            return "frame payload is not a JSON object";
    }
    // Reached only for a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new problem lacks its text.
    return "unknown";
}

// An empty "result" text does not end the search but falls through to the utterances, which are
// joined without a separator. The result is nullopt rather than an empty string, so the streaming
// loop keeps its previous text when a reply brings none.
std::optional<std::string> ASRResponse::text() const {
    if (!json) return std::nullopt;
    if (auto it = json->find("result"); it != json->end() && it->is_object()) {
        if (auto t = it->find("text"); t != it->end() && t->is_string()) {
            const auto& s = t->get_ref<const std::string&>();
            if (!s.empty()) return s;
        }
    }
    if (auto it = json->find("utterances"); it != json->end() && it->is_array()) {
        std::string joined;
        for (const auto& u : *it) {
            if (!u.is_object()) continue;
            auto t = u.find("text");
            if (t == u.end() || !t->is_string()) continue;
            joined += t->get_ref<const std::string&>();
        }
        if (!joined.empty()) return joined;
    }
    return std::nullopt;
}

std::string requestJsonText(std::string_view format, const RequestOptions& options) {
    Json request = Json::object();
    request["user"] = Json{{"uid", "kestreliapanel"}};
    request["audio"] = Json{
        {"format", std::string(format)}, {"codec", "raw"}, {"rate", 16000}, {"bits", 16}, {"channel", 1}};
    Json req = Json{{"model_name", "bigmodel"},          {"enable_itn", options.enableITN},
                    {"enable_punc", options.enablePunc}, {"enable_ddc", options.enableDDC},
                    {"show_utterances", true},           {"enable_nonstream", false},
                    {"end_window_size", 30000}};

    // Hotwords and dialogue lines share one context object, and either may be present alone. With
    // neither, "corpus" is left out altogether.
    if (!options.hotwords.empty() || !options.dialogContext.empty()) {
        Json context = Json::object();
        if (!options.hotwords.empty()) {
            Json list = Json::array();
            for (const auto& entry : options.hotwords) {
                Json obj = Json::object();
                for (const auto& [k, v] : entry)
                    obj[k] = v;
                list.push_back(std::move(obj));
            }
            context["hotwords"] = std::move(list);
        }
        if (!options.dialogContext.empty()) {
            context["context_type"] = "dialog_ctx";
            Json data = Json::array();
            for (const auto& line : options.dialogContext)
                data.push_back(Json{{"text", line}});
            context["context_data"] = std::move(data);
        }
        // Text that is not valid UTF-8 cannot be serialised: the request then goes without
        // "corpus" rather than with damaged words.
        try {
            // The context travels as JSON text inside a JSON string, hence the inner dump(). That
            // dump is strict and throws on invalid UTF-8; the right side is evaluated before
            // req["corpus"], so no null entry is left behind.
            req["corpus"] = Json{{"context", context.dump()}};
        } catch (const Json::exception&) {
        }
    }
    request["request"] = std::move(req);
    // Unlike the inner dump, this one replaces invalid UTF-8 instead of throwing.
    return request.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> buildFullClientRequest(std::int32_t seq, std::string_view format,
                                                  const RequestOptions& options) {
    static constexpr char header[4] = {0x11, 0x11, 0x11, 0x00};
    return buildFrame(header, seq, requestJsonText(format, options));
}

// The last packet is marked twice, by its own header and by a negated sequence number: seq 5 goes
// out as -5, bytes FF FF FF FB. The audio may be empty, as when finish() only closes the stream.
std::optional<std::string> buildAudioRequest(std::int32_t seq, std::string_view audio, bool isLast) {
    static constexpr char headerMore[4] = {0x11, 0x21, 0x11, 0x00};
    static constexpr char headerLast[4] = {0x11, 0x23, 0x11, 0x00};
    // Two's-complement negation done in 64 bits so that no value overflows.
    const std::int64_t field = isLast ? -static_cast<std::int64_t>(seq) : static_cast<std::int64_t>(seq);
    return buildFrame(isLast ? headerLast : headerMore,
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(field)), audio);
}

// Fields are filled in wire order, so an early return leaves the later ones at their defaults.
// Callers must look at both `code` and `problem`: an error frame can be perfectly readable.
ASRResponse parseResponse(std::string_view message) {
    ASRResponse r;
    if (message.size() < 4) {
        r.problem = FrameProblem::tooShort;
        return r;
    }
    const auto b0 = static_cast<std::uint8_t>(message[0]);
    const auto b1 = static_cast<std::uint8_t>(message[1]);
    const auto b2 = static_cast<std::uint8_t>(message[2]);
    // The low half of byte 0 counts four-byte words: 0x11 gives 1, so a header of 4 bytes.
    const std::size_t headerSize = static_cast<std::size_t>(b0 & 0x0F) * 4;
    // Also refuses a message that is all header. From here on pos never passes the end, because
    // each step forward is preceded by a length check, so remaining() cannot wrap round.
    if (headerSize >= message.size()) {
        r.problem = FrameProblem::tooShort;
        return r;
    }
    const std::uint8_t type = b1 >> 4;
    const std::uint8_t flags = b1 & 0x0F;
    const std::uint8_t compression = b2 & 0x0F;
    // A zero header size is noted but parsing goes on from byte 0, so that sequence, flags and
    // code are still filled in; the JSON is dropped at the end.
    FrameProblem problem = headerSize == 0 ? FrameProblem::badHeader : FrameProblem::none;

    std::size_t pos = headerSize;
    auto remaining = [&] { return message.size() - pos; };
    const bool isLast = (flags & kFlagLast) != 0;

    if (flags & kFlagSequence) {
        if (remaining() < 4) {
            r.problem = FrameProblem::truncated;
            return r;  // the empty response, even with the last-packet flag
        }
        r.sequence = static_cast<std::int32_t>(readBE32(message, pos));
        pos += 4;
    }
    r.isLast = isLast;
    // The event number is not used, but its four bytes must be stepped over to reach the fields
    // behind it.
    if (flags & kFlagEvent) {
        if (remaining() < 4) {
            r.problem = FrameProblem::truncated;
            return r;
        }
        pos += 4;
    }

    // The payload-size field (and an error frame's message size) is skipped, not compared with
    // what follows: the payload is always the whole rest of the message, so a server that counts
    // its bytes differently still gets its answer read.
    if (type == kTypeFullServerResponse) {
        if (remaining() < 4) {
            r.problem = FrameProblem::truncated;
            return r;
        }
        pos += 4;
    } else if (type == kTypeServerError) {
        if (remaining() < 8) {
            r.problem = FrameProblem::truncated;
            return r;
        }
        // The code takes the first four of the eight bytes: 02 AE A5 40 reads as 45000000, which
        // the streaming session treats as a normal end.
        r.code = static_cast<std::int32_t>(readBE32(message, pos));
        pos += 8;
    }
    const std::string_view payload = message.substr(pos);
    r.problem = problem;
    // An empty payload is no problem in itself: a last packet without text still counts as a
    // proper end.
    if (payload.empty()) return r;

    // Owns the decompressed bytes that `body` points into, so it must live until the JSON is
    // decoded.
    std::string inflated;
    std::string_view body = payload;
    // With any other compression value the payload is decoded as it stands.
    if (compression == 1) {
        auto g = Gzip::decompressChecked(payload, kMaxResponsePayload);
        if (!g.ok()) {
            // Set even if a bad header was noted earlier, in which case `problem` keeps that first
            // cause.
            r.inflateFailed = true;
            if (r.problem == FrameProblem::none) {
                r.problem = g.error == Gzip::GunzipError::tooLarge ? FrameProblem::payloadTooLarge
                                                                   : FrameProblem::decompressFailed;
            }
            return r;
        }
        inflated = std::move(g.bytes);
        body = inflated;
    }
    r.json = json::decodeObject(body, kMaxResponsePayload, kMaxJsonDepth).value;
    // Only a full server response must hold a JSON object. An error frame with a plain-text
    // payload keeps problem `none`, and its code still tells the caller what happened.
    if (!r.json && type == kTypeFullServerResponse && r.problem == FrameProblem::none) {
        r.problem = FrameProblem::invalidJson;
    }
    // A frame that breaks the framing rules carries nothing to act on, not even text that
    // happens to decode.
    if (r.problem != FrameProblem::none) r.json.reset();
    return r;
}

}  // namespace kh::doubao
