// The base process runner on a worker thread; the awaiting coroutine resumes on its own thread.

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <thread>

#include "platform/process_runner.h"

namespace kh {
namespace {

class RunOnWorker {
public:
    RunOnWorker(std::vector<std::string> argv, ProcessOptions options)
        : argv_(std::move(argv)), options_(std::move(options)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle) {
        // A QObject of the calling thread receives the queued resumption. The worker owns its
        // inputs and shares the result, so it never touches the coroutine frame itself.
        auto* home = new QObject;
        std::thread([argv = std::move(argv_), options = std::move(options_), result = result_, handle, home] {
            *result = runProcess(argv, options);
            QMetaObject::invokeMethod(
                home,
                [handle, home] {
                    home->deleteLater();
                    handle.resume();
                },
                Qt::QueuedConnection);
        }).detach();
    }

    ProcessResult await_resume() { return std::move(*result_); }

private:
    std::vector<std::string> argv_;
    ProcessOptions options_;
    std::shared_ptr<ProcessResult> result_ = std::make_shared<ProcessResult>();
};

class ThreadProcessRunner final : public ProcessRunner {
public:
    QCoro::Task<ProcessResult> run(std::vector<std::string> argv, ProcessOptions options) override {
        co_return co_await RunOnWorker(std::move(argv), std::move(options));
    }

    std::optional<std::string> findExecutable(const std::string& name) override { return kh::findExecutable(name); }
};

}  // namespace

std::unique_ptr<ProcessRunner> makeThreadProcessRunner() { return std::make_unique<ThreadProcessRunner>(); }

}  // namespace kh
