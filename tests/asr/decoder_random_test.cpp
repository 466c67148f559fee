// Deterministic random input for the server-frame reader and the gzip reader: random bytes and
// mutations of valid frames never crash, never exceed the bounds, and a frame flagged as
// malformed never yields text.

#include "asr/doubao_wire.h"
#include "asr/gzip_codec.h"

#include <gtest/gtest.h>

#include <random>

namespace kh::doubao {
namespace {

std::string validFrame(std::mt19937& rng) {
    std::string json =
        R"({"result":{"text":")" + std::to_string(rng()) + R"("},"utterances":[{"text":"u"}]})";
    auto body = *Gzip::compress(json);
    std::string f{0x11, static_cast<char>(0x90 | (rng() % 8)), 0x11, 0x00};
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<char>(rng()));
    for (int i = 3; i >= 0; --i)
        f.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xFF));
    return f + body;
}

TEST(DoubaoDecoderRandom, RandomBytesAndMutatedFramesAreHandled) {
    std::mt19937 rng(20240601);
    for (int i = 0; i < 20000; ++i) {
        std::string input;
        switch (i % 3) {
            case 0: {  // pure noise of random length
                input.resize(rng() % 64);
                for (auto& c : input)
                    c = static_cast<char>(rng());
                break;
            }
            case 1: {  // a valid frame with a few bytes flipped
                input = validFrame(rng);
                for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) {
                    input[rng() % input.size()] ^= static_cast<char>(1 + rng() % 255);
                }
                break;
            }
            default: {  // a valid frame cut at a random point
                input = validFrame(rng);
                input.resize(rng() % (input.size() + 1));
                break;
            }
        }
        const ASRResponse r = parseResponse(input);
        if (r.problem != FrameProblem::none) {
            EXPECT_FALSE(r.json) << "iteration " << i;
        }
        if (r.json) {
            EXPECT_TRUE(r.json->is_object());
        }
        (void)r.text();

        auto g = Gzip::decompressChecked(input, 1u << 16);
        if (g.ok()) {
            EXPECT_LE(g.bytes.size(), 1u << 16);
        }
    }
}

}  // namespace
}  // namespace kh::doubao
