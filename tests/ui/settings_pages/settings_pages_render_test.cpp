// The settings pages rendered offscreen at 620 × 500 in each interface language, at the process's
// scale (the program runs with --scale=1 and --scale=2), in the states worth looking at: PNGs under
// settings-pages-shots/ in the build folder (a tall copy of each shows the whole page), and no
// text wider than its box. Outside texts (a failure message with markup) are shown as plain text.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>

#include "asr/models/asr_model_manager.h"
#include "asr/models/model_files.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/settings.h"
#include "platform/fake/fake_http_client.h"
#include "platform/fake/fake_permission_probe.h"
#include "recognition_boost/recognition_boost_store.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/model_prompt/first_run_guide_model.h"
#include "ui/settings_pages/laboratory_page_model.h"
#include "ui/settings_pages/permissions_page_model.h"
#include "ui/settings_pages/product_updates_page_model.h"
#include "ui/settings_pages/shortcuts_page_model.h"
#include "ui/settings_pages/voice_page_model.h"
#include "ui/view_render.h"
#include "voice/manager/cloud_key_check.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Loads the pages' QML over models built from canned sources, takes pictures and checks the
// laid-out items. A test first brings its model into the wanted state and waits for pending reads,
// then calls shootAll, which switches the language, loads a fresh view, checks the common layout
// and shoots it in two sizes. VoiceRenderTest adds a real model manager over a fake HTTP client
// whose manifest address answers 503, so downloads fail in a predictable way. The card, button and
// path tests load a view themselves, because they press buttons or measure single items.
const QString kShots = QStringLiteral(KH_BINARY_DIR "/settings-pages-shots");
// File names are appended directly, so the slash at the end is needed.
const QString kModule = QStringLiteral("qrc:/qt/qml/Kh/SettingsPages/");
// Loops go through these in order and do not restore the setting, so the language is "en"
// afterwards.
const char* const kLanguages[] = {"zh-Hans", "zh-Hant", "en"};

class RenderTest : public ::testing::Test {
protected:
    RenderTest() {
        // mkpath also succeeds when the folder is already there, so each test can do this by
        // itself.
        QDir().mkpath(kShots);
        SettingsStore::setStandard(&settings);
    }
    // Runs before the members are destroyed, so the standard pointer does not outlive the store.
    ~RenderTest() override { SettingsStore::setStandard(nullptr); }

    // Renders `file` over `model` in every language at 620 × 500 and tall; `prepare` runs after
    // each language switch (the frame rebuilds the page then).
    void shootAll(const QString& file, QObject* model, const QString& name,
                  const std::function<void()>& prepare = {}) {
        for (const char* language : kLanguages) {
            // Set before the view is loaded, so the page comes up in this language from the start.
            settings.set("appLanguageOverride", std::string(language));
            if (prepare) prepare();
            test::ViewRenderer view;
            // An ASSERT in a helper leaves only the helper: the calling test goes on to its next
            // step after a failure here.
            ASSERT_TRUE(view.load(kModule + file, {{QStringLiteral("viewModel"), QVariant::fromValue(model)}},
                                  QSize(620, 500)));
            // Adding 0.5 rounds to the nearest whole number, so a scale that comes out slightly
            // below 2 still counts as 2.
            const int scale = int(view.scale() + 0.5);
            // Done before the first resize, so the layout is judged at 620 × 500, once per
            // language.
            expectPageLayout(view, file);
            // The tall size shows what lies below the fold and gives the clipping check those
            // texts as well.
            for (const QSize size : {QSize(620, 500), QSize(620, 1400)}) {
                view.resize(size);
                // The name holds page state, language, size and scale, for example
                // voice-local-card-en-620x500-s1.png, so runs at different scales do not overwrite
                // each other.
                const QString png =
                    QStringLiteral("%1/%2-%3-%4-s%5.png")
                        .arg(kShots, name, QString::fromLatin1(language),
                             size.height() == 500 ? QStringLiteral("620x500") : QStringLiteral("tall"))
                        .arg(scale);
                const QImage image = view.shoot(png);
                // The picture is measured in device pixels: at scale 2, 620 × 500 becomes 1240 ×
                // 1000.
                EXPECT_EQ(image.size(), size * scale) << png.toStdString();
                // Reports every clipped text and carries on, so one run lists them all with the
                // picture they are in.
                for (const std::string& clipped : view.clippedTexts())
                    ADD_FAILURE() << png.toStdString() << ": " << clipped;
            }
        }
    }

