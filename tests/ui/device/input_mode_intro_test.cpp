// The input-mode introduction over the real pass-through installer in a temporary HOME: a status
// per shell start-up fixture, the 2 s acknowledgement of the re-check on the fake clock, and a
// failing install script whose long output lands in the log box.

#include <gtest/gtest.h>
#include <QProcess>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "base/settings.h"
#include "base/text_utf8.h"
#include "routing/moorpty_alias_installer.h"
#include "support/temp_home.h"
#include "ui/device/input_mode_intro_model.h"
#include "ui/kit/theme.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates missing parent directories and replaces an existing file. Binary mode keeps the bytes as
// given, which the invalid UTF-8 fixture needs. The stream is a temporary, so the file is flushed
// and closed when the statement ends and a following check reads the full text.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own temporary tree with a bundled script, an install script that succeeds
// without doing anything, and a home directory path. The tests create the home directory
// themselves and then shape its contents to produce the status they want.
class InputModeIntroTest : public ::testing::Test {
protected:
    InputModeIntroTest() {
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", std::string("zh-Hans"));
        write(resources / "moorpty.py", "#!/usr/bin/env python3\nprint('moorpty 2')\n");
        write(resources / "install-moorpty.sh", "exit 0\n");
    }
    ~InputModeIntroTest() override { SettingsStore::setStandard(nullptr); }

    // Lies inside the temporary directory, so the start-up files of the person running the tests
    // are not touched.
    fs::path home() const { return dir.path() / "home"; }
    // The default text equals the bundled moorpty.py written by the constructor, so the wrapper
    // counts as current. Any other text makes it outdated; change the two strings together.
    void installWrapper(const std::string& text = "#!/usr/bin/env python3\nprint('moorpty 2')\n") {
        write(home() / ".moorpty/bin/moorpty", text);
    }
    // Replaces the whole .zshrc. Each alias line stands directly under its marker, after an
    // ordinary line of the user's own, so a test can break one alias and leave the other intact.
    void writeRc(const std::string& claudeLine, const std::string& codexLine) {
        write(home() / ".zshrc", "export PATH=$HOME/bin:$PATH\n" +
                                     std::string(MoorptyAliasInstaller::kClaudeMarker) + "\n" + claudeLine +
                                     "\n" + std::string(MoorptyAliasInstaller::kCodexMarker) + "\n" +
                                     codexLine + "\n");
    }

    test::TempDir dir;
    // Initialised from dir, so it must stay declared after it: members are initialised in
    // declaration order.
    fs::path resources = dir.path() / "resources";
    SettingsStore settings{fs::path{}};
    FakeClock clock;
};

TEST_F(InputModeIntroTest, EveryStatusHasItsLineSymbolAndButton) {
    fs::create_directories(home());
    MoorptyAliasInstaller installer(home(), resources);
    InputModeIntroModel model(&installer, clock);
    EXPECT_EQ(model.statusLayout(), 1);  // unknown until the first check
    EXPECT_EQ(model.statusText(), "正在检测直通注入环境…");

    struct Case {
        const char* name;
        std::function<void()> setUp;
        int layout;
        const char* symbol;
        const char* button;
    };
    // Taken from the installer, so the lines written to .zshrc are the very ones it looks for.
    const std::string claude = installer.expectedAliasLine(), codex = installer.expectedCodexAliasLine();
    // The rows build on each other and their order matters. The wrapper is added, then a .zshrc
    // with a wrong claude line, then the right line; next the wrapper becomes outdated and is
    // removed while the markers stay; last, .zshrc receives bytes that are not valid UTF-8.
    const Case cases[] = {
        {"notInstalled", [] {}, 3, "exclamationmark.triangle.fill", "一键安装 moorpty alias"},
        {"partialFileOnly", [&] { installWrapper(); }, 3, "wrench.fill", "修复安装"},
        {"aliasLineBroken", [&] { writeRc("alias claude='/old/moorpty claude'", codex); }, 3, "wrench.fill",
         "修复安装"},
        {"installed", [&] { writeRc(claude, codex); }, 2, "checkmark.circle.fill", "重新检测"},
        {"versionOutdated", [&] { installWrapper("print('moorpty 1')\n"); }, 4,
         "arrow.triangle.2.circlepath.circle.fill", "更新组件"},
        {"partialMarkerOnly", [&] { fs::remove(home() / ".moorpty/bin/moorpty"); }, 3, "wrench.fill",
         "重新安装"},
        {"detectionError", [&] { write(home() / ".zshrc", "alias x='\xff\xfe'\n"); }, 5, "xmark.circle.fill",
         "重试检测"},
    };
    for (const Case& c : cases) {
        c.setUp();
        model.appear();  // the status block came on screen: a fresh check
        EXPECT_EQ(model.statusLayout(), c.layout) << c.name;
        EXPECT_EQ(model.statusSymbol().toStdString(), c.symbol) << c.name;
        EXPECT_EQ(model.buttonLabel().toStdString(), c.button) << c.name;
        // Only the first row, with nothing installed, carries a note; for the others it must be
        // empty.
        EXPECT_EQ(model.note().isEmpty(), std::string(c.name) != "notInstalled") << c.name;
    }
    // The error's message is shown as the installer worded it.
    EXPECT_EQ(model.statusText().toStdString(), installer.status().message);
    // The model still holds the state of the last row here, the detection error.
    EXPECT_EQ(model.statusColor(), Theme::instance().red());
}

