// The self-test program run as a subprocess (argv only) against the stand-in runtime: its
// three-way output, its exit statuses and what it feeds the two-pass bridge.

#include "asr/local/local_test_support.h"
#include "base/process_runner.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using test::CallLog;
using test::ModelFolders;

// Each run is a separate process, so settings go in through the environment and results come back
// as the exit code, the captured output and the call log. GoogleTest builds a new fixture for each
// test, so models, log and work folder start fresh there, but several runs within one test share
// them.
struct LocalTpassSmoke : ::testing::Test {
    ModelFolders models;
    CallLog calls;
    test::TempDir work;

    // Entries in extra are applied after the defaults, so a key given there replaces the default
    // of the same name.
    ProcessResult runSmoke(std::map<std::string, std::optional<std::string>> extra) {
        ProcessOptions o;
        o.timeout = std::chrono::seconds(60);
        o.environment = {{"KLH_TPASS_SMOKE", ""},
                         {"KLH_TPASS_MODEL_DIR", models.offline()},
                         {"KLH_TPASS_ONLINE_DIR", models.online()},
                         {"KLH_TPASS_VAD_DIR", models.vad()},
                         {"KLH_TPASS_PUNC_DIR", models.punc()},
                         {"KLH_TPASS_WAV", (work.path() / "t.wav").string()},
                         {"KLH_TPASS_HOTWORDS", std::nullopt},
                         {"KLH_TPASS_ROUNDS", std::nullopt},
                         {"KH_FUNASR_RUNTIME", test::standinLibrary().string()},
                         {"KH_FUNASR_CALL_LOG", calls.path().string()}};
        for (auto& [k, v] : extra)
            o.environment[k] = v;
        return runProcess({test::smokeProgram().string()}, o);
    }
    void writeWav(const std::string& wav) { test::writeFile(work.path() / "t.wav", wav); }
    // Searching resumes one byte after each hit, so overlapping matches count too.
    static std::size_t occurrences(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_F(LocalTpassSmoke, SpokenSentenceRunPrintsTheThreeTextsAndExitsZero) {
    const auto wav = test::espeakWav("请帮我打开终端");
    if (!wav) GTEST_SKIP() << "espeak-ng or sox missing";
    writeWav(*wav);
    // The transcript is keyed by the recording's samples, so it has to be stored before the run
    // and from the same WAV the program reads.
    models.addTranscript(test::transcriptKey(test::wavSamples(*wav)), "请帮我打开终端。");
    const auto r = runSmoke({{"KLH_TPASS_HOTWORDS", "终端 20,Claude 10"}});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Compared as a prefix, which also fixes the order: the folders, then init OK, then the
    // hotwords, with the comma of the setting shown as a bar.
    const std::string expectedHead = "[tpass-smoke] init\n  model=" + models.offline() +
                                     "\n  online=" + models.online() + "\n  vad=" + models.vad() +
                                     "\n  punc=" + models.punc() +
                                     "\n[tpass-smoke] init OK\n[tpass-smoke] hotwords: 终端 20 | Claude 10\n";
    EXPECT_EQ(r.err.substr(0, expectedHead.size()), expectedHead);
    EXPECT_NE(r.err.find("② tpass 最终定稿(2pass offline):\n   请帮我打开终端。\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("③ 离线整段 SeACo(非流式路径):\n   请帮我打开终端。\n"), std::string::npos);
    EXPECT_NE(
        r.err.find("\n========== 本地 ASR 三方对比 ==========\n① tpass 在线累积(流式实时显示的):\n   一二"),
        std::string::npos);
    // 44 is the byte length of the expected tail: 3 for the full stop in UTF-8, a newline, 39
    // equals signs and a last newline.
    EXPECT_EQ(r.err.substr(r.err.size() - 44), "。\n=======================================\n");
    EXPECT_EQ(occurrences(r.err, "[round"), 0u);
    // The comma-separated setting reaches the runtime with one hotword per line.
    EXPECT_EQ(calls.calls("CompileHotwordEmbedding").at(0)["text"], "终端 20\nClaude 10");
    EXPECT_EQ(calls.calls("CompileHotwordEmbedding").at(1)["text"], "");  // the offline pass runs without
    EXPECT_TRUE(r.out.empty());
}

TEST_F(LocalTpassSmoke, ExitStatusesForNoRecogniserAndNoRecording) {
    // The recording is valid here, so the first two failures can only come from the model folder
    // or the runtime library.
    writeWav(test::makeWav(test::tone(100)));
    auto r = runSmoke({{"KLH_TPASS_MODEL_DIR", (work.path() / "missing").string()}});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("[tpass-smoke] init FAILED (nil ctx)\n"), std::string::npos);
    // A missing model folder is refused before the runtime is asked to load anything. This is
    // checked before later runs use the same log.
    EXPECT_EQ(calls.count("FunOfflineInit"), 0u);

    r = runSmoke({{"KH_FUNASR_RUNTIME", (work.path() / "none.so").string()}});
    EXPECT_EQ(r.exitCode, 2);

    const auto missing = (work.path() / "absent.wav").string();
    // Models and runtime are back at their working defaults, so status 3 belongs to the recording
    // alone.
    r = runSmoke({{"KLH_TPASS_WAV", missing}});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("[tpass-smoke] wav read FAILED: " + missing + "\n"), std::string::npos);
    // As long as a plain WAV header but with none of its markers, so the content has to be
    // rejected, not just the length.
    writeWav(std::string(44, 'x'));
    EXPECT_EQ(runSmoke({}).exitCode, 3);

    // An offline recogniser that cannot load still ends with 0.
    writeWav(test::makeWav(test::tone(100)));
    // The marker file stays in the model folder for the rest of the test, so this case comes last.
    test::writeFile(std::filesystem::path(models.offline()) / "standin-fail-offline", "");
    r = runSmoke({});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("③ 离线整段 SeACo(非流式路径):\n   <seaco init 失败>\n"), std::string::npos)
        << r.err;
}

TEST_F(LocalTpassSmoke, RoundsChunksAndResets) {
    struct Case {
        std::optional<std::string> rounds;
        int expectedRounds;
    };
    // 6401 samples of 2 bytes make 12802 bytes, which are fed as 6400, 6400 and 2, leaving a last
    // chunk of a single sample.
    writeWav(test::makeWav(test::tone(6401)));
    // Text that is no number, zero and an unset variable all fall back to one round.
    const Case cases[] = {{"abc", 1}, {"0", 1}, {"1", 1}, {std::nullopt, 1}, {"3", 3}};
    for (const auto& c : cases) {
        // A log for each case keeps the feeds of earlier cases out of the counts.
        CallLog log;
        auto r = runSmoke({{"KLH_TPASS_ROUNDS", c.rounds}, {"KH_FUNASR_CALL_LOG", log.path().string()}});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // With several rounds each prints a partial and a final line, so 3 rounds give 6 matches;
        // a single round prints none.
        EXPECT_EQ(occurrences(r.err, "[round "), c.expectedRounds > 1 ? 2u * c.expectedRounds : 0u);
        const auto feeds = log.calls("FunTpassInferBuffer");
        ASSERT_EQ(feeds.size(), 3u * c.expectedRounds);
        // Round r owns feeds 3r to 3r+2, and the final flag belongs on the last of them, in every
        // round.
        for (int round = 0; round < c.expectedRounds; ++round) {
            EXPECT_EQ(feeds[3 * round]["bytes"], 6400);
            EXPECT_EQ(feeds[3 * round + 1]["final"], 0);
            EXPECT_EQ(feeds[3 * round + 2]["bytes"], 2);
            EXPECT_EQ(feeds[3 * round + 2]["final"], 1);
        }
        // Resets between rounds renew the online state; the free at the end releases the last.
        EXPECT_EQ(log.count("FunTpassOnlineInit"), static_cast<std::size_t>(c.expectedRounds));
    }
    const auto r = runSmoke({{"KLH_TPASS_ROUNDS", "3"}});
    EXPECT_NE(r.err.find("[round 2/3] partial: 一二\n[round 2/3] final:   〔未收录音频 "), std::string::npos)
        << r.err;
}

TEST_F(LocalTpassSmoke, ExactChunksAndAnExtraChunkBeforeTheData) {
    // 6400 samples are 12800 bytes, exactly two chunks, so the final flag must sit on the second
    // full chunk with no empty feed after it.
    writeWav(test::makeWav(test::tone(6400)));
    auto r = runSmoke({});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("[tpass-smoke] dataOff=44 samples=6400 (0.4s)\n"), std::string::npos);
    // Read before the second run, while the fixture's log holds only the first one.
    auto feeds = calls.calls("FunTpassInferBuffer");
    ASSERT_EQ(feeds.size(), 2u);
    EXPECT_EQ(feeds[1]["final"], 1);
    EXPECT_EQ(feeds[1]["bytes"], 6400);

