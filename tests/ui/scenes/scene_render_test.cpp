// The scene-mode sheets rendered offscreen at their sheet sizes in each interface language, at the
// process's scale (the program runs with --scale=1 and --scale=2): PNGs under scene-shots/ in the
// build folder, and no text wider than its box.

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <map>

#include "base/atomic_file.h"
#include "base/settings.h"
#include "platform/fake/fake_clipboard.h"
#include "scenes/scene_mode_store.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/scenes/scene_binding_section_model.h"
#include "ui/scenes/scene_editor_model.h"
#include "ui/scenes/scene_file_picker.h"
#include "ui/scenes/scene_import_preview_model.h"
#include "ui/scenes/scene_manager_model.h"
#include "ui/view_render.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

// KH_BINARY_DIR is a string literal joined at compile time, so the folder does not depend on where
// the program is started.
const QString kShots = QStringLiteral(KH_BINARY_DIR "/scene-shots");
const QString kModule = QStringLiteral("qrc:/qt/qml/Kh/Scenes/");

// Stands in for the file dialogs and answers at once: an import gets whatever importFile holds,
// nothing if it is unset, and an export gets no path.
class Picker final : public SceneFilePicker {
public:
    std::optional<fs::path> importFile;
    std::optional<fs::path> chooseImportFile(const std::string&) override { return importFile; }
    std::optional<fs::path> chooseExportFile(const std::string&, const std::string&) override { return {}; }
};

class SceneRenderTest : public ::testing::Test {
protected:
    SceneRenderTest() {
        // mkpath also makes missing parent folders and succeeds when the folder is already there,
        // so each test can call it.
        QDir().mkpath(kShots);
        SettingsStore::setStandard(&settings);
        store = std::make_unique<SceneModeStore>(settings, dir.path() / "SceneModes" / "scene-modes.json");
        fill();
    }
    // The body of the destructor runs before the members are destroyed, so the global pointer is
    // withdrawn while settings still exists.
    ~SceneRenderTest() override { SettingsStore::setStandard(nullptr); }

    // The defaults plus a disabled mode with three applications and long texts.
    void fill() {
        // m is a copy: the edits below reach the store only through update(m). The result of
        // addMode() is dereferenced unchecked, so the store must still have room for a mode.
        SceneModeDefinition m = *store->addMode();
        m.copy.english = {"Terminal work", {"B run the last command again", "C clear", ""}};
        m.copy.simplifiedChinese = SceneModeCopy{"终端工作流", {"B 重跑上一条命令", "C 清屏", ""}};
        SceneModeAction key;
        key.kind = SceneModeAction::Kind::keyStroke;
        key.keyCode = 40;
        key.modifiers = 0x120000;
        m.actions["buttonBTap"] = key;
        SceneModeAction app;
        app.kind = SceneModeAction::Kind::activateApp;
        app.bundleIdentifier = "org.gnome.Terminal";
        app.displayName = "Terminal";
        m.actions["buttonCTap"] = app;
        SceneModeAction sem;
        sem.kind = SceneModeAction::Kind::semantic;
        sem.semantic = DeviceSemanticAction::chatGPTToggleSidebar;
        m.actions["dialClockwise"] = sem;
        store->update(m);
        store->bind("Terminal", "org.gnome.Terminal", m.id);
        store->bind("Visual Studio Code", "code", m.id);
        store->bind("Firefox Web Browser", "firefox", m.id);
        store->setEnabled(false, m.id);
        // Read last, so that the copy carries the bindings and the disabled state as well as the
        // texts and actions. It relies on the added mode being the last in the list.
        edited = store->modes().back();
    }

    std::unique_ptr<SceneManagerModel> manager() {
        return std::make_unique<SceneManagerModel>(SceneManagerPorts{
            *store, picker, clipboard,
            [] {
                return std::vector<SceneModeAppReference>{{"org.gnome.Terminal", "Terminal"}};
            },
            [] { return DeviceDisplayLanguage::english; }});
    }

