/*
 * Turns a DiagnosticEvent into the ErrorReport that send passes to the crash reporter. factsOf is
 * the one place that looks into an exception, and it takes out a kind, a code and a type name
 * without reading the text. report joins those facts with the event's tags and context, both
 * filtered through DiagnosticPrivacy, which looks at keys and not at values. The functions keep no
 * changing state, so they need no order of calls.
 */
#include "analytics/diagnostics.h"

#include "asr/asr_error.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <typeinfo>

namespace kh {

namespace {

// With no error all three keep their defaults: empty kind, code 0, empty type name.
struct ErrorFacts {
    std::string kind;
    int code = 0;
    std::string typeName;
};

// Cuts after the last "::" that stands before any template argument, so "app::Box<app::Item>"
// gives "Box<app::Item>" and not a piece of the argument. A name without "<" is searched from its
// end.
std::string unqualified(std::string name) {
    const std::size_t templateStart = std::min(name.find('<'), name.size());
    const std::size_t colons = name.rfind("::", templateStart);
    if (colons != std::string::npos) name.erase(0, colons + 2);
    return name;
}

std::string demangled(const std::type_info* type) {
    if (!type) return "unknown";
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, hence free as the deleter. If it fails, the
    // mangled name is used instead.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    return unqualified(status == 0 && name ? name.get() : type->name());
}

// The switch has no default, so a compiler that checks enum switches can point out a new kind
// without a code. Such a kind would get 9000, the code of errors of other types.
std::pair<std::string, int> asrFacts(ASRError::Kind kind) {
    switch (kind) {
        case ASRError::Kind::timeout:
            return {"timeout", 1001};
        case ASRError::Kind::serverError:
            return {"serverError", 1002};
        case ASRError::Kind::missingCredentials:
            return {"missingCredentials", 1003};
        case ASRError::Kind::invalidAudio:
            return {"invalidAudio", 1004};
        case ASRError::Kind::invalidURL:
            return {"invalidURL", 1005};
        case ASRError::Kind::unexpectedMessage:
            return {"unexpectedMessage", 1006};
        case ASRError::Kind::invalidCredentials:
            return {"invalidCredentials", 1007};
    }
    return {"ASRError", 9000};
}

// The range is apart from that of asrFacts, so the code tells the two invalidAudio kinds from each
// other: 1004 there, 2004 here.
std::pair<std::string, int> localFacts(FunASRSeacoError::Kind kind) {
    switch (kind) {
        case FunASRSeacoError::Kind::modelNotReady:
            return {"modelNotReady", 2001};
        case FunASRSeacoError::Kind::engineInitFailed:
            return {"engineInitFailed", 2002};
        case FunASRSeacoError::Kind::recognitionFailed:
            return {"recognitionFailed", 2003};
        case FunASRSeacoError::Kind::invalidAudio:
            return {"invalidAudio", 2004};
    }
    return {"FunASRSeacoError", 9000};
}

// An ASRError of kind timeout gives "timeout", 1001 and "ASRError"; a std::runtime_error gives
// "runtime_error" as both kind and type name, and 9000.
ErrorFacts factsOf(const std::exception_ptr& error) {
    ErrorFacts facts;
    if (!error) return facts;
    try {
        std::rethrow_exception(error);
    } catch (...) {
        // The current exception type can be asked for only inside a handler, which is why the
        // error is thrown and caught first. It is the type of the thrown object: a class derived
        // from ASRError keeps its own name here, while its kind comes from the ASRError branch
        // below.
        facts.typeName = demangled(abi::__cxa_current_exception_type());
        try {
            // Throws the same exception again so that the typed handlers can sort it; the last
            // handler keeps any other type from leaving the function.
            throw;
        } catch (const ASRError& e) {
            std::tie(facts.kind, facts.code) = asrFacts(e.kind());
        } catch (const FunASRSeacoError& e) {
            std::tie(facts.kind, facts.code) = localFacts(e.kind());
        } catch (...) {
            facts.kind = facts.typeName;
            facts.code = 9000;
        }
    }
    return facts;
}

}  // namespace

std::string rawValue(DiagnosticComponent component) {
    switch (component) {
        case DiagnosticComponent::asr:
            return "asr";
        case DiagnosticComponent::modelDownload:
            return "modelDownload";
        case DiagnosticComponent::localEngine:
            return "localEngine";
        case DiagnosticComponent::ble:
            return "ble";
        case DiagnosticComponent::inputRouting:
            return "inputRouting";
        case DiagnosticComponent::hookSocket:
            return "hookSocket";
        case DiagnosticComponent::approval:
            return "approval";
    }
    return "asr";
}

std::string rawValue(DiagnosticSeverity severity) {
    switch (severity) {
        case DiagnosticSeverity::breadcrumb:
            return "breadcrumb";
        case DiagnosticSeverity::warning:
            return "warning";
        case DiagnosticSeverity::error:
            return "error";
    }
    return "error";
}

// Compares against rawValue, so each spelling is kept in one place. A new enumerator must also be
// added to this list, or its text gives nullopt.
std::optional<DiagnosticComponent> diagnosticComponentFromRaw(std::string_view text) {
    for (auto c :
         {DiagnosticComponent::asr, DiagnosticComponent::modelDownload, DiagnosticComponent::localEngine,
          DiagnosticComponent::ble, DiagnosticComponent::inputRouting, DiagnosticComponent::hookSocket,
          DiagnosticComponent::approval})
        if (rawValue(c) == text) return c;
    return std::nullopt;
}

// The array size is written here and in the header, so a new key means raising the count in both.
// A count above the number of keys would fill the rest with empty views, and the empty key would
// then pass isAllowed.
const std::array<std::string_view, 33>& DiagnosticPrivacy::allowedKeys() {
    static constexpr std::array<std::string_view, 33> keys = {
        "component",
        "operation",
        "severity",
        "message",
        "error_kind",
        "error_message",
        "asr_engine",
        "source",
        "button_id",
        "error_type",
        "error_description",
        "fallback_used",
        "wav_bytes",
        "wav_duration_ms",
        "hotword_count",
        "dialog_context_count",
        "local_model_state",
        "streaming_model_state",
        "ble_connected",
        "device_protocol_version",
        "device_type",
        "device_uuid",
        "routing_mode",
        "ax_trusted",
        "secure_input_enabled",
        "app_version",
        "build",
        "environment",
        "macos_version",
        "arch",
        "apple_silicon",
        "chip_family",
        "hardware_model",
    };
    return keys;
}

bool DiagnosticPrivacy::isAllowed(std::string_view key) {
    const auto& keys = allowedKeys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::map<std::string, std::string> DiagnosticPrivacy::sanitize(
    const std::map<std::string, std::string>& tags) {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : tags)
        if (isAllowed(key)) out.emplace(key, value);
    return out;
}

// Filters the top level only: an object stored under a listed key is copied whole. Anything but an
// object, null included, gives an empty object, so the caller can go on assigning keys.
nlohmann::json DiagnosticPrivacy::sanitize(const nlohmann::json& context) {
    nlohmann::json out = nlohmann::json::object();
    if (!context.is_object()) return out;
    for (const auto& [key, value] : context.items())
        if (isAllowed(key)) out[key] = value;
    return out;
}

std::string DiagnosticsReporter::errorKind(const std::exception_ptr& error) {
    return factsOf(error).kind;
}

int DiagnosticsReporter::errorCode(const std::exception_ptr& error) {
    return factsOf(error).code;
}

std::string DiagnosticsReporter::errorTypeName(const std::exception_ptr& error) {
    return factsOf(error).typeName;
}

std::string DiagnosticsReporter::hardwareModel() {
    std::ifstream in("/sys/devices/virtual/dmi/id/product_name", std::ios::binary);
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(in), {});
    // Without a NUL, find returns npos and min turns that into the full length. The loop then
    // strips the line end and padding: "Model 5 \n" becomes "Model 5".
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

nlohmann::json DiagnosticsReporter::crashReportContext(const DiagnosticEvent& event) {
    nlohmann::json context = DiagnosticPrivacy::sanitize(event.context);
    // Set after the first filtering, so the event's own fields replace context entries of the same
    // name.
    context["component"] = rawValue(event.component);
    context["operation"] = event.operation;
    context["severity"] = rawValue(event.severity);
    context["message"] = event.message;
    if (event.error) {
        const ErrorFacts facts = factsOf(event.error);
        context["error_type"] = facts.typeName;
        // The kind stands under both text keys, replacing what the context held there.
        context["error_message"] = facts.kind;
        context["error_description"] = facts.kind;
    }
    // The keys set above are all on the list, so they pass; a key added here later without being
    // listed would be dropped.
    return DiagnosticPrivacy::sanitize(context);
}

ErrorReport DiagnosticsReporter::sanitizedError(const std::exception_ptr& error) {
    const ErrorFacts facts = factsOf(error);
    ErrorReport report;
    report.domain = errorDomain;
    report.code = facts.code;
    report.message = facts.kind;
    report.errorType = facts.typeName;
    return report;
}

ErrorReport DiagnosticsReporter::report(const DiagnosticEvent& event) {
    ErrorReport report = sanitizedError(event.error);
    // Without an error the kind is empty and the code 0, so the event's message describes the
    // report. With an error the message still goes out in extra.
    if (!event.error) report.message = event.message;
    report.tags = DiagnosticPrivacy::sanitize(event.tags);
    report.extra = crashReportContext(event);
    return report;
}

void DiagnosticsReporter::send(CrashReporter& reporter, const DiagnosticEvent& event) {
    reporter.captureError(report(event));
}

}  // namespace kh
