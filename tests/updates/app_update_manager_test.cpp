// The application update against a loopback HTTPS update host (certificate made at run time) with
// the real HTTP client: the check, the download with its progress, the proof against a checksum
// file made by sha256sum, the folder shown, the failures with their texts, the daily rule on a
// fake clock and the refusals while something runs.

#include "updates/app_update_manager.h"

#include <gtest/gtest.h>

#include <QFuture>
#include <QObject>
#include <QPromise>

#include <QCoro/QCoroFuture>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/process_runner.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "platform/fake/fake_file_manager.h"
#include "platform/http_client.h"
#include "release_host.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/unreachable_servers.h"
#include "support/wait_until.h"
#include "ui/settings_pages/product_updates_page_model.h"
#include "updates/app_update_schedule.h"
#include "updates/update_host.h"
#include "updates/update_manifest.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = AppUpdateState::Kind;

// An upper limit and not a delay: the waits end as soon as their condition holds.
constexpr auto kWait = 30s;

// Deterministic bytes of a given length.
std::string releaseBytes(std::size_t size, unsigned seed) {
    // A xorshift generator: the same size and seed give the same bytes again, and another seed
    // gives other bytes of the same length. Its state must not be zero, which the small seeds used
    // here cannot cause.
    std::string s(size, '\0');
    std::uint32_t x = 2463534242u + seed;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return s;
}

class AppUpdateTest : public ::testing::Test {
protected:
    // The order matters: the host runs and its certificate is named in the environment before the
    // HTTP client is made, and the settings name the host before the manager is used.
    void SetUp() override {
        if (!findExecutable("openssl") || !findExecutable("sha256sum"))
            GTEST_SKIP() << "openssl or sha256sum not installed";
        ASSERT_TRUE(host.started()) << host.error();
        ::setenv("SSL_CERT_FILE", host.certificateFile().c_str(), 1);
        // The texts take their language from the standard store, so it has to be the same store in
        // which the tests change the language.
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", "zh-Hans");
        settings.set(UpdateHost::kSettingKey, host.origin());
        http = makeHttpClient();
        makeManager();
    }
    void TearDown() override {
        // The manager was given a reference to the client, so it goes first.
        manager.reset();
        http.reset();
        SettingsStore::setStandard(nullptr);
        ::unsetenv("SSL_CERT_FILE");
    }

    // Ends the old manager before building the new one, so two never share the updates folder.
    // Tests use it to change the running version.
    void makeManager(const std::string& version = "1.3.0") {
        manager.reset();
        AppUpdateManager::Options options;
        options.currentVersion = version;
        options.installKind = AppInstallKind::source;
        options.updatesDirectory = updates;
        manager = std::make_unique<AppUpdateManager>(*http, files, settings, clock, options);
        QObject::connect(manager.get(), &AppUpdateManager::stateChanged,
                         [this] { states.push_back(manager->state()); });
        // The recorded states start empty with each manager, so `kinds` covers only what this one
        // did.
        states.clear();
    }

    // Publishes a release and its checksum file as sha256sum writes it; returns the bytes.
    std::string publish(const std::string& version, const std::string& path, std::size_t size = 1u << 20,
                        unsigned seed = 1) {
        const std::string bytes = releaseBytes(size, seed);
        const fs::path local = tmp.path() / "www" / fs::path(path).filename();
        test::writeFile(local, bytes);
        // Run in the file's own folder, so the checksum line carries the bare file name and no
        // path.
        ProcessOptions o;
        o.workingDirectory = local.parent_path().string();
        const ProcessResult sum = runProcess({"sha256sum", local.filename().string()}, o);
        EXPECT_TRUE(sum.ok()) << sum.err;
        // Kept beside the release because the CRLF case builds its broken checksum from this line.
        test::writeFile(tmp.path() / "www" / "sum.txt", sum.out);
        host.serve("/compatibility.json", {200, test::manifestJson(version, path)});
        // The suffix goes before the query: "/releases/x.deb?token=a%2Bb" has its checksum at
        // "/releases/x.deb.sha256?token=a%2Bb". Without a query, npos makes the first substr take
        // the whole path.
        const auto query = path.find('?');
        host.serve(path, {200, bytes});
        host.serve(path.substr(0, query) + ".sha256" + (query == std::string::npos ? "" : path.substr(query)),
                   {200, sum.out});
        return bytes;
    }

    bool waitFor(Kind kind) {
        return test::waitUntil([&] { return manager->state().kind == kind; }, kWait);
    }
    // Ends on success and on failure alike, and at once if nothing runs, so callers look at the
    // state's kind afterwards.
    bool waitWhileBusy() {
        return test::waitUntil(
            [&] { return manager->state().kind != Kind::checking && !manager->downloadRunning(); }, kWait);
    }
    // Folds neighbouring states of one kind into one, because the number of progress reports in a
    // download varies from run to run.
    std::vector<Kind> kinds() const {
        std::vector<Kind> out;
        for (const auto& s : states)
            if (out.empty() || out.back() != s.kind) out.push_back(s.kind);
        return out;
    }
    // The failure as the updates page shows it (a failure without details keeps its text's key).
    std::string failureText() const {
        return manager->state().kind == Kind::failed ? AppL10n::tr(manager->state().text) : "(not failed)";
    }

