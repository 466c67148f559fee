// The history tab with 500 records (the largest history limit): how long a record's phase change
// takes from the history's announcement to the list model's updated row (the tab's own work), and
// how long the tab takes from loading to its first frame offscreen (software Qt Quick).

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

#include "base/clock.h"
#include "base/settings.h"
#include "ui/history/history_tab_model.h"
#include "ui/kit/ui_kit.h"
#include "voice/history/recognition_history_manager.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// history is declared last, so it is destroyed before the settings it was given and before the
// temporary folder that holds its files.
struct World {
    QTemporaryDir dir;
    SettingsStore settings{std::filesystem::path{}};
    std::unique_ptr<RecognitionHistoryManager> history;
    World() {
        // The limit is the same number as the records added below, and
        // BM_PhaseChangeReachesTheList needs at least 251 of them for its index 250.
        settings.set("maxHistoryRecords", 500);
        history = std::make_unique<RecognitionHistoryManager>(
            std::filesystem::path(dir.path().toStdString()) / "history.json",
            std::filesystem::path(dir.path().toStdString()) / "audio", settings);
        const WallTime now = Clock::instance().now();
        for (int i = 0; i < 500; ++i) {
            RecognitionRecord r;
            char id[40];
            // The index is padded to 12 digits, which gives a 36-character id in the form of a
            // UUID: i = 250 ends in 000000000250. With its terminator it fits the 40 bytes.
            std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
            r.id = id;
            r.timestamp = now - std::chrono::minutes(37 * (500 - i));  // about two weeks, oldest first
            r.text = "识别结果第 " + std::to_string(i) + " 条：把登录页的按钮改成蓝色，然后运行测试。";
            r.phase = ProcessingPhase::completed;
            r.asrMethod = "local";
            history->addRecord(r);
        }
    }
};

// Qt runs directly connected slots in the order of their connection, so the first lambda sets
// start, the tab's slot works, and the second lambda stores the difference. Moving either connect
// across the tab's set-up would change what is measured.
void BM_PhaseChangeReachesTheList(benchmark::State& state) {
    World world;
    std::chrono::steady_clock::time_point start;
    // Connected before and after the tab's own slot: the time between is the tab's work.
    QObject::connect(world.history.get(), &RecognitionHistoryManager::recordsChanged,
                     [&] { start = std::chrono::steady_clock::now(); });
    HistoryTabModel tab({world.history.get(), &world.settings, nullptr, {}, nullptr});
    tab.shown();
    double seconds = 0;
    QObject::connect(world.history.get(), &RecognitionHistoryManager::recordsChanged, [&] {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    const std::string id = world.history->records()[250].id;
    bool flip = false;
    for (auto _ : state) {
        // The phase alternates so that each call is a real change: completed to llmProcessing
        // first, then asrProcessing, and so on. seconds is read right after the call, so the
        // signal has to be emitted within it.
        world.history->updatePhase(id,
                                   flip ? ProcessingPhase::asrProcessing : ProcessingPhase::llmProcessing);
        flip = !flip;
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_PhaseChangeReachesTheList)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The history is built once, but each pass makes a new tab, engine and window, so loading the QML
// counts every time. The tab is declared before the engine and the object, and so outlives both.
void BM_FirstFrame(benchmark::State& state) {
    World world;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        HistoryTabModel tab({world.history.get(), &world.settings, nullptr, {}, nullptr});
        QQmlEngine engine;
        installViewKit(engine);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Kh/History/HistoryTab.qml")));
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{QStringLiteral("viewModel"), QVariant::fromValue(&tab)}}));
        auto* root = qobject_cast<QQuickItem*>(object.get());
        // root is null both when the component could not be created and when its top object is not
        // a QQuickItem.
        if (!root) {
            state.SkipWithError(component.errorString().toStdString().c_str());
            return;
        }
        QQuickWindow window;
        root->setParentItem(window.contentItem());
        root->setSize(QSizeF(560, 700));
        window.resize(560, 700);
        window.show();
        // grabWindow renders and returns the image before it comes back, so no event loop has to
        // run for the first frame.
        const QImage frame = window.grabWindow();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(frame.isNull());
        // setParentItem gives the window no ownership of the root item. It is deleted here because
        // window, declared later, would otherwise be destroyed before it.
        object.reset();
    }
}
BENCHMARK(BM_FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace kh

// The platform is chosen before QGuiApplication is constructed, which reads it, and the graphics
// API before the first window exists. A QT_QPA_PLATFORM that is already set and not empty is kept.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
