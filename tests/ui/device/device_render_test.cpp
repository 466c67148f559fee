// The device views rendered offscreen over the real link on the simulator, in each interface
// language, at the process's scale (the program runs once with --scale=1 and once with --scale=2):
// PNGs under device-shots/ in the build folder, and no text wider than its box.

#include <gtest/gtest.h>
#include <QDir>
#include <QTcpServer>
#include <QTest>

#include <functional>

#include "base/atomic_file.h"
#include "device/link/link_fixture.h"
#include "routing/moorpty_alias_installer.h"
#include "ui/device/device_tab_model.h"
#include "ui/device/discovery_model.h"
#include "ui/view_render.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

const QString kShots = QStringLiteral(KH_BINARY_DIR "/device-shots");
const QString kDiscoveryUrl = QStringLiteral("qrc:/qt/qml/Kh/Device/DiscoveryContent.qml");
const QString kTabUrl = QStringLiteral("qrc:/qt/qml/Kh/Device/DeviceTab.qml");
// Used as the loop list in some tests and as the parameters of DeviceTabRenderTest, so a language
// added here is rendered by both.
const char* const kLanguages[] = {"zh-Hans", "zh-Hant", "en"};

// Adds to the link fixture what the render tests share: the standard settings store, a connected
// device on demand, and a shot that also checks for clipped text.
class DeviceRenderTest : public test::LinkTest {
protected:
    // The standard store is set before make(), so code that make() runs already finds this
    // fixture's settings.
    DeviceRenderTest() {
        QDir().mkpath(kShots);
        SettingsStore::setStandard(&settings);
        make();
    }
    // This body runs before the base class is destroyed, so the standard pointer is cleared while
    // the inherited members still exist.
    ~DeviceRenderTest() override { SettingsStore::setStandard(nullptr); }

    // Pumps first, then moves the fixture's time on by 200 ms. The tests call it after a change
    // that the link, the models or the view take in later, and before looking at the result.
    void settle() {
        pump();
        advance(200ms);
    }
    // The device must be advertising before the scan that looks for its id. A failed ASSERT_EQ
    // marks the test as failed but ends only this helper, not the caller.
    void connectDevice(const SimulatedDevice& device) {
        sim->addAdvertiser(device);
        connectThroughScan(device.id);
        settle();
        ASSERT_EQ(link->connectionState(), BLEConnectionState::connected);
    }
    // Shoots the view into `name` (scale appended) and fails on every text that does not fit.
    void shoot(test::ViewRenderer& view, const QString& name) {
        // For example, the name tab-empty-en-370 at scale 2 becomes tab-empty-en-370-s2.png, so
        // the runs at scales 1 and 2 do not overwrite each other's pictures.
        const QString path = QStringLiteral("%1/%2-s%3.png").arg(kShots, name).arg(int(view.scale() + 0.5));
        view.shoot(path);
        for (const std::string& clipped : view.clippedTexts())
            ADD_FAILURE() << path.toStdString() << ": " << clipped;
    }
};

