/*
 * Exercises RecognitionBoostStore through a real file in a temporary folder and checks how
 * hotwords are learned, activated, ranked, expired and saved. Tests either let the store write
 * through learn() and decode the result with readFile(), or plant a file with writeFile() or
 * writeRaw() and see what the store makes of it. Reading has effects too: a call such as counts()
 * can drop expired words or move a corrupt file aside. Time comes from a fake clock that stands
 * still until a test moves it, and change notifications arrive only once the event loop runs.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/ids_time.h"
#include "base/settings.h"
#include "recognition_boost/boost_file_codec.h"
#include "recognition_boost/recognition_boost_store.h"
#include "support/log_capture.h"
#include "support/owned_store_check.h"

using namespace kh;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using State = RecognitionBoostHotwordState;

namespace {

// This is 2025-06-15T15:06:40Z, the date seen in the JSON texts below. It has no fraction because
// the file keeps whole seconds; a fraction would not survive a round trip.
const kh::WallTime kStart{std::chrono::seconds{1'750'000'000}};

// The member order matters: dir_ comes first because path() is called while store_ is being built,
// and settings_ and clock_ come before store_ so that the objects it is given pointers to outlive
// it.
class StoreTest : public ::testing::Test {
protected:
    StoreTest() : settings_(std::filesystem::path{}), clock_(kStart), store_(path(), &clock_, &settings_) {}

    // The "support" folder does not exist at first. Tests that begin with learn() therefore also
    // show that a save creates it.
    std::filesystem::path path() const { return dir_.path() / "support" / "recognition-boost.json"; }

    // A failed read or decode marks the test as failed but still returns an empty record, so
    // callers check the list size with ASSERT_EQ where a missing entry would otherwise be indexed.
    RecognitionBoostFile readFile() const {
        auto bytes = kh::readWholeFile(path());
        EXPECT_TRUE(bytes.has_value());
        auto f = decodeRecognitionBoostFile(bytes.value_or(""));
        EXPECT_TRUE(f.has_value());
        return f.value_or(RecognitionBoostFile{});
    }
    void writeFile(const RecognitionBoostFile& f) { writeRaw(encodeRecognitionBoostFile(f)); }
    // Goes around the store, so a test can plant bytes the codec would not produce. The stream is
    // a temporary and closes at the end of its statement, before the store can read the file.
    void writeRaw(const std::string& bytes) {
        std::filesystem::create_directories(path().parent_path());
        std::ofstream(path()) << bytes;
    }

    // Fresh ids make separate calls separate revisions, even with the same text.
    static RecognitionBoostPendingRevision revision(std::string asr) {
        return {kh::makeUuid(), {{kh::makeUuid(), std::move(asr), kStart}}, kStart};
    }
    // One call is one merge and adds one revision, also when no hotwords are given; learn({}) thus
    // serves to force a save.
    void learn(Strings hotwords, std::vector<RecognitionBoostReading> readings = {}) {
        RecognitionBoostExtraction e;
        e.hotwords = std::move(hotwords);
        e.readings = std::move(readings);
        store_.merge(e, revision("asr"), "revised");
    }
    // The time seen fills both the first and the last sighting, so ranking tests set a single
    // value.
    static StoredRecognitionHotword word(std::string w, std::int64_t count, State state, kh::WallTime seen,
                                         std::optional<kh::WallTime> used = std::nullopt) {
        return {std::move(w), {"r"}, count, seen, seen, used, state};
    }
    static Strings words(const std::vector<StoredRecognitionHotword>& records) {
        Strings out;
        for (const auto& r : records)
            out.push_back(r.word);
        return out;
    }

    kh::test::TempDir dir_;
    kh::test::LogCapture log_;
    kh::SettingsStore settings_;
    kh::FakeClock clock_;
    RecognitionBoostStore store_;
};

TEST_F(StoreTest, WithoutAFileEverythingIsEmptyAndNothingIsCreated) {
    EXPECT_TRUE(store_.activeHotwords(30).empty());
    EXPECT_TRUE(store_.activeHotwordRecords(100).empty());
    EXPECT_EQ(store_.counts(), (RecognitionBoostStore::Counts{0, 0}));
    EXPECT_FALSE(store_.hasData());
    EXPECT_FALSE(std::filesystem::exists(path()));
}

// Follows three words through four merges: one active at once, one activated by its second
// sighting, and one seen again in another spelling.
TEST_F(StoreTest, MergeLearnsActivatesAndKeepsTheFirstSpelling) {
    learn({"Claude Code"},
          {{"克劳德扣的", "Claude Code"}});  // two Latin words with a reading: active at once
    learn({"进士"}, {{"近视", "进士"}});     // Chinese: candidate first
    learn({"github"});
    // Counts holds the learned words, then the active ones: Claude Code is active, while 进士 and
    // github are candidates with a count of 1.
    EXPECT_EQ(store_.counts(), (RecognitionBoostStore::Counts{3, 1}));
    clock_.advance(10s);
    // The second sighting lifts 进士 to a count of 2 and makes it active. Its known reading 近视 is
    // not added again; 近侍 goes behind it. GitHub matches the stored github without regard to case,
    // and the first spelling stays.
    learn({"GitHub", "进士"}, {{"近侍", "进士"}, {"近视", "进士"}});
    const auto f = readFile();
    ASSERT_EQ(f.hotwords.size(), 3u);
    EXPECT_EQ(f.hotwords[1].word, "进士");
    EXPECT_EQ(f.hotwords[1].count, 2);
    EXPECT_EQ(f.hotwords[1].state, State::active);
    EXPECT_EQ(f.hotwords[1].readings, (Strings{"近视", "近侍"}));
    EXPECT_EQ(f.hotwords[2].word, "github");
    EXPECT_EQ(f.hotwords[2].lastSeenAt, kStart + 10s);
    EXPECT_EQ(f.hotwords[2].firstSeenAt, kStart);
    // Four merges gave four revisions. The newest stands first, while hotwords keep the order in
    // which they were learned.
    EXPECT_EQ(f.revisions.size(), 4u);
    EXPECT_EQ(f.revisions[0].extraction.hotwords, (Strings{"GitHub", "进士"}));
    EXPECT_TRUE(log_.contains("[RecognitionBoost] merge hotwords=2 total=3 revisions=4"));
}

// The planted list has 近视 twice and the merge names 近侍 twice and 晋氏 again. What remains is the
// first appearance of each, stored readings before new ones.
TEST_F(StoreTest, MergedReadingsHoldNoRepeatsEvenWhenTheFileHadSome) {
    RecognitionBoostFile f;
    f.updatedAt = kStart;
    f.hotwords.push_back(
        {"进士", {"近视", "近视", "晋氏"}, 1, kStart, kStart, std::nullopt, State::candidate});
    writeFile(f);
    learn({"进士"}, {{"近侍", "进士"}, {"晋氏", "进士"}, {"近侍", "进士"}});
    EXPECT_EQ(readFile().hotwords[0].readings, (Strings{"近视", "晋氏", "近侍"}));
}

// The counterpart to the immediate activation above: a two-word phrase lacks a reading here, and a
// single word does not qualify, so both wait as candidates.
TEST_F(StoreTest, PhraseWithoutReadingOrSingleWordStartsAsCandidate) {
    learn({"Claude Code", "Kestrel"});
    EXPECT_EQ(store_.counts(), (RecognitionBoostStore::Counts{2, 0}));
}

// Both spellings fall on one record. Its count goes from 0 to 2 within the single merge, which is
// enough to activate it.
TEST_F(StoreTest, WordNamedTwiceInOneMergeCountsTwice) {
    learn({"Kestrel", "KESTREL"});
    const auto f = readFile();
    ASSERT_EQ(f.hotwords.size(), 1u);
    EXPECT_EQ(f.hotwords[0].count, 2);
    EXPECT_EQ(f.hotwords[0].state, State::active);
}

TEST_F(StoreTest, FileIsPrettySortedWithWholeSecondDatesAndUpperCaseIds) {
    // The quarter second must vanish on saving: updatedAt is expected to end in 40Z, with no
    // fraction.
    clock_.setWall(kStart + 250ms);
    learn({"Claude Code"}, {{"克劳德扣的", "Claude Code"}});
    const std::string bytes = kh::readWholeFile(path()).value();
    const auto json = nlohmann::json::parse(bytes);
    EXPECT_NE(bytes.find("\n  \""), std::string::npos);
    EXPECT_LT(bytes.find("\"hotwords\""), bytes.find("\"revisions\""));
    EXPECT_LT(bytes.find("\"revisions\""), bytes.find("\"updatedAt\""));
    EXPECT_EQ(json["updatedAt"], "2025-06-15T15:06:40Z");
    EXPECT_EQ(json["hotwords"][0]["state"], "active");
    // An unset time is left out of the object, not written as null.
    EXPECT_FALSE(json["hotwords"][0].contains("lastUsedAt"));
    const std::string id = json["revisions"][0]["id"];
    EXPECT_TRUE(kh::isUuid(id));
    EXPECT_EQ(id, QString::fromStdString(id).toUpper().toStdString());
}

TEST_F(StoreTest, RevisionIdsAreStoredAsUpperCaseUuidsSoTheFileStaysReadable) {
    learn({"Kestrel"});
    const std::string lower = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    // The revision id is valid but in lower case, the segment id is no UUID. The first is expected
    // in upper case, the second replaced by a valid id.
    store_.merge({}, {lower, {{"not-a-uuid", "asr", kStart}}, kStart}, "revised");
    const auto f = readFile();  // still decodes: nothing was moved aside
    ASSERT_EQ(f.revisions.size(), 2u);
    EXPECT_EQ(f.revisions[0].id, "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    EXPECT_TRUE(kh::isUuid(f.revisions[0].segments[0].id));
    // Kestrel surviving shows that the second merge built on the existing file and did not start
    // over from an empty one.
    EXPECT_EQ(f.hotwords.size(), 1u);
    const std::string bytes = kh::readWholeFile(path()).value();
    EXPECT_EQ(bytes.find(lower), std::string::npos);
}

// Tests the codec alone, without the store. The times within the first hotword differ, so two
// swapped fields would break the equality, and version 7 shows that the number is carried through
// as given.
TEST_F(StoreTest, RoundTripKeepsEveryField) {
    RecognitionBoostFile f;
    f.version = 7;
    f.updatedAt = kStart;
    f.hotwords.push_back(
        {"Claude", {"克劳德", "cloud"}, 4, kStart - 100s, kStart - 5s, kStart - 1s, State::active});
    f.hotwords.push_back({"进士", {}, 1, kStart, kStart, std::nullopt, State::candidate});
    StoredRecognitionRevision r;
    r.id = kh::makeUuid();
    r.createdAt = kStart - 60s;
    r.segments = {{kh::makeUuid(), "克劳德", kStart - 60s}};
    r.revisedText = "Claude";
    // Each list of the extraction has an entry, so one lost in encoding or decoding would be
    // noticed.
    r.extraction = {
        {"Claude"}, {{"克劳德", "Claude"}}, {"嗯"}, {{"克劳德", "Claude", {"Claude"}}}, {{"新的", {"新的"}}}};
    f.revisions.push_back(r);
    const auto decoded = decodeRecognitionBoostFile(encodeRecognitionBoostFile(f));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, f);
}

TEST_F(StoreTest, MissingStateReadsFromCountAndIsWrittenBack) {
    writeRaw(R"({"version": 1, "updatedAt": "2025-06-15T15:06:40Z", "revisions": [], "hotwords": [
      {"word": "one", "readings": [], "count": 1, "firstSeenAt": "2025-06-15T15:06:40Z", "lastSeenAt": "2025-06-15T15:06:40Z"},
      {"word": "two", "readings": ["2"], "count": 2, "firstSeenAt": "2025-06-15T15:06:40Z", "lastSeenAt": "2025-06-15T15:06:40Z", "extra": true}]})");
    // A record without a state takes it from its count: 1 reads as candidate, 2 as active, hence
    // two learned and one active.
    EXPECT_EQ(store_.counts(), (RecognitionBoostStore::Counts{2, 1}));
    // An empty merge is enough to write the file back, now with the derived states and without the
    // unknown key.
    learn({});
    const std::string bytes = kh::readWholeFile(path()).value();
    EXPECT_NE(bytes.find("\"candidate\""), std::string::npos);
    EXPECT_EQ(bytes.find("\"extra\""), std::string::npos);
}

// One damaged file. The name becomes part of the test's name, so it may hold only letters and
// digits.
struct CorruptCase {
    const char* name;
    const char* bytes;
};

class CorruptStoreTest : public StoreTest, public ::testing::WithParamInterface<CorruptCase> {};

// A plain counts() is enough to trigger the move. The old path must be empty afterwards, the moved
// copy must hold the same bytes, and the next merge must start a new file.
TEST_P(CorruptStoreTest, IsMovedAsideAndTheStoreStartsEmpty) {
    writeRaw(GetParam().bytes);
    EXPECT_EQ(store_.counts(), (RecognitionBoostStore::Counts{0, 0}));
    EXPECT_FALSE(std::filesystem::exists(path()));
    int moved = 0;
    for (const auto& e : std::filesystem::directory_iterator(path().parent_path())) {
        // rfind with position 0 is a prefix test, as the rest of the name varies with the time.
        if (e.path().filename().string().rfind("recognition-boost.json.corrupt-", 0) == 0) {
            ++moved;
            // The application's one form for a file moved aside: the time in UTC, whole seconds.
            EXPECT_TRUE(std::regex_match(e.path().filename().string(),
                                         std::regex(R"(recognition-boost\.json\.corrupt-\d{8}T\d{6}Z)")))
                << e.path();
            EXPECT_EQ(kh::readWholeFile(e.path()).value(), GetParam().bytes);
        }
    }
    // Without this count the test would pass when the loop found no moved file at all.
    EXPECT_EQ(moved, 1);
    EXPECT_TRUE(log_.contains("[RecognitionBoost] corrupt store backed up"));
    learn({"Kestrel"});
    EXPECT_EQ(readFile().hotwords.size(), 1u);
}

// The first input is no JSON; the others parse, with one fault apiece. A state that is present but
// unknown counts as corrupt, unlike the missing state accepted above, and a missing count is not
// replaced by a default.
INSTANTIATE_TEST_SUITE_P(
    Table, CorruptStoreTest,
    ::testing::Values(
        CorruptCase{"Junk", "{not json"},
        CorruptCase{
            "UnknownState",
            R"({"version":1,"updatedAt":"2025-06-15T15:06:40Z","revisions":[],"hotwords":[{"word":"a","readings":[],"count":1,"firstSeenAt":"2025-06-15T15:06:40Z","lastSeenAt":"2025-06-15T15:06:40Z","state":"trusted"}]})"},
        CorruptCase{
            "MissingCount",
            R"({"version":1,"updatedAt":"2025-06-15T15:06:40Z","revisions":[],"hotwords":[{"word":"a","readings":[],"firstSeenAt":"2025-06-15T15:06:40Z","lastSeenAt":"2025-06-15T15:06:40Z"}]})"},
        CorruptCase{"WrongType",
                    R"({"version":"1","updatedAt":"2025-06-15T15:06:40Z","revisions":[],"hotwords":[]})"},
        CorruptCase{"BadDate", R"({"version":1,"updatedAt":"yesterday","revisions":[],"hotwords":[]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be read (here: larger than the store reads) is not corrupt: it stays in
// place and is never written over.
TEST_F(StoreTest, AnUnreadableFileStaysAndIsNeverWrittenOver) {
    writeRaw(R"({"version":1,"updatedAt":"2025-06-15T15:06:40Z","revisions":[],"hotwords":[]})");
    // One byte over the limit: 64 × 1,048,576 + 1 = 67,108,865. Growing the file fills it with
    // zero bytes.
    const std::uintmax_t size = (64u << 20) + 1;
    std::filesystem::resize_file(path(), size);
    EXPECT_EQ(store_.counts(), (RecognitionBoostStore::Counts{0, 0}));
    // The merge must not reach the disk: a save would replace the oversized file and change the
    // size checked next.
    learn({"Kestrel"});
    EXPECT_EQ(std::filesystem::file_size(path()), size);
    for (const auto& e : std::filesystem::directory_iterator(path().parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos) << e.path();
    EXPECT_FALSE(log_.contains("[RecognitionBoost] corrupt store backed up"));
}

// A file the store reads (up to its 64 MiB) is decoded whole: one of 17 MiB is used, not moved
// aside as if it did not decode.
TEST_F(StoreTest, AFileOverSixteenMebibytesThatTheStoreReadsIsUsed) {
    RecognitionBoostFile f;
    f.version = 1;
    f.updatedAt = kStart;
    f.hotwords.push_back({"Claude", {"克劳德"}, 4, kStart - 100s, kStart - 5s, std::nullopt, State::active});
    std::string text = encodeRecognitionBoostFile(f);
    // Pads with spaces to exactly 17 MiB. JSON allows whitespace after the value, so the content
    // stays valid and size is the one thing tested.
    text.append((17u << 20) - text.size(), ' ');
    writeRaw(text);
    EXPECT_EQ(store_.counts(), (RecognitionBoostStore::Counts{1, 1}));
    for (const auto& e : std::filesystem::directory_iterator(path().parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos) << e.path();
}

// Two corrupt files met within one second are both kept, under names of their own; neither is
// ever written over by a save.
TEST_F(StoreTest, EveryCorruptFileIsKeptAlsoWithinOneSecond) {
    // The clock is not advanced between the two corrupt files, so a name built from its time alone
    // would be the same for both.
    writeRaw("{first");
    EXPECT_EQ(store_.counts(), (RecognitionBoostStore::Counts{0, 0}));
    writeRaw("{second");
    EXPECT_EQ(store_.counts(), (RecognitionBoostStore::Counts{0, 0}));
    learn({"Kestrel"});
    EXPECT_EQ(readFile().hotwords.size(), 1u);
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(path().parent_path()))
        if (e.path().filename().string().rfind("recognition-boost.json.corrupt-", 0) == 0)
            kept.push_back(kh::readWholeFile(e.path()).value_or(""));
    // Directory iteration has no defined order, so the contents are sorted before they are
    // compared.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (Strings{"{first", "{second"}));
}

// The learned corrections that cannot be read, are too large or do not decode, as a user meets
// them: moved aside or left, never written over by the next merge, and reported.
TEST(StoreFiles, AreNeverWrittenOverWhenTheyCannotBeUsed) {
    // Describes the store to the shared check: its log name, file name, size limit, bytes that do
    // not decode, and an action that merges. The action builds a new store per call, so no state
    // in memory carries over between kinds of damage.
    const kh::test::OwnedStore store{
        "RecognitionBoost",
        "recognition-boost.json",
        64u << 20,
        "{not json",
        [](const std::filesystem::path& folder) {
            kh::SettingsStore settings{std::filesystem::path{}};
            kh::FakeClock clock(kStart);
            RecognitionBoostStore boost(folder / "recognition-boost.json", &clock, &settings);
            RecognitionBoostExtraction e;
            e.hotwords = {"Kestrel"};
            boost.merge(e, {kh::makeUuid(), {{kh::makeUuid(), "asr", kStart}}, kStart}, "revised");
        },
        true};
    for (auto damage :
         {kh::test::Damage::unreadable, kh::test::Damage::tooLarge, kh::test::Damage::undecodable}) {
        SCOPED_TRACE(kh::test::damageName(damage));
        kh::test::checkOwnedStore(store, damage);
    }
    // The problems are held behind a static call and could outlast this test, so they are cleared
    // for those that follow in the same process.
    kh::OwnedFileProblems::clearForTesting();
}

// A single planted hotword and whether it should still be there after a read at kStart.
struct ExpiryCase {
    const char* name;
    StoredRecognitionHotword word;
    bool stays;
};

class ExpiryTest : public StoreTest, public ::testing::WithParamInterface<ExpiryCase> {};

// counts() itself applies the expiry. The bytes are compared before and after: they must be
// unchanged when the word stays and changed when it goes.
TEST_P(ExpiryTest, NinetyDayCutOffIsStrict) {
    RecognitionBoostFile f;
    f.updatedAt = kStart;
    f.hotwords.push_back(GetParam().word);
    writeFile(f);
    const auto before = kh::readWholeFile(path()).value();
    const auto c = store_.counts();
    EXPECT_EQ(c.learned, GetParam().stays ? 1 : 0);
    // A reading operation writes only when expiry removed something.
    EXPECT_EQ(kh::readWholeFile(path()).value() == before, GetParam().stays);
}

// 90 days × 86,400 seconds = 7,776,000.
constexpr auto kDays90 = std::chrono::seconds(7'776'000);

// Exactly 90 days is still kept; one second more is not. An active word stays if its last sighting
// or its last use is recent enough: seen 200 days ago but used 10 days ago stays, as does one used
// 300 days ago but seen 90 days ago. The first sighting does not matter.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpiryTest,
    ::testing::Values(
        ExpiryCase{"CandidateExactlyAtCutOffStays",
                   {"a", {}, 1, kStart - kDays90, kStart - kDays90, {}, State::candidate},
                   true},
        ExpiryCase{"CandidateOneSecondOlderGoes",
                   {"a", {}, 1, kStart - kDays90 - 1s, kStart - kDays90 - 1s, {}, State::candidate},
                   false},
        ExpiryCase{"ActiveUsedRecentlyStays",
                   {"a", {"r"}, 3, kStart - 300 * 24h, kStart - 200 * 24h, kStart - 10 * 24h, State::active},
                   true},
        ExpiryCase{"ActiveNeverUsedOldGoes",
                   {"a", {"r"}, 3, kStart - 200 * 24h, kStart - kDays90 - 1s, {}, State::active},
                   false},
        ExpiryCase{"ActiveSeenRecentlyStays",
                   {"a", {"r"}, 3, kStart - 400 * 24h, kStart - kDays90, kStart - 300 * 24h, State::active},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// Higher counts rank first. Among equal counts, used words come before unused ones, and unused
// ones go by the latest sighting. The candidate is left out despite its count of 9.
TEST_F(StoreTest, ActiveRecordsAreRankedAndCaseDuplicatesDropped) {
    RecognitionBoostFile f;
    f.updatedAt = kStart;
    f.hotwords = {word("three-never", 3, State::active, kStart - 1h),
                  word("five", 5, State::active, kStart - 2h),
                  word("three-used", 3, State::active, kStart - 3h, kStart - 1h),
                  word("candidate", 9, State::candidate, kStart),
                  word("Three-Used", 3, State::active, kStart - 4h, kStart - 2h),
                  word("three-never-older", 3, State::active, kStart - 5h)};
    writeFile(f);
    EXPECT_EQ(words(store_.activeHotwordRecords(100)),
              (Strings{"five", "three-used", "three-never", "three-never-older"}));
    EXPECT_EQ(words(store_.activeHotwordRecords(2)), (Strings{"five", "three-used"}));
    // Three-Used would rank third by its use two hours ago, but it repeats three-used. It takes up
    // no place in the limit, so the third result is three-never.
    EXPECT_EQ(store_.activeHotwords(3), (Strings{"five", "three-used", "three-never"}));
    EXPECT_TRUE(store_.activeHotwords(0).empty());
}

TEST_F(StoreTest, LimitBelowOneDoesNotReadTheFile) {
    // A read would move this junk aside, so the file still being there proves that the limit was
    // checked first.
    writeRaw("{junk");
    EXPECT_TRUE(store_.activeHotwords(0).empty());
    EXPECT_TRUE(std::filesystem::exists(path()));
}

TEST_F(StoreTest, MarkingUseTouchesActiveWordsOnly) {
    learn({"Claude Code"}, {{"克劳德扣的", "Claude Code"}});
    learn({"Kestrel"});
    const auto before = kh::readWholeFile(path()).value();
    store_.markHotwordsUsed({"kestrel"}, kStart + 5s);
    EXPECT_EQ(kh::readWholeFile(path()).value(), before);  // only a candidate named: nothing written
    // The clock still stands at kStart, so both times checked below can only come from the
    // argument. The name matches without regard to case.
    store_.markHotwordsUsed({"CLAUDE CODE"}, kStart + 6s);
    const auto f = readFile();
    EXPECT_EQ(f.hotwords[0].lastUsedAt, kStart + 6s);
    EXPECT_EQ(f.updatedAt, kStart + 6s);
    EXPECT_FALSE(f.hotwords[1].lastUsedAt.has_value());
}

// Merges 0 to 100 make 101 revisions and the limit is 100. With the newest in front, asr100 leads,
// asr1 is last and asr0 is gone.
TEST_F(StoreTest, TheHundredAndFirstRevisionPushesOutTheOldest) {
    for (int i = 0; i < 101; ++i) {
        RecognitionBoostExtraction e;
        store_.merge(e, revision("asr" + std::to_string(i)), "r");
    }
    const auto f = readFile();
    ASSERT_EQ(f.revisions.size(), 100u);
    EXPECT_EQ(f.revisions.front().segments[0].asrText, "asr100");
    EXPECT_EQ(f.revisions.back().segments[0].asrText, "asr1");
}

// Switching off stops learning, marking and the lists handed out, but not counts(), hasData() or
// clear(), so stored data can still be shown and removed.
TEST_F(StoreTest, SwitchedOffStoreLearnsNothingButStillCountsAndClears) {
    learn({"Claude Code"}, {{"克劳德扣的", "Claude Code"}});
    settings_.set("recognitionBoostEnabled", false);
    const auto before = kh::readWholeFile(path()).value();
    learn({"Kestrel", "Kestrel"});
    store_.markHotwordsUsed({"Claude Code"}, kStart + 1s);
    EXPECT_EQ(kh::readWholeFile(path()).value(), before);
    EXPECT_TRUE(store_.activeHotwords(30).empty());
    EXPECT_TRUE(store_.activeHotwordRecords(100).empty());
    EXPECT_EQ(store_.counts(), (RecognitionBoostStore::Counts{1, 1}));
    EXPECT_TRUE(store_.hasData());
    store_.clear();
    EXPECT_FALSE(store_.hasData());
    settings_.set("recognitionBoostEnabled", "no");  // not a Boolean: counts as on
    // Empty because the data was just cleared, not because of the setting; the merge that follows
    // shows that the store is on again.
    EXPECT_TRUE(store_.activeHotwords(30).empty());
    learn({"Kestrel", "Kestrel"});
    EXPECT_EQ(store_.activeHotwords(30), (Strings{"Kestrel"}));
}

TEST_F(StoreTest, ClearWithoutAFileStillNotifiesAndLogs) {
    int notified = 0;
    QObject::connect(&store_, &RecognitionBoostStore::dataFileDidChange, [&] { ++notified; });
    store_.clear();
    // The signal is queued, so a caller that holds the store's lock does not run foreign code
    // under it. Delivery needs processEvents().
    EXPECT_EQ(notified, 0);  // queued, never from inside the operation
    QCoreApplication::processEvents();
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(log_.contains("[RecognitionBoost] cleared"));
    learn({"Kestrel"});
    QCoreApplication::processEvents();
    EXPECT_EQ(notified, 2);
}

TEST_F(StoreTest, ChangeNotificationReachesTheMainThreadWhenTheStoreWasMadeOnAnotherThread) {
    std::unique_ptr<RecognitionBoostStore> store;
    // The creating thread has ended before the store is used. A notification queued to that thread
    // would have no event loop left to deliver it.
    std::thread([&] { store = std::make_unique<RecognitionBoostStore>(path(), &clock_, &settings_); }).join();
    int notified = 0;
    QObject::connect(store.get(), &RecognitionBoostStore::dataFileDidChange, [&] { ++notified; });
    std::thread([&] {
        store->clear();
        RecognitionBoostExtraction e;
        e.hotwords = {"Kestrel"};
        store->merge(e, revision("a"), "b");
    }).join();
    // Both operations finished before the join, so one pass delivers two notifications: one for
    // the clear, one for the merge.
    QCoreApplication::processEvents();
    EXPECT_EQ(notified, 2);
}

TEST_F(StoreTest, FailedSaveIsLoggedAndNotified) {
    // An ordinary file stands where the parent folder should be, so the folder cannot be created
    // and the save must fail.
    const auto blocker = dir_.path() / "blocker";
    std::ofstream(blocker) << "a file where the folder should be";
    RecognitionBoostStore store(blocker / "recognition-boost.json", &clock_, &settings_);
    int notified = 0;
    QObject::connect(&store, &RecognitionBoostStore::dataFileDidChange, [&] { ++notified; });
    store.merge({}, revision("a"), "b");
    QCoreApplication::processEvents();
    // Nothing changed on disk, so dataFileDidChange stays silent; the failure shows in the log.
    EXPECT_EQ(notified, 0);
    bool logged = false;
    // Compares just the start of the line, as the reason after it can differ between platforms.
    for (const auto& l : log_.lines())
        logged |= l.rfind("[RecognitionBoost] save failed: ", 0) == 0;
    EXPECT_TRUE(logged);
}

// Eight threads share one store. A merge reads, changes and saves the file, so two that
// interleaved would lose a count. 8 × 12 = 96 also stays below the limit of 100 revisions, so none
// may be missing.
TEST_F(StoreTest, ConcurrentMergesLoseNoCount) {
    constexpr int kThreads = 8, kEach = 12;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                learn({"Kestrel"});
        });
    for (auto& th : threads)
        th.join();
    const auto f = readFile();
    ASSERT_EQ(f.hotwords.size(), 1u);
    EXPECT_EQ(f.hotwords[0].count, kThreads * kEach);
    EXPECT_EQ(f.revisions.size(), 96u);
}

TEST_F(StoreTest, CallersHoldingTheLockUseTheLockedOperations) {
    {
        // Holding the lock over several calls makes them one step to other threads. The Locked
        // variants expect the caller to hold it already.
        std::lock_guard guard(store_.lock());
        RecognitionBoostExtraction e;
        e.hotwords = {"Claude Code"};
        e.readings = {{"克劳德扣的", "Claude Code"}};
        store_.mergeLocked(e, revision("a"), "b");
        EXPECT_EQ(words(store_.activeHotwordRecordsLocked(100)), (Strings{"Claude Code"}));
        store_.markHotwordsUsedLocked({"claude code"}, kStart + 3s);
    }
    EXPECT_EQ(readFile().hotwords[0].lastUsedAt, kStart + 3s);
}

}  // namespace
