// Notifications through org.freedesktop.Notifications on the session bus. Each notifier opens its
// own named connection from the environment at construction, so a missing bus only makes it
// unavailable. Every call is asynchronous with a short time-out; nothing here blocks.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroDBus>

#include <atomic>

#include "base/debug_log.h"
#include "platform/notifier.h"

namespace kh {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 2000;

QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("kh-notifier-%1").arg(++counter);
}

// The session bus named by the environment now (libdbus would keep the first address it saw).
QDBusConnection openSessionBus(const QString& name) {
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    return QDBusConnection::connectToBus(address, name);
}

class DBusNotifier final : public Notifier {
public:
    DBusNotifier() : name_(nextConnectionName()), bus_(openSessionBus(name_)) {
        if (!bus_.isConnected()) debugLog("[Notify] no session bus: notifications are not available");
    }
    ~DBusNotifier() override { QDBusConnection::disconnectFromBus(name_); }

    QCoro::Task<bool> requestAuthorization() override {
        if (!bus_.isConnected()) co_return false;
        QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                          QStringLiteral("GetServerInformation"));
        QDBusPendingCall call = bus_.asyncCall(msg, kCallTimeoutMs);
        const QDBusMessage reply = co_await call;
        const bool ok = reply.type() == QDBusMessage::ReplyMessage;
        if (!ok) debugLog("[Notify] notification service did not answer: " + reply.errorName().toStdString());
        co_return ok;
    }

    void post(const UserNotification& notification) override {
        if (!bus_.isConnected()) return;
        QVariantMap hints;
        if (notification.sound)
            hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
        else
            hints.insert(QStringLiteral("suppress-sound"), true);
        QDBusMessage msg =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        msg << QStringLiteral("KestreliaHost") << uint(0) << QString()
            << QString::fromStdString(notification.title) << QString::fromStdString(notification.body)
            << QStringList() << hints << int(-1);
        bus_.asyncCall(msg, kCallTimeoutMs);  // best effort: the answer is not awaited
    }

private:
    QString name_;
    QDBusConnection bus_;
};

}  // namespace

std::unique_ptr<Notifier> makeNotifier() {
    return std::make_unique<DBusNotifier>();
}

}  // namespace kh