    // One view at each of its sizes in each language; the view model is made after the language is set.
    void shoot(const QString& name, const QString& file, const std::vector<QSize>& sizes,
               const std::function<QObject*()>& makeModel) {
        // The view is local to the loop body, so the view of one language is gone before
        // makeModel() replaces the model it was showing. The model arrives as a bare pointer, and
        // the caller has to keep it alive until the next call or the end of shoot().
        for (const char* language : {"zh-Hans", "zh-Hant", "en"}) {
            settings.set("appLanguageOverride", std::string(language));
            QObject* model = makeModel();
            test::ViewRenderer view;
            // A failed load returns from shoot() only: the remaining languages are skipped, but
            // the calling test goes on after its call.
            ASSERT_TRUE(view.load(kModule + file, {{QStringLiteral("viewModel"), QVariant::fromValue(model)}},
                                  sizes.front()));
            // Adding 0.5 before the cast rounds to the nearest whole number: 1.99 gives 2, where
            // the cast alone would give 1.
            const int scale = int(view.scale() + 0.5);
            for (const QSize size : sizes) {
                view.resize(size);
                // For the manager in English at 880 by 680 and scale 2 the name is
                // manager-en-880x680-s2.png. The first arg() fills three places in one pass, so a
                // percent sign in the path is not taken for a later place.
                const QString png = QStringLiteral("%1/%2-%3-%4x%5-s%6.png")
                                        .arg(kShots, name, QString::fromLatin1(language))
                                        .arg(size.width())
                                        .arg(size.height())
                                        .arg(scale);
                const QImage image = view.shoot(png);
                // The image is measured in device pixels: 880 by 680 at scale 2 must give 1760 by
                // 1360.
                EXPECT_EQ(image.size(), size * scale) << png.toStdString();
                for (const std::string& clipped : view.clippedTexts())
                    ADD_FAILURE() << png.toStdString() << ": " << clipped;
            }
        }
    }

    // Members are destroyed in reverse order, so the store goes before the settings and the folder
    // it was built on. Keep these three in this order.
    test::TempDir dir;
    SettingsStore settings{fs::path{}};
    std::unique_ptr<SceneModeStore> store;
    Picker picker;
    FakeClipboard clipboard;
    // A snapshot from the end of fill(); modes added or changed later in a test do not alter it.
    SceneModeDefinition edited;
};

TEST_F(SceneRenderTest, TheManagerFitsAtItsSizes) {
    // Held outside the lambda, which returns only a bare pointer: the model must live on while
    // shoot() renders it. Each further language replaces it.
    std::unique_ptr<SceneManagerModel> m;
    shoot(QStringLiteral("manager"), QStringLiteral("SceneManagerSheet.qml"),
          {QSize(880, 680), QSize(760, 560)}, [&] {
              m = std::make_unique<SceneManagerModel>(SceneManagerPorts{
                  *store, picker, clipboard, {}, [] { return DeviceDisplayLanguage::simplifiedChinese; }});
              return m.get();
          });
}

// Every card item under `item`, in tree order.
void collectCards(QQuickItem* item, std::vector<QQuickItem*>& out) {
    // The starting item itself is not tested. A hidden card is left out, but the walk still goes
    // down into its children.
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == QLatin1String("sceneModeCard") && child->isVisible()) out.push_back(child);
        collectCards(child, out);
    }
}

