// The HTTP analytics and crash-report clients against a recording loopback server: what goes on
// the wire (only allowed keys, no secrets, paths or dictated text), the install and hourly events,
// opt-out, retries and the developer probe.

#include <gtest/gtest.h>

#include "analytics/analytics_client.h"
#include "analytics/analytics_debug_probe.h"
#include "analytics/analytics_support.h"
#include "analytics/diagnostics.h"
#include "asr/asr_error.h"
#include "base/clock.h"
#include "base/ids_time.h"
#include "base/settings.h"
#include "platform/linux/http_delivery_queue.h"
#include "platform/linux/http_reporting.h"
#include "recording_http_server.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <QSysInfo>

#include <fstream>
#include <stdexcept>

namespace kh {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::RecordingHttpServer;

// Throws on a body that is not JSON, which fails the calling test.
nlohmann::json bodyOf(const RecordedRequest& r) {
    return nlohmann::json::parse(r.body);
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

struct LeakCase {
    const char* label;
    std::exception_ptr error;
    std::map<std::string, std::string> tags;
    nlohmann::json context;
};

// Searched for literally in the head and body of each request. Every entry is planted at least
// once in leakCases(); a new secret planted there goes unchecked until it is listed here too.
const char* const kSecrets[] = {"sk-live-9f8e7d6c5b4a",
                                "/home/alice",
                                "帮我写一个排序函数",
                                "Alice的Dialix",
                                "AKIAEXAMPLESECRET",
                                "id_rsa",
                                "hunter2"};

// Each case hides secrets in a different place: unknown keys, case variants, allowed free-text
// fields, a server payload and a foreign exception's text. The first two cases are also checked by
// index at the end of the test, so new ones belong after them.
std::vector<LeakCase> leakCases() {
    return {
        {"secrets under unknown keys",
         std::make_exception_ptr(ASRError(ASRError::Kind::timeout)),
         {{"api_key", "sk-live-9f8e7d6c5b4a"}, {"asr_engine", "doubao"}, {"password", "hunter2"}},
         {{"access_key", "AKIAEXAMPLESECRET"}, {"wav_bytes", 32044}, {"button_id", 1}}},
        {"case variants of allowed keys",
         std::make_exception_ptr(FunASRSeacoError(FunASRSeacoError::Kind::modelNotReady)),
         {{"Device_UUID", "Alice的Dialix"}, {"SOURCE", "/home/alice/x.wav"}, {"source", "mic"}},
         {{"Error_Message", "帮我写一个排序函数"}, {"Hardware_Model", "hunter2"}, {"error_kind ", "id_rsa"}}},
        {"dictated text and paths in error texts",
         std::make_exception_ptr(
             FunASRSeacoError(FunASRSeacoError::Kind::engineInitFailed, "/home/alice/models")),
         {{"component", "localEngine"}},
         {{"error_message", "引擎初始化失败: /home/alice/models"},
          {"error_description", "帮我写一个排序函数"}}},
        {"server payload with user text",
         std::make_exception_ptr(
             ASRError::serverError(45000001, nlohmann::json{{"text", "帮我写一个排序函数"}})),
         {{"text", "帮我写一个排序函数"}},
         {{"transcript", "帮我写一个排序函数"}, {"path", "/home/alice/.ssh/id_rsa"}}},
        {"an error of another type carrying a path",
         std::make_exception_ptr(std::runtime_error("open /home/alice/.ssh/id_rsa: sk-live-9f8e7d6c5b4a")),
         {{"device_name", "Alice的Dialix"}},
         {{"error_type", "hunter2"}, {"cwd", "/home/alice"}}},
    };
}

// Sends all cases through the real HTTP reporter and inspects the raw requests, so it covers the
// sanitising and the payload building together.
TEST(DiagnosticsOnTheWire, NothingOutsideTheAllowListLeavesTheMachine) {
    RecordingHttpServer server;
    auto reporter = makeHttpCrashReporter(makeHttpClient());
    const std::string dsn = "http://0123456789abcdef0123456789abcdef@" + server.base().substr(7) + "/42";
    reporter->start({dsn, "production", 0.1});
    ASSERT_TRUE(reporter->isStarted());
    const auto cases = leakCases();
    for (const auto& c : cases) {
        DiagnosticEvent event;
        event.operation = "recognize";
        event.message = "ASR recognition failed";
        event.error = c.error;
        event.tags = c.tags;
        event.context = c.context;
        DiagnosticsReporter::send(*reporter, event);
    }
    // Delivery is asynchronous; the loop below indexes requests by case, so all of them must be in
    // first.
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == cases.size(); }, 10s));

    const std::string home = qEnvironmentVariable("HOME").toStdString();
    const std::string hostName = QSysInfo::machineHostName().toStdString();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Pairing by index relies on the requests arriving in the order they were sent.
        const RecordedRequest& r = server.requests()[i];
        SCOPED_TRACE(cases[i].label);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/api/42/store/");
        EXPECT_NE(r.headers.at("x-sentry-auth").find("sentry_key=0123456789abcdef0123456789abcdef"),
                  std::string::npos);
        for (const char* secret : kSecrets) {
            EXPECT_EQ(r.body.find(secret), std::string::npos) << secret;
            EXPECT_EQ(r.head.find(secret), std::string::npos) << secret;
        }
        // HOME must be set for this test: searching for an empty string returns 0, which would
        // fail the check.
        EXPECT_EQ(r.body.find(home), std::string::npos);
        // Names of up to three characters are skipped, as they could match by chance. The quotes
        // limit the search to a complete JSON string.
        if (hostName.size() > 3) {
            EXPECT_EQ(r.body.find("\"" + hostName + "\""), std::string::npos);
        }
        const nlohmann::json body = bodyOf(r);
        for (const char* part : {"tags", "extra"}) {
            ASSERT_TRUE(body[part].is_object()) << part;
            for (const auto& [key, value] : body[part].items())
                EXPECT_TRUE(DiagnosticPrivacy::isAllowed(key)) << part << ": " << key;
        }
        // A closed list of top-level fields: a new field in the payload fails here until someone
        // adds it deliberately.
        for (const auto& [key, value] : body.items())
            EXPECT_TRUE(key == "event_id" || key == "timestamp" || key == "platform" || key == "level" ||
                        key == "environment" || key == "exception" || key == "contexts" || key == "tags" ||
                        key == "extra")
                << key;
        // Also holds where the caller supplied an error_message of its own: the third case plants
        // a path there and must arrive as "engineInitFailed".
        EXPECT_EQ(body["extra"]["error_message"], DiagnosticsReporter::errorKind(cases[i].error));
        EXPECT_EQ(body["exception"]["values"][0]["type"], "KestreliaHost.Diagnostics");
    }
    // Spot checks of what does arrive.
    const nlohmann::json first = bodyOf(server.requests()[0]);
    // The API key and password tags are gone; only the allowed tag is left.
    EXPECT_EQ(first["tags"], (nlohmann::json{{"asr_engine", "doubao"}}));
    EXPECT_EQ(first["extra"]["wav_bytes"], 32044);
    // The exception value joins the kind and its code.
    EXPECT_EQ(first["exception"]["values"][0]["value"], "timeout (Code: 1001)");
    EXPECT_EQ(first["contexts"]["error"]["error_type"], "ASRError");
    EXPECT_EQ(first["environment"], "production");
    // "SOURCE" with a path was dropped, while the exact key "source" was kept.
    EXPECT_EQ(bodyOf(server.requests()[1])["tags"], (nlohmann::json{{"source", "mic"}}));
}

