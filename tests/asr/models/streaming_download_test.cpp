// Streaming model downloads: the built-in list, whose digests are not published, is refused
// before anything is made or fetched; a list with digests is fetched from the loopback host
// through the real HTTP adapter and verified, and each way it can fail ends with its message.

#include "asr/models/model_files.h"
#include "base/atomic_file.h"
#include "l10n/app_l10n.h"
#include "model_test_support.h"
#include "platform/fake/fake_http_client.h"
#include "support/log_capture.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <functional>

namespace kh {
namespace {

namespace fs = std::filesystem;
using test::describe;

// Folder of the streaming set under the models folder. The tests look for downloaded files here.
constexpr const char* kFolder = "tpass-stream-2024-1";

// The state is read when the signal arrives and kept as text, so later changes do not alter
// earlier entries.
struct Recorder {
    explicit Recorder(ASRModelManager& m) {
        QObject::connect(&m, &ASRModelManager::streamingStateChanged,
                         [this, &m] { states.push_back(describe(m.streamingState())); });
    }
    std::vector<std::string> states;
};

// The streaming list is left at its default, which selects the built-in one. The fake client
// records requests, so an attempt to fetch would show up.
TEST(StreamingDownload, TheBuiltInListIsRefusedBeforeAnythingIsMadeOrFetched) {
    test::TempDir dir;
    test::LogCapture log;
    FakeHttpClient http;
    ModelStoreConfig config;
    config.modelsDir = dir.path() / "models";
    ASRModelManager manager(http, config);
    Recorder recorder(manager);
    QCoro::waitFor(manager.downloadStreamingModels());

    // The failure is the only state: no "downloading" comes before it, so the refusal happens
    // ahead of the start of a transfer.
    EXPECT_EQ(recorder.states,
              (std::vector<std::string>{"failed: " +
                                        AppL10n::tr("流式模型未随此版本发布（缺少校验值），无法下载")}));
    // The streamed text is evaluated only when the expectation fails, so `front()` is not called
    // on an empty list.
    EXPECT_TRUE(http.requests.empty()) << http.requests.front().url;
    EXPECT_FALSE(fs::exists(config.modelsDir));
    EXPECT_TRUE(
        log.contains("[ASRModel] Streaming set tpass-stream-2024-1 has no published digests; "
                     "download refused"));
    // Refused, not stuck: the next attempt is refused the same way.
    QCoro::waitFor(manager.downloadStreamingModels());
    EXPECT_EQ(recorder.states.size(), 2u);
}

// Publishes two files whose entries carry real digests. A test may change `files` to cause a
// failure, but only before it calls `manager()`, which copies the list into the configuration.
struct Rig {
    test::TempDir dir;
    fs::path models = dir.path() / "models";
    test::ModelHost host{dir.path() / "host"};
    std::unique_ptr<HttpClient> http = makeHttpClient();
    std::vector<ModelFileSpec> files;

    Rig() {
        // The address and the name differ on purpose: the name decides where the file ends up in
        // the set's folder, not the address.
        files.push_back(
            host.publish("/hub/online.onnx", "online/model_quant.onnx", test::modelBytes(200'000, 7)));
        files.push_back(host.publish("/hub/vad.mvn", "vad/am.mvn", test::modelBytes(50'000, 8)));
    }
    std::unique_ptr<ASRModelManager> manager() {
        ModelStoreConfig config;
        config.modelsDir = models;
        config.streamingFiles = files;
        return std::make_unique<ASRModelManager>(*http, config);
    }
};

TEST(StreamingDownload, APublishedListIsFetchedVerifiedAndReady) {
    Rig rig;
    ASSERT_TRUE(rig.host.started());
    auto manager = rig.manager();
    Recorder recorder(*manager);
    QCoro::waitFor(manager->downloadStreamingModels());
    // Progress counts bytes over the whole set, and each file is verified before the next one
    // starts. After the first file, 200,000 of 250,000 bytes are done, which gives 0.80, and after
    // the second 1.00.
    EXPECT_EQ(recorder.states, (std::vector<std::string>{"downloading 0.00", "verifying", "downloading 0.80",
                                                         "verifying", "downloading 1.00", "ready"}));
    EXPECT_EQ(manager->installedStreamingDir(), rig.models / kFolder);
    // Hashes the file on disk again on its own, so the result does not rest on the manager's
    // verification alone.
    EXPECT_EQ(test::sha256Hex(test::readFile(rig.models / kFolder / "vad/am.mvn")), rig.files[1].sha256);
}

TEST(StreamingDownload, EachFailureEndsWithItsMessage) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        std::string message;  // the failed state's message, or its start when `detail`
        bool detail = false;  // the error's description follows
    };
    // The first two cases spoil the second entry, so the first file is still good and the message
    // has to name the right one. The other two block the creation of a folder with an ordinary
    // file.
    const std::vector<Case> cases = {
        {"a digest that differs names the file alone",
         [](Rig& r) { r.files[1].sha256 = std::string(64, 'a'); },
         AppL10n::tr("SHA256 不匹配: %@", std::string("vad/am.mvn"))},
        {"an invalid address names the file, not the address",
         [](Rig& r) { r.files[1].url = "not an address"; },
         AppL10n::tr("无效 URL: %@", std::string("vad/am.mvn"))},
        {"a file where the set's folder belongs",
         [](Rig& r) {
             // The models folder is real here and only the set's folder is blocked. In the next
             // case the block is one level higher.
             fs::create_directories(r.models);
             test::writeFile(r.models / kFolder, "not a folder");
         },
         AppL10n::tr("建目录失败: %@", std::string()), true},
        {"a file where the models folder belongs",
         [](Rig& r) {
             fs::create_directories(r.models.parent_path());
             test::writeFile(r.models, "not a folder");
         },
         AppL10n::tr("建目录失败: %@", std::string()), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.host.started());
        // Must come before the manager is made, because the manager works on a copy of the list.
        c.arrange(rig);
        auto manager = rig.manager();
        QCoro::waitFor(manager->downloadStreamingModels());
        const ModelDownloadState& state = manager->streamingState();
        ASSERT_EQ(state.kind, ModelDownloadState::Kind::failed) << describe(state);
        // The end of these messages is the error's own description, which can differ between
        // systems. So only the start is compared, and the length shows that something follows it.
        if (c.detail) {
            EXPECT_TRUE(state.message.starts_with(c.message)) << state.message;
            EXPECT_GT(state.message.size(), c.message.size()) << "the message carries its detail";
        } else {
            EXPECT_EQ(state.message, c.message);
        }
        EXPECT_FALSE(manager->installedStreamingDir());
        // Nothing half-done is left in the set's folder: no temporary file, no unverified file.
        std::error_code ec;
        // In the folder cases this path is a file or lies below one, so there is nothing to look
        // into. The overload with an error code reports problems without throwing.
        if (fs::is_directory(rig.models / kFolder, ec)) {
            EXPECT_FALSE(fs::exists(rig.models / kFolder / "vad/am.mvn.tmp"));
            EXPECT_FALSE(fs::exists(rig.models / kFolder / "vad/am.mvn"));
        }
    }
}

}  // namespace
}  // namespace kh
