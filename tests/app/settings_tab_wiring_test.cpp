// The settings tab as the application wires it, in a private HOME: the agent switch removes and
// then reinstalls the hook and the status line in ~/.claude/settings.json, and the start-at-login
// switch writes an autostart entry that desktop-file-validate accepts (when it is installed).

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <signal.h>

#include <cstdlib>

#include "agents/hooks/hook_installer.h"
#include "agents/hooks/status_line_installer.h"
#include "app/agent_file_jobs.h"
#include "app/settings_tab_wiring.h"
#include "base/atomic_file.h"
#include "base/settings.h"
#include "routing/fallback_toast_center.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "ui/settings/general_page_model.h"
#include "ui/settings/settings_frame_model.h"

namespace kh {
namespace {

// What the settings hold now.
std::string claudeSettingsNow(const test::TempHome& home) {
    return readWholeFile(home.file(".claude/settings.json")).value_or("");
}

// What the settings hold once the edits asked for so far are done.
std::string claudeSettings(const test::TempHome& home) {
    AgentFileJobs::drain();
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

// Without /usr/bin/python3 the installer asks the python3 on PATH for its own path, which may take
// seconds (a version manager's shim): the switch hands the install to a worker, and the window
// answers meanwhile. The python3 here waits until the test lets it go.
TEST(SettingsTabWiring, TheAgentSwitchLeavesTheMainThreadFreeWhileThePythonLookUpRuns) {
    test::TempHome home;
    const std::filesystem::path bin = home.file("fake-bin");
    std::filesystem::create_directories(bin);
    const std::filesystem::path started = home.file("python-started");
    const std::filesystem::path release = home.file("python-release");
    ASSERT_TRUE(writeFileAtomically(bin / "python3",
                                    "#!/bin/sh\necho $$ > '" + started.string() + "'\nwhile [ ! -e '" +
                                        release.string() +
                                        "' ]; do sleep 0.05; done\nprintf /usr/bin/python3\n",
                                    0755)
                    .ok);
    const char* path = std::getenv("PATH");
    const std::string savedPath = path ? path : "";
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

    SettingsStore settings{std::filesystem::path{}};
    registerStandardDefaults(settings);
    settings.set("claudeIntegrationEnabled", false);
    SettingsTabManagers managers;
    managers.settings = &settings;
    managers.claudeHookOptions = [] {
        HookInstallerOptions o = HookInstaller::defaultOptions();
        o.detectPython = [] { return HookInstaller::detectInterpreterPreferring("/nonexistent/python3"); };
        return o;
    };
    auto tab = makeSettingsTab(managers);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);

    tab->general->setAgentIntegrationEnabled(true);
    // The look-up is under way, and the main thread runs its timers while it waits.
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(started); }, std::chrono::seconds(30)));
    const int before = ticks;
    ASSERT_TRUE(test::waitUntil([&] { return ticks >= before + 5; }, std::chrono::seconds(30)));
    const auto pid = readWholeFile(started);
    ASSERT_TRUE(pid);
    EXPECT_EQ(::kill(std::stoi(*pid), 0), 0) << "the look-up was cut short while the main thread waited";
    EXPECT_EQ(claudeSettingsNow(home).find("moorpanel-hook"), std::string::npos);

    test::writeFile(release, "");
    const std::string installed = claudeSettings(home);
    EXPECT_NE(installed.find("moorpanel-hook"), std::string::npos) << installed;
    EXPECT_NE(installed.find("/usr/bin/python3"), std::string::npos) << installed;
    ::setenv("PATH", savedPath.c_str(), 1);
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
