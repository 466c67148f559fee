/*
 * Reduces a WAV image to two loudness figures, judges them in the gate, and counts units in
 * recognised text. Both figures come from the same sample walk, and the functions share no state.
 */
#include "voice/manager/device_road_measures.h"

#include <QChar>
#include <QList>
#include <QString>

#include <cmath>

namespace kh {

namespace {

template <typename Fn>
std::size_t forEachSample(std::string_view wav, Fn&& fn) {
    // The first test keeps the unsigned subtraction from wrapping. With the 44-byte header, 49
    // bytes give (49 - 44) / 2 = 2 samples and the last byte is ignored.
    if (wav.size() <= kWavHeaderBytes || wav.size() - kWavHeaderBytes < 2) return 0;
    const std::size_t n = (wav.size() - kWavHeaderBytes) / 2;
    const auto* p = reinterpret_cast<const unsigned char*>(wav.data() + kWavHeaderBytes);
    for (std::size_t i = 0; i < n; ++i)
        fn(static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8))));
    return n;
}

// Ideographs outside this range, such as U+3400, count as letters instead, so a run of them is one
// unit.
bool isIdeograph(char32_t c) {
    return c >= 0x4E00 && c <= 0x9FFF;
}

bool isWordChar(char32_t c) {
    return !isIdeograph(c) && QChar::isLetterOrNumber(c);
}

}  // namespace

// Samples 300 and -400 give sqrt(250000 / 2), about 354.
double calculateRMS(std::string_view wav) {
    double sum = 0;
    const std::size_t n = forEachSample(wav, [&](std::int16_t s) { sum += double(s) * double(s); });
    return n == 0 ? 0.0 : std::sqrt(sum / double(n));
}

double speechSampleRatio(std::string_view wav) {
    std::size_t loud = 0;
    const std::size_t n = forEachSample(wav, [&](std::int16_t s) {
        // Widening to int first lets -32768 have a magnitude.
        if (std::abs(int(s)) >= int(kLoudnessThreshold)) ++loud;
    });
    return n == 0 ? 0.0 : double(loud) / double(n);
}

LoudnessVerdict loudnessGate(const LoudnessInput& in) {
    const bool share = in.ratio >= kSpeechShare;
    if (!in.streamOpen)
        return in.rms >= kLoudnessThreshold && share ? LoudnessVerdict::pass : LoudnessVerdict::tooQuiet;
    // Partial text can stand in for the share: RMS 200 with ratio 0.02 and 5,000 bytes defers to
    // the stream if it showed text, and is too quiet otherwise.
    const bool speech = share || in.streamSawPartialText;
    if (in.rms >= kLoudnessThreshold) return speech ? LoudnessVerdict::pass : LoudnessVerdict::tooQuiet;
    if (in.rms >= kStreamLowerRms && speech && in.wavBytes >= kShortCaptureBytes)
        return LoudnessVerdict::passDeferringToStream;
    return LoudnessVerdict::tooQuiet;
}

// "Hi-Fi 2你好" gives 4: the hyphenated run, the digit and two ideographs. In "a--b" the first
// hyphen has no word character after it, so the run ends and the result is 2.
std::int64_t speechTextUnits(std::string_view text) {
    const QList<uint> cps = QString::fromUtf8(text.data(), qsizetype(text.size())).toUcs4();
    std::int64_t units = 0;
    bool inRun = false;
    for (qsizetype i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        if (isIdeograph(c)) {
            ++units;
            inRun = false;
        } else if (isWordChar(c)) {
            if (!inRun) ++units;
            inRun = true;
        } else if (c == U'-' && inRun && i + 1 < cps.size() && isWordChar(cps[i + 1])) {
            // A hyphen between two word characters keeps the run going.
        } else {
            inRun = false;
        }
    }
    return units;
}

}  // namespace kh
