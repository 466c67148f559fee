// Downloading a 300 MB model file from a loopback host: the store's download (transfer, join,
// SHA-256 check, rename) side by side with curl fetching the same file from the same server.
// Counters: MB/s of each (the best of the iterations, as the machine may be busy with other
// work), the ratio store/curl of those (target: at least 0.5), the growth of the process's peak
// resident memory during the store's runs (target: under 20 MB) and the one-minute load average.

#include "asr/models/asr_model_manager.h"
#include "common/bench_common.h"
#include "platform/http_client.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QProcess>

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using kh::bench::loadAverage;
using kh::bench::seconds;

namespace fs = std::filesystem;
constexpr std::int64_t kSize = 300ll << 20;

long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return 0;
}

// A sparse 300 MB file: its digest is that of zeros, computed once here.
std::string zeroDigest(std::int64_t size) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::string zeros(1 << 20, '\0');
    for (std::int64_t done = 0; done < size; done += zeros.size())
        EVP_DigestUpdate(ctx.get(), zeros.data(), zeros.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0xF]);
    }
    return hex;
}

void BM_Download300MB(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("kh-model-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "www/files");
    fs::create_directories(root / "www/models-seaco");
    { std::ofstream(root / "www/files/model_quant.onnx"); }
    fs::resize_file(root / "www/files/model_quant.onnx", kSize);
    QProcess server;
    server.start("python3", {KH_SOURCE_DIR "/tests/asr/models/model_server.py", "--root",
                             QString::fromStdString((root / "www").string())});
    server.waitForStarted();
    QByteArray line;
    while (!line.contains('\n') && server.waitForReadyRead(10'000))
        line += server.readAll();
    const std::string base = "http://127.0.0.1:" + line.trimmed().toStdString();
    kh::ModelManifest manifest{
        "seaco-paraformer-zh-2024-2",
        {{"model_quant.onnx", base + "/files/model_quant.onnx", zeroDigest(kSize), kSize}}};
    std::ofstream(root / "www/models-seaco/manifest.json") << kh::encodeModelManifest(manifest);

    auto http = kh::makeHttpClient();
    double curlMBs = 0, storeMBs = 0, rssGrowthMB = 0, transferSeconds = 0;
    for (auto _ : state) {
        fs::remove_all(root / "models");
        fs::remove(root / "curl.out");
        const auto c0 = std::chrono::steady_clock::now();
        QProcess::execute("curl", {"-s", "-o", QString::fromStdString((root / "curl.out").string()),
                                   QString::fromStdString(base + "/files/model_quant.onnx")});
        const double curlSeconds = seconds(std::chrono::steady_clock::now() - c0);

        kh::ModelStoreConfig config;
        config.modelsDir = root / "models";
        config.manifestUrl = base + "/models-seaco/manifest.json";
        kh::ASRModelManager manager(*http, config);
        const long rssBefore = statusKb("VmRSS:");
        const auto s0 = std::chrono::steady_clock::now();
        auto verifyingAt = s0;
        QObject::connect(&manager, &kh::ASRModelManager::stateChanged, [&] {
            if (manager.state().kind == kh::ModelDownloadState::Kind::verifying)
                verifyingAt = std::chrono::steady_clock::now();
        });
        QCoro::waitFor(manager.downloadModels());
        transferSeconds = seconds(verifyingAt - s0);
        const double storeSeconds = seconds(std::chrono::steady_clock::now() - s0);
        if (manager.state().kind != kh::ModelDownloadState::Kind::ready)
            state.SkipWithError(manager.state().message.c_str());
        // The peak after the run over the resident size before it (an upper bound of the growth).
        rssGrowthMB = std::max(rssGrowthMB, (statusKb("VmHWM:") - rssBefore) / 1024.0);
        curlMBs = std::max(curlMBs, kSize / 1048576.0 / curlSeconds);
        storeMBs = std::max(storeMBs, kSize / 1048576.0 / storeSeconds);
        state.SetIterationTime(storeSeconds);
    }
    state.counters["curl_MBps"] = curlMBs;
    state.counters["store_MBps"] = storeMBs;
    state.counters["store_to_curl"] = storeMBs / curlMBs;
    state.counters["rss_growth_MB"] = rssGrowthMB;
    state.counters["transfer_s"] = transferSeconds;  // until the file is on disk, before its digest
    state.counters["load1"] = loadAverage();
    server.kill();
    server.waitForFinished();
    fs::remove_all(root);
}
BENCHMARK(BM_Download300MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
