// The qtkeychain store against a real Secret Service (gnome-keyring) on a private session bus,
// with its keyring in a temporary home. Skipped where gnome-keyring is not installed.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <QCoro/QCoroTask>

#include <algorithm>

#include "base/process_runner.h"
#include "platform/credential_store.h"
#include "platform/process_table.h"
#include "private_bus.h"
#include "support/wait_until.h"

namespace kh {
namespace {

class SecretService {
public:
    explicit SecretService(const test::PrivateBus& bus) {
        const auto daemon = findExecutable("gnome-keyring-daemon");
        if (!daemon) return;
        control_ = (dir_.path() / "control").string();
        ProcessOptions options;
        options.stdinData = "test-password";  // creates and unlocks the login keyring
        const ProcessResult r = test::runLeavingDaemon(
            {*daemon, "--daemonize", "--components=secrets", "--unlock", "--control-directory=" + control_},
            options);
        if (!r.ok()) return;
        QDBusConnection probe =
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "kh-secret-probe");
        ready_ = test::waitUntil(
            [&] { return probe.interface()->isServiceRegistered("org.freedesktop.secrets").value(); });
        QDBusConnection::disconnectFromBus("kh-secret-probe");
    }
    ~SecretService() {
        if (control_.empty()) return;
        // The daemon detached itself: find it by its unique control folder and end it.
        for (const auto& p : makeProcessTable()->findByName("gnome-keyring-d")) {
            if (std::find(p.argv.begin(), p.argv.end(), "--control-directory=" + control_) != p.argv.end())
                ::kill(p.pid, SIGTERM);
        }
    }
    bool ready() const { return ready_; }

private:
    test::TempDir dir_;
    std::string control_;
    bool ready_ = false;
};

TEST(KeychainCredentialStore, StoresReadsAndRemovesSecrets) {
    test::TempHome home;  // the keyring file lands here
    test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon not available";
    SecretService secrets(bus);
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

}  // namespace
}  // namespace kh
