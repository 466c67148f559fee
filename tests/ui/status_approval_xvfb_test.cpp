// The approval click-through as a user does it: the application binary (its own HOME) on a private
// Xvfb display with openbox; a Claude Code stand-in runs in a tmux pane and calls the real hook
// script as Claude Code does (through a shell), so the session gets a card and its held
// PermissionRequest the approval box. xdotool clicks the box's Allow: the hook script prints the
// allow verdict. Then the card's open-window button makes that tmux pane the active one.
// The buttons are found on a screenshot of the window (xwd): the deny mark is the only red on the
// tab's right half, allow sits left of it, and the card's header row carries the orange waiting dot.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <optional>

#include "support/wait_until.h"
#include "support/xvfb_display.h"

namespace kh {
namespace {

const QString kShots = QStringLiteral(KH_BINARY_DIR "/status-shots");

QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
            QByteArray* raw = nullptr) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(20000);
    const QByteArray out = p.readAllStandardOutput();
    if (raw) *raw = out;
    return QString::fromUtf8(out).trimmed();
}

quint32 be32(const QByteArray& d, int at) {
    const auto* b = reinterpret_cast<const unsigned char*>(d.constData() + at);
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3];
}

// An X window dump (xwd, TrueColor, 32 bits a pixel) as an image.
QImage fromXwd(const QByteArray& d) {
    if (d.size() < 100) return {};
    const quint32 headerSize = be32(d, 0), format = be32(d, 8), width = be32(d, 16), height = be32(d, 20),
                  byteOrder = be32(d, 28), bitsPerPixel = be32(d, 44), bytesPerLine = be32(d, 48),
                  redMask = be32(d, 56), greenMask = be32(d, 60), blueMask = be32(d, 64),
                  colours = be32(d, 76);
    if (format != 2 || bitsPerPixel != 32 || width == 0 || height == 0) return {};
    const qsizetype start = qsizetype(headerSize) + qsizetype(colours) * 12;
    if (d.size() < start + qsizetype(bytesPerLine) * height) return {};
    const auto shift = [](quint32 mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    };
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y)
        for (quint32 x = 0; x < width; ++x) {
            const auto* b =
                reinterpret_cast<const unsigned char*>(d.constData() + start + y * bytesPerLine + x * 4);
            const quint32 v = byteOrder == 0
                                  ? (quint32(b[3]) << 24 | quint32(b[2]) << 16 | quint32(b[1]) << 8 | b[0])
                                  : (quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3]);
            image.setPixel(
                int(x), int(y),
                qRgb(int((v & redMask) >> shift(redMask)), int((v & greenMask) >> shift(greenMask)),
                     int((v & blueMask) >> shift(blueMask))));
        }
    return image;
}

// The bounding box of the pixels `match` picks inside `area`.
QRect boxOf(const QImage& image, const QRect& area, const std::function<bool(QColor)>& match) {
    QRect box;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
            if (match(QColor(image.pixel(x, y)))) box |= QRect(x, y, 1, 1);
    return box;
}
bool red(QColor c) {  // also the deny mark's thin, smoothed strokes over its pink circle
    return c.red() >= 0xE0 && c.red() - c.green() >= 0x60 && c.red() - c.blue() >= 0x60 &&
           std::abs(c.green() - c.blue()) <= 0x20;
}
bool orange(QColor c) {
    return c.red() >= 0xE0 && c.green() >= 0x80 && c.green() <= 0xAA && c.blue() <= 0x30;
}

