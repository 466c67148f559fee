// The skills the manager marks "显示在设备上" are the ones the simulated pad is offered: the real
// skill store, the manager's view model and the input-assistant coordinator over the real device
// link and the device simulator; the ready frame the pad receives carries exactly the marked
// titles, in order, after a skill among the first eight is switched off in the manager.

#include <gtest/gtest.h>

#include "assist/assistant_frames.h"
#include "assist/input_assistant_coordinator.h"
#include "assist/input_assistant_skill_store.h"
#include "device/link/link_fixture.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/http_client.h"
#include "support/wait_until.h"
#include "ui/templates/skill_manager_model.h"
#include "ui/templates/skill_section_model.h"

namespace kh::test {
namespace {

using namespace std::chrono_literals;

class SkillDeviceTest : public LinkTest {
protected:
    void SetUp() override {
        SettingsStore::setStandard(&settings);
        settings.set(InputAssistantCoordinator::kEnabledKey, true);
        make();
        sim->addAdvertiser(SimulatedDevice::dialixPad(kPadId));
        connectThroughScan(kPadId);
        ASSERT_EQ(link->connectionState(), BLEConnectionState::connected);
        sim->sendControl(kPadId, {0x3B, 60, 80, 13, 0x0E});  // preferences: capabilities 0x0E
        pump();

        ax.app = FocusedApplication{42, "org.example.Editor", "Editor"};
        ax.element = AccessibleElement{7, 42, "AXTextArea", "", ":1.5/7"};
        ax.fieldValue = "Hello wide world";
        ax.selection = {6, 4};
        skills = std::make_unique<InputAssistantSkillStore>(settings);
        FocusedTextService::Deps t;
        t.accessibility = &ax;
        t.clock = &clock;
        text = std::make_unique<FocusedTextService>(std::move(t));
        InputAssistantDeps d;
        d.settings = &settings;
        d.skills = skills.get();
        d.text = text.get();
        d.sendFrame = [this](const AssistantFrame& f) { link->sendInputAssistantFrame(f); };
        d.maxWriteLength = [this] { return link->maximumWriteLength(); };
        d.http = http.get();
        d.language = [] { return DeviceDisplayLanguage::english; };
        d.showError = [](const std::string&, std::optional<ScreenRect>) {};
        assistant = std::make_unique<InputAssistantCoordinator>(std::move(d));
        link->callbacks.onInputAssistantRequest = [this](std::uint8_t id) { assistant->request(id); };
        sim->clearWrites();
    }
    void TearDown() override { SettingsStore::setStandard(nullptr); }

    // The ready frame the pad received for request `id`.
    std::optional<BleBytes> readyFrame(std::uint8_t id) {
        std::optional<BleBytes> found;
        static_cast<void>(waitUntil(
            [&] {
                advance(Millis(50));
                for (const auto& f : sim->writtenFrames(kPadId, LinkUUID::claudeStatusCharUUID))
                    if (f.size() > 2 && f[0] == 0x59 && f[1] == id && f[2] == 0x01) found = f;
                return found.has_value();
            },
            10s));
        return found;
    }

    FakeAccessibility ax;
    std::unique_ptr<HttpClient> http = makeHttpClient();
    std::unique_ptr<InputAssistantSkillStore> skills;
    std::unique_ptr<FocusedTextService> text;
    std::unique_ptr<InputAssistantCoordinator> assistant;
};

TEST_F(SkillDeviceTest, ThePadIsOfferedTheSkillsTheManagerMarks) {
    skills->update({"user-a", {"Explain", "解释", "解釋"}, "Explain this text.", true, true});
    skills->update(
        {"user-b", {"Formal mail", "正式邮件", "正式郵件"}, "Rewrite as a formal mail.", true, true});
    SkillSectionModel section(*skills, [] { return DeviceDisplayLanguage::english; });
    section.openManager();
    SkillManagerModel& manager = *section.manager();
    // Ten enabled skills; one of the first eight switched off in the manager.
    manager.setEnabled(QStringLiteral("professional"), false);
    std::vector<std::string> marked;
    for (const KeyedCardModel::Card& card : manager.cards()->cards())
        if (card.value(SkillManagerModel::Role::visibleOnDevice).toBool())
            marked.push_back(card.value(SkillManagerModel::Role::title).toString().toStdString());
    ASSERT_EQ(marked.size(), 8u);

    sim->sendControl(kPadId, {0x34, 0x05, 9});
    const std::optional<BleBytes> ready = readyFrame(9);
    ASSERT_TRUE(ready.has_value()) << "the pad got no ready frame";
    EXPECT_EQ(*ready, assistant_frames::ready(9, true, "wide", marked));
}

}  // namespace
}  // namespace kh::test