    // `host` and `updates` are built from this folder, so it is declared first and, being
    // destroyed last, outlives the host that uses it. The updates folder itself is not created
    // here.
    test::TempDir tmp;
    test::ReleaseHost host{tmp.path()};
    fs::path updates = tmp.path() / "data" / "KestreliaHost" / "Updates";
    SettingsStore settings{fs::path{}};
    FakeClock clock;
    FakeFileManager files;
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<AppUpdateManager> manager;
    std::vector<AppUpdateState> states;
};

TEST_F(AppUpdateTest, NewerReleaseIsDownloadedProvenAndItsFolderShown) {
    // 3 MiB, large enough for several progress reports; at least three are required below.
    const std::string bytes = publish("1.4.0", "/releases/KestreliaHost-1.4.0.tar.gz", 3u << 20);
    EXPECT_EQ(manager->state().kind, Kind::idle);

    manager->checkForUpdates(true);
    ASSERT_TRUE(waitWhileBusy());
    // "1.4" compares equal to the published "1.4.0": missing parts of a version count as zero.
    ASSERT_EQ(manager->state(), AppUpdateState::available(*AppVersion::parse("1.4")));
    ASSERT_TRUE(manager->availableRelease());
    // The release keeps the address as the manifest gives it, relative to the host.
    EXPECT_EQ(manager->availableRelease()->downloadURL, "/releases/KestreliaHost-1.4.0.tar.gz");

    manager->downloadUpdate();
    ASSERT_TRUE(waitFor(Kind::ready)) << failureText();

    // The local name is made from the version and not from the address:
    // "KestreliaHost-1.4.0.tar.gz" on the host becomes "KestreliaHost-v1.4.0.tar.gz" here.
    const fs::path final = updates / "KestreliaHost-v1.4.0.tar.gz";
    EXPECT_EQ(manager->state(), AppUpdateState::ready(final.string()));
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::checking, Kind::available, Kind::downloading, Kind::verifying,
                                          Kind::ready}));
    // Downloading starts at 0 and rises, never falls, up to the whole file.
    std::vector<double> fractions;
    for (const auto& s : states)
        if (s.kind == Kind::downloading) fractions.push_back(s.fraction);
    ASSERT_GE(fractions.size(), 3u);
    EXPECT_EQ(fractions.front(), 0.0);
    for (std::size_t i = 1; i < fractions.size(); ++i)
        EXPECT_GT(fractions[i], fractions[i - 1]);
    // The last downloading state need not be 1, because the whole file is followed by the
    // verifying state. More than half is all that can be counted on.
    EXPECT_GT(fractions.back(), 0.5);

    EXPECT_EQ(test::readFile(final), bytes);
    // The download is written under a ".tmp" name, and only a proven file is found under the final
    // one, with nothing left behind.
    EXPECT_FALSE(fs::exists(updates / "KestreliaHost-v1.4.0.tar.gz.tmp"));
    EXPECT_EQ(manager->readyFile(), final);
    // The folder is shown, never the file; nothing in it is made executable.
    EXPECT_EQ(files.revealed, std::vector<fs::path>{updates});
    EXPECT_EQ(fs::status(final).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(manager->installHint(), "解压 KestreliaHost-v1.4.0.tar.gz（或更新源码检出）后运行 scripts/run");
    // The hint is put together at each call, so the same manager answers in the new language at
    // once.
    settings.set("appLanguageOverride", "en");
    EXPECT_EQ(manager->installHint(),
              "Unpack KestreliaHost-v1.4.0.tar.gz (or update your checkout), then run scripts/run");
    EXPECT_EQ(appInstallHint(AppInstallKind::debianPackage, "KestreliaHost-v1.4.0.deb"),
              "In the update folder, run sudo apt install ./KestreliaHost-v1.4.0.deb");
    // The whole list is compared, so order and number both count: manifest, release, checksum,
    // each fetched once.
    EXPECT_EQ(host.requests(),
              (std::vector<std::string>{"/compatibility.json", "/releases/KestreliaHost-1.4.0.tar.gz",
                                        "/releases/KestreliaHost-1.4.0.tar.gz.sha256"}));

    // Showing it again works the same, and leaves the state alone.
    EXPECT_TRUE(manager->openReadyUpdate());
    EXPECT_EQ(files.revealed.size(), 2u);
    EXPECT_EQ(manager->state().kind, Kind::ready);
}

