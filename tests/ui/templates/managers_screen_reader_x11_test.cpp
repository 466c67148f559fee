// The template and skill managers as a screen-reader user meets them: the application binary with a
// temporary HOME on a private desktop (Xvfb, openbox, a private session bus with its accessibility
// bus switched on), keys only (xdotool), what the windows show read through AT-SPI.
//
// - The skill manager in the English interface: every stop of a Tab round has a role and a name,
//   the cards' controls say what they do to which card; after "Move … Up" the focus stays on that
//   card's arrows; a skill added with its title typed in the editor's first language shows that
//   title on its card in the English device language; Tab leaves the instruction field.
// - The template manager and its editor in the Chinese interface: the same for their stops, and
//   Tab leaves the body field without typing a tab character.

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <vector>

#include "support/desktop_app.h"
#include "support/keyboard_focus.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using test::ShownObject;

test::ObjectTest button(const QString& name) {
    return [name](const ShownObject& o) { return o.role == QLatin1String("push button") && o.name == name; };
}

class ManagersScreenReaderX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        homePath = QString::fromStdString(home.path().string());
    }
    void start(const char* language) {
        ASSERT_TRUE(test::writeSettings(homePath, QByteArray(R"({"hasCompletedFirstRunSetup": true,
            "laboratoryPromptRecommendationsEnabled": true, "laboratoryInputAssistantEnabled": true,
            "appLanguageOverride": ")") + language + "\"}"));
        app = std::make_unique<test::DesktopApp>(
            desktop, homePath,
            QStringList{"--ui-test-tab=settings", "--ui-test-settings-category=laboratory"});
    }
    // Tabs to the button named `name` and presses it with Space.
    void press(const QString& name) {
        QStringList walk;
        const auto found = test::tabTo(*app, button(name), &walk, 80);
        ASSERT_TRUE(found) << name.toStdString() << ": " << walk.join(QStringLiteral(" > ")).toStdString()
                           << "\n"
                           << app->output().toStdString() << app->describe().toStdString();
        app->key(QStringLiteral("space"));
    }
    // A full Tab round from the focus now: each stop has a role and a name; the stops' names.
    QStringList namedRound() {
        QStringList names;
        const auto round = test::tabRound(*app, 90);
        EXPECT_GE(round.size(), 3u) << app->describe().toStdString();
        for (const auto& stop : round) {
            EXPECT_TRUE(stop) << "the focus went nowhere after " << names.join(" > ").toStdString();
            if (!stop) continue;
            EXPECT_FALSE(stop->role.isEmpty()) << stop->name.toStdString();
            EXPECT_FALSE(stop->name.trimmed().isEmpty())
                << stop->role.toStdString() << " at " << stop->x << "," << stop->y << " after "
                << names.join(" > ").toStdString();
            names << stop->role + QLatin1Char(':') + stop->name;
        }
        return names;
    }
    // The titles of the cards among `known`, in the order the window shows them (by rows, then
    // left to right; the tree keeps the order the cards were made in).
    QStringList cardTitles(const QStringList& known) {
        std::vector<ShownObject> labels;
        for (const ShownObject& o : app->shown())
            if (known.contains(o.name) && o.role == QLatin1String("label")) labels.push_back(o);
        std::sort(labels.begin(), labels.end(), [](const ShownObject& a, const ShownObject& b) {
            return a.y != b.y ? a.y < b.y : a.x < b.x;
        });
        QStringList titles;
        for (const ShownObject& o : labels)
            titles << o.name;
        return titles;
    }

    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath;
    std::unique_ptr<test::DesktopApp> app;
};

