// The template and skill sheets as real windows on a private X display with openbox, driven by
// xdotool: the section opens the manager sheet and the editor sheet in front of it; Return does
// nothing while the copy is invalid, and saves once it is valid again; the manager's own Return
// closes it; Return in a multi-line editor is a new line; closing the editor by the window
// manager stores nothing.

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>

#include <cstdlib>
#include <functional>

#include "assist/input_assistant_skill_store.h"
#include "assist/prompt_template_store.h"
#include "base/settings.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/xvfb_test_main.h"
#include "ui/kit/ui_kit.h"
#include "ui/templates/skill_editor_model.h"
#include "ui/templates/skill_manager_model.h"
#include "ui/templates/skill_section_model.h"
#include "ui/templates/template_editor_model.h"
#include "ui/templates/template_manager_model.h"
#include "ui/templates/template_section_model.h"

kh::test::XvfbDisplay* gDisplay = nullptr;

namespace kh {
namespace {

QString xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The visible window with that exact title, waiting for it.
QString windowNamed(const QString& title) {
    QString id;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            id = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}).section('\n', 0, 0);
            return !id.isEmpty();
        },
        15000));
    return id;
}

// The window's width and height as the X server has them.
QSize geometry(const QString& window) {
    QSize size;
    for (const QString& line : xdotool({"getwindowgeometry", "--shell", window}).split('\n')) {
        if (line.startsWith(QLatin1String("WIDTH="))) size.setWidth(line.mid(6).toInt());
        if (line.startsWith(QLatin1String("HEIGHT="))) size.setHeight(line.mid(7).toInt());
    }
    return size;
}

// Focuses the window and sends keys to it through the X server.
void keys(const QString& window, const QStringList& names) {
    xdotool({"windowactivate", "--sync", window});
    xdotool(QStringList{"key", "--clearmodifiers"} + names);
}

class SheetsOnDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gDisplay) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(gDisplay->ok()) << gDisplay->error();
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", std::string("en"));
        installViewKit(engine);
    }
    void TearDown() override { SettingsStore::setStandard(nullptr); }

    // A page window holding the section file, as the laboratory page does.
    std::unique_ptr<QQuickWindow> showSection(const QString& file, QObject* model) {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Kh/Templates/") + file));
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        section.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("viewModel"), QVariant::fromValue(model)}})));
        EXPECT_NE(section, nullptr) << component.errorString().toStdString();
        auto window = std::make_unique<QQuickWindow>();
        window->setTitle(QStringLiteral("Laboratory"));
        window->resize(520, 200);
        if (section) {
            section->setParentItem(window->contentItem());
            section->setWidth(500);
        }
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    test::TempDir dir;
    SettingsStore settings{dir.path() / "settings.json"};
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> section;
};

TEST_F(SheetsOnDisplayTest, ReturnDoesNothingWhileTheTemplateIsInvalid) {
    PromptTemplateDocument doc;
    PromptTemplateDefinition fix = PromptTemplateStore::makeNewTemplate();
    fix.id = "fix";
    fix.title = {"Fix", "修复", "修復"};
    doc.templates = {fix};
    const std::filesystem::path file = dir.path() / "templates.json";
    PromptTemplateStore store(settings, file, toJson(doc).dump());
    TemplateSectionModel model(store);
    auto page = showSection(QStringLiteral("TemplateSection.qml"), &model);

    model.openManager();
    const QString manager = windowNamed(QStringLiteral("Prompt Templates"));
    ASSERT_FALSE(manager.isEmpty()) << "the manager sheet did not show";
    model.manager()->edit(QStringLiteral("fix"));
    TemplateEditorModel* editor = model.manager()->editor();
    ASSERT_NE(editor, nullptr);
    const QString sheet = windowNamed(QStringLiteral("Edit Prompt Template"));
    ASSERT_FALSE(sheet.isEmpty()) << "the editor sheet did not show";
    const std::string before = test::readFile(file);
    EXPECT_GE(geometry(manager).width(), 720);
    EXPECT_GE(geometry(manager).height(), 560);
    EXPECT_EQ(geometry(sheet).width(), 560);

    // The title field has the focus: select all and delete, then Return.
    keys(sheet, {"ctrl+a", "BackSpace"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->valid(); }, 10000)) << editor->title().toStdString();
    keys(sheet, {"Return"});
    // A key typed after Return arrives after it: once it shows, Return has been handled.
    keys(sheet, {"Z"});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model.manager()->editor() != editor || editor->valid(); }, 10000));
    ASSERT_EQ(model.manager()->editor(), editor) << "Return saved an invalid template";
    EXPECT_EQ(editor->title(), QStringLiteral("Z"));
    EXPECT_EQ(test::readFile(file), before);

    keys(sheet, {"Return"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.manager()->editor() == nullptr; }, 10000));
    // The editor edits the language the cards are shown in: English here.
    EXPECT_EQ(store.templates().front().title.english, "Z");
    EXPECT_EQ(store.templates().front().title.simplifiedChinese, "修复");
    EXPECT_NE(test::readFile(file), before);

    // The focus is back on the manager's first control, "Add Template"; Return on the next one,
    // "Done", closes the manager.
    keys(manager, {"Tab", "Return"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.showingManager(); }, 10000));
    section.reset();
}

