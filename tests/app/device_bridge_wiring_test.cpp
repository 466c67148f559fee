// What the device bridge and the configuration push do through the application's managers when a
// manager is absent (never made, or gone at shutdown): nothing, and every question answers "no".
// Managers are asked for at each use, never kept from the wiring.

#include "app/device_bridge_wiring.h"

#include "agents/hooks/hook_session.h"
#include "base/clock.h"
#include "base/settings.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <string>

namespace kh {
namespace {

// The getters stay as DeviceBridgeManagers makes them, which is the state of managers never made.
// Only a pointer to the store is kept, so the store must outlive the struct.
DeviceBridgeManagers managersWithoutGetters(SettingsStore& settings) {
    DeviceBridgeManagers managers;
    managers.clock = &Clock::instance();
    managers.settings = &settings;
    return managers;
}

// Every getter set, each answering null: the state of a manager that is gone.
DeviceBridgeManagers managersAnsweringNull(SettingsStore& settings) {
    DeviceBridgeManagers m = managersWithoutGetters(settings);
    // A getter added to DeviceBridgeManagers needs its line here too; otherwise both parameter
    // values would test it unset and the null answer would go untried.
    m.device = [] { return nullptr; };
    m.agents = [] { return nullptr; };
    m.usage = [] { return nullptr; };
    m.selection = [] { return nullptr; };
    m.toasts = [] { return nullptr; };
    m.colors = [] { return nullptr; };
    m.voice = [] { return nullptr; };
    m.router = [] { return nullptr; };
    m.routing = [] { return nullptr; };
    m.injector = [] { return nullptr; };
    m.config = [] { return nullptr; };
    m.notifier = [] { return nullptr; };
    m.reports = [] { return nullptr; };
    m.analytics = [] { return nullptr; };
    m.models = [] { return nullptr; };
    m.assistants = [] { return nullptr; };
    m.chatGPT = [] { return nullptr; };
    return m;
}

// False leaves the getters unset, true sets them to answer null, so each test on this fixture runs
// once for either state.
class AbsentManagers : public ::testing::TestWithParam<bool> {
protected:
    test::TempHome home_;
    // Made from home_, so it must stay declared after it; the reverse order of destruction then
    // takes the store away first.
    SettingsStore settings_{home_.file("settings.json")};
    DeviceBridgeManagers managers() {
        return GetParam() ? managersAnsweringNull(settings_) : managersWithoutGetters(settings_);
    }
};

TEST_P(AbsentManagers, EveryBridgeCallbackDoesNothingAndAnswersNo) {
    const DeviceBridgeDeps deps = deviceBridgeDeps(managers());
    // The callbacks are called without a look at whether they are set: the wiring has to supply
    // them even when the manager behind them is absent.
    EXPECT_EQ(deps.hookStore(), nullptr);
    EXPECT_EQ(deps.codexMonitor(), nullptr);
    EXPECT_FALSE(deps.voiceExists());
    EXPECT_FALSE(deps.voiceRecordingOrProcessing());
    EXPECT_FALSE(deps.isChannelAvailable(4242));
    EXPECT_FALSE(deps.chatGPT().has_value());
    EXPECT_FALSE(deps.openChatGPTConversation("conversation-1"));
    EXPECT_FALSE(deps.firstEnabledTemplateBody(DeviceDisplayLanguage::simplifiedChinese).has_value());
    // From here on there is no result to compare; the test holds if the calls come back without a
    // crash or an exception.
    deps.setDeviceEditMode(true);
    deps.prewarmProjectStreamingHotwords();
    deps.routePromptText("继续", InputSource::bleButtonA);
    deps.openSession(HookSession{});
    deps.pushV5Config();
    deps.approvalsDeviceReconnected();
    deps.startupSnapshots();
    deps.hourlyStep();
    deps.cancelPromptRecommendations();
    deps.cancelInputAssistant();
}

TEST_P(AbsentManagers, TheConfigurationPushFindsNoMicrophoneSource) {
    const DeviceConfigPushDeps deps = deviceConfigPushDeps(managers());
    EXPECT_FALSE(deps.resolveMicSource().has_value());
    deps.armPreroll(7);
    deps.disarmPreroll();
    // The wiring may leave this callback unset, and then it is not called; if it is set, it must
    // answer null.
    if (deps.deviceLink) {
        EXPECT_EQ(deps.deviceLink(), nullptr);
    }
    if (deps.notifier) {
        EXPECT_EQ(deps.notifier(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(NeverMadeOrGone, AbsentManagers, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "getterAnswersNull" : "noGetter"; });

TEST(DeviceBridgeWiring, ManagersAreAskedForAtEachUse) {
    test::TempHome home;
    SettingsStore settings(home.file("settings.json"));
    DeviceBridgeManagers managers = managersWithoutGetters(settings);
    int asked = 0;
    managers.config = [&asked]() -> DeviceConfigPush* {
        ++asked;
        return nullptr;
    };
    const DeviceBridgeDeps deps = deviceBridgeDeps(managers);
    // Building the callbacks must not ask for the manager, or one made later would be missed.
    EXPECT_EQ(asked, 0);
    deps.pushV5Config();
    deps.pushV5Config();
    // Two pushes ask exactly twice, so the null answer to the first was not remembered for the
    // second.
    EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace kh
