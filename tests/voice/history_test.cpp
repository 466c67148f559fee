// The recognition history store on a real folder: life of a device record, trimming with audio,
// the restart rule on re-open, bad and unreadable files, and the stored form.

#include <gtest/gtest.h>

#include <QPointer>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/ids_time.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "support/owned_store_check.h"
#include "support/seeded_history.h"
#include "support/temp_home.h"
#include "voice/history/recognition_history_manager.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.registerDefault("maxHistoryRecords", 200);
        Clock::setInstance(&clock);
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    // A store over the file as the stores still open left it.
    std::unique_ptr<RecognitionHistoryManager> open() {
        for (const auto& opened : opened_)
            if (opened) opened->flush();
        auto history = std::make_unique<RecognitionHistoryManager>(file(), audio(), settings);
        opened_.emplace_back(history.get());
        return history;
    }
    fs::path file() const { return dir.path() / "KestreliaHost" / "history.json"; }
    fs::path audio() const { return dir.path() / "KestreliaHost" / "audio"; }
    // The file once the stores still open wrote what was handed to their writers.
    std::string fileText() const {
        for (const auto& history : opened_)
            if (history) history->flush();
        return readWholeFile(file()).value_or("<missing>");
    }
    void writeFile(const std::string& text) {
        fs::create_directories(file().parent_path());
        std::ofstream(file()) << text;
    }
    std::size_t entries(const fs::path& folder) const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
            ++n;
        return n;
    }

    test::TempDir dir;
    std::vector<QPointer<RecognitionHistoryManager>> opened_;
    SettingsStore settings{fs::path{}};
    FakeClock clock{WallTime{std::chrono::seconds{1'750'000'000}}};
};

TEST_F(HistoryTest, FreshInstallCreatesFoldersAndWritesNothing) {
    auto h = open();
    EXPECT_TRUE(h->records().empty());
    EXPECT_TRUE(fs::is_directory(audio()));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(HistoryTest, DeviceRecordLifeAndRestartRule) {
    std::string pendingId, llmId, doneId;
    {
        auto h = open();
        const auto done = h->addPendingRecord(RecognitionSource::bleDevice, "设备麦克风 · Pad");
        doneId = done.id;
        h->updatePhase(done.id, ProcessingPhase::asrProcessing);
        h->updateWithASRResult(done.id, "你好", ProcessingPhase::completed, "local-2pass");
        h->updateWithASRResult(done.id, "你好", ProcessingPhase::completed, "");  // keeps the method
        h->markCompleted(done.id);
        const auto llm = h->addPendingRecord(RecognitionSource::bleDevice, std::nullopt);
        llmId = llm.id;
        h->updatePhase(llm.id, ProcessingPhase::llmProcessing);
        h->markFailed(llm.id, "网络错误", std::nullopt);
        h->updatePhase(llm.id, ProcessingPhase::llmProcessing);  // failed text, then unfinished again
        const auto pending = h->addPendingRecord(RecognitionSource::microphone, std::nullopt);
        pendingId = pending.id;
        h->updatePhase(pending.id, ProcessingPhase::asrProcessing);
        ASSERT_EQ(h->records().size(), 3u);
        EXPECT_EQ(h->records()[0].id, pendingId);  // newest first
        EXPECT_EQ(h->records()[2].asrMethod, "local-2pass");
        EXPECT_EQ(h->records()[2].finalText, "你好");
        EXPECT_TRUE(isUuid(pendingId));
        EXPECT_EQ(pendingId, [&] {
            std::string u = pendingId;
            for (auto& c : u)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return u;
        }());
    }
    const auto before = fs::last_write_time(file());
    auto h = open();
    ASSERT_EQ(h->records().size(), 3u);
    const auto& pending = h->records()[0];
    EXPECT_EQ(pending.phase, ProcessingPhase::failed);
    EXPECT_FALSE(pending.isSuccess);
    EXPECT_EQ(pending.errorMessage, AppL10n::tr("未完成(应用重启)"));
    const auto& llm = h->records()[1];
    EXPECT_EQ(llm.phase, ProcessingPhase::failed);
    EXPECT_EQ(llm.errorMessage, "网络错误");
    EXPECT_EQ(h->records()[2].phase, ProcessingPhase::completed);
    EXPECT_TRUE(h->records()[2].isSuccess);
    // The changed list was written at once: a third open changes nothing more.
    EXPECT_NE(fileText().find("\"phase\":\"failed\""), std::string::npos);
    (void)before;
    const std::string afterRestart = fileText();
    auto again = open();
    EXPECT_EQ(fileText(), afterRestart);
    EXPECT_EQ(again->records(), h->records());
}

TEST_F(HistoryTest, RecordPastTheLimitTrimsTheOldestAndItsAudio) {
    settings.set("maxHistoryRecords", 3);
    auto h = open();
    h->addFailedRecord(RecognitionSource::microphone, std::nullopt, "超时", std::string("RIFFoldest"));
    const std::string oldestId = h->records()[0].id;
    const fs::path oldestWav = h->audioFile(oldestId);
    ASSERT_TRUE(fs::exists(oldestWav));
    EXPECT_EQ(oldestWav.filename().string(), oldestId + ".wav");
    h->addPendingRecord(RecognitionSource::bleDevice, std::nullopt);
    h->addFailedRecord(RecognitionSource::microphone, std::nullopt, "x", std::string("RIFFkeep"));
    EXPECT_EQ(h->records().size(), 3u);
    EXPECT_TRUE(fs::exists(oldestWav));

    h->addPendingRecord(RecognitionSource::bleDevice, std::nullopt);
    ASSERT_EQ(h->records().size(), 3u);
    EXPECT_NE(h->records().back().id, oldestId);
    h->flush();  // the removal worker is done
    EXPECT_FALSE(fs::exists(oldestWav));
    EXPECT_EQ(entries(audio()), 1u);  // the kept failed record's audio

    // Lowering the limit takes effect at the next addition, not before.
    settings.set("maxHistoryRecords", 1);
    EXPECT_EQ(h->records().size(), 3u);
    h->addPendingRecord(RecognitionSource::bleDevice, std::nullopt);
    EXPECT_EQ(h->records().size(), 1u);
    h->flush();
    EXPECT_EQ(entries(audio()), 0u);
}

// 20,000 records, every other one with audio, over the default limit of 200: the next record
// trims 19,801 of them. Their audio files are removed on a worker: while a removal is held there,
// the main thread's event loop turns and another record with audio is added; once the worker is
// through, exactly the dropped records' files are gone, and the file holds the kept list.
TEST_F(HistoryTest, TrimmingALargeHistoryRemovesItsAudioOffTheMainThread) {
    const test::SeededHistory seeded = test::seedHistory(file(), audio(), 20'000);
    auto h = open();
    ASSERT_EQ(h->records().size(), 20'000u);
    auto held = std::make_shared<test::HeldRemoval>();
    h->setAudioRemovalForTesting([held](const fs::path& f) { (*held)(f); });

    RecognitionRecord first;
    first.id = makeUuid();
    first.text = "新的一句";
    first.phase = ProcessingPhase::completed;
    h->addRecord(first);
    ASSERT_EQ(h->records().size(), 200u) << "the list is trimmed at once";
    ASSERT_TRUE(held->waitUntilHeld(std::chrono::seconds(20)));
    EXPECT_EQ(held->onMainCalls(), 0u) << "no audio file is removed on the main thread";

    // The main thread answers while the removal waits: a timer fires, a record is added.
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    for (int i = 0; i < 100 && !turned; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(turned);
    EXPECT_EQ(held->done(), 0u) << "the removal is still held";
    h->addFailedRecord(RecognitionSource::microphone, std::nullopt, "超时", std::string("RIFFnew"));
    const std::string secondId = h->records()[0].id;
    ASSERT_TRUE(fs::exists(h->audioFile(secondId)));

    held->release();
    h->flush();
    EXPECT_EQ(held->onMainCalls(), 0u);
    ASSERT_EQ(h->records().size(), 200u);
    EXPECT_EQ(h->records()[0].id, secondId);
    EXPECT_EQ(h->records()[1].id, first.id);
    EXPECT_EQ(h->records()[2].id, seeded.records[0].id);
    EXPECT_EQ(h->records()[199].id, seeded.records[197].id);
    // The kept records' audio is all there; nothing else is.
    std::set<std::string> expected;
    for (const auto& r : h->records())
        if (r.hasWavData) expected.insert(h->audioFile(r.id).filename().string());
    std::set<std::string> present;
    for (const auto& e : fs::directory_iterator(audio()))
        present.insert(e.path().filename().string());
    EXPECT_EQ(present, expected);
    EXPECT_EQ(held->calls(), seeded.withAudio + 1 - expected.size());
    // The file holds what the list holds.
    auto again = open();
    EXPECT_EQ(again->records(), h->records());
}

TEST_F(HistoryTest, TwoHundredAndFirstRecordWithTheDefaultLimit) {
    auto h = open();
    for (int i = 0; i < 200; ++i)
        h->addPendingRecord(RecognitionSource::bleDevice, std::to_string(i));
    ASSERT_EQ(h->records().size(), 200u);
    h->addPendingRecord(RecognitionSource::bleDevice, "200");
    ASSERT_EQ(h->records().size(), 200u);
    EXPECT_EQ(h->records().front().sourceName, "200");
    EXPECT_EQ(h->records().back().sourceName, "1");
}

TEST_F(HistoryTest, CorruptFileIsMovedAsideAndNothingIsLost) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::string good =
        R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","text":"","timestamp":"2025-01-01T00:00:00Z","source":"mic","isSuccess":true,"hasWavData":false,"phase":"done","asrMethod":""})";
    const std::vector<Case> cases = {
        {"not json", "{{{ garbage"},
        {"missing asrMethod",
         R"([{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","text":"","timestamp":"2025-01-01T00:00:00Z","source":"mic","isSuccess":true,"hasWavData":false,"phase":"done"}])"},
        {"unknown phase", "[" + std::string(good).replace(good.find("\"done\""), 6, "\"processing\"") + "]"},
        {"fractional timestamp", "[" + std::string(good).replace(good.find("00Z"), 3, "00.5Z") + "]"},
        {"foreign json", R"({"records":[]})"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir.path() / "KestreliaHost");
        writeFile(c.text);
        auto h = open();
        EXPECT_TRUE(h->records().empty()) << c.name;
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(file().parent_path()))
            if (e.path().filename().string().rfind("history.json.corrupt", 0) == 0) aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u) << c.name;
        EXPECT_EQ(readWholeFile(aside[0]), c.text) << c.name;
        h->addPendingRecord(RecognitionSource::microphone, std::nullopt);
        EXPECT_EQ(readWholeFile(aside[0]), c.text) << "the moved file is never overwritten: " << c.name;
        EXPECT_NE(fileText(), c.text);
    }
}

TEST_F(HistoryTest, UnreadableFileStaysAndIsNotOverwritten) {
    if (geteuid() == 0) {
        // root reads any file: stand in with a folder where the file should be.
        fs::create_directories(file());
        auto h = open();
        h->addPendingRecord(RecognitionSource::microphone, std::nullopt);
        EXPECT_TRUE(fs::is_directory(file()));
        EXPECT_EQ(h->records().size(), 1u);
        return;
    }
    writeFile("[]");
    fs::permissions(file(), fs::perms::none);
    auto h = open();
    h->addPendingRecord(RecognitionSource::microphone, std::nullopt);
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fileText(), "[]");
}

