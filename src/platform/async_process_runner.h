#pragma once
// Outside programs for coroutines: the blocking base runner (argv only, process-group time-out,
// output cap) run on a worker thread and awaited, so the caller's thread never blocks.

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process_runner.h"

namespace kh {

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Resumes on the calling thread once the program has ended (or failed to start / timed out).
    virtual QCoro::Task<ProcessResult> run(std::vector<std::string> argv, ProcessOptions options = {}) = 0;
    virtual std::optional<std::string> findExecutable(const std::string& name) = 0;
};

std::unique_ptr<ProcessRunner> makeProcessRunner();  // linux/ adapter

}  // namespace kh
