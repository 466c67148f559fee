// Feeds arbitrary bytes to the server-frame reader and the gzip reader. Run with a corpus folder:
//   kh_fuzz_doubao_frame -max_len=65536 corpus/

#include "asr/doubao_wire.h"
#include "asr/gzip_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const kh::doubao::ASRResponse r = kh::doubao::parseResponse(input);
    if (r.problem != kh::doubao::FrameProblem::none && r.json) std::abort();
    if (r.json && !r.json->is_object()) std::abort();
    (void)r.text();

    constexpr std::size_t cap = 1u << 20;
    const auto g = kh::Gzip::decompressChecked(input, cap);
    if (g.ok() && g.bytes.size() > cap) std::abort();

    // Whatever inflates must survive a round trip through the writer.
    if (g.ok()) {
        const auto again = kh::Gzip::compress(g.bytes);
        if (!again) std::abort();
        const auto back = kh::Gzip::decompressChecked(*again, cap);
        if (!back.ok() || back.bytes != g.bytes) std::abort();
    }
    return 0;
}