TEST_F(DeviceRenderTest, DiscoveryListAtBothWidths) {
    const int levels[] = {-60, -68, -73, -80, 0};
    for (int i = 0; i < 5; ++i) {
        // The ids differ only in their last digit, 0 to 4. Numbers 0 and 4 get the names
        // Dialix-7F20 and Dialix-7F24, and number 3 gets 200 letters W followed by a tag, a name
        // far wider than any row that also looks like markup.
        SimulatedDevice pad =
            SimulatedDevice::dialixPad("6A1F0C52-0F1B-4A43-9E3B-2D7C11A0D00" + std::to_string(i),
                                       i == 1   ? "Tonewand-3C08"
                                       : i == 2 ? std::string("KestreliaStick-11")
                                       : i == 3 ? std::string(200, 'W') + "<b>x</b>"
                                                : "Dialix-7F2" + std::to_string(i));
        pad.rssi = levels[i];
        sim->addAdvertiser(pad);
    }
    for (const char* language : kLanguages) {
        settings.set("appLanguageOverride", std::string(language));
        for (const bool sheet : {true, false}) {
            // Declared before the view, so it is destroyed after it and the page never holds a
            // dead viewModel. The same order is kept in the other tests.
            DiscoveryModel model(link.get(), clock,
                                 sheet ? DiscoveryModel::kSheetWidth : DiscoveryModel::kWizardWidth, sheet);
            test::ViewRenderer view;
            ASSERT_TRUE(view.load(kDiscoveryUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}},
                                  QSize(model.contentWidth(), 330)));
            // The list scanned when it came on screen; nothing found yet.
            EXPECT_TRUE(sim->isScanning());
            shoot(view, QStringLiteral("discovery-%1-%2-empty").arg(language).arg(model.contentWidth()));
            // Gives the scan time to report the pads, so the next shot has rows where the one
            // before had none.
            settle();
            shoot(view, QStringLiteral("discovery-%1-%2").arg(language).arg(model.contentWidth()));
            QQuickItem* close = view.find(QStringLiteral("closeButton"));
            ASSERT_NE(close, nullptr);
            // The button exists in both forms, so find() succeeds either way; only its visibility
            // tells the sheet from the wizard's list.
            EXPECT_EQ(close->isVisible(), sheet);
        }
        // Each view left the screen while scanning: the scan stopped.
        EXPECT_FALSE(sim->isScanning());
    }
}

// The tab in each family and state, in one language per test (the window rebuilds its page on a
// language change), shot at the narrow and the wide size.
class DeviceTabRenderTest : public DeviceRenderTest, public ::testing::WithParamInterface<const char*> {};

