// The scene-mode manager with 32 modes: from creating the sheet to its first frame, offscreen with
// the software renderer, at 880 × 680. Target: under 150 ms.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <filesystem>
#include <memory>

#include "base/settings.h"
#include "platform/clipboard.h"
#include "scenes/scene_mode_store.h"
#include "ui/kit/ui_kit.h"
#include "ui/scenes/scene_file_picker.h"
#include "ui/scenes/scene_manager_model.h"

namespace {

namespace fs = std::filesystem;

// Times the creation and first rendering of a QML sheet over a store filled to its mode limit. The
// store, model, engine and component are set up once, outside the timing; each iteration then
// makes a new window and a new root item from the same component and grabs one frame. The model
// takes a file picker, and the one given here answers every request with no path. main has to
// choose the platform and the renderer before any window exists.
class NoPicker final : public kh::SceneFilePicker {
public:
    std::optional<fs::path> chooseImportFile(const std::string&) override { return {}; }
    std::optional<fs::path> chooseExportFile(const std::string&, const std::string&) override { return {}; }
};

void BM_ManagerFirstFrame32Modes(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / "kh-scene-grid-bench";
    // Clears what an interrupted run may have left, so the store does not start from an old file.
    fs::remove_all(folder);
    kh::SettingsStore settings{fs::path{}};
    kh::SceneModeStore store(settings, folder / "scene-modes.json");
    // Tops up from however many modes the store starts with.
    while (store.modes().size() < kh::SceneModeStore::kMaxModes)
        store.addMode();
    NoPicker picker;
    auto clipboard = kh::makeClipboard();
    kh::SceneManagerModel manager(
        {store, picker, *clipboard, {}, [] { return kh::DeviceDisplayLanguage::english; }});
    QQmlEngine engine;
    kh::installViewKit(engine);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Kh/Scenes/SceneManagerSheet.qml")));
    if (!component.isReady()) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        QQuickWindow window;
        window.resize(880, 680);
        // setParentItem below gives no ownership, so root keeps the object; declared after window,
        // it is destroyed before it.
        std::unique_ptr<QObject> root(component.createWithInitialProperties(
            {{QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject*>(&manager))}}));
        auto* item = qobject_cast<QQuickItem*>(root.get());
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(880, 680));
        // Renders synchronously, although the window is never shown.
        const QImage frame = window.grabWindow();
        benchmark::DoNotOptimize(frame.constBits());
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_ManagerFirstFrame32Modes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Read by the QGuiApplication constructor, so it must be set by then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
