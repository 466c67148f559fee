// Model downloads against a real loopback host (Python, with Range support) through the real
// HTTP adapter: the state sequence of a fresh run, a refused third file and the run after it that
// fetches only that file, digest mismatches that leave the working model in place, manifests with
// names or versions that would leave the models folder, a stalled and a cut-off transfer, and a
// partial file left by an earlier run resumed with a Range request.

#include "asr/models/model_files.h"
#include "base/atomic_file.h"
#include "base/owned_file.h"
#include "l10n/app_l10n.h"
#include "model_test_support.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <nlohmann/json.hpp>

namespace kh {
namespace {

using namespace std::chrono_literals;
using test::StoreRig;
namespace fs = std::filesystem;

struct ThreeFiles {
    ModelManifest manifest;
    std::vector<std::string> bytes;
};

ThreeFiles publishThree(StoreRig& rig) {
    ThreeFiles set;
    set.manifest.version = "seaco-paraformer-zh-2024-2";
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"model_quant.onnx", 300'000}, {"config.yaml", 1'000}, {"sub/dir/tokens.json", 100'000}};
    unsigned seed = 1;
    for (const auto& [name, size] : files) {
        set.bytes.push_back(test::modelBytes(size, seed++));
        set.manifest.files.push_back(rig.host.publish("/files/" + name, name, set.bytes.back()));
    }
    rig.host.publishManifest(set.manifest);
    return set;
}

std::string fileText(const fs::path& path) {
    return readWholeFile(path, 1u << 30).value_or("<missing>");
}
// Binary contents are compared by digest so a failure prints two short lines.
std::string digestAt(const fs::path& path) {
    return test::sha256Hex(fileText(path));
}

std::vector<std::string> leftOvers(const fs::path& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        if (name.find(".tmp") != std::string::npos || name.find(".part") != std::string::npos)
            found.push_back(name);
    }
    return found;
}

TEST(ModelDownload, FreshRunPublishesItsStatesAndLeavesAVerifiedSet) {
    StoreRig rig;
    ASSERT_TRUE(rig.host.started());
    auto set = publishThree(rig);
    std::vector<std::pair<qint64, qint64>> progress;
    QObject::connect(rig.manager.get(), &ASRModelManager::transferProgress,
                     [&](qint64 done, qint64 total) { progress.emplace_back(done, total); });
    QCoro::waitFor(rig.manager->downloadModels());

    EXPECT_EQ(rig.states,
              (std::vector<std::string>{"downloading 0.00", "verifying", "downloading 0.75", "verifying",
                                        "downloading 0.75", "verifying", "downloading 1.00", "ready"}));
    ASSERT_TRUE(rig.manager->manifest());
    EXPECT_EQ(*rig.manager->manifest(), set.manifest);
    EXPECT_EQ(rig.manager->currentVersionDir(), rig.versionDir());
    for (std::size_t i = 0; i < set.bytes.size(); ++i)
        EXPECT_EQ(digestAt(rig.versionDir() / set.manifest.files[i].name), test::sha256Hex(set.bytes[i]))
            << i;
    EXPECT_TRUE(leftOvers(rig.models).empty());
    // The cached manifest is compact JSON that decodes to the fetched one.
    auto cached = decodeModelManifest(fileText(rig.models / "manifest.json"));
    ASSERT_TRUE(cached.manifest);
    EXPECT_EQ(*cached.manifest, set.manifest);
    EXPECT_EQ(fileText(rig.models / "manifest.json").find('\n'), std::string::npos);
    // Progress reached the view while bytes arrived, and ended at the set's total.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (std::pair<qint64, qint64>{401'000, 401'000}));

    // A restart's check finds the set by digest; a second run transfers nothing but the manifest.
    EXPECT_EQ(rig.host.requests().size(), 4u);
    ASSERT_TRUE(test::runTask([&]() -> QCoro::Task<bool> {
        co_await rig.manager->checkLocalState();
        co_return true;
    }()));
    EXPECT_EQ(rig.manager->state(), ModelDownloadState::ready());
    rig.host.clearRequests();
    rig.states.clear();
    QCoro::waitFor(rig.manager->downloadModels());
    EXPECT_EQ(rig.host.requests(), (std::vector<std::string>{"/models-seaco/manifest.json -"}));
    EXPECT_EQ(rig.states, (std::vector<std::string>{"downloading 0.00", "downloading 0.75",
                                                    "downloading 0.75", "downloading 1.00", "ready"}));
}

// A manifest cache there that cannot be read (here: not a regular file) is never replaced, and the
// user is told; the set itself is downloaded and ready.
TEST(ModelDownload, AManifestCacheThatCannotBeReadIsNotReplaced) {
    StoreRig rig;
    ASSERT_TRUE(rig.host.started());
    publishThree(rig);
    const fs::path cache = rig.models / "manifest.json";
    fs::create_directories(rig.models);
    ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0);
    OwnedFileProblems::clearForTesting();
    QCoro::waitFor(rig.manager->downloadModels());
    EXPECT_EQ(rig.manager->state(), ModelDownloadState::ready());
    EXPECT_TRUE(fs::is_fifo(cache));
    ASSERT_EQ(OwnedFileProblems::all().size(), 1u);
    EXPECT_EQ(OwnedFileProblems::all()[0].file, cache);
    EXPECT_EQ(OwnedFileProblems::all()[0].kind, OwnedFileProblem::Kind::unreadable);
    OwnedFileProblems::clearForTesting();
}

