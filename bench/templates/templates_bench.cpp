// The prompt template manager with 200 templates, offscreen on the software renderer: the time
// from opening the sheet to its first frame, and from a switch flip to its card (and to the next
// frame). The store is the real one, writing its file in a temporary folder.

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

#include "assist/prompt_template_store.h"
#include "base/settings.h"
#include "common/bench_common.h"
#include "ui/kit/ui_kit.h"
#include "ui/templates/template_manager_model.h"
#include "ui/templates/template_section_model.h"

namespace kh {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kTemplates = 200;

struct World {
    QTemporaryDir dir;
    SettingsStore settings{std::filesystem::path{}};
    std::unique_ptr<PromptTemplateStore> store;
    QQmlEngine engine;

    World() {
        SettingsStore::setStandard(&settings);
        settings.set("appLanguageOverride", std::string("zh-Hans"));
        PromptTemplateDocument doc;
        for (int i = 0; i < kTemplates; ++i) {
            PromptTemplateDefinition t = PromptTemplateStore::makeNewTemplate();
            t.id = "t" + std::to_string(i);
            t.title = {"Template " + std::to_string(i), "模板 " + std::to_string(i),
                       "範本 " + std::to_string(i)};
            t.body = {std::string(120, 'x'), "请先查看当前状态，然后给出下一步的简短计划。",
                      "請先查看目前狀態。"};
            doc.templates.push_back(t);
        }
        store = std::make_unique<PromptTemplateStore>(
            settings, std::filesystem::path(dir.path().toStdString()) / "templates.json", toJson(doc).dump());
        installViewKit(engine);
    }
    ~World() { SettingsStore::setStandard(nullptr); }
};

World& world() {
    static World w;
    return w;
}

struct Sheet {
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> root;
};

Sheet showSheet(TemplateManagerModel* manager) {
    Sheet s;
    QQmlComponent component(&world().engine,
                            QUrl(QStringLiteral("qrc:/qt/qml/Kh/Templates/TemplateManagerSheet.qml")));
    s.root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue(manager)}})));
    s.window = std::make_unique<QQuickWindow>();
    s.window->resize(760, 600);
    s.root->setParentItem(s.window->contentItem());
    s.root->setSize(QSizeF(760, 600));
    s.window->show();
    static_cast<void>(s.window->grabWindow());  // renders one frame
    return s;
}

// The first opening in a running application: the fonts and the scene graph are warm (any window
// of the application has drawn text), the template module's types are not.
void BM_ManagerFirstOpening(benchmark::State& state) {
    {
        QQmlComponent text(&world().engine);
        text.setData("import QtQuick\nText { text: \"文字 text\"; font.pixelSize: 14 }", QUrl());
        std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(text.create()));
        QQuickWindow window;
        window.resize(200, 100);
        item->setParentItem(window.contentItem());
        window.show();
        static_cast<void>(window.grabWindow());
    }
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        TemplateSectionModel section(*world().store);
        section.openManager();
        Sheet sheet = showSheet(section.manager());
        state.SetIterationTime(bench::seconds(SteadyClock::now() - start));
        sheet.root.reset();
        sheet.window.reset();
        section.closeManager();
    }
    state.counters["load"] = bench::loadAverage();
}
BENCHMARK(BM_ManagerFirstOpening)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ManagerFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        TemplateSectionModel section(*world().store);
        section.openManager();
        Sheet sheet = showSheet(section.manager());
        state.SetIterationTime(bench::seconds(SteadyClock::now() - start));
        sheet.root.reset();
        sheet.window.reset();
        section.closeManager();
    }
    state.counters["templates"] = kTemplates;
    state.counters["load"] = bench::loadAverage();
}
BENCHMARK(BM_ManagerFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

// A flip of the first card's switch until the card shows it (the store writes its file on the
// way), and until the next frame is drawn.
void BM_SwitchFlipToCard(benchmark::State& state) {
    TemplateSectionModel section(*world().store);
    section.openManager();
    TemplateManagerModel* manager = section.manager();
    Sheet sheet = showSheet(manager);
    const QString id = QStringLiteral("t0");
    double toFrame = 0;
    for (auto _ : state) {
        const bool on =
            !manager->cards()->card(id)->value(TemplateManagerModel::Role::templateEnabled).toBool();
        const auto start = SteadyClock::now();
        manager->setEnabled(id, on);
        const auto reached = SteadyClock::now();
        static_cast<void>(sheet.window->grabWindow());
        toFrame += bench::seconds(SteadyClock::now() - start);
        state.SetIterationTime(bench::seconds(reached - start));
    }
    state.counters["toFrame_ms"] = benchmark::Counter(toFrame * 1000, benchmark::Counter::kAvgIterations);
    state.counters["load"] = bench::loadAverage();
}
BENCHMARK(BM_SwitchFlipToCard)->UseManualTime()->Unit(benchmark::kMillisecond);

// The store's own part of a flip (it rewrites its file), without any view.
void BM_StoreFlipOnly(benchmark::State& state) {
    bool on = false;
    for (auto _ : state) {
        world().store->setEnabled(on, "t1");
        on = !on;
    }
    state.counters["load"] = bench::loadAverage();
}
BENCHMARK(BM_StoreFlipOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
