/*
 * Turns the stored service host into the two WebSocket URLs. endpoints() reads the host afresh on
 * each call and lets it into a URL only after isPlainHost accepts it, so characters such as '/',
 * '@' or '?' cannot alter the path or the target.
 */
#include "asr/doubao_settings.h"

#include "base/settings.h"
#include "base/text_utf8.h"

#include <cctype>

namespace kh::doubao {

DoubaoSettings::DoubaoSettings(SettingsStore& store) : store_(store) {
    store_.registerDefault(kHostKey, kDefaultHost);
}

std::string DoubaoSettings::host() const {
    return utf8::trim(store_.stringValue(kHostKey, kDefaultHost));
}

// Checks syntax only and resolves nothing. For "[::1]:8443" the bracket closes at index 4, the
// colon at 5 becomes portAt, and "8443" is range-checked below.
bool DoubaoSettings::isPlainHost(const std::string& host) {
    if (host.empty() || host.size() > 255) return false;
    std::string name = host;
    // Optional ":port" (1-65535) after a name, IPv4 address or bracketed IPv6 address.
    std::size_t portAt = std::string::npos;
    if (name.front() == '[') {
        const auto close = name.find(']');
        if (close == std::string::npos || close < 2) return false;
        for (std::size_t i = 1; i < close; ++i) {
            const char c = name[i];
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
        }
        if (close + 1 < name.size()) {
            if (name[close + 1] != ':') return false;
            portAt = close + 1;
        }
    } else {
        // Without a colon portAt is npos and substr takes the whole name. An unbracketed "::1"
        // leaves an empty host part and is refused.
        portAt = name.find(':');
        const std::string hostPart = name.substr(0, portAt);
        if (hostPart.empty() || hostPart.front() == '.' || hostPart.front() == '-') return false;
        for (char c : hostPart) {
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
        }
    }
    if (portAt != std::string::npos) {
        const std::string port = name.substr(portAt + 1);
        // Five digits at most keep the sum below at 99999 or less, so it cannot overflow.
        if (port.empty() || port.size() > 5) return false;
        long value = 0;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535) return false;
    }
    return true;
}

Endpoints DoubaoSettings::endpoints() const {
    const std::string h = host();
    if (!isPlainHost(h)) return {};
    return {"wss://" + h + kOneShotPath, "wss://" + h + kStreamPath};
}

}  // namespace kh::doubao
