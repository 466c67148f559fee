#include "l10n/app_brand.h"
#include "l10n/app_l10n.h"
#include "l10n/app_language.h"
#include "l10n/app_language_settings.h"
#include "l10n/device_i18n.h"
#include "l10n/l10n_format.h"
#include "ui/menu/menu_bar_model.h"
#include "base/settings.h"
#include "support/temp_home.h"
#include "ui/main/content_tabs.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

namespace kh {
namespace {

// A private settings store installed as the standard one, and control over the system languages.
class L10nTest : public ::testing::Test {
protected:
    void SetUp() override {
        SettingsStore::setStandard(&store);
        AppL10n::setSystemLanguagesForTesting(std::vector<std::string>{"C"});
    }
    void TearDown() override {
        AppL10n::setSystemLanguagesForTesting(std::nullopt);
        AppL10n::setTablesForTesting(std::nullopt);
        SettingsStore::setStandard(nullptr);
    }
    void setSystem(std::vector<std::string> languages) {
        AppL10n::setSystemLanguagesForTesting(std::move(languages));
    }
    test::TempHome home;
    SettingsStore store{std::filesystem::path{}};
};

TEST_F(L10nTest, ShippedTablesTranslateTheMenuAndTabs) {
    store.set("appLanguageOverride", "en");
    EXPECT_EQ(AppL10n::tr("退出"), "Quit");
    EXPECT_EQ(AppL10n::tr("显示面板"), "Show Panel");
    EXPECT_EQ(AppL10n::tr("设置"), "Settings");
    store.set("appLanguageOverride", "zh-Hant");
    EXPECT_EQ(AppL10n::tr("隐藏面板"), "隱藏面板");
    EXPECT_EQ(AppL10n::tr("开始录音"), "開始錄音");
    EXPECT_EQ(AppL10n::tr("状态"), "狀態");
    store.set("appLanguageOverride", "zh-Hans");
    EXPECT_EQ(AppL10n::tr("退出"), "退出");
}

// Every text the shell shows: the product name, the menu titles in every state and the tab labels.
std::set<std::string> shellKeys() {
    std::set<std::string> keys{"BM 声澜助手"};
    const Translate collect = [&keys](std::string_view key) {
        keys.emplace(key);
        return std::string(key);
    };
    for (const auto& state : {VoiceInputState::idle(), VoiceInputState::recording(), VoiceInputState::processing(),
                              VoiceInputState::error("x")})
        for (bool shown : {false, true}) buildMenuBar({state, shown, true}, collect);
    for (const MainTab& tab : kMainTabs) keys.emplace(tab.title);
    return keys;
}

nlohmann::json shippedTable(const char* language) {
    QFile file(QStringLiteral(":/l10n/%1.json").arg(QLatin1String(language)));
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray bytes = file.readAll();
    return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

TEST(L10nTablesTest, EveryShellTextHasEnglishAndTraditionalEntries) {
    for (const char* language : {"en", "zh-Hant"}) {
        const nlohmann::json table = shippedTable(language);
        ASSERT_TRUE(table.is_object()) << language;
        for (const std::string& key : shellKeys()) {
            const auto it = table.find(key);
            ASSERT_NE(it, table.end()) << language << " lacks " << key;
            EXPECT_TRUE(it->is_string() && !it->get<std::string>().empty()) << language << " " << key;
        }
    }
}

struct LookupCase {
    const char* name;
    std::optional<std::string> override;
    std::vector<std::string> system;
    std::string expected;  // AppL10n::tr("退出")
};

class L10nLookupTest : public L10nTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(L10nLookupTest, OverrideElseSystemLanguages) {
    const LookupCase& c = GetParam();
    if (c.override) store.set("appLanguageOverride", *c.override);
    setSystem(c.system);
    EXPECT_EQ(AppL10n::tr("退出"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, L10nLookupTest,
    ::testing::Values(
        LookupCase{"noOverrideEnglishSystem", std::nullopt, {"en-US", "en"}, "Quit"},
        LookupCase{"noOverrideTaiwan", std::nullopt, {"zh-TW", "zh-Hant-TW"}, "結束"},
        LookupCase{"noOverrideHongKong", std::nullopt, {"zh-HK"}, "結束"},
        LookupCase{"noOverrideMainland", std::nullopt, {"zh-CN", "zh-Hans-CN"}, "退出"},
        LookupCase{"unservedFirstThenEnglish", std::nullopt, {"ja-JP", "en-GB"}, "Quit"},
        LookupCase{"cLocaleShowsSource", std::nullopt, {"C"}, "退出"},
        LookupCase{"noLanguagesShowsSource", std::nullopt, {}, "退出"},
        LookupCase{"overrideBeatsSystem", "en", {"zh-TW"}, "Quit"},
        LookupCase{"overrideTraditional", "zh-Hant", {"en-US"}, "結束"},
        LookupCase{"overrideSimplifiedBeatsEnglishSystem", "zh-Hans", {"en-US"}, "退出"},
        LookupCase{"emptyOverrideFollowsSystem", "", {"en-US"}, "Quit"},
        LookupCase{"textSystemIsNoOverride", "system", {"en-US"}, "Quit"},
        LookupCase{"wrongCaseIsNoOverride", "EN", {"zh-TW"}, "結束"},
        LookupCase{"unknownOverrideFollowsSystem", "fr", {"zh-HK"}, "結束"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(L10nTest, MissingKeyReturnsTheKeyAndNeverFallsBackToTheSystemTable) {
    AppL10n::setTablesForTesting(AppL10n::Tables{
        {"en", {{"退出", "Quit"}}},
        {"zh-Hant", {{"设置", "設定"}}},
    });
    store.set("appLanguageOverride", "zh-Hant");
    setSystem({"en-US"});
    // The override's table lacks the key: the key itself, not the English text.
    EXPECT_EQ(AppL10n::tr("退出"), "退出");
    EXPECT_EQ(AppL10n::tr("设置"), "設定");
    EXPECT_EQ(AppL10n::tr("没有这个词"), "没有这个词");
}

TEST_F(L10nTest, OverrideWithoutItsTableUsesTheSystemLanguages) {
    AppL10n::setTablesForTesting(AppL10n::Tables{{"zh-Hant", {{"退出", "結束"}}}});
    store.set("appLanguageOverride", "en");
    setSystem({"zh-TW"});
    EXPECT_EQ(AppL10n::tr("退出"), "結束");
    // The device language still follows the override.
    EXPECT_EQ(selectedDeviceDisplayLanguage(), DeviceDisplayLanguage::english);
}

TEST_F(L10nTest, ChangeOfTheSettingTakesEffectAtTheNextLookup) {
    setSystem({"C"});
    EXPECT_EQ(AppL10n::tr("退出"), "退出");
    store.set("appLanguageOverride", "en");
    EXPECT_EQ(AppL10n::tr("退出"), "Quit");
    store.remove("appLanguageOverride");
    EXPECT_EQ(AppL10n::tr("退出"), "退出");
}

TEST_F(L10nTest, PlaceholdersAreFilledFromTheTranslatedTemplate) {
    AppL10n::setTablesForTesting(AppL10n::Tables{{"en", {{"已连接 %@，电量 %@", "Connected %@, battery %@"}}}});
    store.set("appLanguageOverride", "en");
    EXPECT_EQ(AppL10n::tr("已连接 %@，电量 %@", "Pad", 80), "Connected Pad, battery 80");
    // A missing key is the key with its values filled in.
    EXPECT_EQ(AppL10n::tr("识别失败：%@", std::string("网络")), "识别失败：网络");
}

struct FormatCase {
    const char* name;
    std::string tmpl;
    std::vector<std::string> args;
    std::string expected;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, SubstitutesInOrderInOnePass) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(l10n::format(c.tmpl, c.args), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTest,
    ::testing::Values(
        FormatCase{"inOrder", "%@ 和 %@", {"甲", "乙"}, "甲 和 乙"},
        FormatCase{"argumentWithPlaceholderNotReexpanded", "说：%@ / %@", {"%@", "x"}, "说：%@ / x"},
        FormatCase{"argumentWithPercentKept", "进度 %@", {"100%d %s %n"}, "进度 100%d %s %n"},
        FormatCase{"printfDirectivesInTemplateKept", "%d%% %s %@", {"v"}, "%d%% %s v"},
        FormatCase{"missingArgumentLeavesPlaceholder", "%@ 与 %@", {"一"}, "一 与 %@"},
        FormatCase{"extraArgumentsIgnored", "只有 %@", {"一", "二"}, "只有 一"},
        FormatCase{"trailingPercent", "完成 %", {}, "完成 %"},
        FormatCase{"adjacentPlaceholders", "%@%@", {"a", "b"}, "ab"},
        FormatCase{"noPlaceholders", "退出", {"a"}, "退出"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppLanguageTest, RawValuesRoundTripAndOnlyExactTextsParse) {
    for (AppLanguage l : kAllAppLanguages) EXPECT_EQ(appLanguageFromRaw(rawValue(l)), l);
    EXPECT_EQ(rawValue(AppLanguage::system), "");
    EXPECT_EQ(appLanguageFromRaw("system"), std::nullopt);
    EXPECT_EQ(appLanguageFromRaw("zh-hans"), std::nullopt);
    EXPECT_EQ(appLanguageFromRaw("en-US"), std::nullopt);
}

struct DeviceLanguageCase {
    const char* identifier;
    DeviceDisplayLanguage expected;
};

class DeviceLanguageTest : public ::testing::TestWithParam<DeviceLanguageCase> {};

TEST_P(DeviceLanguageTest, FirstPreferredLocalisation) {
    const auto& c = GetParam();
    EXPECT_EQ(deviceDisplayLanguageFor(std::nullopt, {c.identifier}, {"en"}), c.expected) << c.identifier;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceLanguageTest,
    ::testing::Values(DeviceLanguageCase{"zh-Hant", DeviceDisplayLanguage::traditionalChinese},
                      DeviceLanguageCase{"zh-Hant-TW", DeviceDisplayLanguage::traditionalChinese},
                      DeviceLanguageCase{"zh-TW", DeviceDisplayLanguage::traditionalChinese},
                      DeviceLanguageCase{"zh-HK", DeviceDisplayLanguage::traditionalChinese},
                      DeviceLanguageCase{"zh-MO", DeviceDisplayLanguage::traditionalChinese},
                      DeviceLanguageCase{"ZH-Hant-TW", DeviceDisplayLanguage::traditionalChinese},
                      DeviceLanguageCase{"zh-Hans-CN", DeviceDisplayLanguage::simplifiedChinese},
                      DeviceLanguageCase{"zh", DeviceDisplayLanguage::simplifiedChinese},
                      DeviceLanguageCase{"zh-SG", DeviceDisplayLanguage::simplifiedChinese},
                      DeviceLanguageCase{"ja", DeviceDisplayLanguage::english},
                      DeviceLanguageCase{"en-GB", DeviceDisplayLanguage::english},
                      DeviceLanguageCase{"C", DeviceDisplayLanguage::english}),
    [](const auto& info) {
        std::string name = info.param.identifier;
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

TEST(DeviceLanguageRuleTest, OverrideDecidesElseLocalisationElseSystemElseEnglish) {
    using D = DeviceDisplayLanguage;
    EXPECT_EQ(deviceDisplayLanguageFor("zh-Hans", {"en"}, {"en"}), D::simplifiedChinese);
    EXPECT_EQ(deviceDisplayLanguageFor("zh-Hant", {"en"}, {"en"}), D::traditionalChinese);
    EXPECT_EQ(deviceDisplayLanguageFor("en", {"zh-Hans"}, {"zh"}), D::english);
    EXPECT_EQ(deviceDisplayLanguageFor("", {"zh-Hant"}, {"en"}), D::traditionalChinese);
    EXPECT_EQ(deviceDisplayLanguageFor("system", {}, {"zh-HK"}), D::traditionalChinese);
    EXPECT_EQ(deviceDisplayLanguageFor(std::nullopt, {}, {}), D::english);
    EXPECT_EQ(static_cast<int>(D::english), 0);
    EXPECT_EQ(static_cast<int>(D::simplifiedChinese), 1);
    EXPECT_EQ(static_cast<int>(D::traditionalChinese), 2);
}

TEST_F(L10nTest, SelectedDeviceLanguageFollowsSystemWithoutOverride) {
    setSystem({"zh-HK", "en"});
    EXPECT_EQ(selectedDeviceDisplayLanguage(), DeviceDisplayLanguage::traditionalChinese);
    setSystem({"ja-JP"});
    EXPECT_EQ(selectedDeviceDisplayLanguage(), DeviceDisplayLanguage::english);
    store.set("appLanguageOverride", "zh-Hans");
    EXPECT_EQ(selectedDeviceDisplayLanguage(), DeviceDisplayLanguage::simplifiedChinese);
}

TEST_F(L10nTest, LanguageSettingsPersistAndCountChanges) {
    store.set("appLanguageOverride", "system");
    AppLanguageSettings settings(store);
    EXPECT_EQ(settings.selectedLanguage(), AppLanguage::system);
    EXPECT_EQ(settings.revision(), 0);
    QSignalSpy revisions(&settings, &AppLanguageSettings::revisionChanged);

    settings.setSelectedLanguage(AppLanguage::zhHant);
    EXPECT_EQ(store.optionalString("appLanguageOverride"), "zh-Hant");
    EXPECT_EQ(settings.revision(), 1);
    settings.setSelectedLanguage(AppLanguage::zhHant);  // same value: nothing
    EXPECT_EQ(settings.revision(), 1);
    settings.setSelectedLanguage(AppLanguage::system);  // stores the empty text, key kept
    EXPECT_EQ(store.optionalString("appLanguageOverride"), "");
    EXPECT_EQ(settings.revision(), 2);
    EXPECT_EQ(revisions.count(), 2);

    store.set("appLanguageOverride", "en");
    AppLanguageSettings reloaded(store);
    EXPECT_EQ(reloaded.selectedLanguage(), AppLanguage::en);
}

TEST(DeviceI18nTest, CatalogsAreCompleteAndFallBack) {
    const auto& catalogs = DeviceI18n::actionCatalogs();
    ASSERT_EQ(catalogs[0].size(), 18u);
    for (const auto& [key, text] : catalogs[0]) {
        EXPECT_TRUE(catalogs[1].contains(key)) << key;
        EXPECT_TRUE(catalogs[2].contains(key)) << key;
    }
    EXPECT_EQ(DeviceI18n::action("action.music.c", DeviceDisplayLanguage::traditionalChinese), "C 下一首/-/上一首");
    EXPECT_EQ(DeviceI18n::action("action.gesture_order", DeviceDisplayLanguage::english),
              "B/C order: tap \u00B7 double \u00B7 hold");
    for (DeviceDisplayLanguage l : kAllDeviceDisplayLanguages) {
        EXPECT_EQ(DeviceI18n::action("action.unknown", l), "action.unknown");
    }
}

}  // namespace
}  // namespace kh
