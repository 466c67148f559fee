#pragma once
// Where the cloud recogniser lives: the service host is a setting (both endpoints share it);
// the paths are fixed. Registers the host's default on construction.

#include <string>

namespace kh {
class SettingsStore;
}

namespace kh::doubao {

inline constexpr const char* kOneShotPath = "/api/v3/sauc/bigmodel_nostream";
inline constexpr const char* kStreamPath = "/api/v3/sauc/bigmodel_async";

struct Endpoints {
    std::string oneShot;  // one-shot recognition and the key check
    std::string stream;   // streaming sessions
};

class DoubaoSettings {
public:
    static constexpr const char* kHostKey = "doubaoServiceHost";
    static constexpr const char* kDefaultHost = "openspeech.bytedance.com";

    explicit DoubaoSettings(SettingsStore& store);

    // The configured host, trimmed.
    std::string host() const;
    // "wss://<host><path>" for both endpoints. A host that is not a plain host name or address
    // (with an optional port) gives empty texts, which the client rejects as an invalid URL.
    Endpoints endpoints() const;

    static bool isPlainHost(const std::string& host);

private:
    SettingsStore& store_;
};

}  // namespace kh::doubao
