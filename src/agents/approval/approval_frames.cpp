/*
 * Turns approval frames into bytes and back, checking lengths and codes on the way in. Numbers of
 * two bytes travel low byte first, and the request's three texts are raw bytes, each behind its
 * own length. Encoding a request and all decoding give a result that holds either a value or an
 * error, so callers test it before using the value. The response and resolved encoders have
 * nothing to reject and return plain bytes. The text accessors sanitize a copy for reading, while
 * the stored bytes stay as they arrived.
 */
#include "agents/approval/approval_frames.h"

#include "base/text_utf8.h"

namespace kh {
namespace {

using Err = ApprovalFrameError;

// Leaves the value empty, so the result tests false. T cannot be deduced from the arguments, so
// each caller names it.
template <typename T>
ApprovalFrameResult<T> fail(Err::Kind kind, std::string field = {}) {
    return {std::nullopt, Err{kind, std::move(field)}};
}

void appendU16LE(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Checks no bounds: the caller must already know that at + 1 lies inside b. The bytes 0x34, 0x12
// read as 0x1234.
std::uint16_t readU16LE(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::string asText(const Bytes& b) {
    return utf8::sanitize(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace

std::string ApprovalFrameError::description() const {
    switch (kind) {
        case Kind::fieldTooLong:
            return "fieldTooLong(" + field + ")";
        case Kind::badMagic:
            return "badMagic";
        case Kind::badVersion:
            return "badVersion";
        case Kind::lengthMismatch:
            return "lengthMismatch";
        case Kind::invalidDecision:
            return "invalidDecision";
    }
    return "unknown";
}

std::optional<ApprovalDecision> approvalDecisionFromByte(std::uint8_t b) {
    // 3 is the last enumerator, alwaysAllow. A new decision needs this limit raised with it, or
    // its byte is refused; the 5 for outcomes below works the same way.
    if (b > 3) return std::nullopt;
    return static_cast<ApprovalDecision>(b);
}

std::optional<ApprovalOutcome> approvalOutcomeFromByte(std::uint8_t b) {
    if (b > 5) return std::nullopt;
    return static_cast<ApprovalOutcome>(b);
}

ApprovalRequestFrame ApprovalRequestFrame::fromTexts(std::uint16_t reqId, std::uint8_t agentId,
                                                     std::uint8_t riskLevel, std::uint16_t expiresInSec,
                                                     std::uint8_t flags, std::string_view sessName,
                                                     std::string_view tool, std::string_view body) {
    return {reqId, agentId, riskLevel, expiresInSec, flags, bytesOf(sessName), bytesOf(tool), bytesOf(body)};
}

std::string ApprovalRequestFrame::sessName() const {
    return asText(sessNameData);
}
std::string ApprovalRequestFrame::tool() const {
    return asText(toolData);
}
std::string ApprovalRequestFrame::body() const {
    return asText(bodyData);
}

ApprovalOutcome ApprovalResolvedFrame::outcome() const {
    // rawOutcome itself is kept, so an unknown byte such as 9 can still be told apart from a real
    // 2.
    return approvalOutcomeFromByte(rawOutcome).value_or(ApprovalOutcome::resolvedElsewhere);
}

namespace ApprovalFrameCodec {

ApprovalFrameResult<Bytes> encodeApprovalRequest(const ApprovalRequestFrame& f) {
    using namespace ApprovalProtocolConst;
    // All limits are tested before the first byte is written, so an over-long field yields an
    // error and no partial frame. A field of exactly the limit passes.
    if (f.sessNameData.size() > maxSessNameBytes) return fail<Bytes>(Err::Kind::fieldTooLong, "sessName");
    if (f.toolData.size() > maxToolBytes) return fail<Bytes>(Err::Kind::fieldTooLong, "tool");
    if (f.bodyData.size() > maxBodyBytes) return fail<Bytes>(Err::Kind::fieldTooLong, "body");
    Bytes out;
    // 13 is the size with three empty texts: nine bytes up to the flags, one length byte each for
    // session name and tool, two for the body.
    out.reserve(13 + f.sessNameData.size() + f.toolData.size() + f.bodyData.size());
    out.push_back(requestMagic);
    out.push_back(frameVersion);
    appendU16LE(out, f.reqId);
    out.push_back(f.agentId);
    out.push_back(f.riskLevel);
    appendU16LE(out, f.expiresInSec);
    out.push_back(f.flags);
    out.push_back(static_cast<std::uint8_t>(f.sessNameData.size()));
    out.insert(out.end(), f.sessNameData.begin(), f.sessNameData.end());
    out.push_back(static_cast<std::uint8_t>(f.toolData.size()));
    out.insert(out.end(), f.toolData.begin(), f.toolData.end());
    // The body may reach 256 bytes, one more than a single length byte can hold, hence two bytes
    // here.
    appendU16LE(out, static_cast<std::uint16_t>(f.bodyData.size()));
    out.insert(out.end(), f.bodyData.begin(), f.bodyData.end());
    return {std::move(out), std::nullopt};
}

ApprovalFrameResult<ApprovalRequestFrame> decodeApprovalRequest(const Bytes& b) {
    using namespace ApprovalProtocolConst;
    using R = ApprovalRequestFrame;
    const std::size_t n = b.size();
    if (n == 0 || b[0] != requestMagic) return fail<R>(Err::Kind::badMagic);
    // A lone magic byte must stop here, before b[1] is read. The version is judged before the full
    // minimum length, so a short frame of another version reports badVersion.
    if (n == 1) return fail<R>(Err::Kind::lengthMismatch);
    if (b[1] != frameVersion) return fail<R>(Err::Kind::badVersion);
    if (n < 13) return fail<R>(Err::Kind::lengthMismatch);
    const std::size_t s = b[9];
    if (s > maxSessNameBytes) return fail<R>(Err::Kind::fieldTooLong, "sessName");
    // Keeps the read of the tool length in range: with n = 13 and s = 3 it would sit at index 13,
    // just past the end.
    if (10 + s >= n) return fail<R>(Err::Kind::lengthMismatch);
    const std::size_t t = b[10 + s];
    if (t > maxToolBytes) return fail<R>(Err::Kind::fieldTooLong, "tool");
    // Guarantees that both bytes of the body length exist. With s = 4 and t = 4 they are at 19 and
    // 20, and the body starts at 21.
    if (n < 13 + s + t) return fail<R>(Err::Kind::lengthMismatch);
    const std::size_t body = readU16LE(b, 11 + s + t);
    if (body > maxBodyBytes) return fail<R>(Err::Kind::fieldTooLong, "body");
    // The size must match exactly, so trailing bytes are refused; the body copy below relies on
    // this when it runs to b.end().
    if (n != 13 + s + t + body) return fail<R>(Err::Kind::lengthMismatch);
    R f;
    f.reqId = readU16LE(b, 2);
    f.agentId = b[4];
    // An out-of-range risk is lowered to the maximum and unknown flag bits are dropped instead of
    // failing the frame. The encoder writes both unchanged, so such a frame does not come back
    // equal.
    f.riskLevel = std::min<std::uint8_t>(b[5], maxRiskLevel);
    f.expiresInSec = readU16LE(b, 6);
    f.flags = b[8] & flagsMask;
    f.sessNameData.assign(b.begin() + 10, b.begin() + 10 + s);
    f.toolData.assign(b.begin() + 11 + s, b.begin() + 11 + s + t);
    f.bodyData.assign(b.begin() + 13 + s + t, b.end());
    return {std::move(f), std::nullopt};
}

Bytes encodeApprovalResponse(const ApprovalResponseFrame& f) {
    Bytes out{ApprovalProtocolConst::responseMagic};
    appendU16LE(out, f.reqId);
    out.push_back(static_cast<std::uint8_t>(f.decision));
    return out;
}

ApprovalFrameResult<ApprovalResponseFrame> decodeApprovalResponse(const Bytes& b) {
    using R = ApprovalResponseFrame;
    if (b.empty() || b[0] != ApprovalProtocolConst::responseMagic) return fail<R>(Err::Kind::badMagic);
    // One magic byte, two for the id and one for the decision; this also covers the reads at 1 to
    // 3.
    if (b.size() != 4) return fail<R>(Err::Kind::lengthMismatch);
    const auto decision = approvalDecisionFromByte(b[3]);
    if (!decision) return fail<R>(Err::Kind::invalidDecision);
    return {R{readU16LE(b, 1), *decision}, std::nullopt};
}

Bytes encodeApprovalResolved(std::uint16_t reqId, ApprovalOutcome outcome) {
    // The cast selects the raw-byte overload; passing the enum on would call this same function
    // without end.
    return encodeApprovalResolved(reqId, static_cast<std::uint8_t>(outcome));
}

Bytes encodeApprovalResolved(std::uint16_t reqId, std::uint8_t rawOutcome) {
    Bytes out{ApprovalProtocolConst::resolvedMagic};
    appendU16LE(out, reqId);
    out.push_back(rawOutcome);
    return out;
}

ApprovalFrameResult<ApprovalResolvedFrame> decodeApprovalResolved(const Bytes& b) {
    using R = ApprovalResolvedFrame;
    if (b.empty() || b[0] != ApprovalProtocolConst::resolvedMagic) return fail<R>(Err::Kind::badMagic);
    if (b.size() != 4) return fail<R>(Err::Kind::lengthMismatch);
    // The outcome byte is stored unchecked, so an unknown one still settles the request and is
    // interpreted later by outcome().
    return {R{readU16LE(b, 1), b[3]}, std::nullopt};
}

}  // namespace ApprovalFrameCodec
}  // namespace kh
