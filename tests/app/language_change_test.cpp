// A change of the interface language reaches every view model: each property holding a looked-up
// text announces itself through its NOTIFY signal, and reads the new language afterwards.

#include "l10n/language_change.h"
#include "base/clock.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "l10n/app_language_settings.h"
#include "support/temp_home.h"
#include "ui/main/main_window_model.h"
#include "ui/model_prompt/first_run_guide_model.h"
#include "ui/overlay/capsule_view_model.h"
#include "ui/overlay/editor_view_model.h"
#include "ui/overlay/overlay_state.h"

#include <gtest/gtest.h>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QVariant>

#include <memory>
#include <vector>

namespace kh {
namespace {

class LanguageChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsStore::setStandard(&store);
        AppL10n::setSystemLanguagesForTesting(std::vector<std::string>{"C"});
    }
    void TearDown() override {
        AppL10n::setSystemLanguagesForTesting(std::nullopt);
        SettingsStore::setStandard(nullptr);
    }
    test::TempHome home;
    SettingsStore store{std::filesystem::path{}};
    AppLanguageSettings language{store};
    FakeClock clock;
    OverlayState overlay;
};

struct Watched {
    QObject* model;
    const char* property;
    bool textChanges;  // the property shows a fixed looked-up text in the state set up below
};

TEST_F(LanguageChangeTest, EveryViewModelTextFollowsTheLanguageSwitch) {
    language.setSelectedLanguage(AppLanguage::zhHans);
    FirstRunGuideModel guide([] {}, [] {});
    guide.setState(ModelDownloadState::downloading(0.5));
    CapsuleViewModel capsule(overlay, store, clock);
    EditorViewModel editor(overlay, store, clock);
    MainWindowModel window(store, &language, 0);

    const std::vector<Watched> watched = {
        {&guide, "title", true},          {&guide, "explanation", true},
        {&guide, "downloadLabel", true},  {&guide, "cloudLabel", true},
        {&guide, "progressText", true},   {&capsule, "copyTooltip", true},
        {&capsule, "retryTooltip", true}, {&capsule, "displayText", false},
        {&editor, "statusText", false},   {&editor, "placeholderText", false},
        {&editor, "retryTooltip", true},  {&editor, "closeTooltip", true},
        {&window, "tabs", true},
    };
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    std::vector<QVariant> before;
    for (const Watched& w : watched) {
        const QMetaObject* meta = w.model->metaObject();
        const QMetaProperty property = meta->property(meta->indexOfProperty(w.property));
        ASSERT_TRUE(property.isValid()) << meta->className() << "." << w.property;
        EXPECT_FALSE(property.isConstant()) << meta->className() << "." << w.property;
        ASSERT_TRUE(property.hasNotifySignal()) << meta->className() << "." << w.property;
        spies.push_back(std::make_unique<QSignalSpy>(w.model, property.notifySignal()));
        before.push_back(property.read(w.model));
    }

    language.setSelectedLanguage(AppLanguage::en);

    for (std::size_t i = 0; i < watched.size(); ++i) {
        const Watched& w = watched[i];
        const char* name = w.model->metaObject()->className();
        EXPECT_GE(spies[i]->count(), 1) << name << "." << w.property << " was not re-announced";
        if (w.textChanges) {
            EXPECT_NE(w.model->property(w.property), before[i]) << name << "." << w.property;
        }
    }
    EXPECT_EQ(guide.downloadLabel(), QStringLiteral("Download Model"));
    EXPECT_EQ(capsule.copyTooltip(), QStringLiteral("Copy to Clipboard"));
}

TEST_F(LanguageChangeTest, OnlyARealChangeIsAnnounced) {
    language.setSelectedLanguage(AppLanguage::en);
    QSignalSpy changes(&LanguageChange::instance(), &LanguageChange::changed);
    language.setSelectedLanguage(AppLanguage::en);
    EXPECT_EQ(changes.count(), 0);
    language.setSelectedLanguageRaw(QStringLiteral("zh-Hant"));
    EXPECT_EQ(changes.count(), 1);
    language.setSelectedLanguageRaw(QStringLiteral("klingon"));
    EXPECT_EQ(changes.count(), 1);
}

}  // namespace
}  // namespace kh
