// The history tab over a real history manager in a temporary folder and a settings file, on a
// fake clock: day panels, the stored collapse state across a rebuild and after midnight, clearing
// with the audio, copy and retry feedback, and the list model's updates (under the model tester).

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QSignalSpy>

#include <filesystem>

#include "base/clock.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "platform/fake/fake_clipboard.h"
#include "support/temp_home.h"
#include "ui/history/history_tab_model.h"
#include "voice/history/recognition_history_manager.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the fields in the machine's own time zone, as the day labels and row times do, so the
// expected "09:00" holds in any zone.
WallTime localTime(int y, int m, int d, int h, int min = 0) {
    return WallTime(std::chrono::milliseconds(
        QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime).toMSecsSinceEpoch()));
}

// A clipboard that refuses text and keeps what it held.
class RefusingClipboard final : public Clipboard {
public:
    // Starts with text the model did not put there. Finding it unchanged after a refused copy
    // shows that nothing was lost.
    std::string held = "the user's own text";
    bool available() const override { return true; }
    ClipboardSnapshot snapshot() const override { return {{{"text/plain", held}}}; }
    // Emptying the text here makes a call to restore() visible to the test.
    void restore(const ClipboardSnapshot&) override { held.clear(); }
    // The refusal is reported through the return value, which leads the model to its failure look.
    bool setText(const std::string&) override { return false; }
    std::optional<std::string> text() const override { return held; }
    std::uint64_t changeCount() const override { return 0; }
};

// The settings live in a real file behind a pointer, so a test can drop the store and the history
// and build both again from the same folder, as a restart would.
class HistoryTabModelTest : public ::testing::Test {
protected:
    // The clock stands at 23:30, so advancing it by one hour crosses midnight. It is installed
    // before the settings and the history are made.
    HistoryTabModelTest() : clock(localTime(2026, 12, 16, 23, 30)) {
        Clock::setInstance(&clock);
        settings = std::make_unique<SettingsStore>(dir.path() / "settings.json");
        SettingsStore::setStandard(settings.get());
        settings->set("appLanguageOverride", "zh-Hans");
        history = std::make_unique<RecognitionHistoryManager>(dir.path() / "history.json",
                                                              dir.path() / "audio", *settings);
    }
    // Clears the global pointers while the clock and the settings are still alive, since members
    // are destroyed only after this body.
    ~HistoryTabModelTest() override {
        SettingsStore::setStandard(nullptr);
        Clock::setInstance(nullptr);
    }
    // Without an argument the model gets the fixture's clipboard. The retry callback notes the id
    // first and then runs onRetry, if one is set, with which a test plays the part of the voice
    // manager. onRetry is looked up at each call, so it may be set after the model was made.
    std::unique_ptr<HistoryTabModel> tab(Clipboard* board = nullptr) {
        HistoryTabModel::Deps deps;
        deps.history = history.get();
        deps.settings = settings.get();
        deps.clipboard = board ? board : &clipboard;
        deps.clock = &clock;
        deps.retry = [this](const RecognitionRecord& r) {
            retried.push_back(r.id);
            if (onRetry) onRetry(r);
        };
        return std::make_unique<HistoryTabModel>(deps);
    }
    // Adds a completed record and returns the caller's copy of it. The history puts the newcomer
    // on top by arrival, not by its timestamp, so callers add the oldest first.
    RecognitionRecord add(const std::string& id, WallTime at, std::string text = "text") {
        RecognitionRecord r;
        r.id = id;
        r.timestamp = at;
        r.text = std::move(text);
        r.phase = ProcessingPhase::completed;
        history->addRecord(r);
        return r;
    }
    // Three days: three days ago, yesterday, today (the list is newest first).
    void threeDays() {
        add("00000000-0000-4000-8000-000000000003", localTime(2026, 12, 13, 9));
        add("00000000-0000-4000-8000-000000000002", localTime(2026, 12, 15, 20));
        add("00000000-0000-4000-8000-000000000001", localTime(2026, 12, 16, 8));
        add("00000000-0000-4000-8000-000000000000", localTime(2026, 12, 16, 9));
    }
    // The panel labels from top to bottom, with repeats kept.
    std::vector<std::string> labels(const HistoryTabModel& model) {
        std::vector<std::string> out;
        for (const HistoryDayGroup& g : model.groups())
            out.push_back(g.label);
        return out;
    }
    // The fallback text tells a setting that was never written from one that holds an empty list.
    std::string stored() { return settings->stringValue("collapsedHistoryDateGroups", "<absent>"); }
    // Reads a row through the list model's data(), the way a view does, and not from the items
    // behind it.
    QVariant role(HistoryTabModel& model, int row, int role) {
        return model.list().data(model.list().index(row), role);
    }
    // Header items are counted too, so the result can be used as a list row. It is -1 when no item
    // has the id.
    int rowOf(HistoryTabModel& model, const std::string& id) {
        const auto& items = model.list().items();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].record.id == id) return int(i);
        return -1;
    }

    // The folder and the clock come first, so they outlive the settings and the history, and the
    // history goes before the settings it refers to.
    test::TempDir dir;
    FakeClock clock;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<RecognitionHistoryManager> history;
    FakeClipboard clipboard;
    std::vector<std::string> retried;
    // Left empty, a retry is noted but changes no record, as when the audio is gone.
    std::function<void(const RecognitionRecord&)> onRetry;
};

