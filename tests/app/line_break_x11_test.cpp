// A text with a line break routed by the application on an X11 desktop (Xvfb, openbox, a
// temporary HOME, the application wired as its executable wires it, told when to route the text
// into the window in front): in xterm running bash (bracketed paste on) it runs nothing and both
// lines wait on bash's line; in a GTK text view and a Qt text field it arrives with its line
// break. The person's clipboard (an image copied in a Qt window, with every type Qt offers for
// it) and primary selection (HTML with its text) come back with the same types and bytes, and a
// copy the person makes right after the paste stays.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <map>
#include <memory>
#include <string>

#include "support/desktop_app.h"
#include "support/temp_home.h"

namespace kh {
namespace {

const QString kText = QStringLiteral("touch firsthalf\necho 第二行 > secondhalf");

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every type a selection offers ("clipboard" or "primary") with its bytes, read with xclip.
std::map<QString, QByteArray> selectionContent(const test::DesktopSession& desktop,
                                               const QString& selection) {
    const auto read = [&](const QString& type) {
        QProcess p;
        p.setProcessEnvironment(desktop.environment());
        p.start(QStringLiteral("xclip"), {"-o", "-selection", selection, "-t", type});
        static_cast<void>(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000));
        return p.readAllStandardOutput();
    };
    std::map<QString, QByteArray> content;
    for (const QByteArray& type : read(QStringLiteral("TARGETS")).split('\n')) {
        const QString name = QString::fromUtf8(type.trimmed());
        // What every owner answers about itself, not content.
        if (name.isEmpty() || name == "TARGETS" || name == "TIMESTAMP" || name == "MULTIPLE" ||
            name == "SAVE_TARGETS")
            continue;
        content[name] = read(name);
    }
    return content;
}

QString describe(const std::map<QString, QByteArray>& content) {
    QString out;
    for (const auto& [type, bytes] : content)
        out += type + QStringLiteral(" (") + QString::number(bytes.size()) + QStringLiteral(" bytes)\n");
    return out;
}

class LineBreakX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
        for (const char* tool : {"xterm", "xclip"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(desktop.ok()) << desktop.error();
        homePath = QString::fromStdString(home.path().string());
        ASSERT_TRUE(test::writeSettings(homePath, R"({"hasCompletedFirstRunSetup": true,
                                                      "appLanguageOverride": "zh-Hans"})"));
    }
    void TearDown() override {
        app.reset();
        for (auto& p : programs) {
            p->terminate();
            if (!p->waitForFinished(3000)) p->kill();
        }
    }

    QProcess& start(const QString& program, const QStringList& args, const QProcessEnvironment& extra = {}) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = desktop.environment();
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        for (const QString& name : extra.keys())
            env.insert(name, extra.value(name));
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(homePath);
        p->start(program, args);
        programs.push_back(std::move(p));
        return *programs.back();
    }
    QString windowNamed(const QString& name) {
        QString id;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                id = desktop.xdotool({"search", "--onlyvisible", "--name", name})
                         .section('\n', 0, 0)
                         .trimmed();
                return !id.isEmpty();
            },
            30000));
        return id;
    }
    // Starts the application (once a test) and waits until its wiring is done and its window shown.
    void startApp() {
        QProcessEnvironment sockets;
        sockets.insert(QStringLiteral("KESTRELIA_HOOK_SOCKET"), homePath + QStringLiteral("/claude.sock"));
        sockets.insert(QStringLiteral("KESTRELIA_CODEX_SOCKET"), homePath + QStringLiteral("/codex.sock"));
        sockets.insert(QStringLiteral("KESTRELIA_BENCH_SOCKET"), homePath + QStringLiteral("/bench.sock"));
        app = std::make_unique<test::DesktopApp>(desktop, homePath, QStringList{}, sockets,
                                                 QStringLiteral(KH_ROUTE_TEXT_HOST));
        // Two minutes: a loaded machine starts it slowly.
        ASSERT_TRUE(waitForOutput(QStringLiteral("[route-host] ready"), 120000)) << log().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !test::applicationWindows(desktop).isEmpty(); }, 30000));
    }
    // Makes `target` the active window, and once it has stayed so a while (the window manager has
    // done with our own window's start), routes kText into it.
    void routeInto(const QString& target) {
        if (!app) {
            ASSERT_NO_FATAL_FAILURE(startApp());
        }
        int steady = 0;
        const bool active = QTest::qWaitFor(
            [&] {
                if (desktop.xdotool({"getactivewindow"}) == target) return ++steady >= 5;
                steady = 0;
                desktop.xdotool({"windowactivate", "--sync", target});
                return false;
            },
            30000);
        ASSERT_TRUE(active) << "window " << target.toStdString() << " never stayed active";
        const QByteArray line = QByteArray("\"") + kText.toUtf8().replace('\n', "\\n") + "\"\n";
        const QString routed = QStringLiteral("[route-host] routed"),
                      refused = QStringLiteral("[route-host] not");
        const qsizetype before = output.count(routed), refusedBefore = output.count(refused);
        app->process().write(line);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                output += app->output();
                return output.count(routed) > before || output.count(refused) > refusedBefore;
            },
            30000))
            << log().toStdString();
        ASSERT_GT(output.count(routed), before) << log().toStdString();
    }
    bool waitForOutput(const QString& wanted, int ms) {
        return QTest::qWaitFor(
                   [&] {
                       output += app->output();
                       return output.contains(wanted) || app->process().state() == QProcess::NotRunning;
                   },
                   ms) &&
               output.contains(wanted);
    }
    bool ran() const { return QFile::exists(homePath + QStringLiteral("/firsthalf")); }
    QString log() {
        if (app) output += app->output();
        return output + QString::fromUtf8(
                            readFile(homePath + QStringLiteral("/.local/state/KestreliaHost/kestrelia.log")));
    }
    // xterm running bash without start-up files in HOME; its window id once bash shows its prompt
    // (a text typed before readline reads the line would reach bash unbracketed).
    QString startTerminal() {
        const QString prompted = homePath + QStringLiteral("/prompted");
        QProcessEnvironment env;
        env.insert(QStringLiteral("PROMPT_COMMAND"),
                   QStringLiteral("touch '") + prompted + QStringLiteral("'"));
        start(QStringLiteral("xterm"), {"-T", "kh-xterm", "-u8", "-e", "/bin/bash", "--norc", "--noprofile"},
              env);
        const QString id = windowNamed(QStringLiteral("kh-xterm"));
        if (!QTest::qWaitFor([&] { return QFile::exists(prompted); }, 30000)) return {};
        return id;
    }
    // A Qt window that offers `what` (kh_selection_offerer) on the clipboard or the primary selection.
    void offer(const QString& what, bool primary) {
        QStringList args{"--at-once", what};
        if (primary) args.prepend(QStringLiteral("--primary"));
        QProcessEnvironment env;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess& p = start(QStringLiteral(KH_SELECTION_OFFERER), args, env);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (!p.canReadLine()) p.waitForReadyRead(50);
                return p.readAllStandardOutput().contains("offered") || p.state() == QProcess::NotRunning;
            },
            30000));
        ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
    }

    test::DesktopSession desktop;
    test::TempHome home;
    QString homePath, output;
    std::vector<std::unique_ptr<QProcess>> programs;
    std::unique_ptr<test::DesktopApp> app;
};

