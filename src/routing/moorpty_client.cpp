#include "routing/moorpty_client.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "base/text_utf8.h"

namespace kh {

namespace {

using Json = nlohmann::json;

template <class T>
MoorptyResult<T> fail(MoorptyError::Kind kind, int errorNumber = 0, std::string text = {}) {
    MoorptyResult<T> r;
    r.error = MoorptyError{kind, errorNumber, std::move(text)};
    return r;
}

// Closes the socket on every way out.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

bool isTrue(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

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

bool MoorptyClient::isChannelAvailable(std::int64_t pid) const {
    struct stat st {};
    return ::lstat(socketPath(pid).c_str(), &st) == 0;
}

MoorptyResult<Json> MoorptyClient::sendAndReceive(const std::string& path, std::string_view request) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail<Json>(MoorptyError::Kind::socketCreateFailed, errno);
    FdGuard guard{fd};

    timeval tv{0, kTimeoutMs * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The wrapper's path field holds 104 bytes with its terminating zero on the systems it
    // started on; longer paths are refused here too, so a pid maps to one path everywhere.
    if (path.size() >= 104) return fail<Json>(MoorptyError::Kind::pathTooLong);
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return fail<Json>(MoorptyError::Kind::connectRefused, errno);

    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0)
        return fail<Json>(MoorptyError::Kind::connectRefused, errno);
    if (peer.uid != ::geteuid()) return fail<Json>(MoorptyError::Kind::connectRefused, EACCES);

    const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(request.size()))
        return fail<Json>(MoorptyError::Kind::sendFailed, errno);

    std::string reply;
    char buf[4096];
    while (reply.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail<Json>(MoorptyError::Kind::recvFailed, errno);
        }
        if (n == 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
        if (reply.size() > kMaxReplyBytes)
            return fail<Json>(MoorptyError::Kind::replyInvalid, 0, "reply too large");
    }
    const auto lf = reply.find('\n');
    if (lf == std::string::npos)
        return fail<Json>(MoorptyError::Kind::replyInvalid, 0, "no newline in reply");

    Json value = Json::parse(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(lf), nullptr, false);
    if (value.is_discarded())
        return fail<Json>(MoorptyError::Kind::parseFailed, 0, "reply is not valid JSON");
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
    if (!utf8::isValid(bytes)) return fail<R>(MoorptyError::Kind::replyInvalid, 0, "bytes not valid UTF-8");
    Json request = {{"inject", std::string(bytes)}};
    if (asrSpan) request["asrSpan"] = true;
    const auto reply = sendAndReceive(socketPath(pid), request.dump() + "\n");
    if (!reply.ok()) return fail<R>(reply.error.kind, reply.error.errorNumber, reply.error.text);
    const Json& object = *reply.value;
    if (isTrue(object, "ok")) {
        MoorptyResult<R> r;
        const auto span = object.find("spanId");
        r.value = (span != object.end() && span->is_string()) ? R(span->get<std::string>()) : R();
        return r;
    }
    const auto error = object.find("error");
    if (error != object.end() && error->is_string())
        return fail<R>(MoorptyError::Kind::replyError, 0, error->get<std::string>());
    return fail<R>(MoorptyError::Kind::replyInvalid, 0, "reply missing 'ok'/'error': " + object.dump());
}

MoorptyResult<MoorptyLineSnapshot> MoorptyClient::parseSnapshot(const Json& object) {
    using R = MoorptyLineSnapshot;
    if (isTrue(object, "ok")) {
        const auto line = object.find("line");
        const auto lineId = object.find("lineId");
        const auto spans = object.find("asrSpans");
        const bool complete = line != object.end() && line->is_string() && lineId != object.end() &&
                              lineId->is_number_integer() && spans != object.end() && spans->is_array();
        if (!complete)
            return fail<R>(MoorptyError::Kind::replyInvalid, 0, "snapshot missing fields: " + object.dump());
        MoorptyResult<R> r;
        r.value.emplace();
        r.value->line = line->get<std::string>();
        r.value->lineId = lineId->get<std::int64_t>();
        for (const Json& s : *spans) {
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
        if (reason != object.end() && reason->is_string() && !reason->get<std::string>().empty())
            text += " (" + reason->get<std::string>() + ")";
        return fail<R>(MoorptyError::Kind::replyError, 0, std::move(text));
    }
    return fail<R>(MoorptyError::Kind::replyInvalid, 0, "snapshot missing 'ok'/'error': " + object.dump());
}

MoorptyResult<MoorptyLineSnapshot> MoorptyClient::snapshotLine(std::int64_t pid) const {
    const auto reply = sendAndReceive(socketPath(pid), "{\"snapshot\":true}\n");
    if (!reply.ok())
        return fail<MoorptyLineSnapshot>(reply.error.kind, reply.error.errorNumber, reply.error.text);
    return parseSnapshot(*reply.value);
}

}  // namespace kh
