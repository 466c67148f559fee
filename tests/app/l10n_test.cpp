/*
 * Checks how a displayed text gets its language: a Simplified Chinese source text is the lookup
 * key, the stored appLanguageOverride picks a table when its value is recognised and that table
 * exists, and otherwise the system language list decides. Tests that go through AppL10n work on
 * process-wide state (the standard store, the system languages, the tables), which the fixture
 * sets before each test body and clears after it. Parameterised suites run one body over rows of
 * plain values for lookup, %@ substitution and the device language. The device's texts come from
 * separate catalogs indexed by language number, compared here with a table written out in full.
 */
#include "base/settings.h"
#include "l10n/app_brand.h"
#include "l10n/app_l10n.h"
#include "l10n/app_language.h"
#include "l10n/app_language_settings.h"
#include "l10n/device_i18n.h"
#include "l10n/l10n_format.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

#include <algorithm>
#include <iterator>

namespace kh {
namespace {

// A private settings store installed as the standard one, and control over the system languages.
class L10nTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Lookups read the standard store, so from here a plain store.set in a test is enough to
        // change the language.
        SettingsStore::setStandard(&store);
        // "C" has no table, so without an override a lookup gives the source text whatever locale
        // the machine runs in.
        AppL10n::setSystemLanguagesForTesting(std::vector<std::string>{"C"});
    }
    // Runs before the members are destroyed. GoogleTest builds a new fixture for each test, so a
    // standard pointer left on this store would dangle in the next one.
    void TearDown() override {
        // nullopt takes the replacement away. An empty vector would be a real list with no
        // languages in it, which the noLanguagesShowsSource row relies on.
        AppL10n::setSystemLanguagesForTesting(std::nullopt);
        AppL10n::setTablesForTesting(std::nullopt);
        SettingsStore::setStandard(nullptr);
    }
    void setSystem(std::vector<std::string> languages) {
        AppL10n::setSystemLanguagesForTesting(std::move(languages));
    }
    test::TempHome home;
    // Declared after home, so it is built once the temporary home exists and destroyed before that
    // goes.
    SettingsStore store{std::filesystem::path{}};
};

// No tables are replaced here, so this reads the real translations and fails if one of these texts
// is lost or reworded.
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
    // The key is itself Simplified Chinese, so this result is the same whether the table has the
    // entry or the key comes back unchanged.
    EXPECT_EQ(AppL10n::tr("退出"), "退出");
}

struct LookupCase {
    const char* name;
    // nullopt leaves the setting unwritten, while "" writes an empty text. The rows keep the two
    // apart, though both end up following the system.
    std::optional<std::string> override;
    std::vector<std::string> system;
    std::string expected;  // AppL10n::tr("退出")
};

// Deriving from the fixture gives each row a fresh store, so an override written by one row cannot
// reach the next.
class L10nLookupTest : public L10nTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(L10nLookupTest, OverrideElseSystemLanguages) {
    const LookupCase& c = GetParam();
    if (c.override) store.set("appLanguageOverride", *c.override);
    setSystem(c.system);
    EXPECT_EQ(AppL10n::tr("退出"), c.expected);
}

