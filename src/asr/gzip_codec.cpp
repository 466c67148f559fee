/*
 * Turns bytes into a gzip member and back, using zlib for the raw deflate stream and handling the
 * header and trailer by hand. Compression lays out a fixed header, the stream, then the checksum
 * and length of the uncompressed input. Decompression works out where the stream starts and ends
 * from the header flags and the total size, then inflates into a buffer that grows up to the
 * caller's cap. Calls share only the checksum table, which is constant once built.
 */
#include "asr/gzip_codec.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

namespace kh::Gzip {

namespace {

// Byte 3, the flags that decompressChecked reads, is 0, so the deflate stream follows directly at
// offset 10.
constexpr unsigned char kHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13};
// Keeps the input size and the output area within zlib's 32-bit counters, so the uInt casts in
// compress lose nothing.
constexpr std::size_t kMaxCompressInput = 1u << 30;

const std::array<std::uint32_t, 256>& crcTable() {
    // Built on first use; function-local statics are initialised once, thread-safely.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            // Each entry is the index pushed through eight reflected shift steps. For n = 128,
            // seven shifts bring c down to 1, and the eighth finds the low bit set, so t[128] is
            // 0xEDB88320.
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            t[n] = c;
        }
        return t;
    }();
    return table;
}

void appendLE32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

// Plain char may be signed; without the cast a byte such as 0x8B could compare as a negative
// number and never match.
std::uint8_t byteAt(std::string_view s, std::size_t i) {
    return static_cast<std::uint8_t>(s[i]);
}

}  // namespace

std::uint32_t crc32Checksum(std::string_view input) {
    if (input.empty()) return 0;
    const auto& table = crcTable();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : input)
        c = table[(c ^ b) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::optional<std::string> compress(std::string_view input) {
    if (input.empty()) return std::string();
    if (input.size() > kMaxCompressInput) return std::nullopt;

    // Negative window bits select raw deflate with no zlib wrapper, since the gzip framing is
    // added here.
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    // One call into one preallocated area: input + 512 bytes with a floor of 1024, and never
    // less than zlib's own worst-case bound.
    std::size_t area = std::max<std::size_t>(input.size() + 512, 1024);
    area = std::max<std::size_t>(area, deflateBound(&zs, static_cast<uLong>(input.size())));

    std::string out;
    out.resize(sizeof(kHeader) + area);
    std::copy(std::begin(kHeader), std::end(kHeader), out.begin());

    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs.avail_in = static_cast<uInt>(input.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + sizeof(kHeader));
    zs.avail_out = static_cast<uInt>(area);
    // A single Z_FINISH call must complete the stream. Anything but Z_STREAM_END means the output
    // is incomplete, so it is discarded below.
    const int rc = deflate(&zs, Z_FINISH);
    const std::size_t produced = area - zs.avail_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END || produced == 0) return std::nullopt;

    out.resize(sizeof(kHeader) + produced);
    appendLE32(out, crc32Checksum(input));
    appendLE32(out, static_cast<std::uint32_t>(input.size() & 0xFFFFFFFFu));
    return out;
}