// Takes one tab model through nine scenes and shoots each at two widths, which makes 18 pictures
// for a language. The scenes build on each other, so they can't be reordered or run alone.
TEST_P(DeviceTabRenderTest, TheTabInEachFamilyAndState) {
    const std::string language = GetParam();
    settings.set("appLanguageOverride", language);
    registerStandardDefaults(settings);
    MoorptyAliasInstaller installer(dir.path(), std::nullopt);
    std::optional<AppVersion> offered = AppVersion::parse("1.3.0");
    DeviceTabParts parts;
    parts.link = link.get();
    parts.settings = &settings;
    parts.clock = &clock;
    // Captured by reference, as in the scenes below. What they refer to is declared before the tab
    // or outlives the test body, so the callbacks stay valid as long as the model.
    parts.firmware.offeredVersion = [&] { return offered; };
    parts.pad.inputDevices = [] {
        return std::vector<AudioInputDevice>{{7, "alsa_input.usb", "USB Audio Device Analog Stereo"}};
    };
    // The same id as the one device listed above and as the legacy page's selected device, so the
    // default input can be found in the list.
    parts.pad.defaultInputId = [] { return std::optional<std::uint32_t>(7); };
    parts.installer = &installer;
    parts.legacy.voiceState = [] { return VoiceInputState::idle(); };
    parts.legacy.voiceConfigured = [] { return false; };
    parts.legacy.inputDevices = parts.pad.inputDevices;
    parts.legacy.selectedDeviceId = [] { return 7u; };
    parts.legacy.hotkeyKeyCode = [] { return 18; };
    DeviceTabModel tab(parts);

    struct Scene {
        const char* name;
        std::function<void()> setUp;
    };
    // Each setUp starts from what the scene before it left behind and first undoes the parts it
    // doesn't want. A new scene in the middle has to leave the state that the next one expects.
    const Scene scenes[] = {
        {"empty", [] {}},
        {"sheet",
         [&] {
             SimulatedDevice far = SimulatedDevice::dialixPad(test::kPad2Id, "Dialix-far");
             far.rssi = -80;
             sim->addAdvertiser(far);
             // No device is remembered yet, so add() opens the discovery sheet, with one weak pad
             // in range.
             tab.add();
         }},
        {"replace",
         [&] {
             // Closes the sheet, stops its scan and takes the far pad away. With a stick now
             // remembered, the same add() asks about replacing it instead of going straight to the
             // list.
             tab.dismissDiscovery();
             link->stopScan();
             sim->removeAdvertiser(test::kPad2Id);
             remember(test::kStickId, "KestreliaStick-11");
             tab.add();
         }},
        {"dialix",
         [&] {
             // Answers the replacement question with no, then removes both keys of the remembered
             // stick, so the pad connects with no earlier device on record.
             tab.cancelReplace();
             settings.remove("lastConnectedBLEDeviceUUID");
             settings.remove("lastConnectedBLEDeviceName");
             settings.set("micSourceMode", 1);
             connectDevice(SimulatedDevice::dialixPad(test::kPadId));
         }},
        {"tonewand-transferring",
         [&] {
             // The pad from the scene before must be let go, and that must have settled, before
             // the Tonewand can connect.
             link->forgetDevice();
             settle();
             connectDevice(SimulatedDevice::tonewandStick(test::kTonewandId));
             link->firmwareUpdateState = TonewandFirmwareUpdateState::transferring;
             // 42.6 percent, not a whole number, so the picture shows how the card writes a
             // fraction.
             link->firmwareUpdateProgress = 0.426;
             link->setTonewandFirmwareVersion("1.2.0");
         }},
        {"tonewand-available",
         [&] {
             link->firmwareUpdateState = TonewandFirmwareUpdateState::available;
             // Progress belongs to a running transfer, so it is cleared here. Version 1.2.0
             // remains from the scene before, below the offered 1.3.0.
             link->firmwareUpdateProgress.reset();
         }},
        {"tonewand-failed", [&] { link->firmwareUpdateState = TonewandFirmwareUpdateState::failed; }},
        {"spindle-failed",
         [&] {
             // Clears the failed state left by the scene before. The stick is then remembered, but
             // no scene has made it advertise, so there is nothing to connect to.
             link->firmwareUpdateState = TonewandFirmwareUpdateState::unavailable;
             link->forgetDevice();
             remember(test::kStickId, "KestreliaStick-11");
         }},
        {"legacy",
         [&] {
             // Switches the same tab to the legacy page, and the scan is started directly on the
             // link to fill its list with a pad and a weaker stick.
             settings.set("useNewDeviceTabUI", false);
             sim->addAdvertiser(SimulatedDevice::dialixPad(test::kPadId));
             SimulatedDevice far = SimulatedDevice::spindleStick(test::kStickId);
             far.rssi = -71;
             sim->addAdvertiser(far);
             link->startScan();
         }},
    };
    for (const Scene& scene : scenes) {
        scene.setUp();
        // The scenes assign the firmware fields directly, so the change is announced here, before
        // the tab and its card are refreshed.
        link->publishFirmwareUpdateChange();
        settle();
        tab.refresh();
        tab.card()->refresh();
        // A new view for each scene, loaded once the state is ready and gone before the next setUp
        // changes the model.
        test::ViewRenderer view;
        ASSERT_TRUE(
            view.load(kTabUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&tab)}}, QSize(370, 1100)));
        settle();
        // The second size resizes the live page instead of loading it again, so the layout also
        // has to follow a change of width.
        for (const QSize size : {QSize(370, 1100), QSize(620, 900)}) {
            view.resize(size);
            shoot(view, QStringLiteral("tab-%1-%2-%3")
                            .arg(QString::fromLatin1(scene.name), QString::fromStdString(language))
                            .arg(size.width()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, DeviceTabRenderTest, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // gtest allows only letters, digits and underscores in these names,
                             // so the hyphen is dropped: zh-Hans becomes zhHans.
                             std::string name;
                             for (const char* c = info.param; *c; ++c)
                                 if (*c != '-') name += *c;
                             return name;
                         });

// The tab hidden and shown again, as the main window's pages are when another tab is chosen and
// this one again, and the window hidden and shown: each time it comes on screen the pass-through
// status is read anew from ~/.zshrc and a connected Tonewand's firmware check runs again.
TEST_F(DeviceRenderTest, TheChecksRunEachTimeTheTabComesOnScreen) {
    settings.set("appLanguageOverride", std::string("zh-Hans"));
    registerStandardDefaults(settings);
    MoorptyAliasInstaller installer(dir.path(), std::nullopt);
    int firmwareChecks = 0;
    DeviceTabParts parts;
    parts.link = link.get();
    parts.settings = &settings;
    parts.clock = &clock;
    // Counts the checks the page asks for; nothing is updated, so the number alone tells how often
    // the tab came on screen.
    parts.firmware.refresh = [&] { ++firmwareChecks; };
    parts.installer = &installer;
    DeviceTabModel tab(parts);
    connectDevice(SimulatedDevice::tonewandStick(test::kTonewandId));
    tab.refresh();
    test::ViewRenderer view;
    QQuickItem* root =
        view.load(kTabUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&tab)}}, QSize(370, 1100));
    ASSERT_NE(root, nullptr);
    settle();
    ASSERT_EQ(firmwareChecks, 1) << "the card's first appearance";
    EXPECT_EQ(tab.intro()->buttonLabel(), QStringLiteral("一键安装 moorpty alias"));

    const auto zshrc = dir.path() / ".zshrc";
    const auto write = [&](const std::string& text) { ASSERT_TRUE(writeFileAtomically(zshrc, text).ok); };
    struct Step {
        const char* what;
        std::function<void()> hide, show;
        std::string zshrc;
        QString button;
    };
    // The two file contents lead to different buttons: bytes that are not UTF-8 can't be read as
    // text and give the retry label, while the marker line counts as an installed alias and gives
    // the reinstall label.
    const Step steps[] = {
        {"another tab", [&] { root->setVisible(false); }, [&] { root->setVisible(true); },
         "\xff\xfe not UTF-8\n", QStringLiteral("重试检测")},
        {"the window", [&] { view.window()->hide(); }, [&] { view.window()->show(); },
         std::string(MoorptyAliasInstaller::kClaudeMarker) + "\n", QStringLiteral("重新安装")},
    };
    int expectedChecks = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.hide();
        settle();
        // Written while the tab is hidden, so the new label can only come from a read made when it
        // is shown again.
        write(step.zshrc);
        settle();
        EXPECT_EQ(firmwareChecks, expectedChecks) << "nothing runs while it is off screen";
        // Without this check, a label that changed as soon as the file was written would pass as
        // well.
        EXPECT_NE(tab.intro()->buttonLabel(), step.button);
        step.show();
        settle();
        // gtest evaluates the argument once, so the expected count goes to 2 in the first step and
        // to 3 in the second. A check that ran twice on one showing would fail here.
        EXPECT_EQ(firmwareChecks, ++expectedChecks);
        EXPECT_EQ(tab.intro()->buttonLabel(), step.button);
    }
}

