// The history tab rendered offscreen in each interface language at the process's scale (run with
// --scale=1 and --scale=2): the empty state, three day panels with every row state (completed,
// empty result, in progress, failed with and without audio, a 100 KB text and a text written as
// markup), one day collapsed; PNGs under history-shots/ in the build folder, no text wider than its
// box, long texts cut at their line limit, markup shown as plain text.

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QQuickItem>
#include <QTcpServer>

#include "base/settings.h"
#include "platform/fake/fake_clipboard.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/history/history_tab_model.h"
#include "ui/view_render.h"
#include "voice/history/recognition_history_manager.h"

namespace kh {
namespace {

// KH_BINARY_DIR has to expand to a string literal, because it is joined to the folder name by
// literal concatenation at compile time.
const QString kShots = QStringLiteral(KH_BINARY_DIR "/history-shots");
const QString kUrl = QStringLiteral("qrc:/qt/qml/Kh/History/HistoryTab.qml");

// The fields are read in the time zone of the machine, so localTime(2026, 12, 16, 9, 5) falls on
// that day at 09:05 wherever the test runs and the day labels come out the same.
WallTime localTime(int y, int m, int d, int h, int min = 0) {
    return WallTime(std::chrono::milliseconds(
        QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime).toMSecsSinceEpoch()));
}

// Each test gets its own clock, settings and history over a temporary folder. The clock and the
// settings are also installed process-wide, so code that asks for the global ones sees the same
// fakes.
class HistoryRenderTest : public ::testing::Test {
protected:
    // The clock stands at 18:00 on 16 December 2026, a minute after the newest record of fill(),
    // so the sample days are today, yesterday and three days ago. The fakes are installed before
    // the history manager is built.
    HistoryRenderTest() : clock(localTime(2026, 12, 16, 18)) {
        QDir().mkpath(kShots);
        Clock::setInstance(&clock);
        SettingsStore::setStandard(&settings);
        history = std::make_unique<RecognitionHistoryManager>(dir.path() / "history.json",
                                                              dir.path() / "audio", settings);
    }
    // The body runs before the members are destroyed, so the global pointers are cleared while the
    // clock and the settings still exist.
    ~HistoryRenderTest() override {
        SettingsStore::setStandard(nullptr);
        Clock::setInstance(nullptr);
    }
    // Writes a record in a chosen state straight into the history, without running a recognition.
    // The defaults describe a local microphone recording with no error and no audio.
    void add(std::string id, WallTime at, ProcessingPhase phase, bool ok, std::string text,
             std::optional<std::string> error = std::nullopt, bool wav = false,
             RecognitionSource source = RecognitionSource::microphone, std::string method = "local") {
        RecognitionRecord r;
        r.id = std::move(id);
        r.timestamp = at;
        r.phase = phase;
        r.isSuccess = ok;
        r.text = std::move(text);
        r.errorMessage = std::move(error);
        r.hasWavData = wav;
        r.source = source;
        r.asrMethod = std::move(method);
        history->addRecord(r);
    }
    // Adds eight records, oldest first, since the list shows the last one added on top: one for
    // the 13th, two for the 15th, five for the 16th. The caller's text goes to the record ending
    // in 08.
    void fill(const std::string& markup) {
        std::string huge;
        // The size is counted in UTF-8 bytes, so a Chinese character counts as three. The loop
        // stops at the first whole sentence that reaches 102,400 bytes.
        while (huge.size() < 100 * 1024)
            huge +=
                "这是一段很长的识别结果，用来检查四行之后的截断。The quick brown fox jumps over the lazy "
                "dog. ";
        add("00000000-0000-4000-8000-000000000010", localTime(2026, 12, 13, 9, 12),
            ProcessingPhase::completed, true, "三天前的记录");
        // Failed with audio kept, so the row offers a retry.
        add("00000000-0000-4000-8000-000000000009", localTime(2026, 12, 15, 20, 1), ProcessingPhase::failed,
            false, "", "语音识别超时 (15s)", true, RecognitionSource::bleDevice, "");
        add("00000000-0000-4000-8000-000000000008", localTime(2026, 12, 15, 21, 30),
            ProcessingPhase::completed, true, markup);
        add("00000000-0000-4000-8000-000000000007", localTime(2026, 12, 16, 9, 5), ProcessingPhase::completed,
            true, huge, std::nullopt, false, RecognitionSource::bleDevice, "cloud");
        // Completed without text: the row shows the empty-result wording and has nothing to copy.
        add("00000000-0000-4000-8000-000000000006", localTime(2026, 12, 16, 10, 0),
            ProcessingPhase::completed, true, "");
        // Neither a message nor audio: the row falls back to the general failure text and shows no
        // button.
        add("00000000-0000-4000-8000-000000000005", localTime(2026, 12, 16, 11, 0), ProcessingPhase::failed,
            false, "", std::nullopt, false);
        // Still in progress but already holding text, which gets the shorter line limit of a
        // running record.
        add("00000000-0000-4000-8000-000000000004", localTime(2026, 12, 16, 17, 40),
            ProcessingPhase::llmProcessing, true, "把这段话整理成一条提交说明", std::nullopt, true,
            RecognitionSource::bleDevice, "cloud");
        add("00000000-0000-4000-8000-000000000003", localTime(2026, 12, 16, 17, 59),
            ProcessingPhase::receiving, true, "", std::nullopt, false, RecognitionSource::bleDevice, "");
    }
    // The model works on raw pointers into the fixture, so it must be gone before the fixture is.
    // No retry callback is set here.
    std::unique_ptr<HistoryTabModel> tab() {
        HistoryTabModel::Deps deps;
        deps.history = history.get();
        deps.settings = &settings;
        deps.clipboard = &clipboard;
        deps.clock = &clock;
        return std::make_unique<HistoryTabModel>(deps);
    }