TEST_F(SheetsOnDisplayTest, ClosingTheSkillEditorByTheWindowManagerStoresNothing) {
    InputAssistantSkillStore store(settings);
    SkillSectionModel model(store);
    auto page = showSection(QStringLiteral("SkillSection.qml"), &model);
    model.openManager();
    ASSERT_FALSE(windowNamed(QStringLiteral("Input Assistant Skills")).isEmpty());
    const std::string before = settings.value(InputAssistantSkillStore::kSettingsKey).dump();
    model.manager()->add();
    const QString sheet = windowNamed(QStringLiteral("Edit Input Assistant Skill"));
    ASSERT_FALSE(sheet.isEmpty());
    keys(sheet, {"x"});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model.manager()->editor() && model.manager()->editor()->title().endsWith('x'); },
        10000));
    // In the instruction editor Return is a new line, not "保存".
    xdotool({"mousemove", "--window", sheet, "280", "330", "click", "1"});
    keys(sheet, {"y", "Return", "z"});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !model.manager()->editor() || model.manager()->editor()->instruction().endsWith("y\nz");
        },
        10000));
    ASSERT_NE(model.manager()->editor(), nullptr) << "Return in the instruction saved the skill";
    // openbox closes the active window on Alt+F4, as a user would.
    keys(sheet, {"alt+F4"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.manager()->editor() == nullptr; }, 10000));
    EXPECT_EQ(settings.value(InputAssistantSkillStore::kSettingsKey).dump(), before);
    EXPECT_EQ(store.skills().size(), 8u);
    section.reset();
}

// A message line that appears in the skill editor makes its window taller: "取消" and "保存" stay
// inside. Escape closes the editor only, then the manager.
TEST_F(SheetsOnDisplayTest, TheSkillEditorKeepsItsButtonsAndEscapeClosesTheTopmostSheet) {
    InputAssistantSkillStore store(settings);
    SkillSectionModel model(store);
    auto page = showSection(QStringLiteral("SkillSection.qml"), &model);
    model.openManager();
    ASSERT_FALSE(windowNamed(QStringLiteral("Input Assistant Skills")).isEmpty());
    model.manager()->add();
    const QString sheet = windowNamed(QStringLiteral("Edit Input Assistant Skill"));
    ASSERT_FALSE(sheet.isEmpty());
    QQuickWindow* editorWindow = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->title() == QStringLiteral("Edit Input Assistant Skill") && w->isVisible())
            editorWindow = qobject_cast<QQuickWindow*>(w);
    ASSERT_NE(editorWindow, nullptr);
    const std::function<QQuickItem*(QQuickItem*, const QString&)> find = [&](QQuickItem* item,
                                                                             const QString& name) {
        if (item->objectName() == name) return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = find(child, name)) return found;
        return static_cast<QQuickItem*>(nullptr);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(editorWindow->contentItem(), "saveButton"); }, 10000));
    QQuickItem* save = find(editorWindow->contentItem(), QStringLiteral("saveButton"));
    QQuickItem* message = find(editorWindow->contentItem(), QStringLiteral("message"));
    ASSERT_NE(save, nullptr);
    ASSERT_NE(message, nullptr);
    const auto saveBottom = [&] { return int(save->mapToScene(QPointF(0, save->height())).y()); };

    // An empty title: the red line shows, and the window grows to keep the buttons.
    keys(sheet, {"ctrl+a", "BackSpace"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return message->isVisible(); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return saveBottom() <= geometry(sheet).height(); }, 10000))
        << "the buttons end at " << saveBottom() << ", the window at " << geometry(sheet).height();
    // And shrinks back once the line is gone.
    keys(sheet, {"T"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !message->isVisible(); }, 10000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return std::abs(geometry(sheet).height() - saveBottom() - 20) <= 2; }, 10000))
        << geometry(sheet).height() << " " << saveBottom();

    // Escape: the editor closes, the manager stays; again: the manager closes.
    keys(sheet, {"Escape"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.manager() && !model.manager()->editor(); }, 10000))
        << "Escape closes the editor";
    EXPECT_TRUE(model.showingManager()) << "and only the editor";
    keys(windowNamed(QStringLiteral("Input Assistant Skills")), {"Escape"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.showingManager(); }, 10000)) << "then the manager";
    section.reset();
}

TEST_F(SheetsOnDisplayTest, EscapeClosesTheTemplateEditorThenTheManager) {
    PromptTemplateDocument doc;
    PromptTemplateDefinition fix = PromptTemplateStore::makeNewTemplate();
    fix.id = "fix";
    fix.title = {"Fix", "修复", "修復"};
    doc.templates = {fix};
    PromptTemplateStore store(settings, dir.path() / "templates.json", toJson(doc).dump());
    TemplateSectionModel model(store);
    auto page = showSection(QStringLiteral("TemplateSection.qml"), &model);
    model.openManager();
    const QString manager = windowNamed(QStringLiteral("Prompt Templates"));
    ASSERT_FALSE(manager.isEmpty());
    model.manager()->edit(QStringLiteral("fix"));
    const QString sheet = windowNamed(QStringLiteral("Edit Prompt Template"));
    ASSERT_FALSE(sheet.isEmpty());
    keys(sheet, {"Escape"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.manager()->editor(); }, 10000))
        << "Escape closes the editor";
    EXPECT_TRUE(model.showingManager());
    keys(manager, {"Escape"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.showingManager(); }, 10000)) << "then the manager";
    EXPECT_EQ(store.templates().front().title.simplifiedChinese, "修复") << "nothing stored";
    section.reset();
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::runTestsOnPrivateDisplay(argc, argv, gDisplay);
}
