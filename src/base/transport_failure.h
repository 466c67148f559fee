#pragma once
// How a request over the network failed, in the kinds a person can be told about in their own
// language (l10n/transport_error_text.h), with the transport's own words kept as the detail. The
// HTTP port and the WebSocket connection both describe their failures this way.

#include <string>

namespace kh {

enum class TransportFailureKind {
    hostNotFound,       // the name does not resolve
    connectionRefused,  // nothing listens there, or the connection was refused
    connectionLost,     // the other side closed the connection before the answer was complete
    timedOut,
    tls,         // no secure connection: an untrusted certificate, a failed handshake
    httpStatus,  // the server answered with a status outside 2xx
    tooLarge,    // the answer is larger than the request allows
    cancelled,
    invalidAddress,
    localFile,  // the received data could not be written here
    other,
};

struct TransportFailure {
    TransportFailureKind kind = TransportFailureKind::other;
    int httpStatus = 0;  // httpStatus only
    std::string detail;  // the transport's description (English, as the library gives it)
};

}  // namespace kh
