// "--help" and "--version" through the real binaries, the `kestreliahost` command and the
// application program it runs: each prints its answer and ends with status 0 without starting
// anything (no display needed, nothing written in the home folder, no instance), even where the
// application could start (offscreen) and whatever other switch comes with it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "support/temp_home.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct InfoCase {
    const char* name;
    std::vector<std::string> arguments;
    bool help;  // else the version
};

class InfoSwitches : public ::testing::TestWithParam<std::tuple<const char*, InfoCase>> {};

// Everything below the home folder, relative to it.
std::vector<std::string> filesBelow(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(entry.path(), root).string());
    return out;
}

TEST_P(InfoSwitches, PrintAndEndWithoutStartingAnything) {
    const auto& [program, c] = GetParam();
    test::TempHome home;
    const std::vector<std::string> before = filesBelow(home.path());
    std::vector<std::string> argv = {std::string(KH_BINARY_DIR) + "/src/app/" + program};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ProcessOptions options;
    options.timeout = 20s;
    options.environment = {
        {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "offscreen"}};
    const ProcessResult r = runProcess(argv, options);

    EXPECT_TRUE(r.ok()) << "exit " << r.exitCode << (r.timedOut ? " (still running)" : "") << "\n" << r.err;
    EXPECT_EQ(r.err, "");
    if (c.help) {
        EXPECT_TRUE(r.out.starts_with("Usage: kestreliahost ")) << r.out;
        for (const char* option : {"--toggle-recording", "--help", "--version"})
            EXPECT_NE(r.out.find(std::string("\n  ") + option + " "), std::string::npos) << option << "\n"
                                                                                         << r.out;
    } else {
        EXPECT_EQ(r.out, "kestreliahost " KH_APP_VERSION "\n");
    }
    EXPECT_EQ(filesBelow(home.path()), before) << "something was started";
}

INSTANTIATE_TEST_SUITE_P(
    Binaries, InfoSwitches,
    ::testing::Combine(
        ::testing::Values("kestreliahost", "kestreliahost-app"),
        ::testing::Values(InfoCase{"help", {"--help"}, true}, InfoCase{"version", {"--version"}, false},
                          InfoCase{"helpWinsOverVersion", {"--version", "--help"}, true},
                          InfoCase{"versionWithHeadless", {"--ui-test-headless", "--version"}, false},
                          InfoCase{"helpWithToggle", {"--toggle-recording", "--help"}, true})),
    [](const auto& info) {
        std::string program = std::get<0>(info.param);
        for (char& ch : program)
            if (ch == '-') ch = '_';
        return program + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace kh
