// The device road's pure measures: RMS and speech share of a WAV image, the loudness gate's
// boundaries, and the text units of the hourly counters.

#include "voice/manager/device_road_measures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kh {
namespace {

// The header is filled with junk on purpose: the right results show that the measures skip it by
// size and need nothing from its contents.
std::string wavOf(const std::vector<std::int16_t>& samples, std::size_t extraBytes = 0) {
    std::string wav(kWavHeaderBytes, 'H');
    for (std::int16_t s : samples) {
        // Going through the unsigned type makes the shift well defined for negative samples: -320
        // is 0xFEC0 and is stored as C0, FE.
        const auto u = static_cast<std::uint16_t>(s);
        wav.push_back(static_cast<char>(u & 0xFF));
        wav.push_back(static_cast<char>(u >> 8));
    }
    wav.append(extraBytes, '\x7F');
    return wav;
}

TEST(DeviceRoadMeasures, RmsAndSpeechShareOfWavImages) {
    // A header without samples must give 0 instead of dividing by a sample count of zero.
    EXPECT_EQ(calculateRMS(std::string(44, 'H')), 0.0);
    EXPECT_EQ(speechSampleRatio(std::string(44, 'H')), 0.0);
    EXPECT_EQ(calculateRMS(std::string(45, '\x7F')), 0.0);  // one byte after the header: no sample
    EXPECT_EQ(speechSampleRatio(std::string(45, '\x7F')), 0.0);
    // Shorter than the header: an unchecked unsigned 10 - 44 would wrap to a huge length.
    EXPECT_EQ(calculateRMS(std::string(10, 'x')), 0.0);

    // −32768 counts as loud; a trailing odd byte is ignored.
    EXPECT_DOUBLE_EQ(calculateRMS(wavOf({-32768}, 1)), 32768.0);
    // The magnitude 32768 does not fit into int16, so it has to be formed in a wider type to count
    // as loud.
    EXPECT_DOUBLE_EQ(speechSampleRatio(wavOf({-32768}, 1)), 1.0);

    // The magnitude bound 320 is inclusive, on both signs.
    const std::string mixed = wavOf({320, -320, 319, 0});
    // 320 and -320 count, 319 and 0 do not, which makes 2 of 4.
    EXPECT_DOUBLE_EQ(speechSampleRatio(mixed), 0.5);
    EXPECT_DOUBLE_EQ(calculateRMS(mixed), std::sqrt((320.0 * 320 * 2 + 319.0 * 319) / 4));

    // RMS exactly 320 with exactly 8 % loud samples: 2 of 25 at ±395, the rest just below 320.
    std::vector<std::int16_t> edge{395, -395, 281, -292};
    // The squares add up to 312050 + 78961 + 85264 + 21 * 99225 = 2560000; divided by 25 that is
    // 102400, exactly 320 squared.
    edge.insert(edge.end(), 21, 315);
    const std::string e = wavOf(edge);
    EXPECT_EQ(calculateRMS(e), 320.0);
    EXPECT_EQ(speechSampleRatio(e), 0.08);
    // The image is only 94 bytes long, so the 1000-byte floor of the stream cases does not apply
    // without a stream.
    EXPECT_EQ(loudnessGate({calculateRMS(e), speechSampleRatio(e), e.size(), false, false}),
              LoudnessVerdict::pass);
}

struct GateCase {
    // Becomes part of the test name, so it must be unique and free of spaces and punctuation.
    const char* name;
    LoudnessInput in;
    LoudnessVerdict verdict;
};

class Gate : public ::testing::TestWithParam<GateCase> {};

TEST_P(Gate, Boundaries) {
    EXPECT_EQ(loudnessGate(GetParam().in), GetParam().verdict);
}

using V = LoudnessVerdict;
// Without a stream, both RMS 320 and share 0.08 are needed and text is ignored. With a stream, RMS
// 320 passes on either share or text. The quieter cases from RMS 80 up also need 1000 bytes and
// then pass deferring to the stream; just below 80 neither share nor text helps.
INSTANTIATE_TEST_SUITE_P(
    DeviceRoad, Gate,
    ::testing::Values(
        GateCase{"NoStreamExactBoundsPass", {320, 0.08, 20000, false, false}, V::pass},
        GateCase{"NoStreamRmsJustBelow", {319.99, 0.08, 20000, false, false}, V::tooQuiet},
        GateCase{"NoStreamShareJustBelow", {320, 0.0799, 20000, false, false}, V::tooQuiet},
        GateCase{"NoStreamTextIsNotLookedAt", {5000, 0.0, 20000, false, true}, V::tooQuiet},
        GateCase{"NoStreamQuietIsRejected", {200, 0.5, 20000, false, true}, V::tooQuiet},
        GateCase{"SilenceOf20000Bytes", {0, 0, 20000, false, false}, V::tooQuiet},
        GateCase{"HeaderOnly", {0, 0, 44, false, false}, V::tooQuiet},
        GateCase{"StreamLoudWithShare", {320, 0.08, 20000, true, false}, V::pass},
        GateCase{"StreamLoudWithTextOnly", {320, 0.0, 20000, true, true}, V::pass},
        GateCase{"StreamLoudWithoutSpeech", {320, 0.07, 20000, true, false}, V::tooQuiet},
        GateCase{"StreamTextRms100At1000Bytes", {100, 0.0, 1000, true, true}, V::passDeferringToStream},
        GateCase{"StreamTextRms100At999Bytes", {100, 0.0, 999, true, true}, V::tooQuiet},
        GateCase{"StreamShareRms80", {80, 0.08, 1000, true, false}, V::passDeferringToStream},
        GateCase{"StreamRmsJustBelow80", {79.99, 0.5, 20000, true, true}, V::tooQuiet},
        GateCase{"StreamQuietWithoutSpeech", {200, 0.01, 20000, true, false}, V::tooQuiet}),
    [](const auto& info) { return std::string(info.param.name); });

// Each ideograph is one unit and each word run is one. A single hyphen inside a word joins it,
// while a double hyphen or a dot splits it. So the mixed sentence gives three ideographs, one
// "git-commit" and one more ideograph, 5 in all.
TEST(DeviceRoadMeasures, TextUnitsCountIdeographsAndWordRuns) {
    struct Case {
        const char* text;
        std::int64_t units;
    };
    for (const Case& c : std::vector<Case>{
             {"", 0},
             {"我要350个", 4},
             {"hello-world foo", 2},
             {"-abc-", 1},
             {"a--b", 2},
             {"3.14", 2},
             {"Ελληνικά 123", 2},
             {"写一个 git-commit 吧！", 5},
             {"，。！", 0},
         }) {
        EXPECT_EQ(speechTextUnits(c.text), c.units) << c.text;
    }
}

}  // namespace
}  // namespace kh