// The last path segment is the project number and anything before it stays in front of /api/, so
// "/sub/7" turns into "/sub/api/7/store/".
TEST(CrashReportDsn, Parsing) {
    const auto ok = CrashReportDsn::parse("https://abc123@o1.ingest.example.com/4505");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->publicKey, "abc123");
    EXPECT_EQ(ok->storeUrl, "https://o1.ingest.example.com/api/4505/store/");
    const auto withPath = CrashReportDsn::parse("http://k@127.0.0.1:9000/sub/7");
    ASSERT_TRUE(withPath);
    EXPECT_EQ(withPath->storeUrl, "http://127.0.0.1:9000/sub/api/7/store/");
    // In order: empty, not a URL, no key, no project, wrong scheme, a project that is not a
    // number, and a key holding an encoded CR LF. The key is sent in a request header, where a
    // decoded line break would end the line early.
    for (const char* bad : {"", "not a dsn", "https://o1.example.com/1", "https://k@o1.example.com/",
                            "ftp://k@h/1", "https://k@h/abc", "https://k%0D%0A@h/1"})
        EXPECT_FALSE(CrashReportDsn::parse(bad)) << bad;
}

// An empty DSN leaves the reporter unstarted, and capturing an error in that state must be
// harmless.
TEST(CrashReporterOff, WithoutADsnNothingIsSent) {
    RecordingHttpServer server;
    auto reporter = makeHttpCrashReporter(makeHttpClient());
    reporter->start({"", "production", 0.1});
    EXPECT_FALSE(reporter->isStarted());
    reporter->captureError(ErrorReport{"d", 1, "m", "t", {}, nlohmann::json::object()});
    // There is no event to wait for when nothing should happen, so a stray request gets a fixed
    // 200 ms to show up.
    test::spin(200ms);
    EXPECT_TRUE(server.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Analytics

class AnalyticsWire : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the server outlives the analytics transport that
    // posts to it. Clients built inside a test go before either, which they need because they hold
    // references to the settings, transport and clock.
    RecordingHttpServer server_;
    SettingsStore settings_{std::filesystem::path{}};
    FakeClock clock_{*parseRfc3339("2025-03-01T00:10:00Z")};
    std::unique_ptr<ProductAnalytics> http_ = makeHttpProductAnalytics(makeHttpClient());
    test::TempDir dir_;

    // The host ends in a slash on purpose: requests must still arrive at /capture/ without a
    // doubled slash.
    AnalyticsClient::Options options() {
        AnalyticsClient::Options o;
        o.projectKey = "phc_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";
        o.host = server_.base() + "/";
        o.app = AnalyticsAppInfo::current("1.0.0", "");
        o.probeLog = dir_.path() / "probe.log";
        return o;
    }
    // Names come in order of arrival, so comparing the whole list also checks order and catches
    // extra events.
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& r : server_.requests())
            names.push_back(bodyOf(r)["event"]);
        return names;
    }
};

