// The diagnostics allow-list, error kinds and codes, the extra values and the sanitised error.

#include <gtest/gtest.h>

#include "analytics/diagnostics.h"
#include "asr/asr_error.h"
#include "platform/fake/fake_crash_reporter.h"

#include <stdexcept>
#include <system_error>

namespace kh {
namespace {

// Has no base class, so a handler for std::exception cannot catch it; the last row of the table
// still expects its name and the fallback code 9000.
struct Custom {};  // an error that is no std::exception

// make_exception_ptr stores the error under its static type E. Deducing E from the argument keeps
// the concrete class, which the type-name checks below depend on; passing a base reference would
// slice the error and report the base's name.
template <typename E>
std::exception_ptr errorOf(E e) {
    return std::make_exception_ptr(std::move(e));
}

// One error with its expected classification. The kind doubles as the expected message of the
// sanitised report, and the label only names the row when a check fails.
struct KindCase {
    const char* label;
    std::exception_ptr error;
    const char* kind;
    int code;
    const char* type;
};

// Codes are grouped by error class: 1001 to 1007 for ASRError, 2001 to 2004 for FunASRSeacoError,
// and 9000 for other types, whose kind is then simply their type name. Both engines have an
// invalidAudio kind, so only the code (1004 or 2004) and the type tell them apart.
TEST(DiagnosticsReporter, ErrorKindsCodesAndTypeNames) {
    const KindCase cases[] = {
        {"cloud time-out", errorOf(ASRError(ASRError::Kind::timeout)), "timeout", 1001, "ASRError"},
        {"server error", errorOf(ASRError::serverError(45000001, nlohmann::json{{"msg", "secret text"}})),
         "serverError", 1002, "ASRError"},
        {"missing keys", errorOf(ASRError(ASRError::Kind::missingCredentials)), "missingCredentials", 1003,
         "ASRError"},
        {"cloud bad audio", errorOf(ASRError(ASRError::Kind::invalidAudio)), "invalidAudio", 1004,
         "ASRError"},
        {"bad url", errorOf(ASRError(ASRError::Kind::invalidURL)), "invalidURL", 1005, "ASRError"},
        {"unexpected", errorOf(ASRError(ASRError::Kind::unexpectedMessage)), "unexpectedMessage", 1006,
         "ASRError"},
        {"unusable keys", errorOf(ASRError(ASRError::Kind::invalidCredentials)), "invalidCredentials", 1007,
         "ASRError"},
        {"model not ready", errorOf(FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady)), "modelNotReady",
         2001, "FunASRSeacoError"},
        {"init failed", errorOf(FunASRSeacoError(FunASRSeacoError::Kind::engineInitFailed, "/home/u/models")),
         "engineInitFailed", 2002, "FunASRSeacoError"},
        {"recognition failed", errorOf(FunASRSeacoError(FunASRSeacoError::Kind::recognitionFailed, "x")),
         "recognitionFailed", 2003, "FunASRSeacoError"},
        {"local bad audio", errorOf(FunASRSeacoError(FunASRSeacoError::Kind::invalidAudio)), "invalidAudio",
         2004, "FunASRSeacoError"},
        {"connection", errorOf(ASRConnectionError(ASRConnectionError::Kind::connectFailed, "host a.b")),
         "ASRConnectionError", 9000, "ASRConnectionError"},
        {"runtime error", errorOf(std::runtime_error("/home/u/secret")), "runtime_error", 9000,
         "runtime_error"},
        {"system error", errorOf(std::system_error(std::make_error_code(std::errc::io_error), "x")),
         "system_error", 9000, "system_error"},
        {"not an exception", errorOf(Custom{}), "Custom", 9000, "Custom"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiagnosticsReporter::errorKind(c.error), c.kind) << c.label;
        EXPECT_EQ(DiagnosticsReporter::errorCode(c.error), c.code) << c.label;
        EXPECT_EQ(DiagnosticsReporter::errorTypeName(c.error), c.type) << c.label;
        // The report's message must be the kind and never the error's own text: the runtime_error
        // row carries "/home/u/secret" but has to come out as "runtime_error".
        const ErrorReport e = DiagnosticsReporter::sanitizedError(c.error);
        EXPECT_EQ(e.domain, "KestreliaHost.Diagnostics") << c.label;
        EXPECT_EQ(e.code, c.code) << c.label;
        EXPECT_EQ(e.message, c.kind) << c.label;
        EXPECT_EQ(e.errorType, c.type) << c.label;
    }
}

// Size, first key and last key are pinned, so adding or removing a key means changing this test on
// purpose.
TEST(DiagnosticPrivacy, TheListIsTheThirtyThreeKeysComparedExactly) {
    EXPECT_EQ(DiagnosticPrivacy::allowedKeys().size(), 33u);
    EXPECT_EQ(DiagnosticPrivacy::allowedKeys().front(), "component");
    EXPECT_EQ(DiagnosticPrivacy::allowedKeys().back(), "hardware_model");
    // Near misses of listed keys: other case, surrounding spaces, a hyphen, camel case, a trailing
    // newline and the empty key. A lookup that trimmed or folded case would let some of them
    // through.
    for (const char* key : {"Device_UUID", "DEVICE_UUID", "device_uuid ", " device_uuid", "device-uuid",
                            "deviceUuid", "Component", "error_message\n", ""})
        EXPECT_FALSE(DiagnosticPrivacy::isAllowed(key)) << key;
    for (const auto& key : DiagnosticPrivacy::allowedKeys())
        EXPECT_TRUE(DiagnosticPrivacy::isAllowed(key));

    // Filtering goes by key alone, so "Device_UUID" is dropped while "device_uuid" stays with its
    // value unchanged.
    const std::map<std::string, std::string> tags = {
        {"component", "asr"}, {"Device_UUID", "4B9C"}, {"text", "帮我写个函数"}, {"device_uuid", "ok"}};
    EXPECT_EQ(DiagnosticPrivacy::sanitize(tags),
              (std::map<std::string, std::string>{{"component", "asr"}, {"device_uuid", "ok"}}));
    // JSON that is not an object has no keys to check, so it becomes an empty object instead of
    // being passed on.
    EXPECT_EQ(DiagnosticPrivacy::sanitize(nlohmann::json::array({1, 2})), nlohmann::json::object());
}

// With an error present, values derived from the event and the error win over the caller's
// context. The severity is left unset here and is expected to come out as "error".
TEST(DiagnosticsReporter, ContextWithAnErrorReplacesFreeTextAndDropsOtherKeys) {
    DiagnosticEvent event;
    event.component = DiagnosticComponent::localEngine;
    event.operation = "recognize";
    event.message = "ASR recognition failed";
    event.error = errorOf(FunASRSeacoError(FunASRSeacoError::Kind::engineInitFailed, "/home/u/.cache/model"));
    // The first four entries use allowed keys that the event or error overrides, and the
    // transcript has no place on the list. "Wav_Bytes" and "wav_bytes" differ only in case, so
    // just the 32044 survives.
    event.context = {{"error_message", "本地识别失败: /home/u/.cache/model"},
                     {"error_description", "localised sentence"},
                     {"error_type", "caller type"},
                     {"component", "caller"},
                     {"transcript", "帮我写个函数"},
                     {"Wav_Bytes", 12},
                     {"wav_bytes", 32044},
                     {"ble_connected", true}};
    const nlohmann::json ctx = DiagnosticsReporter::crashReportContext(event);
    EXPECT_EQ(ctx, (nlohmann::json{{"component", "localEngine"},
                                   {"operation", "recognize"},
                                   {"severity", "error"},
                                   {"message", "ASR recognition failed"},
                                   {"error_type", "FunASRSeacoError"},
                                   {"error_message", "engineInitFailed"},
                                   {"error_description", "engineInitFailed"},
                                   {"wav_bytes", 32044},
                                   {"ble_connected", true}}));
}

// Without an error there is nothing to derive a kind from, so error_type is absent and the
// caller's error_message passes through unchanged. The list checks keys, not wording, so callers
// should put only fixed text there.
TEST(DiagnosticsReporter, ContextWithoutAnErrorKeepsTheCallersMessage) {
    DiagnosticEvent event;
    event.component = DiagnosticComponent::ble;
    event.operation = "connect";
    event.severity = DiagnosticSeverity::warning;
    event.message = "Connection failed";
    event.context = {{"error_message", "fixed text"}};
    const nlohmann::json ctx = DiagnosticsReporter::crashReportContext(event);
    EXPECT_FALSE(ctx.contains("error_type"));
    EXPECT_EQ(ctx["error_message"], "fixed text");
    EXPECT_EQ(ctx["severity"], "warning");
    EXPECT_EQ(ctx["component"], "ble");
}

// Follows one event through send() to the reporter, with dictated text planted in both the server
// payload and a tag.
TEST(DiagnosticsReporter, SendHandsTheReporterOnlySanitisedParts) {
    FakeCrashReporter reporter;
    reporter.start({"https://key@host.invalid/1", "production", 0.0});
    DiagnosticEvent event;
    event.operation = "recognize";
    event.message = "ASR recognition failed";
    event.error = errorOf(ASRError::serverError(1, nlohmann::json{{"detail", "用户说的话"}}));
    event.tags = {{"asr_engine", "doubao"}, {"Source", "mic"}, {"dictated", "用户说的话"}};
    DiagnosticsReporter::send(reporter, event);
    ASSERT_EQ(reporter.reports.size(), 1u);
    const ErrorReport& r = reporter.reports[0];
    EXPECT_EQ(r.tags, (std::map<std::string, std::string>{{"asr_engine", "doubao"}}));
    // The code is the one for the serverError kind, not the server's own status, which is 1 here.
    EXPECT_EQ(r.code, 1002);
    EXPECT_EQ(r.message, "serverError");
    EXPECT_EQ(r.extra["error_message"], "serverError");
    // dump() writes non-ASCII text as plain UTF-8 by default, so this search would find the
    // characters if the payload had leaked into any extra value.
    EXPECT_EQ(r.extra.dump().find("用户"), std::string::npos);
}

// Raw names must survive the round trip to the enum and back.
TEST(DiagnosticComponent, RawValuesReadBackExactly) {
    for (const char* raw :
         {"asr", "modelDownload", "localEngine", "ble", "inputRouting", "hookSocket", "approval"}) {
        const auto c = diagnosticComponentFromRaw(raw);
        ASSERT_TRUE(c) << raw;
        EXPECT_EQ(rawValue(*c), raw);
    }
    // Matching is case-sensitive, and an unknown name gives an empty result, not a default
    // component.
    EXPECT_FALSE(diagnosticComponentFromRaw("ASR"));
    EXPECT_FALSE(diagnosticComponentFromRaw("modeldownload"));
    EXPECT_EQ(rawValue(DiagnosticSeverity::breadcrumb), "breadcrumb");
}

}  // namespace
}  // namespace kh
