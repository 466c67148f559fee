// The first-run screens' rules over fakes on a FakeClock: the repair screen hands over 0.6 s after
// the trust returns and only once, whatever else is clicked meanwhile; the wizard's footer, its
// two endings and their flags, the recognition page's states, and the fast-LLM page's buttons.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "base/clock.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_http_client.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "ui/firstrun/accessibility_repair_model.h"
#include "ui/firstrun/first_run_wizard_model.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

TEST(AccessibilityRepair, TrustReturningHandsOverOnceAfterSixTenths) {
    test::LogCapture log;
    FakeClock clock;
    FakeAccessibility trust;
    trust.trusted = false;
    int finishes = 0;
    // The two empty members are the callback that opens the settings and the one that supplies the
    // Wayland note; this test needs neither.
    AccessibilityRepairModel screen({&trust, &clock, {}, {}, [&] { ++finishes; }});
    screen.shown();
    EXPECT_FALSE(screen.granted());
    EXPECT_FALSE(screen.helpShown());

    screen.activated();  // back from the settings, still not trusted: help, no log line
    EXPECT_TRUE(screen.helpShown());
    EXPECT_FALSE(log.contains("[permission] accessibility-restored ax=N"));

    trust.trusted = true;  // granted while in the background: nothing until the next activation
    // Five seconds pass with the trust already granted and nothing happens: the screen reads the
    // trust when it is activated and does not poll.
    clock.advance(5s);
    EXPECT_FALSE(screen.granted());
    screen.activated();
    EXPECT_TRUE(screen.granted());
    EXPECT_FALSE(screen.helpShown());
    EXPECT_EQ(screen.title(), QStringLiteral("辅助功能已恢复"));
    EXPECT_TRUE(log.contains("[permission] accessibility-restored ax=Y"));
    // One millisecond short of the 0.6 s, so the automatic hand-over has not happened yet.
    clock.advance(599ms);
    EXPECT_EQ(finishes, 0);
    screen.finish();  // "继续" inside the 0.6 s
    EXPECT_EQ(finishes, 1);
    // Runs well past the moment the timer was due. Neither it nor the further click may add to the
    // count, since the screen has already finished.
    clock.advance(10s);
    screen.finish();
    EXPECT_EQ(finishes, 1);
}

TEST(AccessibilityRepair, LaterFinishesWithoutTrustAndTheTimerNeverFollows) {
    FakeClock clock;
    FakeAccessibility trust;
    trust.trusted = false;
    int finishes = 0;
    bool opened = false;
    // The assignment expression both records the call and returns true, which reports that the
    // settings were opened.
    AccessibilityRepairModel screen({&trust, &clock, [&] { return opened = true; },
                                     [] { return QStringLiteral("Wayland 会话"); }, [&] { ++finishes; }});
    EXPECT_TRUE(screen.waylandNoteShown());
    EXPECT_EQ(screen.texts().toMap().value(QStringLiteral("wayland")).toString(),
              QStringLiteral("Wayland 会话"));
    screen.openSettings();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(screen.helpShown());
    screen.requestPermission();
    EXPECT_EQ(trust.trustRequests, 1);
    trust.trusted = true;
    // Trust is back, so the 0.6 s hand-over starts here. The click finishes at once, and the clock
    // then passes the end of the delay; the count must stay at 1.
    screen.activated();
    screen.finish();  // "稍后处理"
    clock.advance(1s);
    EXPECT_EQ(finishes, 1);
}

