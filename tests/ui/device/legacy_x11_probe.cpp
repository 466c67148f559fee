// Runs the legacy device page in a real window on the X display in DISPLAY (with a window
// manager), over the device link on the simulator, and prints what it saw, one "key=value" line
// each, for legacy_x11_test: real X key events for Ctrl+Shift+R (through xdotool) toggle the
// recording once while idle and not while processing; the scan list shows the signal classes.

#include <QApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <cstdio>

#include "base/clock.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "device/sim/device_simulator.h"
#include "ui/device/device_tab_model.h"
#include "ui/kit/ui_kit.h"

namespace {

// Flushed after each line, because stdout is block-buffered on a pipe and the lines printed so far
// should reach the parent even if the probe ends early. The parent splits at the first '=', so a
// key must not contain one.
void say(const std::string& key, const std::string& value) {
    std::printf("%s=%s\n", key.c_str(), value.c_str());
    std::fflush(stdout);
}

// xdotool runs to completion first; the 400 ms wait then runs the event loop so that the X events
// can arrive and be handled. The keys go to whichever window has the focus, so the view must be
// active beforehand.
void pressRecordShortcut() {
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+r")});
    QTest::qWait(400);
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede the QApplication, whose constructor loads the platform plugin.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    kh::Clock& clock = kh::Clock::instance();
    kh::SettingsStore settings{std::filesystem::path()};
    kh::SettingsStore::setStandard(&settings);
    kh::registerStandardDefaults(settings);
    settings.set("useNewDeviceTabUI", false);
    settings.set("appLanguageOverride", std::string("zh-Hans"));

    auto central = std::make_unique<kh::DeviceSimulator>(clock);
    // A reference kept for adding advertisers after ownership moves into the link. It is valid as
    // long as the link holds the simulator.
    kh::DeviceSimulator& sim = *central;
    kh::BLEManager link(std::move(central), settings, clock, {});
    // -70 and -71 lie on either side of the symbol boundary, -50 is a strong signal and 0 an
    // unknown one.
    const int levels[] = {-70, -71, -50, 0};
    for (int i = 0; i < 4; ++i) {
        auto pad = kh::SimulatedDevice::dialixPad("6A1F0C52-0F1B-4A43-9E3B-2D7C11A0E00" + std::to_string(i),
                                                  "Dialix-" + std::to_string(i));
        pad.rssi = levels[i];
        sim.addAdvertiser(pad);
    }

    // The callbacks below capture voice and toggles by reference, so both are declared before the
    // tab model and outlive it.
    kh::VoiceInputState voice = kh::VoiceInputState::idle();
    int toggles = 0;
    kh::DeviceTabParts parts;
    parts.link = &link;
    parts.settings = &settings;
    parts.legacy.voiceState = [&] { return voice; };
    parts.legacy.toggleRecording = [&] { ++toggles; };
    kh::DeviceTabModel tab(parts);

    QQuickView view;
    kh::installViewKit(*view.engine());
    // Initial properties have to be set before setSource(), which creates the root object.
    view.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&tab)}});
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Kh/Device/DeviceTab.qml")));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(370, 560);
    view.show();
    view.requestActivate();
    say("window-active", QTest::qWaitForWindowActive(&view, 10000) ? "1" : "0");

    pressRecordShortcut();
    say("toggles-idle", std::to_string(toggles));
    // The state is only a variable behind a callback and announces no change, so refresh() follows
    // before the shortcut is sent again.
    voice = kh::VoiceInputState::processing();
    tab.legacy()->refresh();
    pressRecordShortcut();
    // The counter is not reset, so an unchanged 1 means that the second shortcut was ignored.
    say("toggles-processing", std::to_string(toggles));

    tab.legacy()->bleAction();  // "扫描设备"
    // Prints the row count only when four rows have not appeared within 5 s, and carries on so
    // that the rows present are still reported.
    if (!QTest::qWaitFor([&] { return tab.legacy()->devices()->rowCount() == 4; }, 5000))
        say("scan-rows", std::to_string(tab.legacy()->devices()->rowCount()));
    QTest::qWait(300);
    auto* list = tab.legacy()->devices();
    for (int i = 0; i < list->rowCount(); ++i) {
        const QModelIndex at = list->index(i);
        say("row" + std::to_string(i),
            list->data(at, kh::DiscoveryListModel::SignalTextRole).toString().toStdString() + "|" +
                list->data(at, kh::DiscoveryListModel::SignalSymbolRole).toString().toStdString());
    }
    say("action", tab.legacy()->bleActionText().toStdString());
    // The picture is written only when a path is given as the first argument.
    if (argc > 1) view.grabWindow().save(QString::fromLocal8Bit(argv[1]));
    kh::SettingsStore::setStandard(nullptr);
    return 0;
}