class ApprovalRun {
public:
    ApprovalRun(const test::XvfbDisplay& x) {
        env_ = QProcessEnvironment::systemEnvironment();
        env_.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env_.remove(QStringLiteral("TMUX"));
        env_.remove(QStringLiteral("TMUX_PANE"));
        const QString home = home_.path();
        env_.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x.display()));
        env_.insert(QStringLiteral("HOME"), home);
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env_.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env_.insert(QStringLiteral("KESTRELIA_HOOK_SOCKET"), socket());
        env_.insert(QStringLiteral("TMUX_TMPDIR"), home + QStringLiteral("/tmux"));
        QDir().mkpath(home + QStringLiteral("/tmux"));
        QDir().mkpath(home + QStringLiteral("/.config/KestreliaHost"));
        QDir().mkpath(home + QStringLiteral("/.local/bin"));
        QDir().mkpath(home + QStringLiteral("/project"));
        QFile settings(home + QStringLiteral("/.config/KestreliaHost/settings.json"));
        if (settings.open(QIODevice::WriteOnly)) settings.write(R"({"hasCompletedFirstRunSetup": true})");
        // Claude Code counts as installed with its launcher in ~/.local/bin.
        QFile claude(home + QStringLiteral("/.local/bin/claude"));
        if (claude.open(QIODevice::WriteOnly)) claude.write("#!/bin/sh\nexit 0\n");
        claude.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ~ApprovalRun() {
        tmux({"kill-server"});
        app_.kill();
        app_.waitForFinished(5000);
    }
    QString home() const { return home_.path(); }
    QString socket() const { return home_.path() + QStringLiteral("/hook.sock"); }
    const QProcessEnvironment& env() const { return env_; }
    QString tmux(const QStringList& args) const { return run(QStringLiteral("tmux"), args, env_); }
    QString xdotool(const QStringList& args) const { return run(QStringLiteral("xdotool"), args, env_); }

    void startApp() {
        app_.setProcessEnvironment(env_);
        app_.setProcessChannelMode(QProcess::MergedChannels);
        app_.start(QStringLiteral(KH_BINARY_DIR "/src/app/kestreliahost"),
                   {QStringLiteral("--ui-test-tab=status")});
    }
    QString output() { return QString::fromUtf8(app_.readAll()); }

    QString window() const {
        QString id;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                id = xdotool({"search", "--onlyvisible", "--class", "kestreliahost"}).section('\n', 0, 0);
                return !id.isEmpty();
            },
            90000));
        return id;
    }
    int width(const QString& id) const {
        for (const QString& line : xdotool({"getwindowgeometry", "--shell", id}).split('\n'))
            if (line.startsWith(QLatin1String("WIDTH="))) return line.mid(6).toInt();
        return 0;
    }
    QImage shot(const QString& id) const {
        QByteArray raw;
        run(QStringLiteral("xwd"), {"-silent", "-id", id}, env_, &raw);
        return fromXwd(raw);
    }
    void click(const QString& id, QPoint at) const {
        xdotool(
            {"mousemove", "--window", id, QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }

private:
    QTemporaryDir home_;
    QProcessEnvironment env_;
    QProcess app_;
};

// The stand-in agent: runs the hook script through a shell for each event, as Claude Code does;
// the held request's output goes to a file; then it waits like an agent at its prompt.
const char* kAgent = R"(import json, os, subprocess, sys, time
hook, out = sys.argv[1], sys.argv[2]
base = {"session_id": "e2e-7f3a-session", "cwd": os.getcwd()}
def send(extra, target=os.devnull):
    subprocess.run(["sh", "-c", 'python3 "$0" > "$1"', hook, target],
                   input=json.dumps(dict(base, **extra)).encode())
send({"hook_event_name": "SessionStart"})
send({"hook_event_name": "UserPromptSubmit", "prompt": "push the branch"})
send({"hook_event_name": "PermissionRequest", "tool_name": "Bash",
      "tool_input": {"command": "git push origin main"}, "tool_use_id": "toolu_e2e_1"}, out + ".part")
os.rename(out + ".part", out)
while True:
    time.sleep(60)
)";

