// kh-textnorm run as a real process: help, the bound on one line, and the lines before a long one.

#include "base/process_runner.h"

#include <gtest/gtest.h>

#include <string>

namespace kh {
namespace {

// KH_TEXTNORM_TOOL names the program to run, so it has to come first in the argument list. The
// timeout of 60 seconds keeps a hanging tool from blocking the test run.
ProcessResult runTool(std::vector<std::string> args, std::string input) {
    args.insert(args.begin(), KH_TEXTNORM_TOOL);
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    options.stdinData = std::move(input);
    return runProcess(args, options);
}

TEST(TextnormToolTest, HelpExitsZeroAndStatesTheLineLimit) {
    for (const char* flag : {"--help", "-h"}) {
        const ProcessResult r = runTool({flag}, "");
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(r.exitCode, 0) << flag;
        EXPECT_NE(r.out.find("usage: kh-textnorm"), std::string::npos);
        EXPECT_NE(r.out.find("at most 1048576 bytes"), std::string::npos) << r.out;
    }
}

TEST(TextnormToolTest, UnknownOptionFails) {
    const ProcessResult r = runTool({"--frobnicate"}, "");
    // An unknown option exits with 2, whereas a line that is too long exits with 1.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("unknown option"), std::string::npos);
}

TEST(TextnormToolTest, ProcessesLinesUpToTheLimit) {
    // Exactly 1048576 bytes without the newline, the largest length accepted. The last line has no
    // newline in the input but gets one in the output.
    const std::string longest(1u << 20, 'a');
    const ProcessResult r = runTool({"--itn"}, "三百五十\n" + longest + "\n一共三百");
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(r.out, "350\n" + longest + "\n一共300\n");
}

TEST(TextnormToolTest, ALongerLineStopsWithAnError) {
    const std::string tooLong((1u << 20) + 1, '7');
    const ProcessResult r = runTool({"--itn"}, "三百五十\n" + tooLong + "\n三百五十\n");
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "350\n");  // the line before it was written, nothing after it
    EXPECT_NE(r.err.find("line 2 is longer than 1048576 bytes"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kh
