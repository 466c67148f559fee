// A 300 MB release from a loopback HTTPS server (https_server.py in its own process, with a
// certificate made at run time): the application update's download and proof side by side with
// curl fetching the same file from the same server. Every counter is the best of the iterations,
// as the machine may be busy with other work: MB/s of each and their ratio (target: at least 0.5);
// the time from the last byte (the state turning to `verifying`) to `ready`, which covers the
// checksum request and the SHA-256 of the whole file (target: at most 0.5 s); the longest gap
// between ticks of a 1 ms timer on the main thread during the download and the proof (target: at
// most 16 ms), beside the same on an idle main thread; the one-minute load average. Also a host that
// redirects for ever: the check's time to its failure and the main thread's longest gap meanwhile.

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/clock.h"
#include "base/settings.h"
#include "common/bench_common.h"
#include "platform/file_manager.h"
#include "platform/http_client.h"
#include "updates/app_update_manager.h"
#include "updates/update_host.h"

namespace {

using kh::bench::loadAverage;
using kh::bench::seconds;

namespace fs = std::filesystem;
using Kind = kh::AppUpdateState::Kind;
constexpr std::int64_t kSize = 300ll << 20;

class NoFileManager final : public kh::FileManager {
public:
    bool revealFolder(const fs::path&) override { return true; }
};

template <typename Pred>
void spinUntil(Pred done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_AppUpdate300MB(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("kh-app-update-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "www/releases");
    const fs::path release = root / "www/releases/KestreliaHost-999.0.0.tar.gz";
    { std::ofstream touch(release); }
    fs::resize_file(release, kSize);
    QProcess::execute("sh", {"-c", QString::fromStdString("cd '" + (root / "www/releases").string() +
                                                          "' && sha256sum KestreliaHost-999.0.0.tar.gz > "
                                                          "KestreliaHost-999.0.0.tar.gz.sha256")});
    std::ofstream(root / "www/compatibility.json")
        << R"({"schema": 1, "app": {"latest": "999.0.0", "min_supported": "1.0", )"
        << R"("download_url": "/releases/KestreliaHost-999.0.0.tar.gz"}})";
    const std::string cert = (root / "cert.pem").string(), key = (root / "key.pem").string();
    QProcess::execute("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", QString::fromStdString(key), "-out", QString::fromStdString(cert), "-days",
                       "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    QProcess server;
    server.start("python3", {KH_SOURCE_DIR "/bench/app_update/https_server.py",
                             QString::fromStdString((root / "www").string()), QString::fromStdString(cert),
                             QString::fromStdString(key)});
    server.waitForStarted();
    QByteArray line;
    while (!line.contains('\n') && server.waitForReadyRead(10'000))
        line += server.readAll();
    const int port = line.trimmed().toInt();
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);
    ::setenv("SSL_CERT_FILE", cert.c_str(), 1);

    kh::SettingsStore settings{fs::path{}};
    settings.set(kh::UpdateHost::kSettingKey, origin);
    auto clock = kh::makeSystemClock();
    auto http = kh::makeHttpClient();
    NoFileManager files;
    double curlMBs = 0, updateMBs = 0, afterLastByte = 1e9, maxGapMs = 1e9, idleGapMs = 0;
    for (auto _ : state) {
        fs::remove_all(root / "Updates");
        fs::remove(root / "curl.out");
        const auto c0 = std::chrono::steady_clock::now();
        QProcess::execute("curl",
                          {"-s", "--cacert", QString::fromStdString(cert), "-o",
                           QString::fromStdString((root / "curl.out").string()),
                           QString::fromStdString(origin + "/releases/KestreliaHost-999.0.0.tar.gz")});
        const double curlSeconds = seconds(std::chrono::steady_clock::now() - c0);
        fs::remove(root / "curl.out");

        kh::AppUpdateManager::Options options;
        options.currentVersion = "1.0";
        options.updatesDirectory = root / "Updates";
        kh::AppUpdateManager manager(*http, files, settings, *clock, options);
        manager.checkForUpdates(true);
        spinUntil([&] { return manager.state().kind != Kind::checking; });
        if (manager.state().kind != Kind::available) {
            state.SkipWithError(("check: " + manager.state().text).c_str());
            break;
        }

        // The main thread's responsiveness: the longest gap between ticks of a 1 ms timer.
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        auto verifyingAt = std::chrono::steady_clock::now();
        QObject::connect(&manager, &kh::AppUpdateManager::stateChanged, [&] {
            if (manager.state().kind == Kind::verifying) verifyingAt = std::chrono::steady_clock::now();
        });
        // The same timer on an idle main thread for a second: what the machine's load alone gives.
        sinceTick.start();
        ticker.start();
        const auto idleEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        spinUntil([&] { return std::chrono::steady_clock::now() >= idleEnd; });
        idleGapMs = std::max(idleGapMs, longestGap / 1e6);
        longestGap = 0;
        const auto s0 = std::chrono::steady_clock::now();
        sinceTick.restart();
        manager.downloadUpdate();
        spinUntil([&] { return !manager.downloadRunning(); });
        ticker.stop();
        const auto s1 = std::chrono::steady_clock::now();
        if (manager.state().kind != Kind::ready) {
            state.SkipWithError(manager.state().text.c_str());
            break;
        }
        curlMBs = std::max(curlMBs, kSize / 1048576.0 / curlSeconds);
        updateMBs = std::max(updateMBs, kSize / 1048576.0 / seconds(verifyingAt - s0));
        afterLastByte = std::min(afterLastByte, seconds(s1 - verifyingAt));
        maxGapMs = std::min(maxGapMs, longestGap / 1e6);
        state.SetIterationTime(seconds(s1 - s0));
    }
    state.counters["curl_MBps"] = curlMBs;
    state.counters["update_MBps"] = updateMBs;
    state.counters["update_to_curl"] = curlMBs > 0 ? updateMBs / curlMBs : 0;
    state.counters["last_byte_to_ready_s"] = afterLastByte;
    state.counters["main_thread_max_gap_ms"] = maxGapMs;
    state.counters["idle_max_gap_ms"] = idleGapMs;  // the same timer with nothing running
    state.counters["load1"] = loadAverage();
    ::unsetenv("SSL_CERT_FILE");
    server.kill();
    server.waitForFinished();
    fs::remove_all(root);
}
BENCHMARK(BM_AppUpdate300MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// An update host that redirects the manifest to itself for ever: the check's time to its failure and
// the longest gap between ticks of a 1 ms timer on the main thread meanwhile (best of the
// iterations), beside the same on an idle main thread; the requests the host answered.
void BM_AppUpdateRedirectLoop(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("kh-app-update-loop-" + std::to_string(::getpid()));
    fs::create_directories(root / "www");
    const std::string cert = (root / "cert.pem").string(), key = (root / "key.pem").string();
    QProcess::execute("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", QString::fromStdString(key), "-out", QString::fromStdString(cert), "-days",
                       "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    QProcess server;
    server.start("python3", {KH_SOURCE_DIR "/bench/app_update/https_server.py",
                             QString::fromStdString((root / "www").string()), QString::fromStdString(cert),
                             QString::fromStdString(key), "redirect-loop"});
    server.waitForStarted();
    QByteArray line;
    while (!line.contains('\n') && server.waitForReadyRead(10'000))
        line += server.readAll();
    const std::string origin = "https://127.0.0.1:" + std::to_string(line.trimmed().toInt());
    ::setenv("SSL_CERT_FILE", cert.c_str(), 1);

    kh::SettingsStore settings{fs::path{}};
    settings.set(kh::UpdateHost::kSettingKey, origin);
    auto clock = kh::makeSystemClock();
    auto http = kh::makeHttpClient();
    NoFileManager files;
    double checkSeconds = 1e9, maxGapMs = 1e9, idleGapMs = 0;
    for (auto _ : state) {
        kh::AppUpdateManager::Options options;
        options.currentVersion = "1.0";
        options.updatesDirectory = root / "Updates";
        kh::AppUpdateManager manager(*http, files, settings, *clock, options);
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        sinceTick.start();
        ticker.start();
        const auto idleEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        spinUntil([&] { return std::chrono::steady_clock::now() >= idleEnd; });
        idleGapMs = std::max(idleGapMs, longestGap / 1e6);
        longestGap = 0;
        const auto s0 = std::chrono::steady_clock::now();
        sinceTick.restart();
        manager.checkForUpdates(true);
        spinUntil([&] { return manager.state().kind != Kind::checking; });
        ticker.stop();
        const auto s1 = std::chrono::steady_clock::now();
        if (manager.state().kind != Kind::failed) {
            state.SkipWithError("the check did not fail");
            break;
        }
        checkSeconds = std::min(checkSeconds, seconds(s1 - s0));
        maxGapMs = std::min(maxGapMs, longestGap / 1e6);
        state.SetIterationTime(seconds(s1 - s0));
    }
    state.counters["check_to_failure_s"] = checkSeconds;
    state.counters["main_thread_max_gap_ms"] = maxGapMs;
    state.counters["idle_max_gap_ms"] = idleGapMs;
    state.counters["load1"] = loadAverage();
    ::unsetenv("SSL_CERT_FILE");
    server.kill();
    server.waitForFinished();
    fs::remove_all(root);
}
BENCHMARK(BM_AppUpdateRedirectLoop)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
