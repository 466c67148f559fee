// A failed record's retry from the history tab through the real retry road (HistoryRetry: the kept
// audio recognised again as one utterance by a stand-in recogniser): a success ends completed with
// the copy button and the new text; a failure shows the spinner until 16 s after the tap, then the
// retry button again.

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <stdexcept>

#include "base/clock.h"
#include "base/settings.h"
#include "platform/fake/fake_clipboard.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/history/history_tab_model.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/history_retry.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// The model, the retry road and the history are the real ones and only the recogniser is replaced.
// A tap travels from the tab through the callback to HistoryRetry, and the outcome comes back to
// the row through the history.
class HistoryRetryRowTest : public ::testing::Test {
protected:
    HistoryRetryRowTest() {
        Clock::setInstance(&clock);
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", "zh-Hans");
        history = std::make_unique<RecognitionHistoryManager>(dir.path() / "history.json",
                                                              dir.path() / "audio", settings);
        HistoryRetryDeps road;
        road.settings = &settings;
        road.history = history.get();
        // The captured this lives in the lambda object and not in the coroutine's frame, so that
        // object has to stay alive until the answer is given.
        road.runASR = [this](std::string wav, ASRContext, double timeout,
                             TaskHandle) -> QCoro::Task<std::string> {
            heard.push_back(wav);
            // An EXPECT is needed here: an ASSERT contains a plain return, which a coroutine may
            // not have.
            EXPECT_EQ(timeout, 15.0);
            // These 20 ms are real time, not fake clock time. They let a test see the record in
            // progress before the answer comes.
            QTimer later;  // the recogniser answers a moment later
            later.setSingleShot(true);
            later.start(20);
            co_await qCoro(later).waitForTimeout();
            // A failed recognition reaches the retry road as an exception out of the awaited task.
            if (fail) throw std::runtime_error("stand-in failure");
            std::string answer = text;
            co_return answer;
        };
        retry = std::make_unique<HistoryRetry>(road);
        HistoryTabModel::Deps deps;
        deps.history = history.get();
        deps.settings = &settings;
        deps.clipboard = &clipboard;
        deps.clock = &clock;
        // The member is looked up when the callback runs, so the model must not call it once retry
        // has been reset.
        deps.retry = [this](const RecognitionRecord& r) { retry->retryRecord(r); };
        tab = std::make_unique<HistoryTabModel>(deps);
        tab->shown();
    }
    // Takes things down against the order of building: the tab first, as its callback uses retry,
    // then retry, which works on the history. The global pointers go last, while their objects
    // still exist.
    ~HistoryRetryRowTest() override {
        tab.reset();
        retry.reset();
        SettingsStore::setStandard(nullptr);
        Clock::setInstance(nullptr);
    }
    // Row 0 is the day's header, so row 1 is the record. This holds only while the history has
    // exactly one record.
    QString action() {
        return tab->list().data(tab->list().index(1), HistoryListModel::ActionRole).toString();
    }
    // Returns the live record, not a copy, and needs a history that is not empty.
    const RecognitionRecord& only() { return history->records().front(); }

    test::TempDir dir;
    FakeClock clock;
    SettingsStore settings{std::filesystem::path{}};
    std::unique_ptr<RecognitionHistoryManager> history;
    std::unique_ptr<HistoryRetry> retry;
    std::unique_ptr<HistoryTabModel> tab;
    FakeClipboard clipboard;
    // Audio of each recogniser call in order, so one entry means the recogniser was asked once.
    std::vector<std::string> heard;
    std::string text = "重新识别的结果";
    bool fail = false;
};

TEST_F(HistoryRetryRowTest, ASuccessfulRetryEndsWithTheCopyButton) {
    history->addFailedRecord(RecognitionSource::bleDevice, std::nullopt, "语音识别超时 (15s)",
                             std::string("RIFF-1"));
    EXPECT_EQ(action(), "retry");
    tab->retry(QString::fromStdString(only().id));
    // The phase changes within the tap itself, before the recogniser has answered.
    EXPECT_EQ(only().phase, ProcessingPhase::asrProcessing);
    EXPECT_EQ(action(), "none");  // in progress
    ASSERT_TRUE(test::waitUntil([&] { return only().phase == ProcessingPhase::completed; }, 5s));
    EXPECT_EQ(heard, std::vector<std::string>{"RIFF-1"});
    EXPECT_EQ(only().text, text);
    // The fake clock has not moved, so the 16 s since the tap are still running; a completed
    // record shows its copy button all the same.
    EXPECT_EQ(action(), "copy");
    EXPECT_EQ(tab->list().data(tab->list().index(1), HistoryListModel::MainTextRole).toString().toStdString(),
              text);
    tab->copy(QString::fromStdString(only().id));
    EXPECT_EQ(clipboard.text(), text);
}

TEST_F(HistoryRetryRowTest, AFailedRetryShowsTheSpinnerUntil16Seconds) {
    history->addFailedRecord(RecognitionSource::microphone, std::nullopt, "识别失败", std::string("RIFF-2"));
    // Set before the tap, though the recogniser reads it only when it answers.
    fail = true;
    tab->retry(QString::fromStdString(only().id));
    ASSERT_TRUE(test::waitUntil([&] { return only().phase == ProcessingPhase::failed; }, 5s));
    EXPECT_TRUE(only().errorMessage.has_value());
    EXPECT_EQ(action(), "spinner");
    // The failure took no fake time, so the count still starts at the tap: a spinner at 15 s, the
    // retry button at 16 s.
    clock.advance(15s);
    EXPECT_EQ(action(), "spinner");
    clock.advance(1s);
    EXPECT_EQ(action(), "retry");
}

TEST_F(HistoryRetryRowTest, AudioGoneLeavesTheRecordAndShowsTheSpinnerFor16Seconds) {
    history->addFailedRecord(RecognitionSource::microphone, std::nullopt, "识别失败", std::string("RIFF-3"));
    // Removes only the file. The record still says it has audio, which is why the retry button
    // returns at the end.
    std::filesystem::remove(history->audioFile(only().id));
    // A copy is needed, because only() gives the live record and comparing that with itself would
    // prove nothing.
    const RecognitionRecord before = only();
    tab->retry(QString::fromStdString(only().id));
    EXPECT_EQ(only(), before);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(action(), "spinner");
    clock.advance(16s);
    EXPECT_EQ(action(), "retry");
}

}  // namespace
}  // namespace kh
