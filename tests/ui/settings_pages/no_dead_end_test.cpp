// Buttons that could only fail are not left to fail silently: on a desktop without a settings
// panel the permissions page says, for the row pressed, what to do instead (in the interface
// language); the streaming model set, which this build cannot fetch (its list has no digests),
// offers no download and says why, while a list with digests keeps its buttons.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "asr/models/asr_model_manager.h"
#include "base/settings.h"
#include "platform/fake/fake_http_client.h"
#include "platform/fake/fake_permission_probe.h"
#include "support/temp_home.h"
#include "ui/settings_pages/local_engine_section_model.h"
#include "ui/settings_pages/permissions_page_model.h"

namespace kh {
namespace {

class NoDeadEndTest : public ::testing::Test {
protected:
    NoDeadEndTest() {
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", std::string("zh-Hans"));
    }
    ~NoDeadEndTest() override { SettingsStore::setStandard(nullptr); }
    SettingsStore settings{std::filesystem::path{}};
};

TEST_F(NoDeadEndTest, PermissionButtonsWithoutAPanelSayWhatToDoInstead) {
    FakePermissionProbe probe;
    probe.gnome = false;
    std::vector<std::vector<std::string>> ran;
    PermissionsPageSources s;
    s.probe = &probe;
    s.run = [&](const std::vector<std::string>& argv) { ran.push_back(argv); };
    PermissionsPageModel page(s);
    EXPECT_TRUE(page.settingsNote().isEmpty());

    struct Row {
        PermissionKind kind;
        const char* zh;  // a part of the note in each language
        const char* en;
        const char* hant;
    };
    for (const Row& row : {
             Row{PermissionKind::accessibility, "辅助技术", "assistive technologies", "輔助技術"},
             Row{PermissionKind::keyListening, "kestreliahost --toggle-recording", "Shortcuts page",
                 "「快捷鍵」頁"},
             Row{PermissionKind::microphone, "pavucontrol", "Connect a microphone", "接上麥克風"},
             Row{PermissionKind::notifications, "通知服务", "notification service", "通知服務"},
             Row{PermissionKind::bluetooth, "bluetoothctl", "Turn Bluetooth on", "打開藍牙"},
         }) {
        SCOPED_TRACE(static_cast<int>(row.kind));
        int changes = 0;
        const auto counted = QObject::connect(&page, &PermissionsPageModel::changed, [&] { ++changes; });
        settings.set("appLanguageOverride", std::string("zh-Hans"));
        page.openSettings(static_cast<int>(row.kind));
        QObject::disconnect(counted);
        EXPECT_GE(changes, 1);
        EXPECT_TRUE(page.settingsNote().startsWith(QStringLiteral("这个桌面没有可以从这里打开的")));
        EXPECT_TRUE(page.settingsNote().contains(QString::fromUtf8(row.zh)))
            << page.settingsNote().toStdString();
        settings.set("appLanguageOverride", std::string("en"));
        EXPECT_TRUE(page.settingsNote().startsWith(QStringLiteral("This desktop has no")));
        EXPECT_TRUE(page.settingsNote().contains(QString::fromUtf8(row.en)))
            << page.settingsNote().toStdString();
        settings.set("appLanguageOverride", std::string("zh-Hant"));
        EXPECT_TRUE(page.settingsNote().contains(QString::fromUtf8(row.hant)))
            << page.settingsNote().toStdString();
    }
    EXPECT_TRUE(ran.empty());

    // Where a panel opens, it opens and nothing is said.
    probe.gnome = true;
    page.openSettings(static_cast<int>(PermissionKind::microphone));
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0], (std::vector<std::string>{"gnome-control-center", "sound"}));
    EXPECT_TRUE(page.settingsNote().isEmpty());
}

class StreamingSetTest : public NoDeadEndTest {
protected:
    std::unique_ptr<ASRModelManager> store(std::vector<ModelFileSpec> streamingFiles = {}) {
        ModelStoreConfig config;
        config.modelsDir = dir.path() / "models";
        config.manifestUrl = "https://models.example/manifest.json";
        config.streamingFiles = std::move(streamingFiles);  // empty: the built-in list
        return std::make_unique<ASRModelManager>(http, config);
    }
    test::TempDir dir;
    FakeHttpClient http;
};

TEST_F(StreamingSetTest, TheBuiltInStreamingListOffersNoDownloadAndSaysWhy) {
    auto manager = store();
    ASSERT_FALSE(manager->streamingSetPublished());
    LocalEngineSectionModel section(*manager, [] {});
    ModelSetBlock& streaming = *section.streaming();
    ASSERT_EQ(manager->streamingState().kind, ModelDownloadState::Kind::notDownloaded);
    EXPECT_EQ(streaming.statusText(), QStringLiteral("流式模型未下载(本地走整段)"));
    EXPECT_FALSE(streaming.showDownload());
    EXPECT_FALSE(streaming.showRedownload());
    EXPECT_TRUE(streaming.showUnavailable());
    EXPECT_EQ(streaming.unavailableText(), QStringLiteral("流式模型未随此版本发布（缺少校验值），无法下载"));
    settings.set("appLanguageOverride", std::string("en"));
    EXPECT_TRUE(
        streaming.unavailableText().startsWith(QStringLiteral("The streaming models are not published")));
    settings.set("appLanguageOverride", std::string("zh-Hans"));

    // A refused run (as an older view could start) is shown once, by its failure line.
    QCoro::waitFor(manager->downloadStreamingModels());
    ASSERT_EQ(manager->streamingState().kind, ModelDownloadState::Kind::failed);
    EXPECT_TRUE(streaming.showFailure());
    EXPECT_FALSE(streaming.showUnavailable());
    EXPECT_FALSE(streaming.showDownload());
    EXPECT_TRUE(http.requests.empty());

    // The offline set is fetched from its manifest: its buttons stay.
    EXPECT_FALSE(section.offline()->showUnavailable());
}

TEST_F(StreamingSetTest, AListWithDigestsKeepsItsDownloadButton) {
    auto manager = store({{"online/model_quant.onnx", "https://models.example/online/model_quant.onnx",
                           std::string(64, 'a'), 4}});
    ASSERT_TRUE(manager->streamingSetPublished());
    LocalEngineSectionModel section(*manager, [] {});
    EXPECT_TRUE(section.streaming()->showDownload());
    EXPECT_FALSE(section.streaming()->showUnavailable());
    EXPECT_TRUE(section.streaming()->unavailableText().isEmpty());
}

}  // namespace
}  // namespace kh
