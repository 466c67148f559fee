// Whether GNOME Shell's overview is open, as the shell says on the session bus (the property
// OverviewActive of org.gnome.Shell, which any client may read). While it is open no window has
// the keyboard: a window that maps then gets no focus, and a key posted then reaches none. GNOME
// opens it right after login. Other desktops have no such shell: never open there.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/linux/wayland_session.h"

namespace kh::gnome_overview {
namespace {

constexpr int kAskLimitMs = 500;

bool gnomeDesktop() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop && std::string_view(desktop).find("GNOME") != std::string_view::npos;
}

}  // namespace

bool isOpen(const QDBusConnection& bus) {
    if (!gnomeDesktop() || !bus.isConnected()) return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kAskLimitMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().front().value<QDBusVariant>().variant().toBool();
}

bool waitUntilClosed(const QDBusConnection& bus, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (isOpen(bus)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace kh::gnome_overview
