#pragma once
// A desktop notification service of the test's own (org.freedesktop.Notifications): it records
// every notification posted to it. Register it on a private bus:
//
//   test::FakeNotificationService service;
//   bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots);
//   bus.registerService("org.freedesktop.Notifications");

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace kh::test {

struct PostedNotification {
    QString app, summary, body;
    QVariantMap hints;
};

class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<PostedNotification> posted;

public slots:
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);
    uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
};

}  // namespace kh::test
