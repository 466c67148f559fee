// A download process killed with SIGKILL mid-transfer, then started again: the second run asks
// only for the missing bytes (a Range request from where the first stopped) and the file in
// place has the manifest's digest.

#include "asr/models/model_files.h"
#include "model_host.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QTest>

namespace kh {
namespace {

namespace fs = std::filesystem;

// The kill has to land in the middle of the file: after the first run has stored something and
// before it has everything. The checks after the kill confirm that window before the second run is
// judged.
TEST(ModelDownloadKill, AKilledDownloadResumesAndEndsWithTheRightDigest) {
    test::TempDir dir;
    test::ModelHost host(dir.path() / "host");
    ASSERT_TRUE(host.started());
    // 6 MiB at 1 MiB/s takes about six seconds, and the kill comes after the first MiB, so about
    // five seconds of transfer are left as margin.
    const std::string bytes = test::modelBytes(6u << 20, 7);
    ModelManifest manifest{"seaco-paraformer-zh-2024-2",
                           {host.publish("/files/model_quant.onnx", "model_quant.onnx", bytes)}};
    host.publishManifest(manifest);
    host.setControl(R"({"throttle": 1048576})");  // 1 MiB/s: slow enough to kill mid-file

    const fs::path models = dir.path() / "models";
    const fs::path final = models / "seaco-paraformer-zh-2024-2" / "model_quant.onnx";
    const fs::path piece = fs::path(final.string() + ".tmp.next.part");
    const QStringList args{QString::fromStdString(models.string()),
                           QString::fromStdString(host.url("/models-seaco/manifest.json"))};
    QProcess first;
    first.start(QStringLiteral(KH_BINARY_DIR "/tests/asr/models/model_fetch_probe"), args);
    ASSERT_TRUE(first.waitForStarted());
    // The outcome is only stored here, so that the process is killed and reaped even when the wait
    // times out. A file that does not exist yet counts as size 0.
    const bool partway =
        QTest::qWaitFor([&] { return model_files::regularFileSize(piece).value_or(0) >= (1 << 20); }, 60'000);
    first.kill();  // SIGKILL
    first.waitForFinished();
    ASSERT_TRUE(partway);
    EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(fs::exists(final));
    // Measured after the process has ended, so the size can no longer grow and is the exact offset
    // the second run must ask for.
    const std::int64_t kept = model_files::regularFileSize(piece).value_or(0);
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, static_cast<std::int64_t>(bytes.size()));

    // Lifts the throttle and forgets the first run's requests, so the count below covers the
    // second run alone.
    host.setControl("{}");
    host.clearRequests();
    QProcess second;
    second.start(QStringLiteral(KH_BINARY_DIR "/tests/asr/models/model_fetch_probe"), args);
    ASSERT_TRUE(second.waitForFinished(60'000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardOutput().toStdString()
                                    << second.readAllStandardError().toStdString();
    const auto requests = host.requests();
    // The manifest comes first, then the file. With 1,048,576 bytes kept, the second entry ends in
    // "bytes=1048576-".
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], "/files/model_quant.onnx bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(model_files::sha256OfFile(final), manifest.files[0].sha256);
    EXPECT_FALSE(fs::exists(piece));
    EXPECT_FALSE(fs::exists(final.string() + ".tmp"));
}

}  // namespace
}  // namespace kh
