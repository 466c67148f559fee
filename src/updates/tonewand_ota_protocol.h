#pragma once
// The frames of the Tonewand stick's OTA service: BEGIN (whole or in fragments) from the host, INFO
// and STATUS from the stick. All integers little-endian; texts UTF-8 with a one-byte length in
// front. Pure: encoding and decoding have no side effects and never guess.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kh {

using OtaBytes = std::vector<std::uint8_t>;

// The stick's own update state as it reports it (values 7 to 255 are invalid).
enum class TonewandOTAState : std::uint8_t {
    idle = 0,
    prepared = 1,
    receiving = 2,
    validating = 3,
    rebootPending = 4,
    rebooted = 5,
    confirmed = 6,
};

// 0 no error, 4 restart at the accepted offset, 1 to 3 and 5 to 8 failures told apart by number.
using TonewandOTAError = std::uint8_t;
inline constexpr TonewandOTAError kTonewandOTAMaxError = 8;
inline constexpr TonewandOTAError kTonewandOTARestartError = 4;

namespace TonewandOTAOpcode {
inline constexpr std::uint8_t infoRequest = 0x01;
inline constexpr std::uint8_t begin = 0x02;
inline constexpr std::uint8_t finish = 0x03;
inline constexpr std::uint8_t abort = 0x04;
inline constexpr std::uint8_t beginFragment = 0x05;
inline constexpr std::uint8_t info = 0x81;
inline constexpr std::uint8_t status = 0x82;
}  // namespace TonewandOTAOpcode

struct TonewandOTABegin {
    std::uint8_t schema = 1;
    std::uint8_t hardware = 0;
    std::uint8_t protocolVersion = 0;
    std::string version;
    std::uint32_t imageSize = 0;
    OtaBytes sha256;
    OtaBytes signature;
    std::uint32_t resumeOffset = 0;
    friend bool operator==(const TonewandOTABegin&, const TonewandOTABegin&) = default;
};

struct TonewandOTAInfo {
    std::uint8_t schema = 0;
    std::string product;
    std::uint8_t hardware = 0;
    std::uint8_t protocolVersion = 0;
    TonewandOTAState state = TonewandOTAState::idle;
    std::string version;
    friend bool operator==(const TonewandOTAInfo&, const TonewandOTAInfo&) = default;
};

struct TonewandOTAStatus {
    TonewandOTAState state = TonewandOTAState::idle;
    std::uint32_t acceptedOffset = 0;
    TonewandOTAError error = 0;
    friend bool operator==(const TonewandOTAStatus&, const TonewandOTAStatus&) = default;
};

enum class TonewandOTAProtocolError { invalidFrame, invalidValue };

template <typename T>
using OtaResult = std::variant<T, TonewandOTAProtocolError>;

namespace TonewandOTAProtocol {

OtaResult<OtaBytes> encodeBegin(const TonewandOTABegin& begin);
// One BEGIN frame when it fits in `maximumLength`, else fragments 0x05 of `maximumLength` bytes
// (the last may be shorter).
OtaResult<std::vector<OtaBytes>> encodeBeginFragments(const TonewandOTABegin& begin,
                                                      std::size_t maximumLength);
OtaResult<TonewandOTAInfo> decodeInfo(const OtaBytes& value);
OtaResult<TonewandOTAStatus> decodeStatus(const OtaBytes& value);

// The other direction, for the simulated stick and for tests.
OtaBytes encodeInfo(const TonewandOTAInfo& info);  // product and version cut at 31 bytes
OtaBytes encodeStatus(const TonewandOTAStatus& status);
OtaResult<TonewandOTABegin> decodeBegin(const OtaBytes& frame);
// A DATA frame: the 32-bit offset, then the chunk.
OtaBytes encodeData(std::uint32_t offset, const std::uint8_t* bytes, std::size_t count);

// "invalidFrame" / "invalidValue", for log lines.
std::string describe(TonewandOTAProtocolError error);

void appendUInt16(OtaBytes& out, std::uint16_t v);
void appendUInt32(OtaBytes& out, std::uint32_t v);

}  // namespace TonewandOTAProtocol

// Reassembles BEGIN fragments as the stick would: each must carry the next index and the same count.
class TonewandOTABeginAssembler {
public:
    enum class Outcome { needMore, complete, invalid };
    Outcome add(const OtaBytes& frame);
    const OtaBytes& frame() const { return buffer_; }
    void reset();

private:
    OtaBytes buffer_;
    std::uint16_t next_ = 0;
    std::uint16_t count_ = 0;
};

}  // namespace kh
