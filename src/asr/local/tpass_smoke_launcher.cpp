/*
 * Hands the self-test to a child process and ends this process with a status drawn from it;
 * control returns to the caller only when the test was not asked for. The child's output is
 * collected by the runner and printed after the run.
 */
#include "asr/local/tpass_smoke.h"

#include "base/path_ops.h"
#include "base/process_runner.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace kh {

namespace {

std::optional<std::string> smokeProgram() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link to this executable cannot be read, only the search by name is left.
    if (!ec) {
        const auto beside = self.parent_path() / kTpassSmokeProgram;
        if (isExecutableByUs(beside)) return beside.string();
    }
    return findExecutable(kTpassSmokeProgram);
}

}  // namespace

void runTpassSmokeIfRequested() {
    // Presence counts, not the value: a setting of 0 starts the test too.
    if (!std::getenv("KLH_TPASS_SMOKE")) return;
    const auto program = smokeProgram();
    if (!program) {
        std::cerr << "[tpass-smoke] " << kTpassSmokeProgram << " not found" << std::endl;
        std::exit(2);
    }
    ProcessOptions options;
    options.timeout = std::chrono::minutes(30);  // model loading and many rounds can be slow
    const ProcessResult result = runProcess({*program}, options);
    std::cout << result.out << std::flush;
    std::cerr << result.err << std::flush;
    if (!result.started) {
        std::cerr << "[tpass-smoke] " << result.error << std::endl;
        std::exit(2);
    }
    // A run ended by a signal or by the timeout gives 1 instead of the child's exit code.
    std::exit(result.termSignal == 0 && !result.timedOut ? result.exitCode : 1);
}

}  // namespace kh