// A history file that cannot be read, is too large or does not decode, as a user meets it: moved
// aside or left, never written over by the next record, and reported.
TEST(HistoryFile, IsNeverWrittenOverWhenItCannotBeUsed) {
    const test::OwnedStore store{"History",
                                 "history.json",
                                 64u << 20,
                                 R"({"records":[]})",
                                 [](const fs::path& folder) {
                                     SettingsStore settings{fs::path{}};
                                     RecognitionHistoryManager history(folder / "history.json",
                                                                       folder / "audio", settings);
                                     history.addPendingRecord(RecognitionSource::microphone, std::nullopt);
                                 },
                                 true};
    for (auto damage : {test::Damage::unreadable, test::Damage::tooLarge, test::Damage::undecodable}) {
        SCOPED_TRACE(test::damageName(damage));
        test::checkOwnedStore(store, damage);
    }
    OwnedFileProblems::clearForTesting();
}

TEST_F(HistoryTest, StoredFormAndOperationsTable) {
    auto h = open();
    const auto r = h->addPendingRecord(RecognitionSource::bleDevice, std::nullopt);
    const std::string written = fileText();
    EXPECT_EQ(written.find('\n'), std::string::npos) << "compact";
    EXPECT_EQ(written.find("null"), std::string::npos) << "absent values are omitted";
    EXPECT_NE(written.find("\"timestamp\":\"2025-06-15T15:06:40Z\""), std::string::npos) << written;

    // An unknown id changes nothing and writes nothing.
    fs::remove(file());
    h->markCompleted("00000000-0000-4000-8000-000000000000");
    h->updatePhase("nope", ProcessingPhase::failed);
    h->removeRecord("nope");
    EXPECT_FALSE(fs::exists(file()));

    h->markFailed(r.id, "err", std::string("RIFFwav"));
    EXPECT_TRUE(h->records()[0].hasWavData);
    EXPECT_EQ(readWholeFile(h->audioFile(r.id)), "RIFFwav");
    h->prepareForRetry(r.id);
    EXPECT_EQ(h->records()[0].phase, ProcessingPhase::asrProcessing);
    EXPECT_FALSE(h->records()[0].errorMessage);
    h->updateRecordWithRetryError(r.id, "again");
    EXPECT_TRUE(h->records()[0].isSuccess) << "stays as the retry set it";
    EXPECT_EQ(h->records()[0].phase, ProcessingPhase::failed);
    h->updateRecordWithRetryResult(r.id, "好");
    EXPECT_EQ(h->records()[0].text, "好");
    EXPECT_EQ(h->records()[0].phase, ProcessingPhase::completed);

    RecognitionRecordDetails d;
    d.rawText = "raw";
    d.hotwordCount = 3;
    h->updateRecordDetails(r.id, d);
    EXPECT_EQ(h->records()[0].rawText, "raw");
    EXPECT_FALSE(h->records()[0].finalText) << "an absent value clears the field";

    h->removeRecord(r.id);
    EXPECT_TRUE(fs::exists(h->audioFile(r.id))) << "removeRecord keeps the audio";
    h->addFailedRecord(RecognitionSource::microphone, std::nullopt, "e", std::string("RIFF"));
    h->clearAll();
    EXPECT_TRUE(h->records().empty());
    EXPECT_EQ(fileText(), "[]");
    EXPECT_EQ(entries(audio()), 1u) << "only the removed record's audio is left";
    EXPECT_TRUE(h->audioFile("../../etc/passwd").empty());
}

