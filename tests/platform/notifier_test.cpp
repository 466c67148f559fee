// The D-Bus notifier against a fake notification service on a private bus, and without a bus.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include "platform/notifier.h"
#include "private_bus.h"
#include "support/fake_notification_service.h"
#include "support/wait_until.h"

namespace kh {
namespace {

TEST(DBusNotifier, PostsToTheNotificationService) {
    test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon not available";

    QDBusConnection service =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "kh-fake-notify");
    ASSERT_TRUE(service.isConnected()) << service.lastError().message().toStdString();
    test::FakeNotificationService fake;
    ASSERT_TRUE(
        service.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots));
    // The name is claimed after the object is registered, so whoever sees the service on the bus
    // can already call it.
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));

    auto notifier = makeNotifier();
    EXPECT_TRUE(QCoro::waitFor(notifier->requestAuthorization()));
    notifier->post({"标题", "正文 body", true});
    notifier->post({"quiet", "", false});
    // Stops the test unless both posts arrived; the checks below index the list and would read
    // past its end.
    ASSERT_TRUE(test::waitUntil([&] { return fake.posted.size() == 2; }));
    EXPECT_EQ(fake.posted[0].app, "KestreliaHost");
    EXPECT_EQ(fake.posted[0].summary, QString::fromUtf8("标题"));
    EXPECT_EQ(fake.posted[0].body, "正文 body");
    // The third field of a post decides the sound: true must send a sound-name hint, false a
    // suppress-sound hint set to true.
    EXPECT_TRUE(fake.posted[0].hints.contains("sound-name"));
    EXPECT_EQ(fake.posted[1].hints.value("suppress-sound").toBool(), true);

    // The notifier goes first, while the service it talks to still exists. Dropping the named
    // connection matters because connectToBus() returns an existing connection for a known name,
    // here one to a bus that is gone.
    notifier.reset();
    service.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus("kh-fake-notify");
}

TEST(DBusNotifier, ABusWithoutTheServiceRefusesAuthorization) {
    test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon not available";
    // The bus runs but nobody owns the notification name, so the refusal must come from the absent
    // service, not from a failed connection.
    auto notifier = makeNotifier();
    EXPECT_FALSE(QCoro::waitFor(notifier->requestAuthorization()));
    notifier->post({"dropped", "", false});  // nothing answers; must not block or crash
}

TEST(DBusNotifier, NoSessionBusMeansUnavailable) {
    // Has to exist before makeNotifier() and outlive the notifier, which the order of the locals
    // ensures.
    test::NoBus noBus;
    auto notifier = makeNotifier();
    EXPECT_FALSE(QCoro::waitFor(notifier->requestAuthorization()));
    notifier->post({"dropped", "", false});
}

}  // namespace
}  // namespace kh
