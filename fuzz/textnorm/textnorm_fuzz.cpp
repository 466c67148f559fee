// Feeds arbitrary bytes through the public text post-processing operations. The first byte picks
// the configuration (one of the presets, with switches flipped by its bits); the rest is the text.
// Aborts when an output is not valid UTF-8.

#include "textnorm/chinese_itn.h"
#include "textnorm/programming_text.h"
#include "textnorm/punctuation_fixer.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

kh::ChineseITNConfig configFor(std::uint8_t b) {
    kh::ChineseITNConfig c = b % 3 == 0   ? kh::ChineseITNConfig::defaultConfig()
                             : b % 3 == 1 ? kh::ChineseITNConfig::weTextLibraryDefault()
                                          : kh::ChineseITNConfig::weTextOfficialTest();
    if (b & 0x04) c.enable0To9 = !c.enable0To9;
    if (b & 0x08) c.enableMillion = !c.enableMillion;
    if (b & 0x10) c.removeInterjections = !c.removeInterjections;
    if (b & 0x20) c.setEnableMoneyNormalization(!c.enableMoneyNormalization());
    if (b & 0x40) c.temporalOutputStyle = kh::ChineseITNTemporalOutputStyle::chineseNumeric;
    if (b & 0x80) c.unitOutputStyle = kh::ChineseITNUnitOutputStyle::symbol;
    return c;
}

void check(const std::string& s) {
    if (kh::sanitizeUtf8(s) != s) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 64 * 1024) return 0;
    const kh::ChineseITNConfig config = configFor(data[0]);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string itn = kh::ChineseITN::normalize(text, config);
    check(itn);
    const std::string merged = kh::ITNPostProcessor::mergeSpelledLetters(itn);
    check(merged);
    const std::string punct = kh::RecognitionPunctuationPostProcessor::apply(merged);
    check(punct);
    static const std::vector<std::string> terms = {"useState", "KestreliaHost", "node_modules"};
    const auto analysis = kh::ProgrammingTextPostProcessor::analyze(punct, terms);
    check(analysis.text);
    check(kh::ITNPostProcessor::mergeSpelledLetters(text));
    check(kh::ChineseITN::removeFillers(text));
    return 0;
}
