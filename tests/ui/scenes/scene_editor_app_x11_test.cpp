// The scene-mode editor in the application binary as a user reaches it, on a private desktop
// (Xvfb, openbox, a private session bus with its accessibility bus), clicked with xdotool and read
// through AT-SPI: the device tab of a remembered Tonewand stick, "管理情景模式…", "编辑" on a card.
// The user's applications folder holds a desktop entry whose file name is not UTF-8
// ("caf\xe9.desktop"), which once ended the application when it was chosen and saved. Every
// application the editor offers is added and saved: the application keeps running and the
// scene-mode document on disk reads back with the binding.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "scenes/scene_mode_store.h"
#include "support/desktop_app.h"
#include "support/temp_home.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using test::named;
using test::ShownObject;

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The settings of a home that has finished the first run and remembers a Tonewand stick (its
// device tab shows the scene-mode panel).
void seedSettings(const fs::path& home) {
    write(home / ".config/KestreliaHost/settings.json",
          R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans",)"
          R"( "lastConnectedBLEDeviceName": "Tonewand-SIM",)"
          R"( "lastConnectedBLEDeviceUUID": "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B0D2"})");
}

class SceneEditorAppX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        seedSettings(home.path());
        const fs::path apps = home.path() / ".local/share/applications";
        write(apps / "caf\xe9.desktop", "[Desktop Entry]\nType=Application\nName=Cafe\nExec=true\n");
        write(apps / "org.example.Tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\nExec=true\n");
        // Only the entries above: the machine's own applications would make the list long.
        const fs::path system = home.path() / "system-data";
        fs::create_directories(system);
        if (const char* d = std::getenv("XDG_DATA_DIRS")) savedDirs = d;
        ::setenv("XDG_DATA_DIRS", system.c_str(), 1);
        app = std::make_unique<test::DesktopApp>(desktop, QString::fromStdString(home.path().string()),
                                                 QStringList{QStringLiteral("--ui-test-tab=device")});
    }
    void TearDown() override {
        app.reset();
        if (savedDirs)
            ::setenv("XDG_DATA_DIRS", savedDirs->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_DIRS");
    }
    // Clicks the object that `test` finds until `after` finds one (a click may come before the
    // window takes input); the object found by `after`.
    std::optional<ShownObject> clickUntil(const test::ObjectTest& target, const test::ObjectTest& after) {
        std::optional<ShownObject> found;
        for (int attempt = 0; attempt < 6 && !found; ++attempt) {
            const auto object = app->waitFor(target);
            if (!object) return std::nullopt;
            app->click(*object);
            found = app->waitFor(after, 5000);
        }
        return found;
    }
    bool running() { return app->process().state() == QProcess::Running; }

    test::DesktopSession desktop;
    test::TempHome home;
    std::optional<std::string> savedDirs;
    std::unique_ptr<test::DesktopApp> app;
};

TEST_F(SceneEditorAppX11Test, EveryOfferedApplicationIsSavedWithoutEndingTheApplication) {
    const auto manage = app->waitFor(named(QStringLiteral("管理情景模式…")));
    ASSERT_TRUE(manage) << app->output().toStdString() << app->describe().toStdString();
    ASSERT_TRUE(clickUntil(named(QStringLiteral("管理情景模式…")), named(QStringLiteral("编辑"))))
        << app->describe().toStdString();
    const auto save = clickUntil(named(QStringLiteral("编辑")), named(QStringLiteral("保存")));
    ASSERT_TRUE(save) << app->describe().toStdString();
    // The applications box is at the foot of the editor: the wheel scrolls down to its list.
    const auto addApp = [&] {
        std::optional<ShownObject> combo;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                desktop.xdotool({"mousemove", "--sync", QString::number(save->centreX() - 200),
                                 QString::number(save->centreY() + 300), "click", "--repeat", "10", "5"});
                combo = app->waitFor(named(QStringLiteral("添加 App…")), 1000);
                return combo.has_value();
            },
            30000));
        return combo;
    };

    // The applications the editor offers: open the list once to read them, then add each.
    QStringList names;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            names.clear();
            const auto combo = addApp();
            if (!combo) return false;
            app->click(*combo);
            QTest::qWait(500);
            for (const ShownObject& o : app->all(test::role(QStringLiteral("list item"))))
                if (!o.name.isEmpty()) names << o.name;
            app->key(QStringLiteral("Escape"));
            return !names.isEmpty();
        },
        60000))
        << app->describe().toStdString();
    EXPECT_EQ(names.join(QStringLiteral(", ")).toStdString(), "Tool");
    for (const QString& name : names) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto combo = addApp();
                if (!combo) return false;
                app->click(*combo);
                const auto item = app->waitFor(
                    [&](const ShownObject& o) {
                        return o.role == QLatin1String("list item") && o.name == name;
                    },
                    3000);
                if (!item) {
                    app->key(QStringLiteral("Escape"));
                    return false;
                }
                app->click(*item);
                return true;
            },
            60000))
            << name.toStdString() << "\n"
            << app->describe().toStdString();
        QTest::qWait(500);  // the list closes and the binding row comes
    }

    const fs::path document = home.path() / ".local/share/KestreliaHost/SceneModes/scene-modes.json";
    const auto saved = app->waitFor(named(QStringLiteral("保存")));
    ASSERT_TRUE(saved);
    app->click(*saved);
    const bool written = QTest::qWaitFor(
        [&] {
            const auto bytes = readWholeFile(document);
            return bytes && bytes->find("org.example.Tool") != std::string::npos;
        },
        15000);
    QTest::qWait(1000);  // an abort after the write would show by now
    EXPECT_TRUE(running()) << app->output().toStdString();
    ASSERT_TRUE(written) << app->output().toStdString();
    const auto bytes = readWholeFile(document);
    ASSERT_TRUE(bytes);
    const auto reread = SceneModeStore::decodeAndValidate(*bytes);
    ASSERT_TRUE(reread.document) << *bytes;
    int bound = 0;
    for (const auto& mode : reread.document->modes)
        for (const auto& b : mode.appBindings)
            bound += b.bundleIdentifier == "org.example.Tool" && b.appName == "Tool";
    EXPECT_EQ(bound, 1);
}

