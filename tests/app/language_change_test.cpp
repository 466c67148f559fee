// A change of the interface language reaches every view model: each property holding a looked-up
// text announces itself through its NOTIFY signal, and reads the new language afterwards.

#include "l10n/language_change.h"
#include "base/clock.h"
#include "base/settings.h"
#include "l10n/app_brand.h"
#include "l10n/app_l10n.h"
#include "l10n/app_language_settings.h"
#include "l10n/qt_translations.h"
#include "support/temp_home.h"
#include "ui/main/main_window_model.h"
#include "ui/model_prompt/first_run_guide_model.h"
#include "ui/overlay/capsule_view_model.h"
#include "ui/overlay/editor_view_model.h"
#include "ui/overlay/overlay_state.h"
#include "ui/settings/settings_frame_model.h"
#include "ui/settings_pages/product_updates_page_model.h"
#include "ui/settings_pages/settings_page_rules.h"
#include "updates/update_types.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace kh {
namespace {

class LanguageChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings object writes to this store and AppL10n reads the standard one. They have
        // to be the same store, or setSelectedLanguage would not change what the view models look
        // up.
        SettingsStore::setStandard(&store);
        AppL10n::setSystemLanguagesForTesting(std::vector<std::string>{"C"});
    }
    void TearDown() override {
        AppL10n::setSystemLanguagesForTesting(std::nullopt);
        SettingsStore::setStandard(nullptr);
    }
    test::TempHome home;
    SettingsStore store{std::filesystem::path{}};
    // Holds on to store, so it must stay declared after it: built later, destroyed earlier.
    AppLanguageSettings language{store};
    FakeClock clock;
    OverlayState overlay;
};

struct Watched {
    // Not owned. The models are locals of the test and outlive the list and its spies.
    QObject* model;
    const char* property;
    bool textChanges;  // the property shows a fixed looked-up text in the state set up below
};

TEST_F(LanguageChangeTest, EveryViewModelTextFollowsTheLanguageSwitch) {
    // Set before the models are built, so the values recorded below are the Simplified Chinese
    // ones.
    language.setSelectedLanguage(AppLanguage::zhHans);
    FirstRunGuideModel guide([] {}, [] {});
    // A download at one half gives progressText a translated text to show, so its value can be
    // compared across the switch.
    guide.setState(ModelDownloadState::downloading(0.5));
    CapsuleViewModel capsule(overlay, store, clock);
    EditorViewModel editor(overlay, store, clock);
    MainWindowModel window(store, &language, 0);

    // Rows marked false show no fixed looked-up text in this state, so only their signal is
    // required. Their value may stay the same.
    const std::vector<Watched> watched = {
        {&guide, "title", true},          {&guide, "explanation", true},
        {&guide, "downloadLabel", true},  {&guide, "cloudLabel", true},
        {&guide, "progressText", true},   {&capsule, "copyTooltip", true},
        {&capsule, "retryTooltip", true}, {&capsule, "displayText", false},
        {&editor, "statusText", false},   {&editor, "placeholderText", false},
        {&editor, "retryTooltip", true},  {&editor, "closeTooltip", true},
        {&window, "tabs", true},
    };
    // QSignalSpy can be neither copied nor moved, so the vector holds pointers to them.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    std::vector<QVariant> before;
    for (const Watched& w : watched) {
        const QMetaObject* meta = w.model->metaObject();
        const QMetaProperty property = meta->property(meta->indexOfProperty(w.property));
        // An unknown name gives index -1 and an invalid property. The test stops here, before a
        // spy is made on a signal that does not exist.
        ASSERT_TRUE(property.isValid()) << meta->className() << "." << w.property;
        // A property declared CONSTANT tells QML bindings that it need not be read again, so the
        // old text would stay on screen.
        EXPECT_FALSE(property.isConstant()) << meta->className() << "." << w.property;
        ASSERT_TRUE(property.hasNotifySignal()) << meta->className() << "." << w.property;
        spies.push_back(std::make_unique<QSignalSpy>(w.model, property.notifySignal()));
        before.push_back(property.read(w.model));
    }

    // All spies and old values must be in place by now. The counts are read right after this call
    // without running an event loop, so the announcement has to arrive within it.
    language.setSelectedLanguage(AppLanguage::en);

    for (std::size_t i = 0; i < watched.size(); ++i) {
        const Watched& w = watched[i];
        const char* name = w.model->metaObject()->className();
        // At least one, not exactly one: properties may share a NOTIFY signal, and a model may
        // emit it more than once for a switch.
        EXPECT_GE(spies[i]->count(), 1) << name << "." << w.property << " was not re-announced";
        if (w.textChanges) {
            EXPECT_NE(w.model->property(w.property), before[i]) << name << "." << w.property;
        }
    }
    // The loop only shows that the texts changed. These two show that they changed to English.
    EXPECT_EQ(guide.downloadLabel(), QStringLiteral("Download Model"));
    EXPECT_EQ(capsule.copyTooltip(), QStringLiteral("Copy to Clipboard"));
}

