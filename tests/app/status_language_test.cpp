// A switch of the interface language while the status tab is up: the tab's view model reads its
// texts in the new language and raises its language revision (the main window then builds the page
// anew), and the wiring sends the connected device its configuration again, in the new display
// language (a Tonewand stick on the device simulator).

#include "app/bridge/bridge_fixture.h"
#include "app/bridge/device_config_push.h"
#include "app/status_tab_wiring.h"
#include "l10n/app_l10n.h"
#include "l10n/app_language_settings.h"
#include "ui/status/status_tab_model.h"

namespace kh::test {
namespace {

class StatusLanguageTest : public BridgeTest {
protected:
    StatusLanguageTest() {
        SettingsStore::setStandard(&settings);
        AppL10n::setSystemLanguagesForTesting(std::vector<std::string>{"C"});
    }
    ~StatusLanguageTest() override {
        AppL10n::setSystemLanguagesForTesting(std::nullopt);
        SettingsStore::setStandard(nullptr);
    }
};

TEST_F(StatusLanguageTest, ASwitchRebuildsTheTabAndSendsTheDeviceItsNewLanguage) {
    AppLanguageSettings language(settings);
    language.setSelectedLanguage(AppLanguage::zhHans);
    connect(SimulatedDevice::tonewandStick(kStick, "Tonewand-3C08"));
    settings.set("lastConnectedBLEDeviceName", "Tonewand-3C08");
    DeviceConfigPushDeps deps;
    deps.settings = &settings;
    deps.deviceLink = [this] { return link.get(); };
    DeviceConfigPush push(std::move(deps));
    sim->clearWrites();

    StatusTabManagers managers;
    managers.clock = &clock;
    managers.settings = &settings;
    managers.device = link.get();
    managers.pushDeviceConfig = [&push] { push.pushV5Config(); };
    const auto tab = makeStatusTabModel(managers);
    EXPECT_EQ(tab->sessionsTitle(), QStringLiteral("AI 会话"));
    const int revision = tab->languageRevision();
    EXPECT_TRUE(statusFrames(0x53).empty());

    language.setSelectedLanguage(AppLanguage::en);
    pump();
    EXPECT_EQ(tab->languageRevision(), revision + 1);
    EXPECT_EQ(tab->sessionsTitle(), QString::fromStdString(AppL10n::tr("AI 会话")));
    EXPECT_NE(tab->sessionsTitle(), QStringLiteral("AI 会话"));
    EXPECT_EQ(tab->chatSection()->title(), QStringLiteral("ChatGPT Chats"));
    ASSERT_EQ(statusFrames(0x53).size(), 1u) << "the configuration is sent again";
    EXPECT_EQ(statusFrames(0x53)[0][4], std::uint8_t(DeviceDisplayLanguage::english));

    language.setSelectedLanguage(AppLanguage::zhHant);
    pump();
    ASSERT_EQ(statusFrames(0x53).size(), 2u);
    EXPECT_EQ(statusFrames(0x53)[1][4], std::uint8_t(DeviceDisplayLanguage::traditionalChinese));
}

}  // namespace
}  // namespace kh::test