// On a 1366 × 768 screen the editor (720 × 760 asked for) keeps its title bar and its foot on the
// screen. Escape closes exactly the topmost sheet: the editor, then the delete confirmation over the
// manager, then the manager.
TEST(SceneSheetsX11Test, TheEditorFitsALowScreenAndEscapeClosesOnlyTheTopmostSheet) {
    test::DesktopSession desktop(std::getenv("KH_SCREEN") ? std::getenv("KH_SCREEN") : "1366x768x24");
    if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    test::TempHome home;
    seedSettings(home.path());
    test::DesktopApp app(desktop, QString::fromStdString(home.path().string()),
                         {QStringLiteral("--ui-test-tab=device")});
    const auto clickUntil = [&](const test::ObjectTest& target, const test::ObjectTest& after) {
        std::optional<ShownObject> found;
        for (int attempt = 0; attempt < 6 && !found; ++attempt) {
            const auto object = app.waitFor(target);
            if (!object) return found;
            app.click(*object);
            found = app.waitFor(after, 5000);
        }
        return found;
    };
    const auto gone = [&](const QString& name) {
        return QTest::qWaitFor([&] { return app.all(named(name)).empty(); }, 10000);
    };
    const auto frames = [&] {
        std::string out;
        for (const QString& w : test::applicationWindows(desktop)) {
            const QRect f = test::windowFrame(desktop, w);
            out += w.toStdString() + ": " + std::to_string(f.x()) + "," + std::to_string(f.y()) + " " +
                   std::to_string(f.width()) + "x" + std::to_string(f.height()) + "\n";
        }
        return out;
    };
    // The button is at the foot of the device tab, below the fold of a low screen: the wheel
    // scrolls down to it.
    const auto scrollDownAt = [&](int x, int y) {
        desktop.xdotool(
            {"mousemove", "--sync", QString::number(x), QString::number(y), "click", "--repeat", "15", "5"});
        QTest::qWait(300);
    };
    const auto tabs = app.waitFor(test::role(QStringLiteral("page tab list")));
    ASSERT_TRUE(tabs) << app.output().toStdString() << app.describe().toStdString();
    scrollDownAt(tabs->centreX(), tabs->y + 300);
    ASSERT_TRUE(clickUntil(named(QStringLiteral("管理情景模式…")), named(QStringLiteral("新建"))))
        << frames() << app.output().toStdString() << app.describe().toStdString();
    const int windowsWithManager = static_cast<int>(test::applicationWindows(desktop).size());
    // "新建" makes a mode and opens the editor on it.
    ASSERT_TRUE(clickUntil(named(QStringLiteral("新建")), named(QStringLiteral("保存"))))
        << app.describe().toStdString();

    // The editor's window: the one that came with it.
    QString editor;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList windows = test::applicationWindows(desktop);
            if (static_cast<int>(windows.size()) <= windowsWithManager) return false;
            editor = windows.last();
            return true;
        },
        10000));
    const QRect area = test::workArea(desktop);
    QRect frame;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            frame = test::windowFrame(desktop, editor);
            return !frame.isEmpty() && area.contains(frame);
        },
        20000))
        << "editor frame at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
        << frame.height();

    // Escape on the editor closes the editor only.
    app.key(QStringLiteral("Escape"));
    EXPECT_TRUE(gone(QStringLiteral("保存"))) << app.describe().toStdString();
    ASSERT_TRUE(app.waitFor(named(QStringLiteral("新建")), 5000)) << "the manager stays";

    // The delete confirmation of a mode made here names it; Escape closes it and leaves the
    // manager.
    const auto named_mode = [](const ShownObject& o) {
        return o.role == QLatin1String("label") && o.name.startsWith(QStringLiteral("自定义模式"));
    };
    const auto add = app.waitFor(named(QStringLiteral("新建")));
    ASSERT_TRUE(add);
    // The new card is the last of the grid: the wheel scrolls down to it.
    scrollDownAt(add->centreX() - 300, add->centreY() + 300);
    ASSERT_TRUE(app.all(named(QStringLiteral("取消"))).empty()) << app.describe().toStdString();
    ASSERT_TRUE(clickUntil(named(QStringLiteral("删除")), named(QStringLiteral("取消"))))
        << app.describe().toStdString();
    EXPECT_TRUE(app.waitFor(named_mode, 5000)) << "the confirmation names the mode\n"
                                               << app.describe().toStdString();
    app.key(QStringLiteral("Escape"));
    EXPECT_TRUE(gone(QStringLiteral("取消"))) << app.describe().toStdString();
    EXPECT_TRUE(app.all(named_mode).empty());
    EXPECT_TRUE(app.waitFor(named(QStringLiteral("新建")), 5000)) << "the manager stays";

    // Escape on the manager closes it.
    app.key(QStringLiteral("Escape"));
    EXPECT_TRUE(gone(QStringLiteral("新建"))) << app.describe().toStdString();
    EXPECT_TRUE(app.waitFor(named(QStringLiteral("管理情景模式…")), 5000));
}

}  // namespace
}  // namespace kh
