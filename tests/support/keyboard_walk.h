#pragma once
// The window by keys only, as a screen-reader user meets it: the screen reader's switch on the
// desktop's accessibility bus, the focused object read through AT-SPI, keys pressed until the focus
// moves or reaches an object.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>
#include <QTest>

#include <optional>

#include "support/desktop_app.h"

namespace kh::test {

// org.a11y.Status.ScreenReaderEnabled on the desktop's accessibility bus launcher, as a running
// screen reader sets it (Qt shows its objects only while it or IsEnabled is on).
inline bool setScreenReader(const DesktopSession& desktop, bool on) {
    const QString name = QStringLiteral("kh-desktop-screen-reader");
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(desktop.busAddress()), name);
    QDBusMessage set = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("ScreenReaderEnabled")
        << QVariant::fromValue(QDBusVariant(on));
    const QDBusMessage reply = bus.call(set, QDBus::Block, 5000);
    QDBusConnection::disconnectFromBus(name);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The object that has the keyboard focus now.
inline std::optional<ShownObject> focused(const DesktopApp& app) {
    std::optional<ShownObject> found;
    for (const ShownObject& o : app.shown())
        if (o.has(QStringLiteral("focused")) && o.role != QLatin1String("frame")) found = o;
    return found;
}

inline bool sameObject(const std::optional<ShownObject>& a, const std::optional<ShownObject>& b) {
    if (!a || !b) return !a && !b;
    return a->role == b->role && a->name == b->name && a->x == b->x && a->y == b->y;
}

// Presses `keys` and waits until the focus has moved (or a moment has passed: a key may leave it
// where it is); the focused object after it.
inline std::optional<ShownObject> pressMoving(const DesktopApp& app, const QString& keys) {
    const std::optional<ShownObject> before = focused(app);
    app.key(keys);
    std::optional<ShownObject> after;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            after = focused(app);
            return after && !sameObject(after, before);
        },
        2000));
    return after;
}

// Presses `key` (Tab) until the focused object passes `test` (at most `limit` presses); the roles
// and names the focus went through on the way land in `walk`.
inline std::optional<ShownObject> tabTo(const DesktopApp& app, const ObjectTest& test,
                                        QStringList* walk = nullptr, int limit = 40,
                                        const QString& key = QStringLiteral("Tab")) {
    for (int i = 0; i < limit; ++i) {
        const std::optional<ShownObject> now = pressMoving(app, key);
        if (walk) *walk << (now ? now->role + QLatin1Char(':') + now->name : QStringLiteral("(none)"));
        if (now && test(*now)) return now;
    }
    return std::nullopt;
}

}  // namespace kh::test
