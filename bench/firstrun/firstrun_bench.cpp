// The first-run wizard's first frame: from building its view model to the first frame the window
// shows it in (offscreen, software Qt Quick), with a fresh engine each time as at a start.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <memory>

#include "base/settings.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_http_client.h"
#include "ui/firstrun/first_run_wizard_model.h"
#include "ui/kit/ui_kit.h"
#include "ui/settings/fast_llm_section_model.h"

namespace kh {
namespace {

// The settings and the fakes are made once and shared by all iterations; the models, engine and
// window are new in each.
void BM_WizardFirstFrame(benchmark::State& state) {
    SettingsStore settings{std::filesystem::path{}};
    FakeAccessibility trust;
    trust.trusted = false;
    FakeCredentialStore keys;
    FakeHttpClient http;
    for (auto _ : state) {
        // Started before the models are built, so their construction counts towards the first
        // frame.
        QElapsedTimer timer;
        timer.start();
        FastLLMSectionModel fast(settings, &keys, &http);
        FirstRunWizardServices s;
        s.settings = &settings;
        s.trust = &trust;
        s.fastLLM = &fast;
        FirstRunWizardModel wizard(s);
        // Declared after the view models, so it is destroyed before them and no QML binding
        // outlives the objects it reads.
        QQmlEngine engine;
        installViewKit(engine);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Kh/FirstRun/FirstRunWizard.qml")));
        // Initial properties are set before the bindings are first evaluated, so the QML never
        // sees a missing view model.
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{QStringLiteral("viewModel"), QVariant::fromValue(&wizard)}}));
        auto* item = qobject_cast<QQuickItem*>(object.get());
        // Null when the QML failed to load or its root is not an item. The component's error text
        // goes into the report.
        if (!item) {
            state.SkipWithError(component.errorString().toStdString().c_str());
            return;
        }
        QQuickWindow window;
        // This sets only the visual parent; `object` still owns the item.
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(960, 640));
        window.resize(960, 640);
        bool swapped = false;
        // Connected before show(), so the first frame cannot be missed.
        QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
        window.show();
        while (!swapped)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Read before the teardown below, which is therefore not counted. Nanoseconds become
        // seconds: 50,000,000 gives 0.05.
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        object.reset();
    }
}
BENCHMARK(BM_WizardFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace kh

// Has its own main() because a window needs a QGuiApplication, which the shared benchmark main()
// does not create.
int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application object is built, so this must come first.
    // A value already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The graphics API must be chosen before the first Quick window starts its scene graph.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
