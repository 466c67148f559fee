// The device views rendered offscreen over the real link on the simulator, in each interface
// language, at the process's scale (the program runs once with --scale=1 and once with --scale=2):
// PNGs under device-shots/ in the build folder, and no text wider than its box.

#include <gtest/gtest.h>
#include <QDir>
#include <QTcpServer>

#include "device/link/link_fixture.h"
#include "ui/device/discovery_model.h"
#include "ui/view_render.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

const QString kShots = QStringLiteral(KH_BINARY_DIR "/device-shots");
const QString kDiscoveryUrl = QStringLiteral("qrc:/qt/qml/Kh/Device/DiscoveryContent.qml");
const char* const kLanguages[] = {"zh-Hans", "zh-Hant", "en"};

class DeviceRenderTest : public test::LinkTest {
protected:
    DeviceRenderTest() {
        QDir().mkpath(kShots);
        SettingsStore::setStandard(&settings);
        make();
    }
    ~DeviceRenderTest() override { SettingsStore::setStandard(nullptr); }

    void settle() {
        pump();
        advance(200ms);
    }
    // Shoots the view into `name` (scale appended) and fails on every text that does not fit.
    void shoot(test::ViewRenderer& view, const QString& name) {
        const QString path = QStringLiteral("%1/%2-s%3.png").arg(kShots, name).arg(int(view.scale() + 0.5));
        view.shoot(path);
        for (const std::string& clipped : view.clippedTexts())
            ADD_FAILURE() << path.toStdString() << ": " << clipped;
    }
};

TEST_F(DeviceRenderTest, DiscoveryListAtBothWidths) {
    const int levels[] = {-60, -68, -73, -80, 0};
    for (int i = 0; i < 5; ++i) {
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
            DiscoveryModel model(link.get(), clock,
                                 sheet ? DiscoveryModel::kSheetWidth : DiscoveryModel::kWizardWidth, sheet);
            test::ViewRenderer view;
            ASSERT_TRUE(view.load(kDiscoveryUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}},
                                  QSize(model.contentWidth(), 330)));
            // The list scanned when it came on screen; nothing found yet.
            EXPECT_TRUE(sim->isScanning());
            shoot(view, QStringLiteral("discovery-%1-%2-empty").arg(language).arg(model.contentWidth()));
            settle();
            shoot(view, QStringLiteral("discovery-%1-%2").arg(language).arg(model.contentWidth()));
            QQuickItem* close = view.find(QStringLiteral("closeButton"));
            ASSERT_NE(close, nullptr);
            EXPECT_EQ(close->isVisible(), sheet);
        }
        // Each view left the screen while scanning: the scan stopped.
        EXPECT_FALSE(sim->isScanning());
    }
}

TEST_F(DeviceRenderTest, AnAdvertisedNameIsPlainText) {
    QTcpServer server;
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
    EXPECT_FALSE(server.waitForNewConnection(300)) << "the image address was fetched";
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::viewRenderMain(argc, argv);
}
