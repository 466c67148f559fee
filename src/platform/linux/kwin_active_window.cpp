// The application of KWin's active window, asked the way KDE's own tools ask it: a one-line KWin
// script, loaded and run through org.kde.kwin.Scripting on the session bus, calls back with the
// active window's desktop file name and resource class, and is unloaded again. The callback is
// answered on a connection and a thread of its own (kept for the run), so the caller, on a typing
// thread, only waits for the answer, at most its limit.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTemporaryFile>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/debug_log.h"
#include "platform/linux/wayland_session.h"

namespace kh::kwin_active_window {
namespace {

constexpr auto kPath = "/org/kestreliahost/ActiveWindow";

std::mutex mutex;
std::condition_variable answered;
int asked = 0;  // the question the last answer was for
int answeredFor = 0;
std::string answer;

class Callback final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Report") || message.arguments().size() < 3) return false;
        {
            std::lock_guard lock(mutex);
            answeredFor = message.arguments().at(0).toInt();
            const QString desktopFile = message.arguments().at(1).toString();
            answer =
                (desktopFile.isEmpty() ? message.arguments().at(2).toString() : desktopFile).toStdString();
        }
        answered.notify_all();
        connection.send(message.createReply());
        return true;
    }
};

// The connection KWin's script calls back on; empty when it cannot be had.
QString callbackService() {
    static const QString service = [] {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "kh-kwin-active-window");
        if (!bus.isConnected()) return QString();
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("kwinActiveWindow"));
        auto* callback = new Callback;
        callback->moveToThread(thread);
        thread->start();
        if (!bus.registerVirtualObject(QLatin1String(kPath), callback)) return QString();
        return bus.baseService();
    }();
    return service;
}

QDBusMessage scripting(const QString& method, const QVariantList& args, const QString& path = "/Scripting",
                       const QString& interface = "org.kde.kwin.Scripting") {
    QDBusMessage m = QDBusMessage::createMethodCall("org.kde.KWin", path, interface, method);
    m.setArguments(args);
    return QDBusConnection::sessionBus().call(m, QDBus::Block, 2000);
}

}  // namespace

std::optional<std::string> application(std::chrono::milliseconds limit) {
    const QString service = callbackService();
    if (service.isEmpty()) return std::nullopt;
    int question = 0;
    {
        std::lock_guard lock(mutex);
        question = ++asked;
    }
    QTemporaryFile script;
    if (!script.open()) return std::nullopt;
    script.write(QStringLiteral(
                     "var c = workspace.activeClient;\n"
                     "callDBus(\"%1\", \"%2\", \"org.kestreliahost.ActiveWindow\", \"Report\", %3,\n"
                     "         c ? String(c.desktopFileName) : \"\", c ? String(c.resourceClass) : \"\");\n")
                     .arg(service, QLatin1String(kPath))
                     .arg(question)
                     .toUtf8());
    script.flush();
    const QString name = QStringLiteral("kestreliahost-active-window-%1").arg(question);
    const QDBusMessage loaded = scripting("loadScript", {script.fileName(), name});
    if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().isEmpty()) return std::nullopt;
    const int id = loaded.arguments().at(0).toInt();
    // KWin 5 names a script's object by its number; later versions below /Scripting.
    if (scripting("run", {}, QStringLiteral("/%1").arg(id), "org.kde.kwin.Script").type() !=
        QDBusMessage::ReplyMessage)
        scripting("run", {}, QStringLiteral("/Scripting/Script%1").arg(id), "org.kde.kwin.Script");
    std::optional<std::string> app;
    {
        std::unique_lock lock(mutex);
        if (answered.wait_for(lock, limit, [&] { return answeredFor == question; })) app = answer;
    }
    scripting("unloadScript", {name});
    if (!app) debugLog("[WaylandInput] KWin did not say which window is active");
    return app;
}

}  // namespace kh::kwin_active_window
