#pragma once
// Failures of the cloud recogniser. ASRError carries the cases the rest of the system tells apart
// (a server code, missing or unusable keys, bad audio, a bad endpoint, a close from the server,
// the caller's time-out); ASRConnectionError covers transport and protocol failures (connection,
// TLS, lost socket, malformed server frames), which callers treat as "not an ASRError".

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/transport_failure.h"

namespace kh {

class ASRError : public std::exception {
public:
    enum class Kind {
        serverError,
        missingCredentials,
        invalidAudio,
        invalidURL,
        unexpectedMessage,
        timeout,
        invalidCredentials,  // a key holds a line break or another control character
    };

    explicit ASRError(Kind kind) : kind_(kind) {}
    static ASRError serverError(std::int32_t code, std::optional<nlohmann::json> payload) {
        ASRError e(Kind::serverError);
        e.code_ = code;
        e.payload_ = std::move(payload);
        return e;
    }

    Kind kind() const { return kind_; }
    std::int32_t code() const { return code_; }                                // serverError only
    const std::optional<nlohmann::json>& payload() const { return payload_; }  // serverError only

    // The user-facing text (Simplified Chinese source text; the localisation lookup wraps it).
    std::string message() const;
    const char* what() const noexcept override;

private:
    Kind kind_;
    std::int32_t code_ = 0;
    std::optional<nlohmann::json> payload_;
    mutable std::string what_;
};

class ASRConnectionError : public std::runtime_error {
public:
    enum class Kind {
        connectFailed,   // no route, refused, TLS or handshake failure
        connectionLost,  // the socket closed without a close message
        cancelled,       // the connection was cancelled on our side
        sendFailed,
        messageTooLarge,  // the server sent a message above the size limit
        malformedFrame,   // a server frame that cannot be read
    };
    // `failure`: what the socket said went wrong, where it said it (a name that does not resolve, a
    // refused connection, a failed TLS handshake ...); otherwise it follows from `kind`.
    ASRConnectionError(Kind kind, const std::string& detail, std::optional<TransportFailureKind> failure = {})
        : std::runtime_error(detail), kind_(kind), failure_(failure) {}
    Kind kind() const { return kind_; }
    // The failure as the user is told of it (l10n/transport_error_text.h), with what() as detail.
    TransportFailure transportFailure() const;

private:
    Kind kind_;
    std::optional<TransportFailureKind> failure_;
};

// Failures of the two local recognisers (offline hotword recogniser and two-pass streaming).
class FunASRSeacoError : public std::exception {
public:
    enum class Kind {
        engineInitFailed,   // detail: what could not be loaded (the model folder, or the runtime's reason)
        recognitionFailed,  // detail: what went wrong
        modelNotReady,
        invalidAudio,
    };
    explicit FunASRSeacoError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    std::string message() const;
    const char* what() const noexcept override;

private:
    Kind kind_;
    std::string detail_;
    mutable std::string what_;
};

// The source texts of the messages, kept in one place.
namespace asr_texts {
inline constexpr const char* serverError = "ASR 服务错误 (code: %@)";
inline constexpr const char* missingCredentials = "请先配置豆包 ASR 的 App Key 和 Access Key";
inline constexpr const char* invalidAudio = "音频数据无效";
inline constexpr const char* invalidURL = "WebSocket URL 无效";
inline constexpr const char* unexpectedMessage = "收到非预期的消息类型";
inline constexpr const char* timeout = "语音识别超时 (15s)";
inline constexpr const char* invalidCredentials = "豆包 ASR 的 App Key 或 Access Key 含有无效字符";
inline constexpr const char* localEngineInitFailed = "引擎初始化失败: %@";
inline constexpr const char* localRecognitionFailed = "本地识别失败: %@";
inline constexpr const char* localModelNotReady = "本地 ASR 模型未就绪";
inline constexpr const char* localInvalidAudio = "音频格式不支持(需 16k mono PCM WAV)";
}  // namespace asr_texts

// A description of any failure for logs: ASRError's message, else what().
std::string describeError(const std::exception_ptr& error);

}  // namespace kh
