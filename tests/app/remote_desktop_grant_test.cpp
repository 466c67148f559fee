// The Wayland keyboard grant kept in the credential store: read off the main thread while the main
// thread runs the store, a token an older version left in the settings moved into the store, new
// and forgotten grants written there, and no store meaning no token and nothing in the settings.

#include "app/remote_desktop_grant.h"

#include <gtest/gtest.h>
#include <QTest>

#include <chrono>
#include <future>

#include "base/settings.h"
#include "platform/fake/fake_credential_store.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "waylandRemoteDesktopRestoreToken";

// What a typing thread reads, with the main thread turning its event loop meanwhile.
std::string tokenReadOffTheMainThread(RemoteDesktopGrant& grant) {
    auto read = std::async(std::launch::async, [&] { return grant.waitForToken(5s); });
    while (read.wait_for(0ms) != std::future_status::ready)
        QTest::qWait(5);
    return read.get();
}

template <typename Done>
bool waitFor(Done done) {
    for (int i = 0; i < 400 && !done(); ++i)
        QTest::qWait(5);
    return done();
}

class RemoteDesktopGrantTest : public ::testing::Test {
protected:
    test::TempDir dir;
    SettingsStore settings{dir.path() / "settings.json"};
    FakeCredentialStore store;
};

TEST_F(RemoteDesktopGrantTest, ATokenLeftInTheSettingsMovesToTheStore) {
    settings.set(kKey, std::string("old-token"));
    RemoteDesktopGrant grant(store, settings);
    EXPECT_EQ(tokenReadOffTheMainThread(grant), "old-token");
    EXPECT_EQ(store.secrets[kKey], "old-token");
    EXPECT_FALSE(settings.contains(kKey));
}

TEST_F(RemoteDesktopGrantTest, TheStoredTokenIsReadAndNewGrantsReplaceOrForgetIt) {
    store.secrets[kKey] = "kept";
    RemoteDesktopGrant grant(store, settings);
    EXPECT_EQ(tokenReadOffTheMainThread(grant), "kept");

    std::async(std::launch::async, [&] { grant.save("renewed"); }).get();
    EXPECT_TRUE(waitFor([&] { return store.secrets[kKey] == "renewed"; }));
    grant.save("");
    EXPECT_TRUE(waitFor([&] { return store.secrets.count(kKey) == 0; }));
    EXPECT_FALSE(settings.contains(kKey));
}

TEST_F(RemoteDesktopGrantTest, NoStoreMeansNoTokenAndNothingInPlainSettings) {
    store.isAvailable = false;
    settings.set(kKey, std::string("old-token"));
    RemoteDesktopGrant grant(store, settings);
    // The old plain copy is gone even though no store took it; this run still uses it.
    EXPECT_EQ(tokenReadOffTheMainThread(grant), "old-token");
    EXPECT_FALSE(settings.contains(kKey));
    grant.save("new");
    QTest::qWait(20);
    EXPECT_FALSE(settings.contains(kKey));
    EXPECT_TRUE(store.secrets.empty());
}

TEST_F(RemoteDesktopGrantTest, TheMainThreadNeverWaitsForTheStore) {
    store.secrets[kKey] = "kept";
    RemoteDesktopGrant grant(store, settings);
    const auto start = std::chrono::steady_clock::now();
    grant.waitForToken(10s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace kh
