// The template and skill stores' problems as a user meets them: the application binary with a
// temporary HOME on a private desktop (Xvfb, openbox, a private session bus with its accessibility
// bus), the laboratory page's managers opened with xdotool and read through AT-SPI.
//
// - templates.json that the user cannot read (mode 000): an edit in the manager leaves the file
//   byte for byte as it was, and the manager says why.
// - a skills setting with one bad entry among three of the user's skills: the three are listed and
//   kept in the setting, and the old value is kept beside the settings file.
//
// The application runs as root here, and root reads every file; it is started without the two
// capabilities that let root pass file permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so a
// mode 000 file is as unreadable to it as to an ordinary user. (Running it as uid 65534 instead
// would cut it off the test's session and accessibility buses, which only admit their owner.)

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <nlohmann/json.hpp>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "support/desktop_app.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::named;
using test::nameStarts;

// The screen as it is now, into store-problems-shots/<name>.png in the build folder (for a person
// to look at; nothing is compared). Nothing without ImageMagick's `import`.
void shoot(const test::DesktopSession& desktop, const QString& name) {
    if (QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty()) return;
    const QString folder = QStringLiteral(KH_BINARY_DIR "/store-problems-shots");
    QDir().mkpath(folder);
    test::runTurning(QStringLiteral("import"),
                     {"-window", "root", folder + QLatin1Char('/') + name + QStringLiteral(".png")},
                     desktop.environment());
}

Json localized(const std::string& text) {
    return Json{{"english", text}, {"simplifiedChinese", text}, {"traditionalChinese", text}};
}

Json skill(const std::string& id, const std::string& title) {
    return Json{{"id", id},
                {"title", localized(title)},
                {"instruction", "Rewrite it as " + title + "."},
                {"isEnabled", true},
                {"isUserDefined", true}};
}

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class StoreProblemsX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        homePath = QString::fromStdString(home.path().string());
    }
    // settings.json with the set-up done, the Chinese interface and `extra`.
    void seedSettings(const Json& extra) {
        Json settings{{"hasCompletedFirstRunSetup", true}, {"appLanguageOverride", "zh-Hans"}};
        settings.update(extra);
        test::writeFile(settingsFile(), settings.dump(2));
    }
    fs::path settingsFile() const { return home.path() / ".config/KestreliaHost/settings.json"; }
    void start() {
        app = std::make_unique<test::DesktopApp>(
            desktop, homePath,
            QStringList{"--ui-test-tab=settings", "--ui-test-settings-category=laboratory"});
    }
    // Clicks the button named `name` once it shows.
    void click(const QString& name) {
        auto button = app->waitFor(named(name));
        ASSERT_TRUE(button) << name.toStdString() << "\n"
                            << app->output().toStdString() << app->describe().toStdString();
        app->click(*button);
    }

    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath;
    std::unique_ptr<test::DesktopApp> app;
};

TEST_F(StoreProblemsX11Test, AnUnreadableTemplateFileStaysAsItIsAfterAnEditAndTheManagerSaysWhy) {
    if (::geteuid() == 0) {
        // Programs started from now on pass no file permission the owner lacks.
        if (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)
            GTEST_SKIP() << "cannot drop CAP_DAC_OVERRIDE for the application";
    }
    seedSettings({{"laboratoryPromptRecommendationsEnabled", true}});
    const fs::path file = home.path() / ".local/share/KestreliaHost/PromptTemplates/templates.json";
    Json templates = Json::array();
    for (const char* id : {"mine-1", "mine-2", "mine-3", "mine-4", "mine-5"})
        templates.push_back(Json{{"id", id},
                                 {"category", "action"},
                                 {"providers", {"any"}},
                                 {"phases", {"starting"}},
                                 {"title", localized(std::string("Mine ") + id)},
                                 {"body", localized("Body of " + std::string(id))}});
    const std::string bytes = Json{{"schemaVersion", 1}, {"templates", templates}}.dump(2);
    test::writeFile(file, bytes);
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);

    start();
    click(QStringLiteral("管理模板"));
    const QString why = QStringLiteral("无法读取模板文件 ") + QString::fromStdString(file.string());
    auto line = app->waitFor(nameStarts(why));
    EXPECT_TRUE(line) << app->output().toStdString() << app->describe().toStdString();
    if (line) {
        EXPECT_TRUE(line->name.contains(QStringLiteral("Permission denied"))) << line->name.toStdString();
    }

    // An edit: a new template saved from the editor.
    click(QStringLiteral("添加模板"));
    click(QStringLiteral("保存"));
    auto notSaved = app->waitFor([](const test::ShownObject& o) {
        return o.name.contains(QStringLiteral("修改未保存：模板文件无法使用"));
    });
    shoot(desktop, QStringLiteral("template-manager-unreadable"));
    EXPECT_TRUE(notSaved) << app->describe().toStdString();

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u);
    EXPECT_TRUE(test::readFile(file) == bytes);
    EXPECT_EQ(entriesOf(file.parent_path()), std::vector<std::string>{"templates.json"});
}

TEST_F(StoreProblemsX11Test, ASkillsSettingWithOneBadEntryKeepsTheValidSkillsAndTheOldValue) {
    Json bad = skill("user-bad", "Skill Bad");
    bad["isEnabled"] = "yes";
    const Json stored = Json::array({skill("user-alpha", "Skill Alpha"), bad,
                                     skill("user-gamma", "Skill Gamma"), skill("user-delta", "Skill Delta")});
    seedSettings({{"inputAssistant.skills.v1", stored}});

    start();
    click(QStringLiteral("管理技能"));
    for (const char* title : {"Skill Alpha", "Skill Gamma", "Skill Delta"})
        EXPECT_TRUE(app->waitFor(named(QString::fromUtf8(title)))) << title << app->describe().toStdString();
    auto line = app->waitFor(nameStarts(QStringLiteral("输入助理技能设置中有 1 项无效")));
    shoot(desktop, QStringLiteral("skill-manager-bad-entry"));
    ASSERT_TRUE(line) << app->describe().toStdString();
    EXPECT_TRUE(line->name.contains(QStringLiteral("\"isEnabled\" is not true or false")))
        << line->name.toStdString();

    // The setting keeps the three and the eight built-ins (written a moment after the start).
    Json skills;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const Json s = Json::parse(test::readFile(settingsFile()), nullptr, false);
            if (!s.is_object() || !s.contains("inputAssistant.skills.v1")) return false;
            skills = s["inputAssistant.skills.v1"];
            return skills.is_array() && skills.size() == 11;
        },
        15000))
        << skills.dump();
    EXPECT_EQ(skills[0]["id"], "user-alpha");
    EXPECT_EQ(skills[1]["id"], "user-gamma");
    EXPECT_EQ(skills[2]["id"], "user-delta");

    // The old value beside the settings file, named for why, as it was stored.
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(settingsFile().parent_path()))
        if (e.path().filename().string().starts_with("inputAssistant.skills.v1.invalid-entries-"))
            kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(line->name.contains(QString::fromStdString(kept[0].string()))) << line->name.toStdString();
    EXPECT_EQ(Json::parse(test::readFile(kept[0]), nullptr, false), stored);
}

}  // namespace
}  // namespace kh
