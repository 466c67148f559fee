// The application's wiring of the settings pages: the entries the settings frame receives (its
// categories in order, each page's module file and view model) load as they are handed over, and
// the product updates page follows the real update manager.

#include <gtest/gtest.h>

#include "app/settings_pages_wiring.h"
#include "base/clock.h"
#include "base/settings.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_file_manager.h"
#include "platform/fake/fake_http_client.h"
#include "ui/settings_pages/permissions_page_model.h"
#include "ui/settings_pages/product_updates_page_model.h"
#include "ui/settings_pages/settings_page_rules.h"
#include "ui/settings_pages/shortcuts_page_model.h"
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

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::viewRenderMain(argc, argv);
}
