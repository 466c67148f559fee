#pragma once
// Optional LLM proofreading of a recognised text over the fast LLM. An answer replaces the text
// only when it still looks like the same text; every failure is an error the caller turns into
// "keep the text as it was".

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "recognition_boost/fast_llm.h"

namespace kh {

struct DeepSeekPolishResult {
    std::string text;
    std::int64_t elapsedMs = 0;
    std::string model;
};

class DeepSeekPostProcessorError : public std::exception {
public:
    enum class Kind {
        httpStatus,
        emptyInput,
        invalidBaseURL,
        invalidResponse,
        emptyOutput,
        outputTooLong,
        incompleteOutput,
        invalidOutput
    };
    explicit DeepSeekPostProcessorError(Kind kind, int status = 0);
    Kind kind() const { return kind_; }
    int status() const { return status_; }
    // Localised Simplified Chinese description for the user.
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Kind kind_;
    int status_;
    std::string description_;
};

class DeepSeekPostProcessor {
public:
    using Error = DeepSeekPostProcessorError;

    static const char* const systemPrompt;
    static const char* const userPrefix;

    DeepSeekPostProcessor(std::string apiKey, std::string baseURL, std::string model, double timeoutSeconds,
                          HttpClient& session);
    DeepSeekPostProcessor(const FastLLMConfiguration& configuration, HttpClient& session);

    // Throws DeepSeekPostProcessorError, or the client's transport or decoding error unchanged.
    QCoro::Task<DeepSeekPolishResult> polish(std::string text);

    static bool shouldSkip(std::string_view text);
    static bool isUsableOutput(std::string_view answer, std::string_view input);
    static std::string normalized(std::string_view text);
    static std::vector<std::string> protectedTokens(std::string_view text);
    static std::size_t lengthLimit(std::size_t inputLength);

    // A description of any error polish() throws, for the user, in the interface language (a
    // transport failure or HTTP status by the shared rule of l10n/transport_error_text.h).
    static std::string describe(const std::exception& error);

private:
    std::string apiKey_;
    std::string baseURL_;
    std::string model_;
    double timeoutSeconds_;
    HttpClient& session_;
};

}  // namespace kh
