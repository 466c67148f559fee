// The settings pages in real windows on a private X server (Xvfb + openbox), clicked with xdotool:
// the shortcuts page's switch (through the application's wiring of the pages) turns the stored
// hotkey setting off and on, the voice page's engine segments store the engine and its
// punctuation switch its setting, and the laboratory switches are refused (the frame's alert is
// asked for) until a fast LLM is stored, then stored and pushed to the device.

#include <gtest/gtest.h>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStandardPaths>
#include <QTest>

#include <QCoro/QCoroTask>

#include "app/settings_pages_wiring.h"
#include "asr/models/asr_model_manager.h"
#include "base/clock.h"
#include "base/settings.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_http_client.h"
#include "recognition_boost/fast_llm.h"
#include "recognition_boost/recognition_boost_store.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "support/xvfb_test_main.h"
#include "ui/kit/ui_kit.h"
#include "ui/settings_pages/laboratory_page_model.h"
#include "ui/settings_pages/shortcuts_page_model.h"
#include "ui/settings_pages/voice_page_model.h"
#include "voice/manager/cloud_key_check.h"

namespace kh {

// Handed to the runner in main and read by SetUp: while it is null every test of the fixture skips
// itself, so the tests need no display of their own.
test::XvfbDisplay* gDisplay = nullptr;

namespace {

using namespace std::chrono_literals;

// The trailing slash matters: load appends the bare file name, so "VoicePage.qml" becomes
// "qrc:/qt/qml/Kh/SettingsPages/VoicePage.qml".
const QString kModule = QStringLiteral("qrc:/qt/qml/Kh/SettingsPages/");

// A page in a window of its own on the X server, 620 × 500, once the window is on screen (a busy
// machine may take its time mapping it).
class PageWindow {
public:
    // The kit goes into the engine before load creates a component on it.
    PageWindow() { installViewKit(engine_); }
    // The page item goes first, while the window it is shown in and the engine its bindings run on
    // still exist; engine_ is declared first and so is destroyed last.
    ~PageWindow() {
        root_.reset();
        window_.reset();
    }

    // Records a failure and returns false when the page cannot be created or shown, so callers
    // wrap it in ASSERT_TRUE. The view model is passed as an initial property, set before the
    // page's bindings are first evaluated. It is not owned here and must outlive the window, which
    // is why the tests declare their models before the PageWindow.
    bool load(const QString& file, QObject* viewModel) {
        QQmlComponent component(&engine_, QUrl(kModule + file));
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}}));
        root_.reset(qobject_cast<QQuickItem*>(object.release()));
        if (!root_) {
            ADD_FAILURE() << component.errorString().toStdString();
            return false;
        }
        window_ = std::make_unique<QQuickWindow>();
        // This sets only the visual parent; root_ keeps the ownership.
        root_->setParentItem(window_->contentItem());
        window_->resize(620, 500);
        // The item does not follow the window's size by itself, so it is given the same one.
        root_->setSize(QSizeF(620, 500));
        window_->show();
        if (!test::waitUntil([&] { return window_->isExposed(); }, 30s)) {
            ADD_FAILURE() << "the window was not shown";
            return false;
        }
        QTest::qWait(200);  // the window manager's placement and the layouts settle
        return true;
    }

    // Searches the whole object tree by objectName. The result is null before a successful load or
    // when no item has that name.
    QQuickItem* find(const QString& name) const {
        return root_ ? root_->findChild<QQuickItem*>(name) : nullptr;
    }

private:
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> window_;
    std::unique_ptr<QQuickItem> root_;
};

// Polls for the end of xdotool, for 15 s at most, and reports nothing itself: if the tool does not
// start or the click has no effect, the test's own wait on the result fails. A process still
// running at the end is killed by QProcess's destructor.
void runToEnd(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForStarted(5000)) return;
    test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 15s);
}

// A click at `at` in `item`'s own coordinates.
void clickAt(QQuickItem* item, QPointF at) {
    // xdotool moves the pointer in screen coordinates, so the point is mapped out of the item
    // first. Move and click are chained in one call, so the click comes after the move.
    const QPointF global = item->mapToGlobal(at);
    runToEnd({QStringLiteral("mousemove"), QString::number(int(global.x())), QString::number(int(global.y())),
              QStringLiteral("click"), QStringLiteral("1")});
}