// Texts read after a switch are in the new language, also those that were read before it: the
// product's name, the updates page's name and its failure without details, the settings sidebar.
TEST_F(LanguageChangeTest, TextsReadAgainAfterASwitchAreInTheNewLanguage) {
    ProductUpdatesSources sources;
    sources.version = "1.8.0";
    // Built once, before the first switch, and kept through all the steps, so a text stored at
    // construction would be wrong in a later step.
    ProductUpdatesPageModel updates(sources);
    SettingsFrameModel frame(nullptr, nullptr);
    // Joins title and subtitle so that one comparison covers both. A row that does not exist gives
    // an empty map and so just " / ", which matches none of the expected texts.
    const auto sidebar = [&](int row) {
        const QVariantMap c = frame.categories().value(row).toMap();
        return c.value(QStringLiteral("title")).toString() + QStringLiteral(" / ") +
               c.value(QStringLiteral("subtitle")).toString();
    };
    const struct {
        const char* name;
        // A function instead of a value, so the text is fetched anew in each step.
        std::function<QString()> read;
        const char* zhHans;
        const char* zhHant;
        const char* en;
    } texts[] = {
        {"brand", [] { return QString::fromStdString(AppBrand::displayName()); }, "BM 声澜助手",
         "BM 聲瀾助手", "BM Shenglan Assistant"},
        {"updates page", [&] { return updates.productName(); }, "BM 声澜助手", "BM 聲瀾助手",
         "BM Shenglan Assistant"},
        {"no update server",
         [] {
             return QString::fromStdString(
                 settings_pages::updateRow(AppUpdateState::failed("未设置更新服务器")).text);
         },
         "未设置更新服务器", "未設定更新伺服器", "No update server is set"},
        {"sidebar general", [&] { return sidebar(0); }, "通用 / General", "一般 / General", "General / "},
        {"sidebar updates", [&] { return sidebar(5); }, "产品更新 / Updates", "產品更新 / Updates",
         "Product updates / "},
    };
    // Simplified Chinese comes first and last, so the way back from another language is checked
    // too.
    const struct {
        AppLanguage language;
        const char* column;
    } order[] = {{AppLanguage::zhHans, "zh-Hans"},
                 {AppLanguage::en, "en"},
                 {AppLanguage::zhHant, "zh-Hant"},
                 {AppLanguage::zhHans, "zh-Hans"}};
    for (const auto& step : order) {
        language.setSelectedLanguage(step.language);
        for (const auto& t : texts) {
            // Picks the expected text for this step; anything but English and Traditional Chinese
            // takes the Simplified Chinese column.
            const char* want = step.language == AppLanguage::en       ? t.en
                               : step.language == AppLanguage::zhHant ? t.zhHant
                                                                      : t.zhHans;
            EXPECT_EQ(t.read(), QString::fromUtf8(want)) << t.name << " in " << step.column;
        }
    }
}

// Qt's own texts (its dialogs' buttons, its network errors) follow the interface language through
// Debian's Qt catalogues.
TEST_F(LanguageChangeTest, QtsOwnTextsFollowTheInterfaceLanguage) {
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                       QStringLiteral("/qtbase_zh_CN.qm")))
        GTEST_SKIP() << "qt6-translations-l10n is not installed";
    // English is set before qtTexts is built, so the first checks see Qt's source texts with no
    // catalogue installed.
    language.setSelectedLanguage(AppLanguage::en);
    QtTranslations qtTexts;
    // Functions, because each check needs a new lookup through the translators installed at that
    // moment.
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    const auto noHost = [] { return QCoreApplication::translate("QHostInfoAgent", "Host not found"); };
    EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
    EXPECT_EQ(noHost(), QStringLiteral("Host not found"));
    // Qt's source texts are already English, so no locale is installed for it.
    EXPECT_TRUE(qtTexts.installedLocale().isEmpty());

    language.setSelectedLanguage(AppLanguage::zhHans);
    EXPECT_EQ(qtTexts.installedLocale(), QStringLiteral("zh_CN"));
    const QString hansCancel = cancel(), hansHost = noHost();
    EXPECT_NE(hansCancel, QStringLiteral("Cancel"));
    EXPECT_NE(hansHost, QStringLiteral("Host not found"));

    language.setSelectedLanguage(AppLanguage::zhHant);
    EXPECT_EQ(qtTexts.installedLocale(), QStringLiteral("zh_TW"));
    EXPECT_NE(cancel(), QStringLiteral("Cancel"));
    // The Chinese for "Cancel" is written the same in both scripts, so only the host text can show
    // that the Simplified catalogue gave way to the Traditional one.
    EXPECT_NE(noHost(), hansHost) << noHost().toStdString();

    language.setSelectedLanguage(AppLanguage::en);
    EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
    // Going back to English has to remove the Chinese catalogue, or its texts would go on
    // replacing the source texts.
    EXPECT_TRUE(qtTexts.installedLocale().isEmpty());
}

TEST_F(LanguageChangeTest, OnlyARealChangeIsAnnounced) {
    language.setSelectedLanguage(AppLanguage::en);
    // Created after the first change, so the count starts at zero with English already selected.
    QSignalSpy changes(&LanguageChange::instance(), &LanguageChange::changed);
    language.setSelectedLanguage(AppLanguage::en);
    EXPECT_EQ(changes.count(), 0);
    language.setSelectedLanguageRaw(QStringLiteral("zh-Hant"));
    EXPECT_EQ(changes.count(), 1);
    // Not a raw value of any language, so it must not be announced; the count stays at the one
    // from zh-Hant.
    language.setSelectedLanguageRaw(QStringLiteral("klingon"));
    EXPECT_EQ(changes.count(), 1);
}

}  // namespace
}  // namespace kh
