/*
 * Loads and saves the connection settings of an LLM service and sends it single chat completions.
 * The key belongs in the credential store, while address, model and time-out go to SettingsStore;
 * load() also takes over a key still found in the settings. FastLLMClient::complete() checks the
 * user text and the address, builds the JSON body, awaits the HttpClient, then tests transport
 * error, HTTP status, JSON shape, finish reason and emptiness in that order. The stage that fails
 * decides which exception type leaves it.
 */
#include "recognition_boost/fast_llm.h"

#include <QHostAddress>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/json_util.h"
#include "base/settings.h"
#include "platform/credential_store.h"
#include "platform/settings_secret.h"
#include "recognition_boost/text_units.h"

namespace kh {

namespace {

// load() and save() share these names. Changing one makes load() miss the value stored under the
// old name and fall back to the default.
constexpr const char* kBaseURLKey = "deepseekBaseURL";
constexpr const char* kModelKey = "deepseekModel";
constexpr const char* kTimeoutKey = "deepseekTimeoutSeconds";

// These texts are plain English and not localised; DeepSeekPostProcessor maps the kinds to its own
// localised errors.
std::string messageFor(FastLLMError::Kind kind, int status) {
    switch (kind) {
        case FastLLMError::Kind::httpStatus:
            return "The LLM returned HTTP " + std::to_string(status) + ".";
        case FastLLMError::Kind::emptyInput:
            return "The LLM request is empty.";
        case FastLLMError::Kind::invalidBaseURL:
            return "The LLM Base URL is invalid.";
        case FastLLMError::Kind::invalidResponse:
            return "The LLM response is invalid.";
        case FastLLMError::Kind::emptyOutput:
            return "The LLM response is empty.";
        case FastLLMError::Kind::incompleteOutput:
            return "The LLM response was incomplete.";
    }
    return {};
}

// Besides "localhost", only a literal IP address can qualify. setAddress() does no name lookup, so
// another host name is refused even if it resolves to this machine.
bool isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    if (!address.setAddress(host)) return false;
    return address.isLoopback();
}

}  // namespace

FastLLMError::FastLLMError(Kind kind, int status)
    : kind_(kind), status_(status), message_(messageFor(kind, status)) {}

std::string trimWhitespaceAndNewlines(std::string_view t) {
    return rb_text::trimWhiteSpaceProperty(t);
}

// An opening tag without a closing one stays, with all that follows: "<think>a</think>Hi<think>b"
// becomes "Hi<think>b". Blocks do not nest, since the first closing tag ends the block. Each pass
// shortens the string, so the loop ends.
std::string removeThinkBlocks(std::string_view in) {
    std::string s(in);
    for (;;) {
        const auto open = s.find("<think>");
        if (open == std::string::npos) break;
        // 7 is the length of "<think>", and the 8 below is that of "</think>".
        const auto close = s.find("</think>", open + 7);
        if (close == std::string::npos) break;
        s.erase(open, close + 8 - open);
    }
    return s;
}

// Tests presence only; whether the address can be used is decided by endpointURL() when a request
// is made.
bool FastLLMConfiguration::isConfigured() const {
    return !trimWhitespaceAndNewlines(apiKey).empty() && !trimWhitespaceAndNewlines(baseURL).empty() &&
           !trimWhitespaceAndNewlines(model).empty();
}

double FastLLMConfiguration::clampTimeout(double seconds) {
    // NaN fails every ordering comparison, so std::clamp could not bring it into range. Other
    // values are limited: 1 becomes 2 and 60 becomes 15.
    if (!(seconds == seconds)) return defaultTimeoutSeconds;  // NaN
    return std::clamp(seconds, 2.0, 15.0);
}