// A wizard with its fast-LLM section over fakes. The callbacks capture this and read the fields at
// call time, so a test changes a field and the next query sees it. The object must therefore stay
// at its address while the wizard is in use.
struct WizardWorld {
    WizardWorld() {
        FirstRunWizardServices s;
        s.settings = &settings;
        s.trust = &trust;
        s.engine = [this] { return engine; };
        s.setEngine = [this](const QString& e) { engine = e; };
        s.appKey = [this] { return app; };
        s.accessKey = [this] { return access; };
        // Both keys are trimmed on the way in, so an access key of two blanks is stored as empty
        // and isConfigured below reports it as missing.
        s.setKeys = [this](const QString& a, const QString& b) {
            app = a.trimmed();
            access = b.trimmed();
        };
        // The engine "doubao" needs both keys; any other engine is usable exactly when the local
        // model is.
        s.isConfigured = [this] {
            return engine == QLatin1String("doubao") ? !app.isEmpty() && !access.isEmpty() : local;
        };
        s.localAvailable = [this] { return local; };
        s.modelState = [this] { return model; };
        s.downloadModels = [this] { ++downloads; };
        s.onFinish = [this] { ++finishes; };
        // The section is built first because the wizard's services carry a raw pointer to it.
        fast = std::make_unique<FastLLMSectionModel>(settings, &keys, &http);
        s.fastLLM = fast.get();
        wizard = std::make_unique<FirstRunWizardModel>(s);
    }
    SettingsStore settings{std::filesystem::path{}};
    FakeAccessibility trust;
    // With the local engine chosen and local false, a new world has no usable recogniser until a
    // test provides one.
    QString engine = QStringLiteral("local");
    QString app, access;
    bool local = false;
    WizardModelState model;
    int downloads = 0;
    int finishes = 0;
    FakeCredentialStore keys;
    FakeHttpClient http;
    // Members are destroyed in reverse order, so the wizard goes before the section it points to,
    // and the section before the settings, key store and HTTP client it uses.
    std::unique_ptr<FastLLMSectionModel> fast;
    std::unique_ptr<FirstRunWizardModel> wizard;
};

// The fast-LLM buttons in their two places. The wizard's last page offers Save and Test only for
// a complete configuration (key, base address and model non-empty after trimming); the settings
// page offers Test for any key and Save always.
TEST(FirstRunWizard, FastLLMButtonsFollowTheFieldsInEachPlace) {
    // One row gives the three fields and the four button states expected for them. A null base or
    // model leaves the loaded value alone, while an empty string clears it.
    struct Case {
        const char* key;
        const char* base;  // nullptr: the stored default
        const char* model;
        bool wizardSave, wizardTest, settingsSave, settingsTest;
    };
    for (const Case c : {
             Case{"", nullptr, nullptr, false, false, true, false},
             Case{" \n", nullptr, nullptr, false, false, true, false},
             Case{"sk-1", nullptr, nullptr, true, true, true, true},
             Case{"sk-1", "", nullptr, false, false, true, true},
             Case{"sk-1", "  ", nullptr, false, false, true, true},
             Case{"sk-1", nullptr, "", false, false, true, true},
             Case{"sk-1", nullptr, "\t\n", false, false, true, true},
             Case{"sk-1", "", "", false, false, true, true},
             Case{"", "https://llm.example.com", "m", false, false, true, false},
             Case{" sk-1 ", " https://llm.example.com ", " m ", true, true, true, true},
         }) {
        WizardWorld w;
        w.fast->loadOnce();
        // Loading is asynchronous. The fields are edited only once it is done, so a late load
        // cannot replace them.
        ASSERT_TRUE(test::waitUntil([&] { return w.fast->loaded(); }));
        bool notified = false;
        // Connected after the load, so the flag reflects only the edits that follow.
        QObject::connect(w.wizard.get(), &FirstRunWizardModel::changed, [&] { notified = true; });
        w.fast->setApiKey(QString::fromUtf8(c.key));
        if (c.base) w.fast->setBaseURL(QString::fromUtf8(c.base));
        if (c.model) w.fast->setModel(QString::fromUtf8(c.model));
        const std::string row = std::string("key=\"") + c.key + "\" base=" + (c.base ? c.base : "default") +
                                " model=" + (c.model ? c.model : "default");
        // For the key "sk-1" with a base of two blanks, the wizard offers neither button because
        // the trimmed base is empty, while the settings page offers both.
        EXPECT_EQ(w.wizard->canSaveFastLLM(), c.wizardSave) << row;
        EXPECT_EQ(w.wizard->canTestFastLLM(), c.wizardTest) << row;
        EXPECT_EQ(w.fast->canSave(), c.settingsSave) << row;
        EXPECT_EQ(w.fast->canTest(), c.settingsTest) << row;
        // Only the first row makes no change, as it sets an empty key over an empty one. The key "
        // \n" notifies although no button changes its state.
        EXPECT_EQ(notified, c.key[0] != '\0' || c.base || c.model) << row;  // the page's bindings follow
    }
}

