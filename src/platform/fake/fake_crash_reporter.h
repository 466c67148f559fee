#pragma once
// Recording double of the crash-report client. Like the real one, it records nothing without a key.

#include <vector>

#include "platform/crash_reporter.h"

namespace kh {

class FakeCrashReporter final : public CrashReporter {
public:
    CrashReporterConfig config;
    bool started = false;
    std::vector<ErrorReport> reports;

    void start(const CrashReporterConfig& c) override {
        config = c;
        started = !c.dsn.empty();
    }
    bool isStarted() const override { return started; }
    void captureError(const ErrorReport& report) override {
        if (started) reports.push_back(report);
    }
};

}  // namespace kh
