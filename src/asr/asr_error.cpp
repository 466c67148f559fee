#include "asr/asr_error.h"

#include "l10n/app_l10n.h"

namespace kh {

std::string ASRError::message() const {
    switch (kind_) {
    case Kind::serverError: return AppL10n::tr(asr_texts::serverError, std::to_string(code_));
    case Kind::missingCredentials: return AppL10n::tr(asr_texts::missingCredentials);
    case Kind::invalidAudio: return AppL10n::tr(asr_texts::invalidAudio);
    case Kind::invalidURL: return AppL10n::tr(asr_texts::invalidURL);
    case Kind::unexpectedMessage: return AppL10n::tr(asr_texts::unexpectedMessage);
    case Kind::timeout: return AppL10n::tr(asr_texts::timeout);
    case Kind::invalidCredentials: return AppL10n::tr(asr_texts::invalidCredentials);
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
