// Feeds arbitrary bytes to the learned-correction decoders and text logic: none may crash,
// hang or read out of bounds, whatever the input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "recognition_boost/asr_hotword_input_parser.h"
#include "recognition_boost/boost_file_codec.h"
#include "recognition_boost/recognition_boost_extractor.h"
#include "recognition_boost/recognition_boost_post_processor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kh;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto file = decodeRecognitionBoostFile(input)) {
        const auto again = decodeRecognitionBoostFile(encodeRecognitionBoostFile(*file));
        if (!again) __builtin_trap();  // what we write must read back
    }
    ASRHotwordInputParser::parse(input, 20);
    const auto cut = input.find('\x1f');
    if (cut != std::string_view::npos && size < 4096) {
        const std::string_view asr = input.substr(0, cut), revised = input.substr(cut + 1);
        RecognitionBoostExtractor::extract(asr, revised);
        StoredRecognitionHotword h;
        h.word = std::string(revised.substr(0, 16));
        h.readings = {std::string(asr.substr(0, 12)), std::string(revised.substr(0, 9))};
        h.state = RecognitionBoostHotwordState::active;
        RecognitionBoostPostProcessor::apply(asr, {h});
    }
    return 0;
}