// While a test runs neither button is offered; afterwards both are again.
TEST(FirstRunWizard, FastLLMButtonsWaitForARunningTest) {
    WizardWorld w;
    // A canned 401 answer: the buttons must come back after a test that fails, too.
    w.http.handler = [](const HttpRequest&) {
        HttpResponse r;
        r.status = 401;
        r.body = "{}";
        return r;
    };
    w.fast->loadOnce();
    ASSERT_TRUE(test::waitUntil([&] { return w.fast->loaded(); }));
    w.fast->setApiKey(QStringLiteral("sk-1"));
    bool offeredWhileTesting = false, sawTesting = false;
    // Samples the buttons at each change notification and looks only at those that arrive while
    // the test is running.
    QObject::connect(w.wizard.get(), &FirstRunWizardModel::changed, [&] {
        if (!w.fast->isTesting()) return;
        sawTesting = true;
        // Accumulates with "or", so a single notification with a button on offer is enough to fail
        // the test.
        offeredWhileTesting = offeredWhileTesting || w.wizard->canSaveFastLLM() || w.wizard->canTestFastLLM();
    });
    // Set up before the test starts so that its end cannot be missed.
    QSignalSpy finished(w.fast.get(), &FastLLMSectionModel::testFinished);
    w.wizard->testFastLLM();
    ASSERT_TRUE(test::waitUntil([&] { return finished.count() == 1; }));
    // Without this, the next check would also pass if no notification had ever arrived during the
    // test.
    EXPECT_TRUE(sawTesting);
    EXPECT_FALSE(offeredWhileTesting);
    EXPECT_TRUE(w.wizard->canSaveFastLLM());
    EXPECT_TRUE(w.wizard->canTestFastLLM());
}

// An emptied base address or model on the last page stores nothing: not by Save, not by Test, not
// by finishing the wizard.
TEST(FirstRunWizard, FastLLMSaveNeverWritesAnEmptyModelOverTheStoredOne) {
    struct Case {
        const char* base;
        const char* model;
    };
    // Each row leaves one required field empty or blank and the other filled, so the configuration
    // is incomplete.
    for (const Case c : {Case{"https://llm.example.com", ""}, Case{"https://llm.example.com", "  "},
                         Case{"", "deepseek-chat"}}) {
        WizardWorld w;
        // Trust and a local recogniser are provided because the last page would otherwise refuse
        // to finish, and the ending could not be exercised.
        w.trust.trusted = true;
        w.local = true;
        // Stored before the section loads, so the values exist both as the loaded field contents
        // and as what must survive.
        w.settings.set("deepseekBaseURL", "https://stored.example.com");
        w.settings.set("deepseekModel", "stored-model");
        w.keys.secrets[CredentialAccounts::fastLLMApiKey] = "sk-stored";
        w.wizard->shown();
        w.fast->loadOnce();
        ASSERT_TRUE(test::waitUntil([&] { return w.fast->loaded(); }));
        ASSERT_EQ(w.fast->model(), QStringLiteral("stored-model"));
        // The key is edited as well, so that a save which wrote only part of the configuration
        // would show up in the key store.
        w.fast->setApiKey(QStringLiteral("sk-new"));
        w.fast->setBaseURL(QString::fromUtf8(c.base));
        w.fast->setModel(QString::fromUtf8(c.model));
        QSignalSpy saved(w.fast.get(), &FastLLMSectionModel::saved);
        w.wizard->saveFastLLM();
        w.wizard->testFastLLM();
        // With four pages, three presses lead from the first to the last and the fourth finishes
        // the wizard.
        for (int i = 0; i < FirstRunWizardModel::kPageCount; ++i)
            w.wizard->primary();  // on to the last page, then "完成设置"
        ASSERT_EQ(w.finishes, 1);
        // Runs whatever is still queued, so that a save or request posted for later would be seen
        // by the checks below.
        QCoreApplication::processEvents();
        EXPECT_EQ(saved.count(), 0) << c.base << "|" << c.model;
        EXPECT_TRUE(w.http.requests.empty());
        EXPECT_EQ(w.settings.stringValue("deepseekModel"), "stored-model");
        EXPECT_EQ(w.settings.stringValue("deepseekBaseURL"), "https://stored.example.com");
        EXPECT_EQ(w.keys.secrets[CredentialAccounts::fastLLMApiKey], "sk-stored");
    }
}

