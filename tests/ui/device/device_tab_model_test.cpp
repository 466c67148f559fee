// The device tab's view models over the real device link on the simulator, on a fake clock: the
// family table, add and replace, the pad preferences with the echo window, the card's rules with
// the firmware area, and the legacy page.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSignalSpy>

#include "app/bridge/device_config_push.h"
#include "device/link/ble_gatt_profile.h"
#include "device/link/link_fixture.h"
#include "ui/device/device_tab_model.h"

namespace kh {

// Declared by hand, so the signature must stay equal to the definition or the test no longer
// links. The window is reached through a free function, not a link object, so the fixture resets
// it before each test.
void setDevicePreferenceEchoSuppressedUntil(WallTime t);  // the link's echo window (ble_manager.cpp)

namespace {

using namespace std::chrono_literals;

// The tests drive real models over a real link; only the radio, the clock and the callbacks in
// DeviceTabParts are simulated. The callbacks count calls or return fixture fields, so a test
// changes those fields to change what the models see.
class DeviceTabTest : public test::LinkTest {
protected:
    // The standard store, its defaults and the language are in place before make() runs. Setting
    // the echo window to the earliest time closes it, so a window left by an earlier test cannot
    // hold back a preference write.
    DeviceTabTest() {
        SettingsStore::setStandard(&settings);
        registerStandardDefaults(settings);
        settings.set("appLanguageOverride", std::string("zh-Hans"));
        setDevicePreferenceEchoSuppressedUntil(WallTime::min());
        make();
    }
    ~DeviceTabTest() override {
        // Members die in reverse order of declaration and tab is declared first, so without this
        // reset it would outlive the counters, inputs and voice state that its callbacks use. It
        // also goes before the standard store is taken away.
        tab.reset();
        SettingsStore::setStandard(nullptr);
    }

    // Kept out of the constructor so that a test can first store a device or change the link. The
    // link's raw pointer is taken here, so a test that calls make() again must do so before
    // build().
    void build() {
        DeviceTabParts parts;
        parts.link = link.get();
        parts.settings = &settings;
        parts.clock = &clock;
        parts.firmware.refresh = [this] { ++firmwareRefreshes; };
        parts.firmware.start = [this] { ++firmwareStarts; };
        parts.firmware.cancel = [this] { ++firmwareCancels; };
        // This and the input callbacks read the fixture fields when called, so a test can change
        // them after build().
        parts.firmware.offeredVersion = [this] { return offered; };
        parts.pad.inputDevices = [this] { return inputs; };
        parts.pad.defaultInputId = [this] { return defaultInput; };
        // Records the stored source at the moment of the push, or -1 when there is none. A test
        // can thus tell that the setting was written before the push went out.
        parts.pad.pushConfig = [this] { pushedSources.push_back(settings.intValue("micSourceMode", -1)); };
        parts.legacy.voiceState = [this] { return voice; };
        parts.legacy.voiceConfigured = [] { return true; };
        parts.legacy.toggleRecording = [this] { ++toggles; };
        // The legacy record label shows this key code as the 1 in "⌥1".
        parts.legacy.hotkeyKeyCode = [] { return 18; };
        tab = std::make_unique<DeviceTabModel>(parts);
    }
    // The 200 ms matter: the card and the legacy page publish at most every 100 ms, so a held-back
    // change has come out by the time this returns.
    void settle() {
        pump();
        advance(200ms);
    }
    // In the frames checked below the first byte is the command: 0x37 writes the volume, 0x39
    // previews it, 0x38 sets the LED, 0x3A asks for the preferences and 0x3D enters transport
    // mode.
    std::vector<BleBytes> controlFrames(const std::string& id) {
        return sim->writtenFrames(id, LinkUUID::controlCharUUID);
    }
    // Connects the simulated device and lets the handshake finish.
    void connectDevice(const SimulatedDevice& device) {
        sim->addAdvertiser(device);
        connectThroughScan(device.id);
        settle();
        // A failed ASSERT leaves only this helper, not the calling test, so the checks after a
        // failed connection still run and may fail as well.
        ASSERT_EQ(link->connectionState(), BLEConnectionState::connected);
    }

