#pragma once
// The application binary as a user runs it on a private desktop: an Xvfb display with openbox, a
// private session bus with the accessibility bus switched on (so the application is trusted and
// shows its objects to screen readers), a temporary HOME with its XDG folders. Tests read what
// the window shows through AT-SPI (tests/support/atspi_tree.py), click the objects they find
// with xdotool and type into them.
//
//   test::DesktopSession desktop;            // display + bus + accessibility bus
//   if (!desktop.ok()) GTEST_SKIP() << desktop.missing();
//   desktop.setAccessibility(false);         // org.a11y.Status.IsEnabled, as a desktop's switch does
//   test::DesktopApp app(desktop, home, {"--ui-test-tab=settings"});
//   auto button = app.waitFor(test::named("下一步"));
//   app.click(*button);
//
// A test that runs itself again as another user (who may not enter the checkout or the build
// tree) names copies of the application's launcher and of atspi_tree.py in the environment
// variables KH_TEST_APPLICATION and KH_TEST_ATSPI_TREE (support/application_copy.h).

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/private_bus.h"
#include "support/xvfb_display.h"

namespace kh::test {

// One object the window shows, as AT-SPI describes it.
struct ShownObject {
    QString role, name, text, states;
    int x = 0, y = 0, width = 0, height = 0;
    bool has(const QString& state) const { return states.split(',').contains(state); }
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};
using ObjectTest = std::function<bool(const ShownObject&)>;

inline ObjectTest named(const QString& name) {
    return [name](const ShownObject& o) { return o.name == name; };
}
inline ObjectTest nameStarts(const QString& prefix) {
    return [prefix](const ShownObject& o) { return o.name.startsWith(prefix); };
}
inline ObjectTest role(const QString& role) {
    return [role](const ShownObject& o) { return o.role == role; };
}

// Runs a program to its end while the event loop keeps turning (in-process servers answer).
inline QString runTurning(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                          int* exitCode = nullptr, int ms = 30000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(10000)) return {};
    static_cast<void>(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, ms));
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(3000);
    }
    if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput());
}

class DesktopSession {
public:
    // `screen`: the display's WxHxDepth (XvfbDisplay's default when empty).
    explicit DesktopSession(const std::string& screen = {}) {
        if (!XvfbDisplay::installed()) {
            missing_ = "Xvfb is not installed";
            return;
        }
        for (const char* tool : {"xdotool", "python3"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                missing_ = std::string(tool) + " is not installed";
                return;
            }
        }
        if (!std::filesystem::exists(kLauncher)) {
            missing_ = "at-spi-bus-launcher is not installed";
            return;
        }
        if (QProcess::execute(
                QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QStringLiteral("import gi; gi.require_version('Atspi', '2.0'); "
                                                      "from gi.repository import Atspi")}) != 0) {
            missing_ = "python3-gi with AT-SPI (gir1.2-atspi-2.0) is not installed";
            return;
        }
        XvfbDisplay::Options options;
        if (!screen.empty()) options.screen = screen;
        x_ = std::make_unique<XvfbDisplay>(options);
        if (!x_->ok()) {
            error_ = x_->error();
            return;
        }
        bus_ = std::make_unique<PrivateBus>();
        if (!bus_->ok()) {
            error_ = "no private session bus";
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        launcher_.setProcessEnvironment(env);
        launcher_.start(QString::fromLatin1(kLauncher), {QStringLiteral("--launch-immediately")});
        const QString name = QStringLiteral("kh-desktop-session");
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), name);
        const bool up = QTest::qWaitFor(
            [&] { return bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value(); },
            10000);
        QDBusConnection::disconnectFromBus(name);
        if (!up) {
            error_ = "the accessibility bus did not start";
            return;
        }
        // What a user's "screen reader on" does: applications started from now on register.
        if (!setAccessibility(true)) error_ = "the accessibility bus did not take IsEnabled";
    }
    ~DesktopSession() {
        if (launcher_.state() != QProcess::NotRunning) {
            launcher_.terminate();
            if (!launcher_.waitForFinished(3000)) launcher_.kill();
        }
    }
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Empty when every tool is here; otherwise why the test is skipped.
    const std::string& missing() const { return missing_; }
    bool ok() const { return missing_.empty() && error_.empty(); }
    const std::string& error() const { return error_; }
    QString display() const { return QString::fromStdString(x_->display()); }
    std::string busAddress() const { return bus_->address(); }

    // The environment of every program on this desktop.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(bus_->address()));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return env;
    }
    QString xdotool(const QStringList& args) const {
        return runTurning(QStringLiteral("xdotool"), args, environment()).trimmed();
    }
    // Switches the desktop's accessibility (org.a11y.Status.IsEnabled on the bus launcher) from
    // outside every application, as the desktop's own settings do; the launcher announces it.
    // (The application still shows its objects to the tests: it runs with the bridge always on.)
    bool setAccessibility(bool on) const {
        const QString name = QStringLiteral("kh-desktop-accessibility");
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), name);
        QDBusMessage set = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
            << QVariant::fromValue(QDBusVariant(on));
        const QDBusMessage reply = bus.call(set, QDBus::Block, 5000);
        QDBusConnection::disconnectFromBus(name);
        return reply.type() == QDBusMessage::ReplyMessage;
    }

