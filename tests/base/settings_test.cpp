/*
 * Checks a JSON settings store against real files in a temporary home: what survives a reopen,
 * when defaults answer, which changes are signalled, and what happens to a file that is damaged,
 * oversized or unreadable. The fixture supplies the path, and open() builds a new store with the
 * standard defaults, so a test can write through one store and read through the next. Writes may
 * reach the disk later than set(), so tests that look at the written file first flush, destroy the
 * store or wait. Log checks read the file that the fixture's redirect supplies.
 */
#include "base/settings.h"
#include "log_redirect.h"
#include "support/owned_store_check.h"
#include "support/temp_home.h"
#include "support/test_files.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <thread>

namespace kh {
namespace {

namespace fs = std::filesystem;

// Records the keys of every `changed` emission.
struct ChangeLog {
    // The store is also the context object, so Qt runs the lambda in the store's thread and queues
    // emissions made from other threads; `keys` therefore needs no lock. The lambda keeps `this`,
    // so the log must stay in place while the store can emit.
    explicit ChangeLog(SettingsStore* s) {
        QObject::connect(s, &SettingsStore::changed, s, [this](const QString& key) { keys.push_back(key); });
    }
    std::vector<QString> keys;
};

class SettingsTest : public ::testing::Test {
protected:
    fs::path file() const { return home_.path() / ".config/KestreliaHost/settings.json"; }
    // Each call makes a separate store on the same path. As a temporary, in open()->set(...), it
    // is destroyed at the end of the statement, before a following open() reads the file.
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
    // type_name() gives "number" for integers and floats alike, so these two are told apart first;
    // otherwise 6 and 6.0 would look the same.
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
    // nlohmann compares 6 and 6.0 as equal, so the kind is checked apart from the value; a float
    // written back as an integer would pass the next check.
    EXPECT_EQ(kindOf(*raw), kindOf(c.value)) << raw->dump();
    EXPECT_EQ(*raw, c.value);
    EXPECT_EQ(reopened->value(c.key), c.value);
}

// 9'007'199'254'740'993 is 2^53 + 1, which a double cannot hold, and 18'446'744'073'709'551'615 is
// the largest unsigned 64-bit value; passing through a double would change both. 6.0 must come
// back as a float, not as 6.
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
                      RoundTripCase{"inputAssistant.skills.v1",
                                    Json::array({1, "two", true, Json::object()})},
                      RoundTripCase{"MainWindow-v3", Json{{"x", 10}, {"nested", {{"list", {1.5, "a"}}}}}}));

