// The legacy device page on a private Xvfb display with openbox: the probe (a child process on
// that display) shows the page over the simulated devices and sends real X key events.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/process_runner.h"
#include "support/xvfb_display.h"

namespace kh {
namespace {

TEST(LegacyX11Test, RecordShortcutAndSignalClasses) {
    if (!test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb or openbox is not installed";
    test::XvfbDisplay x;
    ASSERT_TRUE(x.ok()) << x.error();
    ProcessOptions options;
    options.timeout = std::chrono::seconds(90);
    options.environment = {{"DISPLAY", x.display()},
                           {"QT_QPA_PLATFORM", "xcb"},
                           {"QT_QUICK_BACKEND", "software"},
                           {"QT_XCB_GL_INTEGRATION", "none"},
                           {"WAYLAND_DISPLAY", std::nullopt}};
    const ProcessResult r =
        runProcess({std::string(KH_BINARY_DIR) + "/tests/ui/device/kh_device_legacy_x11_probe",
                    std::string(KH_BINARY_DIR) + "/device-shots/legacy-x11.png"},
                   options);
    ASSERT_TRUE(r.started) << r.error;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::map<std::string, std::string> said;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            said[line.substr(0, eq)] = line.substr(eq + 1);

    EXPECT_EQ(said["window-active"], "1");
    EXPECT_EQ(said["toggles-idle"], "1");
    EXPECT_EQ(said["toggles-processing"], "1") << "Ctrl+Shift+R must do nothing while processing";
    EXPECT_EQ(said["row0"], "-70 dBm|wifi");
    EXPECT_EQ(said["row1"], "-71 dBm|wifi.exclamationmark");
    EXPECT_EQ(said["row2"], "-50 dBm|wifi");
    EXPECT_EQ(said["row3"], "-- dBm|wifi.slash");
    EXPECT_EQ(said["action"], "发现 4 台设备");
}

}  // namespace
}  // namespace kh
