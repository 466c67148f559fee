#include "base/settings.h"
#include "support/temp_home.h"
#include "log_redirect.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace kh {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Records the keys of every `changed` emission.
struct ChangeLog {
    explicit ChangeLog(SettingsStore* s) {
        QObject::connect(s, &SettingsStore::changed, s, [this](const QString& key) { keys.push_back(key); });
    }
    std::vector<QString> keys;
};

class SettingsTest : public ::testing::Test {
protected:
    fs::path file() const { return home_.path() / ".config/KestreliaHost/settings.json"; }
    std::unique_ptr<SettingsStore> open() {
        auto s = std::make_unique<SettingsStore>(file());
        registerStandardDefaults(*s);
        return s;
    }
    test::TempHome home_;
    test::LogRedirect log_;
};

// The kind a reader cares about (nlohmann reads a positive integer back as unsigned).
std::string kindOf(const Json& v) {
    if (v.is_number_integer()) return "integer";
    if (v.is_number_float()) return "float";
    return v.type_name();
}

struct RoundTripCase {
    const char* key;
    Json value;
};

class SettingsRoundTrip : public SettingsTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(SettingsRoundTrip, ValueAndTypeSurviveARestart) {
    const auto& c = GetParam();
    open()->set(c.key, c.value);
    auto reopened = open();
    auto raw = reopened->raw(c.key);
    ASSERT_TRUE(raw);
    EXPECT_EQ(kindOf(*raw), kindOf(c.value)) << raw->dump();
    EXPECT_EQ(*raw, c.value);
    EXPECT_EQ(reopened->value(c.key), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Types, SettingsRoundTrip,
    ::testing::Values(RoundTripCase{"hotkeyEnabled", false}, RoundTripCase{"buzzerMuted", true},
                      RoundTripCase{"hotkeyKeyCode", 61}, RoundTripCase{"micSourceMode", -1},
                      RoundTripCase{"big", Json(9'007'199'254'740'993LL)},
                      RoundTripCase{"huge", Json(18'446'744'073'709'551'615ULL)},
                      RoundTripCase{"deepseekTimeoutSeconds", 6.0}, RoundTripCase{"overlayFontScale", 1.25},
                      RoundTripCase{"tiny", 1e-300}, RoundTripCase{"asrEngine", "doubao"},
                      RoundTripCase{"customHotwords", "Kestrelia\n中文 热词 \"quoted\""},
                      RoundTripCase{"empty", ""}, RoundTripCase{"nothing", nullptr},
                      RoundTripCase{"inputAssistant.skills.v1", Json::array({1, "two", true, Json::object()})},
                      RoundTripCase{"MainWindow-v3", Json{{"x", 10}, {"nested", {{"list", {1.5, "a"}}}}}}));

TEST_F(SettingsTest, UnwrittenKeysReadTheirDefaultsAfterARestart) {
    open()->set("asrEngine", "doubao");
    auto s = open();
    EXPECT_EQ(s->stringValue("asrEngine"), "doubao");
    const std::vector<std::pair<std::string, Json>> defaults = {
        {"doubaoEnableDDC", false}, {"doubaoEnableITN", true}, {"enablePunctuation", true},
        {"customHotwords", ""}, {"itnPostProcessEnabled", true}, {"recognitionBoostEnabled", true},
        {"deepseekPostprocessEnabled", false}, {"deepseekBaseURL", "https://api.deepseek.com"},
        {"deepseekModel", "deepseek-v4-flash"}, {"deepseekTimeoutSeconds", 6.0}, {"overlayMode", "capsule"},
        {"overlayFontScale", 1.0}, {"hotkeyEnabled", true}, {"hotkeyKeyCode", 18}, {"maxHistoryRecords", 200},
        {"micSourceMode", 0}, {"textInjectionMode", "unicode"}, {"clipboardRestoreFast", false},
        {"keyboardFlagsResetEnabled", false}, {"buzzerVolumePercent", 60}, {"buzzerMuted", false},
        {"ledBrightnessPercent", 32}, {"laboratoryPromptRecommendationsEnabled", false},
        {"laboratoryInputAssistantEnabled", false}, {"claudeIntegrationEnabled", true},
        {"analyticsEnabled", true}, {"lastSelectedMainTab", 0}, {"useNewDeviceTabUI", true}};
    for (const auto& [key, expected] : defaults) {
        EXPECT_FALSE(s->contains(key)) << key;
        EXPECT_EQ(s->raw(key), std::nullopt) << key;
        const Json v = s->value(key);
        EXPECT_EQ(v, expected) << key;
        EXPECT_EQ(kindOf(v), kindOf(expected)) << key;
    }
    EXPECT_EQ(s->intValue("hotkeyKeyCode"), 18);
    EXPECT_EQ(s->doubleValue("deepseekTimeoutSeconds"), 6.0);
    s->remove("asrEngine");
    EXPECT_EQ(s->value("asrEngine"), Json("local"));
    EXPECT_TRUE(s->boolValue("claudeIntegrationEnabled"));
    for (const char* absent : {"exclusiveSelectedSessionId", "lastConnectedBLEDeviceUUID", "lastConnectedBLEDeviceName",
                               "appLanguageOverride", "hasCompletedFirstRunSetup", "hasSkippedFirstRunSetup"}) {
        EXPECT_TRUE(s->value(absent).is_null()) << absent;
        EXPECT_EQ(s->optionalString(absent), std::nullopt) << absent;
    }
}

struct WrongTypeCase {
    const char* key;
    Json stored;
    Json expected;  // what the typed read for the default's type answers
};

class SettingsWrongType : public SettingsTest, public ::testing::WithParamInterface<WrongTypeCase> {};

TEST_P(SettingsWrongType, TypedReadFallsBackToTheDefault) {
    const auto& c = GetParam();
    open()->set(c.key, c.stored);
    auto s = open();
    EXPECT_EQ(s->raw(c.key), c.stored);  // the stored value itself is kept as it is
    switch (c.expected.type()) {
    case Json::value_t::boolean: EXPECT_EQ(s->boolValue(c.key, !c.expected.get<bool>()), c.expected.get<bool>()); break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: EXPECT_EQ(s->intValue(c.key, -99), c.expected.get<std::int64_t>()); break;
    case Json::value_t::number_float: EXPECT_EQ(s->doubleValue(c.key, -99.0), c.expected.get<double>()); break;
    case Json::value_t::string: EXPECT_EQ(s->stringValue(c.key, "fallback"), c.expected.get<std::string>()); break;
    default: FAIL();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsWrongType,
    ::testing::Values(WrongTypeCase{"claudeIntegrationEnabled", "false", true},
                      WrongTypeCase{"claudeIntegrationEnabled", 0, true},
                      WrongTypeCase{"doubaoEnableDDC", "true", false},
                      WrongTypeCase{"hotkeyKeyCode", 18.5, 18},
                      WrongTypeCase{"hotkeyKeyCode", "61", 18},
                      WrongTypeCase{"hotkeyKeyCode", true, 18},
                      WrongTypeCase{"maxHistoryRecords", Json(18'446'744'073'709'551'615ULL), 200},
                      WrongTypeCase{"overlayMode", 5, "capsule"},
                      WrongTypeCase{"overlayMode", Json::array({"capsule"}), "capsule"},
                      WrongTypeCase{"deepseekTimeoutSeconds", "9", 6.0},
                      // an integer is accepted where a number is asked
                      WrongTypeCase{"deepseekTimeoutSeconds", 9, 9.0},
                      // a key without a default falls back to the caller's value
                      WrongTypeCase{"noDefaultKey", "text", -99}));

TEST_F(SettingsTest, OptionalStringOnlyAnswersStoredText) {
    auto s = open();
    s->set("exclusiveSelectedSessionId", "abc");
    s->set("asrEngine", 3);
    EXPECT_EQ(s->optionalString("exclusiveSelectedSessionId"), "abc");
    EXPECT_EQ(s->optionalString("asrEngine"), std::nullopt);
    EXPECT_EQ(s->optionalString("overlayMode"), std::nullopt);  // only a default
    s->remove("exclusiveSelectedSessionId");
    EXPECT_EQ(s->optionalString("exclusiveSelectedSessionId"), std::nullopt);
    EXPECT_FALSE(open()->contains("exclusiveSelectedSessionId"));
}

class SettingsCorrupt : public SettingsTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SettingsCorrupt, BadFileIsMovedAsideAndDefaultsAreUsed) {
    const std::string bytes = GetParam();
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << bytes;

    auto s = open();
    EXPECT_FALSE(fs::exists(file()));
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(file().parent_path()))
        if (e.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp(aside[0]), bytes);
    EXPECT_FALSE(s->contains("hotkeyEnabled"));
    EXPECT_TRUE(s->boolValue("hotkeyEnabled"));
    EXPECT_NE(slurp(log_.file()).find("moved aside"), std::string::npos);

    // Writing afterwards creates a fresh file and leaves the moved copy alone.
    s->set("hotkeyEnabled", false);
    EXPECT_FALSE(open()->boolValue("hotkeyEnabled"));
    EXPECT_EQ(slurp(aside[0]), bytes);
}

INSTANTIATE_TEST_SUITE_P(Contents, SettingsCorrupt,
                         ::testing::Values(std::string("{\"hotkeyEnabled\": fal"), std::string("[1, 2]"),
                                           std::string(""), std::string("{\"a\":1} trailing"),
                                           std::string("\xFF\xFE{}"), std::string("null"),
                                           std::string("{\"a\":\"\xC0\xAF\"}")));

TEST_F(SettingsTest, WritesArePrivateAndReadable) {
    open()->set("asrEngine", "doubao");
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto decoded = Json::parse(slurp(file()));
    EXPECT_EQ(decoded, (Json{{"asrEngine", "doubao"}}));  // defaults are never written
}

TEST_F(SettingsTest, ConcurrentSetsLoseNothing) {
    auto s = open();
    ChangeLog changes(s.get());
    constexpr int kThreads = 8, kKeys = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k) s->set("t" + std::to_string(t) + ".k" + std::to_string(k), t * 1000 + k);
        });
    for (auto& th : threads) th.join();

    auto reopened = open();
    for (auto* store : {s.get(), reopened.get()}) {
        for (int t = 0; t < kThreads; ++t)
            for (int k = 0; k < kKeys; ++k)
                EXPECT_EQ(store->intValue("t" + std::to_string(t) + ".k" + std::to_string(k), -1), t * 1000 + k);
    }
    QElapsedTimer timer;
    timer.start();
    while (changes.keys.size() < kThreads * kKeys && timer.elapsed() < 1000) QCoreApplication::processEvents();
    EXPECT_EQ(changes.keys.size(), static_cast<std::size_t>(kThreads * kKeys));
}

TEST_F(SettingsTest, ChangedIsEmittedOncePerRealChange) {
    auto s = open();
    ChangeLog changes(s.get());
    s->set("hotkeyKeyCode", 20);
    s->set("hotkeyKeyCode", 20);  // same value: nothing changes
    s->set("hotkeyKeyCode", 20.0);  // same number, other type: a change
    s->remove("hotkeyKeyCode");
    s->remove("hotkeyKeyCode");  // nothing to remove
    ASSERT_EQ(changes.keys.size(), 3u);
    for (const auto& key : changes.keys) EXPECT_EQ(key, QStringLiteral("hotkeyKeyCode"));
}

TEST_F(SettingsTest, InMemoryStoreWritesNothing) {
    SettingsStore s({});
    s.set("a", 1);
    EXPECT_EQ(s.intValue("a"), 1);
    EXPECT_TRUE(s.file().empty());
    EXPECT_FALSE(fs::exists(file().parent_path()));
}

TEST_F(SettingsTest, StandardStoreCanBeInstalled) {
    SettingsStore mine({});
    SettingsStore::setStandard(&mine);
    EXPECT_EQ(&SettingsStore::standard(), &mine);
    SettingsStore::setStandard(nullptr);
}

}  // namespace
}  // namespace kh