    // Members are destroyed from the bottom up, so the history goes before the settings it was
    // built on and before the folder with its files.
    test::TempDir dir;
    FakeClock clock;
    SettingsStore settings{std::filesystem::path{}};
    std::unique_ptr<RecognitionHistoryManager> history;
    FakeClipboard clipboard;
};

TEST_F(HistoryRenderTest, EachLanguageFitsItsBoxes) {
    // Listens on a free local port that the markup's image address points at. If a row treated the
    // text as markup and loaded the image, a connection would arrive here.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    for (const char* language : {"zh-Hans", "zh-Hant", "en"}) {
        settings.set("appLanguageOverride", std::string(language));
        history->clearAll();
        auto model = tab();
        {
            // The inner scope ends this view before the records are added and the second view is
            // loaded on the same model.
            test::ViewRenderer view;
            ASSERT_TRUE(view.load(kUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(model.get())}},
                                  QSize(370, 400)));
            // Adding 0.5 before the cut rounds to the nearest whole number, so 1.99 becomes 2 in
            // the file name.
            const int scale = int(view.scale() + 0.5);
            view.shoot(QStringLiteral("%1/history-empty-%2-s%3.png")
                           .arg(kShots, QString::fromLatin1(language))
                           .arg(scale));
            for (const std::string& clipped : view.clippedTexts())
                ADD_FAILURE() << language << " empty: " << clipped;
        }
        fill(QStringLiteral("<img src=\"http://127.0.0.1:%1/x.png\"><b>粗体</b>")
                 .arg(server.serverPort())
                 .toStdString());
        // The stored collapse state is read here, so this comes before the toggle below.
        model->shown();
        // The label is computed because it differs by language. Only the day counts: 9:00 here
        // names the panel of the 9:12 record.
        model->toggleGroup(
            QString::fromStdString(HistoryTabModel::dayLabel(localTime(2026, 12, 13, 9), clock.now())));
        model->copy("00000000-0000-4000-8000-000000000006");  // nothing to copy: no record change
        test::ViewRenderer view;
        ASSERT_TRUE(view.load(kUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(model.get())}},
                              QSize(370, 1000)));
        const int scale = int(view.scale() + 0.5);
        // One loaded view is resized, so the second pass also checks that the texts lay out again
        // for a new width.
        for (const QSize size : {QSize(370, 1000), QSize(560, 900)}) {
            view.resize(size);
            const QString name = QStringLiteral("%1/history-%2-%3-s%4.png")
                                     .arg(kShots, QString::fromLatin1(language))
                                     .arg(size.width())
                                     .arg(scale);
            view.shoot(name);
            for (const std::string& clipped : view.clippedTexts())
                ADD_FAILURE() << name.toStdString() << ": " << clipped;
        }
        QQuickItem* markup = view.find(QStringLiteral("record:00000000-0000-4000-8000-000000000008"));
        ASSERT_NE(markup, nullptr);
        // Collapsed days are stored by label and labels change with the language, so the next
        // round starts with none.
        settings.set("collapsedHistoryDateGroups", std::string("[]"));
        history->clearAll();
    }
    EXPECT_FALSE(server.waitForNewConnection(300)) << "the image address was fetched";
}

// A copy that went through shows the check mark for a second; the button's help stays
// "复制到剪贴板" meanwhile and no tip opens by itself.
TEST_F(HistoryRenderTest, ACopyShowsTheCheckMarkAndKeepsItsHelp) {
    settings.set("appLanguageOverride", std::string("zh-Hans"));
    // The record ending in 08, the one copied below, gets the text "x".
    fill("x");
    auto model = tab();
    model->shown();
    test::ViewRenderer view;
    ASSERT_TRUE(
        view.load(kUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(model.get())}}, QSize(370, 700)));
    QQuickItem* row = view.find(QStringLiteral("record:00000000-0000-4000-8000-000000000008"));
    ASSERT_NE(row, nullptr);
    // Drops the seven characters of "record:" and leaves the id that copy() takes.
    const QString id = row->objectName().mid(7);
    // The search starts at the row, so it finds this record's button and not one of the same name
    // in another row.
    auto* button = row->findChild<QQuickItem*>(QStringLiteral("copyButton"));
    auto* tip = row->findChild<QObject*>(QStringLiteral("copyTip"));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(button->property("symbol").toString(), QStringLiteral("doc.on.doc"));
    model->copy(id);
    ASSERT_TRUE(clipboard.text().has_value());
    // The clipboard is checked at once, but the button gets its symbol through the view, which may
    // need the event loop to run first.
    ASSERT_TRUE(test::waitUntil([&] { return button->property("symbol").toString() == "checkmark"; }));
    EXPECT_EQ(row->property("copyHelp").toString(), QStringLiteral("复制到剪贴板"));
    EXPECT_EQ(tip->property("text").toString(), QStringLiteral("复制到剪贴板"));
    EXPECT_FALSE(tip->property("visible").toBool()) << "no tip opens by itself";
    view.shoot(QStringLiteral("%1/history-copied-s%2.png").arg(kShots).arg(int(view.scale() + 0.5)));
    // The feedback lasts one second of the fake clock, so the check mark could not vanish before
    // the picture was taken. 1100 ms takes it past the end.
    clock.advance(Millis(1100));
    ASSERT_TRUE(test::waitUntil([&] { return button->property("symbol").toString() == "doc.on.doc"; }));
    EXPECT_EQ(row->property("copyHelp").toString(), QStringLiteral("复制到剪贴板"));
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::viewRenderMain(argc, argv);
}