    // The settings pages' common layout: the page column inset 8 at the sides and 14 at the top,
    // at most 500 wide, under a visible vertical scroll bar.
    static void expectPageLayout(test::ViewRenderer& view, const QString& file) {
        // Adds the page's file name to any failure below, since this helper serves all the pages.
        SCOPED_TRACE(file.toStdString());
        QQuickItem* column = view.find(QStringLiteral("pageColumn"));
        ASSERT_NE(column, nullptr);
        // value(0) gives null for an empty list instead of failing inside Qt, and the next line
        // then reports it.
        QQuickItem* page = view.window()->contentItem()->childItems().value(0);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(column->x(), 8);
        EXPECT_EQ(column->y(), 14);
        // At the window's 620 the space is 620 - 16 = 604, so the limit of 500 applies; a page
        // narrower than 516 would use its whole inner width.
        EXPECT_EQ(column->width(), std::min(500.0, page->width() - 16));
        bool scrollBar = false;
        // A std::function, because the lambda has to call itself for the children. The bar may sit
        // at any depth, so the whole item tree is searched.
        const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            // The class is matched by name, as Qt Quick Controls' scroll bar has no public C++
            // type. The width check leaves out a bar that is visible but takes no room.
            if (item->inherits("QQuickScrollBar") && item->isVisible() &&
                item->property("orientation").toInt() == Qt::Vertical && item->width() > 0)
                scrollBar = true;
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(page);
        EXPECT_TRUE(scrollBar) << "a visible vertical scroll bar";
    }

    test::TempDir dir;
    SettingsStore settings{fs::path{}};
};

// The pages' small buttons are reached with Tab and pressed with Space or Return, like every
// control: a keyboard user can download a model or check the keys.
TEST_F(RenderTest, ASmallButtonIsReachedAndPressedFromTheKeyboard) {
    test::ViewRenderer view;
    // Loads the button alone, so nothing else in the window can take the focus first.
    QQuickItem* button = view.load(QStringLiteral("qrc:/qt/qml/Kh/Kit/PushButton.qml"),
                                   {{QStringLiteral("text"), QStringLiteral("下载模型")}}, QSize(120, 40));
    ASSERT_NE(button, nullptr);
    // The string form is used because the item is known here only as a QQuickItem, which has no
    // clicked signal of its own.
    QSignalSpy clicked(button, SIGNAL(clicked()));
    // Key events move the focus only within an active window.
    view.window()->requestActivate();
    QTest::keyClick(view.window(), Qt::Key_Tab);
    // The focus may arrive a little later than the key, so it is awaited before Space is sent.
    ASSERT_TRUE(test::waitUntil([&] { return button->hasActiveFocus(); }));
    QTest::keyClick(view.window(), Qt::Key_Space);
    // Press and release together must give exactly one click.
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("下载模型"));
}