// The last page's "保存" says what it did: saved, and proofreading switched on; the settings
// page's own "保存" of the same section says "已保存". In each interface language.
TEST(FirstRunWizard, SaveSaysItSwitchedProofreadingOn) {
    for (const char* language : {"zh-Hans", "zh-Hant", "en"}) {
        SCOPED_TRACE(language);
        WizardWorld w;
        // AppL10n::tr and the section's texts are compared under the language set in this store,
        // so it becomes the standard one before the wizard is shown.
        SettingsStore::setStandard(&w.settings);
        w.settings.set("appLanguageOverride", std::string(language));
        // Switched off explicitly, so that the true found after saving can only come from the
        // save.
        w.settings.set(FastLLMSectionModel::kProofreadingKey, false);
        w.wizard->shown();
        w.fast->loadOnce();
        ASSERT_TRUE(test::waitUntil([&] { return w.fast->loaded(); }));
        w.fast->setApiKey(QStringLiteral("sk-1"));
        QSignalSpy saved(w.fast.get(), &FastLLMSectionModel::saved);
        w.wizard->saveFastLLM();
        ASSERT_TRUE(test::waitUntil([&] { return saved.count() == 1; }));
        // Resolved through the same lookup as the interface text, which lets one line serve the
        // three languages.
        EXPECT_EQ(w.fast->statusText(), QString::fromStdString(AppL10n::tr("已保存并开启识别校对")));
        EXPECT_TRUE(w.settings.boolValue(FastLLMSectionModel::kProofreadingKey, false));
        // The lookup on both sides would also agree if a translation were absent, so the English
        // wording is pinned literally.
        if (std::string(language) == "en") {
            EXPECT_EQ(w.fast->statusText(), QStringLiteral("Saved; proofreading is on"));
        }
        // Once the wizard is gone, the same section's save must report the plain message again,
        // without mentioning proofreading.
        w.wizard.reset();  // the settings page shows the same section afterwards
        w.fast->save(true);
        // The spy has counted since before the first save, so the second brings it to 2.
        ASSERT_TRUE(test::waitUntil([&] { return saved.count() == 2; }));
        EXPECT_EQ(w.fast->statusText(), QString::fromStdString(AppL10n::tr("已保存")));
        // The store belongs to w, which is destroyed at the end of this iteration, so the global
        // pointer is cleared first.
        SettingsStore::setStandard(nullptr);
    }
}

TEST(FirstRunWizard, LaterOnAnEarlyPageSkipsAndFinishesOnce) {
    WizardWorld w;
    w.trust.trusted = false;
    w.wizard->shown();
    EXPECT_EQ(w.wizard->counterText(), QStringLiteral("1 / 4"));
    EXPECT_FALSE(w.wizard->backVisible());
    EXPECT_TRUE(w.wizard->footerEnabled());  // early pages never block
    w.wizard->secondary();
    // A second click after the wizard has ended must not finish it again.
    w.wizard->secondary();
    EXPECT_EQ(w.finishes, 1);
    // The two flags are written as opposites: leaving from an early page sets skipped and not
    // completed. The ending on the last page, tested next, gives the reverse.
    EXPECT_EQ(w.settings.raw("hasSkippedFirstRunSetup"), Json(true));
    EXPECT_EQ(w.settings.raw("hasCompletedFirstRunSetup"), Json(false));
}

TEST(FirstRunWizard, LastPageWaitsForTrustAndAUsableRecogniser) {
    WizardWorld w;
    w.trust.trusted = false;
    w.wizard->shown();
    // Three presses lead to the last page without trust or a recogniser, since the earlier pages
    // do not check either.
    for (int i = 0; i < 3; ++i)
        w.wizard->primary();
    EXPECT_EQ(w.wizard->counterText(), QStringLiteral("4 / 4"));
    EXPECT_EQ(w.wizard->primaryTitle(), QStringLiteral("完成设置"));
    EXPECT_EQ(w.wizard->secondaryTitle(), QStringLiteral("暂不配置"));
    EXPECT_FALSE(w.wizard->footerEnabled());
    // The call is made despite the disabled footer; the model itself refuses, so the rule does not
    // rest on the button being greyed out.
    w.wizard->primary();
    EXPECT_EQ(w.finishes, 0);

    w.trust.trusted = true;
    // The wizard learns of the returned trust through this activation. The footer stays off
    // because the second condition, a usable recogniser, is still unmet.
    w.wizard->activated();                    // back from the settings
    EXPECT_FALSE(w.wizard->footerEnabled());  // no recogniser yet
    w.wizard->chooseEngine(QStringLiteral("doubao"));
    // The blank access key is trimmed to nothing, so the configuration still counts as incomplete.
    w.wizard->setCloudKeys(QStringLiteral("app"), QStringLiteral("  "));
    EXPECT_EQ(w.wizard->recognitionStatus(), QStringLiteral("需要 App Key 和 Access Key"));
    EXPECT_FALSE(w.wizard->footerEnabled());
    w.wizard->setCloudKeys(QStringLiteral("app"), QStringLiteral("access"));
    EXPECT_EQ(w.wizard->recognitionStatus(), QStringLiteral("豆包配置已填写"));
    EXPECT_TRUE(w.wizard->footerEnabled());
    w.wizard->back();
    // page() counts from zero: the last page is 3, so one step back is 2, the third page.
    EXPECT_EQ(w.wizard->page(), 2);
    w.wizard->primary();
    // On the last page the secondary button also counts as completing the setup, with the skipped
    // flag stored as false.
    w.wizard->secondary();  // "暂不配置"
    EXPECT_EQ(w.finishes, 1);
    EXPECT_EQ(w.settings.raw("hasCompletedFirstRunSetup"), Json(true));
    EXPECT_EQ(w.settings.raw("hasSkippedFirstRunSetup"), Json(false));
}

