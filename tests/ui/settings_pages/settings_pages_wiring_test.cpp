// The application's wiring of the settings pages: the entries the settings frame receives (its
// categories in order, each page's module file and view model) load as they are handed over, and
// the product updates page follows the real update manager.

#include <gtest/gtest.h>

#include "app/settings_pages_wiring.h"
#include "app/voice_composition.h"
#include "asr/models/asr_model_manager.h"
#include "base/clock.h"
#include "base/settings.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_file_manager.h"
#include "platform/fake/fake_http_client.h"
#include "support/fake_voice_ports.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/settings_pages/cloud_section_model.h"
#include "ui/settings_pages/permissions_page_model.h"
#include "ui/settings_pages/product_updates_page_model.h"
#include "ui/settings_pages/settings_page_rules.h"
#include "ui/settings_pages/shortcuts_page_model.h"
#include "ui/settings_pages/voice_page_model.h"
#include "ui/view_render.h"
#include "updates/app_update_manager.h"

namespace kh {
namespace {

TEST(SettingsPagesWiring, EveryEntryLoadsAsTheFrameWouldShowIt) {
    SettingsStore settings{std::filesystem::path{}};
    SettingsStore::setStandard(&settings);
    FakeHttpClient http;
    FakeFileManager files;
    FakeClock clock;
    AppUpdateManager::Options options;
    options.currentVersion = "1.8.0";
    options.updatesDirectory = std::filesystem::temp_directory_path() / "kh-settings-pages-updates";
    AppUpdateManager updates(http, files, settings, clock, options);
    SettingsPagesManagers managers;
    managers.settings = &settings;
    managers.updates = &updates;
    managers.version = "1.8.0";
    int pushes = 0;
    managers.pushDeviceConfig = [&] { ++pushes; };
    auto pages = makeSettingsPages(managers);

    std::vector<QString> categories;
    for (const SettingsPageEntry& entry : pages->entries()) {
        categories.push_back(entry.category);
        test::ViewRenderer view;
        EXPECT_TRUE(view.load(entry.source.toString(),
                              {{QStringLiteral("viewModel"), QVariant::fromValue(entry.viewModel)}},
                              QSize(620, 500)))
            << entry.source.toString().toStdString();
        view.shoot({});
    }
    // Without a voice road the voice page is left out; the others are there in the sidebar's order.
    EXPECT_EQ(categories,
              (std::vector<QString>{QStringLiteral("shortcuts"), QStringLiteral("permissions"),
                                    QStringLiteral("laboratory"), QStringLiteral("productUpdates")}));

    ASSERT_TRUE(pages->productUpdates);
    EXPECT_EQ(pages->productUpdates->versionLine(), QStringLiteral("版本 1.8.0"));
    int changed = 0;
    QObject::connect(pages->productUpdates.get(), &SettingsPageBase::changed, [&] { ++changed; });
    // "检查更新": the manager runs a forced check (here without an update address: it fails) and
    // the page follows the state it publishes.
    pages->productUpdates->pressButton();
    EXPECT_NE(updates.state().kind, AppUpdateState::Kind::idle);
    EXPECT_GE(changed, 1);
    EXPECT_EQ(pages->productUpdates->statusText(),
              QString::fromStdString(settings_pages::updateRow(updates.state()).text));
    pages.reset();
    SettingsStore::setStandard(nullptr);
}

// The session's ways reach the shortcuts and permissions pages as the application found them at
// start (nothing before that), and the command's copy button uses the clipboard port.
TEST(SettingsPagesWiring, TheStartUpReportReachesTheShortcutsAndPermissionsPages) {
    SettingsStore settings{std::filesystem::path{}};
    SettingsStore::setStandard(&settings);
    FakeClipboard clipboard;
    std::optional<InputCapabilities> found;
    SettingsPagesManagers managers;
    managers.settings = &settings;
    managers.clipboard = &clipboard;
    managers.inputCapabilities = [&] { return found; };
    auto pages = makeSettingsPages(managers);
    ASSERT_TRUE(pages->shortcuts && pages->permissions);
    EXPECT_FALSE(pages->shortcuts->showInputWays());
    EXPECT_FALSE(pages->permissions->showInputWays());

    found = InputCapabilities{DisplaySession::wayland, HotkeyPath::toggleCommand, TypingPath::clipboardOnly,
                              "GNOME"};
    pages->shortcuts->pageShown();
    pages->permissions->refresh();
    EXPECT_TRUE(pages->shortcuts->showToggleCommand());  // no hotkey manager: never active
    EXPECT_EQ(pages->permissions->todo().size(), 2);
    pages->shortcuts->copyToggleCommand();
    EXPECT_EQ(clipboard.textsSet, std::vector<std::string>{"kestreliahost --toggle-recording"});
    pages.reset();
    SettingsStore::setStandard(nullptr);
}

// The cloud keys typed into the voice page and saved while the keyring is still reading the old
// ones at start (it answers in order, one request at a time, as the desktop's keyring client
// does, and here only once the keys were saved): what the user typed wins in the recogniser's
// keys, on the page and in the keyring, and the old keys are not written back.
TEST(SettingsPagesWiring, CloudKeysTypedWhileTheStartUpReadIsOutWin) {
    test::TempHome home;
    SettingsStore settings{std::filesystem::path{}};
    test::useCloudEngine(settings, "zh-Hans");
    FakeCredentialStore* keyring = nullptr;
    const VoicePorts ports = test::fakeVoicePorts(
        [](FakeCredentialStore& s) {
            s.secrets = {{"doubaoAppKey", "old-app-1"}, {"doubaoAccessKey", "old-access-1"}};
            s.serial = true;
            s.held = true;  // the start-up read waits (an unlock prompt, a slow keyring)
        },
        &keyring);
    VoiceComposition voice(settings, Clock::instance(), nullptr, true, ports);
    ASSERT_NE(keyring, nullptr);
    FakeHttpClient http;
    ModelStoreConfig config;
    config.modelsDir = home.path() / "models";
    config.manifestUrl = "https://models.example/manifest.json";
    ASRModelManager models(http, config);
    SettingsPagesManagers managers;
    managers.settings = &settings;
    managers.voice = &voice;
    managers.models = &models;
    auto pages = makeSettingsPages(managers);
    ASSERT_TRUE(pages->voice);
    CloudSectionModel* page = pages->voice->cloud();
    ASSERT_NE(page, nullptr);

    // Typed and saved (the field left with both filled in) while the read is out.
    page->setAppKey(QStringLiteral("new-app-2"));
    page->setAccessKey(QStringLiteral("new-access-2"));
    page->keyFieldLeft();
    EXPECT_EQ(voice.cloudKeys().appKey, "new-app-2");
    keyring->held = false;
    const auto settled = [&] {
        return keyring->idle() &&
               voice.cloudKeysSave().kind != VoiceComposition::CloudKeySave::Kind::saving &&
               std::count(keyring->log.begin(), keyring->log.end(), "read doubaoAccessKey") == 1;
    };
    ASSERT_TRUE(test::waitUntil(settled, std::chrono::seconds(10)));
    test::spin(std::chrono::milliseconds(50));  // anything queued after the last answer
    ASSERT_TRUE(settled());

    EXPECT_EQ(voice.cloudKeys().appKey, "new-app-2");
    EXPECT_EQ(voice.cloudKeys().accessKey, "new-access-2");
    EXPECT_EQ(page->appKey(), QStringLiteral("new-app-2"));
    EXPECT_EQ(page->accessKey(), QStringLiteral("new-access-2"));
    EXPECT_EQ(keyring->secrets.at("doubaoAppKey"), "new-app-2");
    EXPECT_EQ(keyring->secrets.at("doubaoAccessKey"), "new-access-2");
    EXPECT_EQ(std::count(keyring->log.begin(), keyring->log.end(), "write doubaoAccessKey"), 1)
        << "the old access key is not written back";
    EXPECT_EQ(voice.cloudKeysSave().kind, VoiceComposition::CloudKeySave::Kind::saved);
    pages.reset();
    SettingsStore::setStandard(nullptr);
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::viewRenderMain(argc, argv);
}
