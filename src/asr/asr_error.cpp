/*
 * Turns the recognisers' failures into text and into the shared transport-failure form. A message
 * is chosen by the error's kind and goes through the localisation lookup; what() builds it on
 * first use and keeps it in the exception. describeError takes an exception of unknown type and
 * ends up at the same messages.
 */
#include "asr/asr_error.h"

#include "l10n/app_l10n.h"

namespace kh {

std::string ASRError::message() const {
    switch (kind_) {
        case Kind::serverError:
            return AppL10n::tr(asr_texts::serverError, std::to_string(code_));
        case Kind::missingCredentials:
            return AppL10n::tr(asr_texts::missingCredentials);
        case Kind::invalidAudio:
            return AppL10n::tr(asr_texts::invalidAudio);
        case Kind::invalidURL:
            return AppL10n::tr(asr_texts::invalidURL);
        case Kind::unexpectedMessage:
            return AppL10n::tr(asr_texts::unexpectedMessage);
        case Kind::timeout:
            return AppL10n::tr(asr_texts::timeout);
        case Kind::invalidCredentials:
            return AppL10n::tr(asr_texts::invalidCredentials);
    }
    // Reached only if kind_ holds a value outside the enumeration. The switch has no default
    // label, so compilers can warn when a new kind has no text.
    return {};
}

// what() has to return a pointer that outlives the call, so the text is kept in what_ and the
// pointer is good while this exception lives. Building it can throw, and an exception leaving a
// noexcept function would end the program, hence the fixed fallback.
const char* ASRError::what() const noexcept {
    try {
        if (what_.empty()) what_ = message();
    } catch (...) {
        return "ASRError";
    }
    return what_.c_str();
}

TransportFailure ASRConnectionError::transportFailure() const {
    TransportFailure failure{TransportFailureKind::other, 0, what()};
    // The socket's own reason wins over the kind: a connectFailed that carries a reason reports
    // that reason, and without one it stays `other`.
    if (failure_) {
        failure.kind = *failure_;
        return failure;
    }
    switch (kind_) {
        case Kind::connectionLost:
            failure.kind = TransportFailureKind::connectionLost;
            break;
        case Kind::cancelled:
            failure.kind = TransportFailureKind::cancelled;
            break;
        case Kind::messageTooLarge:
            failure.kind = TransportFailureKind::tooLarge;
            break;
        case Kind::connectFailed:
        case Kind::sendFailed:
        case Kind::malformedFrame:
            break;
    }
    return failure;
}

std::string FunASRSeacoError::message() const {
    switch (kind_) {
        case Kind::engineInitFailed:
            return AppL10n::tr(asr_texts::localEngineInitFailed, detail_);
        case Kind::recognitionFailed:
            return AppL10n::tr(asr_texts::localRecognitionFailed, detail_);
        case Kind::modelNotReady:
            return AppL10n::tr(asr_texts::localModelNotReady);
        case Kind::invalidAudio:
            return AppL10n::tr(asr_texts::localInvalidAudio);
    }
    return {};
}

const char* FunASRSeacoError::what() const noexcept {
    try {
        if (what_.empty()) what_ = message();
    } catch (...) {
        return "FunASRSeacoError";
    }
    return what_.c_str();
}

// The specific types must be caught before std::exception, their base, or their handlers would
// never run. A null pointer gives an empty string.
std::string describeError(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const ASRError& e) {
        return e.message();
    } catch (const FunASRSeacoError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace kh
