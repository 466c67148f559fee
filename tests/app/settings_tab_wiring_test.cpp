// The settings tab as the application wires it, in a private HOME: the agent switch removes and
// then reinstalls the hook and the status line in ~/.claude/settings.json, and the start-at-login
// switch writes an autostart entry that desktop-file-validate accepts (when it is installed).

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "agents/hooks/hook_installer.h"
#include "agents/hooks/status_line_installer.h"
#include "app/settings_tab_wiring.h"
#include "base/atomic_file.h"
#include "base/settings.h"
#include "routing/fallback_toast_center.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/settings/general_page_model.h"
#include "ui/settings/settings_frame_model.h"

namespace kh {
namespace {

std::string claudeSettings(const test::TempHome& home) {
    return readWholeFile(home.file(".claude/settings.json")).value_or("");
}

TEST(SettingsTabWiring, AgentSwitchRemovesThenReinstallsHookAndStatusLine) {
    test::TempHome home;
    SettingsStore settings{std::filesystem::path{}};
    registerStandardDefaults(settings);
    HookInstaller::installIfNeeded(HookInstaller::defaultOptions());
    StatusLineInstaller::installIfNeeded(StatusLineInstaller::defaultOptions());
    const std::string installed = claudeSettings(home);
    ASSERT_NE(installed.find("statusLine"), std::string::npos) << installed;
    ASSERT_NE(installed.find("hooks"), std::string::npos) << installed;

    SettingsTabManagers managers;
    managers.settings = &settings;
    managers.forcedCategory = SettingsCategory::productUpdates;
    auto tab = makeSettingsTab(managers);
    EXPECT_EQ(tab->frame->selection(), QStringLiteral("productUpdates"));

    tab->general->setAgentIntegrationEnabled(false);
    const std::string removed = claudeSettings(home);
    EXPECT_EQ(removed.find("statusLine"), std::string::npos) << removed;
    EXPECT_EQ(removed.find(".kestreliahost"), std::string::npos) << removed;

    tab->general->setAgentIntegrationEnabled(true);
    const std::string again = claudeSettings(home);
    EXPECT_NE(again.find("statusLine"), std::string::npos) << again;
    EXPECT_NE(again.find("hooks"), std::string::npos) << again;
}

TEST(SettingsTabWiring, StartAtLoginWritesAValidAutostartEntry) {
    test::TempHome home;
    SettingsStore settings{std::filesystem::path{}};
    SettingsTabManagers managers;
    managers.settings = &settings;
    auto tab = makeSettingsTab(managers);
    ASSERT_FALSE(tab->general->launchAtLogin());
    tab->general->setLaunchAtLogin(true);
    const auto entry = home.file(".config/autostart/kestreliahost.desktop");
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(entry); }));
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validator.isEmpty()) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(validator, {QString::fromStdString(entry.string())});
        ASSERT_TRUE(p.waitForFinished(10000));
        const std::string said = p.readAll().toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << said;
        // Neither errors nor warnings (hints are advice about categories, not faults).
        EXPECT_EQ(said.find("error:"), std::string::npos) << said;
        EXPECT_EQ(said.find("warning:"), std::string::npos) << said;
    }
    tab->general->setLaunchAtLogin(false);
    EXPECT_TRUE(test::waitUntil([&] { return !std::filesystem::exists(entry); }));
    if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
}

// The autostart folder cannot take the entry (here a plain file stands where the folder belongs,
// which stops root as well as a user): the switch goes back and a toast says why.
TEST(SettingsTabWiring, UnwritableAutostartFolderPutsTheSwitchBackWithAToast) {
    test::TempHome home;
    const auto folder = home.file(".config/autostart");
    std::filesystem::create_directories(folder.parent_path());
    ASSERT_TRUE(writeFileAtomically(folder, "not a folder", 0600).ok);
    SettingsStore settings{std::filesystem::path{}};
    FallbackToastCenter toasts;
    SettingsTabManagers managers;
    managers.settings = &settings;
    managers.toasts = &toasts;
    auto tab = makeSettingsTab(managers);
    tab->general->setLaunchAtLogin(true);
    EXPECT_TRUE(test::waitUntil([&] { return toasts.current().has_value(); }));
    EXPECT_FALSE(tab->general->launchAtLogin());
}

}  // namespace
}  // namespace kh
