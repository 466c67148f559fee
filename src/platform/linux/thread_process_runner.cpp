// The base process runner off the calling thread; the awaiting coroutine resumes on its own thread.

#include "platform/async_process_runner.h"

namespace kh {
namespace {

class ThreadProcessRunner final : public ProcessRunner {
public:
    QCoro::Task<ProcessResult> run(std::vector<std::string> argv, ProcessOptions options) override {
        co_return co_await runProcessAsync(std::move(argv), std::move(options));
    }

    std::optional<std::string> findExecutable(const std::string& name) override {
        return kh::findExecutable(name);
    }
};

}  // namespace

std::unique_ptr<ProcessRunner> makeProcessRunner() {
    return std::make_unique<ThreadProcessRunner>();
}

}  // namespace kh
