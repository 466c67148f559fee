// The template and skill views rendered offscreen at their sizes, in each interface language, at
// the process's scale (the program runs once with --scale=1 and once with --scale=2): PNGs under
// templates-shots/ in the build folder, no text wider than its box, disabled cards dimmed,
// titles written as markup shown as plain text, and every card role read by its card.

#include <gtest/gtest.h>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QQuickItem>

#include <filesystem>
#include <fstream>
#include <functional>

#include "assist/input_assistant_skill_store.h"
#include "assist/prompt_template_store.h"
#include "base/settings.h"
#include "support/temp_home.h"
#include "ui/templates/skill_editor_model.h"
#include "ui/templates/skill_manager_model.h"
#include "ui/templates/skill_section_model.h"
#include "ui/templates/template_editor_model.h"
#include "ui/templates/template_manager_model.h"
#include "ui/templates/template_section_model.h"
#include "ui/view_render.h"

namespace kh {
namespace {

// Renders the template and skill QML views over stores kept in a temporary folder and checks the
// resulting items and images. The fixture fills both stores; a test writes the language into the
// shared settings, wraps a store in a section model, opens the manager and from it an editor, and
// hands that model to a view as its viewModel property. One helper renders, saves and looks for
// clipped text. Tests that need single items load a view themselves, look items up by object name
// and change the model while it is displayed.
const QString kShots = QStringLiteral(KH_BINARY_DIR "/templates-shots");
const QString kModule = QStringLiteral("qrc:/qt/qml/Kh/Templates/");

class TemplatesRenderTest : public ::testing::Test {
protected:
    TemplatesRenderTest() {
        // Creates missing parent folders too and succeeds when the folder already exists, so
        // repeated runs and every test can call it. Saving an image would not create the folder.
        QDir().mkpath(kShots);
        // The same settings object receives appLanguageOverride in the tests, so the language can
        // be switched without touching the user's own settings.
        SettingsStore::setStandard(&settings);
        const auto builtIns = PromptTemplateStore::packagedBuiltInData();
        // An EXPECT, because the fatal ASSERT macros return from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(builtIns.has_value()) << "the packaged templates are missing";
        templates = std::make_unique<PromptTemplateStore>(settings, dir.path() / "templates.json", builtIns);
        // A user template (with "删除"), a disabled one, and a title written as markup.
        PromptTemplateDefinition mine = PromptTemplateStore::makeNewTemplate();
        // A fixed id, so that a test can look the card up as "card:user-markup".
        mine.id = "user-markup";
        // The three texts are in the order English, Simplified Chinese, Traditional Chinese. The
        // markup test compares the second one while the language is zh-Hans.
        mine.title = {"<b>bold</b>", "<b>粗体</b>", "<b>粗體</b>"};
        mine.body = {
            "A long body that goes on and on so that it needs more than three lines in a card of the "
            "smallest width, and is cut at the third line with an ellipsis.",
            "一段很长的正文，长到在最窄的卡片里需要三行以上，于是在第三行末尾以省略号截断。一段很长的正文，"
            "长到在最窄的卡片里需要三行以上。",
            "一段很長的內文，長到在最窄的卡片裡需要三行以上，於是在第三行末尾以省略號截斷。一段很長的內文，"
            "長到在最窄的卡片裡需要三行以上。"};
        templates->update(mine);
        // Later tests rely on this position: they read index 1 as the dimmed card and index 0 as
        // the one at full opacity, and one of them switches index 1 back on as its change.
        if (!templates->templates().empty()) templates->setEnabled(false, templates->templates()[1].id);
        // Ten enabled skills (two beyond the device's eight) and one that is off.
        skills.update({"user-a",
                       {"Translate Japanese", "翻译成日文", "翻譯成日文"},
                       "Translate into Japanese.",
                       true,
                       true});
        skills.update({"user-b", {"Explain", "解释", "解釋"}, "Explain this text.", true, true});
        skills.update(
            {"user-c", {"Formal mail", "正式邮件", "正式郵件"}, "Rewrite as a formal mail.", false, true});
    }
    // The destructor body runs before the members are destroyed, so the global pointer is cleared
    // while settings still exists.
    ~TemplatesRenderTest() override { SettingsStore::setStandard(nullptr); }

