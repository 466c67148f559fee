// The local engine section over a real model store downloading from a loopback model host: the
// card while nothing is downloaded and its switch to the cloud, a digest mismatch shown as the
// failure, the ready set with its path and size, and "重新下载": a failing run keeps the working
// set (files, state, path) and the section says why, a second press while one runs is refused, a
// good run swaps the new set in and leaves no staging folder behind.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "asr/models/model_host.h"
#include "asr/models/model_test_support.h"
#include "base/atomic_file.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "support/wait_until.h"
#include "ui/model_prompt/first_run_guide_model.h"
#include "ui/settings_pages/local_engine_section_model.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Published {
    ModelManifest manifest;
    std::vector<std::string> bytes;
};

Published publish(test::StoreRig& rig, unsigned seed) {
    Published set;
    set.manifest.version = "seaco-paraformer-zh-2024-2";
    const std::vector<std::pair<std::string, std::size_t>> files = {{"model_quant.onnx", 300'000},
                                                                    {"config.yaml", 1'000}};
    for (const auto& [name, size] : files) {
        set.bytes.push_back(test::modelBytes(size, seed++));
        set.manifest.files.push_back(rig.host.publish("/files/" + name, name, set.bytes.back()));
    }
    rig.host.publishManifest(set.manifest);
    return set;
}

std::string digestAt(const fs::path& path) {
    return test::sha256Hex(readWholeFile(path, 1u << 30).value_or("<missing>"));
}

class LocalEngineTest : public ::testing::Test {
protected:
    LocalEngineTest() {
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", std::string("zh-Hans"));
    }
    ~LocalEngineTest() override { SettingsStore::setStandard(nullptr); }
    SettingsStore settings{std::filesystem::path{}};
    test::StoreRig rig;
    int switchedToCloud = 0;
    LocalEngineSectionModel section{*rig.manager, [this] { ++switchedToCloud; }};
};

TEST_F(LocalEngineTest, FromTheCardThroughAMismatchToAReadySet) {
    ASSERT_TRUE(rig.host.started());
    ModelSetBlock& offline = *section.offline();
    EXPECT_TRUE(section.showCard());
    EXPECT_EQ(offline.statusText(), QStringLiteral("模型未下载"));
    EXPECT_EQ(offline.versionLine(), QStringLiteral("版本: seaco-paraformer-zh-2024-2"));
    EXPECT_EQ(offline.sizeLine(), QStringLiteral("大小: 下载后获取"));
    EXPECT_EQ(offline.pathLine(), QStringLiteral("路径: 下载后显示"));
    EXPECT_FALSE(offline.showDownload() || offline.showDelete() || offline.showRedownload());
    // The built-in streaming list has no digests: no download that could only fail, the reason instead.
    EXPECT_FALSE(section.streaming()->showDownload());
    EXPECT_TRUE(section.streaming()->showUnavailable());
    EXPECT_EQ(
        section.streaming()->sizeLine(),
        QString::fromStdString("大小: " + settings_pages::fileByteCount(rig.manager->streamingTotalSize())));

    QMetaObject::invokeMethod(&section.guideModel(), "switchToCloud");
    EXPECT_EQ(switchedToCloud, 1);

    // The host serves other bytes than the manifest promises.
    auto set = publish(rig, 1);
    rig.host.publishRaw("/files/config.yaml", "tampered");
    QMetaObject::invokeMethod(&section.guideModel(), "download");
    EXPECT_FALSE(section.showCard());  // the download started at once
    ASSERT_TRUE(test::waitUntil([&] { return offline.showFailure(); }, 30s));
    EXPECT_TRUE(offline.failureText().startsWith(QStringLiteral("SHA256 不匹配: config.yaml")))
        << offline.failureText().toStdString();
    EXPECT_EQ(offline.statusText(), QStringLiteral("失败: ") + offline.failureText());
    EXPECT_TRUE(offline.showDownload());
    EXPECT_EQ(offline.versionLine(), QStringLiteral("版本: seaco-paraformer-zh-2024-2"));

    rig.host.publishRaw("/files/config.yaml", set.bytes[1]);
    offline.download();
    ASSERT_TRUE(
        test::waitUntil([&] { return rig.manager->state().kind == ModelDownloadState::Kind::ready; }, 30s));
    EXPECT_EQ(offline.statusText(), QStringLiteral("离线模型已就绪"));
    EXPECT_EQ(offline.pathLine(), QString::fromStdString("路径: " + rig.versionDir().string()));
    EXPECT_TRUE(offline.pathKnown());
    EXPECT_EQ(offline.sizeLine(), QStringLiteral("大小: 0.3 MB"));
    EXPECT_TRUE(offline.showRedownload() && offline.showDelete() && !offline.showDownload());

    offline.remove();
    ASSERT_TRUE(test::waitUntil([&] { return section.showCard(); }));
    EXPECT_FALSE(fs::exists(rig.versionDir()));
    EXPECT_EQ(offline.pathLine(), QStringLiteral("路径: 下载后显示"));
}

TEST_F(LocalEngineTest, ADownloadAgainKeepsTheWorkingSetUntilTheNewOneIsVerified) {
    ASSERT_TRUE(rig.host.started());
    auto first = publish(rig, 1);
    QCoro::waitFor(rig.manager->downloadModels());
    ASSERT_EQ(rig.manager->state(), ModelDownloadState::ready());
    ModelSetBlock& offline = *section.offline();

    // A newer copy whose second file is served damaged: the run fails, the working set stays.
    auto second = publish(rig, 7);
    rig.host.publishRaw("/files/config.yaml", "damaged");
    rig.states.clear();
    EXPECT_TRUE(offline.redownload());
    EXPECT_FALSE(offline.redownload());  // a second press while the first runs is refused
    ASSERT_TRUE(test::waitUntil([&] { return !rig.states.empty() && rig.states.back() == "ready"; }, 30s));
    EXPECT_EQ(std::count(rig.states.begin(), rig.states.end(), "downloading 0.00"), 1);
    // The working set was never taken away, not even for a moment.
    EXPECT_EQ(std::find(rig.states.begin(), rig.states.end(), "notDownloaded"), rig.states.end());
    EXPECT_FALSE(rig.manager->redownloadFailure(false).empty());
    // The page says why, in the failure line's place, and the set still reads as ready.
    EXPECT_TRUE(offline.showRedownloadFailure());
    EXPECT_FALSE(offline.showFailure());
    EXPECT_EQ(offline.statusText(), QStringLiteral("离线模型已就绪"));
    EXPECT_TRUE(offline.redownloadFailureText().startsWith(
        QStringLiteral("重新下载失败，仍在使用原有模型: SHA256 不匹配: config.yaml")))
        << offline.redownloadFailureText().toStdString();
    EXPECT_TRUE(offline.showRedownload() && offline.showDelete());
    EXPECT_EQ(digestAt(rig.versionDir() / "model_quant.onnx"), test::sha256Hex(first.bytes[0]));
    EXPECT_EQ(digestAt(rig.versionDir() / "config.yaml"), test::sha256Hex(first.bytes[1]));
    EXPECT_EQ(offline.pathLine(), QString::fromStdString("路径: " + rig.versionDir().string()));
    // What the recogniser's start-up check sees: the set is still there and whole.
    QCoro::waitFor(rig.manager->checkLocalState());
    EXPECT_EQ(rig.manager->state(), ModelDownloadState::ready());

    // Served right, the new copy replaces the old one and nothing is left beside it.
    rig.host.publishRaw("/files/config.yaml", second.bytes[1]);
    EXPECT_TRUE(offline.redownload());
    ASSERT_TRUE(test::waitUntil(
        [&] { return rig.states.back() == "ready" && rig.manager->manifest() == second.manifest; }, 30s));
    EXPECT_TRUE(rig.manager->redownloadFailure(false).empty());
    EXPECT_FALSE(offline.showRedownloadFailure());
    EXPECT_TRUE(offline.redownloadFailureText().isEmpty());
    EXPECT_EQ(digestAt(rig.versionDir() / "model_quant.onnx"), test::sha256Hex(second.bytes[0]));
    EXPECT_EQ(digestAt(rig.versionDir() / "config.yaml"), test::sha256Hex(second.bytes[1]));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(rig.models))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "seaco-paraformer-zh-2024-2"}));

    // A failure message belongs to the set it was about: deleting the set drops it, and a set
    // downloaded afresh does not show it.
    rig.host.publishRaw("/files/config.yaml", "damaged");
    EXPECT_TRUE(offline.redownload());
    ASSERT_TRUE(test::waitUntil([&] { return offline.showRedownloadFailure(); }, 30s));
    offline.remove();
    ASSERT_TRUE(test::waitUntil([&] { return section.showCard(); }));
    rig.host.publishRaw("/files/config.yaml", second.bytes[1]);
    offline.download();
    ASSERT_TRUE(
        test::waitUntil([&] { return rig.manager->state().kind == ModelDownloadState::Kind::ready; }, 30s));
    EXPECT_FALSE(offline.showRedownloadFailure());
}

}  // namespace
}  // namespace kh