TEST_F(LineBreakX11Test, BashInXtermRunsNothingAndTheSelectionsComeBack) {
    offer(QStringLiteral("image"), false);
    offer(QStringLiteral("html"), true);
    const auto clipboard = selectionContent(desktop, QStringLiteral("clipboard"));
    const auto primary = selectionContent(desktop, QStringLiteral("primary"));
    ASSERT_TRUE(clipboard.count(QStringLiteral("image/png"))) << describe(clipboard).toStdString();
    ASSERT_TRUE(primary.count(QStringLiteral("text/html"))) << describe(primary).toStdString();

    const QString terminal = startTerminal();
    ASSERT_FALSE(terminal.isEmpty());
    ASSERT_NO_FATAL_FAILURE(routeInto(terminal));
    // What would have run has had time to, and the selections have been given back.
    QTest::qWait(4000);
    EXPECT_FALSE(ran()) << "a line ran before Return was pressed\n" << log().toStdString();
    const auto clipboardAfter = selectionContent(desktop, QStringLiteral("clipboard"));
    const auto primaryAfter = selectionContent(desktop, QStringLiteral("primary"));
    EXPECT_TRUE(clipboardAfter == clipboard) << "before:\n"
                                             << describe(clipboard).toStdString() << "after:\n"
                                             << describe(clipboardAfter).toStdString();
    EXPECT_TRUE(primaryAfter == primary) << "before:\n"
                                         << describe(primary).toStdString() << "after:\n"
                                         << describe(primaryAfter).toStdString();

    // Both lines are on bash's line: Return runs them.
    desktop.xdotool({"windowactivate", "--sync", terminal});
    desktop.xdotool({"keydown", "Return", "sleep", "0.12", "keyup", "Return"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran(); }, 10000)) << "the text never reached bash\n"
                                                               << log().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return readFile(homePath + QStringLiteral("/secondhalf")) == QByteArray("第二行\n"); }, 10000))
        << readFile(homePath + QStringLiteral("/secondhalf")).toStdString() << log().toStdString();
}