TEST(FirstRunWizard, RecognitionPageFollowsTheEngineAndTheModelStore) {
    WizardWorld w;
    using K = WizardModelState::Kind;
    // A row combines the engine, the state of the model store and the separate local flag with the
    // texts and the dot expected for them.
    struct Case {
        const char* engine;
        K kind;
        double fraction;
        bool local;
        const char* status;
        const char* element;
        const char* caption;
        bool ready;  // the status line's green dot
    };
    for (const Case c : {
             Case{"local", K::notDownloaded, 0, false, "本地模型未就绪", "download", "", false},
             Case{"sensevoice", K::notDownloaded, 0, true, "本地模型已就绪", "", "", true},
             Case{"local", K::downloading, 0.5, false, "本地模型下载中", "progress", "下载中 50%", false},
             Case{"local", K::downloading, 0.999, false, "本地模型下载中", "progress", "下载中 99%", false},
             Case{"local", K::verifying, 0, false, "本地模型校验中", "verifying", "正在校验模型", false},
             Case{"local", K::failed, 0, false, "本地模型下载失败", "retry", "磁盘已满", false},
             Case{"local", K::failed, 0, true, "本地模型下载失败", "retry", "磁盘已满", true},
             Case{"local", K::ready, 0, false, "本地模型已就绪", "", "", true},
         }) {
        // No notification is sent after these assignments; the getters fetch the values through
        // the callbacks each time they are asked.
        w.engine = QString::fromUtf8(c.engine);
        w.model = {c.kind, c.fraction, c.kind == K::failed ? "磁盘已满" : ""};
        w.local = c.local;
        EXPECT_FALSE(w.wizard->cloudEngine()) << c.engine;
        EXPECT_EQ(w.wizard->recognitionStatus().toStdString(), c.status) << int(c.kind);
        EXPECT_EQ(w.wizard->modelElement().toStdString(), c.element) << int(c.kind);
        // The percentage is rounded down, so 0.999 reads 99% and a running download does not claim
        // to be complete. For a failure, the store's own message is the caption.
        EXPECT_EQ(w.wizard->modelCaption().toStdString(), c.caption) << int(c.kind);
        // The dot and the text can differ: a failed download with local true keeps its failure
        // text and retry button while the dot is green, because a usable model is still there.
        EXPECT_EQ(w.wizard->recognitionReady(), c.ready) << int(c.kind) << " local=" << c.local;
    }
    w.model = {K::downloading, 0.2, ""};
    w.wizard->downloadModels();  // busy: not started again
    EXPECT_EQ(w.downloads, 0);
    // After a failure a new download is allowed, so the same call that was ignored while busy now
    // goes through once.
    w.model = {K::failed, 0, "x"};
    w.wizard->downloadModels();
    EXPECT_EQ(w.downloads, 1);
}

TEST(FirstRunWizard, DevicePageCountsAnUntrimmedIdentifier) {
    WizardWorld w;
    EXPECT_FALSE(w.wizard->deviceRemembered());
    EXPECT_EQ(w.wizard->deviceTitle(), QStringLiteral("未添加设备"));
    // Three blanks are enough to count as a remembered device: the identifier is tested for being
    // non-empty without trimming, unlike the keys and fields on the other pages.
    w.settings.set("lastConnectedBLEDeviceUUID", "   ");
    EXPECT_TRUE(w.wizard->deviceRemembered());
    EXPECT_EQ(w.wizard->deviceTitle(), QStringLiteral("已添加设备"));
}

}  // namespace
}  // namespace kh