private:
    static constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
    std::string missing_;
    std::string error_;
    std::unique_ptr<XvfbDisplay> x_;
    std::unique_ptr<PrivateBus> bus_;
    QProcess launcher_;
};

// Writes `json` as the settings file of the temporary HOME `home`, making its folders; false when
// it cannot. What the application finds at its start.
inline bool writeSettings(const QString& home, const QByteArray& json) {
    const QString folder = home + QStringLiteral("/.config/KestreliaHost");
    if (!QDir().mkpath(folder)) return false;
    QFile file(folder + QStringLiteral("/settings.json"));
    return file.open(QIODevice::WriteOnly) && file.write(json) == json.size();
}

class DesktopApp {
public:
    // `extra` adds to (or replaces in) the desktop's environment: a test's sockets or agents,
    // QT_SCALE_FACTOR. `program`: another program of the application's (the launcher when empty).
    DesktopApp(const DesktopSession& desktop, const QString& home, const QStringList& arguments,
               const QProcessEnvironment& extra = {}, const QString& program = {})
        : desktop_(desktop), home_(home) {
        QProcessEnvironment env = desktop.environment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        for (const QString& name : extra.keys())
            env.insert(name, extra.value(name));
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::MergedChannels);
        app_.start(program.isEmpty()
                       ? fileOr("KH_TEST_APPLICATION", QStringLiteral(KH_BINARY_DIR "/src/app/kestreliahost"))
                       : program,
                   arguments);
    }
    ~DesktopApp() {
        app_.kill();
        app_.waitForFinished(5000);
    }
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    // Everything the application's windows show now (empty while it is not registered).
    std::vector<ShownObject> shown() const {
        std::vector<ShownObject> objects;
        int code = 0;
        const QString out = runTurning(
            QStringLiteral("/usr/bin/python3"),
            {fileOr("KH_TEST_ATSPI_TREE", QStringLiteral(KH_SOURCE_DIR "/tests/support/atspi_tree.py")),
             QStringLiteral("KestreliaHost")},
            desktop_.environment(), &code);
        if (code != 0) return objects;
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split('\t');
            if (f.size() < 8) continue;
            objects.push_back(
                {f[0], f[1], f[2], f[3], f[4].toInt(), f[5].toInt(), f[6].toInt(), f[7].toInt()});
        }
        if (!objects.empty()) registered_ = true;
        return objects;
    }
    // The first shown object passing `test`, waiting up to `ms`; until the application has
    // registered its windows, up to two minutes (a loaded machine or a sanitiser build starts it
    // slowly).
    std::optional<ShownObject> waitFor(const ObjectTest& test, int ms = 30000) const {
        if (!registered_) ms = std::max(ms, 120000);
        std::optional<ShownObject> found;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                for (const ShownObject& o : shown()) {
                    if (test(o)) {
                        found = o;
                        return true;
                    }
                }
                return false;
            },
            ms));
        return found;
    }
    // Every shown object passing `test`, in tree order.
    std::vector<ShownObject> all(const ObjectTest& test) const {
        std::vector<ShownObject> found;
        for (const ShownObject& o : shown())
            if (test(o)) found.push_back(o);
        return found;
    }
    // A text of the current view, one per line (for failure messages).
    QString describe() const {
        QStringList lines;
        for (const ShownObject& o : shown())
            lines << o.role + QStringLiteral(" | ") + o.name + QStringLiteral(" | ") + o.text +
                         QStringLiteral(" | ") + o.states;
        return lines.join('\n');
    }

    void click(const ShownObject& o) const { clickAt(o.centreX(), o.centreY()); }
    void clickAt(int x, int y) const {
        desktop_.xdotool({"mousemove", "--sync", QString::number(x), QString::number(y), "click", "1"});
    }
    // A click as a person makes it: the button held `ms` before it is let go.
    void press(const ShownObject& o, int ms = 120) const {
        desktop_.xdotool({"mousemove", "--sync", QString::number(o.centreX()), QString::number(o.centreY()),
                          "mousedown", "1", "sleep", QString::number(ms / 1000.0), "mouseup", "1"});
    }
    // A key held `ms` before it is let go.
    void hold(const QString& key, int ms = 120) const {
        desktop_.xdotool({"keydown", key, "sleep", QString::number(ms / 1000.0), "keyup", key});
    }
    // Types into the focused object.
    void type(const QString& text) const { desktop_.xdotool({"type", "--delay", "15", text}); }
    void key(const QString& keys) const { desktop_.xdotool({"key", keys}); }

    QProcess& process() { return app_; }
    QString output() { return QString::fromUtf8(app_.readAll()); }
    QString settingsFile() const { return home_ + QStringLiteral("/.config/KestreliaHost/settings.json"); }

