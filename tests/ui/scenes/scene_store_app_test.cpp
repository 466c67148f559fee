// The scene modes in the application binary on a private desktop (Xvfb with openbox, a private
// session bus with its accessibility bus), with a temporary HOME: the manager read through AT-SPI
// and clicked with xdotool, files chosen in the desktop's open dialog by typing their path.
//
// - Three imports of about 1 MB each, then quit and start again: every mode is there.
// - The document at mode 000 with the application run as an ordinary user (uid 65534, with a HOME
//   it owns; as root the test runs itself, desktop included, as that user): after a start and a
//   change the file is byte for byte as it was and the manager says why; with the permission
//   back, the modes return.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "scenes/scene_store_fixture.h"
#include "support/application_copy.h"
#include "support/desktop_app.h"
#include "support/readable_copies.h"
#include "support/temp_home.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using test::ShownObject;
using Fixture = test::SceneStoreTest;

class SceneStoreAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        homePath = QString::fromStdString(home.path().string());
        // A remembered stick: the device tab shows its scene-mode panel without a connection.
        fs::create_directories(home.path() / ".config" / "KestreliaHost");
        fs::create_directories(document().parent_path());
        ASSERT_TRUE(
            writeFileAtomically(home.path() / ".config" / "KestreliaHost" / "settings.json",
                                R"({"hasCompletedFirstRunSetup": true, "appLanguageOverride": "zh-Hans",
                                            "lastConnectedBLEDeviceName": "Tonewand-SIM",
                                            "lastConnectedBLEDeviceUUID": "6A1F0C52-0F1B-4A43-9E3B-2D7C11A0B0D2"})")
                .ok);
    }
    fs::path document() const {
        return home.path() / ".local/share/KestreliaHost/SceneModes/scene-modes.json";
    }

    void start() {
        app.reset();
        app = std::make_unique<test::DesktopApp>(desktop, homePath, QStringList{"--ui-test-tab=device"});
        ASSERT_TRUE(app->process().waitForStarted(10000)) << app->process().errorString().toStdString();
    }
    std::string why() { return app->output().toStdString() + "\n" + app->describe().toStdString(); }
    void openManager() {
        auto manage = app->waitFor(test::named(QStringLiteral("管理情景模式…")));
        ASSERT_TRUE(manage) << why();
        app->click(*manage);
        ASSERT_TRUE(app->waitFor([](const ShownObject& o) {
            return o.role == QStringLiteral("frame") && o.name == QStringLiteral("管理情景模式…");
        })) << why();
    }
    // "导入…", the path typed into the open dialog, then "确认导入" in the preview.
    void import(const fs::path& file, int modes) {
        auto button = app->waitFor(test::named(QStringLiteral("导入…")));
        ASSERT_TRUE(button) << why();
        app->click(*button);
        ASSERT_TRUE(app->waitFor(test::named(QStringLiteral("导入情景模式")))) << why();
        QTest::qWait(500);  // the dialog's name field takes the keys
        app->type(QString::fromStdString(file.string()));
        app->key(QStringLiteral("Return"));
        auto confirm = app->waitFor(test::named(QStringLiteral("确认导入")));
        ASSERT_TRUE(confirm) << why();
        app->click(*confirm);
        const QString done = QStringLiteral("已导入 %1 个情景模式").arg(modes);
        EXPECT_TRUE(app->waitFor(test::named(done))) << why();
    }
    // "新建", whose editor is closed again: the new mode stays (a change to write).
    void addMode() {
        auto add = app->waitFor(test::named(QStringLiteral("新建")));
        ASSERT_TRUE(add) << why();
        app->click(*add);
        auto cancel = app->waitFor(test::named(QStringLiteral("取消")));
        ASSERT_TRUE(cancel) << why();
        app->click(*cancel);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return app->all(test::named(QStringLiteral("取消"))).empty(); }, 10000))
            << why();
    }
    std::size_t modesOnDisk() const {
        const auto decoded = SceneModeStore::decodeAndValidate(readWholeFile(document()).value_or(""));
        return decoded.document ? decoded.document->modes.size() : 0;
    }
    // The main window's menu (the unnamed 36-point button of its header), "退出": the application
    // ends by itself, as a user quits it.
    void quit() {
        std::optional<ShownObject> entry;
        // The manager's window lies over the main window's header: "完成" closes it first.
        if (auto done = app->waitFor(test::named(QStringLiteral("完成")), 3000)) {
            app->click(*done);
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return app->all(test::named(QStringLiteral("完成"))).empty(); }, 10000))
                << why();
        }
        for (const ShownObject& o : app->all(test::role(QStringLiteral("push button")))) {
            if (o.name != QStringLiteral("应用菜单")) continue;
            app->click(o);
            if ((entry = app->waitFor(test::named(QStringLiteral("退出")), 3000))) break;
            app->key(QStringLiteral("Escape"));
        }
        ASSERT_TRUE(entry) << why();
        app->click(*entry);
        // It may have ended already, while the click's event loop turned.
        QProcess& process = app->process();
        ASSERT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(30000)) << why();
        EXPECT_EQ(app->process().exitStatus(), QProcess::NormalExit);
    }

    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath;
    std::unique_ptr<test::DesktopApp> app;
};

