// The discovery list over the real device link on the simulator: the scan on appearance, the rows
// and their signal classes, the pick that connects and remembers, and the scan that stops when the
// list leaves the screen while it is still scanning.

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <functional>

#include "device/link/link_fixture.h"
#include "ui/device/discovery_model.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// The link, simulator, clock and settings used below are inherited from LinkTest. The fixture
// makes that settings object the process-wide standard store for as long as a test runs, and pins
// the language, because the tests compare literal Simplified Chinese strings.
class DiscoveryModelTest : public test::LinkTest {
protected:
    // The standard store and the language are in place before make() runs, so whatever it builds
    // already finds them.
    DiscoveryModelTest() {
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", std::string("zh-Hans"));
        make();
    }
    // A derived destructor runs before the inherited members are destroyed, so the global pointer
    // is dropped while the settings it points to still exist.
    ~DiscoveryModelTest() override { SettingsStore::setStandard(nullptr); }

    // Zero-padding to three digits keeps the last group at twelve characters for n from 0 to 999:
    // n = 7 ends in "007". The 36 characters and the terminator fit the 40-byte buffer.
    static std::string idFor(int n) {
        char id[40];
        std::snprintf(id, sizeof id, "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0C%03d", n);
        return id;
    }
    // Publishes what the link did (the model's pace is 100 ms).
    void settle() {
        // The link's pending work is delivered before the clock moves, so the 200 ms step that
        // follows covers a full publishing interval.
        pump();
        advance(200ms);
    }
    // Reads one role from each row in list order. Values pass through QVariant::toString, so a
    // boolean role arrives as the text "true" or "false", which the divider checks rely on.
    std::vector<std::string> column(DiscoveryModel& model, int role) {
        std::vector<std::string> out;
        auto* list = model.devices();
        for (int i = 0; i < list->rowCount(); ++i)
            out.push_back(list->data(list->index(i), role).toString().toStdString());
        return out;
    }
};

TEST_F(DiscoveryModelTest, TheSheetScansAndClassifiesEveryAdvertiser) {
    // The levels sit in pairs on both sides of a class boundary: -65/-66 and -75/-76 for the text,
    // -70/-71 for the symbol. 0 stands for an unknown strength, and 5 shows that a positive
    // reading still counts as good.
    const int levels[] = {-65, -66, -70, -71, -75, -76, 0, 5};
    for (int i = 0; i < 8; ++i) {
        SimulatedDevice pad = SimulatedDevice::dialixPad(idFor(i), "Dialix-" + std::to_string(i));
        pad.rssi = levels[i];
        sim->addAdvertiser(pad);
    }
    DiscoveryModel model(link.get(), clock, DiscoveryModel::kSheetWidth, true);
    // Attached while the list is still empty, so it also checks the row insertions that the scan
    // causes. In Fatal mode an inconsistent model signal aborts the test.
    QAbstractItemModelTester tester(model.devices(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_FALSE(model.scanning());
    EXPECT_EQ(model.scanButtonText(), "开始扫描");

    model.appear();
    settle();
    EXPECT_EQ(sim->scanCount(), 1);
    EXPECT_TRUE(model.scanning());
    EXPECT_EQ(model.scanButtonText(), "停止扫描");
    ASSERT_EQ(model.devices()->rowCount(), 8);
    using R = DiscoveryListModel;
    // Text and symbol change at different levels. -70 and -71 share the middle text, but only -71
    // gets the exclamation mark; -75 and -76 share a symbol and differ in text.
    EXPECT_EQ(column(model, R::SignalTextRole),
              (std::vector<std::string>{"信号良好", "信号一般", "信号一般", "信号一般", "信号一般",
                                        "信号较弱", "信号未知", "信号良好"}));
    EXPECT_EQ(
        column(model, R::SignalSymbolRole),
        (std::vector<std::string>{"wifi", "wifi", "wifi", "wifi.exclamationmark", "wifi.exclamationmark",
                                  "wifi.exclamationmark", "wifi.slash", "wifi"}));
    // Row 6 has level 0, so its help text names no dBm figure, while row 3 quotes its reading.
    EXPECT_EQ(column(model, R::SignalHelpRole)[6], "信号强度未知");
    EXPECT_EQ(column(model, R::SignalHelpRole)[3], "信号强度 -71 dBm");
    EXPECT_EQ(column(model, R::BadgeRole)[0], "BM dav");
    // Dividers under every row but the last.
    const auto dividers = column(model, R::DividerRole);
    EXPECT_EQ(std::count(dividers.begin(), dividers.end(), "true"), 7);
    EXPECT_EQ(dividers.back(), "false");
}

TEST_F(DiscoveryModelTest, APickConnectsRemembersAndClosesTheSheet) {
    sim->addAdvertiser(SimulatedDevice::dialixPad(test::kPadId, "Dialix-7F21"));
    DiscoveryModel model(link.get(), clock, DiscoveryModel::kSheetWidth, true);
    // The spy has to exist before the pick, because the dismissal is expected by the time pick()
    // returns.
    QSignalSpy dismissed(&model, &DiscoveryModel::dismissRequested);
    model.appear();
    settle();
    ASSERT_EQ(model.devices()->rowCount(), 1);
    EXPECT_EQ(column(model, DiscoveryListModel::DividerRole)[0], "false");

    // Both effects are checked without a settle() in between: the request to close and the start
    // of the connection happen inside the call.
    model.pick(QString::fromStdString(test::kPadId));
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connecting);
    model.disappear();  // the sheet closes: the connection is left alone
    // Gives the simulated connection time to complete. The state moves from connecting to
    // connected although the list has already left the screen.
    settle();
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connected);
    EXPECT_EQ(settings.optionalString("lastConnectedBLEDeviceUUID"), test::kPadId);
    EXPECT_EQ(model.emptyTitle(), "已连接");
    EXPECT_EQ(model.emptyMessage(), "");
}