// configure() produces the install event; the hourly event follows only once the clock has left
// the hour in which the counters were recorded.
TEST_F(AnalyticsWire, InstallAndHourlyEventsOnTheCaptureEndpoint) {
    AnalyticsClient client(settings_, *http_, clock_, options());
    client.configure();
    client.recordHourlyStat("recording_total_count", 2);
    client.recordHourlyStat("asr_text_units", 9);
    // Moves from 00:10 to 01:10 UTC, so the flush finds a finished hour to send.
    clock_.setWall(clock_.now() + 1h);
    client.flushHourlyStatsIfNeeded(clock_.now());
    ASSERT_TRUE(test::waitUntil([&] { return server_.requests().size() == 2; }, 10s));
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"app_install", "app_hourly_stats"}));

    // The wire carries only the digest of the install identifier; the loop checks both that the
    // digest is there and that the raw value is not.
    const std::string hash = AnalyticsSupport::sha256Hex(settings_.stringValue("analyticsInstallId"));
    for (const auto& r : server_.requests()) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/capture/");
        EXPECT_EQ(r.headers.at("content-type"), "application/json");
        const auto body = bodyOf(r);
        EXPECT_EQ(body["api_key"], options().projectKey);
        EXPECT_EQ(body["distinct_id"], hash);
        EXPECT_EQ(r.body.find(settings_.stringValue("analyticsInstallId")), std::string::npos);
        EXPECT_EQ(body["properties"]["channel"], "website_dmg");
        EXPECT_FALSE(body["properties"].contains("$process_person_profile"));  // identified
    }
    // The nine counters follow the bucket in their order, as sent.
    const std::string& hourly = server_.requests()[1].body;
    // The clock's 00:10 UTC is expected in bucket 08, so buckets are named in a time eight hours
    // ahead of UTC.
    std::size_t last = hourly.find("\"hour_bucket\":\"2025-03-01T08\"");
    ASSERT_NE(last, std::string::npos);
    // Each search result must lie beyond the previous one. Counters that were never recorded have
    // to be present as well, since a missing name stops the test.
    for (const auto& name : HourlyStats::counterNames()) {
        const std::size_t at = hourly.find("\"" + name + "\":");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }
    // The comma ends the number; without it, 2 would also match 20.
    EXPECT_NE(hourly.find("\"recording_total_count\":2,"), std::string::npos);
    EXPECT_NE(hourly.find("\"asr_text_units\":9,"), std::string::npos);
}