// Short cards (empty lines, no application) beside long ones (every line two lines of text): each
// card is as tall as its content, and each row as tall as its tallest card, 14 above the next.
TEST_F(SceneRenderTest, EachCardIsAsTallAsItsContent) {
    SceneModeDefinition shortMode = *store->addMode();
    shortMode.copy.english = {"Short", {"", "", ""}};
    shortMode.copy.simplifiedChinese = SceneModeCopy{"短", {"", "", ""}};
    store->update(shortMode);
    SceneModeDefinition longMode = *store->addMode();
    longMode.copy.english = {
        "Long lines",
        {"B opens the terminal and runs the last command", "C clears the screen and scrolls back to the top",
         "D turns page by page through the open document"}};
    longMode.copy.simplifiedChinese = SceneModeCopy{
        "长行", {"B 打开终端并重新运行上一条命令", "C 清空屏幕并回到顶部位置", "D 逐页翻阅当前打开的文档"}};
    store->update(longMode);
    store->bind("A Terminal Emulator With A Long Name", "org.example.Terminal", longMode.id);
    store->bind("Visual Studio Code", "code", longMode.id);
    qreal spread = 0;  // between the shortest and the tallest card of one view, at most
    for (const char* language : {"zh-Hans", "zh-Hant", "en"}) {
        settings.set("appLanguageOverride", std::string(language));
        auto m = std::make_unique<SceneManagerModel>(
            SceneManagerPorts{*store, picker, clipboard, {}, [] { return DeviceDisplayLanguage::english; }});
        // Declared after the model, so the view is destroyed first at the end of each round.
        test::ViewRenderer view;
        ASSERT_TRUE(
            view.load(kModule + QStringLiteral("SceneManagerSheet.qml"),
                      {{QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject*>(m.get()))}},
                      QSize(880, 680)));
        for (const QSize size : {QSize(880, 680), QSize(760, 1100)}) {
            view.resize(size);
            const QString png = QStringLiteral("%1/cards-%2-%3x%4-s%5.png")
                                    .arg(kShots, QString::fromLatin1(language))
                                    .arg(size.width())
                                    .arg(size.height())
                                    .arg(int(view.scale() + 0.5));
            view.shoot(png);
            for (const std::string& clipped : view.clippedTexts())
                ADD_FAILURE() << png.toStdString() << ": " << clipped;
            QQuickItem* grid = view.find(QStringLiteral("cardGrid"));
            ASSERT_NE(grid, nullptr);
            std::vector<QQuickItem*> cards;
            collectCards(grid, cards);
            // The mode from fill() and the two added here make three, so a fourth card must come
            // from the store's defaults. Stopping here also keeps rows from being empty below,
            // where std::next(row) needs at least one entry.
            ASSERT_GE(cards.size(), 4u) << png.toStdString();
            // Rows by their top in the grid: each as tall as its tallest card, 14 above the next.
            std::map<int, qreal> rows;
            qreal shortest = 1e9, tallest = 0;
            for (QQuickItem* card : cards) {
                EXPECT_NEAR(card->height(), card->implicitHeight(), 0.5) << png.toStdString();
                // Rounding lets cards of one row share a key when their tops differ by a fraction:
                // 213.9 and 214.1 both become 214.
                const int top = qRound(card->mapToItem(grid, QPointF(0, 0)).y());
                // The first card of a row finds a height of 0 inserted by operator[], so max()
                // takes its own height.
                rows[top] = std::max(rows[top], card->height());
                shortest = std::min(shortest, card->height());
                tallest = std::max(tallest, card->height());
            }
            spread = std::max(spread, tallest - shortest);
            // The map is sorted by top, so the next entry is the row below. With tops 0 and 214, a
            // tallest card of 200 fits: 214 - 0 = 200 + 14. The tolerance of 1 covers the rounding
            // of both tops, and the last row has nothing below to compare.
            for (auto row = rows.begin(); std::next(row) != rows.end(); ++row)
                EXPECT_NEAR(std::next(row)->first - row->first, row->second + 14, 1) << png.toStdString();
        }
    }
    // Checked once over all languages and sizes, so a single view with a large enough difference
    // will do. Without it the row checks could pass on cards that all have the same height.
    EXPECT_GT(spread, 20) << "the long card wraps its lines where the cards are narrow";
}

// The store's error line under the header: the document moved aside at start, then the limit of
// 32 modes reached (the store words them in the language of the moment, so it starts in each).
TEST_F(SceneRenderTest, TheManagerShowsTheStoreErrorLine) {
    std::unique_ptr<SceneManagerModel> m;
    int run = 0;
    shoot(QStringLiteral("manager-store-error"), QStringLiteral("SceneManagerSheet.qml"),
          {QSize(880, 680), QSize(760, 560)}, [&] {
              // The old model goes first, before the store it was made on is replaced below.
              m.reset();
              // The counter gives each language a folder of its own (Broken0, Broken1, Broken2),
              // so no store meets what an earlier one left behind.
              const fs::path document = dir.path() / ("Broken" + std::to_string(run++)) / "scene-modes.json";
              fs::create_directories(document.parent_path());
              // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
              // this lambda must return a model.
              EXPECT_TRUE(writeFileAtomically(document, "{broken").ok);
              store = std::make_unique<SceneModeStore>(settings, document);
              // Fills the store exactly to the limit, so that the manager's own addMode() below is
              // the one too many. The loop ends only because each call up to the limit adds a
              // mode.
              while (store->modes().size() < SceneModeStore::kMaxModes)
                  store->addMode();
              m = std::make_unique<SceneManagerModel>(SceneManagerPorts{
                  *store, picker, clipboard, {}, [] { return DeviceDisplayLanguage::simplifiedChinese; }});
              m->addMode();  // refused
              EXPECT_TRUE(m->showsStoreError());
              return m.get();
          });
}

