/*
 * Talks to a wrapper process over a local socket named after its pid, to inject text or to read a
 * snapshot of its current line. Each request opens its own connection, sends one line of JSON and
 * reads one line back, so no connection state is kept between calls. sendAndReceive handles the
 * transport and makes sure that the reply is a JSON object; inject and parseSnapshot then judge
 * its fields. Failures at either level come back as a MoorptyError in the result.
 */
#include "routing/moorpty_client.h"

#include "base/fd_io.h"
#include "base/local_socket.h"
#include "base/text_utf8.h"

#include <cerrno>
#include <chrono>
#include <filesystem>

namespace kh {

namespace {

using Json = nlohmann::json;

// T cannot be deduced from the arguments, so callers name it. The value stays unset; only the
// error is filled in.
template <class T>
MoorptyResult<T> fail(MoorptyError::Kind kind, int errorNumber = 0, std::string text = {}) {
    MoorptyResult<T> r;
    r.error = MoorptyError{kind, errorNumber, std::move(text)};
    return r;
}

// Only a real JSON true counts: a missing key, 1 or "true" gives false. The type is checked first
// because get<bool>() throws on another type.
bool isTrue(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// The socket kinds carry an error number and the reply kinds a text, so connectRefused with number
// 2 reads "connectRefused(errno: 2)". The switch has no default, which lets the compiler warn when
// a new kind is not handled.
std::string MoorptyError::description() const {
    const auto withErrno = [this](const char* name) {
        return std::string(name) + "(errno: " + std::to_string(errorNumber) + ")";
    };
    switch (kind) {
        case Kind::socketCreateFailed:
            return withErrno("socketCreateFailed");
        case Kind::connectRefused:
            return withErrno("connectRefused");
        case Kind::sendFailed:
            return withErrno("sendFailed");
        case Kind::recvFailed:
            return withErrno("recvFailed");
        case Kind::replyInvalid:
            return "replyInvalid(" + text + ")";
        case Kind::replyError:
            return "replyError(" + text + ")";
        case Kind::pathTooLong:
            return "pathTooLong";
        case Kind::parseFailed:
            return "parseFailed(" + text + ")";
    }
    return {};
}

std::string MoorptyClient::socketPath(std::int64_t pid) const {
    return prefix_ + std::to_string(pid) + ".sock";
}

// Tells only that the name exists, not that a process listens there. The link itself is looked at
// and not its target, so a dangling link counts as present; a path that cannot be examined counts
// as absent.
bool MoorptyClient::isChannelAvailable(std::int64_t pid) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(socketPath(pid), ec));
}

// The steps run in a fixed order and the first failure ends the exchange, so the error kind tells
// how far it got. A path of 103 bytes is the longest accepted.
MoorptyResult<Json> MoorptyClient::sendAndReceive(const std::string& path, std::string_view request) {
    // The wrapper's path field holds 104 bytes with its terminating zero on the systems it
    // started on; longer paths are refused here too, so a pid maps to one path everywhere.
    if (path.size() >= 104) return fail<Json>(MoorptyError::Kind::pathTooLong);
    const LocalConnection conn = connectLocalSocket(path, std::chrono::milliseconds(kTimeoutMs));
    if (!conn.ok()) {
        switch (conn.failure) {
            case LocalConnection::Failure::badPath:
                return fail<Json>(MoorptyError::Kind::pathTooLong);
            case LocalConnection::Failure::create:
                return fail<Json>(MoorptyError::Kind::socketCreateFailed, conn.errorNumber);
            default:  // no listener, or one that runs as another user
                return fail<Json>(MoorptyError::Kind::connectRefused, conn.errorNumber);
        }
    }
    const UniqueFd held(conn.fd);  // closed on every way out

    // A partly sent request is a failure too, since the other side would lack the closing line
    // feed. errno is read straight after the send; a call placed in between could overwrite it.
    const long sent = sendAllLocal(conn.fd, request, std::chrono::milliseconds(kTimeoutMs));
    if (sent != static_cast<long>(request.size())) return fail<Json>(MoorptyError::Kind::sendFailed, errno);

    const LocalReply received = receiveLocalLine(conn.fd, kMaxReplyBytes);
    if (received.failure == LocalReply::Failure::receive)
        return fail<Json>(MoorptyError::Kind::recvFailed, received.errorNumber);
    if (received.failure == LocalReply::Failure::tooLarge)
        return fail<Json>(MoorptyError::Kind::replyInvalid, 0, "reply too large");
    const std::string& reply = received.bytes;
    // The line feed marks a complete reply. Without it the bytes may be a truncated message, so
    // they are refused even if they would parse; bytes after it are ignored.
    const auto lf = reply.find('\n');
    if (lf == std::string::npos)
        return fail<Json>(MoorptyError::Kind::replyInvalid, 0, "no newline in reply");

    // The last argument turns exceptions off, so bad JSON gives a discarded value that the next
    // check catches.
    Json value = Json::parse(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(lf), nullptr, false);
    if (value.is_discarded())
        return fail<Json>(MoorptyError::Kind::parseFailed, 0, "reply is not valid JSON");
    // An array such as [1] gives replyInvalid, while a bare value such as 42 gives parseFailed.
    // Past these checks callers can rely on having an object.
    if (value.is_array()) return fail<Json>(MoorptyError::Kind::replyInvalid, 0, "reply not a JSON object");
    if (!value.is_object())
        return fail<Json>(MoorptyError::Kind::parseFailed, 0, "JSON text did not start with array or object");
    MoorptyResult<Json> ok;
    ok.value = std::move(value);
    return ok;
}

MoorptyResult<std::optional<std::string>> MoorptyClient::inject(std::string_view bytes, std::int64_t pid,
                                                                bool asrSpan) const {
    using R = std::optional<std::string>;
    // Checked before the request is built, because dump() throws on a string that is not UTF-8.
    // Nothing has been sent when this error is returned.
    if (!utf8::isValid(bytes)) return fail<R>(MoorptyError::Kind::replyInvalid, 0, "bytes not valid UTF-8");
    Json request = {{"inject", std::string(bytes)}};
    if (asrSpan) request["asrSpan"] = true;
    // dump() writes a line feed inside the text as the two characters \n, so the one added here is
    // the only raw line feed and ends the request.
    const auto reply = sendAndReceive(socketPath(pid), request.dump() + "\n");
    if (!reply.ok()) return fail<R>(reply.error.kind, reply.error.errorNumber, reply.error.text);
    const Json& object = *reply.value;
    if (isTrue(object, "ok")) {
        MoorptyResult<R> r;
        const auto span = object.find("spanId");
        // The id is optional: a reply with ok but no string spanId is still a success, with an
        // empty optional as its value. Callers must therefore test the result first and the id
        // second.
        r.value = (span != object.end() && span->is_string()) ? R(span->get<std::string>()) : R();
        return r;
    }
    const auto error = object.find("error");
    if (error != object.end() && error->is_string())
        return fail<R>(MoorptyError::Kind::replyError, 0, error->get<std::string>());
    return fail<R>(MoorptyError::Kind::replyInvalid, 0, "reply missing 'ok'/'error': " + object.dump());
}

// Needs no socket, only the reply object. A true "ok" is looked at first, so an "error" next to it
// is ignored.
MoorptyResult<MoorptyLineSnapshot> MoorptyClient::parseSnapshot(const Json& object) {
    using R = MoorptyLineSnapshot;
    if (isTrue(object, "ok")) {
        const auto line = object.find("line");
        const auto lineId = object.find("lineId");
        const auto spans = object.find("asrSpans");
        // These three fields are required and one of the wrong type fails the whole snapshot. An
        // empty asrSpans array is fine, and a lineId written as 3.0 is not an integer here.
        const bool complete = line != object.end() && line->is_string() && lineId != object.end() &&
                              lineId->is_number_integer() && spans != object.end() && spans->is_array();
        if (!complete)
            return fail<R>(MoorptyError::Kind::replyInvalid, 0, "snapshot missing fields: " + object.dump());
        MoorptyResult<R> r;
        r.value.emplace();
        r.value->line = line->get<std::string>();
        r.value->lineId = lineId->get<std::int64_t>();
        for (const Json& s : *spans) {
            // A malformed span is skipped without failing the snapshot, so the result can hold
            // fewer spans than the reply. The order of the others is kept.
            if (!s.is_object()) continue;
            const auto id = s.find("id"), text = s.find("text"), start = s.find("start"), end = s.find("end");
            if (id == s.end() || !id->is_string() || text == s.end() || !text->is_string() ||
                start == s.end() || !start->is_number_integer() || end == s.end() ||
                !end->is_number_integer())
                continue;
            r.value->asrSpans.push_back({id->get<std::string>(), text->get<std::string>(),
                                         start->get<std::int64_t>(), end->get<std::int64_t>()});
        }
        return r;
    }
    const auto error = object.find("error");
    if (error != object.end() && error->is_string()) {
        std::string text = error->get<std::string>();
        const auto reason = object.find("unsafeReason");
        // An error "busy" with the reason "prompt" becomes "busy (prompt)"; an empty or missing
        // reason leaves the error text alone.
        if (reason != object.end() && reason->is_string() && !reason->get<std::string>().empty())
            text += " (" + reason->get<std::string>() + ")";
        return fail<R>(MoorptyError::Kind::replyError, 0, std::move(text));
    }
    return fail<R>(MoorptyError::Kind::replyInvalid, 0, "snapshot missing 'ok'/'error': " + object.dump());
}

MoorptyResult<MoorptyLineSnapshot> MoorptyClient::snapshotLine(std::int64_t pid) const {
    const auto reply = sendAndReceive(socketPath(pid), "{\"snapshot\":true}\n");
    // The result types differ, so the error is carried over field by field; inject does the same.
    if (!reply.ok())
        return fail<MoorptyLineSnapshot>(reply.error.kind, reply.error.errorNumber, reply.error.text);
    return parseSnapshot(*reply.value);
}

}  // namespace kh