// The model is made while the history is empty, so the records added next have to reach it as live
// updates.
TEST_F(HistoryTabModelTest, DayPanelsInOrder) {
    auto model = tab();
    // Checks each change of the list for consistency while it is alive. In this mode it writes a
    // warning and does not stop the program.
    QAbstractItemModelTester tester(&model->list(), QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_FALSE(model->hasRecords());
    EXPECT_EQ(model->emptyText(), "暂无识别记录");
    threeDays();
    EXPECT_TRUE(model->hasRecords());
    EXPECT_EQ(labels(*model), (std::vector<std::string>{"今天", "昨天", "2026年12月13日"}));
    EXPECT_EQ(model->groups()[0].records.size(), 2u);
    // Header, two rows, header, row, header, row.
    ASSERT_EQ(model->list().rowCount(), 7);
    // Row 0 is the header of today, whose panel holds the records of 9:00 and 8:00. The later one
    // was added last and therefore stands first, in row 1.
    EXPECT_EQ(role(*model, 0, HistoryListModel::CountTextRole).toString(), "2");
    EXPECT_EQ(role(*model, 0, HistoryListModel::ChevronRole).toString(), "chevron.down");
    EXPECT_EQ(role(*model, 0, HistoryListModel::GroupHelpRole).toString(), "折叠");
    EXPECT_EQ(role(*model, 1, HistoryListModel::TimeTextRole).toString(), "09:00");
    // Row 2 ends today's panel; row 3 is the next header.
    EXPECT_TRUE(role(*model, 2, HistoryListModel::LastInPanelRole).toBool());
    EXPECT_EQ(role(*model, 2, HistoryListModel::ActionRole).toString(), "copy");

    // English: the translated day pattern, still written by the Chinese locale.
    settings->set("appLanguageOverride", "en");
    EXPECT_EQ(HistoryTabModel::dayLabel(localTime(2025, 3, 7, 12), clock.now()), "3/7/2025");
}

// Panels are runs of neighbours with the same day, in order of arrival. Newest first the records
// are c (today), b (yesterday) and a (today), so today appears twice. Sorting by time would give
// only two panels.
TEST_F(HistoryTabModelTest, RunsWithOneLabelAreTwoPanels) {
    add("00000000-0000-4000-8000-00000000000a", localTime(2026, 12, 16, 8));
    add("00000000-0000-4000-8000-00000000000b", localTime(2026, 12, 15, 8));
    add("00000000-0000-4000-8000-00000000000c", localTime(2026, 12, 16, 7));  // out of order
    auto model = tab();
    EXPECT_EQ(labels(*model), (std::vector<std::string>{"今天", "昨天", "今天"}));
    model->shown();
    model->toggleGroup("今天");  // collapsing goes by label: both panels
    // Three headers and the one row of yesterday remain.
    EXPECT_EQ(model->list().rowCount(), 4);
}

// One settings file is followed through three models: one that collapses days, one after a restart
// and one after midnight.
TEST_F(HistoryTabModelTest, CollapseSurvivesARebuildAndIsPrunedAfterMidnight) {
    threeDays();
    {
        auto model = tab();
        model->shown();
        // Showing the tab writes the value even before a day is collapsed.
        EXPECT_EQ(stored(), "[]");
        model->toggleGroup("今天");
        model->toggleGroup("2026年12月13日");
        // Sorted by label, so the date stands first although today was toggled first.
        EXPECT_EQ(stored(), R"(["2026年12月13日","今天"])");
        EXPECT_EQ(model->list().rowCount(), 4);  // two headers without rows, yesterday's panel
        EXPECT_EQ(role(*model, 0, HistoryListModel::ChevronRole).toString(), "chevron.right");
        EXPECT_EQ(role(*model, 0, HistoryListModel::GroupHelpRole).toString(), "展开");
        EXPECT_EQ(role(*model, 0, HistoryListModel::CountTextRole).toString(), "2");
        model->toggleGroup("2026年12月13日");
        EXPECT_EQ(stored(), R"(["今天"])");
    }
    // Writes the pending settings to the file, so the store opened below finds the collapsed day.
    settings->flush();
    // The application starts again from the same settings file.
    history.reset();
    // The global pointer is cleared before the assignment below destroys the store it points to.
    SettingsStore::setStandard(nullptr);
    settings = std::make_unique<SettingsStore>(dir.path() / "settings.json");
    SettingsStore::setStandard(settings.get());
    history = std::make_unique<RecognitionHistoryManager>(dir.path() / "history.json", dir.path() / "audio",
                                                          *settings);
    {
        auto model = tab();
        EXPECT_TRUE(model->collapsed().empty());  // loaded when shown
        model->shown();
        EXPECT_EQ(model->collapsed(), (std::set<std::string>{"今天"}));
        // Three headers plus one row each for yesterday and the oldest day. Today's two rows stay
        // hidden.
        EXPECT_EQ(model->list().rowCount(), 5);
    }
    // After midnight, before any record of the new day: "今天" names no panel and goes.
    clock.advance(1h);
    auto model = tab();
    model->shown();
    // At 00:30 on the 17th the records of the 16th have become yesterday's, and those of the 15th
    // are shown with their full date.
    EXPECT_EQ(labels(*model), (std::vector<std::string>{"昨天", "2026年12月15日", "2026年12月13日"}));
    EXPECT_TRUE(model->collapsed().empty());
    EXPECT_EQ(stored(), "[]");
}

// A record arriving while the tab is open prunes the collapsed days that no longer name a panel
// (here the oldest day, pushed out by the record limit) and keeps the others.
TEST_F(HistoryTabModelTest, ARecordArrivingPrunesCollapsedDaysThatLeft) {
    // The limit equals the number of records threeDays() adds, so the next one pushes the oldest
    // out.
    settings->set("maxHistoryRecords", 4);
    threeDays();
    auto model = tab();
    model->shown();
    model->toggleGroup("2026年12月13日");
    model->toggleGroup("今天");
    ASSERT_EQ(stored(), R"(["2026年12月13日","今天"])");
    // The fifth record removes the one of the 13th, and with it that day's only panel. No toggle
    // or new showing is needed for the stored value to follow.
    add("00000000-0000-4000-8000-000000000009", localTime(2026, 12, 16, 10));
    EXPECT_EQ(labels(*model), (std::vector<std::string>{"今天", "昨天"}));
    EXPECT_EQ(model->collapsed(), (std::set<std::string>{"今天"}));
    EXPECT_EQ(stored(), R"(["今天"])");
}

// The setting should be a text holding a JSON array of strings. The cases are a text that is no
// JSON, an array of numbers, a real array in place of a text, and a number. Showing the tab also
// overwrites the bad value with "[]".
TEST_F(HistoryTabModelTest, AStoredValueThatIsNoStringArrayCollapsesNothing) {
    threeDays();
    for (const Json& bad : {Json("not json"), Json("[1,2]"), Json::array({"今天"}), Json(42)}) {
        settings->set("collapsedHistoryDateGroups", bad);
        auto model = tab();
        model->shown();
        EXPECT_TRUE(model->collapsed().empty()) << bad.dump();
        EXPECT_EQ(stored(), "[]") << bad.dump();
    }
}

TEST_F(HistoryTabModelTest, ClearRemovesRecordsAudioAndTheCollapseState) {
    threeDays();
    // The history makes the id itself, so it is read back from the front of the list, where the
    // newest record stands.
    history->addFailedRecord(RecognitionSource::bleDevice, std::nullopt, "超时", std::string("RIFF-wav"));
    const std::string failedId = history->records().front().id;
    // Without this check the later one would also pass if no audio had ever been written.
    ASSERT_TRUE(fs::exists(history->audioFile(failedId)));
    auto model = tab();
    model->shown();
    model->toggleGroup("昨天");
    model->clearHistory();
    EXPECT_TRUE(history->records().empty());
    history->flush();  // the audio is removed on the history's worker
    EXPECT_FALSE(fs::exists(history->audioFile(failedId)));
    EXPECT_FALSE(model->hasRecords());
    EXPECT_EQ(model->list().rowCount(), 0);
    EXPECT_EQ(stored(), "[]");
}

// The same record is copied to a clipboard that accepts text and then to one that refuses it. Each
// outcome shows for one second of the fake clock.
TEST_F(HistoryTabModelTest, CopyReplacesTheClipboardWithFeedbackForASecond) {
    add("00000000-0000-4000-8000-0000000000c1", localTime(2026, 12, 16, 9), "复制这段话");
    auto model = tab();
    model->shown();
    // Copying adds and removes no rows, so this row number serves the second model as well.
    const int row = rowOf(*model, "00000000-0000-4000-8000-0000000000c1");
    model->copy("00000000-0000-4000-8000-0000000000c1");
    EXPECT_EQ(clipboard.text(), "复制这段话");
    EXPECT_EQ(clipboard.textsSet.size(), 1u);
    EXPECT_EQ(clipboard.changes, 1u);  // one replacing step, no clearing first
    EXPECT_EQ(role(*model, row, HistoryListModel::CopySymbolRole).toString(), "checkmark");
    clock.advance(500ms);
    model->copy("00000000-0000-4000-8000-0000000000c1");  // a second tap: the first one's second ends it
    clock.advance(500ms);
    EXPECT_EQ(role(*model, row, HistoryListModel::CopySymbolRole).toString(), "doc.on.doc");
    // Lets the time of the second tap run out too before the refusing clipboard is tried.
    clock.advance(1s);

    // Declared before the model that points to it, so it is destroyed after it.
    RefusingClipboard refusing;
    auto refused = tab(&refusing);
    refused->copy("00000000-0000-4000-8000-0000000000c1");
    EXPECT_EQ(refusing.held, "the user's own text");
    EXPECT_EQ(role(*refused, row, HistoryListModel::CopySymbolRole).toString(), "exclamationmark.triangle");
    EXPECT_EQ(role(*refused, row, HistoryListModel::CopyHelpRole).toString(), "复制失败");
    // The failure mark lasts as long as the check mark, and then the plain symbol returns.
    clock.advance(1s);
    EXPECT_EQ(role(*refused, row, HistoryListModel::CopySymbolRole).toString(), "doc.on.doc");
}

// The 16 s start at the tap and run beside the record's own state. While the record is in progress
// the action column is empty; once it has failed again, the spinner fills what is left of that
// time.
TEST_F(HistoryTabModelTest, RetryShowsTheSpinnerFor16Seconds) {
    history->addFailedRecord(RecognitionSource::microphone, "USB Mic", "识别失败", std::string("RIFF-wav"));
    const std::string id = history->records().front().id;
    auto model = tab();
    QAbstractItemModelTester tester(&model->list(), QAbstractItemModelTester::FailureReportingMode::Warning);
    model->shown();
    EXPECT_EQ(role(*model, 1, HistoryListModel::ActionRole).toString(), "retry");
    EXPECT_EQ(role(*model, 1, HistoryListModel::SourceNameRole).toString(), "USB Mic");

    // The voice manager takes the record in hand at once, and fails it again a moment later.
    onRetry = [this](const RecognitionRecord& r) { history->prepareForRetry(r.id); };
    // The callback runs inside this call, so the record is already in progress when the next lines
    // look at it.
    model->retry(QString::fromStdString(id));
    EXPECT_EQ(retried, std::vector<std::string>{id});
    EXPECT_EQ(role(*model, 1, HistoryListModel::ActionRole).toString(), "none");
    EXPECT_EQ(role(*model, 1, HistoryListModel::PhaseTextRole).toString(), "语音识别中...");
    clock.advance(2s);
    history->updateRecordWithRetryError(id, "又失败了");
    EXPECT_EQ(role(*model, 1, HistoryListModel::ActionRole).toString(), "spinner");
    // 2 s until the failure and 14 s now make 16 s since the tap, so the spinner ends although it
    // was visible only for the last 14.
    clock.advance(14s);
    EXPECT_EQ(role(*model, 1, HistoryListModel::ActionRole).toString(), "retry");

    // Audio gone: the manager does nothing; the spinner still shows for 16 s.
    onRetry = nullptr;
    // A second retry of the same record starts a fresh 16 s count, and the first one does not cut
    // it short.
    model->retry(QString::fromStdString(id));
    EXPECT_EQ(role(*model, 1, HistoryListModel::ActionRole).toString(), "spinner");
    clock.advance(16s);
    EXPECT_EQ(role(*model, 1, HistoryListModel::ActionRole).toString(), "retry");
}

// A recognition may still be running when the history is cleared, and its result then names a
// record that is gone. Such a result must be dropped and not create a record.
TEST_F(HistoryTabModelTest, ClearingDuringARetryBringsNoRecordBack) {
    history->addFailedRecord(RecognitionSource::microphone, std::nullopt, "识别失败",
                             std::string("RIFF-wav"));
    const std::string id = history->records().front().id;
    auto model = tab();
    onRetry = [this](const RecognitionRecord& r) { history->prepareForRetry(r.id); };
    model->retry(QString::fromStdString(id));
    model->clearHistory();
    history->updateRecordWithRetryResult(id, "迟到的结果");
    EXPECT_TRUE(history->records().empty());
    EXPECT_EQ(model->list().rowCount(), 0);
    // Lets the spinner time run out with its record already gone, which must do no harm.
    clock.advance(16s);
}

TEST_F(HistoryTabModelTest, APhaseChangeTouchesOnlyItsRow) {
    threeDays();
    RecognitionRecord pending = history->addPendingRecord(RecognitionSource::bleDevice, std::nullopt);
    auto model = tab();
    QAbstractItemModelTester tester(&model->list(), QAbstractItemModelTester::FailureReportingMode::Warning);
    model->shown();
    // The pending record was added last, so it stands at the top of today's panel. The row is
    // looked up and not assumed.
    const int row = rowOf(*model, pending.id);
    EXPECT_EQ(role(*model, row, HistoryListModel::PhaseTextRole).toString(), "接收音频中...");
    EXPECT_EQ(role(*model, row, HistoryListModel::SourceNameRole).toString(), "设备");
    // The spies are attached after the tab is shown, so they count only what the phase change
    // causes.
    QSignalSpy changed(&model->list(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model->list(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model->list(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model->list(), &QAbstractItemModel::modelReset);
    history->updatePhase(pending.id, ProcessingPhase::asrProcessing);
    ASSERT_EQ(changed.size(), 1);
    // The signal carries the first and the last changed row. Both being this row means no
    // neighbour is repainted.
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), row);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), row);
    EXPECT_EQ(inserted.size() + removed.size() + reset.size(), 0);

    // A new record: one insert of its row, the day's count changes on its header.
    changed.clear();
    add("00000000-0000-4000-8000-0000000000ff", localTime(2026, 12, 16, 23));
    // The list must not be rebuilt for one newcomer, since a view would then lose its place. The
    // header is updated without being removed and inserted again.
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(removed.size(), 0);
    // Two records from threeDays(), the pending one and the new one.
    EXPECT_EQ(role(*model, 0, HistoryListModel::CountTextRole).toString(), "4");
}

