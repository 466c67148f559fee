#pragma once
// zlib used directly as the reference compressor in tests (never the code under test).

#include <zlib.h>

#include <string>

namespace kh::test {

// windowBits as zlib takes them: 16 + 15 for a gzip member, -15 for a raw DEFLATE stream.
inline std::string zlibDeflate(const std::string& data, int level, int windowBits) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace kh::test