TEST(ModelDownload, RefusedThirdFileFailsThenTheNextRunFetchesOnlyThatFile) {
    StoreRig rig;
    ASSERT_TRUE(rig.host.started());
    auto set = publishThree(rig);
    rig.host.setControl(R"({"status": {"/files/sub/dir/tokens.json": 403}})");
    QCoro::waitFor(rig.manager->downloadModels());

    EXPECT_EQ(rig.manager->state(), ModelDownloadState::failed(AppL10n::tr(
                                        "下载 %@ 失败: %@", "sub/dir/tokens.json",
                                        AppL10n::tr("%@（%@）", AppL10n::tr("服务器拒绝访问"), "HTTP 403"))));
    EXPECT_EQ(digestAt(rig.versionDir() / "model_quant.onnx"), test::sha256Hex(set.bytes[0]));
    EXPECT_EQ(digestAt(rig.versionDir() / "config.yaml"), test::sha256Hex(set.bytes[1]));
    EXPECT_FALSE(fs::exists(rig.versionDir() / "sub/dir/tokens.json"));
    EXPECT_TRUE(leftOvers(rig.models).empty());
    EXPECT_FALSE(fs::exists(rig.models / "manifest.json"));
    EXPECT_TRUE(rig.manager->manifest());  // the fetched manifest stays published

    rig.host.setControl("{}");
    rig.host.clearRequests();
    QCoro::waitFor(rig.manager->downloadModels());
    EXPECT_EQ(rig.manager->state(), ModelDownloadState::ready());
    EXPECT_EQ(rig.host.requests(),
              (std::vector<std::string>{"/models-seaco/manifest.json -", "/files/sub/dir/tokens.json -"}));
    EXPECT_EQ(digestAt(rig.versionDir() / "sub/dir/tokens.json"), test::sha256Hex(set.bytes[2]));
}

TEST(ModelDownload, DigestMismatchKeepsTheWorkingFileAndRemovesTheDownload) {
    StoreRig rig;
    ASSERT_TRUE(rig.host.started());
    auto set = publishThree(rig);
    // The working model from before: a different config.yaml at its final place.
    fs::create_directories(rig.versionDir());
    writeFileAtomically(rig.versionDir() / "config.yaml", "working: true\n");
    // The host now serves other bytes than the manifest promises.
    rig.host.publishRaw("/files/config.yaml", "tampered");
    QCoro::waitFor(rig.manager->downloadModels());

    const std::string got = test::sha256Hex("tampered");
    EXPECT_EQ(rig.manager->state(), ModelDownloadState::failed(AppL10n::tr(
                                        "SHA256 不匹配: %@ (期望 %@…, 实际 %@…)", "config.yaml",
                                        set.manifest.files[1].sha256.substr(0, 12), got.substr(0, 12))));
    EXPECT_EQ(rig.states.back().find("failed: "), 0u);
    EXPECT_EQ(fileText(rig.versionDir() / "config.yaml"), "working: true\n");
    EXPECT_TRUE(leftOvers(rig.models).empty());
}

TEST(ModelDownload, ManifestsThatWouldLeaveTheModelsFolderAreRefused) {
    struct Case {
        std::string version;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"..", "a.bin"},
        {".", "a.bin"},
        {"", "a.bin"},
        {"a/b", "a.bin"},
        {"seaco-paraformer-zh-2024-2", "../../escaped.bin"},
        {"seaco-paraformer-zh-2024-2", "/tmp/escaped.bin"},
        {"seaco-paraformer-zh-2024-2", "sub/../../escaped.bin"},
        {"seaco-paraformer-zh-2024-2", "sub//a.bin"},
        {"seaco-paraformer-zh-2024-2", "sub\\..\\a.bin"},
        {"seaco-paraformer-zh-2024-3", "a.bin"},  // another version: refused before any transfer
    };
    StoreRig rig;
    ASSERT_TRUE(rig.host.started());
    const std::string bytes = "payload";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version + " / " + c.name);
        rig.host.publishRaw("/files/a.bin", bytes);
        nlohmann::ordered_json doc = {{"version", c.version},
                                      {"files",
                                       {{{"name", c.name},
                                         {"url", rig.host.url("/files/a.bin")},
                                         {"sha256", test::sha256Hex(bytes)},
                                         {"size", 7}}}}};
        rig.host.publishRaw("/models-seaco/manifest.json", doc.dump());
        rig.host.clearRequests();
        QCoro::waitFor(rig.manager->downloadModels());
        EXPECT_EQ(rig.manager->state().kind, ModelDownloadState::Kind::failed);
        EXPECT_EQ(rig.manager->state().message.find(AppL10n::tr("无法拉取模型清单: %@", "")), 0u)
            << rig.manager->state().message;
        EXPECT_EQ(rig.host.requests().size(), 1u);  // the manifest only
        EXPECT_FALSE(rig.manager->manifest());
        EXPECT_FALSE(fs::exists(rig.dir.path() / "escaped.bin"));
        EXPECT_FALSE(fs::exists("/tmp/escaped.bin"));
    }
}

