// Crash reporting on Linux: no transport is built, so no report leaves the machine.

#include "base/debug_log.h"
#include "platform/crash_reporter.h"

namespace kh {
namespace {

class OffCrashReporter final : public CrashReporter {
public:
    void start(const CrashReporterConfig& config) override {
        if (!config.dsn.empty())
            debugLog("[Crash] no crash-report transport on this platform; reports are dropped");
    }
    bool isStarted() const override { return false; }
    void captureError(const ErrorReport&) override {}
};

}  // namespace

std::unique_ptr<CrashReporter> makeCrashReporter() {
    return std::make_unique<OffCrashReporter>();
}

}  // namespace kh