    std::unique_ptr<DeviceTabModel> tab;
    int firmwareRefreshes = 0, firmwareStarts = 0, firmwareCancels = 0, toggles = 0;
    std::optional<AppVersion> offered;
    // The default input is the second entry on purpose: taking the default (9) and falling back to
    // the first (7) then give different names.
    std::vector<AudioInputDevice> inputs{{7, "alsa_input.usb", "USB Mic"}, {9, "alsa_input.pci", "Built-in"}};
    std::optional<std::uint32_t> defaultInput = 9;
    std::vector<std::int64_t> pushedSources;
    VoiceInputState voice;
};

// A Tonewand gets every panel and a Dialix pad gets all but the scenes. The remembered identifier
// stays the same through the loop, so only the name can cause a difference.
TEST_F(DeviceTabTest, TheFamilyOfTheRememberedNameChoosesCardAndPanels) {
    const struct {
        const char* name;
        bool pad, scenes;
    } cases[] = {
        {"Dialix-7F21", true, false},        {"dialix-7F21", false, false},     {"TONEWAND-3C08", true, true},
        {"KestreliaTonewand-9", true, true}, {"kestreliaTONEWAND", true, true}, {"", false, false},
    };
    build();
    for (const auto& c : cases) {
        remember(test::kPadId, c.name);
        // The tab and the card each work out the family for themselves, so both are refreshed
        // after the stored name changes.
        tab->refresh();
        tab->card()->refresh();
        EXPECT_FALSE(tab->showsEmptyState()) << c.name;
        EXPECT_EQ(tab->card()->padFamily(), c.pad) << c.name;
        EXPECT_EQ(tab->showsPreferences(), c.pad) << c.name;
        EXPECT_EQ(tab->showsVoiceMode(), c.pad) << c.name;
        EXPECT_EQ(tab->showsScenes(), c.scenes) << c.name;
    }
    // No name at all: the Spindle card titled "Spindle"; the pad card without a name says "BM 声澜杖".
    settings.remove("lastConnectedBLEDeviceName");
    tab->refresh();
    tab->card()->refresh();
    EXPECT_EQ(tab->card()->title(), "Spindle");
    EXPECT_EQ(tab->card()->artwork(), "qrc:/qt/qml/Kh/Device/artwork/spindle.svg");
    // The panels follow the name alone: a name without a remembered identifier shows the empty
    // state together with the pad panels.
    settings.remove("lastConnectedBLEDeviceUUID");
    settings.set("lastConnectedBLEDeviceName", std::string("Dialix-1"));
    tab->refresh();
    EXPECT_TRUE(tab->showsEmptyState());
    EXPECT_TRUE(tab->showsPreferences());
}

// Where Bluetooth cannot scan, the tab says why above the device section, with or without a
// remembered device, and the notice leaves once Bluetooth comes on.
TEST_F(DeviceTabTest, TheTabSaysWhyBluetoothCannotFindDevices) {
    // The simulator starts without a Bluetooth problem, so title and message are empty at first.
    build();
    EXPECT_FALSE(tab->showsBluetoothNotice());
    EXPECT_EQ(tab->bluetoothTitle(), "");
    QSignalSpy changed(tab.get(), &DeviceTabModel::changed);
    sim->setUnsupported(BleUnsupportedReason::noAdapter);
    settle();
    // A lower bound, because one change of the radio may be published more than once.
    EXPECT_GE(changed.count(), 1);
    EXPECT_TRUE(tab->showsBluetoothNotice());
    EXPECT_TRUE(tab->showsEmptyState());
    EXPECT_EQ(tab->bluetoothTitle(), "未找到蓝牙适配器");
    EXPECT_EQ(tab->bluetoothMessage(),
              "这台电脑没有蓝牙适配器，无法扫描设备。接入蓝牙适配器后重新打开本 App。");

    // The reason changes directly from one to another, without power coming on in between, and the
    // title has to follow.
    sim->setUnsupported(BleUnsupportedReason::serviceNotRunning);
    remember(test::kPadId, "Dialix-7F21");
    settle();
    tab->refresh();
    EXPECT_FALSE(tab->showsEmptyState());
    EXPECT_EQ(tab->bluetoothTitle(), "蓝牙服务未运行");

    settings.set("appLanguageOverride", std::string("en"));
    // The title is looked up on each call, so a new language shows without a refresh or a radio
    // event.
    EXPECT_EQ(tab->bluetoothTitle(), "Bluetooth service not running");
    settings.set("appLanguageOverride", std::string("zh-Hans"));

    sim->powerOn();
    settle();
    EXPECT_FALSE(tab->showsBluetoothNotice());
    EXPECT_EQ(tab->bluetoothMessage(), "");
}

TEST_F(DeviceTabTest, TheConnectedNameDecidesWhileConnected) {
    build();
    // The stored name belongs to the other family but to the same identifier. A Dialix name would
    // hide the scenes, so their presence proves that the live name is used.
    remember(test::kTonewandId, "Dialix-old");
    connectDevice(SimulatedDevice::tonewandStick(test::kTonewandId, "Tonewand-3C08"));
    EXPECT_TRUE(tab->showsScenes());
    EXPECT_EQ(tab->card()->title(), "Tonewand-3C08");
    EXPECT_EQ(tab->card()->artwork(), "qrc:/qt/qml/Kh/Device/artwork/tonewand.svg");
}

TEST_F(DeviceTabTest, AddOpensTheSheetAndAPickShowsTheCard) {
    build();
    QSignalSpy changed(tab.get(), &DeviceTabModel::changed);
    EXPECT_TRUE(tab->showsEmptyState());
    tab->add();
    EXPECT_TRUE(tab->showDiscovery());
    EXPECT_FALSE(tab->replacePending());
    sim->addAdvertiser(SimulatedDevice::dialixPad(test::kPadId));
    // The test plays the sheet's part: appear() and disappear() stand for the sheet coming onto
    // and leaving the screen, and the advertiser has to be seen before it can be picked.
    tab->discovery()->appear();
    settle();
    tab->discovery()->pick(QString::fromStdString(test::kPadId));
    EXPECT_FALSE(tab->showDiscovery());  // the pick closed the sheet
    tab->discovery()->disappear();
    // The connection and its handshake finish here; before that the card could not read as
    // connected.
    settle();
    EXPECT_FALSE(tab->showsEmptyState());
    EXPECT_TRUE(tab->showsPreferences());
    EXPECT_EQ(tab->card()->statusText(), "已连接");
}

TEST_F(DeviceTabTest, ReplaceForgetsThenDiscovers) {
    build();
    remember(test::kPadId, "Dialix-7F21");
    // With a device remembered, add() raises the replace question and leaves the sheet closed
    // until the user confirms.
    tab->add();  // the empty state's button while a device became remembered
    ASSERT_TRUE(tab->replacePending());
    EXPECT_FALSE(tab->showDiscovery());
    EXPECT_EQ(
        tab->replaceMessage().toStdString(),
        "您当前已记忆设备「Dialix-7F21」。继续添加新设备将断开并清除旧设备记忆，同时只能记忆一台外接设备。");
    tab->cancelReplace();
    EXPECT_FALSE(tab->replacePending());
    EXPECT_FALSE(tab->showDiscovery());
    // Cancelling leaves the memory alone; the identifier is removed only by a confirmed replace.
    EXPECT_TRUE(settings.contains("lastConnectedBLEDeviceUUID"));

    settings.remove("lastConnectedBLEDeviceName");
    tab->add();
    // Without a stored name the question uses the same fallback as the card's title.
    EXPECT_NE(tab->replaceMessage().indexOf(QStringLiteral("「Spindle」")), -1);
    tab->confirmReplace();
    EXPECT_FALSE(tab->replacePending());
    EXPECT_TRUE(tab->showDiscovery());
    EXPECT_FALSE(settings.contains("lastConnectedBLEDeviceUUID"));
    EXPECT_TRUE(tab->showsEmptyState());
}

TEST_F(DeviceTabTest, ReplaceDuringAFirmwareTransferKeepsTheDevice) {
    build();
    connectDevice(SimulatedDevice::tonewandStick(test::kTonewandId));
    // The state is set on the link and published by hand, so the busy rules are tested without
    // running a transfer.
    link->firmwareUpdateState = TonewandFirmwareUpdateState::transferring;
    link->publishFirmwareUpdateChange();
    settle();
    EXPECT_FALSE(tab->card()->removeEnabled());
    EXPECT_FALSE(tab->card()->actionEnabled());
    // Both are called although their buttons are off: the refusal must come from the model or the
    // link, not from the view alone.
    tab->card()->remove();
    tab->card()->act();
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connected);
    tab->add();
    // The sheet still opens, but the device is not forgotten during the transfer, so identifier,
    // connection and card all stay.
    tab->confirmReplace();
    EXPECT_TRUE(tab->showDiscovery());
    EXPECT_EQ(settings.optionalString("lastConnectedBLEDeviceUUID"), test::kTonewandId);
    EXPECT_FALSE(tab->showsEmptyState());
}

TEST_F(DeviceTabTest, PreferencesFollowTheDeviceReportWithoutEchoingIt) {
    build();
    SimulatedDevice pad = SimulatedDevice::dialixPad(test::kPadId);
    // A volume of 0 is reported as mute, and 55 is a brightness that no choice of the control has;
    // the model must show it as it is and not move it to a neighbour.
    pad.buzzerVolumePercent = 0;
    pad.ledBrightnessPercent = 55;
    connectDevice(pad);
    PadPreferencesModel& prefs = *tab->preferences();
    EXPECT_TRUE(prefs.deviceControlsEnabled());
    // Drops the handshake's frames, so the check below sees only what the request and its report
    // cause.
    sim->clearWrites();
    link->requestDevicePreferences();
    pump();
    EXPECT_TRUE(prefs.muted());
    EXPECT_EQ(prefs.ledValue(), 55);  // no segment holds 55
    EXPECT_EQ(prefs.muteSymbol(), "speaker.slash.fill");
    EXPECT_EQ(controlFrames(test::kPadId), (std::vector<BleBytes>{{0x3A}}));  // only the request
    // A user change inside the echo window is stored but not sent.
    advance(200ms);
    prefs.setLed(8);
    EXPECT_EQ(prefs.ledValue(), 8);
    EXPECT_EQ(controlFrames(test::kPadId).size(), 1u);

    // Together with the 200 ms above this is about 600 ms after the report, past the echo window,
    // so user changes are sent again.
    advance(400ms);
    sim->clearWrites();
    // The percentage travels as a plain byte: 70 is 0x46.
    prefs.setLed(70);  // 亮
    pump();
    EXPECT_EQ(controlFrames(test::kPadId), (std::vector<BleBytes>{{0x38, 0x46}}));
    sim->clearWrites();
    // The reported 0 set the mute state but did not replace the stored volume, so 60 is still
    // there to go back to.
    prefs.toggleMute();  // unmute: the stored volume as a volume write
    pump();
    EXPECT_EQ(controlFrames(test::kPadId), (std::vector<BleBytes>{{0x37, 60}}));
    sim->clearWrites();
    // Each value snaps to a step and only a changed step is sent: 63 gives the 60 already stored,
    // 71, 79 and 85 give 80, and 97 and 100 give 100. Six moves make two preview frames.
    for (const double v : {63.0, 71.0, 79.0, 85.0, 97.0, 100.0})
        prefs.setVolume(v);  // a drag
    pump();
    EXPECT_EQ(controlFrames(test::kPadId), (std::vector<BleBytes>{{0x39, 80}, {0x39, 100}}));
    EXPECT_EQ(prefs.volumeText(), "100%");
    sim->clearWrites();
    prefs.toggleMute();   // mute: a volume write of 0, never a preview
    prefs.setVolume(40);  // while muted: stored, nothing sent
    pump();
    EXPECT_EQ(controlFrames(test::kPadId), (std::vector<BleBytes>{{0x37, 0}}));
    // The new volume is kept for the next unmute, even though the device was told nothing.
    EXPECT_EQ(settings.intValue("buzzerVolumePercent"), 40);
}

TEST_F(DeviceTabTest, SentPercentagesStayWithinAHundred) {
    build();
    connectDevice(SimulatedDevice::dialixPad(test::kPadId));
    sim->clearWrites();
    // Written straight to the store, past the model and its steps. The limit must therefore hold
    // where the frame is made: 180 and 250 both go out as 100.
    settings.set("buzzerVolumePercent", 180);  // a stored value from elsewhere
    settings.set("ledBrightnessPercent", 250);
    pump();
    EXPECT_EQ(controlFrames(test::kPadId), (std::vector<BleBytes>{{0x39, 100}, {0x38, 100}}));
}

TEST_F(DeviceTabTest, NothingIsSentWithoutAConnectedDevice) {
    build();
    connectDevice(SimulatedDevice::dialixPad(test::kPadId));
    // The pad stays remembered, so its panel still exists, but its controls are off.
    link->disconnect();
    settle();
    PadPreferencesModel& prefs = *tab->preferences();
    EXPECT_FALSE(prefs.deviceControlsEnabled());
    sim->clearWrites();
    prefs.toggleMute();
    prefs.setLed(70);
    settings.set("ledBrightnessPercent", 8);  // a change from elsewhere reaches the handler too
    pump();
    EXPECT_TRUE(sim->writes().empty());
    // The microphone source still works, after the current event, and pushes the configuration.
    prefs.setMicSource(1);
    EXPECT_EQ(settings.intValue("micSourceMode"), 0);
    // The change of source waits in the event queue. Until the queue runs, the store still holds
    // 0, as the check above shows.
    QCoreApplication::processEvents();
    EXPECT_EQ(settings.intValue("micSourceMode"), 1);
    // The single 1 shows that the store was written first: a push made before the write would have
    // recorded 0.
    EXPECT_EQ(pushedSources, (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(prefs.showsSystemMic());
    EXPECT_EQ(prefs.systemMicName(), "Built-in");
    defaultInput = 42;  // not in the list: the first device
    // The model learns of a changed input list or default through this call, which the test makes
    // by hand.
    prefs.inputDevicesChanged();
    EXPECT_EQ(prefs.systemMicName(), "USB Mic");
    inputs.clear();
    prefs.inputDevicesChanged();
    EXPECT_FALSE(prefs.micEnabled());
    EXPECT_EQ(prefs.systemMicName(), "未检测到输入设备");
    settings.set("micSourceMode", 2);
    // A stored mode the model does not know reads as source 0, so the system microphone row is
    // hidden as well.
    EXPECT_EQ(prefs.micSource(), 0);
    EXPECT_FALSE(prefs.showsSystemMic());
}

// A switch of the microphone source sends the device a configuration frame with the new source,
// through the application's configuration push.
TEST_F(DeviceTabTest, ASourceSwitchSendsTheConfigurationWithTheNewMicrophone) {
    DeviceConfigPushDeps deps;
    deps.settings = &settings;
    deps.deviceLink = [this] { return link.get(); };
    // Resolved from the store at the time of the push, so the frame carries the source just chosen
    // and not the one from when the push object was made.
    deps.resolveMicSource = [this]() -> std::optional<MicSourceResolution> {
        if (settings.intValue("micSourceMode", 0) != 1) return MicSourceResolution::useDevice();
        return MicSourceResolution::useSystem(9, "Built-in");
    };
    deps.headless = true;
    DeviceConfigPush push(deps);
    build();
    connectDevice(SimulatedDevice::dialixPad(test::kPadId));
    sim->clearWrites();
    // The tab's push is the application's.
    QObject::connect(&settings, &SettingsStore::changed, [&](const QString& key) {
        if (key == QLatin1String("micSourceMode")) push.pushV5Config();
    });
    tab->preferences()->setMicSource(1);
    // Runs the delayed store write, which triggers the push; the pump() after it lets the link
    // write the frame.
    QCoreApplication::processEvents();
    pump();
    std::vector<BleBytes> configs;
    // Other frames may be among the writes, so only those starting with 0x53 are kept. The size is
    // checked first, since an empty frame has no first byte.
    for (const auto& w : sim->writes())
        if (!w.value.empty() && w.value[0] == 0x53) configs.push_back(w.value);
    ASSERT_EQ(configs.size(), 1u);
    // Stops the test before the read of byte 3, which would otherwise run past a short frame.
    ASSERT_GE(configs[0].size(), 4u);
    EXPECT_EQ(configs[0][3], 1) << "the computer microphone";
}

TEST_F(DeviceTabTest, CardRowsFollowTheLink) {
    build();
    connectDevice(SimulatedDevice::dialixPad(test::kPadId));
    DeviceCardModel& card = *tab->card();
    EXPECT_EQ(card.protocolText(), "协议 v5 · 需要 v5");
    EXPECT_EQ(card.protocolColor(), Theme::instance().secondary());
    EXPECT_TRUE(card.mismatchText().isEmpty());
    EXPECT_TRUE(card.liveVisible());
    EXPECT_FALSE(card.transportVisible());  // a pad has no transport mode
    EXPECT_FALSE(card.firmwareVisible());
    card.appear();
    EXPECT_EQ(firmwareRefreshes, 0);  // only a connected Tonewand is checked
    // act() performs whatever action the card offers at that moment, so the same call disconnects
    // here and reconnects further down.
    card.act();                       // 断开
    settle();
    EXPECT_EQ(card.statusText(), "未连接");
    EXPECT_EQ(card.actionLabel(), "重新连接");
    EXPECT_TRUE(card.actionProminent());
    EXPECT_FALSE(card.liveVisible());
    card.act();  // 重新连接
    settle();
    EXPECT_EQ(link->connectionState(), BLEConnectionState::connected);
}

TEST_F(DeviceTabTest, APadOfAnotherProtocolShowsTheLinksMessage) {
    build();
    SimulatedDevice pad = SimulatedDevice::dialixPad(test::kPadId);
    pad.protocolVersion = 4;
    // connectDevice() is not used because it requires the connected state, which a pad of the
    // wrong version need not reach.
    sim->addAdvertiser(pad);
    connectThroughScan(test::kPadId);
    settle();
    // The message is optional; this check keeps the next line from reading an empty one.
    ASSERT_TRUE(link->versionMismatchMessage());
    EXPECT_EQ(tab->card()->mismatchText().toStdString(), *link->versionMismatchMessage());
}

TEST_F(DeviceTabTest, TransportModeNeedsARevision13TonewandReady) {
    build();
    SimulatedDevice stick = SimulatedDevice::tonewandStick(test::kTonewandId);
    // The revision is set before connecting, so that the simulated device can include it in its
    // report.
    stick.hardwareRevision = 13;
    connectDevice(stick);
    link->requestDevicePreferences();  // the revision arrives with the preferences report
    settle();
    DeviceCardModel& card = *tab->card();
    EXPECT_TRUE(card.transportVisible());
    EXPECT_TRUE(card.transportEnabled());
    sim->clearWrites();
    card.enterTransportMode();
    pump();
    EXPECT_EQ(controlFrames(test::kTonewandId), (std::vector<BleBytes>{{0x3D}}));
    card.appear();
    // The counterpart to the pad's card: appearing with a connected Tonewand starts exactly one
    // firmware check.
    EXPECT_EQ(firmwareRefreshes, 1);
}

TEST_F(DeviceTabTest, EveryFirmwareStateOnTheCard) {
    build();
    connectDevice(SimulatedDevice::tonewandStick(test::kTonewandId));
    DeviceCardModel& card = *tab->card();
    ASSERT_TRUE(card.firmwareVisible());
    EXPECT_EQ(card.firmwareVersionText(), "固件版本读取中…");
    // An offered version also decides the last row of the table: the failure then reads as a
    // failed update, not as a failed check.
    offered = AppVersion::parse("1.3.0");
    const struct {
        TonewandFirmwareUpdateState state;
        const char* row;
        bool busy;
    } cases[] = {
        {TonewandFirmwareUpdateState::unavailable, "", false},
        {TonewandFirmwareUpdateState::checking, "正在检查更新…", false},
        {TonewandFirmwareUpdateState::available, "", false},
        {TonewandFirmwareUpdateState::downloading, "正在下载固件", true},
        {TonewandFirmwareUpdateState::transferring, "正在传输 42%", true},
        {TonewandFirmwareUpdateState::waitingForReboot, "正在验证固件", true},
        {TonewandFirmwareUpdateState::verifying, "正在验证固件", true},
        {TonewandFirmwareUpdateState::succeeded, "更新完成", false},
        {TonewandFirmwareUpdateState::cancelled, "更新已取消", false},
        {TonewandFirmwareUpdateState::failed, "固件更新失败", false},
    };
    for (const auto& c : cases) {
        link->firmwareUpdateState = c.state;
        // Only the transfer has a fraction; it is cleared for the other states so that none of
        // them inherits 42%.
        link->firmwareUpdateProgress = c.state == TonewandFirmwareUpdateState::transferring
                                           ? std::optional<double>(0.426)
                                           : std::nullopt;
        link->publishFirmwareUpdateChange();
        settle();
        EXPECT_EQ(card.firmwareRowText().toStdString(), c.row);
        // Removing and disconnecting are both blocked from the download until the verification
        // ends, since either would cut the update off.
        EXPECT_EQ(card.removeEnabled(), !c.busy) << c.row;
        EXPECT_EQ(card.actionEnabled(), !c.busy) << c.row;
        EXPECT_EQ(card.offerText().isEmpty(), c.state != TonewandFirmwareUpdateState::available);
    }
    // The loop ended in the failed state, so the offer has to be set up again.
    link->firmwareUpdateState = TonewandFirmwareUpdateState::available;
    link->publishFirmwareUpdateChange();
    settle();
    EXPECT_EQ(card.offerText(), "可更新至 1.3.0");
    // The callbacks only count, so the state stays available and each of the three calls arrives
    // exactly once.
    card.startUpdate();
    card.cancelUpdate();
    card.checkForUpdate();
    EXPECT_EQ(firmwareStarts, 1);
    EXPECT_EQ(firmwareCancels, 1);
    EXPECT_EQ(firmwareRefreshes, 1);
}

TEST_F(DeviceTabTest, LegacyPageTextsAndRecordToggle) {
    build();
    LegacyDeviceModel& legacy = *tab->legacy();
    EXPECT_EQ(legacy.bleButtonText(), "扫描设备");
    EXPECT_EQ(legacy.bleStatusText(), "未连接");
    EXPECT_EQ(legacy.bleActionText(), "");
    EXPECT_EQ(legacy.recordText(), "开始录音 (⌥1)");
    // The two texts below change at once, with no pump(), so the user sees the scan start before
    // any device answers.
    legacy.bleAction();
    EXPECT_EQ(legacy.bleStatusText(), "扫描中...");
    EXPECT_EQ(legacy.bleActionText(), "搜索中...");
    EXPECT_FALSE(legacy.showsList());
    sim->addAdvertiser(SimulatedDevice::dialixPad(test::kPadId));
    settle();
    EXPECT_EQ(legacy.bleActionText(), "发现 1 台设备");
    EXPECT_TRUE(legacy.showsList());
    // Connecting also shows at once; the name and the ready text need the handshake that settle()
    // lets finish.
    legacy.connectDevice(QString::fromStdString(test::kPadId));
    EXPECT_EQ(legacy.bleButtonText(), "取消");
    EXPECT_EQ(legacy.bleStatusText(), "连接中...");
    settle();
    EXPECT_EQ(legacy.bleStatusText(), "Dialix-7F21");
    EXPECT_EQ(legacy.bleActionText(), "已就绪");
    EXPECT_TRUE(legacy.bleButtonRed());
    voice = VoiceInputState::processing();
    // A press while speech is being recognised is dropped by the model and the callback is not
    // reached; during a recording it passes and stops it.
    legacy.toggleRecording();
    EXPECT_EQ(toggles, 0);
    EXPECT_EQ(legacy.recordText(), "识别中...");
    voice = VoiceInputState::recording();
    legacy.toggleRecording();
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(legacy.recordSymbol(), "stop.circle.fill");
}

// The packet counters change with every audio packet (about 33 a second); the card and the legacy
// page publish at most ten times a second, and nothing while the shown texts stay the same.
TEST_F(DeviceTabTest, AStreamIsPublishedAtMostTenTimesASecond) {
    build();
    connectDevice(SimulatedDevice::dialixPad(test::kPadId));
    int card = 0, legacy = 0;
    QObject::connect(tab->card(), &DeviceCardModel::changed, [&] { ++card; });
    QObject::connect(tab->legacy(), &LegacyDeviceModel::changed, [&] { ++legacy; });
    // Three seconds of samples at 16 kHz, at a constant level.
    std::vector<std::int16_t> pcm(16000 * 3, 1000);
    const Millis length = sim->streamPcm(test::kPadId, pcm);
    int packets = 0;
    QObject::connect(link.get(), &BLEManager::changed, [&] { ++packets; });
    // Steps of 10 ms are finer than the gap between packets (about 30 ms), so the packets arrive
    // spread over time as on a real link.
    advance(length + 100ms, 10ms);
    EXPECT_GT(packets, 60);
    // The advance lasts about 3.1 s, which at ten a second allows 31 publications. The lower bound
    // below makes sure the limit delays changes and does not swallow them.
    EXPECT_LE(card, 31);
    EXPECT_LE(legacy, 31);
    EXPECT_GT(card, 5);
    // Either text is right here, depending on whether the stream still counts as live 100 ms after
    // its last packet.
    EXPECT_TRUE(tab->card()->liveText().endsWith(QStringLiteral("KB")) ||
                tab->card()->liveText().startsWith(QStringLiteral("接收中")))
        << tab->card()->liveText().toStdString();
    advance(1000ms);  // the stream's end shows
    const int before = card;
    advance(2000ms);  // nothing changes: nothing is published
    EXPECT_EQ(card, before);
}

TEST_F(DeviceTabTest, TheCardFollowsTheReconnectAttemptsAndTheWait) {
    remember(test::kPadId, "Dialix-7F21");
    // The link is made again with the device already remembered and the radio off, so the attempts
    // start at powerOn() and the times below count from there.
    make(BlePowerState::poweredOff);
    SimulatedDevice pad = SimulatedDevice::dialixPad(test::kPadId);
    pad.inRange = false;
    sim->addAdvertiser(pad);
    build();
    sim->powerOn();
    // The extra 200 ms leave room for the card to publish the new attempt number.
    advance(Millis(19'200), Millis(100));  // the fourth attempt goes out at 19 s
    DeviceCardModel& card = *tab->card();
    EXPECT_EQ(card.statusText(), "连接中 · 第 4 次");
    EXPECT_EQ(card.statusColor(), Theme::instance().secondary());
    EXPECT_EQ(card.actionLabel(), "取消重连");
    // Now about 99 s after power came on: the counted attempts have given way to open-ended
    // waiting.
    advance(Millis(80'000), Millis(100));
    EXPECT_EQ(card.statusText(), "等待设备出现 · 自动重连");
    EXPECT_EQ(card.statusColor(), Theme::instance().orange());
    EXPECT_EQ(card.actionLabel(), "取消等待");
    // Here act() cancels the wait; the device stays remembered, so the card offers to reconnect.
    card.act();
    settle();
    EXPECT_EQ(card.statusText(), "未连接");
    EXPECT_EQ(card.actionLabel(), "重新连接");
    // The pad comes into range only after the wait was cancelled, so the connection below is due
    // to the user's press.
    sim->setInRange(test::kPadId, true);
    card.act();
    settle();
    advance(Millis(1000));
    EXPECT_EQ(card.statusText(), "已连接");
}

// Without a Bluetooth adapter "重新连接" cannot work: it is off and says why; with the adapter back
// it is on again.
TEST_F(DeviceTabTest, ReconnectWithoutAnAdapterIsOffAndSaysWhy) {
    remember(test::kPadId, "Dialix-7F21");
    build();
    settle();
    DeviceCardModel& card = *tab->card();
    // With a device remembered the link may already be trying to connect, and the card then offers
    // to cancel. Either way the test goes on from the reconnect offer.
    if (card.actionLabel() != QStringLiteral("重新连接")) {
        card.act();  // stop the attempts: the card offers "重新连接"
        settle();
    }
    ASSERT_EQ(card.actionLabel(), "重新连接");
    EXPECT_TRUE(card.actionEnabled());
    EXPECT_EQ(card.actionHelp(), "");

    sim->setUnsupported(BleUnsupportedReason::noAdapter);
    settle();
    // The card's enabled state and help depend on the radio's state as well as on the lifecycle,
    // so the tab is refreshed after the adapter goes or comes back.
    tab->refresh();
    EXPECT_EQ(card.actionLabel(), "重新连接");
    EXPECT_FALSE(card.actionEnabled());
    EXPECT_TRUE(card.actionHelp().startsWith(QStringLiteral("未找到蓝牙适配器")))
        << card.actionHelp().toStdString();
    const QString statusBefore = card.statusText();
    card.act();  // pressed anyway (the keyboard, a script): nothing starts
    settle();
    // An unchanged status shows that the press started no attempt; an attempt would have put the
    // card into a connecting or waiting text.
    EXPECT_EQ(card.statusText(), statusBefore);

    sim->powerOn();
    settle();
    tab->refresh();
    EXPECT_TRUE(card.actionEnabled());
    EXPECT_EQ(card.actionHelp(), "");
}

TEST_F(DeviceTabTest, OnlyAnExplicitFalseSelectsTheLegacyPage) {
    build();
    EXPECT_TRUE(tab->useNewUI());
    settings.set("useNewDeviceTabUI", false);
    EXPECT_FALSE(tab->useNewUI());
    // The text "false" is not a boolean, so it counts like a missing value and the new page stays.
    settings.set("useNewDeviceTabUI", std::string("false"));
    EXPECT_TRUE(tab->useNewUI());
}

}  // namespace
}  // namespace kh
