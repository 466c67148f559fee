#pragma once
// Scripted program runs: answers by program name (argv[0]) or by a handler; records every call.

#include <functional>
#include <map>

#include "platform/async_process_runner.h"

namespace kh {

class FakeProcessRunner final : public ProcessRunner {
public:
    struct Call {
        std::vector<std::string> argv;
        ProcessOptions options;
    };
    std::vector<Call> calls;
    std::map<std::string, ProcessResult> resultsByProgram;                  // key: argv[0]
    std::function<ProcessResult(const std::vector<std::string>&)> handler;  // wins when set
    std::map<std::string, std::string> executables;                         // findExecutable answers

    static ProcessResult exited(int code, std::string out = {}, std::string err = {}) {
        ProcessResult r;
        r.started = true;
        r.exitCode = code;
        r.out = std::move(out);
        r.err = std::move(err);
        return r;
    }

    QCoro::Task<ProcessResult> run(std::vector<std::string> argv, ProcessOptions options) override {
        calls.push_back({argv, options});
        if (handler) co_return handler(argv);
        if (!argv.empty()) {
            if (auto it = resultsByProgram.find(argv.front()); it != resultsByProgram.end()) {
                // A copy: co_return of a non-const lvalue moves it out of the map.
                ProcessResult result = it->second;
                co_return result;
            }
        }
        ProcessResult notFound;
        notFound.error = "no such program";
        co_return notFound;
    }

    std::optional<std::string> findExecutable(const std::string& name) override {
        auto it = executables.find(name);
        return it == executables.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

}  // namespace kh
