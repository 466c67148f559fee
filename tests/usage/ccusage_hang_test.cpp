// A usage tool that never ends is killed at the production limit of 30 s, with its process group,
// and the fetch reports the time-out. Slow on purpose: the limit is the real one.

#include "usage/local_ai_usage_service.h"

#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CcusageHangTest, HangingToolIsKilledAtThirtySeconds) {
    test::TempDir dir;
    const fs::path tool = dir.path() / "ccusage";
    const fs::path pidFile = dir.path() / "child.pid";
    {
        std::ofstream out(tool);
        out << "#!/bin/sh\necho '{\"daily\":[]}'\nsleep 600 &\necho $! > '" << pidFile.string()
            << "'\nwait\n";
    }
    fs::permissions(tool, fs::perms::owner_all);
    const auto started = std::chrono::steady_clock::now();
    const auto result =
        test::runTask(LocalAIUsageService(tool.string()).fetch(30, std::chrono::system_clock::now()));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, LocalAIUsageError::Kind::helperTimedOut);
    EXPECT_EQ(result.error->message(), "读取本地 AI 用量超时，请稍后重试。");
    EXPECT_GE(took, 30s);
    EXPECT_LT(took, 90s);

    // The tool's own child went with it (a zombie waiting for its reaper counts as gone).
    std::string pid;
    std::ifstream(pidFile) >> pid;
    ASSERT_FALSE(pid.empty());
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string p, comm, state;
        gone = !(stat >> p >> comm >> state) || state == "Z";
        if (!gone) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace kh