QCoro::Task<FastLLMConfiguration> FastLLMConfiguration::load(SettingsStore& defaults,
                                                             CredentialStore* credentials,
                                                             FastLLMKeySource* keySource) {
    FastLLMConfiguration c;
    FastLLMKeySource source = FastLLMKeySource::none;

    // Can change both stores: a key found under legacyKeySetting may be moved into the credential
    // store here, which the `moved` case below reports.
    const SettingsSecret key = co_await readSecretMovingSettingsCopy(
        credentials, defaults, CredentialAccounts::fastLLMApiKey, legacyKeySetting);
    c.apiKey = key.value;
    switch (key.source) {
        case SettingsSecret::Source::none:
            break;
        case SettingsSecret::Source::credentialStore:
            source = FastLLMKeySource::credentialStore;
            break;
        case SettingsSecret::Source::moved:
            source = FastLLMKeySource::migrated;
            debugLog("[FastLLM] API key moved from settings to the credential store");
            break;
        case SettingsSecret::Source::leftInSettings:
            source = FastLLMKeySource::legacyUnmoved;
            debugLog(
                key.storeStatus == CredentialStatus::unavailable
                    ? "[FastLLM] no credential store available; the API key stays in settings until it "
                      "can be moved"
                    : "[FastLLM] credential store refused the API key; it stays in settings until it can "
                      "be moved");
            break;
    }

    if (auto base = defaults.optionalString(kBaseURLKey)) c.baseURL = *base;
    if (auto model = defaults.optionalString(kModelKey)) c.model = *model;
    double timeout = defaultTimeoutSeconds;
    // A stored value that is not a number is ignored in favour of the default. The clamp after it
    // also covers numbers that did not come through save().
    if (auto raw = defaults.raw(kTimeoutKey); raw && raw->is_number()) timeout = raw->get<double>();
    c.timeoutSeconds = clampTimeout(timeout);
    if (keySource) *keySource = source;
    co_return c;
}

// The result speaks for the key alone. The other three settings are written first, whatever
// happens to the key.
QCoro::Task<bool> FastLLMConfiguration::save(SettingsStore& defaults, CredentialStore* credentials) const {
    const std::string key = trimWhitespaceAndNewlines(apiKey);
    defaults.set(kBaseURLKey, trimWhitespaceAndNewlines(baseURL));
    defaults.set(kModelKey, trimWhitespaceAndNewlines(model));
    defaults.set(kTimeoutKey, clampTimeout(timeoutSeconds));
    bool stored = false;
    // A null store pointer is allowed and counts as not stored.
    if (credentials && co_await credentials->available()) {
        const CredentialWrite w = co_await credentials->write(CredentialAccounts::fastLLMApiKey, key);
        stored = w.status == CredentialStatus::ok;
    }
    if (stored) {
        // The old settings copy goes only after a confirmed write; removing it earlier could lose
        // the only stored key.
        if (defaults.contains(legacyKeySetting)) defaults.remove(legacyKeySetting);
    } else {
        debugLog("[FastLLM] API key not saved: no credential store confirmed the write");
    }
    co_return stored;
}

