#pragma once
// The two keys of the cloud recogniser. Every caller trims them with trimKey (white space and
// line breaks at both ends, Unicode-aware), so the same key gives the same request, check and
// fingerprint everywhere. A key that still holds a line break or another control character
// after trimming is never put into a request header.

#include <QCoro/QCoroTask>

#include <string>
#include <string_view>

namespace kh {
class CredentialStore;
}

namespace kh::doubao {

std::string trimKey(std::string_view key);

// True when `value` may stand in an HTTP header: no CR, LF, NUL, other C0 controls
// (horizontal tab excepted) or DEL.
bool isHeaderSafe(std::string_view value);

struct Keys {
    std::string appKey;     // trimmed
    std::string accessKey;  // trimmed
    bool complete() const { return !appKey.empty() && !accessKey.empty(); }
};

// Reads both keys from the credential store (accounts doubaoAppKey and doubaoAccessKey) and
// trims them. A missing item, or a store that does not answer, reads as the empty text.
QCoro::Task<Keys> loadKeys(CredentialStore& store);

}  // namespace kh::doubao