// The switch of a settings switch row: 30 × 17 at the row's top right.
void clickSwitch(QQuickItem* row) {
    // In a helper a failed ASSERT leaves only the helper, and the test goes on to its next wait.
    ASSERT_NE(row, nullptr);
    clickAt(row, QPointF(row->width() - 15, 8));
}

// Segment `index` of `count` equal segments.
void clickSegment(QQuickItem* control, int index, int count) {
    ASSERT_NE(control, nullptr);
    // Aims at the middle of the segment: with a width of 300, index 1 of 2 gives 300 * 1.5 / 2 =
    // 225, the centre of the right half.
    clickAt(control, QPointF(control->width() * (index + 0.5) / count, control->height() / 2));
}

class SettingsPagesXvfbTest : public ::testing::Test {
protected:
    SettingsPagesXvfbTest() {
        // The standard store points at a member, so the destructor clears it before settings is
        // destroyed.
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", std::string("zh-Hans"));
    }
    ~SettingsPagesXvfbTest() override { SettingsStore::setStandard(nullptr); }

    void SetUp() override {
        // A missing tool skips the test, while a display that exists but reports an error fails
        // it. Either way the test body does not run.
        if (!gDisplay) GTEST_SKIP() << "Xvfb or openbox is not installed";
        ASSERT_TRUE(gDisplay->ok()) << gDisplay->error();
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
    }

    test::TempDir dir;
    SettingsStore settings{std::filesystem::path{}};
};

TEST_F(SettingsPagesXvfbTest, TheShortcutsSwitchStoresTheHotkeySetting) {
    SettingsPagesManagers managers;
    managers.settings = &settings;
    auto pages = makeSettingsPages(managers);
    ASSERT_TRUE(pages->shortcuts);

    PageWindow view;
    ASSERT_TRUE(view.load(QStringLiteral("ShortcutsPage.qml"), pages->shortcuts.get()));
    QQuickItem* row = view.find(QStringLiteral("hotkeySwitch"));
    // The default passed to boolValue is chosen against the expected result: here true also covers
    // a setting not yet stored, but the two waits below pass only once false, then true, has
    // really been written.
    ASSERT_TRUE(settings.boolValue("hotkeyEnabled", true));
    clickSwitch(row);
    ASSERT_TRUE(test::waitUntil([&] { return !settings.boolValue("hotkeyEnabled", true); }, 15s));
    EXPECT_FALSE(row->property("isOn").toBool());  // the switch shows what was stored
    clickSwitch(row);
    ASSERT_TRUE(test::waitUntil([&] { return settings.boolValue("hotkeyEnabled", false); }, 15s));
    EXPECT_TRUE(row->property("isOn").toBool());
}

TEST_F(SettingsPagesXvfbTest, TheEngineSegmentsAndThePunctuationSwitchStoreTheirSettings) {
    FakeHttpClient http;
    ModelStoreConfig config;
    config.modelsDir = dir.path() / "models";
    config.manifestUrl = "https://models.example/manifest.json";
    // The manifest request is answered with 503, so no model list comes from it.
    http.route("GET", config.manifestUrl, 503);
    ASRModelManager models(http, config);
    kh::FakeClock clock;
    RecognitionBoostStore boost(dir.path() / "boost.json", &clock, &settings);
    doubao::Keys keys;
    // The check and the cloud section both read the keys through a callback capturing the same
    // local, which stays as constructed throughout this test.
    CloudKeyCheck check(settings, [&] { return keys; });
    CloudSectionSources cloud;
    cloud.settings = &settings;
    cloud.check = &check;
    cloud.keys = [&] { return keys; };
    VoicePageSources sources;
    sources.settings = &settings;
    sources.boost = &boost;
    // Built directly from its sources, unlike the other tests, and declared after all that it
    // refers to, so that it is destroyed before them.
    VoicePageModel page(sources, new CloudSectionModel(cloud), new LocalEngineSectionModel(models, [] {}));

    PageWindow view;
    ASSERT_TRUE(view.load(QStringLiteral("VoicePage.qml"), &page));
    QQuickItem* engine = view.find(QStringLiteral("engineControl"));
    EXPECT_EQ(page.engine(), QStringLiteral("local"));
    clickSegment(engine, 1, 2);  // 豆包云端
    ASSERT_TRUE(test::waitUntil([&] { return settings.stringValue("asrEngine") == "doubao"; }, 15s));
    ASSERT_TRUE(test::waitUntil([&] { return view.find(QStringLiteral("cloudSection"))->isVisible(); }, 15s));
    EXPECT_FALSE(view.find(QStringLiteral("localEngineSection"))->isVisible());
    clickSegment(engine, 0, 2);  // 本地 Paraformer
    ASSERT_TRUE(test::waitUntil([&] { return settings.stringValue("asrEngine") == "local"; }, 15s));

    // The starting value is read, not assumed, so the test holds for either default. Passing it as
    // the fallback below makes the last check fail if nothing was stored.
    const bool punctuation = page.punctuationOn();
    clickSwitch(view.find(QStringLiteral("punctuationSwitch")));
    ASSERT_TRUE(test::waitUntil([&] { return page.punctuationOn() != punctuation; }, 15s));
    EXPECT_EQ(settings.boolValue("enablePunctuation", punctuation), !punctuation);
}