TEST_F(SettingsTest, UnwrittenKeysReadTheirDefaultsAfterARestart) {
    // Storing one key first gives the second store a real file, so the other keys are shown to be
    // absent from it rather than the file being missing.
    open()->set("asrEngine", "doubao");
    auto s = open();
    EXPECT_EQ(s->stringValue("asrEngine"), "doubao");
    const std::vector<std::pair<std::string, Json>> defaults = {
        {"doubaoEnableDDC", false},
        {"doubaoEnableITN", true},
        {"enablePunctuation", true},
        {"customHotwords", ""},
        {"itnPostProcessEnabled", true},
        {"recognitionBoostEnabled", true},
        {"deepseekPostprocessEnabled", false},
        {"deepseekBaseURL", "https://api.deepseek.com"},
        {"deepseekModel", "deepseek-v4-flash"},
        {"deepseekTimeoutSeconds", 6.0},
        {"overlayMode", "capsule"},
        {"overlayFontScale", 1.0},
        {"hotkeyEnabled", true},
        {"hotkeyKeyCode", 18},
        {"maxHistoryRecords", 200},
        {"micSourceMode", 0},
        {"textInjectionMode", "unicode"},
        {"clipboardRestoreFast", false},
        {"keyboardFlagsResetEnabled", false},
        {"buzzerVolumePercent", 60},
        {"buzzerMuted", false},
        {"ledBrightnessPercent", 32},
        {"laboratoryPromptRecommendationsEnabled", false},
        {"laboratoryInputAssistantEnabled", false},
        {"claudeIntegrationEnabled", true},
        {"analyticsEnabled", true},
        {"lastSelectedMainTab", 0},
        {"useNewDeviceTabUI", true}};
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
    for (const char* absent :
         {"exclusiveSelectedSessionId", "lastConnectedBLEDeviceUUID", "lastConnectedBLEDeviceName",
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
    // The type of the expected value picks which typed read runs. Where a default is registered,
    // the fallback passed in differs from it, so it can be seen which one answered: for
    // claudeIntegrationEnabled the call passes false and must get true. With noDefaultKey the
    // passed -99 is the answer.
    switch (c.expected.type()) {
        case Json::value_t::boolean:
            EXPECT_EQ(s->boolValue(c.key, !c.expected.get<bool>()), c.expected.get<bool>());
            break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            EXPECT_EQ(s->intValue(c.key, -99), c.expected.get<std::int64_t>());
            break;
        case Json::value_t::number_float:
            EXPECT_EQ(s->doubleValue(c.key, -99.0), c.expected.get<double>());
            break;
        case Json::value_t::string:
            EXPECT_EQ(s->stringValue(c.key, "fallback"), c.expected.get<std::string>());
            break;
        default:
            FAIL();
    }
}

// A wrong type is not converted: true for hotkeyKeyCode gives 18, not 1, and "61" gives 18, not
// 61. The unsigned maximum does not fit a signed 64-bit integer, so maxHistoryRecords answers 200.
// An integer read as a double is the exception, and 9 becomes 9.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsWrongType,
    ::testing::Values(WrongTypeCase{"claudeIntegrationEnabled", "false", true},
                      WrongTypeCase{"claudeIntegrationEnabled", 0, true},
                      WrongTypeCase{"doubaoEnableDDC", "true", false},
                      WrongTypeCase{"hotkeyKeyCode", 18.5, 18}, WrongTypeCase{"hotkeyKeyCode", "61", 18},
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
    EXPECT_EQ(test::readFile(aside[0]), bytes);
    // The key appears in the cut-off sample, yet nothing from a half-read file may be kept: it is
    // absent, and the default true answers.
    EXPECT_FALSE(s->contains("hotkeyEnabled"));
    EXPECT_TRUE(s->boolValue("hotkeyEnabled"));
    EXPECT_NE(test::readFile(log_.file()).find("moved aside"), std::string::npos);

    // Writing afterwards creates a fresh file and leaves the moved copy alone.
    s->set("hotkeyEnabled", false);
    EXPECT_FALSE(open()->boolValue("hotkeyEnabled"));
    EXPECT_EQ(test::readFile(aside[0]), bytes);
}

// Valid JSON is not enough: "[1, 2]" and "null" parse but are not objects. The others are cut off,
// empty, followed by extra text or hold bytes that are not UTF-8, such as the overlong pair C0 AF
// inside a string.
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
    auto decoded = Json::parse(test::readFile(file()));
    EXPECT_EQ(decoded, (Json{{"asrEngine", "doubao"}}));  // defaults are never written
}

// A settings file and folder made wider by someone earlier become private again on the next write.
TEST_F(SettingsTest, AnExistingWideFileAndFolderBecomePrivate) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << "{\"asrEngine\": \"doubao\"}";
    // The mode is set explicitly because the one given at creation depends on the umask.
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    ASSERT_EQ(::chmod(file().parent_path().c_str(), 0755), 0);
    open()->set("buzzerMuted", true);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(Json::parse(test::readFile(file())), (Json{{"asrEngine", "doubao"}, {"buzzerMuted", true}}));
}

TEST_F(SettingsTest, ConcurrentSetsLoseNothing) {
    auto s = open();
    ChangeLog changes(s.get());
    // 320 keys in total, with values that name their writer: thread 3, key 7 stores 3007, so a
    // value landing under the wrong key shows up.
    constexpr int kThreads = 8, kKeys = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k)
                s->set("t" + std::to_string(t) + ".k" + std::to_string(k), t * 1000 + k);
        });
    for (auto& th : threads)
        th.join();

    auto reopened = open();
    for (auto* store : {s.get(), reopened.get()}) {
        for (int t = 0; t < kThreads; ++t)
            for (int k = 0; k < kKeys; ++k)
                EXPECT_EQ(store->intValue("t" + std::to_string(t) + ".k" + std::to_string(k), -1),
                          t * 1000 + k);
    }
    // The sets ran on other threads, so their signals wait in this thread's event queue and arrive
    // as it is processed. The time limit turns a lost signal into a failed count instead of an
    // endless loop.
    QElapsedTimer timer;
    timer.start();
    while (changes.keys.size() < kThreads * kKeys && timer.elapsed() < 1000)
        QCoreApplication::processEvents();
    EXPECT_EQ(changes.keys.size(), static_cast<std::size_t>(kThreads * kKeys));
}

