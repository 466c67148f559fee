// The qtkeychain store against a real Secret Service (gnome-keyring) on a private session bus,
// with its keyring in a temporary home. Skipped where gnome-keyring is not installed.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include "platform/credential_store.h"
#include "private_bus.h"
#include "support/secret_service.h"
#include "support/wait_until.h"

namespace kh {
namespace {

TEST(KeychainCredentialStore, StoresReadsAndRemovesSecrets) {
    test::TempHome home;  // the keyring file lands here
    test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon not available";
    test::SecretService secrets(bus.address());
    if (!secrets.ready()) GTEST_SKIP() << "gnome-keyring not available";

    auto store = makeCredentialStore();
    ASSERT_TRUE(QCoro::waitFor(store->available()));
    const std::string account = CredentialAccounts::doubaoAccessKey;
    EXPECT_EQ(QCoro::waitFor(store->read(account)).status, CredentialStatus::notFound);

    ASSERT_EQ(QCoro::waitFor(store->write(account, "密钥-one")).status, CredentialStatus::ok);
    CredentialRead r = QCoro::waitFor(store->read(account));
    ASSERT_EQ(r.status, CredentialStatus::ok) << r.error;
    EXPECT_EQ(r.value, "密钥-one");

    ASSERT_EQ(QCoro::waitFor(store->write(account, "two")).status, CredentialStatus::ok);
    EXPECT_EQ(QCoro::waitFor(store->read(account)).value, "two");
    EXPECT_EQ(QCoro::waitFor(store->read(CredentialAccounts::doubaoAppKey)).status,
              CredentialStatus::notFound);

    EXPECT_EQ(QCoro::waitFor(store->remove(account)).status, CredentialStatus::ok);
    EXPECT_EQ(QCoro::waitFor(store->read(account)).status, CredentialStatus::notFound);
    EXPECT_EQ(QCoro::waitFor(store->remove(account)).status, CredentialStatus::ok);  // already gone
}

// A keyring too busy to answer for a while (a loaded machine's first request, the service still
// starting) is waited for: its answer counts, never "no keyring", so no key stays in the settings
// file for want of one.
TEST(KeychainCredentialStore, AKeyringSlowToAnswerIsWaitedFor) {
    test::TempHome home;
    test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon not available";
    test::SecretService secrets(bus.address());
    if (!secrets.ready()) GTEST_SKIP() << "gnome-keyring not available";

    auto store = makeCredentialStore();
    secrets.pause();
    QTimer::singleShot(8000, [&] { secrets.resume(); });
    QElapsedTimer waited;
    waited.start();
    const CredentialWrite w = QCoro::waitFor(store->write(CredentialAccounts::doubaoAppKey, "key-1"));
    EXPECT_EQ(w.status, CredentialStatus::ok) << w.error;
    EXPECT_GE(waited.elapsed(), 7500);
    const CredentialRead r = QCoro::waitFor(store->read(CredentialAccounts::doubaoAppKey));
    EXPECT_EQ(r.status, CredentialStatus::ok) << r.error;
    EXPECT_EQ(r.value, "key-1");
}

}  // namespace
}  // namespace kh