TEST_F(SettingsPagesXvfbTest, TheLaboratorySwitchesWaitForAStoredFastLLM) {
    FakeCredentialStore credentials;
    SettingsPagesManagers managers;
    managers.settings = &settings;
    managers.credentials = &credentials;
    int pushes = 0;
    managers.pushDeviceConfig = [&] { ++pushes; };
    QStringList alerts;
    managers.presentMissingFastLLM = [&](const QString& feature) { alerts << feature; };
    auto pages = makeSettingsPages(managers);
    ASSERT_TRUE(pages->laboratory);
    int settled = 0;
    // Raised for a refusal as well as for a stored change, so the count tells which click has been
    // dealt with.
    QObject::connect(pages->laboratory.get(), &LaboratoryPageModel::featureSettled, [&] { ++settled; });

    PageWindow view;
    ASSERT_TRUE(view.load(QStringLiteral("LaboratoryPage.qml"), pages->laboratory.get()));
    QQuickItem* prompt = view.find(QStringLiteral("promptSwitch"));
    QQuickItem* assistant = view.find(QStringLiteral("assistantSwitch"));

    // Nothing stored: refused, the frame's alert is asked for, nothing is pushed.
    clickSwitch(prompt);
    // The checks that nothing was stored or pushed mean something only after the click has been
    // settled.
    ASSERT_TRUE(test::waitUntil([&] { return settled == 1; }, 15s));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("promptRecommendations")});
    EXPECT_FALSE(settings.boolValue("laboratoryPromptRecommendationsEnabled", false));
    EXPECT_FALSE(prompt->property("isOn").toBool());
    EXPECT_EQ(pushes, 0);

    FastLLMConfiguration fastLLM;
    fastLLM.apiKey = "sk-test";
    fastLLM.baseURL = FastLLMConfiguration::defaultBaseURL;
    fastLLM.model = FastLLMConfiguration::defaultModel;
    // Runs an event loop until the save has finished, so the next click finds the configuration
    // stored.
    ASSERT_TRUE(QCoro::waitFor(fastLLM.save(settings, &credentials)));

    clickSwitch(prompt);
    ASSERT_TRUE(test::waitUntil([&] { return settled == 2; }, 15s));
    EXPECT_TRUE(settings.boolValue("laboratoryPromptRecommendationsEnabled", false));
    EXPECT_TRUE(prompt->property("isOn").toBool());
    EXPECT_EQ(pushes, 1);
    clickSwitch(assistant);
    ASSERT_TRUE(test::waitUntil([&] { return settled == 3; }, 15s));
    EXPECT_TRUE(settings.boolValue("laboratoryInputAssistantEnabled", false));
    EXPECT_EQ(pushes, 2);
    // Turning off needs nothing stored and is pushed as well.
    clickSwitch(prompt);
    ASSERT_TRUE(test::waitUntil([&] { return settled == 4; }, 15s));
    // With true as the fallback, this passes only if false was written.
    EXPECT_FALSE(settings.boolValue("laboratoryPromptRecommendationsEnabled", true));
    EXPECT_EQ(pushes, 3);
    // Still the one alert from the first click: neither the accepted switches nor turning one off
    // asked for another.
    EXPECT_EQ(alerts.size(), 1);
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    // Must come before the first QQuickWindow is created. The software renderer needs no OpenGL
    // from the private X server.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return kh::test::runTestsOnPrivateDisplay(argc, argv, kh::gDisplay);
}
