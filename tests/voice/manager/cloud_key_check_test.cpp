// The cloud-key check: fingerprints, the line the settings page shows, and the check itself
// against the fake cloud service on 127.0.0.1 over TLS.

#include "voice/manager/cloud_key_check.h"

#include "asr/asr_test_support.h"
#include "asr/test_tls.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"

#include <QCoro/QCoroTask>

namespace kh {
namespace {

using test::FakeDoubaoServer;

// Exercises key fingerprints, error wording and the stored outcome of a key check. The first two
// tests call free functions directly. The KeyCheck tests run the whole check against a local TLS
// server, then read the result back from the settings, the display text and a change counter. The
// check asks for its keys through a callback, so a test can alter the keys after a run and see the
// stored fingerprints stop matching.
TEST(KeyFingerprint, IsTheLowerHexSha256OfTheTrimmedKey) {
    EXPECT_EQ(doubaoKeyFingerprint("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Blanks, tabs and line breaks are trimmed at both ends before hashing, so a key pasted with a
    // trailing line break gives the same fingerprint as the bare key.
    EXPECT_EQ(doubaoKeyFingerprint(" \tabc\r\n"), doubaoKeyFingerprint("abc"));
    EXPECT_EQ(doubaoKeyFingerprint(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FriendlyError, EachKindOfFailureHasItsMessage) {
    EXPECT_EQ(
        friendlyDoubaoConfigError(std::make_exception_ptr(ASRError(ASRError::Kind::missingCredentials))),
        AppL10n::tr("请填写 App Key 和 Access Key"));
    // The numeric code fills the placeholder as text, so it has to reach the user even when the
    // server sent no message.
    EXPECT_EQ(
        friendlyDoubaoConfigError(std::make_exception_ptr(ASRError::serverError(45000001, std::nullopt))),
        AppL10n::tr("服务返回错误 code: %@", std::string("45000001")));
    EXPECT_EQ(friendlyDoubaoConfigError(std::make_exception_ptr(ASRError(ASRError::Kind::timeout))),
              AppL10n::tr("语音识别超时 (15s)"));
    // A connection failure: the summary, then what the socket met with its own words.
    const std::string summary = AppL10n::tr("连接或鉴权失败，请检查密钥和 ASR 资源授权");
    // Two templates are nested here: the inner one gives 网络错误（refused）, the outer one puts the
    // summary and a colon in front. Without a transport kind the inner text is the general network
    // wording.
    EXPECT_EQ(friendlyDoubaoConfigError(std::make_exception_ptr(
                  ASRConnectionError(ASRConnectionError::Kind::connectFailed, "refused"))),
              AppL10n::tr("%@：%@", summary, AppL10n::tr("%@（%@）", AppL10n::tr("网络错误"), "refused")));
    // The same connectFailed error with hostNotFound changes only the inner wording; the summary
    // and the bracketed socket text keep their places.
    EXPECT_EQ(friendlyDoubaoConfigError(std::make_exception_ptr(
                  ASRConnectionError(ASRConnectionError::Kind::connectFailed, "Host x.invalid not found",
                                     TransportFailureKind::hostNotFound))),
              AppL10n::tr("%@：%@", summary,
                          AppL10n::tr("%@（%@）", AppL10n::tr("找不到服务器"), "Host x.invalid not found")));
    // An exception of an unrelated type gives the summary alone, and its own text "other" must not
    // show up.
    EXPECT_EQ(friendlyDoubaoConfigError(std::make_exception_ptr(std::runtime_error("other"))), summary);
}

// Joins the check, its settings and a fake TLS server for one test. The check is built over the
// settings object and declared after it, so it is destroyed first.
class KeyCheck : public test::ServerTest {
protected:
    void SetUp() override {
        std::string error;
        std::filesystem::create_directories(dir.path() / "tls");
        tls = test::makeTestTls(dir.path() / "tls", error);
        // Without test certificates the test is skipped rather than failed. The skip returns from
        // SetUp, so the server, settings and check below stay null.
        if (!tls) GTEST_SKIP() << error;
        tlsServer = std::make_unique<FakeDoubaoServer>(tls->server);
        ASSERT_TRUE(tlsServer->listen());
        DebugLog::overridePathForTesting(dir.path() / "kestrelia.log");
        settings = std::make_unique<SettingsStore>(dir.path() / "settings.json");
        registerStandardDefaults(*settings);
        // The port is known only once listen() has succeeded, so the host setting has to come
        // after it.
        settings->set(doubao::DoubaoSettings::kHostKey, "127.0.0.1:" + std::to_string(tlsServer->port()));
        // The lambda returns the fixture's current keys at each call, which lets a test change
        // them without building a new check.
        check = std::make_unique<CloudKeyCheck>(*settings, [this] { return keys; });
        // The client has to be given the test TLS configuration before a run, since the server's
        // certificate was generated for this test.
        check->configureClientForTesting = [this](DoubaoASRClient& c) {
            c.setTlsConfigurationForTesting(tls->client);
        };
        check->changed = [this] { ++changes; };
    }
    // Runs an event loop until the coroutine finishes, so a test can assert on the result straight
    // after the call.
    void run() { QCoro::waitFor(check->validateDoubaoConfiguration()); }

    std::optional<test::TestTls> tls;
    std::unique_ptr<FakeDoubaoServer> tlsServer;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<CloudKeyCheck> check;
    doubao::Keys keys;
    int changes = 0;
};

TEST_F(KeyCheck, AnAcceptedRequestStoresSuccessWithTheFingerprintsOfTheTrimmedKeys) {
    keys = {"  app-key\n", "access-key "};
    EXPECT_EQ(check->doubaoConfigCheckDisplayText(), AppL10n::tr("未检测"));
    run();
    ASSERT_EQ(tlsServer->connections.size(), 1u);
    EXPECT_TRUE(tlsServer->connections[0].requestLine.find("/api/v3/sauc/bigmodel_nostream") !=
                std::string::npos);
    EXPECT_EQ(settings->stringValue(CloudKeyCheck::kStatusKey), "success");
    EXPECT_EQ(settings->stringValue(CloudKeyCheck::kMessageKey), AppL10n::tr("配置可用"));
    // Only the trimmed forms are hashed: "  app-key\n" is stored as the fingerprint of "app-key".
    EXPECT_EQ(settings->stringValue(CloudKeyCheck::kAppFingerprintKey), doubaoKeyFingerprint("app-key"));
    EXPECT_EQ(settings->stringValue(CloudKeyCheck::kAccessFingerprintKey),
              doubaoKeyFingerprint("access-key"));
    // A whole check reports exactly one change, although it stores a status, a message and two
    // fingerprints.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(check->doubaoConfigCheckDisplayText(), AppL10n::tr("配置可用"));
    keys.appKey = "app-key  ";  // a trailing blank is not a change
    EXPECT_FALSE(check->isDoubaoConfigChangedSinceCheck());
    keys.appKey = "other-key";
    EXPECT_TRUE(check->isDoubaoConfigChangedSinceCheck());
    EXPECT_EQ(check->doubaoConfigCheckDisplayText(), AppL10n::tr("配置已变更，建议重新检测"));
    // A blank access key counts as missing, and that outranks a changed key: the app key is still
    // "other-key", yet the text says incomplete and nothing is reported as changed.
    keys.accessKey = " ";
    EXPECT_EQ(check->doubaoConfigCheckDisplayText(), AppL10n::tr("未配置完整"));
    EXPECT_FALSE(check->isDoubaoConfigChangedSinceCheck());
}

TEST_F(KeyCheck, AServerErrorCodeIsStoredAsAFailureWithTheCode) {
    tlsServer->onRequest = {FakeDoubaoServer::send(FakeDoubaoServer::errorFrame(45000001, "bad key"))};
    keys = {"app", "access"};
    run();
    EXPECT_EQ(settings->stringValue(CloudKeyCheck::kStatusKey), "failed");
    const std::string message = settings->stringValue(CloudKeyCheck::kMessageKey);
    // The message is searched for the code only, which leaves its wording free; the display must
    // then repeat the stored message exactly.
    EXPECT_NE(message.find("45000001"), std::string::npos) << message;
    EXPECT_EQ(check->doubaoConfigCheckDisplayText(), message);
}

TEST_F(KeyCheck, IncompleteKeysAreNotChecked) {
    // The second key trims to nothing, so the check ends before connecting: no request, no stored
    // status and no change reported.
    keys = {"app", " \n"};
    run();
    EXPECT_TRUE(tlsServer->connections.empty());
    EXPECT_FALSE(settings->contains(CloudKeyCheck::kStatusKey));
    EXPECT_EQ(changes, 0);
}

TEST_F(KeyCheck, TheDisplayTextFollowsTheStoredResult) {
    keys = {"app", "access"};
    struct Case {
        std::string status, message, shown;
    };
    // An unknown status reads as unchecked, and an empty message falls back to a default for its
    // status. One particular stored failure message is shown as the newer summary, while other
    // text passes through unchanged.
    const std::vector<Case> cases{
        {"bogus", "", AppL10n::tr("未检测")},
        {"unchecked", "", AppL10n::tr("未检测")},
        {"failed", "", AppL10n::tr("配置检测失败")},
        {"failed", AppL10n::tr("网络连接失败，请检查网络"),
         AppL10n::tr("连接或鉴权失败，请检查密钥和 ASR 资源授权")},
        {"failed", "自定义", "自定义"},
        {"success", "", AppL10n::tr("配置可用")},
    };
    // The fingerprints must match the current keys, otherwise the notice about changed keys could
    // hide the stored result in the rows below.
    settings->set(CloudKeyCheck::kAppFingerprintKey, doubaoKeyFingerprint("app"));
    settings->set(CloudKeyCheck::kAccessFingerprintKey, doubaoKeyFingerprint("access"));
    for (const auto& c : cases) {
        settings->set(CloudKeyCheck::kStatusKey, c.status);
        settings->set(CloudKeyCheck::kMessageKey, c.message);
        EXPECT_EQ(check->doubaoConfigCheckDisplayText(), c.shown) << c.status << " " << c.message;
    }
    settings->set(CloudKeyCheck::kStatusKey, "bogus");
    // After a successful check a mismatch like this would count as changed; here the status alone
    // prevents it.
    settings->set(CloudKeyCheck::kAppFingerprintKey, "stale");
    EXPECT_FALSE(check->isDoubaoConfigChangedSinceCheck()) << "an unknown status never counts as changed";
}

}  // namespace
}  // namespace kh
