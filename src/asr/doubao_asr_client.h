#pragma once
// The Doubao cloud recogniser's client: holds the two keys and the request options, opens
// connections with the service's authentication headers, recognises a whole WAV image in one
// go and checks the keys. Used on the main thread; a new client for every use.
//
// Neither recognize() nor validateConfiguration() has a time limit of its own: the caller
// bounds them and calls cancel(), which ends the pending operation at once with
// ASRConnectionError::cancelled.

#include "asr/asr_types.h"
#include "asr/doubao_keys.h"
#include "asr/doubao_settings.h"
#include "asr/doubao_wire.h"

#include <QSslConfiguration>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

class WsConnection;
struct DoubaoClientShared;

struct DoubaoClientConfig {
    std::string appKey;
    std::string accessKey;
    bool enablePunc = true;                                    // setting "enablePunctuation"
    bool enableDDC = false;                                    // setting "doubaoEnableDDC"
    bool enableITN = true;                                     // setting "doubaoEnableITN"
    std::vector<std::map<std::string, std::string>> hotwords;  // one {"word": text} per hotword
    std::vector<std::string> dialogContext;
};

// A client's configuration for one utterance: the keys, the request options from the settings
// above and the utterance's hotwords and dialogue lines.
DoubaoClientConfig doubaoClientConfig(const doubao::Keys& keys, const ASRContext& context,
                                      const SettingsStore& settings);

class DoubaoASRClient {
public:
    // Keys are trimmed with doubao::trimKey. The endpoints normally come from DoubaoSettings.
    DoubaoASRClient(DoubaoClientConfig config, doubao::Endpoints endpoints);

    const std::string& appKey() const { return appKey_; }
    const std::string& accessKey() const { return accessKey_; }
    const std::string& baseURL() const { return endpoints_.oneShot; }
    const std::string& streamURL() const { return endpoints_.stream; }
    const doubao::RequestOptions& requestOptions() const { return options_; }

    // Succeeds when the service accepts a full client request made with the keys.
    QCoro::Task<void> validateConfiguration();
    // Recognises a whole WAV image (44-byte header + 16 kHz mono s16le PCM); the text may be empty.
    QCoro::Task<std::string> recognize(std::string wavImage);
    // Ends every connection this client has open (and any it opens afterwards).
    void cancel();

    // Frame operations.
    std::optional<std::string> buildFullClientRequest(std::int32_t seq, std::string_view format) const;
    // As doubao::parseResponse, and writes the platform log line for a payload that fails to
    // decompress.
    static doubao::ASRResponse parseResponse(std::string_view message);

    // Throws ASRError::missingCredentials when a key is empty, ASRError::invalidCredentials
    // when a key could not stand in a header.
    void checkKeys() const;

    // Opens a connection to `url` (or baseURL()) with the five request headers.
    QCoro::Task<std::shared_ptr<WsConnection>> connect(std::optional<std::string> url = std::nullopt) const;

    // For tests: trust the given TLS configuration (e.g. a self-signed test CA) instead of the
    // system's. Production never calls this and keeps ordinary certificate validation.
    void setTlsConfigurationForTesting(QSslConfiguration tls);

    // Slice size of the one-shot upload.
    static constexpr std::size_t kSliceBytes = 6400;

private:
    std::string appKey_;
    std::string accessKey_;
    doubao::RequestOptions options_;
    doubao::Endpoints endpoints_;
    std::shared_ptr<DoubaoClientShared> shared_;
};

}  // namespace kh