// The first-run model card of the local engine section over its model, in each state and
// language: the title, and the buttons' states and presses.
TEST_F(RenderTest, TheModelGuideCardInEachState) {
    int cloudPresses = 0;
    int downloads = 0;
    // The first callback is the download, the second the switch to the cloud. Both only count, so
    // no press starts any real work.
    FirstRunGuideModel model{[&] { ++downloads; }, [&] { ++cloudPresses; }};
    const QString card = kModule + QStringLiteral("ModelGuideCard.qml");
    for (const char* language : kLanguages) {
        SCOPED_TRACE(language);
        settings.set("appLanguageOverride", std::string(language));
        // A new view for each language over the one shared model; by the second turn the model
        // still has the failed state of the turn before, until it is set again below.
        test::ViewRenderer view;
        ASSERT_TRUE(
            view.load(card, {{QStringLiteral("guide"), QVariant::fromValue(&model)}}, QSize(420, 120)));
        const int scale = int(view.scale() + 0.5);
        // Takes the picture and reports clipped texts for one state; it uses the view and language
        // of the current turn.
        const auto shoot = [&](const char* state) {
            const QString png = QStringLiteral("%1/model-guide-%2-%3-s%4.png")
                                    .arg(kShots, QString::fromLatin1(state), QString::fromLatin1(language))
                                    .arg(scale);
            view.shoot(png);
            for (const std::string& clipped : view.clippedTexts())
                ADD_FAILURE() << png.toStdString() << ": " << clipped;
        };

        // The state is set after the card was loaded, so these steps check that a card already on
        // screen follows its model.
        model.setState(ModelDownloadState::notDownloaded());
        shoot("not-downloaded");
        // Compared with the model's own title and not a literal, so the same line serves all three
        // languages.
        EXPECT_EQ(view.find(QStringLiteral("guideTitle"))->property("text").toString(), model.title());
        EXPECT_TRUE(view.find(QStringLiteral("guideDownload"))->isEnabled());
        EXPECT_TRUE(view.find(QStringLiteral("guideCloud"))->isEnabled());

        model.setState(ModelDownloadState::downloading(0.426));
        shoot("downloading");
        // A second download must not be started while one is running.
        EXPECT_FALSE(view.find(QStringLiteral("guideDownload"))->isEnabled());

        // The reason carries a long file name, which also tries the card's width.
        model.setState(ModelDownloadState::failed("SHA256 不匹配: model_quant.onnx"));
        shoot("failed");
        // After a failure the button has to work again, or the user could not retry.
        EXPECT_TRUE(view.find(QStringLiteral("guideDownload"))->isEnabled());
    }
    // "切到豆包云端" changes only the engine setting: the state stays.
    test::ViewRenderer view;
    // Starts from what the loop left behind: language "en" and a failed state, which is the kind
    // expected below.
    ASSERT_TRUE(view.load(card, {{QStringLiteral("guide"), QVariant::fromValue(&model)}}, QSize(420, 120)));
    // Sends the button's signal by name, so neither the pointer nor the button's position matters.
    QMetaObject::invokeMethod(view.find(QStringLiteral("guideCloud")), "clicked");
    EXPECT_EQ(cloudPresses, 1);
    EXPECT_EQ(model.state().kind, ModelDownloadState::Kind::failed);
    QMetaObject::invokeMethod(view.find(QStringLiteral("guideDownload")), "clicked");
    // Exactly one, so none of the state changes in the loop started a download by itself.
    EXPECT_EQ(downloads, 1);
}

TEST_F(RenderTest, ShortcutsWithBothWarnings) {
    ShortcutsPageSources s;
    s.hotkeyEnabled = [] { return true; };
    s.hotkeyKeyCode = [] { return std::int64_t{49}; };
    // Grab and microphone are both missing, so both warnings take up room at the same time, which
    // is the page's fullest state.
    s.hotkeyActive = [] { return false; };
    s.hasDefaultInput = [] { return false; };
    ShortcutsPageModel page(s);
    shootAll(QStringLiteral("ShortcutsPage.qml"), &page, QStringLiteral("shortcuts-warnings"));
    s.hotkeyActive = [] { return true; };
    s.hasDefaultInput = [] { return true; };
    // A second model is made from the changed sources, so nothing the first one remembered, such
    // as its microphone answer, can carry over.
    ShortcutsPageModel quiet(s);
    shootAll(QStringLiteral("ShortcutsPage.qml"), &quiet, QStringLiteral("shortcuts-quiet"));
}

// A models folder whose offline set is in place (a small file standing for a large one).
void placeOfflineSet(const fs::path& models) {
    // The folder has the same name as the manifest's version below; the two have to stay equal for
    // the set to be found.
    const fs::path version = models / "seaco-paraformer-zh-2024-2";
    fs::create_directories(version);
    writeFileAtomically(version / "model_quant.onnx", "weights");
    ModelManifest manifest;
    manifest.version = "seaco-paraformer-zh-2024-2";
    // The digest is worked out from the file just written, so it matches the content. The size is
    // a made-up large one: the file holds seven bytes, and the tests still expect the set to be
    // ready.
    manifest.files.push_back({"model_quant.onnx", "https://models.example/model_quant.onnx",
                              model_files::sha256OfFile(version / "model_quant.onnx"), 236'800'000});
    // Goes into the models folder itself, beside the version's folder and not inside it.
    writeFileAtomically(models / "manifest.json", encodeModelManifest(manifest));
}