    // Renders `file` with `model` at each size and checks every text fits.
    void shoot(const QString& file, QObject* model, const std::vector<QSize>& sizes, const QString& name,
               const char* language) {
        test::ViewRenderer view;
        // A height of 0 in the size list means "measure it", so the first load uses at least 100:
        // QSize(460, 0) loads at 460x100.
        QQuickItem* root =
            view.load(kModule + file, {{QStringLiteral("viewModel"), QVariant::fromValue(model)}},
                      QSize(sizes.front().width(), std::max(sizes.front().height(), 100)));
        // Returns from this helper only; the calling test goes on with its next view.
        ASSERT_NE(root, nullptr);
        // Adding 0.5 before the cast rounds to the nearest whole number, so a scale reported as
        // 1.999 counts as 2 and not 1.
        const int scale = int(view.scale() + 0.5);
        // The size is a copy, because a measured height is written into it below.
        for (QSize size : sizes) {
            if (size.height() <= 0) {
                // The height the content asks for at this width.
                view.resize(QSize(size.width(), 100));
                // Draw once at the trial height first, so that wrapped text is laid out for this
                // width before implicitHeight is read.
                view.shoot({});
                // Rounded up, since a content height of 300.2 cut to 300 would lose part of the
                // last row.
                size.setHeight(int(std::ceil(root->implicitHeight())));
            }
            view.resize(size);
            // The first arg call fills %1 to %3 together, the later ones %4 to %6. A section 460
            // wide that measures 512 high gives template-section-en-460x512-s2.png at scale 2, so
            // runs at different scales do not overwrite each other.
            const QString path = QStringLiteral("%1/%2-%3-%4x%5-s%6.png")
                                     .arg(kShots, name, QString::fromLatin1(language))
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(scale);
            const QImage image = view.shoot(path);
            // The image is in device pixels: a 720x560 view at scale 2 must give 1440x1120.
            EXPECT_EQ(image.size(), size * scale) << path.toStdString();
            // Each clipped text is its own non-fatal failure, so one run reports all of them and
            // still renders the remaining sizes.
            for (const std::string& clipped : view.clippedTexts())
                ADD_FAILURE() << path.toStdString() << ": " << clipped;
        }
    }