private:
    static QString fileOr(const char* variable, const QString& fallback) {
        const QString named = qEnvironmentVariable(variable);
        return named.isEmpty() ? fallback : named;
    }

    const DesktopSession& desktop_;
    QString home_;
    QProcess app_;
    mutable bool registered_ = false;  // shown() has once found the application
};

// One AT-SPI event of the application, as a screen reader receives it (atspi_events.py).
struct ShownEvent {
    QString type, detail, role, name, data;
};

// Listens to the application's AT-SPI events from its construction to its end: what a screen
// reader hears announced (a notification becoming showing), where the focus goes, and any text a
// field hands out (text-changed events carry the inserted text).
class AtspiEvents {
public:
    explicit AtspiEvents(const DesktopSession& desktop) {
        listener_.setProcessEnvironment(desktop.environment());
        listener_.start(
            QStringLiteral("/usr/bin/python3"),
            {fileOr("KH_TEST_ATSPI_EVENTS", QStringLiteral(KH_SOURCE_DIR "/tests/support/atspi_events.py")),
             QStringLiteral("KestreliaHost")});
        ready_ = listener_.waitForStarted(10000) && QTest::qWaitFor([&] { return read(), started_; }, 30000);
    }
    ~AtspiEvents() {
        listener_.terminate();
        if (!listener_.waitForFinished(3000)) listener_.kill();
    }
    AtspiEvents(const AtspiEvents&) = delete;
    AtspiEvents& operator=(const AtspiEvents&) = delete;

    bool ready() const { return ready_; }
    // Every event so far.
    const std::vector<ShownEvent>& events() {
        read();
        return events_;
    }
    // The first event since `from` (an index into events()) passing `test`, waiting up to `ms`.
    std::optional<ShownEvent> waitFor(const std::function<bool(const ShownEvent&)>& test, size_t from = 0,
                                      int ms = 30000) {
        std::optional<ShownEvent> found;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                read();
                for (size_t i = from; i < events_.size(); ++i) {
                    if (test(events_[i])) {
                        found = events_[i];
                        return true;
                    }
                }
                return false;
            },
            ms));
        return found;
    }
    // The events, one per line (for failure messages).
    QString describe() {
        read();
        QStringList lines;
        for (const ShownEvent& e : events_)
            lines << QStringList{e.type, e.detail, e.role, e.name, e.data}.join(QStringLiteral(" | "));
        return lines.join('\n');
    }

private:
    static QString fileOr(const char* variable, const QString& fallback) {
        const QString named = qEnvironmentVariable(variable);
        return named.isEmpty() ? fallback : named;
    }
    void read() {
        pending_ += listener_.readAllStandardOutput();
        int end = 0;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending_.left(end));
            pending_.remove(0, end + 1);
            if (line == QStringLiteral("ready")) {
                started_ = true;
                continue;
            }
            const QStringList f = line.split('\t');
            if (f.size() >= 5) events_.push_back({f[0], f[1], f[2], f[3], f[4]});
        }
    }

    QProcess listener_;
    QByteArray pending_;
    std::vector<ShownEvent> events_;
    bool started_ = false;
    bool ready_ = false;
};

// The frame of the X window `id` (its client area and the decorations the window manager reports in
// _NET_FRAME_EXTENTS), in screen pixels; empty while the window manager has not told them.
inline QRect windowFrame(const DesktopSession& desktop, const QString& id) {
    const auto numbers = [](const QString& line) {
        QList<int> values;
        for (const QString& part : line.section('=', 1).split(',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const int v = part.trimmed().toInt(&ok);
            if (ok) values << v;
        }
        return values;
    };
    const QString info = runTurning(QStringLiteral("xwininfo"), {"-id", id}, desktop.environment());
    const auto field = [&](const char* name) {
        const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)"));
        const auto m = re.match(info);
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    };
    const QList<int> extents = numbers(
        runTurning(QStringLiteral("xprop"), {"-id", id, "_NET_FRAME_EXTENTS"}, desktop.environment()));
    if (extents.size() != 4) return {};
    const QRect client(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                       field("Height"));
    return client.adjusted(-extents[0], -extents[2], extents[1], extents[3]);
}

// The work area the window manager announces (_NET_WORKAREA of the first desktop).
inline QRect workArea(const DesktopSession& desktop) {
    const QString line =
        runTurning(QStringLiteral("xprop"), {"-root", "_NET_WORKAREA"}, desktop.environment()).trimmed();
    QList<int> v;
    for (const QString& part : line.section('=', 1).split(',', Qt::SkipEmptyParts))
        v << part.trimmed().toInt();
    return v.size() >= 4 ? QRect(v[0], v[1], v[2], v[3]) : QRect();
}

// The visible windows of the application, as X window ids.
inline QStringList applicationWindows(const DesktopSession& desktop) {
    return desktop.xdotool({"search", "--onlyvisible", "--class", "kestreliahost"})
        .split('\n', Qt::SkipEmptyParts);
}

}  // namespace kh::test