    std::string wav = test::makeWav(test::tone(10));
    // The LIST chunk goes in after the 12-byte RIFF header and the 24-byte format chunk. It takes
    // 14 bytes: name 4, size 4, "hello" 5 and one pad byte for the odd size, which moves the
    // samples from 44 to 58. The explicit length keeps the embedded zero bytes.
    wav.insert(36, std::string("LIST\x05\x00\x00\x00hello\x00", 14));
    writeWav(wav);
    r = runSmoke({});
    EXPECT_NE(r.err.find("[tpass-smoke] dataOff=58 samples=10 (0.0s)\n"), std::string::npos) << r.err;
}

TEST_F(LocalTpassSmoke, LauncherRunsTheProgramAsASubprocessOnlyWhenAsked) {
    const auto probe = (test::smokeProgram().parent_path() / "kh_smoke_launch_probe").string();
    ProcessOptions o;
    o.environment = {{"KLH_TPASS_SMOKE", std::nullopt}};
    auto r = runProcess({probe}, o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "application starts\n");

    const auto missing = (work.path() / "absent.wav").string();
    // The absent recording makes the smoke program end with 3, a status the launcher must pass on
    // unchanged.
    o.environment = {{"KLH_TPASS_SMOKE", "1"},
                     {"KLH_TPASS_MODEL_DIR", models.offline()},
                     {"KLH_TPASS_ONLINE_DIR", models.online()},
                     {"KLH_TPASS_VAD_DIR", models.vad()},
                     {"KLH_TPASS_PUNC_DIR", models.punc()},
                     {"KLH_TPASS_WAV", missing},
                     {"KH_FUNASR_RUNTIME", test::standinLibrary().string()}};
    r = runProcess({probe}, o);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");  // the application never starts
    EXPECT_NE(r.err.find("[tpass-smoke] init OK\n"), std::string::npos);
    EXPECT_NE(r.err.find("[tpass-smoke] wav read FAILED: " + missing), std::string::npos);
}

}  // namespace
}  // namespace kh