TEST_F(SceneStoreAppTest, ThreeImportsOfAboutOneMegabyteAreAllThereAfterARestart) {
    std::vector<fs::path> files;
    for (int f = 0, n = 10; f < 3; ++f) {
        std::vector<SceneModeDefinition> modes;
        for (int i = 0; i < 6; ++i, ++n)
            modes.push_back(Fixture::sized(n));
        files.push_back(home.path() / ("scenes-" + std::to_string(f) + ".json"));
        const std::string bytes = Fixture::document(modes);
        ASSERT_LT(bytes.size(), 1u << 20);  // what the old import limit let through
        ASSERT_TRUE(writeFileAtomically(files.back(), bytes).ok);
    }
    start();
    openManager();
    for (const auto& file : files)
        import(file, 6);
    EXPECT_TRUE(app->waitFor(test::named(QStringLiteral("已启用 21/21")))) << why();
    quit();
    // On disk: more than the old read limit, and every mode.
    EXPECT_GT(fs::file_size(document()), 4u << 20);
    EXPECT_EQ(modesOnDisk(), 21u);

    // The next start shows them all, and its next change keeps them all.
    start();
    openManager();
    EXPECT_TRUE(app->waitFor(test::named(QStringLiteral("已启用 21/21")))) << why();
    EXPECT_TRUE(app->all(test::nameStarts(QStringLiteral("无法"))).empty()) << why();
    addMode();
    EXPECT_TRUE(app->waitFor(test::named(QStringLiteral("已启用 22/22")))) << why();
    quit();
    EXPECT_EQ(modesOnDisk(), 22u);
}

constexpr const char* kAsUser = "KH_SCENE_APP_TEST_AS_USER";

TEST_F(SceneStoreAppTest, ADocumentWithoutPermissionIsLeftAsItIsAndTheManagerSaysWhy) {
    if (::geteuid() == 0) {
        // Root reads every file: this test runs again, desktop and application included, as uid
        // 65534 in a HOME of its own, from copies that user can read.
        ASSERT_TRUE(qEnvironmentVariableIsEmpty(kAsUser));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        test::ReadableCopies copies;
        const auto path = [](const fs::path& p) { return QString::fromStdString(p.string()); };
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kAsUser), QStringLiteral("1"));
        env.insert(QStringLiteral("KH_TEST_APPLICATION"), path(test::applicationCopy(copies)));
        env.insert(QStringLiteral("KH_TEST_ATSPI_TREE"),
                   path(copies.add(fs::path(KH_SOURCE_DIR) / "tests/support/atspi_tree.py")));
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(path(copies.folder()));
        child.start(
            QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
             QStringLiteral("--clear-groups"), QStringLiteral("--"),
             path(copies.add(QCoreApplication::applicationFilePath().toStdString())),
             QStringLiteral("--gtest_filter=%1.%2")
                 .arg(QString::fromLatin1(info->test_suite_name()), QString::fromLatin1(info->name()))});
        ASSERT_TRUE(child.waitForFinished(420000)) << child.readAll().toStdString();
        const std::string said = child.readAll().toStdString();
        EXPECT_EQ(child.exitCode(), 0) << said;
        EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;  // ran, not skipped
        return;
    }
    if (!qEnvironmentVariableIsEmpty(kAsUser)) {
        ASSERT_EQ(::geteuid(), 65534u);  // root's child run
    }
    // Three modes of the user's besides the two built-in ones: five, where the defaults are three.
    const std::string mine =
        Fixture::document(SceneModeStore::sanitized({Fixture::custom(Fixture::uuid(1), "Mine", 0),
                                                     Fixture::custom(Fixture::uuid(2), "Also mine", 1),
                                                     Fixture::custom(Fixture::uuid(3), "Mine too", 2)}),
                          1, false);
    ASSERT_TRUE(writeFileAtomically(document(), mine).ok);
    ASSERT_EQ(::chmod(document().c_str(), 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(document().c_str(), &before), 0);

    start();
    openManager();
    const QString notice =
        QStringLiteral("无法读取情景模式文件 ") + QString::fromStdString(document().string());
    const auto line = app->waitFor(test::nameStarts(notice));
    EXPECT_TRUE(line) << why();
    if (line) {
        EXPECT_TRUE(
            line->name.contains(QStringLiteral("文件保持原样，在它能被读取之前，对情景模式的更改不会保存。")))
            << line->name.toStdString();
    }
    // A change: the defaults shown and a new mode.
    addMode();
    EXPECT_TRUE(app->waitFor(test::named(QStringLiteral("已启用 4/4")))) << why();
    quit();

    struct stat after {};
    ASSERT_EQ(::stat(document().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mode & 07777, 0u);
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(document().parent_path()))
        entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"scene-modes.json"});
    ASSERT_EQ(::chmod(document().c_str(), 0600), 0);
    EXPECT_EQ(readWholeFile(document()).value_or(""), mine);

    // The permission back: the user's modes return, and the line is gone.
    start();
    openManager();
    EXPECT_TRUE(app->waitFor(test::named(QStringLiteral("已启用 5/5")))) << why();
    EXPECT_TRUE(app->all(test::nameStarts(QStringLiteral("无法读取"))).empty()) << why();
}

}  // namespace
}  // namespace kh