GunzipResult decompressChecked(std::string_view input, std::size_t maxOutput) {
    GunzipResult result;
    // 18 is the 10-byte header plus the 8-byte trailer. This check also makes the FEXTRA length
    // bytes readable and keeps size - 8 from wrapping.
    if (input.size() < 18) {
        result.error = GunzipError::tooShort;
        return result;
    }
    if (byteAt(input, 0) != 0x1F || byteAt(input, 1) != 0x8B) {
        result.error = GunzipError::badMagic;
        return result;
    }
    const std::uint8_t flags = byteAt(input, 3);
    std::size_t pos = 10;
    const std::size_t size = input.size();

    auto skipZeroTerminated = [&](std::size_t from) -> std::size_t {
        for (std::size_t i = from; i < size; ++i) {
            if (byteAt(input, i) == 0) return i + 1;
        }
        return size;  // no terminator: runs to the end, which fails below
    };

    // The optional fields must be skipped in this order, as each starts where the previous one
    // ended. pos may pass the end here; the comparison with bodyEnd catches that. Length bytes 05
    // 01 give xlen 261 and pos 273.
    if (flags & 0x04) {  // FEXTRA
        const std::size_t xlen = byteAt(input, 10) | (static_cast<std::size_t>(byteAt(input, 11)) << 8);
        pos = 12 + xlen;
    }
    if ((flags & 0x08) && pos < size)
        pos = skipZeroTerminated(pos);  // FNAME
    else if (flags & 0x08)
        pos = size;
    if (flags & 0x10) {  // FCOMMENT
        pos = pos < size ? skipZeroTerminated(pos) : size;
        if (flags & 0x02) pos += 2;  // FHCRC after the comment
    } else if (flags & 0x02) {
        pos += 2;  // FHCRC
    }

    const std::size_t bodyEnd = size - 8;
    if (pos > bodyEnd) {
        result.error = GunzipError::badHeader;
        return result;
    }
    if (pos == bodyEnd) {
        result.error = GunzipError::emptyBody;
        return result;
    }
    const std::string_view body = input.substr(pos, bodyEnd - pos);
    if (body.size() > UINT_MAX) {
        result.error = GunzipError::tooLarge;
        return result;
    }

    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) {
        result.error = GunzipError::corruptData;
        return result;
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    zs.avail_in = static_cast<uInt>(body.size());

    // Start at 20x the body (what a typical reply needs), grow as needed up to the cap + 1 so
    // that an over-long member is recognised as such rather than cut short.
    std::string out;
    // With the default cap, a 100-byte body starts at the 4096 floor, a 1000-byte body at 20000,
    // and a 300000-byte body at 4194305, the cap plus one.
    std::size_t capacity =
        std::min<std::size_t>(std::max<std::size_t>(body.size() * 20, 4096), maxOutput + 1);
    out.resize(capacity);
    std::size_t produced = 0;
    int rc = Z_OK;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity - produced, UINT_MAX));
        const uInt before = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        produced += before - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
            result.error = GunzipError::corruptData;
            break;
        }
        if (produced > maxOutput) {
            result.error = GunzipError::tooLarge;
            break;
        }
        // Spare output room with no input left means inflate is waiting for more data. If the
        // output is full instead, data may still be pending inside zlib, so the loop grows the
        // buffer and calls again.
        if (zs.avail_in == 0 && zs.avail_out != 0) {
            result.error = GunzipError::truncatedData;  // input used up before the final block
            break;
        }
        if (produced == capacity) {
            if (capacity > maxOutput) {
                result.error = GunzipError::tooLarge;
                break;
            }
            capacity = std::min<std::size_t>(capacity * 2, maxOutput + 1);
            out.resize(capacity);
        }
    }
    inflateEnd(&zs);
    // The stream can end in the same call that fills the extra byte, which leaves the loop before
    // its own size check. With a cap of 4096, a 4097-byte result is caught here.
    if (result.error == GunzipError::none && produced > maxOutput) result.error = GunzipError::tooLarge;
    // A stream that ends properly but yields no bytes also counts as corrupt; compress never makes
    // one, as it returns an empty string for empty input.
    if (result.error == GunzipError::none && produced == 0) result.error = GunzipError::corruptData;
    if (result.error != GunzipError::none) return result;
    out.resize(produced);
    result.bytes = std::move(out);
    return result;
}

// Returns string literals, so the caller frees nothing; the last return covers values outside the
// enumerators.
const char* describe(GunzipError error) {
    switch (error) {
        case GunzipError::none:
            return "ok";
        case GunzipError::tooShort:
            return "gzip member shorter than 18 bytes";
        case GunzipError::badMagic:
            return "not a gzip member";
        case GunzipError::badHeader:
            return "gzip header fields run past the body";
        case GunzipError::emptyBody:
            return "gzip member without a deflate body";
        case GunzipError::corruptData:
            return "corrupt deflate data";
        case GunzipError::truncatedData:
            return "deflate data ends early";
        case GunzipError::tooLarge:
            return "gzip member inflates beyond the size limit";
    }
    return "unknown";
}

}  // namespace kh::Gzip
