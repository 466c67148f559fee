#pragma once
// Diagnostics reporting: a failure worth a report is described as a DiagnosticEvent and handed to
// the crash-reporting client. Every map of tags or context passes a fixed allow-list of 33 keys
// (compared exactly: "Device_UUID" is not "device_uuid"), and an error is described only by its
// kind, the name of its type and a numeric code, never by its text. Pure functions, any thread.

#include "platform/crash_reporter.h"

#include <nlohmann/json.hpp>

#include <array>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

enum class DiagnosticComponent { asr, modelDownload, localEngine, ble, inputRouting, hookSocket, approval };
enum class DiagnosticSeverity { breadcrumb, warning, error };

std::string rawValue(DiagnosticComponent component);
std::string rawValue(DiagnosticSeverity severity);
// For tests: the component a raw value names.
std::optional<DiagnosticComponent> diagnosticComponentFromRaw(std::string_view text);

struct DiagnosticEvent {
    DiagnosticComponent component = DiagnosticComponent::asr;
    std::string operation;  // a short verb, e.g. "recognize"
    DiagnosticSeverity severity = DiagnosticSeverity::error;
    std::string message;       // a fixed English summary, e.g. "ASR recognition failed"
    std::exception_ptr error;  // optional
    std::map<std::string, std::string> tags;
    nlohmann::json context = nlohmann::json::object();  // values: Boolean, integer or text
};

struct DiagnosticPrivacy {
    static const std::array<std::string_view, 33>& allowedKeys();
    static bool isAllowed(std::string_view key);
    // The entries whose key is on the list, values unchanged.
    static std::map<std::string, std::string> sanitize(const std::map<std::string, std::string>& tags);
    static nlohmann::json sanitize(const nlohmann::json& context);
};

struct DiagnosticsReporter {
    static constexpr const char* errorDomain = "KestreliaHost.Diagnostics";

    // The short kind of an error ("timeout", "modelNotReady", …; other errors: their type name).
    static std::string errorKind(const std::exception_ptr& error);
    // For tests: 1001..1007 for the cloud recogniser, 2001..2004 for the local one, 9000 for anything else.
    static int errorCode(const std::exception_ptr& error);
    // For tests: the unqualified name of the error's own type ("ASRError", "runtime_error").
    static std::string errorTypeName(const std::exception_ptr& error);
    // The machine's model name (the firmware's product name on Linux); empty when unknown.
    static std::string hardwareModel();
    // The extra values for the client: the sanitised context with the event's component,
    // operation, severity and message, and, with an error, its type and kind in place of any text.
    static nlohmann::json crashReportContext(const DiagnosticEvent& event);
    // The error object for the client: domain, code, the kind as its description and the type name.
    static ErrorReport sanitizedError(const std::exception_ptr& error);
    // Sanitised tags, the extra values and the sanitised error, as one report.
    static ErrorReport report(const DiagnosticEvent& event);
    // Hands the report of `event` to `reporter`.
    static void send(CrashReporter& reporter, const DiagnosticEvent& event);
};

}  // namespace kh