class VoiceRenderTest : public RenderTest {
protected:
    // Puts the voice page together over real parts. A test that wants files on disk places them
    // before it checks the local state; settings and keys may be changed after this call.
    void build(const fs::path& models) {
        ModelStoreConfig config;
        config.modelsDir = models;
        config.manifestUrl = "https://models.example/manifest.json";
        // Any download that asks for the manifest gets this answer, which is how the failed states
        // below come about without a network.
        http.route("GET", config.manifestUrl, 503);
        manager = std::make_unique<ASRModelManager>(http, config);
        boost = std::make_unique<RecognitionBoostStore>(dir.path() / "boost.json", &clock, &settings);
        // The lambda reads the member when it is called, so keys assigned after build() are seen.
        check = std::make_unique<CloudKeyCheck>(settings, [this] { return keys; });
        CloudSectionSources cs;
        cs.settings = &settings;
        cs.check = check.get();
        cs.keys = [this] { return keys; };
        VoicePageSources vs;
        vs.settings = &settings;
        vs.boost = boost.get();
        page = std::make_unique<VoicePageModel>(vs, new CloudSectionModel(cs),
                                                new LocalEngineSectionModel(*manager, [this] {
                                                    // The local section's way to the cloud engine: it
                                                    // writes the setting and nothing else.
                                                    settings.set("asrEngine", std::string("doubao"));
                                                }));
    }
    // Needs build() to have run. The fixed identifiers do no harm, since each test has a store of
    // its own.
    void learn() {
        RecognitionBoostExtraction e;
        e.hotwords = {"Claude Code"};
        e.readings = {{"克劳德扣的", "Claude Code"}};
        const WallTime now = clock.now();
        boost->merge(e, {"r1", {{"s1", "克劳德扣的", now}}, now}, "Claude Code");
        // The page reads its summary after the store has saved, so a picture taken sooner could
        // miss the learned word and the clear button.
        ASSERT_TRUE(test::waitUntil([&] { return page->showClearBoost(); }));
    }

    // Members are destroyed from the bottom up: the page goes first, then the check, the boost
    // store and the manager, and the client the manager was given goes after them.
    FakeHttpClient http;
    kh::FakeClock clock;
    doubao::Keys keys;
    std::unique_ptr<ASRModelManager> manager;
    std::unique_ptr<RecognitionBoostStore> boost;
    std::unique_ptr<CloudKeyCheck> check;
    std::unique_ptr<VoicePageModel> page;
};

TEST_F(VoiceRenderTest, LocalEngineNotDownloadedWithTheCard) {
    build(dir.path() / "models");
    // Four words, one of them with a space inside and one in Chinese, so the field and its counter
    // have something to show.
    settings.set("customHotwords", std::string("Claude Code\nKestrelia\n豆包\nGitHub"));
    settings.set("deepseekPostprocessEnabled", true);
    learn();
    shootAll(QStringLiteral("VoicePage.qml"), page.get(), QStringLiteral("voice-local-card"));

    // The trash button asks first.
    page->requestClearBoost();
    // The question stays open through all the languages and sizes, because the model holds it and
    // not the view.
    shootAll(QStringLiteral("VoicePage.qml"), page.get(), QStringLiteral("voice-clear-alert"));
    page->answerClearBoost(false);
}

TEST_F(VoiceRenderTest, LocalEngineReadyAndFailed) {
    // The files have to be there before checkLocalState() runs, since that is when the set is
    // looked for.
    placeOfflineSet(dir.path() / "models");
    build(dir.path() / "models");
    QCoro::waitFor(manager->checkLocalState());
    // Guards the pictures: without this a set that was not recognised would be shot under the name
    // "ready".
    ASSERT_EQ(manager->state(), ModelDownloadState::ready());
    shootAll(QStringLiteral("VoicePage.qml"), page.get(), QStringLiteral("voice-local-ready"));

    // Downloading again fails (the host answers 503): the set stays ready and the section says why.
    ASSERT_TRUE(manager->redownloadModels());
    // The failure is kept apart from the state, so it has to be polled for here; state() does not
    // change.
    ASSERT_TRUE(test::waitUntil([&] { return !manager->redownloadFailure(false).empty(); }));
    ASSERT_EQ(manager->state(), ModelDownloadState::ready());
    shootAll(QStringLiteral("VoicePage.qml"), page.get(), QStringLiteral("voice-local-redownload-failed"));

    QCoro::waitFor(manager->downloadStreamingModels());  // the built-in list has no digests
    // The set is removed first, because with it in place a failed download would leave the state
    // at ready, as shown above.
    QCoro::waitFor(manager->deleteModels());
    QCoro::waitFor(manager->downloadModels());  // the host answers 503
    // Compares the kind alone, as the wording of the reason is not what this test is about.
    ASSERT_EQ(manager->state().kind, ModelDownloadState::Kind::failed);
    shootAll(QStringLiteral("VoicePage.qml"), page.get(), QStringLiteral("voice-local-failed"));
}

