#pragma once
// Walking an application's window by keyboard only, as a screen-reader user does: keys pressed with
// xdotool (DesktopApp::key), the object that has the keyboard focus read through AT-SPI after each.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>
#include <QTest>

#include <optional>
#include <vector>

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

// The object that has the keyboard focus now (windows themselves left out); none when nothing has it.
inline std::optional<ShownObject> focusedObject(const DesktopApp& app) {
    std::optional<ShownObject> found;
    for (const ShownObject& o : app.shown())
        if (o.has(QStringLiteral("focused")) && o.role != QLatin1String("frame") &&
            o.role != QLatin1String("dialog") && o.role != QLatin1String("window"))
            found = o;
    return found;
}

// The same object: role, name and place.
inline bool sameObject(const std::optional<ShownObject>& a, const std::optional<ShownObject>& b) {
    if (!a || !b) return !a && !b;
    return a->role == b->role && a->name == b->name && a->x == b->x && a->y == b->y;
}

// Presses `keys` and waits until the focus has moved (or up to `ms`: a key may leave it where it
// is); the focused object after it.
inline std::optional<ShownObject> pressMoving(const DesktopApp& app, const QString& keys, int ms = 2000) {
    const std::optional<ShownObject> before = focusedObject(app);
    app.key(keys);
    std::optional<ShownObject> after;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            after = focusedObject(app);
            return after && !sameObject(after, before);
        },
        ms));
    return after;
}

// Presses `key` until the focused object passes `test`, at most `limit` presses; the names the
// focus went through land in `walk`.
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

// Every object Tab reaches from the focus now until the focus comes back to one already seen (a
// full round), at most `limit` presses; an empty optional in the list where nothing had the focus.
inline std::vector<std::optional<ShownObject>> tabRound(const DesktopApp& app, int limit = 80) {
    std::vector<std::optional<ShownObject>> round;
    for (int i = 0; i < limit; ++i) {
        std::optional<ShownObject> now = pressMoving(app, QStringLiteral("Tab"));
        for (const auto& seen : round)
            if (now && sameObject(seen, now)) return round;
        round.push_back(std::move(now));
    }
    return round;
}

}  // namespace kh::test