TEST_F(ManagersScreenReaderX11Test, TheSkillManagerByKeysInEnglish) {
    start("en");
    ASSERT_TRUE(app->waitFor(button(QStringLiteral("Manage Skills"))))
        << app->output().toStdString() << app->describe().toStdString();
    press(QStringLiteral("Manage Skills"));
    ASSERT_TRUE(app->waitFor(button(QStringLiteral("Add Skill")))) << app->describe().toStdString();

    const QStringList round = namedRound();
    for (const char* name :
         {"push button:Edit Shorten", "push button:Restore Shorten", "push button:Move Polish Up",
          "push button:Move Shorten Down", "push button:Add Skill", "push button:Done"})
        EXPECT_TRUE(round.contains(QString::fromUtf8(name)))
            << name << " in " << round.join(" > ").toStdString();
    EXPECT_TRUE(std::any_of(round.begin(), round.end(), [](const QString& n) {
        return n.endsWith(QStringLiteral(":Enable Shorten"));
    })) << round.join(" > ").toStdString();

    // Move Up on the third card, twice: the focus stays on its arrows, the up arrow while it can
    // move further, then the down arrow once it is the first.
    const QStringList builtIns{"Shorten", "Polish", "Professional", "Conversational"};
    ASSERT_EQ(cardTitles(builtIns).mid(0, 3), (QStringList{"Shorten", "Polish", "Professional"}))
        << app->describe().toStdString();
    QStringList walk;
    ASSERT_TRUE(test::tabTo(*app, button(QStringLiteral("Move Professional Up")), &walk, 90))
        << walk.join(" > ").toStdString();
    app->key(QStringLiteral("space"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return cardTitles(builtIns).mid(0, 3) == QStringList{"Shorten", "Professional", "Polish"};
        },
        10000))
        << app->describe().toStdString();
    auto now = test::focusedObject(*app);
    ASSERT_TRUE(now) << "the focus went nowhere\n" << app->describe().toStdString();
    EXPECT_EQ(now->name, QStringLiteral("Move Professional Up"));
    app->key(QStringLiteral("space"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return cardTitles(builtIns).mid(0, 3) == QStringList{"Professional", "Shorten", "Polish"};
        },
        10000))
        << app->describe().toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            now = test::focusedObject(*app);
            return now && now->name == QStringLiteral("Move Professional Down");
        },
        5000))
        << (now ? now->name.toStdString() : std::string("(nothing)")) << "\n"
        << app->describe().toStdString();

    // A new skill, its title typed in the editor's first language (Simplified Chinese): its card
    // shows it in the English device language. Tab leaves the instruction field.
    press(QStringLiteral("Add Skill"));
    ASSERT_TRUE(app->waitFor(button(QStringLiteral("Save")))) << app->describe().toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            now = test::focusedObject(*app);
            return now && now->role == QLatin1String("text");
        },
        5000))
        << app->describe().toStdString();
    app->key(QStringLiteral("ctrl+a"));
    app->type(QStringLiteral("Polite"));
    now = test::pressMoving(*app, QStringLiteral("Tab"));
    ASSERT_TRUE(now && now->name == QStringLiteral("Instruction")) << app->describe().toStdString();
    app->key(QStringLiteral("End"));
    app->type(QStringLiteral(" Be polite."));
    const auto after = test::pressMoving(*app, QStringLiteral("Tab"));
    ASSERT_TRUE(after) << app->describe().toStdString();
    EXPECT_NE(after->name, QStringLiteral("Instruction")) << "Tab typed into the field";
    const auto field = app->waitFor(test::named(QStringLiteral("Instruction")), 5000);
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->text.endsWith(QStringLiteral(" Be polite."))) << field->text.toStdString();
    EXPECT_FALSE(field->text.contains(QLatin1Char('\t')));
    press(QStringLiteral("Save"));
    EXPECT_TRUE(app->waitFor(
        [](const ShownObject& o) {
            return o.name == QStringLiteral("Polite") && o.role != QLatin1String("text");
        },
        10000))
        << app->describe().toStdString();
    EXPECT_TRUE(app->waitFor(button(QStringLiteral("Edit Polite")), 5000)) << app->describe().toStdString();
}

TEST_F(ManagersScreenReaderX11Test, TheTemplateManagerAndItsEditorByKeysInChinese) {
    start("zh-Hans");
    ASSERT_TRUE(app->waitFor(button(QStringLiteral("管理模板"))))
        << app->output().toStdString() << app->describe().toStdString();
    press(QStringLiteral("管理模板"));
    ASSERT_TRUE(app->waitFor(button(QStringLiteral("添加模板")))) << app->describe().toStdString();
    const QStringList round = namedRound();
    EXPECT_TRUE(std::any_of(round.begin(), round.end(), [](const QString& n) {
        return n.startsWith(QStringLiteral("push button:编辑 "));
    })) << round.join(" > ").toStdString();
    EXPECT_TRUE(std::any_of(round.begin(), round.end(), [](const QString& n) {
        return n.startsWith(QStringLiteral("push button:恢复 "));
    })) << round.join(" > ").toStdString();
    EXPECT_TRUE(std::any_of(round.begin(), round.end(), [](const QString& n) {
        return n.contains(":启用 ");
    })) << round.join(" > ").toStdString();

    // The editor of a new template: every stop named; Tab leaves the body field.
    press(QStringLiteral("添加模板"));
    ASSERT_TRUE(app->waitFor(button(QStringLiteral("保存")))) << app->describe().toStdString();
    const QStringList editor = namedRound();
    for (const char* name : {"text:设备标题（最多 24 字节）：简体中文", "text:插入内容（不会自动回车）",
                             "push button:提高优先级", "push button:降低优先级", "push button:推荐条件",
                             "push button:取消", "push button:保存"})
        EXPECT_TRUE(editor.contains(QString::fromUtf8(name)))
            << name << " in " << editor.join(" > ").toStdString();
    QStringList walk;
    ASSERT_TRUE(test::tabTo(*app, test::named(QStringLiteral("插入内容（不会自动回车）")), &walk, 30))
        << walk.join(" > ").toStdString();
    app->key(QStringLiteral("ctrl+End"));
    app->type(QStringLiteral(" ab"));
    const auto after = test::pressMoving(*app, QStringLiteral("Tab"));
    ASSERT_TRUE(after) << app->describe().toStdString();
    EXPECT_NE(after->name, QStringLiteral("插入内容（不会自动回车）")) << "Tab typed into the field";
    const auto body = app->waitFor(test::named(QStringLiteral("插入内容（不会自动回车）")), 5000);
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->text.endsWith(QStringLiteral(" ab"))) << body->text.toStdString();
    EXPECT_FALSE(body->text.contains(QLatin1Char('\t')));
}

}  // namespace
}  // namespace kh
