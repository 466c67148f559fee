// Launches the real kestreliahost binary headless, without a display, and checks the snapshot
// switch: a PNG of the main window with the report line on standard output, then a clean exit.

#include "base/atomic_file.h"
#include "base/process_runner.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <QColor>
#include <QImage>

#include <chrono>

namespace kh {
namespace {

const std::string kBinary = std::string(KH_BINARY_DIR) + "/src/app/kestreliahost";

ProcessResult runHeadless(std::vector<std::string> extra, const std::string& lang = "C.UTF-8") {
    std::vector<std::string> argv{kBinary, "--ui-test-headless", "--ui-test-snapshot-delay=0.2"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ProcessOptions options;
    // A generous bound: the binary under the sanitiser, on a loaded machine, starts slowly.
    options.timeout = std::chrono::seconds(180);
    options.environment = {{"DISPLAY", std::nullopt},         {"WAYLAND_DISPLAY", std::nullopt},
                           {"QT_QPA_PLATFORM", std::nullopt}, {"LANG", lang},
                           {"LC_ALL", std::nullopt},          {"LANGUAGE", std::nullopt}};
    return runProcess(argv, options);
}

// Share of pixels clearly darker than the light background: text was drawn.
double darkShare(const QImage& image) {
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)).lightness() < 128) ++dark;
    return static_cast<double>(dark) / (image.width() * image.height());
}

class SnapshotTest : public ::testing::Test {
protected:
    test::TempHome home;
};

TEST_F(SnapshotTest, WritesAPngOfTheMainWindowAndQuits) {
    const std::string path = home.file("shot.png").string();
    const ProcessResult r = runHeadless({"--ui-test-snapshot=" + path});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("[ui-test-snapshot] written -> " + path + "\n"), std::string::npos) << r.out;
    EXPECT_NE(
        r.err.find("[ui-test] HEADLESS mode — skipping all TCC-protected init (audio / BLE / notif / ax). "
                   "forcedInitialTabTag=nil"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[ui-test] skipped UNUserNotificationCenter.requestAuthorization — headless"),
              std::string::npos);

    const auto bytes = readWholeFile(path);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_GT(bytes->size(), 8u);
    EXPECT_EQ(bytes->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    QImage image;
    ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()),
                                   static_cast<int>(bytes->size()), "PNG"));
    // A fresh home: the window holds the first-run wizard in its first-run form.
    EXPECT_EQ(image.width(), 960);
    EXPECT_EQ(image.height(), 640);
    EXPECT_GT(darkShare(image), 0.001);
}

TEST_F(SnapshotTest, ForcedTabIsReportedInTheHeadlessLine) {
    const std::string path = home.file("tab.png").string();
    const ProcessResult r = runHeadless({"--ui-test-tab=settings", "--ui-test-snapshot=" + path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("forcedInitialTabTag=4"), std::string::npos) << r.err;
}

TEST_F(SnapshotTest, UnwritablePathReportsFailureAndExitsNonZero) {
    const std::string path = home.file("missing-folder/shot.png").string();
    const ProcessResult r = runHeadless({"--ui-test-snapshot=" + path});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("[ui-test-snapshot] FAILED -> " + path), std::string::npos) << r.out;
    EXPECT_FALSE(readWholeFile(path).has_value());
}

}  // namespace
}  // namespace kh