TEST_F(SettingsTest, ChangedIsEmittedOncePerRealChange) {
    auto s = open();
    ChangeLog changes(s.get());
    s->set("hotkeyKeyCode", 20);
    s->set("hotkeyKeyCode", 20);    // same value: nothing changes
    s->set("hotkeyKeyCode", 20.0);  // same number, other type: a change
    s->remove("hotkeyKeyCode");
    s->remove("hotkeyKeyCode");  // nothing to remove
    // The first set, the change from 20 to 20.0 and the first remove count, which makes three.
    // Emitter and receiver share this thread, so the signals have arrived without the event loop.
    ASSERT_EQ(changes.keys.size(), 3u);
    for (const auto& key : changes.keys)
        EXPECT_EQ(key, QStringLiteral("hotkeyKeyCode"));
}

TEST_F(SettingsTest, InMemoryStoreWritesNothing) {
    // An empty path keeps the store in memory, and the last check shows that not even the settings
    // folder appears.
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
    // The installed pointer refers to a local object, so it is taken back before `mine` goes out
    // of scope.
    SettingsStore::setStandard(nullptr);
}

// A file that exists but cannot be read is not corrupt: it stays, nothing is written over it
// while it cannot be read, and once it can, the changes made meanwhile go on top of its values.
struct UnreadableCase {
    const char* name;
    bool outOfDescriptors;  // else: larger than the store reads
};

