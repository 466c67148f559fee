#pragma once
// The three byte formats of a tool-permission request between the host and a device: the request
// frame (0x55) the host sends, the response frame (0x36) the device answers with, and the resolved
// frame (0x56) that tells the device a request is settled. Pure and stateless.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

using Bytes = std::vector<std::uint8_t>;

namespace ApprovalProtocolConst {
inline constexpr std::uint8_t requestMagic = 0x55;
inline constexpr std::uint8_t responseMagic = 0x36;
inline constexpr std::uint8_t resolvedMagic = 0x56;
inline constexpr std::uint8_t frameVersion = 1;
inline constexpr std::size_t maxSessNameBytes = 24;
inline constexpr std::size_t maxToolBytes = 64;
inline constexpr std::size_t maxBodyBytes = 256;
inline constexpr std::uint8_t flagTruncated = 0x01;
inline constexpr std::uint8_t flagNotifyOnly = 0x02;
inline constexpr std::uint8_t flagAlwaysDisabled = 0x04;
inline constexpr std::uint8_t flagsMask = 0x07;
inline constexpr std::uint8_t maxRiskLevel = 2;
}  // namespace ApprovalProtocolConst

struct ApprovalFrameError {
    enum class Kind { fieldTooLong, badMagic, badVersion, lengthMismatch, invalidDecision };
    Kind kind = Kind::badMagic;
    std::string field;  // "sessName", "tool" or "body" for fieldTooLong

    bool operator==(const ApprovalFrameError&) const = default;
    std::string description() const;
};

template <typename T>
struct ApprovalFrameResult {
    std::optional<T> value;
    std::optional<ApprovalFrameError> error;
    explicit operator bool() const { return value.has_value(); }
};

enum class ApprovalDecision : std::uint8_t { deny = 0, allow = 1, dismiss = 2, alwaysAllow = 3 };
std::optional<ApprovalDecision> approvalDecisionFromByte(std::uint8_t b);

enum class ApprovalOutcome : std::uint8_t {
    judgedAllow = 0,
    judgedDeny = 1,
    resolvedElsewhere = 2,
    expired = 3,
    autoAllowed = 4,
    cancelled = 5
};
// For tests (through ApprovalResolvedFrame::outcome): the outcome a byte names.
std::optional<ApprovalOutcome> approvalOutcomeFromByte(std::uint8_t b);

struct ApprovalRequestFrame {
    std::uint16_t reqId = 0;
    std::uint8_t agentId = 0;
    std::uint8_t riskLevel = 0;
    std::uint16_t expiresInSec = 0;
    std::uint8_t flags = 0;
    Bytes sessNameData;
    Bytes toolData;
    Bytes bodyData;

    // For tests: stores the texts' UTF-8 bytes unchanged (no cutting; the encoder rejects
    // over-long fields).
    static ApprovalRequestFrame fromTexts(std::uint16_t reqId, std::uint8_t agentId, std::uint8_t riskLevel,
                                          std::uint16_t expiresInSec, std::uint8_t flags,
                                          std::string_view sessName, std::string_view tool,
                                          std::string_view body);
    // For tests: the fields as text; ill-formed sequences read as U+FFFD.
    std::string sessName() const;
    std::string tool() const;
    std::string body() const;
    bool operator==(const ApprovalRequestFrame&) const = default;
};

struct ApprovalResponseFrame {
    std::uint16_t reqId = 0;
    ApprovalDecision decision = ApprovalDecision::deny;
    bool operator==(const ApprovalResponseFrame&) const = default;
};

struct ApprovalResolvedFrame {
    std::uint16_t reqId = 0;
    std::uint8_t rawOutcome = 0;
    // For tests: the outcome named by rawOutcome; resolvedElsewhere for a byte that names none.
    ApprovalOutcome outcome() const;
    bool operator==(const ApprovalResolvedFrame&) const = default;
};

namespace ApprovalFrameCodec {
ApprovalFrameResult<Bytes> encodeApprovalRequest(const ApprovalRequestFrame& frame);
ApprovalFrameResult<ApprovalRequestFrame> decodeApprovalRequest(const Bytes& bytes);
// For tests: the device's side (encoded by the device, and by tests standing in for it).
Bytes encodeApprovalResponse(const ApprovalResponseFrame& frame);
ApprovalFrameResult<ApprovalResponseFrame> decodeApprovalResponse(const Bytes& bytes);
Bytes encodeApprovalResolved(std::uint16_t reqId, ApprovalOutcome outcome);
Bytes encodeApprovalResolved(std::uint16_t reqId, std::uint8_t rawOutcome);
// For tests: the device's side (decoded by the device, and by tests standing in for it).
ApprovalFrameResult<ApprovalResolvedFrame> decodeApprovalResolved(const Bytes& bytes);
}  // namespace ApprovalFrameCodec

}  // namespace kh