TEST(ModelDownload, ALinkInsideTheSetFolderIsNotFollowed) {
    StoreRig rig;
    ASSERT_TRUE(rig.host.started());
    publishThree(rig);
    const fs::path outside = rig.dir.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(rig.versionDir());
    fs::create_directory_symlink(outside, rig.versionDir() / "sub");
    QCoro::waitFor(rig.manager->downloadModels());
    EXPECT_EQ(rig.manager->state().kind, ModelDownloadState::Kind::failed);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST(ModelDownload, FailuresOfTheHostEndInAClearStateAndKeepEarlierFiles) {
    struct Case {
        const char* label;
        std::string control;
        std::string expected;
        bool firstFileInPlace;
    };
    const std::vector<Case> cases = {
        {"manifest 404", R"({"status": {"/models-seaco/manifest.json": 404}})",
         AppL10n::tr("无法拉取模型清单: %@",
                     AppL10n::tr("%@（%@）", AppL10n::tr("服务器上没有该内容"), "manifest HTTP 404")),
         false},
        {"file 500", R"({"status": {"/files/config.yaml": 500}})",
         AppL10n::tr("下载 %@ 失败: %@", "config.yaml",
                     AppL10n::tr("%@（%@）", AppL10n::tr("服务器出错"), "HTTP 500")),
         true},
        {"stalled file", R"({"stall": ["/files/model_quant.onnx"]})", "", false},
        {"cut-off body", R"({"truncate": {"/files/model_quant.onnx": 1000}})", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StoreRig rig(4000ms);  // room for a loaded machine; only the stall waits it out
        ASSERT_TRUE(rig.host.started());
        publishThree(rig);
        rig.host.setControl(c.control);
        QCoro::waitFor(rig.manager->downloadModels());
        ASSERT_EQ(rig.manager->state().kind, ModelDownloadState::Kind::failed);
        if (!c.expected.empty())
            EXPECT_EQ(rig.manager->state().message, c.expected);
        else
            EXPECT_EQ(
                rig.manager->state().message.find(AppL10n::tr("下载 %@ 失败: %@", "model_quant.onnx", "")),
                0u)
                << rig.manager->state().message;
        EXPECT_FALSE(fs::exists(rig.models / "manifest.json"));
        EXPECT_EQ(fs::exists(rig.versionDir() / "model_quant.onnx"), c.firstFileInPlace);
        EXPECT_FALSE(fs::exists(rig.versionDir() / "config.yaml"));
    }
}

// A host that paces its bytes steadily enough for the quiet-period rule: the manifest ends within
// its bound (10 s) and a model file at the slowest rate a file may take (16 KiB in 30 s), each
// with the failure told, where before they ran on for minutes or hours.
TEST(ModelDownload, ATrickledManifestOrFileEndsWithinItsBoundAndIsTold) {
    struct Case {
        const char* label;
        std::string pace;     // the control's "pace" object
        std::size_t padding;  // white space after the manifest's JSON
        const char* failure;  // how the message starts
    };
    const std::vector<Case> cases = {
        {"manifest at 40 bytes a second", R"({"/models-seaco/manifest.json": 40})", 4'000,
         "无法拉取模型清单: %@"},
        {"manifest at 4,000 bytes a second", R"({"/models-seaco/manifest.json": 4000})", 200'000,
         "无法拉取模型清单: %@"},
        {"file at 40 bytes a second", R"({"/files/model_quant.onnx": 40})", 0, "下载 %@ 失败: %@"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StoreRig rig;
        ASSERT_TRUE(rig.host.started());
        const ThreeFiles set = publishThree(rig);
        rig.host.publishRaw("/models-seaco/manifest.json",
                            encodeModelManifest(set.manifest) + std::string(c.padding, ' '));
        rig.host.setControl(R"({"pace": )" + c.pace + "}");
        const auto started = std::chrono::steady_clock::now();
        auto run = rig.manager->downloadModels();
        ASSERT_TRUE(test::waitUntil([&] { return run.isReady(); }, 50s)) << "still waiting on the host";
        EXPECT_LT(std::chrono::steady_clock::now() - started, 50s);
        ASSERT_EQ(rig.manager->state().kind, ModelDownloadState::Kind::failed);
        const std::string& message = rig.manager->state().message;
        const std::string expected = std::string(c.failure) == "下载 %@ 失败: %@"
                                         ? AppL10n::tr(c.failure, "model_quant.onnx", AppL10n::tr("请求超时"))
                                         : AppL10n::tr(c.failure, AppL10n::tr("请求超时"));
        EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
    }
}

TEST(ModelDownload, APartialFileFromAnEarlierRunIsResumedWithARangeRequest) {
    StoreRig rig;
    ASSERT_TRUE(rig.host.started());
    auto set = publishThree(rig);
    fs::create_directories(rig.versionDir());
    writeFileAtomically(rig.versionDir() / "model_quant.onnx.tmp", set.bytes[0].substr(0, 120'000));
    // A piece the port was still writing when the process died joins on.
    writeFileAtomically(rig.versionDir() / "model_quant.onnx.tmp.next.part",
                        set.bytes[0].substr(120'000, 30'000));
    QCoro::waitFor(rig.manager->downloadModels());
    EXPECT_EQ(rig.manager->state(), ModelDownloadState::ready());
    EXPECT_EQ(rig.host.requests().at(1), "/files/model_quant.onnx bytes=150000-");
    EXPECT_EQ(digestAt(rig.versionDir() / "model_quant.onnx"), test::sha256Hex(set.bytes[0]));
    EXPECT_TRUE(leftOvers(rig.models).empty());
}

TEST(ModelDownload, AServerThatIgnoresRangeStillGivesTheRightFile) {
    StoreRig rig;
    ASSERT_TRUE(rig.host.started());
    auto set = publishThree(rig);
    rig.host.setControl(R"({"ignore_range": true})");
    fs::create_directories(rig.versionDir());
    writeFileAtomically(rig.versionDir() / "model_quant.onnx.tmp", set.bytes[0].substr(0, 1000));
    QCoro::waitFor(rig.manager->downloadModels());
    EXPECT_EQ(rig.manager->state(), ModelDownloadState::ready());
    EXPECT_EQ(digestAt(rig.versionDir() / "model_quant.onnx"), test::sha256Hex(set.bytes[0]));
}

TEST(ModelDownload, AGarbledPartialFileEndsInAMismatchAndTheNextRunStartsClean) {
    StoreRig rig;
    ASSERT_TRUE(rig.host.started());
    auto set = publishThree(rig);
    fs::create_directories(rig.versionDir());
    writeFileAtomically(rig.versionDir() / "model_quant.onnx.tmp", std::string(5000, 'x'));
    QCoro::waitFor(rig.manager->downloadModels());
    EXPECT_EQ(rig.manager->state().kind, ModelDownloadState::Kind::failed);
    EXPECT_TRUE(leftOvers(rig.models).empty());
    QCoro::waitFor(rig.manager->downloadModels());
    EXPECT_EQ(rig.manager->state(), ModelDownloadState::ready());
    EXPECT_EQ(digestAt(rig.versionDir() / "model_quant.onnx"), test::sha256Hex(set.bytes[0]));
}

// A disk that fills up in the middle of a file (a file-size limit, so no root is needed): the run
// fails with the file's name, publishes nothing, and the next run with room completes the set.
TEST(ModelDownload, ADiskFullMidFileFailsCleanlyAndTheNextRunCompletes) {
    StoreRig rig;
    ASSERT_TRUE(rig.host.started());
    auto set = publishThree(rig);
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit full = before;
    full.rlim_cur = 120'000;  // less than the first file
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    QCoro::waitFor(rig.manager->downloadModels());
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_EQ(rig.manager->state().kind, ModelDownloadState::Kind::failed);
    EXPECT_EQ(rig.manager->state().message.find(AppL10n::tr("下载 %@ 失败: %@", "model_quant.onnx", "")), 0u)
        << rig.manager->state().message;
    EXPECT_FALSE(fs::exists(rig.models / "manifest.json"));
    EXPECT_FALSE(fs::exists(rig.versionDir() / "model_quant.onnx"));

    QCoro::waitFor(rig.manager->downloadModels());
    EXPECT_EQ(rig.manager->state(), ModelDownloadState::ready());
    for (std::size_t i = 0; i < set.bytes.size(); ++i)
        EXPECT_EQ(digestAt(rig.versionDir() / set.manifest.files[i].name), test::sha256Hex(set.bytes[i]));
    EXPECT_TRUE(leftOvers(rig.models).empty());
}

}  // namespace
}  // namespace kh