TEST_F(SceneRenderTest, TheManagerAsksBeforeDeletingAndEscapeClosesIt) {
    settings.set("appLanguageOverride", std::string("en"));
    auto m = manager();
    test::ViewRenderer view;
    QQuickItem* root =
        view.load(kModule + QStringLiteral("SceneManagerSheet.qml"),
                  {{QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject*>(m.get()))}},
                  QSize(880, 680));
    ASSERT_NE(root, nullptr);
    m->requestDelete(QString::fromStdString(edited.id));
    view.shoot(kShots + QStringLiteral("/manager-delete-confirmation.png"));
    QQuickItem* confirm = view.find(QStringLiteral("confirmDelete"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->isVisible());
    // The editor opens in a window of its own and closes with it.
    m->cancelDelete();
    m->edit(QString::fromStdString(edited.id));
    // Recognises the editor by its content: a visible top-level window with a saveMode item
    // somewhere below it. A window that is merely hidden therefore counts as closed.
    const auto editorWindow = [] {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->findChild<QQuickItem*>(QStringLiteral("saveMode"))) return true;
        return false;
    };
    EXPECT_TRUE(test::waitUntil(editorWindow, std::chrono::seconds(5)));
    static_cast<SceneModeEditorModel*>(m->editor())->cancel();
    EXPECT_TRUE(test::waitUntil([&] { return !editorWindow(); }, std::chrono::seconds(5)));
    // The spy starts only after the editor is gone, so the count of 1 belongs to the Escape key
    // alone and not to any earlier step.
    QSignalSpy closed(m.get(), &SceneManagerModel::closeRequested);
    view.window()->requestActivate();
    // Key events go to the item with active focus, so the sheet's root takes it before Escape is
    // sent.
    root->forceActiveFocus();
    QTest::keyClick(view.window(), Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(SceneRenderTest, TheEditorFitsAtItsSizes) {
    std::unique_ptr<SceneModeEditorModel> e;
    shoot(QStringLiteral("editor"), QStringLiteral("SceneEditorSheet.qml"),
          {QSize(720, 760), QSize(650, 620)}, [&] {
              // The title is set and the save refused before shoot() loads the view, so the
              // message is there from the first picture on.
              e = std::make_unique<SceneModeEditorModel>(*store, edited, DeviceDisplayLanguage::english, [] {
                  return std::vector<SceneModeAppReference>{{"org.gnome.Terminal", "Terminal"}};
              });
              e->setTitle(QStringLiteral("A title that is far too long"));
              e->save();  // refused: the red message shows
              return e.get();
          });
}

TEST_F(SceneRenderTest, TheImportPreviewFits) {
    SceneModeDocument doc;
    doc.modes = store->modes();
    picker.importFile = dir.path() / "in.json";
    // Written once, before the loop over the languages; each round imports this same file through
    // the picker.
    ASSERT_TRUE(writeFileAtomically(*picker.importFile, toJson(doc).dump()).ok);
    std::unique_ptr<SceneManagerModel> m;
    shoot(QStringLiteral("preview"), QStringLiteral("ImportPreviewSheet.qml"), {QSize(560, 430)}, [&] {
        m = manager();
        m->importScenes();
        // The import may still be running when importScenes() returns, so preview() is read only
        // once busy() is false.
        EXPECT_TRUE(test::waitUntil([&] { return !m->busy(); }, std::chrono::seconds(30)));
        return m->preview();
    });
}

TEST_F(SceneRenderTest, TheAIMakerFits) {
    std::unique_ptr<SceneManagerModel> m;
    shoot(QStringLiteral("ai-maker"), QStringLiteral("AIMakerSheet.qml"), {QSize(610, 330)}, [&] {
        m = manager();
        m->openAIMaker();
        // The request is set by property name on the maker that openAIMaker() has opened, so that
        // call must come first. The text stays Chinese in all three interface languages.
        m->aiMaker()->setProperty("request", QStringLiteral("B 打开终端，旋钮滚动页面"));
        return m->aiMaker();
    });
}

TEST_F(SceneRenderTest, TheBindingSectionShowsTheFirmwareHint) {
    std::unique_ptr<SceneBindingSectionModel> s;
    shoot(QStringLiteral("binding-section"), QStringLiteral("SceneBindingSection.qml"),
          {QSize(560, 110), QSize(400, 130)}, [&] {
              // The callback reports the same device state at every call, so the pictures need no
              // device.
              s = std::make_unique<SceneBindingSectionModel>(
                  *store,
                  [] {
                      return SceneDeviceState{true, 0x0E};
                  },
                  SceneBindingSectionModel::ManagerFactory{});
              return s.get();
          });
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    // The arguments, --scale among them, go on unchanged, and the result becomes the exit status.
    return kh::test::viewRenderMain(argc, argv);
}