    // The order of these members matters: settings needs the path of dir, and skills needs
    // settings. They are destroyed in reverse, so the folder outlives the stores.
    test::TempDir dir;
    SettingsStore settings{dir.path() / "settings.json"};
    // A pointer, because the store can only be built in the constructor body, after the packaged
    // data has been read.
    std::unique_ptr<PromptTemplateStore> templates;
    InputAssistantSkillStore skills{settings};
};

// These values serve both as the language override and as part of the PNG names.
constexpr const char* kLanguages[] = {"zh-Hans", "zh-Hant", "en"};

TEST_F(TemplatesRenderTest, SectionsInEachLanguageFitTheirBoxes) {
    for (const char* language : kLanguages) {
        // Set before the models and the view are built, so that both start out in this language.
        settings.set("appLanguageOverride", std::string(language));
        TemplateSectionModel templateSection(*templates);
        // Both widths have height 0, so the helper measures the height for each width and language
        // separately; the same section may be taller where its text wraps more.
        shoot(QStringLiteral("TemplateSection.qml"), &templateSection, {QSize(460, 0), QSize(640, 0)},
              QStringLiteral("template-section"), language);
        SkillSectionModel skillSection(skills);
        shoot(QStringLiteral("SkillSection.qml"), &skillSection, {QSize(460, 0), QSize(640, 0)},
              QStringLiteral("skill-section"), language);
    }
}

TEST_F(TemplatesRenderTest, ManagersInEachLanguageFitTheirBoxes) {
    for (const char* language : kLanguages) {
        settings.set("appLanguageOverride", std::string(language));
        TemplateSectionModel templateSection(*templates);
        // The manager is requested only after openManager, and it is the manager, not the section,
        // that the sheet takes as its view model.
        templateSection.openManager();
        // Unlike the sections, the manager sheets get fixed heights, so their content has to cope
        // with the given space.
        shoot(QStringLiteral("TemplateManagerSheet.qml"), templateSection.manager(),
              {QSize(720, 560), QSize(900, 600)}, QStringLiteral("template-manager"), language);
        SkillSectionModel skillSection(skills);
        skillSection.openManager();
        shoot(QStringLiteral("SkillManagerSheet.qml"), skillSection.manager(),
              {QSize(720, 560), QSize(900, 600)}, QStringLiteral("skill-manager"), language);
    }
}

TEST_F(TemplatesRenderTest, EditorsInEachLanguageFitTheirBoxes) {
    for (const char* language : kLanguages) {
        settings.set("appLanguageOverride", std::string(language));
        TemplateSectionModel templateSection(*templates);
        templateSection.openManager();
        // The editor is reached through the manager: edit opens it for one id, and editor is then
        // checked for null before it is used.
        templateSection.manager()->edit(QString::fromStdString(templates->templates().front().id));
        TemplateEditorModel* editor = templateSection.manager()->editor();
        ASSERT_NE(editor, nullptr);
        shoot(QStringLiteral("TemplateEditorSheet.qml"), editor, {QSize(560, 0)},
              QStringLiteral("template-editor"), language);
        // Open conditions with no agent ticked: its own red message.
        editor->setConditionsOpen(true);
        // Switches off provider indexes 0 to 3 on the same editor object. The state lives in the
        // model, so the new view made by the next shoot starts with it.
        for (int i = 0; i < 4; ++i)
            editor->setProvider(i, false);
        shoot(QStringLiteral("TemplateEditorSheet.qml"), editor, {QSize(560, 0)},
              QStringLiteral("template-editor-no-agent"), language);

        SkillSectionModel skillSection(skills);
        skillSection.openManager();
        skillSection.manager()->edit(QStringLiteral("polish"));
        SkillEditorModel* skillEditor = skillSection.manager()->editor();
        ASSERT_NE(skillEditor, nullptr);
        shoot(QStringLiteral("SkillEditorSheet.qml"), skillEditor, {QSize(560, 0)},
              QStringLiteral("skill-editor"), language);
        // Nine Chinese characters (4 + 4 + 1). The title is changed after the valid shot, so the
        // second render begins in the invalid state and measures its own height, including any
        // message line.
        skillEditor->setTitle(QStringLiteral("九个汉字九个汉字九"));
        shoot(QStringLiteral("SkillEditorSheet.qml"), skillEditor, {QSize(560, 0)},
              QStringLiteral("skill-editor-invalid"), language);
    }
}

// The editor's category picker closed on each category and then open, in each language and with
// two desktop fonts (the default one and a wide one, as a desktop may choose): the closed box shows
// the whole raw name (the text field inside a combo box does not elide, so its text width is
// compared with the room it has), and the open list fits too.
TEST_F(TemplatesRenderTest, TheCategoryPickerShowsWholeNamesOpenAndClosed) {
    // The application font is shared by the whole process. Each pass starts from this copy, so the
    // wide family does not carry over, and it is put back at the end for the tests that follow.
    const QFont desktopFont = QGuiApplication::font();
    // The empty string stands for the unchanged desktop font; it also leaves the file tag empty.
    for (const char* family : {"", "DejaVu Sans Mono"}) {
        QFont font = desktopFont;
        if (*family) font.setFamily(QString::fromLatin1(family));
        QGuiApplication::setFont(font);
        const QString fontTag = *family ? QStringLiteral("-wide") : QString();
        for (const char* language : kLanguages) {
            SCOPED_TRACE(std::string(language) + " " + family);
            settings.set("appLanguageOverride", std::string(language));
            TemplateSectionModel section(*templates);
            section.openManager();
            section.manager()->edit(QString::fromStdString(templates->templates().front().id));
            TemplateEditorModel* editor = section.manager()->editor();
            ASSERT_NE(editor, nullptr);
            test::ViewRenderer view;
            QQuickItem* root = view.load(
                kModule + QStringLiteral("TemplateEditorSheet.qml"),
                {{QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(editor)}}, QSize(560, 700));
            ASSERT_NE(root, nullptr);
            // Sized once, before either state is captured, so the closed and open pictures have
            // the same dimensions. A content height of 512.3 gives 513 + 240 = 753.
            view.resize(QSize(560, int(std::ceil(root->implicitHeight())) + 240));  // room for the open list
            const int scale = int(view.scale() + 0.5);
            // With the default font this gives template-category-en-closed-s1.png, and with the
            // wide one template-category-en-wide-closed-s1.png.
            const auto path = [&](const char* state) {
                return QStringLiteral("%1/template-category-%2%3-%4-s%5.png")
                    .arg(kShots, QString::fromLatin1(language), fontTag, QString::fromLatin1(state))
                    .arg(scale);
            };
            QQuickItem* picker = view.find(QStringLiteral("categoryPicker"));
            ASSERT_NE(picker, nullptr);
            const QStringList names = editor->categories();
            // Pins the number of categories, so adding or removing one makes this test stop here
            // until it is updated.
            ASSERT_EQ(names.size(), 7);
            for (int i = 0; i < names.size(); ++i) {
                editor->setCategoryIndex(i);
                // Every category is rendered before its text is read, so the bindings and the
                // layout are current, but only the first passes a file path. That leaves one
                // closed picture per language and font.
                view.shoot(i == 0 ? path("closed") : QString());
                auto* field = picker->property("contentItem").value<QQuickItem*>();
                ASSERT_NE(field, nullptr);
                EXPECT_EQ(field->property("text").toString(), names[i]);
                // The space left for text is the field's width minus both paddings: 120 wide with
                // 8 and 30 leaves 82. The half pixel allowed below absorbs fractional text widths.
                const double room = field->width() - field->property("leftPadding").toReal() -
                                    field->property("rightPadding").toReal();
                EXPECT_LE(field->property("contentWidth").toReal(), room + 0.5)
                    << names[i].toStdString() << " in a box of " << picker->width();
            }
            for (const std::string& clipped : view.clippedTexts())
                ADD_FAILURE() << clipped;

            // A Qt Quick Controls popup is a QObject but not an Item, so it is read as a plain
            // QObject and its method is called by name.
            auto* popup = picker->property("popup").value<QObject*>();
            ASSERT_NE(popup, nullptr);
            QMetaObject::invokeMethod(popup, "open");
            view.shoot(path("open"));
            EXPECT_TRUE(popup->property("visible").toBool());
            // The list may be wider than the closed box but not narrower, again within half a
            // pixel.
            EXPECT_GE(popup->property("width").toReal(), picker->width() - 0.5);
            for (const std::string& clipped : view.clippedTexts())
                ADD_FAILURE() << "open: " << clipped;
        }
    }
    QGuiApplication::setFont(desktopFont);
}

// The managers with their stores' error lines: a template file that did not decode (moved aside)
// after a failed write, and a skill value with one bad entry (kept aside) after a refused skill.
TEST_F(TemplatesRenderTest, ManagersShowTheStoreErrorLine) {
    const auto corrupt = dir.path() / "corrupt" / "PromptTemplates" / "templates.json";
    std::filesystem::create_directories(corrupt.parent_path());
    // The temporary stream closes at the end of the statement, so the cut-off JSON is on disk
    // before the store below reads it.
    std::ofstream(corrupt) << "{\"schemaVersion\": 1, \"templates\": [";
    PromptTemplateStore moved(settings, corrupt, PromptTemplateStore::packagedBuiltInData());
    ASSERT_TRUE(moved.fileProblem());
    std::filesystem::remove_all(corrupt.parent_path());
    // A plain file now has the folder's name, so the store has nowhere to write its file, and the
    // save caused by the next change fails.
    std::ofstream(corrupt.parent_path()) << "a file where the folder was";
    moved.setEnabled(false, moved.templates().front().id);

    SettingsStore skillSettings(dir.path() / "skills" / "settings.json");
    auto mine = skills.skills().front();
    // Starts from a valid skill and changes two things: a new id, so it is no duplicate, and a
    // string where isEnabled needs a boolean. The array then holds one good entry and one bad one.
    nlohmann::json bad = toJson(mine);
    bad["id"] = "user-bad";
    bad["isEnabled"] = "yes";
    // Written before the store is constructed, because storedValueProblem is checked right after
    // construction.
    skillSettings.set(InputAssistantSkillStore::kSettingsKey, nlohmann::json::array({toJson(mine), bad}));
    InputAssistantSkillStore kept(skillSettings);
    ASSERT_TRUE(kept.storedValueProblem());
    kept.update({"user-x", {"", "", ""}, "x", true, true});

    // The two stores are built once and keep their errors through the loop, while the models are
    // rebuilt for each language so the error text is produced in it.
    for (const char* language : kLanguages) {
        settings.set("appLanguageOverride", std::string(language));
        TemplateSectionModel templateSection(moved);
        templateSection.openManager();
        ASSERT_NE(templateSection.manager()->errorText(), QString());
        shoot(QStringLiteral("TemplateManagerSheet.qml"), templateSection.manager(), {QSize(720, 560)},
              QStringLiteral("template-manager-error"), language);
        SkillSectionModel skillSection(kept);
        skillSection.openManager();
        ASSERT_NE(skillSection.manager()->errorText(), QString());
        shoot(QStringLiteral("SkillManagerSheet.qml"), skillSection.manager(), {QSize(720, 560)},
              QStringLiteral("skill-manager-error"), language);
    }
}

TEST_F(TemplatesRenderTest, DisabledCardsAreDimmedAndMarkupIsPlainText) {
    // The title check at the end expects the Simplified Chinese text, so the language is fixed
    // here.
    settings.set("appLanguageOverride", std::string("zh-Hans"));
    TemplateSectionModel section(*templates);
    section.openManager();
    test::ViewRenderer view;
    ASSERT_TRUE(view.load(kModule + QStringLiteral("TemplateManagerSheet.qml"),
                          {{QStringLiteral("viewModel"), QVariant::fromValue(section.manager())}},
                          QSize(720, 900)));
    // The grid creates its cards while rendering, so find needs a frame first.
    view.shoot({});
    const QString off = QStringLiteral("card:") + QString::fromStdString(templates->templates()[1].id);
    const QString on = QStringLiteral("card:") + QString::fromStdString(templates->templates()[0].id);
    ASSERT_NE(view.find(off), nullptr);
    ASSERT_NE(view.find(on), nullptr);
    EXPECT_DOUBLE_EQ(view.find(off)->opacity(), 0.58);
    EXPECT_DOUBLE_EQ(view.find(on)->opacity(), 1.0);
    // Switching it on restores full opacity at once.
    section.manager()->setEnabled(off.mid(5), true);
    // mid(5) drops the five characters of "card:" to get the id back. No frame is rendered between
    // the change and the check, so a fade would fail here.
    EXPECT_DOUBLE_EQ(view.find(off)->opacity(), 1.0);

    // The user template is the last card: the grid builds it once it scrolls into view.
    QQuickItem* grid = view.find(QStringLiteral("cardGrid"));
    ASSERT_NE(grid, nullptr);
    // Scrolling alone is not enough: the render on the next line lets the grid create the cards at
    // its end before find is called.
    QMetaObject::invokeMethod(grid, "positionViewAtEnd");
    view.shoot(kShots + QStringLiteral("/template-manager-scrolled.png"));
    QQuickItem* markup = view.find(QStringLiteral("card:user-markup"));
    ASSERT_NE(markup, nullptr);
    // Depth-first search below this one card, so the label found belongs to it. It is a
    // std::function because a lambda held in auto could not call itself by name here.
    std::function<QQuickItem*(QQuickItem*)> title = [&](QQuickItem* item) -> QQuickItem* {
        if (item->objectName() == QLatin1String("cardTitle")) return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = title(child)) return found;
        return nullptr;
    };
    QQuickItem* label = title(markup);
    ASSERT_NE(label, nullptr);
    // Text items guess the format by default and would show the tags as bold type; PlainText keeps
    // them as characters.
    EXPECT_EQ(label->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("<b>粗体</b>"));
}

// Each card on screen reads every role of its manager through a property of the same name, with
// the card's value, and follows a change; no role takes the name of an Item's own property (the
// card would set that property instead of its own).
TEST_F(TemplatesRenderTest, CardsShowEveryRoleOfTheirManager) {
    settings.set("appLanguageOverride", std::string("en"));
    TemplateSectionModel templateSection(*templates);
    templateSection.openManager();
    SkillSectionModel skillSection(skills);
    skillSection.openManager();
    // Lets one loop check both sheets: the base pointer gives the cards, viewModel keeps the
    // concrete manager type for QML, and change alters the data while the view is open.
    struct Sheet {
        QString file;
        CardManagerModel* manager;
        QVariant viewModel;
        std::function<void()> change;
    };
    TemplateManagerModel* templateManager = templateSection.manager();
    SkillManagerModel* skillManager = skillSection.manager();
    const Sheet sheets[] = {
        {QStringLiteral("TemplateManagerSheet.qml"), templateManager, QVariant::fromValue(templateManager),
         [&] { templateManager->setEnabled(QString::fromStdString(templates->templates()[1].id), true); }},
        {QStringLiteral("SkillManagerSheet.qml"), skillManager, QVariant::fromValue(skillManager),
         [&] { skillManager->moveDown(QString::fromStdString(skills.skills()[0].id)); }},
    };
    for (const Sheet& sheet : sheets) {
        SCOPED_TRACE(sheet.file.toStdString());
        KeyedCardModel* cards = sheet.manager->cards();
        const QHash<int, QByteArray> roles = cards->roleNames();
        ASSERT_FALSE(roles.isEmpty());
        for (const QByteArray& name : roles) {
            // id is a QML keyword and not a property in the meta-object, so the lookup below could
            // not catch it.
            EXPECT_NE(name, "id");
            EXPECT_EQ(QQuickItem::staticMetaObject.indexOfProperty(name.constData()), -1)
                << name.constData() << " is a property of every Item";
        }
        test::ViewRenderer view;
        ASSERT_TRUE(view.load(kModule + sheet.file, {{QStringLiteral("viewModel"), sheet.viewModel}},
                              QSize(720, 900)));
        // Called before and after the change. A failed ASSERT inside leaves only this lambda.
        const auto expectEveryRoleShown = [&] {
            view.shoot({});
            int shown = 0;
            for (const KeyedCardModel::Card& card : cards->cards()) {
                QQuickItem* item = view.find(QStringLiteral("card:") + card.key());
                if (item == nullptr) continue;  // not scrolled into view
                ++shown;
                for (auto role = roles.cbegin(); role != roles.cend(); ++role) {
                    const QVariant value = card.valueOfRole(role.key());
                    QVariant read = item->property(role.value().constData());
                    ASSERT_TRUE(read.isValid()) << role.value().constData();
                    // A QML property may hold another numeric or string type than the model, so
                    // the value is converted to the model's type before the two are compared.
                    ASSERT_TRUE(read.convert(value.metaType())) << role.value().constData();
                    EXPECT_EQ(read, value) << card.key().toStdString() << " " << role.value().constData();
                }
            }
            // Cards that are off screen are skipped above, so this minimum keeps the check from
            // passing with no card found.
            EXPECT_GE(shown, 4);
        };
        expectEveryRoleShown();
        sheet.change();
        expectEveryRoleShown();
    }
}

}  // namespace
}  // namespace kh

// The result becomes the exit code, which is how a failed test reaches whoever started the
// program.
int main(int argc, char** argv) {
    return kh::test::viewRenderMain(argc, argv);
}