TEST_F(AppUpdateTest, NothingNewerIsUpToDateAndClearsTheRelease) {
    publish("1.4.0", "/releases/x.tar.gz");
    manager->checkForUpdates(true);
    ASSERT_TRUE(waitWhileBusy());
    ASSERT_EQ(manager->state().kind, Kind::available);

    // The host now offers the running version. The earlier 1.4.0 must be forgotten, otherwise the
    // download below would still fetch it.
    host.serve("/compatibility.json", {200, test::manifestJson("1.3", "/releases/x.tar.gz")});
    manager->checkForUpdates(true);
    ASSERT_TRUE(waitWhileBusy());
    EXPECT_EQ(manager->state(), AppUpdateState::upToDate());  // 1.3 equals the running 1.3.0
    EXPECT_FALSE(manager->availableRelease());
    // With no release known, a download request changes nothing and sends nothing.
    manager->downloadUpdate();
    EXPECT_EQ(manager->state(), AppUpdateState::upToDate());
    EXPECT_EQ(host.count("/releases/x.tar.gz"), 0);

    // A new manager whose own version cannot be parsed, so the same 1.3 that was up to date a
    // moment ago is now offered as newer.
    makeManager("not a version");  // counts as 0.0.0
    manager->checkForUpdates(true);
    ASSERT_TRUE(waitWhileBusy());
    EXPECT_EQ(manager->state(), AppUpdateState::available(*AppVersion::parse("1.3")));
}

// Each failure with its text in both languages; afterwards a good check and download work.
TEST_F(AppUpdateTest, FailuresCarryTheirTextsAndLeaveTheManagerUsable) {
    // One way for the host to go wrong. `arrange` breaks a single answer after a good release was
    // published, and `duringDownload` says whether that happens after a successful check or before
    // it.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool duringDownload;
        std::string chinese;
        std::string english;
        bool detailVaries = false;  // the transport's own words follow: compare up to them
    };
    const std::string path = "/releases/KestreliaHost-1.4.0.tar.gz";
    const std::vector<Case> cases = {
        {"digest mismatch",
         [&] {
             // The same length with another seed: the transfer itself succeeds, so only the
             // comparison of the digests can refuse it.
             host.serve(path, {200, releaseBytes(1u << 20, 99)});
         },
         true, "更新校验失败：下载文件与服务器校验值不一致",
         "Update verification failed: The downloaded file does not match the server's checksum"},
        {"checksum 404", [&] { host.remove(path + ".sha256"); }, true,
         "更新校验失败：服务器未提供 SHA256 校验文件",
         "Update verification failed: The server provides no SHA-256 checksum file"},
        {"CRLF checksum",
         [&] {
             const std::string line = test::readFile(tmp.path() / "www" / "sum.txt");
             // The right digest, but followed by CRLF and no file name. An answer in another form
             // than sha256sum's is told as if there were no checksum file.
             host.serve(path + ".sha256", {200, line.substr(0, 64) + "\r\n"});
         },
         true, "更新校验失败：服务器未提供 SHA256 校验文件",
         "Update verification failed: The server provides no SHA-256 checksum file"},
        {"checksum over 4 KiB",
         [&] {
             // 64 + 2 + 5000 = 5066 bytes, over the limit of 4096, although the line begins in the
             // right form.
             host.serve(path + ".sha256", {200, std::string(64, 'a') + "  " + std::string(5000, 'b')});
         },
         true, "更新校验失败：服务器未提供 SHA256 校验文件",
         "Update verification failed: The server provides no SHA-256 checksum file"},
        {"transfer dropped",
         [&] {
             // The third value makes the host break off the transfer. The expected text stops at
             // the opening bracket, since what follows are the transport's own words.
             host.serve(path, {200, releaseBytes(1u << 20, 1), true});
         },
         true, "下载更新失败：连接中断（", "Downloading the update failed: the connection was interrupted (",
         true},
        {"release 404", [&] { host.remove(path); }, true, "下载更新失败：服务器上没有该内容（HTTP 404）",
         "Downloading the update failed: not found on the server (HTTP 404)"},
        {"schema 2",
         [&] {
             // The version and the address are good; only the schema number makes this manifest
             // unacceptable.
             host.serve("/compatibility.json", {200, test::manifestJson("1.4.0", path, 2)});
         },
         false, "更新清单无效：版本清单 schema 不支持",
         "Invalid update manifest: Manifest schema not supported"},
        {"bad manifest",
         [&] {
             // A version with a suffix does not parse, so the whole manifest counts as undecodable
             // and no part of it is used.
             host.serve("/compatibility.json", {200, test::manifestJson("1.4.0-rc1", path)});
         },
         false, "更新清单无效：未能读取数据，因为它的格式不正确。",
         "Invalid update manifest: The data couldn't be read because it isn't in the correct format."},
        {"status 204",
         [&] {
             host.serve("/compatibility.json", {204, ""});
         },
         false, "更新清单请求失败", "The update manifest request failed"},
        {"status 304",
         [&] {
             // A 304 is not taken to mean "nothing new": the check needs a manifest, so this ends
             // like a 404 or a 500.
             host.serve("/compatibility.json", {304, ""});
         },
         false, "更新清单请求失败", "The update manifest request failed"},
        {"status 404", [&] { host.remove("/compatibility.json"); }, false, "更新清单请求失败",
         "The update manifest request failed"},
        {"status 500",
         [&] {
             host.serve("/compatibility.json", {500, "down"});
         },
         false, "更新清单请求失败", "The update manifest request failed"},
        // An empty answer is a manifest that does not decode.
        {"empty body",
         [&] {
             host.serve("/compatibility.json", {200, ""});
         },
         false, "更新清单无效：未能读取数据，因为它的格式不正确。",
         "Invalid update manifest: The data couldn't be read because it isn't in the correct format."},
    };
    const fs::path staging = updates / "KestreliaHost-v1.4.0.tar.gz.tmp";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* language : {"zh-Hans", "en"}) {
            settings.set("appLanguageOverride", language);
            // Puts back everything the previous round replaced or removed, so each round has
            // exactly one thing wrong.
            publish("1.4.0", path);
            if (c.duringDownload) {
                manager->checkForUpdates(true);
                ASSERT_TRUE(waitWhileBusy());
                ASSERT_EQ(manager->state().kind, Kind::available);
                // After the check, so the manager already holds the release and the damage meets
                // the download alone.
                c.arrange();
                manager->downloadUpdate();
            } else {
                c.arrange();
                manager->checkForUpdates(true);
            }
            ASSERT_TRUE(waitWhileBusy());
            const std::string& expected = std::string(language) == "en" ? c.english : c.chinese;
            if (c.detailVaries)
                EXPECT_EQ(failureText().rfind(expected, 0), 0u) << failureText();
            else
                EXPECT_EQ(failureText(), expected);
            // No failure may leave a partial download behind, neither the staging file nor its
            // ".part". For a failed check this also shows that no download was begun.
            EXPECT_FALSE(fs::exists(staging));
            EXPECT_FALSE(fs::exists(staging.string() + ".part"));
        }
        // Usable afterwards: the next check and download succeed.
        publish("1.4.0", path);
        manager->checkForUpdates(true);
        ASSERT_TRUE(waitWhileBusy());
        ASSERT_EQ(manager->state().kind, Kind::available);
        manager->downloadUpdate();
        ASSERT_TRUE(waitWhileBusy());
        EXPECT_EQ(manager->state().kind, Kind::ready) << failureText();
    }
}