// The first system language with a table wins: {"ja-JP", "en-GB"} passes over Japanese, matches
// en-GB to the English table and gives "Quit". Overrides must match exactly: "EN" with a zh-TW
// system counts as no override and gives 結束, not "Quit".
INSTANTIATE_TEST_SUITE_P(
    Cases, L10nLookupTest,
    ::testing::Values(LookupCase{"noOverrideEnglishSystem", std::nullopt, {"en-US", "en"}, "Quit"},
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
    // 退出 is only in the table of the system language, so a lookup that fell through from the
    // override's table would show up as "Quit".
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

// A system language with no table (C, French) shows the keys' own language, Simplified Chinese,
// with the texts the Simplified Chinese table words for this system.
TEST_F(L10nTest, NoTableForTheSystemShowsTheKeysWithTheSimplifiedChineseWording) {
    // The Simplified Chinese table needs entries only where the wording differs from the key; 退出
    // has none and comes back as itself. The English table is there to show that an unserved
    // system language does not pick it.
    AppL10n::setTablesForTesting(AppL10n::Tables{
        {"en", {{"退出", "Quit"}}},
        {"zh-Hans", {{"拖入 Applications", "用软件包管理器安装"}}},
    });
    for (const char* system : {"C", "fr-FR"}) {
        setSystem({system});
        EXPECT_EQ(AppL10n::tr("拖入 Applications"), "用软件包管理器安装") << system;
        EXPECT_EQ(AppL10n::tr("退出"), "退出") << system;
    }
}

TEST_F(L10nTest, OverrideWithoutItsTableUsesTheSystemLanguages) {
    // "en" is a valid override but has no table here, so the lookup moves on to zh-TW and finds
    // 結束. The device language needs no table, which is why the two can differ.
    AppL10n::setTablesForTesting(AppL10n::Tables{{"zh-Hant", {{"退出", "結束"}}}});
    store.set("appLanguageOverride", "en");
    setSystem({"zh-TW"});
    EXPECT_EQ(AppL10n::tr("退出"), "結束");
    // The device language still follows the override.
    EXPECT_EQ(selectedDeviceDisplayLanguage(), DeviceDisplayLanguage::english);
}

// Nothing is reloaded or signalled between the steps: the setting has to be read at lookup time,
// and a language remembered from the first call would fail the second. Removing the key brings
// back the system list.
TEST_F(L10nTest, ChangeOfTheSettingTakesEffectAtTheNextLookup) {
    setSystem({"C"});
    EXPECT_EQ(AppL10n::tr("退出"), "退出");
    store.set("appLanguageOverride", "en");
    EXPECT_EQ(AppL10n::tr("退出"), "Quit");
    store.remove("appLanguageOverride");
    EXPECT_EQ(AppL10n::tr("退出"), "退出");
}

TEST_F(L10nTest, PlaceholdersAreFilledFromTheTranslatedTemplate) {
    AppL10n::setTablesForTesting(
        AppL10n::Tables{{"en", {{"已连接 %@，电量 %@", "Connected %@, battery %@"}}}});
    store.set("appLanguageOverride", "en");
    // The template is looked up by its unfilled text and filled afterwards, so the key must keep
    // its %@ marks. The number 80 is turned into text on the way.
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

// Needs no store or tables, since the formatter works only on the template and arguments it is
// given.
class FormatTest : public ::testing::TestWithParam<FormatCase> {};

// One pass means that inserted text is not scanned again. With "说：%@ / %@" and {"%@", "x"}, a
// second scan would find the inserted %@ and treat it as a placeholder; the right result keeps it
// and puts x in the second place.
TEST_P(FormatTest, SubstitutesInOrderInOnePass) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(l10n::format(c.tmpl, c.args), c.expected);
}

// Only %@ is special. "%d%% %s %@" with "v" gives "%d%% %s v": even %% stays doubled, unlike in
// printf. Too few arguments leave the remaining %@ visible, extra ones are dropped, and a lone %
// at the end must not make the scan read past the template.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTest,
    ::testing::Values(FormatCase{"inOrder", "%@ 和 %@", {"甲", "乙"}, "甲 和 乙"},
                      FormatCase{
                          "argumentWithPlaceholderNotReexpanded", "说：%@ / %@", {"%@", "x"}, "说：%@ / x"},
                      FormatCase{"argumentWithPercentKept", "进度 %@", {"100%d %s %n"}, "进度 100%d %s %n"},
                      FormatCase{"printfDirectivesInTemplateKept", "%d%% %s %@", {"v"}, "%d%% %s v"},
                      FormatCase{"missingArgumentLeavesPlaceholder", "%@ 与 %@", {"一"}, "一 与 %@"},
                      FormatCase{"extraArgumentsIgnored", "只有 %@", {"一", "二"}, "只有 一"},
                      FormatCase{"trailingPercent", "完成 %", {}, "完成 %"},
                      FormatCase{"adjacentPlaceholders", "%@%@", {"a", "b"}, "ab"},
                      FormatCase{"noPlaceholders", "退出", {"a"}, "退出"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppLanguageTest, RawValuesRoundTripAndOnlyExactTextsParse) {
    for (AppLanguage l : kAllAppLanguages)
        EXPECT_EQ(appLanguageFromRaw(rawValue(l)), l);
    // The system choice is stored as the empty text, so the word "system" is not a raw value and
    // fails to parse below.
    EXPECT_EQ(rawValue(AppLanguage::system), "");
    EXPECT_EQ(appLanguageFromRaw("system"), std::nullopt);
    EXPECT_EQ(appLanguageFromRaw("zh-hans"), std::nullopt);
    // Region suffixes are accepted in system language identifiers, where en-US finds the English
    // table, but not in the stored setting.
    EXPECT_EQ(appLanguageFromRaw("en-US"), std::nullopt);
}

struct DeviceLanguageCase {
    const char* identifier;
    DeviceDisplayLanguage expected;
};

class DeviceLanguageTest : public ::testing::TestWithParam<DeviceLanguageCase> {};

TEST_P(DeviceLanguageTest, FirstPreferredLocalisation) {
    const auto& c = GetParam();
    // The last list would give English by itself, so the Chinese rows pass only if the identifier
    // in the middle list decides.
    EXPECT_EQ(deviceDisplayLanguageFor(std::nullopt, {c.identifier}, {"en"}), c.expected) << c.identifier;
}

// In these rows Chinese is Traditional by its script (Hant) or by the regions TW, HK and MO, and
// Simplified otherwise, including bare "zh". Letter case does not matter, as ZH-Hant-TW shows.
// Other languages give English.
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
        // GoogleTest names may hold only letters, digits and underscores, so "zh-Hant-TW" becomes
        // "zh_Hant_TW". They must also be unique; ZH_Hant_TW differs from it only by case.
        std::string name = info.param.identifier;
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

TEST(DeviceLanguageRuleTest, OverrideDecidesElseLocalisationElseSystemElseEnglish) {
    using D = DeviceDisplayLanguage;
    EXPECT_EQ(deviceDisplayLanguageFor("zh-Hans", {"en"}, {"en"}), D::simplifiedChinese);
    EXPECT_EQ(deviceDisplayLanguageFor("zh-Hant", {"en"}, {"en"}), D::traditionalChinese);
    // The override wins even when both lists name Chinese.
    EXPECT_EQ(deviceDisplayLanguageFor("en", {"zh-Hans"}, {"zh"}), D::english);
    EXPECT_EQ(deviceDisplayLanguageFor("", {"zh-Hant"}, {"en"}), D::traditionalChinese);
    // "system" is not a recognised override and the localisation list is empty, so the third
    // argument, the system languages, decides.
    EXPECT_EQ(deviceDisplayLanguageFor("system", {}, {"zh-HK"}), D::traditionalChinese);
    EXPECT_EQ(deviceDisplayLanguageFor(std::nullopt, {}, {}), D::english);
    // These numbers are also the indexes into actionCatalogs(), so renumbering the enum would hand
    // out texts in the wrong language.
    EXPECT_EQ(static_cast<int>(D::english), 0);
    EXPECT_EQ(static_cast<int>(D::simplifiedChinese), 1);
    EXPECT_EQ(static_cast<int>(D::traditionalChinese), 2);
}

TEST_F(L10nTest, SelectedDeviceLanguageFollowsSystemWithoutOverride) {
    setSystem({"zh-HK", "en"});
    EXPECT_EQ(selectedDeviceDisplayLanguage(), DeviceDisplayLanguage::traditionalChinese);
    setSystem({"ja-JP"});
    // Without an override the device falls back to English for Japanese, while the interface shows
    // its Simplified Chinese source texts when no table fits.
    EXPECT_EQ(selectedDeviceDisplayLanguage(), DeviceDisplayLanguage::english);
    store.set("appLanguageOverride", "zh-Hans");
    EXPECT_EQ(selectedDeviceDisplayLanguage(), DeviceDisplayLanguage::simplifiedChinese);
}

TEST_F(L10nTest, LanguageSettingsPersistAndCountChanges) {
    // A stored text that does not parse must read as the system choice instead of failing.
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
    // One signal for each real change: to zhHant and back to system. The repeated zhHant adds
    // neither a signal nor a revision.
    EXPECT_EQ(revisions.count(), 2);

    // Written straight to the store, so the new object can only have the value from reading the
    // store when it is built.
    store.set("appLanguageOverride", "en");
    AppLanguageSettings reloaded(store);
    EXPECT_EQ(reloaded.selectedLanguage(), AppLanguage::en);
}

struct DeviceTextRow {
    const char* key;
    const char* english;
    const char* simplified;
    const char* traditional;
};

// Every device text, written out here so a changed or lost text fails.
const DeviceTextRow kDeviceTexts[] = {
    {"action.fallback_title", "Mode", "模式", "模式"},
    {"action.hold_d", "Hold D", "长按D", "長按D"},
    {"action.gesture_order", "B/C order: tap \u00B7 double \u00B7 hold", "B/C 顺序: 单击\u00B7双击\u00B7长按",
     "B/C 順序: 單擊\u00B7雙擊\u00B7長按"},
    {"action.custom_one.title", "Custom mode 1", "自定义模式一", "自訂模式一"},
    {"action.custom_one.b", "B Up / PgUp / Delete", "B 上/PgUp/连删", "B 上/PgUp/連刪"},
    {"action.custom_one.c", "C Down / PgDn / Undo", "C 下/PgDn/撤销", "C 下/PgDn/復原"},
    {"action.custom_one.d", "D CW:Left CCW:Right Tap:Switch Hold:Exit", "D 顺转左逆转右/单击切换/长按退出",
     "D 順轉左逆轉右/單擊切換/長按退出"},
    {"action.codex.title", "ChatGPT App Mode", "ChatGPT App 模式", "ChatGPT App 模式"},
    {"action.codex.b", "B Next / New / Temp session", "B 下一个/新建/临时会话", "B 下一個/新增/暫時會話"},
    {"action.codex.c", "C Previous / Sidebar / Archive", "C 上一个/侧栏/归档会话", "C 上一個/側欄/封存會話"},
    {"action.codex.d", "D PgUp/PgDown Tap:Switch Hold:Exit", "D PgUp/PgDown/单击切换/长按退出",
     "D PgUp/PgDown/單擊切換/長按退出"},
    {"action.music.title", "Music Mode", "音乐播放模式", "音樂播放模式"},
    {"action.music.b", "B Play / Pause", "B 播放/暂停", "B 播放/暫停"},
    {"action.music.c", "C Next / - / Previous", "C 下一曲/-/上一曲", "C 下一首/-/上一首"},
    {"action.music.d", "D CCW:Volume- CW:Volume+", "D 左转音量-右转音量+", "D 左轉音量-右轉音量+"},
    {"action.music.footer", "D Tap:Switch Hold:Exit", "D 单击切换/长按退出", "D 單擊切換/長按退出"},
    {"action.music.controls", "B Play/Pause C Next/Hold:Previous", "B播放/暂停 C下一曲/长按上一曲",
     "B播放/暫停 C下一首/長按上一首"},
    {"action.music.now_playing_footer", "D Volume-/+ Tap:Switch Hold:Exit", "D音量-/+/单击切换/长按退出",
     "D音量-/+/單擊切換/長按退出"},
};

class DeviceTextTest : public ::testing::TestWithParam<DeviceTextRow> {};

TEST_P(DeviceTextTest, EachLanguageHasItsText) {
    const DeviceTextRow& row = GetParam();
    using D = DeviceDisplayLanguage;
    // The same texts are read through action() and from the catalogs below, so the lookup and the
    // indexing by number cannot drift apart unnoticed.
    EXPECT_EQ(DeviceI18n::action(row.key, D::english), row.english);
    EXPECT_EQ(DeviceI18n::action(row.key, D::simplifiedChinese), row.simplified);
    EXPECT_EQ(DeviceI18n::action(row.key, D::traditionalChinese), row.traditional);
    // The catalogs are indexed by the language's number.
    const auto& catalogs = DeviceI18n::actionCatalogs();
    EXPECT_EQ(catalogs[0].at(row.key), row.english);
    EXPECT_EQ(catalogs[1].at(row.key), row.simplified);
    EXPECT_EQ(catalogs[2].at(row.key), row.traditional);
}

INSTANTIATE_TEST_SUITE_P(AllTexts, DeviceTextTest, ::testing::ValuesIn(kDeviceTexts), [](const auto& info) {
    // Dots are not allowed in test names: "action.codex.b" becomes "action_codex_b". A new key
    // must stay distinct after this replacement, because duplicate names are refused.
    std::string name = info.param.key;
    for (char& c : name)
        if (c == '.') c = '_';
    return name;
});

TEST(DeviceI18nTest, CatalogsHoldExactlyTheTableAndUnknownKeysComeBackAsThemselves) {
    for (const auto& catalog : DeviceI18n::actionCatalogs()) {
        // Equal sizes, together with the check that each catalog key is in the table, catch an
        // entry added to a catalog but not to kDeviceTexts. The reverse case fails in
        // DeviceTextTest.
        EXPECT_EQ(catalog.size(), std::size(kDeviceTexts));
        for (const auto& [key, text] : catalog) {
            EXPECT_TRUE(std::any_of(std::begin(kDeviceTexts), std::end(kDeviceTexts),
                                    [&key = key](const DeviceTextRow& r) { return key == r.key; }))
                << key;
            EXPECT_FALSE(text.empty()) << key;
        }
    }
    for (DeviceDisplayLanguage l : kAllDeviceDisplayLanguages)
        EXPECT_EQ(DeviceI18n::action("action.unknown", l), "action.unknown");
}

}  // namespace
}  // namespace kh
