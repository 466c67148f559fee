#pragma once
// The outside crash and error reporting service. Without a DSN the reporter is off.

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace kh {

struct CrashReporterConfig {
    std::string dsn;  // empty = off
    std::string environment;
    double tracesSampleRate = 0.0;
};

struct ErrorReport {
    std::string domain;
    int code = 0;
    std::string message;
    std::map<std::string, std::string> tags;
    nlohmann::json extra = nlohmann::json::object();
};

class CrashReporter {
public:
    virtual ~CrashReporter() = default;
    virtual void start(const CrashReporterConfig& config) = 0;
    virtual bool isStarted() const = 0;
    virtual void captureError(const ErrorReport& report) = 0;
};

std::unique_ptr<CrashReporter> makeCrashReporter();  // linux/ adapter

}  // namespace kh
