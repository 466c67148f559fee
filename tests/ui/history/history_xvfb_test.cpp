// The history tab in a real window on a private X server (Xvfb + openbox): a click on a row's copy
// button with xdotool puts the record's text on the CLIPBOARD selection through the real clipboard
// adapter, as another program (xclip) reads it; a click on the trash and then "清除" empties the
// history.

#include <gtest/gtest.h>
#include <QDateTime>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStandardPaths>

#include "base/settings.h"
#include "platform/clipboard.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "support/xvfb_test_main.h"
#include "ui/history/history_tab_model.h"
#include "ui/view_render.h"
#include "voice/history/recognition_history_manager.h"

namespace kh {

test::XvfbDisplay* gDisplay = nullptr;

namespace {

using namespace std::chrono_literals;

// The first visible item named `name` under `item`.
QQuickItem* findShown(QQuickItem* item, const QString& name) {
    if (!item || !item->isVisible()) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findShown(child, name)) return found;
    return nullptr;
}

// Runs a program to its end while this process keeps serving the X selections it owns.
std::string run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) return "<not started>";
    test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 15s);
    return process.readAllStandardOutput().toStdString();
}

void click(QQuickItem* item) {
    const QPointF centre = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2));
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(int(centre.x())), QString::number(int(centre.y())),
         QStringLiteral("click"), QStringLiteral("1")});
}

TEST(HistoryXvfbTest, CopyAndClearByClicks) {
    if (!gDisplay) GTEST_SKIP() << "Xvfb or openbox is not installed";
    ASSERT_TRUE(gDisplay->ok()) << gDisplay->error();
    for (const char* tool : {"xdotool", "xclip"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";

    test::TempDir dir;
    SettingsStore settings{std::filesystem::path{}};
    SettingsStore::setStandard(&settings);
    settings.set("appLanguageOverride", "zh-Hans");
    RecognitionHistoryManager history(dir.path() / "history.json", dir.path() / "audio", settings);
    RecognitionRecord r;
    r.id = "00000000-0000-4000-8000-0000000000aa";
    r.timestamp = Clock::instance().now();
    r.text = "把登录页的按钮改成蓝色 <b>now</b>";
    r.phase = ProcessingPhase::completed;
    history.addRecord(r);
    std::unique_ptr<Clipboard> clipboard = makeClipboard();
    ASSERT_TRUE(clipboard->available());
    HistoryTabModel::Deps deps;
    deps.history = &history;
    deps.settings = &settings;
    deps.clipboard = clipboard.get();
    HistoryTabModel model(deps);

    test::ViewRenderer view;
    ASSERT_TRUE(view.load(QStringLiteral("qrc:/qt/qml/Kh/History/HistoryTab.qml"),
                          {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}}, QSize(420, 500)));
    view.shoot({});
    QQuickItem* copy = findShown(view.find(QStringLiteral("record:") + QString::fromStdString(r.id)),
                                 QStringLiteral("copyButton"));
    ASSERT_NE(copy, nullptr);
    click(copy);
    ASSERT_TRUE(test::waitUntil([&] { return model.list().items().at(1).copied; }, 5s));
    EXPECT_EQ(run(QStringLiteral("xclip"),
                  {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}),
              r.text);

    click(view.find(QStringLiteral("clearHistory")));
    QQuickItem* confirm = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            confirm = view.find(QStringLiteral("confirmClearButton"));
            return confirm && confirm->isVisible();
        },
        5s));
    view.shoot({});
    click(confirm);
    EXPECT_TRUE(test::waitUntil([&] { return history.records().empty(); }, 5s));
    EXPECT_EQ(settings.stringValue("collapsedHistoryDateGroups"), "[]");
    SettingsStore::setStandard(nullptr);
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return kh::test::runTestsOnPrivateDisplay(argc, argv, kh::gDisplay);
}