// Appends the endpoint to the path of the base address: an empty path gives /chat/completions, and
// /v1/ gives /v1/chat/completions. Only the path is replaced, so a query in the base address is
// kept.
std::optional<std::string> FastLLMClient::endpointURL(std::string_view baseURL) {
    const std::string trimmed = trimWhitespaceAndNewlines(baseURL);
    if (trimmed.empty()) return std::nullopt;
    // Strict mode rejects malformed input instead of repairing it. An address typed without a
    // scheme counts as relative and is refused on the next line.
    QUrl url(QString::fromStdString(trimmed), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host();
    if (host.isEmpty()) return std::nullopt;
    // The request carries the API key: only TLS, or plain HTTP that never leaves this machine.
    if (scheme != QStringLiteral("https") && !(scheme == QStringLiteral("http") && isLoopbackHost(host)))
        return std::nullopt;
    // Slashes are stripped at both ends so that the join below puts exactly one between the
    // pieces.
    QString path = url.path();
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QStringList pieces;
    if (!path.isEmpty()) pieces << path;
    pieces << QStringLiteral("chat/completions");
    url.setPath(QLatin1Char('/') + pieces.join(QLatin1Char('/')));
    if (!url.isValid()) return std::nullopt;
    return url.toString(QUrl::FullyEncoded).toStdString();
}

std::string FastLLMClient::requestBody(const std::string& model, const std::string& system,
                                       const std::string& trimmedUser, int maxTokens, double temperature) {
    // The doubled braces matter: {{"type", "disabled"}} is an object with one member, whereas
    // single braces would make an array of two strings.
    nlohmann::json body{{"model", model},
                        {"messages", nlohmann::json::array({{{"role", "system"}, {"content", system}},
                                                            {{"role", "user"}, {"content", trimmedUser}}})},
                        {"temperature", temperature},
                        {"thinking", {{"type", "disabled"}}},
                        {"stream", false},
                        {"max_tokens", maxTokens}};
    // Writes compact JSON. With `replace`, invalid UTF-8 in the text turns into U+FFFD; the
    // default handler would throw here.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Takes its own copy of the configuration but only a reference to the session, which must outlive
// the client and its running requests.
FastLLMClient::FastLLMClient(FastLLMConfiguration configuration, HttpClient& session)
    : configuration_(std::move(configuration)), session_(session) {}

QCoro::Task<FastLLMResult> FastLLMClient::complete(std::string system, std::string user, int maxTokens,
                                                   double temperature) {
    const std::string trimmedUser = trimWhitespaceAndNewlines(user);
    if (trimmedUser.empty()) throw FastLLMError(FastLLMError::Kind::emptyInput);
    // The address is checked before the request is built, so the key is never put in a header for
    // a refused address.
    const auto endpoint = endpointURL(configuration_.baseURL);
    if (!endpoint) throw FastLLMError(FastLLMError::Kind::invalidBaseURL);

    HttpRequest request;
    request.method = "POST";
    request.url = *endpoint;
    // load() and save() keep the setting within 2..15 s; the client sends what it was given.
    const double seconds = configuration_.timeoutSeconds > 0 ? configuration_.timeoutSeconds
                                                             : FastLLMConfiguration::defaultTimeoutSeconds;
    // A zero, negative or NaN setting has become the default by now, so 6 s is sent as 6000 ms.
    request.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    // The same time bounds the whole exchange: a server that trickles its answer a byte at a time
    // restarts the quiet-period timer with every byte and must not hold the text for longer.
    request.deadline = request.timeout;
    request.headers = {{"Content-Type", "application/json"},
                       {"Authorization", "Bearer " + configuration_.apiKey}};
    request.body = requestBody(configuration_.model, system, trimmedUser, maxTokens, temperature);
    // Caps the reply at 4 MiB.
    request.maxResponseBytes = 4u << 20;

    // The monotonic clock keeps the elapsed time right when the wall clock is adjusted. The span
    // covers the exchange and the decoding.
    const MonoTime started = Clock::instance().monotonic();
    const HttpResponse response = co_await session_.send(std::move(request));
    if (response.error != HttpError::none) throw FastLLMTransportError(response);
    // No transport error, yet no status either. Without this test the next one would report it as
    // an HTTP status of 0.
    if (response.status <= 0) throw FastLLMError(FastLLMError::Kind::invalidResponse);
    if (response.status < 200 || response.status > 299)
        throw FastLLMError(FastLLMError::Kind::httpStatus, response.status);

    const json::DecodeResult parsed = json::decodeObject(response.body);
    if (!parsed.value) throw FastLLMDecodingError("reply is not a JSON object");
    const json::Json& root = *parsed.value;
    const auto choices = root.find("choices");
    if (choices == root.end() || !choices->is_array()) throw FastLLMDecodingError("missing \"choices\"");
    std::vector<std::pair<std::string, std::optional<std::string>>> decoded;
    // Only the first choice is used later, but each one is checked, so a malformed later choice
    // fails the whole reply.
    for (const auto& choice : *choices) {
        if (!choice.is_object()) throw FastLLMDecodingError("choice is not an object");
        const auto message = choice.find("message");
        if (message == choice.end() || !message->is_object())
            throw FastLLMDecodingError("missing \"message\"");
        const auto content = message->find("content");
        if (content == message->end() || !content->is_string())
            throw FastLLMDecodingError("missing \"content\"");
        std::optional<std::string> finish;
        // An absent or null finish reason leaves `finish` empty, which the check below accepts.
        if (const auto fr = choice.find("finish_reason"); fr != choice.end() && !fr->is_null()) {
            if (!fr->is_string()) throw FastLLMDecodingError("\"finish_reason\" is not a string");
            finish = fr->get<std::string>();
        }
        decoded.emplace_back(content->get<std::string>(), finish);
    }
    if (decoded.empty()) throw FastLLMError(FastLLMError::Kind::invalidResponse);
    // Any other stated reason, such as "length", means the text may be cut short, so it is refused
    // as a whole.
    if (decoded[0].second && *decoded[0].second != "stop")
        throw FastLLMError(FastLLMError::Kind::incompleteOutput);
    // The request disables thinking, but a model may still write such blocks into its content. A
    // reply with nothing else ends up empty and throws.
    std::string out = trimWhitespaceAndNewlines(removeThinkBlocks(decoded[0].first));
    if (out.empty()) throw FastLLMError(FastLLMError::Kind::emptyOutput);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().monotonic() - started);
    // Reports the configured model name, not one read from the reply.
    co_return FastLLMResult{std::move(out), elapsed.count(), configuration_.model};
}

}  // namespace kh
