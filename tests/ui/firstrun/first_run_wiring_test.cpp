// The first-run screens as the application builds them: under Wayland they name the hotkey and
// typing ways the start-up report found and what the user must do there; on X11, or with no
// report (headless), they show no session note.

#include <gtest/gtest.h>

#include <optional>

#include <QCoreApplication>

#include "app/first_run_wiring.h"
#include "app/voice_composition.h"
#include "base/clock.h"
#include "base/settings.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_credential_store.h"
#include "support/fake_voice_ports.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/firstrun/accessibility_repair_model.h"
#include "ui/firstrun/first_run_wizard_model.h"
#include "ui/settings/fast_llm_section_model.h"
#include "voice/manager/voice_input_manager.h"

namespace kh {
namespace {

struct NoteRow {
    const char* name;
    std::optional<InputCapabilities> capabilities;
    std::vector<const char*> lines;  // each must be in the note; none: no note at all
};

class SessionNote : public ::testing::TestWithParam<NoteRow> {};

TEST_P(SessionNote, BothScreensNameTheSessionsWays) {
    const NoteRow& row = GetParam();
    SettingsStore settings{std::filesystem::path{}};
    FakeClock clock;
    FakeAccessibility trust;
    FirstRunManagers managers;
    managers.settings = &settings;
    managers.clock = &clock;
    managers.trust = &trust;
    managers.inputCapabilities = row.capabilities;
    const auto repair = makeAccessibilityRepair(managers);
    const auto wizard = makeFirstRunWizard(managers);
    const QString repairNote = repair->texts().toMap().value(QStringLiteral("wayland")).toString();
    const QVariantMap wizardTexts = wizard->texts().toMap();
    EXPECT_EQ(wizardTexts.value(QStringLiteral("wayland")).toString(), repairNote);
    EXPECT_EQ(repair->waylandNoteShown(), !row.lines.empty());
    EXPECT_EQ(wizardTexts.value(QStringLiteral("waylandSession")).toBool(), !row.lines.empty());
    if (row.lines.empty()) {
        EXPECT_TRUE(repairNote.isEmpty()) << repairNote.toStdString();
    }
    for (const char* line : row.lines)
        EXPECT_TRUE(repairNote.contains(QString::fromUtf8(line))) << line << "\n" << repairNote.toStdString();
    // Typing works under Wayland where the desktop offers a way: nothing says an X11 session is needed.
    EXPECT_FALSE(repairNote.contains(QStringLiteral("需要 X11"))) << repairNote.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionNote,
    ::testing::Values(
        NoteRow{"x11",
                InputCapabilities{DisplaySession::x11, HotkeyPath::x11Grab, TypingPath::xtest, "XFCE"},
                {}},
        NoteRow{"headless", std::nullopt, {}},
        NoteRow{"gnome",
                InputCapabilities{DisplaySession::wayland, HotkeyPath::toggleCommand,
                                  TypingPath::portalRemoteDesktop, "GNOME"},
                {"Wayland 会话（GNOME）", "快捷键方式：桌面自带的快捷键设置（绑定切换命令）",
                 "文字输入方式：XDG 桌面门户 RemoteDesktop（粘贴）", "kestreliahost --toggle-recording"}},
        NoteRow{"kde",
                InputCapabilities{DisplaySession::wayland, HotkeyPath::portalShortcut,
                                  TypingPath::portalRemoteDesktop, "KDE"},
                {"Wayland 会话（KDE）", "快捷键方式：XDG 桌面门户 GlobalShortcuts"}},
        NoteRow{"sway",
                InputCapabilities{DisplaySession::wayland, HotkeyPath::toggleCommand,
                                  TypingPath::virtualKeyboard, "sway"},
                {"Wayland 会话（sway）", "文字输入方式：Wayland 虚拟键盘协议"}}),
    [](const ::testing::TestParamInfo<NoteRow>& info) { return std::string(info.param.name); });

// The cloud keys typed on the recognition page, stored through the voice composition's credential
// store: what the page says follows the store's answer, a failed store keeps the typed keys in the
// fields and says why in the interface language, and leaving the first field stores nothing (the
// keyring's prompt would take the keys typed into the second).
struct KeyStoreRow {
    const char* name;
    const char* language;
    bool available;
    bool refuses;
    const char* status;  // what the page says after both keys were typed
    bool ready;
};

class WizardCloudKeys : public ::testing::TestWithParam<KeyStoreRow> {};

TEST_P(WizardCloudKeys, ThePageSaysWhatTheStoreDid) {
    const KeyStoreRow& row = GetParam();
    test::TempHome home;
    SettingsStore settings{std::filesystem::path{}};
    test::useCloudEngine(settings, row.language);
    FakeCredentialStore* store = nullptr;
    const VoicePorts ports = test::fakeVoicePorts(
        [&](FakeCredentialStore& s) {
            s.isAvailable = row.available;
            s.failWrites = row.refuses;
        },
        &store);
    VoiceComposition voice(settings, Clock::instance(), nullptr, true, ports);
    FakeClock clock;
    FirstRunManagers managers;
    managers.settings = &settings;
    managers.clock = &clock;
    managers.voice = &voice;
    managers.credentials = nullptr;
    auto wizard = makeFirstRunWizard(managers);
    test::spin(std::chrono::milliseconds(50));
    ASSERT_NE(store, nullptr);
    const auto writes = [&] {
        return std::count_if(store->log.begin(), store->log.end(),
                             [](const std::string& l) { return l.starts_with("write "); });
    };

    // The first field is left for the second: nothing is stored yet.
    wizard->setCloudKeys(QStringLiteral("my-app"), QString());
    test::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(writes(), 0) << row.name;

    wizard->setCloudKeys(QStringLiteral("my-app"), QStringLiteral("my-access"));
    ASSERT_TRUE(test::waitUntil([&] { return wizard->recognitionStatus() == QString::fromUtf8(row.status); }))
        << row.name << ": " << wizard->recognitionStatus().toStdString();
    EXPECT_EQ(wizard->recognitionReady(), row.ready) << row.name;
    EXPECT_EQ(wizard->appKey(), QStringLiteral("my-app")) << row.name << ": the typed keys stay";
    EXPECT_EQ(wizard->accessKey(), QStringLiteral("my-access")) << row.name;
    EXPECT_EQ(store->secrets.count("doubaoAppKey") == 1 && store->secrets.count("doubaoAccessKey") == 1,
              row.ready)
        << row.name;

    // The store takes them once it works; "下一步" saves again and the page turns green.
    store->isAvailable = true;
    store->failWrites = false;
    wizard->confirmCloudKeys();
    ASSERT_TRUE(test::waitUntil([&] { return wizard->recognitionReady(); })) << row.name;
    EXPECT_EQ(store->secrets.at("doubaoAppKey"), "my-app") << row.name;
    EXPECT_EQ(store->secrets.at("doubaoAccessKey"), "my-access") << row.name;
    wizard.reset();
    SettingsStore::setStandard(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, WizardCloudKeys,
    ::testing::Values(
        KeyStoreRow{"written", "zh-Hans", true, false, "豆包配置已填写", true},
        KeyStoreRow{"refused", "zh-Hans", true, true,
                    "密钥未能保存：系统密钥环拒绝了保存（write failed）。已输入的密钥只在本次运行中有效。",
                    false},
        KeyStoreRow{"unavailable", "zh-Hans", false, false,
                    "密钥未能保存：没有可用的系统密钥环。已输入的密钥只在本次运行中有效。", false},
        KeyStoreRow{"refusedInEnglish", "en", true, true,
                    "The keys were not saved: the system keyring refused them (write failed). The keys "
                    "typed are used for this run only.",
                    false},
        KeyStoreRow{"unavailableInTraditionalChinese", "zh-Hant", false, false,
                    "金鑰未能儲存：沒有可用的系統鑰匙圈。已輸入的金鑰只在本次執行中有效。", false}),
    [](const ::testing::TestParamInfo<KeyStoreRow>& info) { return std::string(info.param.name); });

// "完成设置" on the last page with a complete fast-LLM configuration that cannot be stored (an
// address the key may not be sent to, a keyring that refuses the key or none at all): the wizard
// waits for the save, stays on its last page with the reason and says how to finish without the
// fast LLM; nothing is recorded and proofreading stays off. Once the cause is mended, "完成设置"
// stores the configuration and ends the wizard; "暂不配置" ends it without the fast LLM.
struct FinishRow {
    const char* name;
    const char* baseURL;
    bool keyringAvailable;
    bool keyringRefuses;
    const char* reason;   // the status line after the refused finish
    bool mendThenFinish;  // true: the cause is mended and "完成设置" pressed; false: "暂不配置"
};

class WizardFinish : public ::testing::TestWithParam<FinishRow> {};

TEST_P(WizardFinish, ARefusedFastLLMSaveKeepsTheWizardOnItsLastPage) {
    const FinishRow& row = GetParam();
    test::TempHome home;
    SettingsStore settings{std::filesystem::path{}};
    test::useCloudEngine(settings, "zh-Hans");
    const VoicePorts ports = test::fakeVoicePorts([](FakeCredentialStore& s) {
        s.secrets = {{"doubaoAppKey", "my-app"}, {"doubaoAccessKey", "my-access"}};
    });
    VoiceComposition voice(settings, Clock::instance(), nullptr, true, ports);
    ASSERT_TRUE(test::waitUntil([&] { return voice.manager().isConfigured(); }));
    FakeCredentialStore keyring;
    keyring.isAvailable = row.keyringAvailable;
    keyring.failWrites = row.keyringRefuses;
    FastLLMSectionModel fast(settings, &keyring, nullptr);
    FakeClock clock;
    FakeAccessibility trust;
    trust.trusted = true;
    int finishes = 0;
    FirstRunManagers managers;
    managers.settings = &settings;
    managers.clock = &clock;
    managers.trust = &trust;
    managers.voice = &voice;
    managers.fastLLM = &fast;
    managers.onFinish = [&] { ++finishes; };
    auto wizard = makeFirstRunWizard(managers);
    fast.loadOnce();
    ASSERT_TRUE(test::waitUntil([&] { return fast.loaded(); }));
    for (int page = 0; page < 3; ++page)
        wizard->primary();
    ASSERT_EQ(wizard->page(), 3);
    ASSERT_TRUE(wizard->footerEnabled());
    fast.setApiKey(QStringLiteral("sk-wizard-1618"));
    fast.setBaseURL(QString::fromUtf8(row.baseURL));
    fast.setModel(QStringLiteral("deepseek-chat"));

    wizard->primary();
    ASSERT_TRUE(test::waitUntil([&] { return !wizard->finishing(); })) << row.name;
    EXPECT_FALSE(wizard->finished()) << row.name;
    EXPECT_EQ(finishes, 0) << row.name;
    EXPECT_EQ(wizard->page(), 3) << row.name;
    EXPECT_EQ(fast.statusText(), QString::fromUtf8(row.reason)) << row.name;
    EXPECT_EQ(
        wizard->finishNote(),
        QStringLiteral(
            "AI 增强设置未能保存，设置尚未完成。请修改后再点“完成设置”，或点“暂不配置”只完成其余设置。"))
        << row.name;
    EXPECT_TRUE(wizard->footerEnabled()) << row.name;
    EXPECT_FALSE(settings.contains("hasCompletedFirstRunSetup")) << row.name;
    EXPECT_FALSE(settings.boolValue("deepseekPostprocessEnabled", false)) << row.name;
    EXPECT_EQ(keyring.secrets.count(CredentialAccounts::fastLLMApiKey), 0u) << row.name;

    if (row.mendThenFinish) {
        keyring.isAvailable = true;
        keyring.failWrites = false;
        fast.setBaseURL(QStringLiteral("https://mended.example.com/v1"));
        EXPECT_TRUE(wizard->finishNote().isEmpty()) << row.name << ": the fields changed";
        wizard->primary();
        ASSERT_TRUE(test::waitUntil([&] { return finishes == 1; })) << row.name;
        EXPECT_EQ(keyring.secrets.at(CredentialAccounts::fastLLMApiKey), "sk-wizard-1618") << row.name;
        EXPECT_EQ(settings.stringValue("deepseekBaseURL"), "https://mended.example.com/v1") << row.name;
        EXPECT_TRUE(settings.boolValue("deepseekPostprocessEnabled", false)) << row.name;
    } else {
        wizard->secondary();  // "暂不配置"
        EXPECT_EQ(finishes, 1) << row.name;
        EXPECT_FALSE(settings.boolValue("deepseekPostprocessEnabled", false)) << row.name;
        EXPECT_EQ(keyring.secrets.count(CredentialAccounts::fastLLMApiKey), 0u) << row.name;
    }
    EXPECT_TRUE(wizard->finished()) << row.name;
    EXPECT_EQ(settings.raw("hasCompletedFirstRunSetup"), nlohmann::json(true)) << row.name;
    EXPECT_EQ(settings.raw("hasSkippedFirstRunSetup"), nlohmann::json(false)) << row.name;
    wizard.reset();
    SettingsStore::setStandard(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, WizardFinish,
    ::testing::Values(FinishRow{"plainHttpToAnotherHost", "http://llm.example.com/v1", true, false,
                                "Base URL 需以 https:// 开头（本机地址可用 http://）", true},
                      FinishRow{"plainHttpThenNotNow", "http://llm.example.com/v1", true, false,
                                "Base URL 需以 https:// 开头（本机地址可用 http://）", false},
                      FinishRow{"keyringRefuses", "https://llm.example.com/v1", true, true,
                                "API Key 未能保存：系统密钥环不可用", true},
                      FinishRow{"noKeyring", "https://llm.example.com/v1", false, false,
                                "API Key 未能保存：系统密钥环不可用", false}),
    [](const ::testing::TestParamInfo<FinishRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kh
