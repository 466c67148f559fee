// The first-run screens follow the Accessibility trust as it changes, not only when the
// application becomes active again: a request the desktop grants at once shows at once, and a
// change the desktop announces shows without any activation. A press that can change nothing (no
// settings to open, a request not granted) says why and what to do instead, in the interface
// language.

#include <gtest/gtest.h>

#include <memory>

#include "base/clock.h"
#include "base/settings.h"
#include "platform/fake/fake_accessibility.h"
#include "support/log_capture.h"
#include "ui/firstrun/accessibility_repair_model.h"
#include "ui/firstrun/first_run_wizard_model.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

class TrustTest : public ::testing::Test {
protected:
    TrustTest() {
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", std::string("zh-Hans"));
        trust.trusted = false;
    }
    ~TrustTest() override { SettingsStore::setStandard(nullptr); }

    std::unique_ptr<FirstRunWizardModel> wizard(std::function<bool()> openSettings = {}) {
        FirstRunWizardServices s;
        s.settings = &settings;
        s.trust = &trust;
        s.openAccessibilitySettings = std::move(openSettings);
        auto w = std::make_unique<FirstRunWizardModel>(s);
        w->shown();
        return w;
    }
    std::unique_ptr<AccessibilityRepairModel> repair(std::function<bool()> openSettings = {}) {
        auto r = std::make_unique<AccessibilityRepairModel>(
            AccessibilityRepairServices{&trust, &clock, std::move(openSettings), {}, [this] { ++finishes; }});
        r->shown();
        return r;
    }

    SettingsStore settings{std::filesystem::path{}};
    FakeAccessibility trust;
    FakeClock clock;
    int finishes = 0;
};

TEST_F(TrustTest, WizardPageOneShowsAGrantedRequestAtOnce) {
    auto w = wizard();
    int changes = 0;
    QObject::connect(w.get(), &FirstRunWizardModel::changed, [&] { ++changes; });
    EXPECT_EQ(w->permissionButtonTitle(), QStringLiteral("开启"));
    w->requestPermission();  // "开启": the desktop turns it on there and then
    EXPECT_EQ(trust.trustRequests, 1);
    EXPECT_TRUE(w->accessibilityGranted());
    EXPECT_EQ(w->permissionButtonTitle(), QStringLiteral("已开启"));
    EXPECT_TRUE(w->permissionNote().isEmpty());
    EXPECT_GE(changes, 1);
}

TEST_F(TrustTest, WizardFollowsWhatTheDesktopAnnouncesWithoutAnActivation) {
    auto w = wizard();
    int changes = 0;
    QObject::connect(w.get(), &FirstRunWizardModel::changed, [&] { ++changes; });
    trust.announceTrust(true);  // switched on in the desktop's settings; the window keeps the focus
    EXPECT_TRUE(w->accessibilityGranted());
    EXPECT_EQ(changes, 1);
    trust.announceTrust(true);  // the same answer again: nothing to redraw
    EXPECT_EQ(changes, 1);
    trust.announceTrust(false);
    EXPECT_FALSE(w->accessibilityGranted());
    EXPECT_EQ(changes, 2);
    // The last page's footer follows the same answer.
    for (int i = 0; i < 3; ++i)
        w->primary();
    ASSERT_TRUE(w->lastPage());
    EXPECT_FALSE(w->footerEnabled());
    w.reset();
    trust.announceTrust(true);  // a wizard that is gone hears nothing
}

TEST_F(TrustTest, RepairScreenHandsOverAfterAnAnnouncedChangeOrAGrantedRequest) {
    test::LogCapture log;
    auto r = repair();
    trust.announceTrust(true);
    EXPECT_TRUE(r->granted());
    EXPECT_EQ(r->title(), QStringLiteral("辅助功能已恢复"));
    EXPECT_FALSE(r->helpShown());  // no activation happened
    EXPECT_TRUE(log.contains("[permission] accessibility-restored ax=Y"));
    clock.advance(599ms);
    EXPECT_EQ(finishes, 0);
    clock.advance(1ms);
    EXPECT_EQ(finishes, 1);

    trust.trusted = false;
    auto again = repair();
    again->requestPermission();  // "请求权限", granted by the desktop at once
    EXPECT_TRUE(again->granted());
    EXPECT_TRUE(again->note().isEmpty());
    clock.advance(600ms);
    EXPECT_EQ(finishes, 2);
}

TEST_F(TrustTest, APressThatChangesNothingSaysWhyInTheInterfaceLanguage) {
    trust.trustAfterRequest = false;  // the desktop's accessibility service does not answer
    bool canOpen = false;
    const auto open = [&] { return canOpen; };
    auto w = wizard(open);
    auto r = repair(open);

    struct Case {
        const char* language;
        const char* noSettingsWizard;
        const char* noSettingsRepair;
        const char* notGranted;
    };
    for (const Case& c : {
             Case{"zh-Hans", "请点击上面的“开启”", "请点击“请求权限”", "辅助功能没有开启"},
             Case{"en", "Press “Turn on” above", "Press “Request access”", "Accessibility is not on"},
             Case{"zh-Hant", "請點按上方的「開啟」", "請點按「請求權限」", "輔助使用沒有開啟"},
         }) {
        SCOPED_TRACE(c.language);
        settings.set("appLanguageOverride", std::string(c.language));
        w->openAccessibilitySettings();
        r->openSettings();
        EXPECT_TRUE(w->permissionNote().contains(QString::fromUtf8(c.noSettingsWizard)))
            << w->permissionNote().toStdString();
        EXPECT_TRUE(r->note().contains(QString::fromUtf8(c.noSettingsRepair))) << r->note().toStdString();
        w->requestPermission();
        r->requestPermission();
        EXPECT_TRUE(w->permissionNote().contains(QString::fromUtf8(c.notGranted)))
            << w->permissionNote().toStdString();
        EXPECT_TRUE(r->note().contains(QString::fromUtf8(c.notGranted))) << r->note().toStdString();
        EXPECT_TRUE(r->note().contains(QStringLiteral("at-spi2-core")));
    }

    // Settings that do open leave nothing to say; neither does a granted trust.
    canOpen = true;
    w->openAccessibilitySettings();
    r->openSettings();
    EXPECT_TRUE(w->permissionNote().isEmpty());
    EXPECT_TRUE(r->note().isEmpty());
    canOpen = false;
    w->openAccessibilitySettings();
    r->openSettings();
    trust.announceTrust(true);
    EXPECT_TRUE(w->permissionNote().isEmpty());
    EXPECT_TRUE(r->note().isEmpty());
}

}  // namespace
}  // namespace kh