TEST_F(DiscoveryModelTest, ClosingWhileScanningStopsTheScanAndReopeningScansAgain) {
    sim->addAdvertiser(SimulatedDevice::dialixPad(test::kPadId));
    DiscoveryModel model(link.get(), clock, DiscoveryModel::kSheetWidth, true);
    QSignalSpy dismissed(&model, &DiscoveryModel::dismissRequested);
    model.appear();
    settle();
    model.close();
    EXPECT_EQ(dismissed.count(), 1);
    // close() asks for dismissal, and disappear() then plays the part of the sheet leaving the
    // screen. The scan is checked after both.
    model.disappear();
    settle();
    EXPECT_FALSE(sim->isScanning());
    EXPECT_EQ(link->connectionState(), BLEConnectionState::disconnected);
    EXPECT_EQ(model.emptyTitle(), "准备扫描设备");

    model.appear();
    settle();
    // scanCount() is cumulative: the first appearance made it 1, so 2 means that reopening started
    // exactly one more scan.
    EXPECT_EQ(sim->scanCount(), 2);
    EXPECT_EQ(model.devices()->rowCount(), 1);
}

TEST_F(DiscoveryModelTest, TheWizardsListHasNoPickAction) {
    sim->addAdvertiser(SimulatedDevice::dialixPad(test::kPadId));
    // The last argument is false here, and with it showsPickAction() is false and a pick asks for
    // no dismissal.
    DiscoveryModel model(link.get(), clock, DiscoveryModel::kWizardWidth, false);
    QSignalSpy dismissed(&model, &DiscoveryModel::dismissRequested);
    EXPECT_EQ(model.contentWidth(), 320);
    EXPECT_FALSE(model.showsPickAction());
    model.appear();
    settle();
    // A pick still connects in the wizard. What differs from the sheet is that dismissRequested
    // stays silent, since the list is part of a page that remains open.
    model.pick(QString::fromStdString(test::kPadId));
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connecting);
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_EQ(model.scanButtonText(), "开始扫描");
}

