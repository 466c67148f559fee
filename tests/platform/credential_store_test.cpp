// The qtkeychain store without a reachable keyring, and how backend errors read.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "base/atomic_file.h"
#include "platform/credential_store.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/linux/keychain_status.h"
#include "private_bus.h"

namespace kh {
namespace {

TEST(KeychainStatus, BackendErrorsMapToStoreAnswers) {
    const std::pair<QKeychain::Error, CredentialStatus> table[] = {
        {QKeychain::NoError, CredentialStatus::ok},
        {QKeychain::EntryNotFound, CredentialStatus::notFound},
        {QKeychain::NoBackendAvailable, CredentialStatus::unavailable},
        {QKeychain::NotImplemented, CredentialStatus::unavailable},
        {QKeychain::AccessDenied, CredentialStatus::unavailable},
        {QKeychain::AccessDeniedByUser, CredentialStatus::failed},
        {QKeychain::CouldNotDeleteEntry, CredentialStatus::failed},
        {QKeychain::OtherError, CredentialStatus::failed},
    };
    for (const auto& [error, status] : table)
        EXPECT_EQ(keychainStatus(error), status) << int(error);
}

// Without a session bus no keyring can answer: everything says `unavailable`, nothing is
// written anywhere else, and the store does not hang.
TEST(KeychainCredentialStore, NoSessionBusMeansUnavailable) {
    test::NoBus noBus;
    test::TempHome home;
    auto store = makeCredentialStore();
    EXPECT_FALSE(QCoro::waitFor(store->available()));
    EXPECT_FALSE(QCoro::waitFor(store->available()));  // answered from the first probe

    const CredentialWrite w =
        QCoro::waitFor(store->write(CredentialAccounts::fastLLMApiKey, "sk-secret-value"));
    EXPECT_EQ(w.status, CredentialStatus::unavailable);
    const CredentialRead r = QCoro::waitFor(store->read(CredentialAccounts::fastLLMApiKey));
    EXPECT_EQ(r.status, CredentialStatus::unavailable);
    EXPECT_FALSE(r.value.has_value());
    EXPECT_EQ(QCoro::waitFor(store->remove(CredentialAccounts::fastLLMApiKey)).status,
              CredentialStatus::unavailable);
    // No plaintext fallback and no log line carries the value: no file in the home holds it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
        if (!entry.is_regular_file()) continue;
        const auto text = readWholeFile(entry.path());
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->find("sk-secret-value"), std::string::npos) << entry.path();
    }
}

// A session bus on which no keyring service runs (nor can be started): unavailable, quickly.
// (Run on its own by ctest; in a shared process the keyring library may keep an earlier bus.)
TEST(KeychainCredentialStore, ABusWithoutAKeyringServiceIsUnavailable) {
    test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon not available";
    test::TempHome home;
    auto store = makeCredentialStore();
    EXPECT_FALSE(QCoro::waitFor(store->available()));
    EXPECT_EQ(QCoro::waitFor(store->read(CredentialAccounts::doubaoAppKey)).status,
              CredentialStatus::unavailable);
}

TEST(FakeCredentialStore, SwitchesAndLogWithoutValues) {
    FakeCredentialStore store;
    EXPECT_EQ(QCoro::waitFor(store.read("a")).status, CredentialStatus::notFound);
    EXPECT_EQ(QCoro::waitFor(store.write("a", "s3cret")).status, CredentialStatus::ok);
    EXPECT_EQ(QCoro::waitFor(store.read("a")).value, "s3cret");
    store.failWrites = true;
    EXPECT_EQ(QCoro::waitFor(store.write("a", "other")).status, CredentialStatus::failed);
    EXPECT_EQ(QCoro::waitFor(store.read("a")).value, "s3cret");
    store.isAvailable = false;
    EXPECT_EQ(QCoro::waitFor(store.read("a")).status, CredentialStatus::unavailable);
    for (const auto& line : store.log)
        EXPECT_EQ(line.find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace kh
