// Loudness normalisation at its boundaries, the post-processing chain and the revisions.
#include "../manager/manager_test_support.h"
#include "base/atomic_file.h"
#include "base/process_runner.h"
#include "recognition_boost/boost_file_codec.h"
#include "recognition_boost/recognition_boost_store.h"
#include "voice/manager/post_processing.h"
#include "voice/manager/revisions.h"
#include "voice/manager/whole_utterance.h"

#include <cstdint>
#include <vector>

namespace kh {
namespace {

// Checks the voice road's text and audio steps one at a time, without a recogniser. Hand-built WAV
// strings go through normalizeWAV and are read back by sample index, first with a filler header
// and then with a real one that sox can measure. Recognised text then runs through
// postprocessRecognizedText against a hotword store read from a temporary file, and the same store
// serves the revision tests. Those need begin before append and finish, and move the fake clock to
// reach the expiry.
std::string wavOf(const std::vector<std::int16_t>& samples, std::size_t extraBytes = 0) {
    std::string wav(44, 'H');
    for (std::int16_t s : samples) {
        // Going through the unsigned type makes the two bytes plain bit patterns: -1 becomes
        // 0xFFFF and is stored as FF FF, low byte first.
        const auto u = static_cast<std::uint16_t>(s);
        wav.push_back(static_cast<char>(u & 0xFF));
        wav.push_back(static_cast<char>(u >> 8));
    }
    wav.append(extraBytes, '\x7f');
    return wav;
}

std::int16_t sampleAt(const std::string& wav, std::size_t i) {
    // Without the unsigned char cast, a low byte of 0x80 or more could sign-extend and fill the
    // high byte when OR-ed: 200 is stored as C8 00 and would read back as -56.
    const auto lo = static_cast<unsigned char>(wav[44 + 2 * i]);
    const auto hi = static_cast<unsigned char>(wav[44 + 2 * i + 1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

// One row of the gain table. `one` matters for changed rows alone, since an unchanged row compares
// the whole image. `logTail` is what must follow the peak in the log, up to the newline when a
// gain is applied.
struct PeakCase {
    std::int16_t peak;
    bool changed;
    std::int16_t one;  // what a sample of 1 becomes
    std::string logTail;
};

class NormalizeTable : public test::VoiceFixture, public ::testing::WithParamInterface<PeakCase> {};

TEST_P(NormalizeTable, PeakDecidesTheGain) {
    const PeakCase c = GetParam();
    const std::string in = wavOf({c.peak, 1, -1, 0});
    const std::string out = normalizeWAV(in);
    // The header here is 44 filler bytes, so this also shows that the gain works from the fixed
    // offset 44 and copies what precedes it.
    EXPECT_EQ(out.substr(0, 44), in.substr(0, 44));
    if (!c.changed) {
        EXPECT_EQ(out, in);
    } else {
        ASSERT_EQ(out.size(), in.size());
        EXPECT_EQ(sampleAt(out, 1), c.one);
        EXPECT_EQ(sampleAt(out, 2), -c.one);  // truncation toward zero on both sides
        EXPECT_EQ(sampleAt(out, 3), 0);
    }
    // Peaks 24575 and 24576 both print gain=1.20, so the newline or the skip note in the tail is
    // what tells the two outcomes apart.
    EXPECT_TRUE(logHas("[Normalize] peak=" + std::to_string(c.peak) + c.logTail)) << log();
}

// Pairs on each side of a threshold, with a gain of 29491/peak capped at 8. 3686 gives 8.0008,
// capped to 8, so 1 becomes 8; 3687 gives 7.9986, which prints as 8.00 but truncates 1 to 7. 24575
// gives 1.20004 and is gained; 24576 gives 1.19999 and is skipped.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, NormalizeTable,
    ::testing::Values(PeakCase{499, false, 1, " \u2014 skip (silence/noise)"},
                      PeakCase{500, true, 8, " gain=8.00\n"}, PeakCase{3686, true, 8, " gain=8.00\n"},
                      PeakCase{3687, true, 7, " gain=8.00\n"}, PeakCase{24575, true, 1, " gain=1.20\n"},
                      PeakCase{24576, false, 1, " gain=1.20 \u2014 skip (loud enough)"}));

class Normalize : public test::VoiceFixture {};

TEST_F(Normalize, LeavesShortSilentAndFullScaleInputsAlone) {
    EXPECT_EQ(normalizeWAV(std::string(44, 'x')), std::string(44, 'x'));
    // One byte past the header is not a whole sample, so there is no peak to find.
    EXPECT_EQ(normalizeWAV(std::string(45, 'x')), std::string(45, 'x'));
    const std::string zeros = wavOf({0, 0, 0});
    EXPECT_EQ(normalizeWAV(zeros), zeros);
    // Header-only, half-sample and all-zero inputs return without a log line, unlike the quiet
    // peak of 499, which logs its skip. The check must come before the full-scale case, which does
    // log.
    EXPECT_FALSE(logHas("[Normalize]"));
    const std::string fullScale = wavOf({-32768, 10});
    EXPECT_EQ(normalizeWAV(fullScale), fullScale);  // -32768 counts as peak 32767
    EXPECT_TRUE(logHas("[Normalize] peak=32767 gain=0.90 \u2014 skip (loud enough)"));
    // Clamped at the 16-bit range; an odd trailing PCM byte is dropped when a gain applies.
    const std::string odd = wavOf({1000, -1000, 4000, -4000}, 1);
    const std::string out = normalizeWAV(odd);
    EXPECT_EQ(out.size(), odd.size() - 1);
    EXPECT_EQ(sampleAt(out, 0), 7372);  // 29491/4000 = 7.37275 → 7372.75 truncated
}

// A real 16 kHz mono 16-bit WAV image of the samples.
std::string realWav(const std::vector<std::int16_t>& samples) {
    // Starts from the filler header; the writes below cover all 44 bytes of it, so no filler is
    // left for sox to trip over.
    std::string wav = wavOf(samples);
    const auto put32 = [&wav](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wav[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const auto put16 = [&wav](std::size_t at, std::uint16_t v) {
        wav[at] = static_cast<char>(v & 0xFF);
        wav[at + 1] = static_cast<char>(v >> 8);
    };
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    wav.replace(0, 4, "RIFF");
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the data: 1600
    // samples give 36 + 3200 = 3236.
    put32(4, 36 + dataBytes);
    wav.replace(8, 8, "WAVEfmt ");
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, 16000);
    // Bytes per second: 16000 samples of 2 bytes each, one channel.
    put32(28, 32000);
    put16(32, 2);
    put16(34, 16);
    wav.replace(36, 4, "data");
    put32(40, dataBytes);
    return wav;
}

// sox's own reading of the normalised files agrees with the samples and with the gain rule: quiet
// input stays, the gain is at most 8, and a gained peak lands just under 0.9 of full scale.
TEST_F(Normalize, SoxMeasuresThePeakTheGainGives) {
    if (!findExecutable("sox")) GTEST_SKIP() << "sox is not installed";
    struct Case {
        std::int16_t peak;
        double low, high;  // the peak sox must measure, as a fraction of full scale
    };
    // The bounds follow the gain rule: 500 * 8 = 4000 and 3686 * 8 = 29488 are exact, while 3687
    // and 24575 are scaled to about 29491/32768 = 0.89999, so they get a narrow range that allows
    // for truncation.
    for (const Case c : {Case{499, 499 / 32768.0, 499 / 32768.0}, Case{500, 4000 / 32768.0, 4000 / 32768.0},
                         Case{3686, 29488 / 32768.0, 29488 / 32768.0}, Case{3687, 0.8999, 0.9},
                         Case{24575, 0.8999, 0.9}, Case{24576, 24576 / 32768.0, 24576 / 32768.0}}) {
        SCOPED_TRACE(c.peak);
        std::vector<std::int16_t> samples(1600);
        // An alternating signal at half the peak keeps sample 800, set below, the single loudest
        // one, so sox's maximum can be compared with that sample.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>((i % 2 ? -1 : 1) * (c.peak / 2));
        samples[800] = c.peak;
        const std::string out = normalizeWAV(realWav(samples));
        const auto file = dir.path() / ("peak-" + std::to_string(c.peak) + ".wav");
        ASSERT_TRUE(writeFileAtomically(file, out).ok);
        const ProcessResult r = runProcess({"sox", file.string(), "-n", "stat"});
        ASSERT_TRUE(r.error.empty()) << r.error;
        // sox prints its stat report on stderr, so the figure is looked up there.
        const auto at = r.err.find("Maximum amplitude:");
        ASSERT_NE(at, std::string::npos) << r.err;
        // 18 is the length of "Maximum amplitude:"; stod skips the padding before the number.
        const double measured = std::stod(r.err.substr(at + 18));
        // sox prints six decimals, so half a unit of the last one is the rounding allowed.
        EXPECT_NEAR(measured, sampleAt(out, 800) / 32768.0, 0.5e-6) << r.err;
        EXPECT_GE(measured, c.low - 0.5e-6);
        EXPECT_LE(measured, c.high + 0.5e-6);
    }
}

// Supplies the chain with one active learned hotword, Claude read as 克劳德. The file is written
// before the store is built, so the entry is there when the store reads it.
class Chain : public test::VoiceFixture {
protected:
    void SetUp() override {
        VoiceFixture::SetUp();
        RecognitionBoostFile file;
        StoredRecognitionHotword claude;
        claude.word = "Claude";
        claude.readings = {"克劳德"};
        claude.count = 3;
        claude.firstSeenAt = claude.lastSeenAt = clock.now();
        claude.state = RecognitionBoostHotwordState::active;
        file.hotwords.push_back(claude);
        file.updatedAt = clock.now();
        storePath = dir.path() / "recognition-boost.json";
        ASSERT_TRUE(writeFileAtomically(storePath, encodeRecognitionBoostFile(file)).ok);
        store = std::make_unique<RecognitionBoostStore>(storePath, &clock, settings.get());
        sources.settings = settings.get();
        sources.clock = &clock;
        sources.store = store.get();
        // Both lists are read through the fixture at call time, so a test can reassign hotwords or
        // projectWords between two calls without rebuilding sources.
        sources.contextHotwords = [this] { return hotwords; };
        sources.projectWords = [this] { return projectWords; };
    }
    std::filesystem::path storePath;
    std::unique_ptr<RecognitionBoostStore> store;
    PostprocessSources sources;
    std::vector<ASRHotword> hotwords;
    std::vector<std::string> projectWords;
};

TEST_F(Chain, NumbersBecomeDigitsAndLearnedCorrectionsOnlyReachTheDisplayedText) {
    const auto r = postprocessRecognizedText("让克劳德改三百五十行", true, sources);
    EXPECT_EQ(r.raw, "让克劳德改三百五十行");
    EXPECT_NE(r.itn.find("350"), std::string::npos) << r.itn;
    // The learned correction comes after both of these stages: they still hold 克劳德, and Claude
    // appears in display alone.
    EXPECT_EQ(r.learning, r.programming);
    EXPECT_NE(r.learning.find("克劳德"), std::string::npos) << r.learning;
    EXPECT_NE(r.display.find("Claude"), std::string::npos) << r.display;
    EXPECT_NE(r.display.find("350"), std::string::npos) << r.display;
    EXPECT_TRUE(r.usedLearnedHotwords);
    EXPECT_FALSE(r.llmText || r.llmError || r.llmModel || r.llmMs);
    const auto records = store->activeHotwordRecords(100);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].lastUsedAt.has_value());  // a live recognition marks the use
}

TEST_F(Chain, SwitchesAndUseTrackingAreHonoured) {
    // A re-recognition marks nothing as used, but still reports the use.
    auto r = postprocessRecognizedText("让克劳德改", false, sources);
    EXPECT_TRUE(r.usedLearnedHotwords);
    EXPECT_FALSE(store->activeHotwordRecords(100)[0].lastUsedAt.has_value());

    settings->set("itnPostProcessEnabled", false);
    settings->set("recognitionBoostEnabled", false);
    r = postprocessRecognizedText("让克劳德改三百五十行", true, sources);
    EXPECT_NE(r.itn.find("三百五十"), std::string::npos) << r.itn;
    // With the boost off nothing replaces 克劳德, so the displayed text is the learning text
    // unchanged.
    EXPECT_EQ(r.display, r.learning);
    EXPECT_FALSE(r.usedLearnedHotwords);
    settings->set("recognitionBoostEnabled", true);  // the store answers only while it is on
    ASSERT_EQ(store->activeHotwordRecords(100).size(), 1u);
    // The second call was a live one, so the missing mark shows that the switch, and not the live
    // flag, held it back.
    EXPECT_FALSE(store->activeHotwordRecords(100)[0].lastUsedAt.has_value());

    const auto empty = postprocessRecognizedText("", true, sources);
    EXPECT_EQ(empty.raw, "");
    EXPECT_EQ(empty.display, "");
}

TEST_F(Chain, ProjectUseNeedsAProjectWordIgnoringCase) {
    hotwords = {{"useState", 10}, {"Kestrel", 5}};
    projectWords = {"USESTATE"};
    auto r = postprocessRecognizedText("调用 use state", true, sources);
    // Counts the hotwords supplied, not those found: Kestrel does not occur in the text.
    EXPECT_EQ(r.hotwordCount, 2);
    EXPECT_NE(r.programming.find("useState"), std::string::npos) << r.programming;
    EXPECT_TRUE(r.usedProjectHotwords);
    // The text is the same in both calls, so the flag can change only because no project word is
    // left to match useState.
    projectWords = {};
    r = postprocessRecognizedText("调用 use state", true, sources);
    EXPECT_FALSE(r.usedProjectHotwords);
}

class Revisions : public Chain {};

TEST_F(Revisions, TwoUtterancesInOneEditorAreLearnedTogether) {
    RecognitionRevisions revisions(*settings, &clock, store.get());
    revisions.begin("让克劳德");
    revisions.append("写测试");
    ASSERT_TRUE(revisions.pending());
    ASSERT_EQ(revisions.pending()->segments.size(), 2u);
    revisions.finish("让Claude写测试");
    EXPECT_FALSE(revisions.pending());
    EXPECT_TRUE(logHas("[RecognitionBoost] editor")) << log();
    // The length is in characters, not bytes: 让克劳德 has 4 and 写测试 has 3.
    EXPECT_TRUE(logHas("asr=7 revised=")) << log();  // both segments joined without a separator
}

TEST_F(Revisions, UnchangedEmptyAndExpiredSubmissionsLearnNothing) {
    RecognitionRevisions revisions(*settings, &clock, store.get());
    revisions.begin("写测试");
    // Finishing clears the pending revision even when there is nothing to learn, so the next begin
    // starts afresh.
    revisions.finish("写测试");
    EXPECT_FALSE(revisions.pending());
    revisions.begin("写测试");
    revisions.finish("");
    EXPECT_FALSE(revisions.pending());

    revisions.begin("让克劳德");
    clock.advance(std::chrono::minutes(9));
    revisions.append("写测试");  // appending does not extend the revision
    // Now 11 minutes after begin but 2 after append; the expiry logged below therefore counts from
    // begin.
    clock.advance(std::chrono::minutes(2));
    revisions.finish("让Claude写测试");
    EXPECT_TRUE(logHas("[RecognitionBoost] pending expired"));
    EXPECT_FALSE(logHas("[RecognitionBoost] editor"));

    settings->set("recognitionBoostEnabled", false);
    // With the switch off, begin itself holds nothing, so no later finish has a revision to learn
    // from.
    revisions.begin("让克劳德");
    EXPECT_FALSE(revisions.pending());
}

}  // namespace
}  // namespace kh
