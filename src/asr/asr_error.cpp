#include "asr/asr_error.h"

namespace kh {

std::string fillPlaceholder(std::string format, const std::string& value) {
    const auto at = format.find("%@");
    if (at != std::string::npos) format.replace(at, 2, value);
    return format;
}

std::string ASRError::message() const {
    switch (kind_) {
    case Kind::serverError: return fillPlaceholder(asr_texts::serverError, std::to_string(code_));
    case Kind::missingCredentials: return asr_texts::missingCredentials;
    case Kind::invalidAudio: return asr_texts::invalidAudio;
    case Kind::invalidURL: return asr_texts::invalidURL;
    case Kind::unexpectedMessage: return asr_texts::unexpectedMessage;
    case Kind::timeout: return asr_texts::timeout;
    case Kind::invalidCredentials: return asr_texts::invalidCredentials;
    }
    return {};
}

const char* ASRError::what() const noexcept {
    try {
        if (what_.empty()) what_ = message();
    } catch (...) {
        return "ASRError";
    }
    return what_.c_str();
}

std::string describeError(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const ASRError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace kh
