// The settings tab's rules over fakes: the category selection and page choice, the
// missing-fast-LLM alert and its one-shot scroll, the on-show work; the fast-LLM section (which
// addresses may receive the key, a key that was never read is never overwritten, proofreading
// only after a passing test); the general page (handlers only on a user's change, the login item
// put back on failure, the agent integration order, segments for stored values).

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "base/settings.h"
#include "l10n/app_language_settings.h"
#include "l10n/language_change.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_http_client.h"
#include "platform/fake/fake_login_item.h"
#include "routing/fallback_toast_center.h"
#include "support/wait_until.h"
#include "ui/settings/fast_llm_section_model.h"
#include "ui/settings/general_page_model.h"
#include "ui/settings/settings_frame_model.h"

namespace kh {
namespace {

using test::waitUntil;

// Builds the smallest chat completion body that the fake server below needs: the text sits under
// choices[0].message.content. Json::array is spelled out so that choices is a list even though it
// holds a single entry.
std::string chatReply(const std::string& content) {
    Json choice{{"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}};
    return Json{{"id", "x"}, {"choices", Json::array({choice})}}.dump();
}

// The frame holds plain pointers to the two models, and those hold pointers to the store and the
// fakes. Members are destroyed in reverse order of declaration, so the frame goes first, then the
// models, then what they point to; keep the declarations in this order.
struct World {
    World() {
        // Registered before any model is built, so a model that reads a setting in its constructor
        // already finds the defaults.
        registerStandardDefaults(settings);
        // The last two services stay null. Tests that need toasts, a language or handlers build
        // their own page instead of using this one.
        general =
            std::make_unique<GeneralPageModel>(GeneralPageServices{&settings, &login, nullptr, nullptr});
        fast = std::make_unique<FastLLMSectionModel>(settings, &keys, &http);
        // Built last because it is given the addresses of the other two models; World remains
        // their owner.
        frame = std::make_unique<SettingsFrameModel>(general.get(), fast.get());
    }
    SettingsStore settings{std::filesystem::path{}};
    FakeLoginItem login;
    FakeCredentialStore keys;
    FakeHttpClient http;
    std::unique_ptr<GeneralPageModel> general;
    std::unique_ptr<FastLLMSectionModel> fast;
    std::unique_ptr<SettingsFrameModel> frame;
};

// ---- frame ----

TEST(SettingsFrame, SelectionTakesExactCategoriesOnlyAndNoneShowsGeneral) {
    World w;
    struct Case {
        const char* given;
        const char* selection;
        const char* page;
    };
    // One frame serves all the cases, so their order matters. "Voice" comes right after
    // "productUpdates" and differs from the real category in its capital letter alone: it must
    // clear the earlier selection, not leave it standing, and the page then falls back to general.
    for (const Case c :
         {Case{"productUpdates", "productUpdates", "productUpdates"}, Case{"Voice", "", "general"},
          Case{"", "", "general"}, Case{"general", "general", "general"},
          Case{"laboratory", "laboratory", "laboratory"}}) {
        w.frame->setSelection(QString::fromUtf8(c.given));
        EXPECT_EQ(w.frame->selection(), QString::fromUtf8(c.selection)) << c.given;
        EXPECT_EQ(w.frame->pageCategory(), QString::fromUtf8(c.page)) << c.given;
    }
    // An assertion, not an expectation, because the next lines index entries 0 and 5, the first
    // and the last of six.
    ASSERT_EQ(w.frame->categories().size(), 6);
    EXPECT_EQ(w.frame->categories()[0].toMap()["title"].toString(), QStringLiteral("通用"));
    EXPECT_EQ(w.frame->categories()[5].toMap()["raw"].toString(), QStringLiteral("productUpdates"));
}

TEST(SettingsFrame, HandedInPagesShowForTheirCategoryOnly) {
    World w;
    // A bare QObject is enough as a view model here, since the test compares its address and calls
    // nothing on it.
    QObject voice;
    const QUrl url(QStringLiteral("qrc:/qt/qml/Kh/SettingsPages/VoicePage.qml"));
    w.frame->setPage(QStringLiteral("voice"), url, &voice);
    w.frame->setPage(QStringLiteral("general"), url, &voice);  // the frame builds general itself
    // Nothing is selected yet, so the page category is general. Finding no page here proves that
    // the hand-in for general was ignored and that the one for voice does not show early.
    EXPECT_EQ(w.frame->pageViewModel(), nullptr);
    EXPECT_TRUE(w.frame->page().isEmpty());
    // The spy starts after both setPage calls, so the count of 1 belongs to the selection change
    // alone.
    QSignalSpy changed(w.frame.get(), &SettingsFrameModel::pageChanged);
    w.frame->setSelection(QStringLiteral("voice"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(w.frame->pageSource(), url);
    EXPECT_EQ(w.frame->pageViewModel(), &voice);
    // The view takes the page's file and view model as one value.
    EXPECT_EQ(w.frame->page().value(QStringLiteral("source")).toUrl(), url);
    EXPECT_EQ(w.frame->page().value(QStringLiteral("viewModel")).value<QObject*>(), &voice);
    // No page was handed in for shortcuts. The voice page must disappear instead of staying from
    // the previous selection, while the title still follows the category.
    w.frame->setSelection(QStringLiteral("shortcuts"));
    EXPECT_EQ(w.frame->pageViewModel(), nullptr);
    EXPECT_TRUE(w.frame->page().isEmpty());
    EXPECT_EQ(w.frame->pageTitle(), QStringLiteral("快捷键"));
}

TEST(SettingsFrame, AlertGoesToTheFastLLMSectionAndScrollsOnce) {
    World w;
    // Starts away from general so that the two ways out of the alert can be told apart: cancelling
    // stays on laboratory, confirming moves to general.
    w.frame->setSelection(QStringLiteral("laboratory"));
    // A feature name the frame does not know opens no alert.
    w.frame->presentMissingFastLLM(QStringLiteral("somethingElse"));
    EXPECT_FALSE(w.frame->alertShown());
    w.frame->presentMissingFastLLM(QStringLiteral("inputAssistant"));
    ASSERT_TRUE(w.frame->alertShown());
    EXPECT_EQ(w.frame->alertMessage(), QStringLiteral("开启“输入助理”前，请先完成快速 LLM 配置。"));

    // Cancelling must leave no scroll request behind, or a later visit to general would jump to
    // the section without being asked to.
    w.frame->cancelAlert();
    EXPECT_FALSE(w.frame->alertShown());
    EXPECT_EQ(w.frame->selection(), QStringLiteral("laboratory"));
    EXPECT_FALSE(w.frame->shouldScrollToFastLLMConfiguration());

    w.frame->presentMissingFastLLM(QStringLiteral("promptRecommendations"));
    EXPECT_TRUE(w.frame->alertMessage().contains(QStringLiteral("Prompt 智能推荐")));
    w.frame->confirmAlert();
    EXPECT_FALSE(w.frame->alertShown());
    EXPECT_EQ(w.frame->selection(), QStringLiteral("general"));
    EXPECT_TRUE(w.frame->shouldScrollToFastLLMConfiguration());
    // shouldScrollToFastLLMConfiguration looks at the request without using it up;
    // takeScrollRequest returns it and clears it. The first take therefore gives true and the
    // second false.
    EXPECT_TRUE(w.frame->takeScrollRequest());
    EXPECT_FALSE(w.frame->shouldScrollToFastLLMConfiguration());
    EXPECT_FALSE(w.frame->takeScrollRequest());  // coming back does not scroll again
}

TEST(SettingsFrame, EachShowingRefreshesPermissionsAndLoadsTheConfigurationOnce) {
    World w;
    int asked = 0;
    bool granted = true;
    // The probe answers inside the call and reads granted by reference, so changing the variable
    // later changes the answer to the next showing.
    w.frame->setNotificationProbe([&](std::function<void(bool)> answer) {
        ++asked;
        answer(granted);
    });
    // Stored before shown(), because that call starts the load that reads the key.
    w.keys.secrets[CredentialAccounts::fastLLMApiKey] = "sk-stored";
    w.frame->shown();
    ASSERT_TRUE(waitUntil([&] { return w.fast->loaded(); }));
    EXPECT_EQ(w.frame->permissionRefreshTick(), 1);
    EXPECT_TRUE(waitUntil([&] { return w.frame->notificationStatusGranted(); }));
    EXPECT_EQ(w.fast->apiKey(), QStringLiteral("sk-stored"));

    // The edit differs from the stored key, so a second load would show itself by bringing
    // sk-stored back.
    w.fast->setApiKey(QStringLiteral("sk-edited"));
    granted = false;
    w.frame->shown();
    EXPECT_EQ(w.frame->permissionRefreshTick(), 2);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(waitUntil([&] { return !w.frame->notificationStatusGranted(); }));
    // A load that must not happen gives no signal to wait for, so the event loop runs for a short
    // while to let a stray one arrive before the key is checked.
    test::spin(std::chrono::milliseconds(20));
    EXPECT_EQ(w.fast->apiKey(), QStringLiteral("sk-edited"));  // edits survive leaving the page
}

TEST(SettingsFrame, LanguageChangeStartsTheViewStateAfreshAndKeepsTheCategory) {
    World w;
    w.frame->setSelection(QStringLiteral("voice"));
    w.frame->shown();
    ASSERT_TRUE(waitUntil([&] { return w.fast->loaded(); }));
    // Together with the finished load and the open alert, this gives the language change some
    // state to throw away.
    w.fast->setApiKey(QStringLiteral("sk-typed"));
    w.frame->presentMissingFastLLM(QStringLiteral("inputAssistant"));
    // The signal is sent directly and no language setting is touched, so the reset has to hang on
    // the signal itself. The checks follow without any wait, which means it must be done by the
    // time emit returns.
    emit LanguageChange::instance().changed();
    EXPECT_EQ(w.frame->selection(), QStringLiteral("voice"));
    EXPECT_FALSE(w.frame->alertShown());
    // The section counts as not loaded again, so what was typed before the change is not treated
    // as the loaded configuration.
    EXPECT_FALSE(w.fast->loaded());
    EXPECT_FALSE(w.fast->isTesting());
}

// ---- fast LLM ----

TEST(FastLLMSection, OnlyHttpsOrLoopbackHttpMayReceiveTheKey) {
    struct Case {
        const char* url;
        bool ok;
    };
    for (const Case c : {Case{"https://api.deepseek.com", true}, Case{"https://api.example.com/v1", true},
                         Case{"http://127.0.0.1:8080", true}, Case{"http://localhost:9000/v1", true},
                         Case{"http://[::1]:9000", true}, Case{"http://api.deepseek.com", false},
                         Case{"file:///etc/passwd", false}, Case{"https://user:pw@api.example.com", false},
                         Case{"https://user@api.example.com", false}, Case{"ftp://api.example.com", false},
                         Case{"api.deepseek.com", false}, Case{"https://", false}})
        EXPECT_EQ(FastLLMSectionModel::isAcceptableBaseURL(c.url), c.ok) << c.url;
}

TEST(FastLLMSection, RefusedAddressSavesNothing) {
    World w;
    w.fast->loadOnce();
    ASSERT_TRUE(waitUntil([&] { return w.fast->loaded(); }));
    w.fast->setApiKey(QStringLiteral("sk-1"));
    w.fast->setBaseURL(QStringLiteral("http://api.example.com"));
    QSignalSpy saved(w.fast.get(), &FastLLMSectionModel::saved);
    w.fast->save(true);
    // saved is emitted for a refused save too, so it means that the attempt is over, not that
    // something was stored. The status line carries the reason.
    ASSERT_TRUE(waitUntil([&] { return saved.count() == 1; }));
    // The key itself was fine, yet it must not be stored apart from its address: a refused address
    // stops the whole save.
    EXPECT_TRUE(w.keys.secrets.empty());
    EXPECT_EQ(w.settings.stringValue("deepseekBaseURL"), "https://api.deepseek.com");
    EXPECT_TRUE(w.fast->statusText().contains(QStringLiteral("https://")));
}

TEST(FastLLMSection, KeyThatWasNeverReadIsNeverOverwritten) {
    World w;
    w.keys.secrets[CredentialAccounts::fastLLMApiKey] = "sk-stored";
    w.keys.isAvailable = false;  // locked keyring at load
    w.fast->loadOnce();
    // Loading finishes even when the keyring cannot be read. keyKnown() is what separates a key
    // that could not be read from one that does not exist; the field is empty in both cases.
    ASSERT_TRUE(waitUntil([&] { return w.fast->loaded(); }));
    EXPECT_FALSE(w.fast->keyKnown());
    EXPECT_TRUE(w.fast->apiKey().isEmpty());
    w.keys.isAvailable = true;  // unlocked since
    // Switched on beforehand, because the key field looks empty at the save: an unread key must
    // not be taken for an incomplete configuration that turns proofreading off.
    w.settings.set("deepseekPostprocessEnabled", true);
    w.fast->setModel(QStringLiteral("deepseek-chat"));
    QSignalSpy saved(w.fast.get(), &FastLLMSectionModel::saved);
    w.fast->save(true);
    ASSERT_TRUE(waitUntil([&] { return saved.count() == 1; }));
    EXPECT_EQ(w.keys.secrets[CredentialAccounts::fastLLMApiKey], "sk-stored");
    // The log is checked as well as the value, since writing the same text back would leave the
    // secret looking untouched.
    EXPECT_EQ(std::count(w.keys.log.begin(), w.keys.log.end(), std::string("write deepseekAPIKey")), 0);
    EXPECT_EQ(w.settings.stringValue("deepseekModel"), "deepseek-chat");
    EXPECT_TRUE(w.settings.boolValue("deepseekPostprocessEnabled"));

    // A key typed by the user is saved.
    w.fast->setApiKey(QStringLiteral(" sk-new "));
    w.fast->save(true);
    // The spy is still the one from the first save, so the count goes on to 2.
    ASSERT_TRUE(waitUntil([&] { return saved.count() == 2; }));
    // The spaces around the typed key are trimmed before it is stored.
    EXPECT_EQ(w.keys.secrets[CredentialAccounts::fastLLMApiKey], "sk-new");
}

// A save switches proofreading on for a complete configuration and off for an incomplete one; a
// test saves the same way first, and its outcome does not change the switch. Save stays open
// while a test runs.
TEST(FastLLMSection, SavesAndTestsSetProofreadingByTheConfigurationOnly) {
    struct Case {
        const char* name;
        bool test;   // Test (with this answer), else Save
        int status;  // the server's answer to the test; 0: the network fails
        const char* model;
        bool proofreading;  // afterwards (it is off before)
        const char* status_prefix;
    };
    // The save without a model is the one incomplete configuration and the one case that ends with
    // proofreading off. The 401 and the network failure both end with it on, although their tests
    // fail.
    for (const Case c : {Case{"save complete", false, 0, "deepseek-v4-flash", true, "已保存"},
                         Case{"save without a model", false, 0, "", false, "已保存"},
                         Case{"test passes", true, 200, "deepseek-v4-flash", true, "连接成功"},
                         Case{"test unauthorised", true, 401, "deepseek-v4-flash", true, "连接失败"},
                         Case{"test network down", true, 0, "deepseek-v4-flash", true, "连接失败"}}) {
        World w;
        // The handler captures c by reference. That holds because c outlives the World, which is
        // built anew inside the loop body for each case.
        w.http.handler = [&](const HttpRequest&) {
            HttpResponse r;
            // Status 0 stands for a failure below HTTP, so the reply carries an error and returns
            // before any status or body is filled in.
            if (c.status == 0) {
                r.error = HttpError::network;
                return r;
            }
            r.status = c.status;
            r.body = c.status == 200 ? chatReply("测试 KestreliaHost DeepSeek 忠实校对连接。") : "{}";
            return r;
        };
        w.fast->loadOnce();
        ASSERT_TRUE(waitUntil([&] { return w.fast->loaded(); })) << c.name;
        // Set after the load and before the action, so a true at the end can come from nothing but
        // the save or the test.
        w.settings.set("deepseekPostprocessEnabled", false);
        w.fast->setApiKey(QStringLiteral("sk-abc"));
        w.fast->setModel(QString::fromUtf8(c.model));
        bool saveOpenDuringTest = false;
        bool sawTesting = false;
        // The testing state is over by the time the wait below returns, so the buttons are sampled
        // from inside the change signal. Both flags start false; they become true if, during the
        // test, Test is closed and Save is open.
        QObject::connect(w.fast.get(), &FastLLMSectionModel::stateChanged, [&] {
            if (!w.fast->isTesting()) return;
            sawTesting = !w.fast->canTest();
            saveOpenDuringTest = w.fast->canSave();
        });
        // Both spies are attached before the action starts, so a signal sent straight from the
        // call would be counted as well.
        QSignalSpy finished(w.fast.get(), &FastLLMSectionModel::testFinished);
        QSignalSpy saved(w.fast.get(), &FastLLMSectionModel::saved);
        if (c.test) {
            w.fast->test();
            ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; })) << c.name;
            // The first argument of testFinished is the verdict: true for the 200 reply, false for
            // 401 and for the network failure.
            EXPECT_EQ(finished.first().first().toBool(), c.status == 200) << c.name;
            EXPECT_TRUE(sawTesting) << c.name;
            EXPECT_TRUE(saveOpenDuringTest) << c.name << ": 保存 stays enabled during a test";
            // One test sends exactly one request, to the default base address with
            // /chat/completions appended. The size is asserted because the next line reads the
            // first entry.
            ASSERT_EQ(w.http.requests.size(), 1u) << c.name;
            EXPECT_EQ(w.http.requests[0].url, "https://api.deepseek.com/chat/completions") << c.name;
        } else {
            w.fast->save(true);
            ASSERT_TRUE(waitUntil([&] { return saved.count() == 1; })) << c.name;
        }
        EXPECT_FALSE(w.fast->isTesting()) << c.name;
        EXPECT_EQ(w.settings.boolValue("deepseekPostprocessEnabled"), c.proofreading) << c.name;
        EXPECT_EQ(w.keys.secrets[CredentialAccounts::fastLLMApiKey], "sk-abc") << c.name;
        // The fallback "x" is not the model of any case, so it cannot pass for a stored value, not
        // even where the expected model is empty.
        EXPECT_EQ(w.settings.stringValue("deepseekModel", "x"), c.model) << c.name;
        EXPECT_TRUE(w.fast->statusText().startsWith(QString::fromUtf8(c.status_prefix)))
            << c.name << " " << w.fast->statusText().toStdString();
    }
}

TEST(FastLLMSection, EmptyKeyTestsNothing) {
    World w;
    w.fast->loadOnce();
    ASSERT_TRUE(waitUntil([&] { return w.fast->loaded(); }));
    // A key of spaces counts as no key, in line with the trimming done on save.
    w.fast->setApiKey(QStringLiteral("   "));
    EXPECT_FALSE(w.fast->canTest());
    // Called although canTest() is false: the method has to refuse by itself and not rely on a
    // disabled button.
    w.fast->test();
    EXPECT_EQ(w.fast->statusText(), QStringLiteral("未配置 API Key"));
    EXPECT_TRUE(w.http.requests.empty());
    // A test normally saves first, so the check for a key has to come before that save; otherwise
    // the blank key would be written to the keyring.
    EXPECT_EQ(std::count(w.keys.log.begin(), w.keys.log.end(), std::string("write deepseekAPIKey")), 0);
}

// The load writes the effective values to the settings; the model and the time-out are stored as
// they are edited, the base address once it is one the key may be sent to.
TEST(FastLLMSection, EditsAreStoredAsTheyAreMadeAndAHalfTypedAddressIsHeld) {
    World w;
    // The store holds no address of its own before the load, so the values that raw() returns
    // afterwards were written by the load.
    ASSERT_FALSE(w.settings.contains("deepseekBaseURL"));
    w.fast->loadOnce();
    ASSERT_TRUE(waitUntil([&] { return w.fast->loaded(); }));
    EXPECT_EQ(w.settings.raw("deepseekBaseURL"), Json("https://api.deepseek.com"));
    EXPECT_EQ(w.settings.raw("deepseekModel"), Json("deepseek-v4-flash"));
    EXPECT_EQ(w.settings.raw("deepseekTimeoutSeconds"), Json(6.0));

    w.fast->setModel(QStringLiteral("deepseek-chat"));
    EXPECT_EQ(w.settings.stringValue("deepseekModel"), "deepseek-chat");
    // 40 is above the allowed range and is stored as the upper limit, 15. The 9 that follows lies
    // within the range and is stored unchanged.
    w.fast->setTimeoutSeconds(40);
    EXPECT_EQ(w.settings.doubleValue("deepseekTimeoutSeconds"), 15.0);
    w.fast->setTimeoutSeconds(9);
    EXPECT_EQ(w.settings.doubleValue("deepseekTimeoutSeconds"), 9.0);
    // The first four are stages of typing an address; the last is complete but plain http to a
    // remote host. For all of them the store keeps the last acceptable address.
    for (const char* typed : {"h", "http", "https:", "https://", "http://api.example.com"}) {
        w.fast->setBaseURL(QString::fromUtf8(typed));
        EXPECT_EQ(w.settings.stringValue("deepseekBaseURL"), "https://api.deepseek.com") << typed;
    }
    w.fast->setBaseURL(QStringLiteral("https://llm.example.com/v1"));
    EXPECT_EQ(w.settings.stringValue("deepseekBaseURL"), "https://llm.example.com/v1");
}

// "保存" pressed while the keyring still reads the saved key (it answers after 300 ms): the
// saved address and model stay, and so does the key.
TEST(FastLLMSection, SaveWhileTheKeyIsStillBeingReadKeepsTheSavedConfiguration) {
    World w;
    w.settings.set("deepseekBaseURL", std::string("https://llm.example.com/v1"));
    w.settings.set("deepseekModel", std::string("my-model"));
    w.settings.set("deepseekTimeoutSeconds", 9.0);
    w.keys.secrets[CredentialAccounts::fastLLMApiKey] = "sk-stored";
    w.keys.readDelay = std::chrono::milliseconds(300);
    // A section of its own, built once the settings, the key and the read delay are in place; the
    // one in World was constructed before any of these were set.
    auto fresh = std::make_unique<FastLLMSectionModel>(w.settings, &w.keys, &w.http);
    fresh->loadOnce();
    QSignalSpy saved(fresh.get(), &FastLLMSectionModel::saved);
    // Falls inside the 300 ms in which the key is still being read. At that point the fields are
    // not yet filled from the store, so writing them out could replace the saved address and
    // model.
    fresh->save(true);
    ASSERT_TRUE(waitUntil([&] { return saved.count() == 1; }));
    EXPECT_FALSE(fresh->loaded()) << "the save came before the key was read";
    EXPECT_EQ(w.settings.stringValue("deepseekBaseURL"), "https://llm.example.com/v1");
    EXPECT_EQ(w.settings.stringValue("deepseekModel"), "my-model");
    EXPECT_EQ(w.settings.doubleValue("deepseekTimeoutSeconds"), 9.0);
    // The limit of 5 seconds leaves ample room for the 300 ms read.
    ASSERT_TRUE(waitUntil([&] { return fresh->loaded(); }, std::chrono::seconds(5)));
    EXPECT_EQ(fresh->apiKey(), QStringLiteral("sk-stored"));
    EXPECT_EQ(fresh->baseURL(), QStringLiteral("https://llm.example.com/v1"));
    EXPECT_EQ(fresh->model(), QStringLiteral("my-model"));
    EXPECT_EQ(w.keys.secrets[CredentialAccounts::fastLLMApiKey], "sk-stored");
    // Checked a second time because the load has finished since then, and it writes settings too.
    EXPECT_EQ(w.settings.stringValue("deepseekBaseURL"), "https://llm.example.com/v1");
}

// ---- general page ----

TEST(GeneralPage, HandlersRunOnlyOnAUsersChange) {
    SettingsStore settings{std::filesystem::path{}};
    registerStandardDefaults(settings);
    FakeLoginItem login;
    // Set before the page is built, since the page takes the switch's first position from the
    // login item.
    login.state = LoginItemStatus::enabled;
    std::vector<std::string> calls;
    // All three handlers write to one list, so comparing it proves their order as well as their
    // number.
    GeneralPageServices s;
    s.settings = &settings;
    s.loginItem = &login;
    s.setAnalyticsEnabled = [&](bool on) { calls.push_back(on ? "analytics on" : "analytics off"); };
    s.installAgentIntegration = [&] { calls.push_back("install hook, status line"); };
    s.uninstallAgentIntegration = [&] { calls.push_back("uninstall hook, status line"); };
    GeneralPageModel page(s);
    EXPECT_TRUE(page.launchAtLogin());
    // Building the page and reading its state must not run a handler, or opening the settings
    // would install or report something by itself.
    EXPECT_TRUE(calls.empty());

    page.setAnalyticsEnabled(true);  // unchanged: nothing
    page.setAgentIntegrationEnabled(false);
    page.setAgentIntegrationEnabled(true);
    page.setAnalyticsEnabled(false);
    // Three entries for four calls: switching analytics on when it was already on leaves no trace.
    // Agent integration starts on, so its first change is the uninstall.
    EXPECT_EQ(calls, (std::vector<std::string>{"uninstall hook, status line", "install hook, status line",
                                               "analytics off"}));
    // The fallback is the opposite of the expected value, so a setting that was never written
    // would fail here.
    EXPECT_FALSE(settings.boolValue("analyticsEnabled", true));
    // The switch was shown as on from the start, and showing it must not register the login item
    // again.
    EXPECT_EQ(login.registerCalls + login.unregisterCalls, 0);
}

TEST(GeneralPage, FailedLoginItemChangePutsTheSwitchBackWithAToast) {
    SettingsStore settings{std::filesystem::path{}};
    FakeLoginItem login;
    FallbackToastCenter toasts;
    GeneralPageServices s;
    s.settings = &settings;
    s.loginItem = &login;
    s.toasts = &toasts;
    GeneralPageModel page(s);
    // Makes one change fail; the second attempt below goes through.
    login.failNext = true;
    page.setLaunchAtLogin(true);
    EXPECT_TRUE(page.launchAtLogin());  // where the user put it, until the system answers
    ASSERT_TRUE(waitUntil([&] { return !page.launchAtLogin(); }));
    ASSERT_TRUE(toasts.current().has_value());
    // The toast has to name the switch it is about, because the switch has just moved back by
    // itself.
    EXPECT_NE(toasts.current()->message.find("开机自启"), std::string::npos);

    page.setLaunchAtLogin(true);
    // The failed attempt is counted too, so the successful one brings the count to 2.
    ASSERT_TRUE(waitUntil([&] { return login.registerCalls == 2; }));
    EXPECT_TRUE(page.launchAtLogin());
    EXPECT_EQ(login.state, LoginItemStatus::enabled);
}

TEST(GeneralPage, LanguageChoiceIsStoredAfterTheHandlerReturnsAndOnlyWhenNew) {
    SettingsStore settings{std::filesystem::path{}};
    AppLanguageSettings language(settings);
    GeneralPageServices s;
    s.settings = &settings;
    s.language = &language;
    GeneralPageModel page(s);
    // Later counts are measured from here. The first call adds nothing, "en" makes it before + 1,
    // and going back to the system language makes it before + 2.
    const qint64 before = language.revision();
    page.setLanguage(QString());  // already following the system: nothing
    page.setLanguage(QStringLiteral("en"));
    EXPECT_EQ(language.revision(), before);  // not yet: the picker's handler is still running
    ASSERT_TRUE(waitUntil([&] { return language.revision() == before + 1; }));
    EXPECT_EQ(settings.raw("appLanguageOverride"), Json("en"));
    EXPECT_EQ(page.languageIndex(), 3);
    page.setLanguage(QString());
    ASSERT_TRUE(waitUntil([&] { return language.revision() == before + 2; }));
    // Following the system is stored as an empty string; the entry is not removed.
    EXPECT_EQ(settings.raw("appLanguageOverride"), Json(""));
    // The choice is stored with a delay, so the loop runs a little longer to catch a change that
    // arrives twice.
    test::spin(std::chrono::milliseconds(20));
    EXPECT_EQ(language.revision(), before + 2);
}

TEST(GeneralPage, ReopenClearsBothFlagsAndToasts) {
    SettingsStore settings{std::filesystem::path{}};
    FallbackToastCenter toasts;
    // Both flags start as true, so finding false in the store proves that each of them was
    // written.
    settings.set("hasCompletedFirstRunSetup", true);
    settings.set("hasSkippedFirstRunSetup", true);
    GeneralPageServices s;
    s.settings = &settings;
    s.toasts = &toasts;
    GeneralPageModel page(s);
    page.reopenFirstRun();
    EXPECT_EQ(settings.raw("hasCompletedFirstRunSetup"), Json(false));
    EXPECT_EQ(settings.raw("hasSkippedFirstRunSetup"), Json(false));
    ASSERT_TRUE(toasts.current().has_value());
    EXPECT_EQ(toasts.current()->message, "已设置。下次打开时会显示首次设置向导。");
}

TEST(GeneralPage, StoredValuesSelectASegmentOnlyWhenTheyAreAnOption) {
    SettingsStore settings{std::filesystem::path{}};
    registerStandardDefaults(settings);
    GeneralPageServices s;
    s.settings = &settings;
    // Captured by reference below, so the page sees a changed count the next time it asks.
    std::int64_t records = 230;
    s.recordCount = [&] { return records; };
    GeneralPageModel page(s);
    EXPECT_EQ(page.fontScale(), QVariant(1.0));  // never written: the default
    EXPECT_EQ(page.overlayMode(), QVariant(QStringLiteral("capsule")));
    EXPECT_EQ(page.maxRecords(), QVariant(200));

    // Each value is unusable in its own way: 300 has the right type but is no option, "2.0" is
    // text where a number belongs, and true is not a mode name.
    settings.set("maxHistoryRecords", 300);
    settings.set("overlayFontScale", "2.0");
    settings.set("overlayMode", true);
    // An invalid QVariant means that no segment is marked. The page does not replace the stored
    // value with the nearest option or the default.
    EXPECT_FALSE(page.maxRecords().isValid());
    EXPECT_FALSE(page.fontScale().isValid());
    EXPECT_FALSE(page.overlayMode().isValid());

    page.setMaxRecords(300);  // no such option: nothing written
    EXPECT_EQ(settings.intValue("maxHistoryRecords"), 300);
    // Choosing a real option overwrites whatever was stored, including the values of the wrong
    // type.
    page.setMaxRecords(200);
    page.setFontScale(3.0);
    page.setOverlayMode(QStringLiteral("editor"));
    EXPECT_EQ(page.maxRecords(), QVariant(200));
    EXPECT_EQ(settings.raw("overlayFontScale"), Json(3.0));
    EXPECT_EQ(settings.raw("overlayMode"), Json("editor"));

    EXPECT_EQ(page.recordCountText(), QStringLiteral("当前记录数: 230"));
    EXPECT_EQ(page.limitExcessText(),
              QStringLiteral("当前已有 230 条，超过上限 200 条。下次录入后会保留最新 200 条。"));
    // Exactly at the limit is not an excess: 230 against 200 gives the notice, 200 against 200
    // gives none.
    records = 200;
    EXPECT_TRUE(page.limitExcessText().isEmpty());
}

}  // namespace
}  // namespace kh
