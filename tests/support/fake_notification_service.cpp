/*
 * Answers a notification client's calls with fixed server details and keeps each post in memory
 * for the test to read.
 */
#include "support/fake_notification_service.h"

namespace kh::test {

QString FakeNotificationService::GetServerInformation(QString& vendor, QString& version,
                                                      QString& specVersion) {
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("kh-test-notifications");
}

uint FakeNotificationService::Notify(const QString& app, uint, const QString&, const QString& summary,
                                     const QString& body, const QStringList&, const QVariantMap& hints, int) {
    posted.push_back({app, summary, body, hints});
    // Ids count from 1, so `posted[id - 1]` is the record while the list is left uncleared.
    return static_cast<uint>(posted.size());
}

}  // namespace kh::test