// A computer whose Bluetooth cannot scan: the tab's notice above the empty state, and the sheet
// opened over it with the reason in place of "ready to scan" (the wizard's narrower list too), in
// each language, every text fitting.
TEST_F(DeviceRenderTest, WithoutBluetoothTheTabAndTheSheetSayWhy) {
    // One simulator goes through all three in this order, with no return to a working adapter in
    // between.
    const struct {
        const char* name;
        std::function<void(DeviceSimulator&)> lose;
    } problems[] = {
        {"no-adapter", [](DeviceSimulator& s) { s.setUnsupported(BleUnsupportedReason::noAdapter); }},
        {"no-bluez", [](DeviceSimulator& s) { s.setUnsupported(BleUnsupportedReason::serviceNotRunning); }},
        {"off", [](DeviceSimulator& s) { s.powerOff(); }},
    };
    for (const auto& problem : problems) {
        problem.lose(*sim);
        settle();
        for (const char* language : kLanguages) {
            settings.set("appLanguageOverride", std::string(language));
            DeviceTabParts parts;
            parts.link = link.get();
            parts.settings = &settings;
            parts.clock = &clock;
            DeviceTabModel tab(parts);
            // Called before the page is loaded, so the view comes up with the sheet already open
            // over the notice.
            tab.add();
            test::ViewRenderer view;
            ASSERT_TRUE(view.load(kTabUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&tab)}},
                                  QSize(470, 620)));
            settle();
            shoot(view, QStringLiteral("tab-%1-%2").arg(QString::fromLatin1(problem.name), language));
            QQuickItem* notice = view.find(QStringLiteral("bluetoothNotice"));
            ASSERT_NE(notice, nullptr);
            EXPECT_TRUE(notice->isVisible());

            // The wizard's list has its own model on the same link, so both views must show the
            // same loss of Bluetooth.
            DiscoveryModel wizard(link.get(), clock, DiscoveryModel::kWizardWidth, false);
            test::ViewRenderer list;
            ASSERT_TRUE(list.load(kDiscoveryUrl,
                                  {{QStringLiteral("viewModel"), QVariant::fromValue(&wizard)}},
                                  QSize(wizard.contentWidth(), 260)));
            settle();
            shoot(list,
                  QStringLiteral("discovery-%1-%2-320").arg(QString::fromLatin1(problem.name), language));
            QQuickItem* scan = list.find(QStringLiteral("scanButton"));
            ASSERT_NE(scan, nullptr);
            // The button stays in place but can't be pressed, as no scan could start.
            EXPECT_FALSE(scan->isEnabled());
        }
    }
}

