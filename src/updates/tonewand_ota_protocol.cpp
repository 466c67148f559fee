/*
 * Translates between the transfer's message structs and the little-endian frames exchanged with
 * the stick. The decoders refuse frames with missing or surplus bytes, mostly by reading through a
 * bounds-checked Reader and asking whether it reached the end. A BEGIN too long for one write is
 * split by encodeBeginFragments, and TonewandOTABeginAssembler joins the pieces into the bytes
 * that decodeBegin reads. INFO, STATUS and BEGIN are each written and read here, so a layout
 * change has to be made on both sides. Only the assembler keeps state between calls.
 */
#include "updates/tonewand_ota_protocol.h"

#include <algorithm>

#include "base/text_utf8.h"

namespace kh {
namespace {

using TonewandOTAProtocol::appendUInt16;
using TonewandOTAProtocol::appendUInt32;

// Reads at a running index; any read past the end fails.
class Reader {
public:
    // Keeps a reference, so the frame must outlive the Reader.
    explicit Reader(const OtaBytes& b) : b_(b) {}
    bool byte(std::uint8_t& out) {
        if (i_ >= b_.size()) return false;
        out = b_[i_++];
        return true;
    }
    bool data(std::size_t n, OtaBytes& out) {
        // i_ never passes the end, so this subtraction cannot wrap, whereas i_ + n might for a
        // large n.
        if (b_.size() - i_ < n) return false;
        out.assign(b_.begin() + static_cast<std::ptrdiff_t>(i_),
                   b_.begin() + static_cast<std::ptrdiff_t>(i_ + n));
        i_ += n;
        return true;
    }
    bool u16(std::uint16_t& out) {
        OtaBytes d;
        if (!data(2, d)) return false;
        out = static_cast<std::uint16_t>(d[0] | (d[1] << 8));
        return true;
    }
    bool u32(std::uint32_t& out) {
        OtaBytes d;
        if (!data(4, d)) return false;
        // The low byte comes first: 00 0F 00 00 gives 3840. Widening before the shift keeps a top
        // byte of 128 or more out of the sign bit of int.
        out = std::uint32_t(d[0]) | (std::uint32_t(d[1]) << 8) | (std::uint32_t(d[2]) << 16) |
              (std::uint32_t(d[3]) << 24);
        return true;
    }
    // A one-byte length (at most 31), then that many bytes of valid UTF-8.
    bool string(std::string& out) {
        std::uint8_t n = 0;
        OtaBytes d;
        if (!byte(n) || n > 31 || !data(n, d)) return false;
        out.assign(d.begin(), d.end());
        return utf8::isValid(out);
    }
    bool atEnd() const { return i_ == b_.size(); }

private:
    const OtaBytes& b_;
    std::size_t i_ = 0;
};

bool validState(std::uint8_t v) {
    // Takes confirmed as the highest state number; one added above it would be refused in INFO and
    // STATUS alike until this test changes.
    return v <= static_cast<std::uint8_t>(TonewandOTAState::confirmed);
}

void appendText(OtaBytes& out, const std::string& text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 31);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

void TonewandOTAProtocol::appendUInt16(OtaBytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void TonewandOTAProtocol::appendUInt32(OtaBytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

OtaResult<OtaBytes> TonewandOTAProtocol::encodeBegin(const TonewandOTABegin& b) {
    // The signature length must fit its 16-bit field, and a hash that hexData cut short at a bad
    // digit is caught here by its size.
    if (b.version.size() > 31 || b.sha256.size() != 32 || b.signature.size() > 65535)
        return TonewandOTAProtocolError::invalidValue;
    OtaBytes out;
    // 47 is the fixed part: five single bytes, 4 for the image size, 32 for the hash, 2 for the
    // signature length and 4 for the resume offset.
    out.reserve(47 + b.version.size() + b.signature.size());
    out.push_back(TonewandOTAOpcode::begin);
    out.push_back(b.schema);
    out.push_back(b.hardware);
    out.push_back(b.protocolVersion);
    out.push_back(static_cast<std::uint8_t>(b.version.size()));
    out.insert(out.end(), b.version.begin(), b.version.end());
    appendUInt32(out, b.imageSize);
    out.insert(out.end(), b.sha256.begin(), b.sha256.end());
    appendUInt16(out, static_cast<std::uint16_t>(b.signature.size()));
    out.insert(out.end(), b.signature.begin(), b.signature.end());
    appendUInt32(out, b.resumeOffset);
    return out;
}

OtaResult<std::vector<OtaBytes>> TonewandOTAProtocol::encodeBeginFragments(const TonewandOTABegin& b,
                                                                           std::size_t maximumLength) {
    auto encoded = encodeBegin(b);
    if (auto* e = std::get_if<TonewandOTAProtocolError>(&encoded)) return *e;
    const OtaBytes& frame = std::get<OtaBytes>(encoded);
    const std::size_t n = frame.size();
    if (n <= maximumLength) return std::vector<OtaBytes>{frame};
    // Each fragment spends 5 bytes on opcode, index and count, so a maximum of 7 leaves 2 for
    // payload.
    if (maximumLength < 7) return TonewandOTAProtocolError::invalidValue;
    const std::size_t piece = maximumLength - 5;
    // Rounds up: a frame of 123 bytes with a maximum of 20 has pieces of 15, so (123 + 14) / 15
    // gives 9 fragments, the last with 3 bytes.
    const std::size_t count = (n + piece - 1) / piece;
    if (count >= 65536) return TonewandOTAProtocolError::invalidValue;
    std::vector<OtaBytes> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        OtaBytes f;
        f.reserve(maximumLength);
        f.push_back(TonewandOTAOpcode::beginFragment);
        appendUInt16(f, static_cast<std::uint16_t>(i));
        appendUInt16(f, static_cast<std::uint16_t>(count));
        const std::size_t from = i * piece, to = std::min(n, from + piece);
        f.insert(f.end(), frame.begin() + static_cast<std::ptrdiff_t>(from),
                 frame.begin() + static_cast<std::ptrdiff_t>(to));
        out.push_back(std::move(f));
    }
    return out;
}

OtaResult<TonewandOTAInfo> TonewandOTAProtocol::decodeInfo(const OtaBytes& value) {
    constexpr auto bad = TonewandOTAProtocolError::invalidFrame;
    // Seven bytes is the shortest INFO: opcode, schema, hardware, protocol version, state and two
    // zero length bytes.
    if (value.size() < 7 || value[0] != TonewandOTAOpcode::info) return bad;
    Reader r(value);
    std::uint8_t op = 0, state = 0;
    TonewandOTAInfo info;
    if (!r.byte(op) || !r.byte(info.schema) || !r.string(info.product)) return bad;
    if (!r.byte(info.hardware) || !r.byte(info.protocolVersion) || !r.byte(state) || !validState(state))
        return bad;
    info.state = static_cast<TonewandOTAState>(state);
    if (!r.string(info.version) || !r.atEnd()) return bad;
    return info;
}

OtaResult<TonewandOTAStatus> TonewandOTAProtocol::decodeStatus(const OtaBytes& value) {
    // STATUS has a fixed length: opcode, state, four offset bytes and error. With the size proved
    // first, the direct indexing needs no Reader.
    if (value.size() != 7 || value[0] != TonewandOTAOpcode::status || !validState(value[1]) ||
        value[6] > kTonewandOTAMaxError)
        return TonewandOTAProtocolError::invalidFrame;
    TonewandOTAStatus s;
    s.state = static_cast<TonewandOTAState>(value[1]);
    s.acceptedOffset = std::uint32_t(value[2]) | (std::uint32_t(value[3]) << 8) |
                       (std::uint32_t(value[4]) << 16) | (std::uint32_t(value[5]) << 24);
    s.error = value[6];
    return s;
}

OtaBytes TonewandOTAProtocol::encodeInfo(const TonewandOTAInfo& info) {
    OtaBytes out{TonewandOTAOpcode::info, info.schema};
    appendText(out, info.product);
    out.push_back(info.hardware);
    out.push_back(info.protocolVersion);
    out.push_back(static_cast<std::uint8_t>(info.state));
    appendText(out, info.version);
    return out;
}

OtaBytes TonewandOTAProtocol::encodeStatus(const TonewandOTAStatus& s) {
    OtaBytes out{TonewandOTAOpcode::status, static_cast<std::uint8_t>(s.state)};
    appendUInt32(out, s.acceptedOffset);
    out.push_back(s.error);
    return out;
}

OtaResult<TonewandOTABegin> TonewandOTAProtocol::decodeBegin(const OtaBytes& frame) {
    constexpr auto bad = TonewandOTAProtocolError::invalidFrame;
    Reader r(frame);
    std::uint8_t op = 0, versionLength = 0;
    std::uint16_t signatureLength = 0;
    TonewandOTABegin b;
    OtaBytes version;
    // The order of this chain is the frame layout written by encodeBegin; each length is read
    // before the field it measures, and the first failure ends the chain.
    if (!r.byte(op) || op != TonewandOTAOpcode::begin || !r.byte(b.schema) || !r.byte(b.hardware) ||
        !r.byte(b.protocolVersion) || !r.byte(versionLength) || versionLength > 31 ||
        !r.data(versionLength, version) || !r.u32(b.imageSize) || !r.data(32, b.sha256) ||
        !r.u16(signatureLength) || !r.data(signatureLength, b.signature) || !r.u32(b.resumeOffset) ||
        !r.atEnd())
        return bad;
    b.version.assign(version.begin(), version.end());
    return b;
}

OtaBytes TonewandOTAProtocol::encodeData(std::uint32_t offset, const std::uint8_t* bytes, std::size_t count) {
    OtaBytes out;
    out.reserve(4 + count);
    appendUInt32(out, offset);
    out.insert(out.end(), bytes, bytes + count);
    return out;
}

std::string TonewandOTAProtocol::describe(TonewandOTAProtocolError error) {
    return error == TonewandOTAProtocolError::invalidFrame ? "invalidFrame" : "invalidValue";
}

// Fragments must come in order with one constant count; a gap or a changed count discards what was
// gathered. On complete, the joined frame stays in buffer_ until the next frame or reset.
TonewandOTABeginAssembler::Outcome TonewandOTABeginAssembler::add(const OtaBytes& frame) {
    if (frame.empty()) return Outcome::invalid;
    if (frame[0] == TonewandOTAOpcode::begin) {
        reset();
        buffer_ = frame;
        return Outcome::complete;
    }
    if (frame[0] != TonewandOTAOpcode::beginFragment || frame.size() < 6) {
        reset();
        return Outcome::invalid;
    }
    const auto index = static_cast<std::uint16_t>(frame[1] | (frame[2] << 8));
    const auto count = static_cast<std::uint16_t>(frame[3] | (frame[4] << 8));
    // Index 0 starts afresh at any time, so a BEGIN sent again after a broken attempt needs no
    // reset.
    if (index == 0) {
        buffer_.clear();
        next_ = 0;
        count_ = count;
    }
    if (count == 0 || index != next_ || count != count_) {
        reset();
        return Outcome::invalid;
    }
    buffer_.insert(buffer_.end(), frame.begin() + 5, frame.end());
    ++next_;
    if (next_ < count_) return Outcome::needMore;
    // Only the counters go back to 0, since buffer_ now holds the finished frame. A stray later
    // fragment no longer matches next_ and is invalid.
    next_ = count_ = 0;
    return Outcome::complete;
}

void TonewandOTABeginAssembler::reset() {
    buffer_.clear();
    next_ = count_ = 0;
}

}  // namespace kh
