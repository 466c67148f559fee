#pragma once
// The fast LLM: connection settings (key in the credential store, the rest in settings) and a
// client that sends one non-streaming chat completion over the HttpClient port.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace kh {
class SettingsStore;
class CredentialStore;

// Where the key came from when the configuration was loaded.
enum class FastLLMKeySource {
    none,             // no key anywhere
    credentialStore,  // read from the credential store
    migrated,         // moved from the old settings key into the store, settings copy removed
    legacyUnmoved,    // the store is unavailable or refused the write: the old settings copy is
                      // used for this session and left in place untouched
};

struct FastLLMConfiguration {
    static constexpr const char* defaultBaseURL = "https://api.deepseek.com";
    static constexpr const char* defaultModel = "deepseek-v4-flash";
    static constexpr double defaultTimeoutSeconds = 6;
    static constexpr const char* legacyKeySetting = "deepseekAPIKey";

    std::string apiKey;
    std::string baseURL = defaultBaseURL;
    std::string model = defaultModel;
    double timeoutSeconds = defaultTimeoutSeconds;

    bool operator==(const FastLLMConfiguration&) const = default;

    bool isConfigured() const;
    static double clampTimeout(double seconds);

    // Never fails. `keySource`, when given, tells where the key came from.
    static QCoro::Task<FastLLMConfiguration> load(SettingsStore& defaults, CredentialStore* credentials,
                                                  FastLLMKeySource* keySource = nullptr);
    // Writes the trimmed values; the key only to the credential store. Returns false when the
    // store did not confirm the key (the other settings are written all the same).
    QCoro::Task<bool> save(SettingsStore& defaults, CredentialStore* credentials) const;
};

struct FastLLMResult {
    std::string text;
    std::int64_t elapsedMs = 0;
    std::string model;
};

class FastLLMError : public std::exception {
public:
    enum class Kind {
        httpStatus,
        emptyInput,
        invalidBaseURL,
        invalidResponse,
        emptyOutput,
        incompleteOutput
    };
    explicit FastLLMError(Kind kind, int status = 0);
    Kind kind() const { return kind_; }
    int status() const { return status_; }
    const std::string& errorDescription() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Kind kind_;
    int status_;
    std::string message_;
};

// A transport failure (including the time-out), passed through unchanged.
class FastLLMTransportError : public std::runtime_error {
public:
    explicit FastLLMTransportError(const HttpResponse& response)
        : std::runtime_error(response.errorText),
          error_(response.error),
          failure_(transportFailure(response)) {}
    FastLLMTransportError(HttpError error, const std::string& text)
        : FastLLMTransportError(failed(error, text)) {}
    HttpError error() const { return error_; }
    // The failure as the user is told of it (l10n/transport_error_text.h).
    const TransportFailure& failure() const { return failure_; }

private:
    static HttpResponse failed(HttpError error, const std::string& text) {
        HttpResponse response;
        response.error = error;
        response.errorText = text;
        return response;
    }

    HttpError error_;
    TransportFailure failure_;
};

// A reply body that is not the expected JSON.
class FastLLMDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Removes everything from "<think>" through the next "</think>", repeatedly.
std::string removeThinkBlocks(std::string_view text);
// Trims white space and line breaks at both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);

class FastLLMClient {
public:
    FastLLMClient(FastLLMConfiguration configuration, HttpClient& session);

    // Throws FastLLMError, FastLLMTransportError or FastLLMDecodingError.
    QCoro::Task<FastLLMResult> complete(std::string system, std::string user, int maxTokens,
                                        double temperature);

    // The chat-completions address for a base address: https with a host, or plain http to a
    // loopback host only; absent otherwise.
    static std::optional<std::string> endpointURL(std::string_view baseURL);
    // The request body (compact JSON).
    static std::string requestBody(const std::string& model, const std::string& system,
                                   const std::string& trimmedUser, int maxTokens, double temperature);

private:
    FastLLMConfiguration configuration_;
    HttpClient& session_;
};

}  // namespace kh