// A row's fixed texts were written in the interface language of their time (the recogniser's
// method, the source, an error); each row shows all of them in the language of now, also after a
// switch while the tab is open. A device's own name is shown as it is.
TEST_F(HistoryTabModelTest, EveryPartOfARowFollowsTheInterfaceLanguage) {
    // The languages serve twice: first as those the records were written in, then as those they
    // are shown in, so each pairing is covered.
    const char* languages[] = {"zh-Hans", "zh-Hant", "en"};
    // One record per language it was made in: a completed one and a failed one.
    int n = 0;
    for (const char* made : languages) {
        settings->set("appLanguageOverride", std::string(made));
        RecognitionRecord ok;
        // n supplies the last digit of the id and, after the increment, the minute. The six
        // records get the ids 0 to 5 and the times 08:01 to 08:06.
        ok.id = "00000000-0000-4000-8000-00000000000" + std::to_string(n++);
        ok.timestamp = localTime(2026, 12, 16, 8, n);
        ok.text = "text";
        ok.phase = ProcessingPhase::completed;
        ok.source = RecognitionSource::microphone;
        // The translated words are stored, not the Chinese key, so the history holds the same
        // source name in three languages.
        ok.sourceName = AppL10n::tr("麦克风");
        ok.asrMethod = AppL10n::tr(n % 2 ? "本地" : "豆包失败·本地兜底");
        history->addRecord(ok);
        RecognitionRecord failed;
        failed.id = "00000000-0000-4000-8000-00000000000" + std::to_string(n++);
        failed.timestamp = localTime(2026, 12, 16, 8, n);
        failed.phase = ProcessingPhase::failed;
        failed.isSuccess = false;
        failed.source = RecognitionSource::bleDevice;
        // A device's own name is no key for translation and has to come through unchanged.
        failed.sourceName = "Pad 7";
        failed.errorMessage = AppL10n::tr("本地识别失败");
        history->addRecord(failed);
    }
    // The first language shown is set before the tab is built, so the records made in the other
    // two are translated on first display, without a switch.
    settings->set("appLanguageOverride", std::string("zh-Hans"));
    auto model = tab();
    model->shown();
    // Each shown language in turn, the last two by a switch while the tab is open.
    for (const char* shownIn : languages) {
        SCOPED_TRACE(shownIn);
        settings->set("appLanguageOverride", std::string(shownIn));
        // Sent after the setting is changed, so whoever answers the signal already reads the new
        // language.
        emit LanguageChange::instance().changed();
        // Translates at the time of the call, so the expected texts are in the language shown at
        // that moment.
        const auto tr = [](const char* key) { return QString::fromStdString(AppL10n::tr(key)); };
        int records = 0;
        for (const HistoryListItem& item : model->list().items()) {
            // Headers carry no source, method or main text and are passed over.
            if (item.kind != HistoryListItem::Kind::record) continue;
            ++records;
            const int row = rowOf(*model, item.record.id);
            const QString source = role(*model, row, HistoryListModel::SourceNameRole).toString();
            const QString method = role(*model, row, HistoryListModel::MethodTextRole).toString();
            const QString main = role(*model, row, HistoryListModel::MainTextRole).toString();
            if (item.record.isSuccess) {
                EXPECT_EQ(source, tr("麦克风"));
                EXPECT_TRUE(method == tr("本地") || method == tr("豆包失败·本地兜底"))
                    << method.toStdString();
                EXPECT_EQ(main, QStringLiteral("text"));
            } else {
                EXPECT_EQ(source, QStringLiteral("Pad 7"));
                // No method was set on the failed records, so the column stays empty in each
                // language.
                EXPECT_EQ(method, QString());
                EXPECT_EQ(main, tr("本地识别失败"));
            }
        }
        // Makes sure the loop compared all six records and did not pass by finding none.
        EXPECT_EQ(records, 6);
    }
    // In English not one Chinese character is left in a row.
    for (const HistoryListItem& item : model->list().items()) {
        // The loop above ended on English, so the tab is still in that language here.
        if (item.kind != HistoryListItem::Kind::record) continue;
        const int row = rowOf(*model, item.record.id);
        for (int r : {int(HistoryListModel::SourceNameRole), int(HistoryListModel::MethodTextRole),
                      int(HistoryListModel::MainTextRole)}) {
            // Looks for characters from 0x4e00 to 0x9fff, the main block of Chinese characters.
            // Punctuation lies outside it and is not checked.
            const QString text = role(*model, row, r).toString();
            for (const QChar c : text)
                EXPECT_FALSE(c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff) << text.toStdString();
        }
    }
}

}  // namespace
}  // namespace kh