// A models folder as deep as a real home's: each path line is cut in the middle and stays inside
// its card, in every language.
TEST_F(VoiceRenderTest, LongModelPathsStayInsideTheirCard) {
    // The folder "KestreliaHost" near the end of the path is also the mark by which the search
    // below recognises a path line.
    const fs::path models = dir.path() / "home" / "a-rather-long-user-name" / "some-projects" / ".local" /
                            "share" / "KestreliaHost" / "models";
    placeOfflineSet(models);
    build(models);
    QCoro::waitFor(manager->checkLocalState());
    ASSERT_EQ(manager->state(), ModelDownloadState::ready());
    shootAll(QStringLiteral("VoicePage.qml"), page.get(), QStringLiteral("voice-local-long-path"));
    for (const char* language : kLanguages) {
        settings.set("appLanguageOverride", std::string(language));
        test::ViewRenderer view;
        QQuickItem* root =
            view.load(kModule + QStringLiteral("VoicePage.qml"),
                      {{QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject*>(page.get()))}},
                      QSize(620, 1400));
        ASSERT_NE(root, nullptr);
        // A picture is taken before anything is measured, so that positions and the cutting of the
        // text are settled.
        view.shoot({});
        // Counts the path lines found; without it a renamed item would let the test pass with
        // nothing checked.
        int checked = 0;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String("modelPath") && item->isVisible() &&
                item->property("text").toString().contains(QStringLiteral("KestreliaHost"))) {
                QQuickItem* card = item->parentItem();
                // Climbs to the surrounding card. QML gives its types generated class names with a
                // suffix after the type's name, so only the beginning is compared.
                while (card &&
                       !QString::fromLatin1(card->metaObject()->className()).startsWith("SettingsPanel"))
                    card = card->parentItem();
                ASSERT_NE(card, nullptr);
                // Brings the line into the card's own coordinates, which takes in the offsets of
                // all the items between them.
                const QRectF inCard = item->mapRectToItem(card, QRectF(0, 0, item->width(), item->height()));
                // Half a pixel of play on both sides allows for fractional positions in a scaled
                // layout.
                EXPECT_GE(inCard.left(), -0.5) << language;
                EXPECT_LE(inCard.right(), card->width() + 0.5)
                    << language << " " << inCard.right() << " > " << card->width();
                // Fitting is not enough: the path has to be long enough to be cut, or the test
                // would prove nothing.
                EXPECT_TRUE(item->property("truncated").toBool()) << language;  // cut, in the middle
                ++checked;
            }
            for (QQuickItem* child : item->childItems())
                visit(child);
        };
        visit(root);
        EXPECT_EQ(checked, 1) << language;  // the offline set's path (the streaming set has none)
    }
}

TEST_F(VoiceRenderTest, CloudSectionAfterAFailedCheck) {
    build(dir.path() / "models");
    // Makes the page show its cloud section in place of the local one.
    settings.set("asrEngine", std::string("doubao"));
    keys = {"app-key", "access-key"};
    // The keys were changed after the section was built, so it has to be told to read them again.
    page->cloud()->reloadKeys();
    settings.set(CloudKeyCheck::kStatusKey, std::string("failed"));
    settings.set(CloudKeyCheck::kMessageKey, std::string("服务返回错误 code: 45000001 <b>bad</b>"));
    // The stored result goes with the fingerprints of the keys it was made for; they are taken
    // here from the same two strings as the keys above, so the failure belongs to the current
    // keys.
    settings.set(CloudKeyCheck::kAppFingerprintKey, doubaoKeyFingerprint("app-key"));
    settings.set(CloudKeyCheck::kAccessFingerprintKey, doubaoKeyFingerprint("access-key"));
    shootAll(QStringLiteral("VoicePage.qml"), page.get(), QStringLiteral("voice-cloud-failed"));
    test::ViewRenderer view;
    ASSERT_TRUE(
        view.load(kModule + QStringLiteral("VoicePage.qml"),
                  {{QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject*>(page.get()))}},
                  QSize(620, 1400)));
    view.shoot({});
    QQuickItem* status = view.find(QStringLiteral("checkStatus"));
    ASSERT_NE(status, nullptr);
    // With plain text the markup in the message shows up as letters and is not carried out.
    EXPECT_EQ(status->property("textFormat").toInt(), int(Qt::PlainText));
}

