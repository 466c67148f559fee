// The kh-devsim developer tool as a process: a WAV made here, played with faults, the stream lines
// it prints and the WAV images it writes.

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/process_runner.h"
#include "device/protocol/wav.h"
#include "support/temp_home.h"

namespace kh {
namespace {

const std::string kTool = std::string(KH_BINARY_DIR) + "/tools/devsim/kh-devsim";

TEST(DevsimTool, PlaysAWavWithFaultsAndWritesTheStreams) {
    test::TempDir dir;
    // 40 packets of 480 samples, so the button change at packet 20 splits the recording in half.
    std::vector<std::int16_t> pcm(480 * 40);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>((i * 53) % 6000 - 3000);
    const auto wav = createWAV(pcm);
    const auto in = dir.path() / "in.wav";
    ASSERT_TRUE(
        writeFileAtomically(in, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size())).ok);

    const auto r = runProcess(
        {kTool, "--drop", "3", "--change-button", "20:2", "--out-dir", dir.path().string(), in.string()});
    ASSERT_TRUE(r.ok()) << r.err;
    // The first stream has packets 0 to 19 without packet 3, so 19 * 480 = 9120 samples; the
    // second has the other 20, or 9600.
    EXPECT_EQ(r.out,
              "stream 0 button=1 packets=19 lost=1 outOfOrder=0 samples=9120 ready\n"
              "stream 1 button=2 packets=20 lost=0 outOfOrder=0 samples=9600 ready\n");
    const auto second = readWholeFile(dir.path() / "stream-1.wav");
    ASSERT_TRUE(second);
    // A 44-byte header and two bytes per sample make 19,244 bytes.
    EXPECT_EQ(second->size(), 44u + 2 * 9600);

    // The value lacks the colon form, so the tool must exit with 1 and name the option at fault.
    const auto bad = runProcess({kTool, "--seq", "x", in.string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("expected I:VALUE for --seq"), std::string::npos);
    // This path does not exist, so it checks an unreadable input rather than a malformed WAV.
    const auto notWav = runProcess({kTool, (dir.path() / "stream-1.wav").string() + ".missing"});
    EXPECT_EQ(notWav.exitCode, 1);
}

}  // namespace
}  // namespace kh
