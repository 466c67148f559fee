// The diagnostics report of a recognition failure: the failure's tags and facts pass, and no
// error text, path, dictated text or key reaches the report, whatever the error carries.

#include "app/asr_diagnostics.h"

#include "asr/asr_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kh {
namespace {

// Joins the text fields, the dumped extras and all tag keys and values, so one search covers them
// together. dump() leaves UTF-8 unescaped by default, which lets a Chinese needle match inside the
// extras.
bool contains(const ErrorReport& report, const std::string& needle) {
    std::string all = report.domain + report.message + report.errorType + report.extra.dump();
    for (const auto& [key, value] : report.tags)
        all += key + value;
    return all.find(needle) != std::string::npos;
}

TEST(ASRFailureReport, CarriesTheFactsAndNoErrorText) {
    struct Case {
        const char* name;
        std::exception_ptr error;
    };
    // Holds a path, a key and dictated text in one string; each needle searched for below comes
    // from a different one of these.
    const std::string secret = "/home/alice/.config/kestreliahost/secret-key-4f2a 把这段话发给老板";
    // The first two errors carry the secret, as exception text and as a server payload. The
    // timeout carries none and checks that the facts still arrive.
    const Case cases[] = {
        {"library error", std::make_exception_ptr(std::runtime_error(secret))},
        {"server error",
         std::make_exception_ptr(ASRError::serverError(45000001, nlohmann::json{{"msg", secret}}))},
        {"timeout", std::make_exception_ptr(ASRError(ASRError::Kind::timeout))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASRErrorReport failure;
        failure.error = c.error;
        failure.source = RecognitionSource::bleDevice;
        // All bytes are zero, so the expected duration can only follow from the length: 32000
        // bytes beyond the first 44 give 1000 ms, or 32 bytes per millisecond.
        failure.wav = std::string(44 + 32000, '\0');
        failure.fallbackUsed = "local_asr_failed";
        failure.cloudEngine = true;
        ASRFailureFacts facts;
        facts.hotwordCount = 12;
        facts.deviceUUID = "5E1D0A77-3C2B-4F61-9B0E-8A4D2C6F1E01";
        facts.routingMode = "exclusive";
        const ErrorReport report = DiagnosticsReporter::report(asrFailureEvent(failure, facts));

        EXPECT_FALSE(contains(report, "alice"));
        EXPECT_FALSE(contains(report, "secret-key"));
        EXPECT_FALSE(contains(report, "老板"));
        EXPECT_EQ(report.tags.at("source"), "ble");
        EXPECT_EQ(report.tags.at("asr_engine"), "doubao");
        EXPECT_EQ(report.tags.at("fallback_used"), "local_asr_failed");
        EXPECT_EQ(report.extra.at("wav_duration_ms"), 1000);
        EXPECT_EQ(report.extra.at("hotword_count"), 12);
        EXPECT_EQ(report.extra.at("routing_mode"), "exclusive");
        // A new extra fails here until DiagnosticPrivacy allows its key.
        for (const auto& [key, value] : report.extra.items())
            EXPECT_TRUE(DiagnosticPrivacy::isAllowed(key)) << key;
    }
}

}  // namespace
}  // namespace kh
