// The first-run screens rendered offscreen at 960 × 640 in each interface language at the
// process's scale: the four wizard pages (the recognition page mid-download), the last page after
// a refused finish, and the repair screen before and after the trust returns. PNGs under firstrun-shots/; no
// text wider than its box.

#include <gtest/gtest.h>
#include <QDir>

#include "app/first_run_wiring.h"
#include "base/clock.h"
#include "base/settings.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_http_client.h"
#include "support/wait_until.h"
#include "ui/firstrun/accessibility_repair_model.h"
#include "ui/firstrun/first_run_wizard_model.h"
#include "ui/settings/fast_llm_section_model.h"
#include "ui/view_render.h"

namespace kh {
namespace {

// Each test loads a first-run QML screen into an offscreen view, with a real view model as its
// "viewModel" property and fakes behind the model. The test then drives the model directly, saves
// a PNG and turns each clipped text into a failure. The fixture's settings store is also the
// standard store, and the language loops write the override into it before loading a view. Where
// one model serves several languages it outlives the views, so its page, fields and notes carry
// over, and each pass has to bring it back to a known state.
const QString kShots = QStringLiteral(KH_BINARY_DIR "/firstrun-shots");

class FirstRunRender : public ::testing::Test {
protected:
    // The members are already built when this body runs, so the store can take its defaults before
    // it becomes the process-wide standard one.
    FirstRunRender() {
        QDir().mkpath(kShots);
        registerStandardDefaults(store);
        SettingsStore::setStandard(&store);
    }
    // The body runs before the members are destroyed, so the standard pointer is cleared while the
    // store still exists.
    ~FirstRunRender() override { SettingsStore::setStandard(nullptr); }
    // The scale is rounded to a whole number for the file name: 1.25 gives s1, 1.5 gives s2. At
    // scale 2, "wizard-page1" in English becomes wizard-page1-en-s2.png. The language only labels
    // the file here; it does not choose the texts.
    QString shot(const QString& what, const char* language, const test::ViewRenderer& view) const {
        return QStringLiteral("%1/%2-%3-s%4.png")
            .arg(kShots, what, QString::fromLatin1(language))
            .arg(int(view.scale() + 0.5));
    }
    // ADD_FAILURE does not stop the test, so one run lists the clipped texts of all the pages and
    // languages it reaches.
    void expectFits(const test::ViewRenderer& view, const QString& name) {
        for (const std::string& clipped : view.clippedTexts())
            ADD_FAILURE() << name.toStdString() << ": " << clipped;
    }
    // The wizard's services over the fakes: the local engine chosen, nothing configured yet.
    FirstRunWizardServices wizardServices(FastLLMSectionModel& fast, const WizardModelState& model,
                                          bool localAvailable) {
        FirstRunWizardServices s;
        s.settings = &store;
        s.trust = &trust;
        s.fastLLM = &fast;
        s.engine = [] { return QStringLiteral("local"); };
        s.isConfigured = [] { return false; };
        s.localAvailable = [localAvailable] { return localAvailable; };
        // Captured by reference: the caller's model state must outlive the wizard, and a later
        // change to it would show through. The availability flag above is a copy.
        s.modelState = [&model] { return model; };
        return s;
    }
    // The models the tests build as locals keep pointers to these members, which live until the
    // test body has ended.
    SettingsStore store{std::filesystem::path{}};
    FakeAccessibility trust;
    FakeCredentialStore keys;
    FakeHttpClient http;
    FakeClock clock;
};

TEST_F(FirstRunRender, WizardPagesInEachLanguage) {
    FastLLMSectionModel fast(store, &keys, &http);
    trust.trusted = false;
    WizardModelState model{WizardModelState::Kind::downloading, 0.5, ""};
    FirstRunWizardModel wizard(wizardServices(fast, model, false));
    for (const char* language : {"zh-Hans", "zh-Hant", "en"}) {
        store.set("appLanguageOverride", std::string(language));
        test::ViewRenderer view;
        ASSERT_TRUE(view.load(QStringLiteral("qrc:/qt/qml/Kh/FirstRun/FirstRunWizard.qml"),
                              {{QStringLiteral("viewModel"), QVariant::fromValue(&wizard)}},
                              QSize(960, 640)));
        // The wizard is still on its last page from the language before. In the first language
        // this loop does nothing.
        while (wizard.page() > 0)
            wizard.back();
        // Pages count from 0 in the model and from 1 in the file names, so page 3 is saved as
        // wizard-page4.
        for (int page = 0; page < 4; ++page) {
            const QString name = shot(QStringLiteral("wizard-page%1").arg(page + 1), language, view);
            view.shoot(name);
            expectFits(view, name);
            // Pressed only after the shot, so each page is drawn before it is left. The fourth
            // press falls on the last page, with its picture already taken.
            wizard.primary();
        }
    }
}

// Page 4's "保存" and "测试连接" as drawn follow the fields: on only for a complete configuration,
// off again when the base URL or the model is emptied.
TEST_F(FirstRunRender, FastLLMButtonsOnPageFourFollowTheFields) {
    FastLLMSectionModel fast(store, &keys, &http);
    trust.trusted = true;
    WizardModelState model{WizardModelState::Kind::ready, 1.0, ""};
    FirstRunWizardModel wizard(wizardServices(fast, model, true));
    test::ViewRenderer view;
    ASSERT_TRUE(view.load(QStringLiteral("qrc:/qt/qml/Kh/FirstRun/FirstRunWizard.qml"),
                          {{QStringLiteral("viewModel"), QVariant::fromValue(&wizard)}}, QSize(960, 640)));
    // Page index 3 is page 4, the one with the fast LLM fields.
    while (wizard.page() < 3)
        wizard.primary();
    view.shoot(shot(QStringLiteral("wizard-page4-fields"), "zh-Hans", view));
    QQuickItem* save = view.find(QStringLiteral("wizardFastSave"));
    QQuickItem* test = view.find(QStringLiteral("wizardFastTest"));
    // Fatal on purpose: the loop below dereferences both items.
    ASSERT_TRUE(save && test);
    struct Case {
        const char* name;
        QString key, baseURL, model;
        bool enabled;
    };
    const QString url = QStringLiteral("https://llm.example/v1");
    const QString name = QStringLiteral("deepseek-chat");
    const QString key = QStringLiteral("sk-1");
    // The rows run in order on one model, so each also tests the step from the row before. "key
    // and base URL" and "model emptied" hold the same values, but the first arrives with the
    // buttons off and the second has to turn them off again after "complete".
    const Case cases[] = {
        {"nothing", {}, {}, {}, false},
        {"key only", key, {}, {}, false},
        {"key and base URL", key, url, {}, false},
        {"complete", key, url, name, true},
        {"model emptied", key, url, {}, false},
        {"base URL emptied", key, {}, name, false},
        {"key emptied", {}, url, name, false},
        {"complete again", key, url, name, true},
    };
    for (const Case& c : cases) {
        fast.setApiKey(c.key);
        fast.setBaseURL(c.baseURL);
        fast.setModel(c.model);
        // isEnabled() is the item's effective state, so a disabled parent counts as off too. It is
        // read right after the three setters with no wait: the buttons must follow at once.
        EXPECT_EQ(save->isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(test->isEnabled(), c.enabled) << c.name;
    }
}

// "完成设置" refused on page 4 (a plain-http address on another host): the reason in the status
// line and, under it, how to finish without the fast LLM, in each language, all of it readable.
TEST_F(FirstRunRender, ARefusedFinishSaysWhyAndHowToFinishWithoutIt) {
    FastLLMSectionModel fast(store, &keys, &http);
    trust.trusted = true;
    WizardModelState model{WizardModelState::Kind::ready, 1.0, ""};
    FirstRunWizardServices services = wizardServices(fast, model, true);
    // Set before the wizard is built from these services. With the set-up reported as configured,
    // the fast LLM address is left as the reason for the refusal.
    services.isConfigured = [] { return true; };
    FirstRunWizardModel wizard(services);
    fast.loadOnce();
    // The load does not have to be over when loadOnce() returns. Waiting here keeps it from
    // landing on top of the fields typed below.
    ASSERT_TRUE(test::waitUntil([&] { return fast.loaded(); }));
    for (const char* language : {"zh-Hans", "zh-Hant", "en"}) {
        store.set("appLanguageOverride", std::string(language));
        test::ViewRenderer view;
        ASSERT_TRUE(view.load(QStringLiteral("qrc:/qt/qml/Kh/FirstRun/FirstRunWizard.qml"),
                              {{QStringLiteral("viewModel"), QVariant::fromValue(&wizard)}},
                              QSize(960, 640)));
        while (wizard.page() < 3)
            wizard.primary();
        fast.setApiKey(QStringLiteral("sk-1"));
        fast.setBaseURL(QStringLiteral("http://llm.example/v1"));
        fast.setModel(QStringLiteral("deepseek-chat"));
        wizard.primary();
        // The refusal may arrive after the press returns, hence the wait. A note left from the
        // previous language would end it at once, so the address is changed again at the bottom of
        // the loop.
        ASSERT_TRUE(test::waitUntil([&] { return !wizard.finishNote().isEmpty(); })) << language;
        EXPECT_FALSE(wizard.finished()) << language;
        QQuickItem* note = view.find(QStringLiteral("finishNote"));
        ASSERT_NE(note, nullptr);
        // Finding the item is not enough, since a hidden one is found as well.
        EXPECT_TRUE(note->isVisible()) << language;
        const QString name = shot(QStringLiteral("wizard-page4-finish-refused"), language, view);
        view.shoot(name);
        expectFits(view, name);
        fast.setBaseURL(QStringLiteral("https://llm.example/v1"));  // the next language starts anew
    }
}

TEST_F(FirstRunRender, RepairScreenBeforeAndAfterTheTrustReturns) {
    for (const char* language : {"zh-Hans", "zh-Hant", "en"}) {
        store.set("appLanguageOverride", std::string(language));
        // The pass before ended with the trust on.
        trust.trusted = false;
        // A GNOME Wayland session: the note names its ways and what to do there.
        const QString note = firstRunSessionNote(InputCapabilities{
            DisplaySession::wayland, HotkeyPath::toggleCommand, TypingPath::portalRemoteDesktop, "GNOME"});
        // Built anew for each language, because the note is a finished string made after the
        // override was set. The empty third and fifth services are the settings opener and the
        // hand-over callback.
        AccessibilityRepairModel repair({&trust, &clock, {}, [note] { return note; }, {}});
        test::ViewRenderer view;
        ASSERT_TRUE(view.load(QStringLiteral("qrc:/qt/qml/Kh/FirstRun/AccessibilityRepair.qml"),
                              {{QStringLiteral("viewModel"), QVariant::fromValue(&repair)}},
                              QSize(960, 640)));
        repair.activated();  // the help box shows after an activation
        QString name = shot(QStringLiteral("repair"), language, view);
        view.shoot(name);
        expectFits(view, name);
        trust.trusted = true;
        // Setting the fake's field announces nothing, unlike announceTrust(), so an activation
        // makes the model read the trust again. The fake clock is never advanced, so the delayed
        // hand-over does not come due before the shot.
        repair.activated();
        name = shot(QStringLiteral("repair-restored"), language, view);
        view.shoot(name);
        expectFits(view, name);
    }
}

// Where a press changes nothing (no settings to open on this desktop, a request the desktop does
// not grant), both screens say why and what to do instead, in every language.
TEST_F(FirstRunRender, NotesWhereAPressChangesNothing) {
    trust.trusted = false;
    // A request leaves the trust off, so every language starts from the same refused state.
    trust.trustAfterRequest = false;
    // Only page 1 is drawn here, so the engine, model and fast LLM services stay empty.
    FirstRunWizardServices s;
    s.settings = &store;
    s.trust = &trust;
    // False means that nothing was opened, which is what brings up the note.
    s.openAccessibilitySettings = [] { return false; };
    FirstRunWizardModel wizard(s);
    AccessibilityRepairModel repair({&trust, &clock, [] { return false; }, {}, {}});
    for (const char* language : {"zh-Hans", "zh-Hant", "en"}) {
        store.set("appLanguageOverride", std::string(language));
        test::ViewRenderer view;
        ASSERT_TRUE(view.load(QStringLiteral("qrc:/qt/qml/Kh/FirstRun/FirstRunWizard.qml"),
                              {{QStringLiteral("viewModel"), QVariant::fromValue(&wizard)}},
                              QSize(960, 640)));
        wizard.openAccessibilitySettings();
        QString name = shot(QStringLiteral("wizard-page1-no-settings"), language, view);
        view.shoot(name);
        expectFits(view, name);
        // Both notes appear in the same place on page 1, so the first is saved before this press
        // replaces it.
        wizard.requestPermission();
        name = shot(QStringLiteral("wizard-page1-not-granted"), language, view);
        view.shoot(name);
        expectFits(view, name);

        test::ViewRenderer repairView;
        ASSERT_TRUE(repairView.load(QStringLiteral("qrc:/qt/qml/Kh/FirstRun/AccessibilityRepair.qml"),
                                    {{QStringLiteral("viewModel"), QVariant::fromValue(&repair)}},
                                    QSize(960, 640)));
        repair.openSettings();
        name = shot(QStringLiteral("repair-no-settings"), language, repairView);
        repairView.shoot(name);
        expectFits(repairView, name);
    }
}

}  // namespace
}  // namespace kh

// Qt Quick views need a GUI application object before the first one is created, so the tests start
// through this helper instead of gtest's stock main.
int main(int argc, char** argv) {
    return kh::test::viewRenderMain(argc, argv);
}
