#pragma once
// Calls to the XDG desktop portal (org.freedesktop.portal.Desktop on the session bus). Most of its
// methods answer through a Request object: the reply names it, and its Response signal carries
// the outcome later (after a dialog, perhaps). The Request's path is known beforehand from the
// handle token, so the signal is subscribed before the call and no answer can be missed.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <functional>

namespace kh::portal {

inline constexpr const char* kService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";

enum class Outcome { granted, cancelled, failed, timedOut, error };

struct Response {
    Outcome outcome = Outcome::error;
    QVariantMap results;
    QString error;  // the D-Bus error or what went wrong, for the log
};

// A named connection to the session bus at DBUS_SESSION_BUS_ADDRESS now (Qt's own lookup when the
// variable is unset), so an adapter follows the environment it was made in.
QDBusConnection connectSessionBus(const QString& name);

// A fresh token for a Request or a Session ("kh" and random hex digits).
QString newToken();
// The path the portal gives the Request or Session made with `token` on this connection.
QString objectPathFor(const QDBusConnection& bus, const char* kind, const QString& token);
// A session handle from results (the portal answers with a string or an object path).
QString sessionHandleFrom(const QVariantMap& results);

// The interface's "version" property as the portal answers it within `limit`; 0 when it does not
// (the interface is not offered, or no answer in time).
unsigned version(const QDBusConnection& bus, const QString& interface, std::chrono::milliseconds limit);

// One call answered through a Request. `args` end with the options map, to which the handle
// token is added. `done` runs once, on the thread of `context`, within `limit` (a request not
// answered by then is closed and reported as timedOut).
class Call : public QObject {
    Q_OBJECT
public:
    static void start(QDBusConnection bus, const QString& interface, const QString& method, QVariantList args,
                      std::chrono::milliseconds limit, QObject* context, std::function<void(Response)> done);

    // The same, waiting in the calling thread (which must not be the connection's own thread or
    // another thread's event loop owner waiting on us): runs a local event loop until the answer.
    static Response wait(QDBusConnection bus, const QString& interface, const QString& method,
                         QVariantList args, std::chrono::milliseconds limit);

private slots:
    void onResponse(uint code, const QVariantMap& results);

private:
    Call(QDBusConnection bus, QString requestPath, std::function<void(Response)> done, QObject* parent);
    void finish(Response r);

    QDBusConnection bus_;
    QString requestPath_;
    std::function<void(Response)> done_;
    QTimer timer_;
    bool finished_ = false;
};

}  // namespace kh::portal
