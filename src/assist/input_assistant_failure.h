#pragma once
// Why the input assistant stopped: each case has a user message (a localisation key) and a name
// for the log.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kh {

enum class InputAssistantFailureKind : std::uint8_t {
    inaccessible,
    secure,
    empty,
    tooLong,
    notConfigured,
    noSkills,
    focusChanged,
    textChanged,
    replacementFailed,
    serviceFailed,
    voiceEmpty,
    // The paste keystroke was posted, but the field could not be read back: the text may or may
    // not have been replaced.
    unconfirmed,
};

std::string_view toRaw(InputAssistantFailureKind kind);

class InputAssistantFailure : public std::runtime_error {
public:
    explicit InputAssistantFailure(InputAssistantFailureKind kind)
        : std::runtime_error(std::string(toRaw(kind))), kind_(kind) {}
    InputAssistantFailureKind kind() const { return kind_; }
    // The message in the interface language.
    std::string description() const;

private:
    InputAssistantFailureKind kind_;
};

}  // namespace kh