// Events raised while opted out are dropped, not held back: settings_state must not turn up after
// analytics is enabled again. The install event came before the opt-out and is still delivered.
TEST_F(AnalyticsWire, NothingIsSentWhileOptedOut) {
    AnalyticsClient client(settings_, *http_, clock_, options());
    client.configure();
    client.setEnabled(false);
    // Calls the transport directly, past the client, so the opt-out has to take effect there too.
    http_->capture("sent_while_opted_out", AnalyticsProperties::object());
    client.captureSnapshot("settings_state", "a", AnalyticsProperties::object());
    client.setEnabled(true);
    client.captureSnapshot("permission_state", "b", AnalyticsProperties::object());
    // permission_state is the last event sent, so its arrival marks the point by which earlier
    // events should have come in.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto names = eventNames();
            return std::find(names.begin(), names.end(), "permission_state") != names.end();
        },
        10s));
    test::spin(100ms);
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"app_install", "permission_state"}));
}

// Uses the transport without AnalyticsClient, so nothing has identified the user: the event
// carries a UUID instead of a digest and turns person profiles off.
TEST_F(AnalyticsWire, AnEventBeforeIdentifyHasNoPersonProfile) {
    ProductAnalyticsConfig config;
    config.projectKey = "phc_key";
    config.host = server_.base();
    http_->configure(config);
    http_->capture("early", AnalyticsProperties::object());
    ASSERT_TRUE(test::waitUntil([&] { return server_.requests().size() == 1; }, 10s));
    const auto body = bodyOf(server_.requests()[0]);
    EXPECT_EQ(body["properties"]["$process_person_profile"], false);
    EXPECT_TRUE(isUuid(body["distinct_id"].get<std::string>()));
}

TEST_F(AnalyticsWire, WithoutAKeyOrWithABadHostNothingIsSent) {
    // The empty entry tests a missing key with a good host; the other two pair a good key with an
    // unusable host.
    for (const char* host : {"", "not a url", "ftp://127.0.0.1/"}) {
        ProductAnalyticsConfig config;
        config.projectKey = *host ? "phc_key" : "";
        config.host = *host ? host : server_.base();
        http_->configure(config);
        // The transport is reused across rounds, so each configure() must itself leave it
        // unconfigured.
        EXPECT_FALSE(http_->isConfigured()) << host;
        http_->capture("dropped", AnalyticsProperties::object());
    }
    test::spin(200ms);
    EXPECT_TRUE(server_.requests().empty());
}

// The failed request keeps its place at the head: "second" may not overtake "first" while that is
// being retried.
TEST(HttpDeliveryQueue, RetriesATransientFailureAndKeepsTheOrder) {
    RecordingHttpServer server;
    server.failuresBeforeSuccess = 1;
    HttpDeliveryQueue queue(makeHttpClient(), {10, 3, 20ms});
    for (const char* body : {"first", "second"}) {
        HttpRequest r;
        r.method = "POST";
        r.url = server.base() + "/x";
        r.body = body;
        queue.post(r);
    }
    // Two posts make three requests, because "first" is answered with 503 once and sent again.
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 3; }, 10s));
    EXPECT_EQ(server.requests()[0].body, "first");  // answered 503
    EXPECT_EQ(server.requests()[1].body, "first");
    EXPECT_EQ(server.requests()[2].body, "second");
    // Leaves time for an unwanted resend before the count is checked again.
    test::spin(100ms);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(queue.pending(), 0u);
}

