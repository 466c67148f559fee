// The failure panel as a real window on a private X display with openbox, next to a Qt field in
// another process: shown over the window below the field, it leaves that window active, the keys
// typed go on into the field, and a click on the panel reaches the button under it.

#include "ui/assist/failure_panel_window.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>

#include "base/clock.h"
#include "support/xvfb_test_main.h"
#include "ui/kit/ui_kit.h"

kh::test::XvfbDisplay* gDisplay = nullptr;

namespace kh {
namespace {

QString xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// One answer of the field window to a question on its standard input.
QString ask(QProcess& window, const QString& question) {
    window.readAllStandardOutput();
    window.write((question + QLatin1Char('\n')).toUtf8());
    const QString prefix = question.chopped(1) + QLatin1Char(':');
    QString answer;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            window.waitForReadyRead(20);
            while (window.canReadLine()) {
                const QString line = QString::fromUtf8(window.readLine()).trimmed();
                if (line.startsWith(prefix)) {
                    answer = line.mid(prefix.size());
                    return true;
                }
            }
            return false;
        },
        10000));
    return answer;
}

TEST(FailurePanelOnDisplayTest, ThePanelTakesNeitherTheFocusNorAClick) {
    if (!gDisplay) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(gDisplay->ok()) << gDisplay->error();
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed";

    QProcess field;
    field.start(QStringLiteral(KH_FIELD_WINDOW), {QStringLiteral("Hello wide world"), QStringLiteral("6"),
                                                  QStringLiteral("10"), QStringLiteral("plain")});
    ASSERT_TRUE(field.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            field.waitForReadyRead(20);
            return field.canReadLine() && field.readLine().startsWith("ready");
        },
        15000))
        << field.readAllStandardError().toStdString();
    const QString fieldWindow =
        xdotool({"search", "--onlyvisible", "--name", "^kh-atspi-qt$"}).section('\n', 0, 0);
    ASSERT_FALSE(fieldWindow.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return xdotool({"getactivewindow"}) == fieldWindow; }, 10000));

    const QStringList f = ask(field, QStringLiteral("frame?")).split(QLatin1Char(' '));
    ASSERT_EQ(f.size(), 4);
    const ScreenRect rect{f[0].toDouble(), f[1].toDouble(), f[2].toDouble(), f[3].toDouble()};

    FakeClock clock;  // the panel stays until the test is done
    FailurePanelWindow panel(clock, [](QQmlEngine& e) { installViewKit(e); });
    ASSERT_TRUE(panel.loaded());
    panel.show("输入焦点已变化，本次处理已取消", rect);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.window()));
    const QRectF frame = panel.model().frame();
    EXPECT_EQ(frame.y(), rect.y + rect.height + 8);
    EXPECT_EQ(panel.window()->geometry(), frame.toRect());
    QTest::qWait(500);  // give the window manager its chance to move the focus

    EXPECT_EQ(xdotool({"getactivewindow"}), fieldWindow) << "the panel took the focus";
    EXPECT_FALSE(panel.window()->isActive());
    xdotool({"type", "--delay", "30", "narrow"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return ask(field, "text?") == "Hello narrow world"; }, 10000))
        << ask(field, "text?").toStdString();

    // The panel lies over the button below the field: the click goes through to it.
    const QPoint centre = frame.center().toPoint();
    xdotool({"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y())});
    xdotool({"click", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return ask(field, "clicks?") == "1"; }, 10000))
        << "the click stayed on the panel";
    EXPECT_EQ(xdotool({"getactivewindow"}), fieldWindow);

    clock.advance(FailurePanelModel::kShownFor);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.window()->isVisible(); }, 5000));

    field.write("quit\n");
    if (!field.waitForFinished(5000)) field.kill();
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::runTestsOnPrivateDisplay(argc, argv, gDisplay);
}