TEST_F(InputModeIntroTest, TheInstalledAliasWorksInZshAndTheRecheckIsAcknowledgedForTwoSeconds) {
    fs::create_directories(home());
    MoorptyAliasInstaller installer(home(), resources);
    installWrapper();
    writeRc(installer.expectedAliasLine(), installer.expectedCodexAliasLine());
    InputModeIntroModel model(&installer, clock);
    model.appear();
    ASSERT_EQ(installer.status().kind, MoorptyAliasInstaller::StatusKind::installed);

    // A real zsh reading the start-up file finds the alias pointing at the wrapper.
    QProcess zsh;
    // A newly constructed QProcessEnvironment is empty, so the shell sees only the two variables
    // set here and "~" resolves to the temporary home.
    QProcessEnvironment env;
    env.insert("HOME", QString::fromStdString(home().string()));
    env.insert("PATH", "/usr/bin:/bin");
    zsh.setProcessEnvironment(env);
    // A shell started with -c is not interactive and does not read .zshrc by itself, hence the
    // explicit source. "alias claude" then prints the definition.
    zsh.start("zsh", {"-c", "source ~/.zshrc; alias claude"});
    if (!zsh.waitForStarted(5000)) GTEST_SKIP() << "zsh is missing";
    ASSERT_TRUE(zsh.waitForFinished(10000));
    EXPECT_NE(QString::fromUtf8(zsh.readAllStandardOutput()).indexOf(".moorpty/bin/moorpty"), -1);

    // Starts the acknowledgement at time 0. It holds at 1999 ms and ends at 2000 ms. Had the press
    // at 1000 ms restarted it, it would have lasted until 3000 ms.
    model.press();
    EXPECT_EQ(model.buttonLabel(), "已检测");
    clock.advance(1000ms);
    model.press();  // a second press does not lengthen the first one's acknowledgement
    clock.advance(999ms);
    EXPECT_EQ(model.buttonLabel(), "已检测");
    clock.advance(1ms);
    EXPECT_EQ(model.buttonLabel(), "重新检测");
    // Reaches 3000 ms, where a timer started by the second press would fire; the label must not
    // change again.
    clock.advance(1000ms);
    EXPECT_EQ(model.buttonLabel(), "重新检测");
}

TEST_F(InputModeIntroTest, AFailingInstallShowsItsErrorAndTheTailOfItsOutput) {
    fs::create_directories(home());
    // More than 4 KiB of output in three-byte characters, so the last 4096 bytes start inside one.
    write(resources / "install-moorpty.sh",
          "for i in $(seq 1 700); do printf '日志'; done\nprintf '\\nlast line of the install\\n'\nexit 3\n");
    MoorptyAliasInstaller installer(home(), resources);
    InputModeIntroModel model(&installer, clock);
    model.appear();
    // Confirms that nothing is installed, so the press below starts an installation and not a
    // re-check.
    ASSERT_EQ(model.buttonLabel(), "一键安装 moorpty alias");
    model.press();
    // Checked before the event loop runs again, while the install script is still under way.
    EXPECT_EQ(model.statusLayout(), 0);  // the installing row replaces the status
    EXPECT_EQ(model.statusText(), "正在安装直通注入环境…");
    EXPECT_TRUE(model.errorText().isEmpty());
    // The script is a real process, so this waits in real time, up to 30 s, and runs the event
    // loop; the fake clock plays no part.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !installer.isInstalling(); }, 30000));
    // The script's exit code, 3, must appear in the error text.
    EXPECT_NE(model.errorText().indexOf(QStringLiteral("3")), -1) << model.errorText().toStdString();
    const std::string log = model.logText().toStdString();
    EXPECT_TRUE(utf8::isValid(log));
    EXPECT_LE(log.size(), MoorptyAliasInstaller::kLogTailBytes);
    // The script prints 700 × 6 = 4200 bytes and a 26-byte ending, 4226 in all. The last 4096
    // start at byte 130, one byte into a three-byte character, so two bytes are dropped and 4094
    // remain. Cutting to a character boundary never costs more than two bytes here.
    EXPECT_GE(log.size(), MoorptyAliasInstaller::kLogTailBytes - 2);
    EXPECT_TRUE(log.ends_with("last line of the install\n"));
    EXPECT_EQ(model.statusLayout(), 3);  // the status after the attempt
}

TEST_F(InputModeIntroTest, ALogIsShownOnlyWithAnError) {
    fs::create_directories(home());
    write(resources / "install-moorpty.sh", "echo installed fine\nexit 0\n");
    MoorptyAliasInstaller installer(home(), resources);
    InputModeIntroModel model(&installer, clock);
    model.appear();
    model.press();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !installer.isInstalling(); }, 30000));
    // The installer did keep the log of the successful run, so the empty logText() below shows
    // that the model holds it back, not that there was none.
    ASSERT_TRUE(installer.lastInstallLog());
    EXPECT_TRUE(model.errorText().isEmpty());
    EXPECT_TRUE(model.logText().isEmpty());
}

}  // namespace
}  // namespace kh
