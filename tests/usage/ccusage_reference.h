#pragma once
// The pinned report tools (tools/ccusage, installed by scripts/setup) as the reference for the
// in-process usage figures: their daily JSON report for a history folder, through the same helper
// script that brings both reports to one shape.

#include "base/process_runner.h"
#include "usage/local_ai_usage_service.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kh::test {

inline bool ccusageInstalled() {
    return findExecutable("node") &&
           std::filesystem::exists(KH_SOURCE_DIR "/tools/ccusage/node_modules/ccusage") &&
           std::filesystem::exists(KH_SOURCE_DIR "/tools/ccusage/node_modules/@ccusage/codex");
}

// `agent` "claude" or "codex", with the service's arguments; `home` holds ".claude" and ".codex".
inline std::string ccusageDaily(const std::string& agent, const std::filesystem::path& home,
                                const std::string& timeZone, const std::string& since) {
    std::vector<std::string> argv = {KH_SOURCE_DIR "/tools/ccusage/ccusage", agent, "daily", "--json"};
    if (agent == "claude") argv.push_back("--breakdown");
    for (const char* a : {"--offline", "--no-color", "--timezone"})
        argv.push_back(a);
    argv.push_back(timeZone);
    argv.push_back("--since");
    argv.push_back(since);
    ProcessOptions options;
    options.timeout = std::chrono::minutes(2);
    options.maxOutputBytes = 64u << 20;
    options.environment["CLAUDE_CONFIG_DIR"] = (home / ".claude").string();
    options.environment["CODEX_HOME"] = (home / ".codex").string();
    options.environment["HOME"] = home.string();
    const ProcessResult r = runProcess(argv, options);
    if (!r.ok()) return "ccusage failed: " + r.err + r.error;
    return r.out;
}

inline std::optional<std::vector<UsageDayRow>> ccusageRows(const std::string& agent,
                                                           const std::filesystem::path& home,
                                                           const std::string& timeZone,
                                                           const std::string& since) {
    return LocalAIUsageService::parseReport(ccusageDaily(agent, home, timeZone, since));
}

}  // namespace kh::test
