#pragma once
// The outside crash and error reporting service. Without a DSN the reporter is off. A report
// carries only what the caller put in it: the reporter adds no host name, user or address.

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

// One captured error with its scope: the error object (domain, code, a short description and the
// name of the error's type) plus the scope's tags and extra values.
struct ErrorReport {
    std::string domain;
    int code = 0;
    std::string message;    // the error's description as sent (a short kind, never user text)
    std::string errorType;  // the name of the error's own type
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
