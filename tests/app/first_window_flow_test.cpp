// The window's first content as the start-up flow opens it, on the real window controller: a
// start that only the cloud keys can decide shows the wizard while the keyring is read. Keys
// found complete (whether the keyring answers at once or later) record the earlier set-up and
// then go on as the first-run rule does at once: the main content when the process is trusted
// for Accessibility, else the Accessibility repair screen, which hands over to the main content.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantMap>

#include <memory>

#include "app/first_window_flow.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_credential_store.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/firstrun/accessibility_repair_model.h"
#include "ui/firstrun/first_run_wizard_model.h"
#include "ui/kit/ui_kit.h"
#include "ui/main/main_window_controller.h"
#include "ui/main/main_window_model.h"

namespace kh {
namespace {

struct KeysCase {
    const char* name;
    bool late;     // the keyring answers only after the wizard is on screen
    bool trusted;  // Accessibility
    FirstWindow expected;
};

class FirstWindowFlowTest : public ::testing::Test {
protected:
    FirstWindowFlowTest() { AppL10n::setSystemLanguagesForTesting(std::vector<std::string>{"zh-Hans"}); }
    ~FirstWindowFlowTest() override { AppL10n::setSystemLanguagesForTesting(std::nullopt); }

    // The application's flow over this window, the keyring and the trust; counts the installs of
    // the main content.
    FirstWindowDeps deps() {
        FirstWindowDeps d;
        d.window = &controller;
        d.screens.settings = &settings;
        d.screens.clock = &clock;
        d.screens.trust = &trust;
        d.screens.credentials = &keyring;
        d.installMainContent = [this] {
            ++installs;
            ASSERT_TRUE(controller.setupWindow(&model));
        };
        return d;
    }

    // The view model of the first-run screen the window holds (null: none).
    QObject* firstRunScreen() const {
        const QVariantMap firstRun = controller.window()->property("firstRun").toMap();
        return firstRun.value(QStringLiteral("viewModel")).value<QObject*>();
    }
    // The view model of the first-run screen the window shows (null: none).
    QObject* shownScreen() const {
        auto* loader = controller.window()->findChild<QQuickItem*>(QStringLiteral("firstRunContent"));
        auto* item = loader ? loader->property("item").value<QObject*>() : nullptr;
        return item ? item->property("viewModel").value<QObject*>() : nullptr;
    }

    test::TempHome home;  // no settings file, no remembered device, no local model
    SettingsStore settings{std::filesystem::path{}};
    FakeClock clock;
    FakeAccessibility trust;
    FakeCredentialStore keyring;
    MainWindowModel model{settings, nullptr, 1};  // outlives the window bound to it
    MainWindowController controller{[](QQmlEngine& e) { installViewKit(e); }};
    int installs = 0;
};

class FirstWindowFlowKeys : public FirstWindowFlowTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(FirstWindowFlowKeys, KeysFoundGoOnAsTheRuleDoesAtOnce) {
    const KeysCase& c = GetParam();
    keyring.secrets = {{"doubaoAppKey", "app-key-3141"}, {"doubaoAccessKey", "access-key-2718"}};
    keyring.serial = true;
    keyring.held = c.late;
    trust.trusted = c.trusted;
    FirstWindowFlow flow(deps());
    flow.open();
    EXPECT_EQ(installs, 1);
    if (c.late) {
        // The wizard is on screen while the keyring has not answered.
        test::spin(std::chrono::milliseconds(20));
        ASSERT_EQ(flow.choice(), FirstWindow::setupWizard);
        ASSERT_TRUE(controller.inFirstRunForm());
        EXPECT_NE(qobject_cast<FirstRunWizardModel*>(firstRunScreen()), nullptr);
        EXPECT_EQ(shownScreen(), firstRunScreen());
        keyring.held = false;
    }
    // The wizard leaves the window once the keys are read.
    ASSERT_TRUE(test::waitUntil([&] {
        return keyring.idle() && (!controller.inFirstRunForm() ||
                                  qobject_cast<FirstRunWizardModel*>(firstRunScreen()) == nullptr);
    })) << c.name;
    EXPECT_EQ(settings.raw("hasCompletedFirstRunSetup"), nlohmann::json(true)) << c.name;
    EXPECT_EQ(installs, 1) << c.name;
    if (c.expected == FirstWindow::mainContent) {
        EXPECT_FALSE(controller.inFirstRunForm()) << c.name;
        return;
    }
    // Accessibility missing: the repair screen in the first-run window, then the main content.
    EXPECT_EQ(flow.choice(), FirstWindow::accessibilityRepair) << c.name;
    ASSERT_TRUE(controller.inFirstRunForm()) << c.name;
    auto* repair = qobject_cast<AccessibilityRepairModel*>(firstRunScreen());
    ASSERT_NE(repair, nullptr) << c.name;
    EXPECT_EQ(shownScreen(), repair) << c.name << ": the window shows it";
    EXPECT_EQ(controller.window()->width(), MainWindowController::kFirstRunWidth);
    EXPECT_EQ(repair->title(), QStringLiteral("需要修复辅助功能权限"));
    repair->finish();  // "稍后处理"
    ASSERT_TRUE(test::waitUntil([&] { return !controller.inFirstRunForm(); })) << c.name;
    EXPECT_EQ(controller.window()->width(), MainWindowController::kMinWidth);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, FirstWindowFlowKeys,
    ::testing::Values(KeysCase{"lateUntrusted", true, false, FirstWindow::accessibilityRepair},
                      KeysCase{"immediateUntrusted", false, false, FirstWindow::accessibilityRepair},
                      KeysCase{"lateTrusted", true, true, FirstWindow::mainContent},
                      KeysCase{"immediateTrusted", false, true, FirstWindow::mainContent}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys that are not complete leave the wizard on screen.
TEST_F(FirstWindowFlowTest, IncompleteKeysKeepTheWizard) {
    trust.trusted = false;
    keyring.secrets = {{"doubaoAppKey", "app-key-3141"}, {"doubaoAccessKey", "  "}};
    FirstWindowFlow flow(deps());
    flow.open();
    test::spin(std::chrono::milliseconds(50));
    EXPECT_TRUE(keyring.idle());
    EXPECT_EQ(flow.choice(), FirstWindow::setupWizard);
    EXPECT_TRUE(controller.inFirstRunForm());
    EXPECT_NE(qobject_cast<FirstRunWizardModel*>(shownScreen()), nullptr);
    EXPECT_FALSE(settings.contains("hasCompletedFirstRunSetup"));
}

}  // namespace
}  // namespace kh
