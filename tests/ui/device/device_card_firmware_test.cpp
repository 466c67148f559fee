// The pad card's firmware area over the real firmware update on the simulated Tonewand, with a
// signed image on a scripted update host: the check on appearance, the offer, one update through
// the card's buttons to its end, and a cancel through the card.

#include <gtest/gtest.h>

#include "ui/device/device_card_model.h"
#include "updates/firmware/firmware_update_fixture.h"

namespace kh {
namespace {

class CardFirmwareTest : public test::FirmwareUpdateTest {
protected:
    void SetUp() override {
        test::FirmwareUpdateTest::SetUp();
        if (IsSkipped()) return;
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", std::string("zh-Hans"));
        connectStick();
        FirmwareActions actions;
        actions.refresh = [this] { updater->refreshTonewandFirmwareUpdate(); };
        actions.start = [this] { updater->startTonewandFirmwareUpdate(); };
        actions.cancel = [this] { updater->cancelTonewandFirmwareUpdate(); };
        actions.offeredVersion = [this]() -> std::optional<AppVersion> {
            if (!updater->otaRelease()) return std::nullopt;
            return updater->otaRelease()->latest;
        };
        card = std::make_unique<DeviceCardModel>(link.get(), clock, actions);
        // Every text the card published, in order, without repeats.
        QObject::connect(card.get(), &DeviceCardModel::changed, [this] {
            const std::string text = card->firmwareRowText().toStdString();
            if (rows.empty() || rows.back() != text) rows.push_back(text);
            if (text.starts_with("正在传输 ")) {
                busySeen = true;
                EXPECT_FALSE(card->removeEnabled());
                EXPECT_FALSE(card->actionEnabled());
            }
        });
    }
    void TearDown() override {
        card.reset();
        SettingsStore::setStandard(nullptr);
    }

    std::unique_ptr<DeviceCardModel> card;
    std::vector<std::string> rows;
    bool busySeen = false;
};

TEST_F(CardFirmwareTest, OneUpdateThroughTheCard) {
    card->appear();  // the card's appearance runs the check
    ASSERT_TRUE(runUntil([&] { return state() == State::available; }, Millis(5000)));
    card->refresh();
    EXPECT_EQ(card->firmwareVersionText(), "固件 v1.2.0");
    EXPECT_EQ(card->offerText(), "可更新至 1.3.0");
    EXPECT_TRUE(card->updateEnabled());

    card->startUpdate();
    ASSERT_TRUE(runUntil([&] { return state() == State::succeeded; }, Millis(240'000)));
    card->refresh();
    EXPECT_EQ(card->firmwareRowText(), "更新完成");
    EXPECT_TRUE(busySeen);
    // The rows the user saw, in order (transfer percentages and repeated rows aside). The download
    // from the loopback host ends within one publishing pace, so it may not show.
    std::vector<std::string> stages;
    for (const std::string& row : rows) {
        const std::string stage = row.starts_with("正在传输 ") ? "正在传输" : row;
        if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    }
    const std::vector<std::string> expected = {"正在传输", "正在验证固件", "更新完成"};
    std::vector<std::string> seen;
    for (const std::string& s : stages)
        if (std::find(expected.begin(), expected.end(), s) != expected.end()) seen.push_back(s);
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(card->removeEnabled());
}

// "更新固件" waits while the stick's audio arrives, and is offered again once it has ended.
TEST_F(CardFirmwareTest, UpdateWaitsWhileAudioArrives) {
    card->appear();
    ASSERT_TRUE(runUntil([&] { return state() == State::available; }, Millis(5000)));
    card->refresh();
    ASSERT_TRUE(card->updateEnabled());
    const std::vector<std::int16_t> pcm(16'000, 1000);  // one second
    const Millis length = sim->streamPcm(test::kTonewandId, pcm);
    ASSERT_TRUE(runUntil([&] { return link->isReceivingAudio(); }, Millis(1000), Millis(5)));
    card->refresh();
    EXPECT_FALSE(card->updateEnabled());
    ASSERT_TRUE(runUntil([&] { return !link->isReceivingAudio(); }, length + Millis(5000)));
    card->refresh();
    EXPECT_TRUE(card->updateEnabled());
}

TEST_F(CardFirmwareTest, CancelThroughTheCardOffersANewCheck) {
    card->appear();
    ASSERT_TRUE(runUntil([&] { return state() == State::available; }, Millis(5000)));
    card->startUpdate();
    ASSERT_TRUE(runUntil([&] { return state() == State::transferring && ota().dataFrames > 0; }));
    card->refresh();
    EXPECT_TRUE(card->firmwareCancellable());
    card->cancelUpdate();
    EXPECT_EQ(state(), State::cancelled);
    EXPECT_EQ(card->firmwareRowText(), "更新已取消");
    EXPECT_EQ(card->firmwareRowKind(), 5);  // with "检查更新"
    card->checkForUpdate();
    ASSERT_TRUE(runUntil([&] { return state() == State::available; }, Millis(5000)));
}

}  // namespace
}  // namespace kh
