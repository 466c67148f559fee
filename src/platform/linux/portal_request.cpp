/*
 * Talks to the desktop portal over D-Bus, where a method call only opens a request and the real
 * result comes later as a Response signal on a request object. A call builds that object's path
 * from a fresh token and the connection's unique name, subscribes to it, then sends the method
 * with the same token. Signal, call error and timeout all end in one completion step that reports
 * a single outcome. A blocking variant runs the same path inside a local event loop.
 */
#include "platform/linux/portal_request.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QRandomGenerator>

namespace kh::portal {

QDBusConnection connectSessionBus(const QString& name) {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) return QDBusConnection::connectToBus(QString::fromUtf8(address), name);
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

QString newToken() {
    // Pads to 16 hex digits, so a random value of 255 gives "kh00000000000000ff".
    return QStringLiteral("kh%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// Predicts the path the portal will use: sender ":1.42" with kind "request" and token "khab" gives
// "/org/freedesktop/portal/desktop/request/1_42/khab".
QString objectPathFor(const QDBusConnection& bus, const char* kind, const QString& token) {
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3").arg(QLatin1String(kind), sender, token);
}

QString sessionHandleFrom(const QVariantMap& results) {
    const QVariant v = results.value(QStringLiteral("session_handle"));
    // The handle may arrive as an object path or as a plain string, so both are accepted; a
    // missing key yields an empty string.
    if (v.canConvert<QDBusObjectPath>() && v.userType() == qMetaTypeId<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path();
    return v.toString();
}

// Blocks the calling thread for up to the limit. A result of 0 covers no connection, an error
// reply and an empty reply alike.
unsigned version(const QDBusConnection& bus, const QString& interface, std::chrono::milliseconds limit) {
    if (!bus.isConnected()) return 0;
    QDBusMessage get = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, static_cast<int>(limit.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
    return reply.arguments().first().value<QDBusVariant>().variant().toUInt();
}

Call::Call(QDBusConnection bus, QString requestPath, std::function<void(Response)> done, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), requestPath_(std::move(requestPath)), done_(std::move(done)) {}

// May run done before returning when the bus is not connected. The context becomes the call's
// parent, so destroying it deletes a pending call.
void Call::start(QDBusConnection bus, const QString& interface, const QString& method, QVariantList args,
                 std::chrono::milliseconds limit, QObject* context, std::function<void(Response)> done) {
    const QString token = newToken();
    auto* call = new Call(bus, objectPathFor(bus, "request", token), std::move(done), context);
    if (!bus.isConnected()) {
        call->finish({Outcome::error, {}, QStringLiteral("no session bus")});
        return;
    }
    // Subscribe before sending, or a quick Response could be emitted before anyone listens.
    bus.connect(QLatin1String(kService), call->requestPath_, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"), call, SLOT(onResponse(uint, QVariantMap)));
    // The last argument is taken as the options map, so callers must put it there; the token is
    // added and the map goes back in the same place.
    QVariantMap options = args.isEmpty() ? QVariantMap() : args.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    args.append(options);
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath), interface, method);
    message.setArguments(args);
    call->timer_.setSingleShot(true);
    QObject::connect(&call->timer_, &QTimer::timeout, call, [call] {
        // Closing the Request also closes a dialog still waiting for the user.
        call->bus_.asyncCall(QDBusMessage::createMethodCall(QLatin1String(kService), call->requestPath_,
                                                            QStringLiteral("org.freedesktop.portal.Request"),
                                                            QStringLiteral("Close")));
        call->finish({Outcome::timedOut, {}, QStringLiteral("no answer in time")});
    });
    call->timer_.start(limit);
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(message, static_cast<int>(limit.count())), call);
    // A successful reply only means the request was accepted, so nothing finishes here and the
    // Response signal or the timer decides.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, call, [call](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError())
            call->finish(
                {Outcome::error, {}, w->error().name() + QStringLiteral(": ") + w->error().message()});
    });
}

// Other events on this thread are still handled while waiting, so callers must tolerate re-entry.
Response Call::wait(QDBusConnection bus, const QString& interface, const QString& method, QVariantList args,
                    std::chrono::milliseconds limit) {
    QEventLoop loop;
    Response answer;
    bool done = false;
    start(bus, interface, method, std::move(args), limit, &loop, [&](Response r) {
        answer = std::move(r);
        done = true;
        loop.quit();
    });
    // If start already finished synchronously, quit came before exec and had no effect, so
    // entering the loop would hang.
    if (!done) loop.exec();
    return answer;
}

void Call::onResponse(uint code, const QVariantMap& results) {
    finish({code == 0 ? Outcome::granted : code == 1 ? Outcome::cancelled : Outcome::failed, results, {}});
}

void Call::finish(Response r) {
    // The first outcome wins; a late signal, error or timeout is ignored.
    if (finished_) return;
    finished_ = true;
    timer_.stop();
    bus_.disconnect(QLatin1String(kService), requestPath_, QStringLiteral("org.freedesktop.portal.Request"),
                    QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    // The callback is moved to a local and deletion is deferred, so both stay valid while it runs.
    auto done = std::move(done_);
    deleteLater();
    if (done) done(std::move(r));
}

}  // namespace kh::portal