// The legacy page's record shortcut: Ctrl+Shift+R toggles recording, and does nothing while the
// recognition is processing (the button is disabled then too).
TEST_F(DeviceRenderTest, LegacyRecordShortcutIsIgnoredWhileProcessing) {
    settings.set("useNewDeviceTabUI", false);
    // The page reads this through the callback below, so the test changes the state by assigning
    // the variable.
    VoiceInputState voice = VoiceInputState::idle();
    int toggles = 0;
    DeviceTabParts parts;
    parts.link = link.get();
    parts.settings = &settings;
    parts.clock = &clock;
    parts.legacy.voiceState = [&] { return voice; };
    parts.legacy.toggleRecording = [&] { ++toggles; };
    DeviceTabModel tab(parts);
    test::ViewRenderer view;
    ASSERT_TRUE(
        view.load(kTabUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&tab)}}, QSize(370, 500)));
    view.window()->requestActivate();
    // Offscreen windows may never report active; the key goes to the window either way.
    (void)QTest::qWaitForWindowActive(view.window());
    // The returned image is dropped; the call has the page rendered before the key is pressed.
    view.shoot({});
    QTest::keyClick(view.window(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(toggles, 1);
    voice = VoiceInputState::processing();
    // Assigning voice announces nothing, so the legacy model has to be told to read it again
    // before the button can change.
    tab.legacy()->refresh();
    view.shoot(kShots + QStringLiteral("/legacy-processing.png"));
    QQuickItem* button = view.find(QStringLiteral("recordButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled());
    QTest::keyClick(view.window(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    // Still 1 from the first press: the second one must not reach toggleRecording.
    EXPECT_EQ(toggles, 1);
}

// The advertised name carries an image tag that points to a server in this test. Shown as rich
// text, it would make the view request the image, and the server would see a connection.
TEST_F(DeviceRenderTest, AnAdvertisedNameIsPlainText) {
    QTcpServer server;
    // No port is given, so the system picks a free one, and serverPort() puts it into the name.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    sim->addAdvertiser(SimulatedDevice::dialixPad(
        test::kPadId, QStringLiteral("Dialix<img src=\"http://127.0.0.1:%1/x.png\">")
                          .arg(server.serverPort())
                          .toStdString()));
    DiscoveryModel model(link.get(), clock, DiscoveryModel::kSheetWidth, true);
    test::ViewRenderer view;
    ASSERT_TRUE(view.load(kDiscoveryUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}},
                          QSize(420, 300)));
    settle();
    shoot(view, QStringLiteral("discovery-markup"));
    QQuickItem* name = view.find(QStringLiteral("deviceName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->property("textFormat").toInt(), int(Qt::PlainText));
    // Waits up to 300 ms for a connection and expects none, which tests the behaviour itself and
    // not just the label's textFormat.
    EXPECT_FALSE(server.waitForNewConnection(300)) << "the image address was fetched";
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::viewRenderMain(argc, argv);
}