// A retry that fails again leaves a record in the failed phase with the success flag the retry
// set, in memory, in the file and after a restart; it keeps its audio and its earlier text (still
// the user's) and can be retried once more.
TEST_F(HistoryTest, FailedRetryKeepsTheFlagAndTheText) {
    std::string id;
    {
        auto h = open();
        const auto r = h->addPendingRecord(RecognitionSource::bleDevice, "设备麦克风 · Pad");
        id = r.id;
        h->updateWithASRResult(id, "半句话", ProcessingPhase::asrProcessing, "local");
        h->markFailed(id, "语音识别超时 (15s)", std::string("RIFF-kept"));
        h->prepareForRetry(id);
        ASSERT_TRUE(h->records()[0].isSuccess) << "shown as being recognised again";
        h->updateRecordWithRetryError(id, "识别失败");
        const RecognitionRecord& failed = h->records()[0];
        EXPECT_TRUE(failed.isSuccess);
        EXPECT_EQ(failed.phase, ProcessingPhase::failed);
        EXPECT_EQ(failed.errorMessage, "识别失败");
        EXPECT_EQ(failed.text, "半句话");
        EXPECT_TRUE(failed.hasWavData);
    }
    const std::string stored = fileText();
    EXPECT_NE(stored.find("\"isSuccess\":true"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"phase\":\"failed\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"errorMessage\":\"识别失败\""), std::string::npos) << stored;

    auto reopened = open();
    ASSERT_EQ(reopened->records().size(), 1u);
    EXPECT_TRUE(reopened->records()[0].isSuccess);
    EXPECT_EQ(reopened->records()[0].phase, ProcessingPhase::failed);
    EXPECT_EQ(reopened->records()[0].errorMessage, "识别失败");
    EXPECT_EQ(fileText(), stored) << "a failed record needs no restart repair";
    EXPECT_EQ(readWholeFile(reopened->audioFile(id)), "RIFF-kept");

    // Retried once more, this time with a result.
    reopened->prepareForRetry(id);
    reopened->updateRecordWithRetryResult(id, "整句话");
    EXPECT_TRUE(reopened->records()[0].isSuccess);
    EXPECT_EQ(reopened->records()[0].phase, ProcessingPhase::completed);
    EXPECT_FALSE(reopened->records()[0].errorMessage);
    EXPECT_EQ(open()->records()[0].text, "整句话");
}

}  // namespace
}  // namespace kh