class SettingsUnreadable : public SettingsTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(SettingsUnreadable, FileStaysAndIsNeverWrittenOver) {
    fs::create_directories(file().parent_path());
    const std::string original = "{\"asrEngine\": \"doubao\", \"buzzerMuted\": true}";
    std::ofstream(file(), std::ios::binary) << original;
    if (!GetParam().outOfDescriptors) fs::resize_file(file(), (16u << 20) + 1);  // padded past the limit
    std::unique_ptr<SettingsStore> s;
    if (GetParam().outOfDescriptors) {
        // The sanitiser runtime checks an object's type through a pipe the first time it meets
        // it; a run of the same code with descriptors to spare lets that happen before the
        // descriptors run out, so the run below sees only the store's own behaviour.
        open().reset();
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit low = saved;
        // Just the soft limit is lowered; the hard limit stays, so the process can raise it again
        // without privileges. At 64 the loop below ends after a few dozen copies.
        low.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> held;
        // dup() takes free descriptors until it fails, so the store finds none left to open the
        // file with. This needs descriptor 0 to be open.
        for (int fd; (fd = ::dup(0)) >= 0;)
            held.push_back(fd);
        s = open();
        for (int fd : held)
            ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    } else {
        s = open();
        EXPECT_NE(test::readFile(log_.file()).find("cannot read"), std::string::npos);
        EXPECT_NE(test::readFile(log_.file()).find("larger than"), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(file()));
    for (const auto& e : fs::directory_iterator(file().parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos) << e.path();
    EXPECT_EQ(s->stringValue("asrEngine"), "local");  // defaults serve
    s->set("hotkeyKeyCode", 20);
    // With descriptors available again, the flush can read the file and merge it with the change;
    // the oversized file is still over the limit, so nothing may be written.
    s->flush();
    if (GetParam().outOfDescriptors) {
        // Readable again: the file's values and the change made meanwhile are both kept.
        EXPECT_EQ(Json::parse(test::readFile(file())),
                  (Json{{"asrEngine", "doubao"}, {"buzzerMuted", true}, {"hotkeyKeyCode", 20}}));
        EXPECT_EQ(s->stringValue("asrEngine"), "doubao");
        EXPECT_EQ(s->intValue("hotkeyKeyCode"), 20);
    } else {
        // Destroying the store gives it a last occasion to write; the size and the original text
        // must be unchanged after it.
        s.reset();
        EXPECT_EQ(fs::file_size(file()), (16u << 20) + 1);
        EXPECT_EQ(test::readFile(file()).substr(0, original.size()), original);
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, SettingsUnreadable,
                         ::testing::Values(UnreadableCase{"OutOfDescriptors", true},
                                           UnreadableCase{"TooLarge", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A settings file that cannot be read, is too large or does not decode, as a user meets it: moved
// aside or left, never written over by the next change, and reported.
TEST(SettingsFile, IsNeverWrittenOverWhenItCannotBeUsed) {
    // The sample lacks quotes around doubao, so it does not parse. The callback opens a store,
    // changes a key and flushes within one call, so the store is gone when it returns; 16u << 20
    // is the same limit of 16 MiB as above.
    const test::OwnedStore store{"Settings",
                                 "settings.json",
                                 16u << 20,
                                 "{\"asrEngine\": doubao}",
                                 [](const fs::path& folder) {
                                     SettingsStore s(folder / "settings.json");
                                     s.set("hotkeyKeyCode", 20);
                                     s.flush();
                                 },
                                 true};
    for (auto damage : {test::Damage::unreadable, test::Damage::tooLarge, test::Damage::undecodable}) {
        SCOPED_TRACE(test::damageName(damage));
        test::checkOwnedStore(store, damage);
    }
    OwnedFileProblems::clearForTesting();
}

TEST_F(SettingsTest, DecodeFailureLogsNoFileContent) {
    fs::create_directories(file().parent_path());
    const std::string secret = "sk-live-" + std::string(64, 'q');
    std::ofstream(file(), std::ios::binary) << "{\"token\": " << secret << "}";
    auto s = open();
    const std::string log = test::readFile(log_.file());
    EXPECT_NE(log.find("moved aside"), std::string::npos);
    // The unquoted value breaks the parse at its first letter: the opening brace, the quoted key,
    // the colon and the blank take ten bytes, so the error lies at byte 11. The log must give that
    // position without quoting the text.
    EXPECT_NE(log.find("at byte 11"), std::string::npos) << log;
    EXPECT_EQ(log.find("sk-live"), std::string::npos) << log;
}

// A value the encoder cannot write leaves the last good file in place.
TEST_F(SettingsTest, EncodingFailureNeverReplacesTheFile) {
    auto s = open();
    s->set("asrEngine", "doubao");
    s->flush();
    const std::string good = test::readFile(file());
    // A discarded value marks a failed parse and has no JSON form, so writing it out would leave a
    // file that cannot be read back.
    s->set("broken", Json::array({1, Json(Json::value_t::discarded)}));
    s.reset();
    EXPECT_EQ(test::readFile(file()), good);
    EXPECT_NE(test::readFile(log_.file()).find("could not be encoded"), std::string::npos);
}

// Counts the times the settings file is replaced (each atomic write renames a new file onto it).
class ReplaceCounter {
public:
    explicit ReplaceCounter(const fs::path& file) : name_(file.filename().string()) {
        // The folder is watched, not the file: a rename puts a new inode under the name, and a
        // watch on the old file would not follow it. The folder must therefore exist already.
        // Non-blocking mode lets count() stop when no event is left.
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO);
    }
    ~ReplaceCounter() { ::close(fd_); }
    // Drains the waiting events and adds them to a running total, so a later call includes what
    // earlier ones found.
    int count() {
        alignas(inotify_event) char buf[8192];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                if (ev->len > 0 && name_ == ev->name) ++count_;
                // Events vary in length, as each header is followed by `len` bytes of null-padded
                // name; the step must include both to land on the next header.
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        return count_;
    }

private:
    std::string name_;
    int fd_ = -1;
    int count_ = 0;
};

TEST_F(SettingsTest, ABurstOfChangesIsOneWriteAndTheLastValueArrives) {
    fs::create_directories(file().parent_path());
    // Made after the folder and before the store, so that the first write is already counted.
    ReplaceCounter writes(file());
    auto s = open();
    for (int i = 1; i <= 300; ++i)
        s->set("overlayFontScale", 1.0 + i / 1000.0);
    // Written by the store's own thread without a flush: wait for it.
    QElapsedTimer timer;
    timer.start();
    // The last step is 1.0 + 300 / 1000.0 = 1.3. Earlier values lie between 1.001 and 1.299, so
    // the text "1.3" appears once the final value is written. The file may not exist yet, hence
    // the exists() check before reading.
    while (timer.elapsed() < 10'000 &&
           (!fs::exists(file()) || test::readFile(file()).find("1.3") == std::string::npos))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Json::parse(test::readFile(file())), (Json{{"overlayFontScale", 1.3}}));
    // The store ends before counting, so a late write cannot slip in after the total is taken.
    s.reset();
    EXPECT_GE(writes.count(), 1);
    EXPECT_LE(writes.count(), 3);  // not one per change
}

}  // namespace
}  // namespace kh