// The server fails far more often than the queue tries. With 2 as the second option, exactly two
// requests go out and the entry is then discarded.
TEST(HttpDeliveryQueue, GivesUpAfterTheLastAttempt) {
    RecordingHttpServer server;
    server.failuresBeforeSuccess = 100;
    HttpDeliveryQueue queue(makeHttpClient(), {10, 2, 10ms});
    HttpRequest r;
    r.url = server.base() + "/x";
    queue.post(r);
    // Waits on the queue and not the server, as the request count alone would not show that the
    // queue has given up.
    ASSERT_TRUE(test::waitUntil([&] { return queue.pending() == 0; }, 10s));
    EXPECT_EQ(server.requests().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Developer probe

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    // A file that does not exist yet gives no lines, so tests can poll the log before the probe
    // has created it.
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The probe writes one line before posting and one with the answer, so two lines mean it has
// finished.
TEST_F(AnalyticsWire, DebugProbePostsOneEventAndLogsTheAnswer) {
    auto o = options();
    o.debugProbe = true;
    // The probe gets an HTTP client of its own, separate from the one inside the analytics
    // transport.
    o.probeHttp = std::shared_ptr<HttpClient>(makeHttpClient());
    AnalyticsClient client(settings_, *http_, clock_, o);
    client.configure();
    ASSERT_TRUE(test::waitUntil([&] { return linesOf(o.probeLog).size() == 2; }, 10s));
    const auto lines = linesOf(o.probeLog);
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(lines[0].rfind("[KLH analytics debug] ", 0), 0u);
    EXPECT_NE(lines[0].find(" start endpoint=" + server_.base() + "/capture/"), std::string::npos);
    EXPECT_NE(lines[1].find(" status=200 error=nil body={\"status\":1}"), std::string::npos);
    // The log must be readable and writable by its owner alone, mode 0600.
    EXPECT_EQ(std::filesystem::status(o.probeLog).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    ASSERT_TRUE(test::waitUntil([&] { return server_.requests().size() == 2; }, 10s));  // install + probe
    const auto names = eventNames();
    ASSERT_NE(std::find(names.begin(), names.end(), "app_debug_probe"), names.end());
    // The install event and the probe travel through separate clients, so their order is not fixed
    // and the probe is picked out by name.
    for (const auto& r : server_.requests()) {
        const auto body = bodyOf(r);
        if (body["event"] != "app_debug_probe") continue;
        EXPECT_EQ(body["api_key"], o.projectKey);
        EXPECT_EQ(body["distinct_id"],
                  AnalyticsSupport::sha256Hex(settings_.stringValue("analyticsInstallId")));
        EXPECT_EQ(body["properties"]["source"], "kestreliahost_debug");
        // Pins the number of properties, so one added to the probe fails here until the count is
        // updated.
        EXPECT_EQ(body["properties"].size(), 8u);
    }
}

// The log path is already a symbolic link when the probe starts. The file behind it must keep its
// content, while the probe's request is still sent.
TEST_F(AnalyticsWire, DebugProbeNeverFollowsALink) {
    auto o = options();
    o.debugProbe = true;
    o.probeHttp = std::shared_ptr<HttpClient>(makeHttpClient());
    const auto target = dir_.path() / "target";
    { std::ofstream(target) << "keep\n"; }
    std::filesystem::create_symlink(target, o.probeLog);
    AnalyticsClient client(settings_, *http_, clock_, o);
    client.configure();
    // The install event plus the probe.
    ASSERT_TRUE(test::waitUntil([&] { return server_.requests().size() == 2; }, 10s));
    // Gives a late write of the answer time to reach the target before its content is compared.
    test::spin(100ms);
    EXPECT_EQ(linesOf(target), (std::vector<std::string>{"keep"}));
}

// The probe is the developer's own request: with analytics switched off it still posts its one
// event (and creates the identifier it sends), while the client itself sends nothing.
TEST_F(AnalyticsWire, DebugProbeRunsWithAnalyticsOff) {
    // A separate store, used instead of the fixture's, with the switch turned off before the
    // client is built so that the client never sees it on.
    SettingsStore off{std::filesystem::path{}};
    off.set("analyticsEnabled", false);
    auto o = options();
    o.debugProbe = true;
    o.probeHttp = std::shared_ptr<HttpClient>(makeHttpClient());
    AnalyticsClient client(off, *http_, clock_, o);
    client.configure();
    ASSERT_TRUE(test::waitUntil([&] { return linesOf(o.probeLog).size() == 2; }, 10s));
    EXPECT_NE(linesOf(o.probeLog)[1].find(" status=200 error=nil"), std::string::npos);
    ASSERT_TRUE(test::waitUntil([&] { return server_.requests().size() == 1; }, 10s));
    // Gives an install event time to appear; the exact list below then rules it out.
    test::spin(200ms);
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"app_debug_probe"})) << "no install event";
    // The store began without an identifier, so its presence shows that the probe created and
    // saved one, and the digest sent must match it.
    ASSERT_TRUE(off.contains("analyticsInstallId"));
    EXPECT_EQ(bodyOf(server_.requests()[0])["distinct_id"],
              AnalyticsSupport::sha256Hex(off.stringValue("analyticsInstallId")));
}

// A trailing slash on the host makes no difference to the result. A missing scheme, a scheme other
// than http or https, or a missing host gives an empty result instead of a guessed address.
TEST(DebugProbeEndpoint, Table) {
    EXPECT_EQ(analytics_probe::endpoint("https://eu.i.example.com/"), "https://eu.i.example.com/capture/");
    EXPECT_EQ(analytics_probe::endpoint("http://127.0.0.1:8000"), "http://127.0.0.1:8000/capture/");
    for (const char* bad : {"", "/", "eu.i.example.com", "ftp://h.example.com", "https://"})
        EXPECT_FALSE(analytics_probe::endpoint(bad)) << bad;
}

}  // namespace
}  // namespace kh