// A computer whose Bluetooth cannot scan: the list says why in place of "ready to scan", the scan
// button is off, and once Bluetooth comes on the list is ready again.
TEST_F(DiscoveryModelTest, WithoutUsableBluetoothTheListSaysWhyAndCannotScan) {
    // Each row pairs a way of losing Bluetooth with the title and message expected for it. The
    // function is applied to a freshly made simulator.
    const struct {
        std::function<void(DeviceSimulator&)> lose;
        const char* title;
        const char* message;
    } cases[] = {
        {[](DeviceSimulator& s) { s.setUnsupported(BleUnsupportedReason::noAdapter); }, "未找到蓝牙适配器",
         "这台电脑没有蓝牙适配器，无法扫描设备。接入蓝牙适配器后重新打开本 App。"},
        {[](DeviceSimulator& s) { s.setUnsupported(BleUnsupportedReason::serviceNotRunning); },
         "蓝牙服务未运行",
         "已找到蓝牙适配器，但 BlueZ（bluetooth 服务）没有运行。启动该服务后重新打开本 App。"},
        {[](DeviceSimulator& s) { s.setUnsupported(BleUnsupportedReason::unknown); }, "蓝牙不可用",
         "无法使用这台电脑的蓝牙，不能扫描设备。"},
        {[](DeviceSimulator& s) { s.powerOff(); }, "蓝牙已关闭", "打开蓝牙后即可扫描设备。"},
        {[](DeviceSimulator& s) { s.setPower(BlePowerState::unauthorized); }, "无权使用蓝牙",
         "请在系统设置中允许本 App 使用蓝牙。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A new simulator and link for each row, so the state set by one row does not carry over
        // into the next.
        make();
        sim->addAdvertiser(SimulatedDevice::dialixPad(test::kPadId));
        // Bluetooth is lost and the change delivered before the model exists, so the model has to
        // read the current state when it starts and cannot depend on seeing a change.
        c.lose(*sim);
        pump();
        DiscoveryModel model(link.get(), clock, DiscoveryModel::kSheetWidth, true);
        model.appear();
        settle();
        EXPECT_EQ(model.emptyTitle().toStdString(), c.title);
        EXPECT_EQ(model.emptyMessage().toStdString(), c.message);
        EXPECT_EQ(model.emptySymbol(), "exclamationmark.triangle");
        EXPECT_FALSE(model.scanEnabled());
        EXPECT_FALSE(model.hasDevices());
        // Taken as a baseline after the appearance. The toggle below must leave the count alone
        // while Bluetooth is unusable.
        const int scans = sim->scanCount();
        model.toggleScan();
        settle();
        EXPECT_EQ(sim->scanCount(), scans);

        // Created only now, so that it counts notifications caused by the power coming on. How
        // many arrive is left open; at least one is needed for the view to update.
        QSignalSpy changed(&model, &DiscoveryModel::changed);
        sim->powerOn();
        settle();
        EXPECT_GE(changed.count(), 1);
        EXPECT_EQ(model.emptyTitle(), "准备扫描设备");
        EXPECT_EQ(model.emptySymbol(), "dot.radiowaves.left.and.right");
        EXPECT_TRUE(model.scanEnabled());
        model.toggleScan();
        settle();
        // Exactly one more than the baseline: power coming on only makes the list ready, and the
        // scan starts with the toggle.
        EXPECT_EQ(sim->scanCount(), scans + 1);
        EXPECT_TRUE(model.hasDevices());
    }
}

TEST(DiscoveryRowsTest, DevicesOfUnknownKindAreLeftOut) {
    // A and C have a kind and are kept; B and D have none and are dropped.
    const std::vector<DiscoveredDevice> devices = {
        {"A", "Dialix-1", -60, DeviceType::dialix},
        {"B", "Mystery", -60, std::nullopt},
        {"C", "KestreliaStick", -80, DeviceType::spindle},
        {"D", "Another", 0, std::nullopt},
    };
    const auto rows = discoveryRows(devices);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "A");
    EXPECT_TRUE(rows[0].divider);
    EXPECT_EQ(rows[1].badge, "Spindle");
    // Dividers are worked out on the rows that remain. C is the last of those, so it has no
    // divider even though D follows it in the input.
    EXPECT_FALSE(rows[1].divider);
    // Input made up only of unknown kinds gives an empty result, so there is no last row to treat
    // specially.
    EXPECT_TRUE(discoveryRows({devices[1], devices[3]}).empty());
}

}  // namespace
}  // namespace kh