TEST_F(RenderTest, PermissionsMixed) {
    FakePermissionProbe probe;
    // Accessibility, notifications and key listening are granted, microphone and Bluetooth are
    // not, so both kinds of row appear in one picture.
    probe.trusted = true;
    probe.notifications = true;
    PermissionsPageSources s;
    s.probe = &probe;
    s.keyListening = [] { return true; };
    s.bluetoothOn = [] { return false; };
    PermissionsPageModel page(s);
    int refreshed = 0;
    QObject::connect(&page, &PermissionsPageModel::refreshed, [&] { ++refreshed; });
    page.refresh();
    // The rows change when the refresh ends, not when it is asked for; shooting earlier would show
    // the state before it.
    ASSERT_TRUE(test::waitUntil([&] { return refreshed > 0; }));
    shootAll(QStringLiteral("PermissionsPage.qml"), &page, QStringLiteral("permissions"));
}

// A computer without a Bluetooth adapter: the Bluetooth row says so in its status column.
TEST_F(RenderTest, PermissionsWithoutABluetoothAdapter) {
    FakePermissionProbe probe;
    PermissionsPageSources s;
    s.probe = &probe;
    s.bluetoothOn = [] { return false; };
    // This reason puts "BlueZ 未运行" or "BlueZ not running" into the row, in the language of the
    // picture.
    s.bluetoothProblem = [] { return BluetoothProblem::serviceNotRunning; };
    PermissionsPageModel page(s);
    int refreshed = 0;
    QObject::connect(&page, &PermissionsPageModel::refreshed, [&] { ++refreshed; });
    page.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return refreshed > 0; }));
    shootAll(QStringLiteral("PermissionsPage.qml"), &page, QStringLiteral("permissions-no-bluez"));
}

// A desktop without settings panels: the button pressed says what to do instead.
TEST_F(RenderTest, PermissionsWithoutASettingsPanel) {
    FakePermissionProbe probe;
    // Without GNOME there is no panel command to run, which leads to the note.
    probe.gnome = false;
    PermissionsPageSources s;
    s.probe = &probe;
    s.run = [](const std::vector<std::string>&) {};
    PermissionsPageModel page(s);
    int refreshed = 0;
    QObject::connect(&page, &PermissionsPageModel::refreshed, [&] { ++refreshed; });
    page.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return refreshed > 0; }));
    // Pressed before the pictures, so the note is there from the first one on.
    page.openSettings(static_cast<int>(PermissionKind::keyListening));  // the longest of the notes
    shootAll(QStringLiteral("PermissionsPage.qml"), &page, QStringLiteral("permissions-no-panel"));
}