// A check that reaches no usable server: the updates page shows the transport error's description
// alone, in the interface language: the kind of failure translated and the transport's own words
// in brackets after it.
TEST_F(AppUpdateTest, AnUnreachableHostIsToldOnThePageInTheInterfaceLanguage) {
    test::UntrustedTlsServer untrusted(tmp.path() / "untrusted");
    ASSERT_TRUE(untrusted.ok()) << untrusted.error();
    ProductUpdatesSources sources;
    // The page gets the manager's real state and nothing else, so the text compared below is the
    // one it derives from that state.
    sources.state = [this] { return manager->state(); };
    ProductUpdatesPageModel page(sources);
    struct Case {
        const char* name;
        std::string origin;
        const char* chinese;  // patterns of the whole text
        const char* english;
    };
    // Hides the fixture's `host` in this test: none of the three addresses leads to the update
    // host.
    const std::string host = test::kUnresolvableHost;
    const Case cases[] = {
        {"refused", "https://127.0.0.1:" + std::to_string(test::closedLoopbackPort()),
         "^服务器拒绝连接（Connection refused）$",
         "^the server refused the connection \\(Connection refused\\)$"},
        {"no such host", "https://" + host, "^找不到服务器（Host kestrelia-errors\\.invalid not found）$",
         "^server not found \\(Host kestrelia-errors\\.invalid not found\\)$"},
        {"untrusted certificate", "https://127.0.0.1:" + std::to_string(untrusted.port()),
         "^无法建立安全连接（.+）$", "^no secure connection could be made \\(.+\\)$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The manager is kept and only the setting changes, so each check has to read the address
        // anew.
        settings.set(UpdateHost::kSettingKey, c.origin);
        for (const char* language : {"zh-Hans", "en"}) {
            settings.set("appLanguageOverride", language);
            manager->checkForUpdates(true);
            ASSERT_TRUE(waitWhileBusy());
            EXPECT_TRUE(page.statusIsFailure());
            const std::string shown = page.statusText().toStdString();
            // regex_match covers the whole text, so a prefix such as the one for manifest failures
            // would not pass. For the certificate the words in brackets are left open.
            EXPECT_TRUE(
                std::regex_match(shown, std::regex(std::string(language) == "en" ? c.english : c.chinese)))
                << shown;
        }
    }
}

TEST_F(AppUpdateTest, AutomaticCheckOnceADayOnTheClock) {
    publish("1.4.0", "/releases/x.tar.gz");
    const auto start = clock.now();
    // `false` stands for the automatic check, which follows the daily rule; `true` is the user's
    // own and ignores it.
    manager->checkForUpdates(false);
    ASSERT_TRUE(waitWhileBusy());
    EXPECT_EQ(manager->state().kind, Kind::available);
    EXPECT_EQ(host.count("/compatibility.json"), 1);
    // The date is stored from the fake clock, so it can be compared exactly.
    EXPECT_EQ(settings.raw(kLastAutomaticCheckKey), checkDateValue(start));

    // One second short of a day: no request goes out, and the state from the earlier check stays.
    clock.advance(86'399s);
    manager->checkForUpdates(false);
    EXPECT_EQ(manager->state().kind, Kind::available);
    EXPECT_EQ(host.count("/compatibility.json"), 1);

    // A forced check runs and leaves the date alone.
    manager->checkForUpdates(true);
    ASSERT_TRUE(waitWhileBusy());
    EXPECT_EQ(host.count("/compatibility.json"), 2);
    EXPECT_EQ(settings.raw(kLastAutomaticCheckKey), checkDateValue(start));

    // Now exactly 86,400 seconds after the stored date, which is enough. Had the forced check
    // moved the date, this automatic one would still be refused.
    clock.advance(1s);
    manager->checkForUpdates(false);
    // The state changes within the call itself, before the event loop runs again.
    EXPECT_EQ(manager->state().kind, Kind::checking);
    // A second automatic check while this one runs returns at once and stores nothing new.
    clock.advance(5s);
    manager->checkForUpdates(false);
    ASSERT_TRUE(waitWhileBusy());
    EXPECT_EQ(host.count("/compatibility.json"), 3);
    // The date is that of the check that ran. Had the second call stored one, it would be five
    // seconds later.
    EXPECT_EQ(settings.raw(kLastAutomaticCheckKey), checkDateValue(start + 86'400s));

    // A date in the future keeps the automatic check off, and the date where it is, until a day
    // after that date.
    const auto ahead = clock.now() + 86'400s * 10;
    settings.set(kLastAutomaticCheckKey, checkDateValue(ahead));
    // From here on a request would end in the failed state, so a state that stays available also
    // shows that none was sent.
    host.serve("/compatibility.json", {500, "down"});
    // The steps add up: ten days before the stored date, then exactly on it, then one second short
    // of a day after it.
    for (const auto step : {0s, 86'400s * 10, 86'399s}) {
        clock.advance(step);
        manager->checkForUpdates(false);
        EXPECT_EQ(manager->state().kind, Kind::available);
        EXPECT_EQ(host.count("/compatibility.json"), 3);
        EXPECT_EQ(settings.raw(kLastAutomaticCheckKey), checkDateValue(ahead));
    }
    // A day after it the check runs, and a failing check still moves the date.
    clock.advance(1s);
    manager->checkForUpdates(false);
    ASSERT_TRUE(waitWhileBusy());
    EXPECT_EQ(host.count("/compatibility.json"), 4);
    EXPECT_EQ(failureText(), "更新清单请求失败");
    EXPECT_EQ(settings.raw(kLastAutomaticCheckKey), checkDateValue(ahead + 86'400s));
    // A failed check uses up the day as well, so a host that is down is not asked again and again.
    manager->checkForUpdates(false);
    EXPECT_EQ(host.count("/compatibility.json"), 4);
}

// A host that paces the manifest (a few bytes a second, steadily enough for the quiet-period and
// minimum-rate rules) or sends its head and then nothing: the check ends within the manifest's
// bound of 20 s and the page says the request timed out.
TEST_F(AppUpdateTest, AManifestTrickledOrLeftHangingEndsWithinItsBoundAndIsTold) {
    // 200 kB of manifest: at 4,000 bytes a second it would take 50 s.
    const std::string padded = test::manifestJson("1.4.0", "/releases/x.tar.gz") + std::string(200'000, ' ');
    struct Case {
        const char* name;
        test::HostedFile file;
    };
    // At 40 bytes a second the 200 kB would take about 5,000 seconds, so only a limit on the whole
    // request can end it in time.
    test::HostedFile slow{200, padded};
    slow.bytesPerSecond = 40;
    test::HostedFile steady{200, padded};
    steady.bytesPerSecond = 4'000;
    test::HostedFile silent{200, padded};
    // The head arrives, so the connection and the status are good, and the wait is for a body that
    // never comes.
    silent.headersOnly = true;
    const Case cases[] = {
        {"40 bytes a second", slow}, {"4,000 bytes a second", steady}, {"head only", silent}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.serve("/compatibility.json", c.file);
        // Measured on the real clock: the transfer's limits run in real time, and the fake clock
        // stands still.
        const auto started = std::chrono::steady_clock::now();
        manager->checkForUpdates(true);
        // 15 seconds more than the bound of 20, as room for a slow machine, yet well below the 50
        // seconds that the steady host would need.
        ASSERT_TRUE(test::waitUntil([&] { return manager->state().kind != Kind::checking; }, 35s))
            << "the check is still waiting on the host";
        EXPECT_LT(std::chrono::steady_clock::now() - started, 35s);
        EXPECT_EQ(failureText().rfind("请求超时（", 0), 0u) << failureText();
    }
}

// The automatic check waits on a host that does not answer; the user asks for a check: theirs
// goes out at once and its answer is shown, and the abandoned one's end changes nothing.
TEST_F(AppUpdateTest, TheUsersCheckReplacesAnAutomaticOneThatIsHeld) {
    publish("1.4.0", "/releases/x.tar.gz");
    test::HostedFile silent{200, "{}"};
    silent.headersOnly = true;
    host.serve("/compatibility.json", silent);
    manager->checkForUpdates(false);
    // Waits until the request has reached the host, so the automatic check is really held there
    // when the user's comes.
    ASSERT_TRUE(test::waitUntil([&] { return host.count("/compatibility.json") == 1; }, kWait));
    EXPECT_EQ(manager->state().kind, Kind::checking);

    host.serve("/compatibility.json", {200, test::manifestJson("1.4.0", "/releases/x.tar.gz")});
    manager->checkForUpdates(true);
    // Five seconds are well under the manifest's 20, so the second request cannot be explained by
    // the first one having timed out.
    ASSERT_TRUE(test::waitUntil([&] { return host.count("/compatibility.json") == 2; }, 5s))
        << "the user's check was not sent";
    // Had the abandoned check's end counted, a failure could take the place of this answer.
    ASSERT_TRUE(waitFor(Kind::available)) << failureText();
    // A second request of the user's while theirs runs is not sent again.
    host.serve("/compatibility.json", silent);
    manager->checkForUpdates(true);
    manager->checkForUpdates(true);
    ASSERT_TRUE(test::waitUntil([&] { return host.count("/compatibility.json") == 3; }, 5s));
    // Gives a wrongly sent fourth request time to arrive. The three counted are the automatic
    // check, the user's first, and one for the two calls just made.
    test::spin(300ms);
    EXPECT_EQ(host.count("/compatibility.json"), 3);
    EXPECT_EQ(manager->state().kind, Kind::checking);
}

TEST_F(AppUpdateTest, ChecksAndDownloadsAreRefusedWhileADownloadRuns) {
    const std::string path = "/releases/x.tar.gz";
    const std::string bytes = publish("1.4.0", path);
    manager->checkForUpdates(true);
    ASSERT_TRUE(waitWhileBusy());
    // The same bytes as published, so the checksum still fits once the host lets the second half
    // go.
    host.serve(path, {200, bytes, false, true});  // held half-way until released
    manager->downloadUpdate();
    ASSERT_TRUE(test::waitUntil([&] { return host.count(path) == 1; }, kWait));
    ASSERT_EQ(manager->state().kind, Kind::downloading);

    // All three calls are ignored: no request goes out, and the running download keeps its state.
    manager->checkForUpdates(true);
    manager->checkForUpdates(false);
    manager->downloadUpdate();
    test::spin(200ms);
    EXPECT_EQ(manager->state().kind, Kind::downloading);
    EXPECT_EQ(host.count("/compatibility.json"), 1);
    EXPECT_EQ(host.count(path), 1);
    // The refused automatic check stored no date, so it does not use up the day and can run after
    // the download.
    EXPECT_FALSE(settings.raw(kLastAutomaticCheckKey));

    host.release();
    ASSERT_TRUE(waitFor(Kind::ready)) << failureText();
    // Once it has ended, a check runs again (and leaves the verified file alone).
    manager->checkForUpdates(true);
    // Checking replaces the ready state, so from here on the verified file is known only through
    // `readyFile`.
    EXPECT_EQ(manager->state().kind, Kind::checking);
    ASSERT_TRUE(waitWhileBusy());
    EXPECT_EQ(host.count("/compatibility.json"), 2);
    EXPECT_EQ(manager->readyFile(), updates / "KestreliaHost-v1.4.0.tar.gz");
}

TEST_F(AppUpdateTest, AddressesOutsideTheReleasesFolderAreNeverFetched) {
    // Other hosts, given in full or with "//"; another port of the same machine; the folder
    // without a file; a step up, plain and percent-encoded; a file type that is not offered; and a
    // path outside the folder.
    const char* refused[] = {
        "https://elsewhere.example.com/releases/x.tar.gz",
        "//elsewhere.example.com/releases/x.tar.gz",
        "//127.0.0.1:1/releases/x.tar.gz",
        "/releases",
        "/releases/../x.tar.gz",
        "/releases/%2e%2e/x.tar.gz",
        "/releases/x.exe",
        "/downloads/x.tar.gz",
    };
    for (const char* reference : refused) {
        SCOPED_TRACE(reference);
        host.serve("/compatibility.json", {200, test::manifestJson("1.4.0", reference)});
        // Each round starts with an empty list, so the one request expected below is this round's
        // manifest.
        host.clearRequests();
        manager->checkForUpdates(true);
        ASSERT_TRUE(waitWhileBusy());
        // The version is still announced; it is the download that refuses the address, without a
        // failure text and without leaving the available state.
        ASSERT_EQ(manager->state().kind, Kind::available);
        manager->downloadUpdate();
        test::spin(50ms);
        EXPECT_EQ(manager->state(), AppUpdateState::available(*AppVersion::parse("1.4.0")));
        EXPECT_EQ(host.requests(), std::vector<std::string>{"/compatibility.json"});
        // The refusal comes before anything is written: not even the updates folder is made.
        EXPECT_FALSE(fs::exists(updates));
    }

    // A query stays on the file and on its checksum, after the path.
    publish("1.4.0", "/releases/x.deb?token=a%2Bb");
    host.clearRequests();
    manager->checkForUpdates(true);
    ASSERT_TRUE(waitWhileBusy());
    manager->downloadUpdate();
    ASSERT_TRUE(waitFor(Kind::ready)) << failureText();
    EXPECT_EQ(host.requests(), (std::vector<std::string>{"/compatibility.json", "/releases/x.deb?token=a%2Bb",
                                                         "/releases/x.deb.sha256?token=a%2Bb"}));
    // The ending is taken from the path without its query, and the token does not reach the file
    // name.
    EXPECT_TRUE(fs::exists(updates / "KestreliaHost-v1.4.0.deb"));
}

TEST_F(AppUpdateTest, VerifiedFileReplacesTheOlderOneAndOtherVersionsStay) {
    // Two files from earlier updates: one with the very name the new download will take, one of
    // another version.
    test::writeFile(updates / "KestreliaHost-v1.4.0.tar.gz", "older verified copy");
    test::writeFile(updates / "KestreliaHost-v1.3.5.tar.gz", "another version");
    const std::string bytes = publish("1.4.0", "/releases/x.tar.gz", 200'000, 7);
    manager->checkForUpdates(true);
    ASSERT_TRUE(waitWhileBusy());

    // A download that fails keeps the older verified file of the same version.
    host.serve("/releases/x.tar.gz.sha256", {200, std::string(64, '0') + "  x.tar.gz\n"});
    manager->downloadUpdate();
    ASSERT_TRUE(waitWhileBusy());
    ASSERT_EQ(manager->state().kind, Kind::failed);
    // The new bytes take the final name only after the proof, so a failed download leaves the
    // earlier copy as it was.
    EXPECT_EQ(test::readFile(updates / "KestreliaHost-v1.4.0.tar.gz"), "older verified copy");

    // The same size and seed give the same bytes as before, so `bytes` still describes what is
    // served, and the right checksum is back in place.
    publish("1.4.0", "/releases/x.tar.gz", 200'000, 7);
    manager->checkForUpdates(true);
    ASSERT_TRUE(waitWhileBusy());
    manager->downloadUpdate();
    ASSERT_TRUE(waitFor(Kind::ready)) << failureText();
    EXPECT_EQ(test::readFile(updates / "KestreliaHost-v1.4.0.tar.gz"), bytes);
    EXPECT_EQ(test::readFile(updates / "KestreliaHost-v1.3.5.tar.gz"), "another version");
}

TEST_F(AppUpdateTest, RefusedRevealFailsAndALaterOneSucceeds) {
    EXPECT_FALSE(manager->openReadyUpdate());  // nothing verified yet
    EXPECT_EQ(manager->state().kind, Kind::idle);

    // The fake file manager now refuses to show the folder, while download and proof go through as
    // usual.
    files.accepts = false;
    publish("1.4.0", "/releases/x.tar.gz");
    manager->checkForUpdates(true);
    ASSERT_TRUE(waitWhileBusy());
    manager->downloadUpdate();
    ASSERT_TRUE(waitWhileBusy());
    EXPECT_EQ(failureText(), "无法打开更新包");
    // The state is failed, but the verified file stays known, so showing it can be tried again
    // without another download.
    EXPECT_TRUE(manager->readyFile());

    files.accepts = true;
    EXPECT_TRUE(manager->openReadyUpdate());
    // A later success does not clear the failure: openReadyUpdate reports through its return value
    // and leaves the state alone.
    EXPECT_EQ(failureText(), "无法打开更新包");
    // The refused attempt is recorded as well, hence the folder twice.
    EXPECT_EQ(files.revealed, (std::vector<fs::path>{updates, updates}));
}

TEST_F(AppUpdateTest, WithoutAnUpdateHostNothingIsAsked) {
    // An address with plain http is not accepted as an update host, so this counts as having none
    // set.
    settings.set(UpdateHost::kSettingKey, "http://127.0.0.1:1");
    manager->checkForUpdates(false);
    // The automatic check gives up without a word and stores no date, so it can run as soon as a
    // host is set. Only the user's own check tells the reason.
    EXPECT_EQ(manager->state().kind, Kind::idle);
    EXPECT_FALSE(settings.raw(kLastAutomaticCheckKey));
    manager->checkForUpdates(true);
    EXPECT_EQ(failureText(), "未设置更新服务器");
    EXPECT_TRUE(host.requests().empty());
}

// A scripted HTTP client whose downloads wait until the test releases them and whose progress
// callbacks the test can call at any time, as a transfer's trailing reports arrive.
class HeldHttpClient final : public HttpClient {
public:
    std::map<std::string, HttpResponse> answers;  // by URL
    std::string body = "release";
    // One entry for each download, in the order they began, and kept after its end, so a test can
    // report late on an old one. `gates` has the same order.
    std::vector<std::function<void(DownloadProgress)>> progress;
    std::vector<std::shared_ptr<QPromise<void>>> gates;

    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        // An address without a scripted answer gives 404, which is how a missing checksum file
        // comes about.
        const auto it = answers.find(request.url);
        HttpResponse response;
        if (it == answers.end())
            response.status = 404;
        else
            response = it->second;
        co_return response;
    }
    QCoro::Task<HttpResponse> download(HttpRequest, std::string destination,
                                       std::function<void(DownloadProgress)> report) override {
        progress.push_back(std::move(report));
        // Held by the coroutine and by the list together, so the promise lives until both are done
        // with it. It must be started before the test finishes it.
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        gates.push_back(gate);
        QFuture<void> released = gate->future();
        co_await released;
        // Written only after the release, so while a download is held there is no file yet.
        test::writeFile(destination, body);
        HttpResponse response;
        response.status = 200;
        co_return response;
    }
};

TEST(AppUpdateReports, ProgressOfAnEarlierOrFinishedDownloadChangesNothing) {
    test::TempDir tmp;
    SettingsStore settings{fs::path{}};
    SettingsStore::setStandard(&settings);
    settings.set("appLanguageOverride", "zh-Hans");
    settings.set(UpdateHost::kSettingKey, "https://updates.example.com");
    FakeClock clock;
    FakeFileManager files;
    HeldHttpClient http;
    http.answers["https://updates.example.com/compatibility.json"].status = 200;
    http.answers["https://updates.example.com/compatibility.json"].body =
        test::manifestJson("2.0", "/releases/x.tar.gz");
    AppUpdateManager::Options options;
    options.currentVersion = "1.0";
    options.updatesDirectory = tmp.path() / "Updates";
    // Declared after the client and the settings it refers to, so it is destroyed before them.
    AppUpdateManager manager(http, files, settings, clock, options);
    const auto settle = [&](Kind kind) {
        return test::waitUntil([&] { return manager.state().kind == kind; }, kWait);
    };

    manager.checkForUpdates(true);
    ASSERT_TRUE(settle(Kind::available));
    manager.downloadUpdate();
    // Checked without waiting: the call reaches the client's download before it returns.
    ASSERT_EQ(http.progress.size(), 1u);
    EXPECT_EQ(manager.state(), AppUpdateState::downloading(0));
    http.progress[0]({50, 100});
    EXPECT_EQ(manager.state(), AppUpdateState::downloading(0.5));
    http.progress[0]({60, -1});  // size not declared: no fraction to show, nothing moves back
    EXPECT_EQ(manager.state(), AppUpdateState::downloading(0.5));
    http.gates[0]->finish();  // the checksum file is missing: this download fails
    ASSERT_TRUE(settle(Kind::failed));
    EXPECT_EQ(manager.state().text, "更新校验失败：服务器未提供 SHA256 校验文件");
    // 0.9 would be a step forward from 0.5, so only the download having ended can make the manager
    // ignore it.
    http.progress[0]({90, 100});  // a report trailing the end
    EXPECT_EQ(manager.state().kind, Kind::failed);

    manager.checkForUpdates(true);
    ASSERT_TRUE(settle(Kind::available));
    // The checksum file now exists, so the second download gets as far as comparing digests and
    // fails for another reason than the first.
    http.answers["https://updates.example.com/releases/x.tar.gz.sha256"].status = 200;
    http.answers["https://updates.example.com/releases/x.tar.gz.sha256"].body =
        "c0c5a24e2d7ac9bafe7d3a4f8c9a8e6e8a9c40b5a0a5f9b82c8a9fd1b1b6e6b2  x\n";
    manager.downloadUpdate();
    ASSERT_EQ(http.progress.size(), 2u);
    // Would show 0.99 if reports were not tied to the download they belong to; the new one stays
    // at 0.
    http.progress[0]({99, 100});  // the earlier download's report
    EXPECT_EQ(manager.state(), AppUpdateState::downloading(0));
    http.progress[1]({25, 100});
    EXPECT_EQ(manager.state(), AppUpdateState::downloading(0.25));
    http.progress[1]({20, 100});  // never backwards
    EXPECT_EQ(manager.state(), AppUpdateState::downloading(0.25));
    http.gates[1]->finish();
    // Waits for the end of the download instead of one kind of state, so a wrong outcome shows up
    // in the text compared next.
    ASSERT_TRUE(test::waitUntil([&] { return !manager.downloadRunning(); }, kWait));
    EXPECT_EQ(manager.state().text, "更新校验失败：下载文件与服务器校验值不一致");
    // A report of the whole file after the failure must not bring the downloading state back.
    http.progress[1]({100, 100});
    EXPECT_EQ(manager.state().kind, Kind::failed);
    // The store is a local of this test, so the global pointer is cleared before it goes out of
    // scope.
    SettingsStore::setStandard(nullptr);
}

}  // namespace
}  // namespace kh