TEST(StatusApprovalXvfbTest, AllowOnTheCardAnswersTheHookAndOpenWindowSelectsThePane) {
    if (!test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    for (const char* tool : {"xdotool", "tmux", "xwd", "python3"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << "no " << tool;
    test::XvfbDisplay::Options options;
    options.screen = "1280x1400x24";
    test::XvfbDisplay x(options);
    ASSERT_TRUE(x.ok()) << x.error();
    QDir().mkpath(kShots);
    ApprovalRun r(x);

    // The terminal: a tmux session whose current window is another one than the agent's.
    ASSERT_TRUE(
        r.tmux({"new-session", "-d", "-s", "work", "-x", "120", "-y", "30", "-n", "shell"}).isEmpty());
    r.startApp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(r.socket()).exists(); }, 90000))
        << "the application listens on the hook socket\n"
        << r.output().toStdString();
    QFile agent(r.home() + QStringLiteral("/agent.py"));
    ASSERT_TRUE(agent.open(QIODevice::WriteOnly));
    agent.write(kAgent);
    agent.close();
    const QString verdict = r.home() + QStringLiteral("/verdict.json");
    const QString pane = r.tmux(
        {"new-window", "-d", "-t", "work", "-n", "agent", "-P", "-F", "#{pane_id}", "-c",
         r.home() + QStringLiteral("/project"), "-e", QStringLiteral("KESTRELIA_HOOK_SOCKET=") + r.socket(),
         QStringLiteral("python3 %1 %2 %3").arg(agent.fileName(), QStringLiteral(KH_HOOK_SCRIPT), verdict)});
    ASSERT_TRUE(pane.startsWith('%')) << pane.toStdString();
    ASSERT_NE(r.tmux({"display-message", "-p", "-t", "work", "#{pane_id}"}), pane);

    const QString id = r.window();
    ASSERT_FALSE(id.isEmpty()) << r.output().toStdString();
    // Without Accessibility on this display the repair screen comes first: "稍后处理" at its
    // bottom left hands the window to the main content. A click that comes before the screen
    // takes input (a slow start) is lost: click again until the window has changed.
    int width = 0;
    static_cast<void>(test::actUntil(
        [&] {
            if (r.width(id) == 960) r.click(id, {60, 595});
        },
        [&] { return (width = r.width(id)) == 370; }, std::chrono::seconds(120)));
    ASSERT_EQ(width, 370) << r.output().toStdString();
    r.xdotool({"windowsize", id, "370", "1300"});

    // The card with its approval box: the deny mark is the one red thing on the tab.
    QImage image;
    QRect deny;
    const bool shown = QTest::qWaitFor(
        [&] {
            image = r.shot(id);
            deny = boxOf(image, QRect(image.width() / 2, 0, image.width() / 2, image.height()), red);
            return deny.isValid() && deny.width() <= 16 && deny.height() <= 16;
        },
        90000);
    image.save(kShots + QStringLiteral("/xvfb-approval-box.png"));
    ASSERT_TRUE(shown) << "no approval box on screen; see xvfb-approval-box.png\n"
                       << r.output().toStdString();
    // The waiting dot and text of the card's header row: the orange above the box.
    const QRect waiting = boxOf(image, QRect(0, deny.top() - 160, image.width(), 150), orange);
    ASSERT_TRUE(waiting.isValid()) << "no waiting state in the card's header row";
    const QRect headerRow = boxOf(image, QRect(0, waiting.top(), image.width(), 16), orange);
    // The open-window button sits left of the deny mark's column, on the header row: found from
    // where the deny mark was last seen, as the tab may still move while it settles.
    const int headerAbove = deny.center().y() - headerRow.center().y();
    const auto openWindowOf = [&] { return QPoint(deny.center().x() - 12, deny.center().y() - headerAbove); };
    const QRect right(image.width() / 2, 0, image.width() / 2, image.height());

    EXPECT_FALSE(QFile::exists(verdict)) << "the hook waits for an answer";
    // On a slow machine the tab may still be settling when the click comes, and the box moves
    // from under it: while no answer came, a box seen elsewhere is clicked where it is now.
    const auto allowOf = [](const QRect& box) { return QPoint(box.center().x() - 28, box.center().y()); };
    r.click(id, allowOf(deny));
    const auto clickIfMoved = [&] {
        const QRect again = boxOf(r.shot(id), right, red);
        if (again.isValid() && again != deny) {
            deny = again;
            r.click(id, allowOf(deny));
        }
    };
    const bool answered = test::actUntil(
        clickIfMoved, [&] { return QFile::exists(verdict); }, std::chrono::seconds(120));
    if (!answered) r.shot(id).save(kShots + QStringLiteral("/xvfb-no-answer.png"));
    ASSERT_TRUE(answered) << "the hook got no answer; see xvfb-no-answer.png\n" << r.output().toStdString();
    QFile out(verdict);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        out.readAll(),
        QByteArray(
            R"({"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision": {"behavior": "allow"}}})"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxOf(r.shot(id), right, red).isValid(); }, 30000))
        << "the approval box goes away";

    r.click(id, openWindowOf());
    const bool selected = QTest::qWaitFor(
        [&] {
            return r.tmux({"display-message", "-p", "-t", "work", "#{pane_id}"}) == pane;
        },
        30000);
    r.shot(id).save(kShots + QStringLiteral("/xvfb-after-open.png"));
    EXPECT_TRUE(selected) << "the agent's pane is not the active one";
}

}  // namespace
}  // namespace kh