// The session's hotkey and typing ways on the shortcuts and permissions pages: an X11 session,
// GNOME on Wayland without a global shortcut service, KDE on Wayland with the portals (the
// shortcut bound, and with no key bound).
TEST_F(RenderTest, ShortcutsAndPermissionsInEachSession) {
    struct Session {
        const char* name;
        InputCapabilities capabilities;
        // Whether the session has a working shortcut; it feeds both pages, as the grab on the
        // first and as key listening on the second.
        bool hotkeyActive;
    };
    // The capabilities list the display session, the way the hotkey comes in, the way text is
    // typed and the desktop's name. The two KDE entries differ only in the last flag, so their
    // pictures show just what a missing key changes.
    const Session sessions[] = {
        {"x11", {DisplaySession::x11, HotkeyPath::x11Grab, TypingPath::xtest, "XFCE"}, true},
        {"gnome-wayland",
         {DisplaySession::wayland, HotkeyPath::toggleCommand, TypingPath::portalRemoteDesktop,
          "ubuntu:GNOME"},
         false},
        {"kde-wayland",
         {DisplaySession::wayland, HotkeyPath::portalShortcut, TypingPath::portalRemoteDesktop, "KDE"},
         true},
        {"kde-wayland-no-key",
         {DisplaySession::wayland, HotkeyPath::portalShortcut, TypingPath::portalRemoteDesktop, "KDE"},
         false},
    };
    for (const Session& session : sessions) {
        const QString suffix = QString::fromLatin1(session.name);
        ShortcutsPageSources s;
        s.hotkeyEnabled = [] { return true; };
        s.hotkeyKeyCode = [] { return std::int64_t{18}; };
        // Captures the loop's entry by reference; the models are made and destroyed within the
        // same turn, so the reference stays good.
        s.hotkeyActive = [&] { return session.hotkeyActive; };
        s.hasDefaultInput = [] { return true; };
        s.inputCapabilities = [&]() -> std::optional<InputCapabilities> { return session.capabilities; };
        s.copyText = [](const std::string&) {};
        ShortcutsPageModel shortcuts(s);
        shootAll(QStringLiteral("ShortcutsPage.qml"), &shortcuts, QStringLiteral("shortcuts-") + suffix);

        FakePermissionProbe probe;
        // All that the probe reports is granted, so what differs between the pictures comes from
        // the session.
        probe.trusted = true;
        probe.microphone = true;
        probe.notifications = true;
        PermissionsPageSources p;
        p.probe = &probe;
        p.keyListening = [&] { return session.hotkeyActive; };
        p.bluetoothOn = [] { return true; };
        // Both pages share one source and so describe the same session.
        p.inputCapabilities = s.inputCapabilities;
        p.hotkeyActive = [&] { return session.hotkeyActive; };
        p.copyText = s.copyText;
        PermissionsPageModel permissions(p);
        int refreshed = 0;
        QObject::connect(&permissions, &PermissionsPageModel::refreshed, [&] { ++refreshed; });
        permissions.refresh();
        ASSERT_TRUE(test::waitUntil([&] { return refreshed > 0; }));
        shootAll(QStringLiteral("PermissionsPage.qml"), &permissions,
                 QStringLiteral("permissions-") + suffix);
    }
}

TEST_F(RenderTest, LaboratoryOnAndOff) {
    LaboratoryPageSources s;
    // No gate and no push are given, because this test never calls setFeature().
    s.settings = &settings;
    LaboratoryPageModel page(s);
    shootAll(QStringLiteral("LaboratoryPage.qml"), &page, QStringLiteral("laboratory-off"));
    // Written straight into the store, past the check for a configured LLM. The same model is shot
    // again, so it has to pick the values up from the store.
    settings.set("laboratoryPromptRecommendationsEnabled", true);
    settings.set("laboratoryInputAssistantEnabled", true);
    shootAll(QStringLiteral("LaboratoryPage.qml"), &page, QStringLiteral("laboratory-on"));
}

TEST_F(RenderTest, ProductUpdatesInEveryState) {
    // The first part of each pair ends up in the picture's name, so it has to be unique and fit
    // for a file name.
    const std::vector<std::pair<QString, AppUpdateState>> states = {
        {QStringLiteral("idle"), AppUpdateState::idle()},
        {QStringLiteral("checking"), AppUpdateState::checking()},
        {QStringLiteral("uptodate"), AppUpdateState::upToDate()},
        {QStringLiteral("available"), AppUpdateState::available(*AppVersion::parse("2.4.1"))},
        {QStringLiteral("downloading"), AppUpdateState::downloading(0.425)},
        {QStringLiteral("verifying"), AppUpdateState::verifying()},
        {QStringLiteral("ready"),
         AppUpdateState::ready("/home/ann/.local/share/KestreliaHost/Updates/x.deb")},
        {QStringLiteral("failed"), AppUpdateState::failed("下载的更新校验失败，已删除")},
    };
    for (const auto& [name, state] : states) {
        ProductUpdatesSources s;
        // Copies the state into the lambda under the same name, since a structured binding cannot
        // be captured directly before C++20.
        s.state = [state = state] { return state; };
        // Gives the version line a number to show; without it the line would end in a dash.
        s.version = "1.8.0";
        ProductUpdatesPageModel page(s);
        shootAll(QStringLiteral("ProductUpdatesPage.qml"), &page, QStringLiteral("updates-") + name);
    }
}

}  // namespace
}  // namespace kh

// The program has its own main so that the arguments, --scale among them, reach the renderer. The
// scale holds for the whole process, so a second scale takes a second run.
int main(int argc, char** argv) {
    return kh::test::viewRenderMain(argc, argv);
}