TEST_F(LineBreakX11Test, ACopyMadeRightAfterThePasteStays) {
    const QString terminal = startTerminal();
    ASSERT_FALSE(terminal.isEmpty());
    ASSERT_NO_FATAL_FAILURE(routeInto(terminal));
    // Right after the paste (the selections are given back a second after it), the person copies
    // and selects something else.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return log().contains(QStringLiteral("selection-paste chars=")); }, 20000))
        << log().toStdString();
    start(QStringLiteral("/bin/sh"), {"-c",
                                      "printf 'copied since' | xclip -selection clipboard -i; "
                                      "printf 'selected since' | xclip -selection primary -i"});
    QTest::qWait(3000);
    EXPECT_EQ(selectionContent(desktop, QStringLiteral("clipboard"))[QStringLiteral("UTF8_STRING")],
              QByteArray("copied since"));
    EXPECT_EQ(selectionContent(desktop, QStringLiteral("primary"))[QStringLiteral("UTF8_STRING")],
              QByteArray("selected since"));
    EXPECT_FALSE(ran()) << log().toStdString();
}

// Text fields paste the clipboard with the same key: the text arrives with its line break.
TEST_F(LineBreakX11Test, TextFieldsGetTheLineBreak) {
    struct Window {
        const char* name;
        QString program;
        QStringList args;
        QString title;
    };
    const QString out = homePath + QStringLiteral("/typed.txt");
    const Window windows[] = {
        {"gtk",
         QStringLiteral("/usr/bin/python3"),
         {QStringLiteral(KH_SOURCE_DIR "/tests/platform/wayland_text_window.py"), out, "kh-gtk-target"},
         QStringLiteral("kh-gtk-target")},
        {"qt",
         QStringLiteral(KH_QT_TARGET),
         {out, homePath + QStringLiteral("/marker")},
         QStringLiteral("kh-e2e-qt")},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.name);
        QFile::remove(out);
        QProcessEnvironment env;
        env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        start(w.program, w.args, env);
        const QString id = windowNamed(w.title);
        ASSERT_FALSE(id.isEmpty());
        ASSERT_NO_FATAL_FAILURE(routeInto(id));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QString::fromUtf8(readFile(out)) == kText; }, 15000))
            << readFile(out).toStdString() << "\n"
            << log().toStdString();
    }
}

}  // namespace
}  // namespace kh
