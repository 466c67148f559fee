// The first frame of each settings page: the page's QML created over its view model and drawn
// once by the software renderer at 620 × 500 (target 100 ms). Offscreen; no display needed.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <memory>

#include "asr/models/asr_model_manager.h"
#include "base/clock.h"
#include "base/settings.h"
#include "platform/fake/fake_http_client.h"
#include "platform/fake/fake_permission_probe.h"
#include "recognition_boost/recognition_boost_store.h"
#include "ui/kit/ui_kit.h"
#include "ui/settings_pages/laboratory_page_model.h"
#include "ui/settings_pages/permissions_page_model.h"
#include "ui/settings_pages/product_updates_page_model.h"
#include "ui/settings_pages/shortcuts_page_model.h"
#include "ui/settings_pages/voice_page_model.h"
#include "voice/manager/cloud_key_check.h"

namespace {

// The engine and the view kit are set up before the timed loop, so their cost is not counted;
// window, component, page object and grab are made anew in each iteration. The model is only
// borrowed and must outlive the call.
void firstFrame(benchmark::State& state, const char* file, QObject* model) {
    QQmlEngine engine;
    kh::installViewKit(engine);
    const QUrl url(QStringLiteral("qrc:/qt/qml/Kh/SettingsPages/") + QString::fromLatin1(file));
    for (auto _ : state) {
        // Locals are destroyed in reverse order: the page object goes first, then its component,
        // and the window last, after its item has left it.
        QQuickWindow window;
        window.resize(620, 500);
        QQmlComponent component(&engine, url);
        // The view model is handed over during creation, so the page's bindings do not first run
        // without it.
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{QStringLiteral("viewModel"), QVariant::fromValue(model)}}));
        // A failed load gives a null object and a root that is no visual item fails the cast; both
        // end in the skip below.
        auto* item = qobject_cast<QQuickItem*>(object.get());
        if (!item) {
            state.SkipWithError(component.errorString().toStdString().c_str());
            return;
        }
        // This sets the visual parent only; the unique_ptr still owns the item.
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(620, 500));
        // The window is never shown, so the grab itself makes the scene graph render the frame,
        // and it reads the pixels back.
        benchmark::DoNotOptimize(window.grabWindow());
    }
}

// One store for the whole process, built on the first call; each later call just registers the
// same store as the standard one again.
kh::SettingsStore& settings() {
    static kh::SettingsStore store{std::filesystem::path{}};
    kh::SettingsStore::setStandard(&store);
    return store;
}

void BM_ShortcutsFirstFrame(benchmark::State& state) {
    kh::ShortcutsPageSources s;
    s.hotkeyActive = [] { return false; };
    s.hasDefaultInput = [] { return false; };
    kh::ShortcutsPageModel page(s);
    firstFrame(state, "ShortcutsPage.qml", &page);
}
BENCHMARK(BM_ShortcutsFirstFrame)->Unit(benchmark::kMillisecond);

// The probe is declared before the page that gets its address, so it is destroyed after it.
void BM_PermissionsFirstFrame(benchmark::State& state) {
    kh::FakePermissionProbe probe;
    kh::PermissionsPageSources s;
    s.probe = &probe;
    kh::PermissionsPageModel page(s);
    firstFrame(state, "PermissionsPage.qml", &page);
}
BENCHMARK(BM_PermissionsFirstFrame)->Unit(benchmark::kMillisecond);

void BM_LaboratoryFirstFrame(benchmark::State& state) {
    kh::LaboratoryPageSources s;
    s.settings = &settings();
    kh::LaboratoryPageModel page(s);
    firstFrame(state, "LaboratoryPage.qml", &page);
}
BENCHMARK(BM_LaboratoryFirstFrame)->Unit(benchmark::kMillisecond);

void BM_ProductUpdatesFirstFrame(benchmark::State& state) {
    kh::ProductUpdatesSources s;
    // A fixed download at 42.5 % makes the page draw its in-progress state.
    s.state = [] { return kh::AppUpdateState::downloading(0.425); };
    kh::ProductUpdatesPageModel page(s);
    firstFrame(state, "ProductUpdatesPage.qml", &page);
}
BENCHMARK(BM_ProductUpdatesFirstFrame)->Unit(benchmark::kMillisecond);

void BM_VoiceFirstFrame(benchmark::State& state) {
    kh::FakeHttpClient http;
    kh::ModelStoreConfig config;
    // Fixed names under the temp folder for the models and the boost file, not the user's own
    // folders.
    config.modelsDir = std::filesystem::temp_directory_path() / "kh-frame-bench-models";
    kh::ASRModelManager models(http, config);
    kh::FakeClock clock;
    kh::RecognitionBoostStore boost(std::filesystem::temp_directory_path() / "kh-frame-bench-boost.json",
                                    &clock, &settings());
    kh::CloudKeyCheck check(settings(), [] { return kh::doubao::Keys{}; });
    kh::CloudSectionSources cloud;
    cloud.settings = &settings();
    cloud.check = &check;
    kh::VoicePageSources voice;
    voice.settings = &settings();
    voice.boost = &boost;
    kh::VoicePageModel page(voice, new kh::CloudSectionModel(cloud),
                            new kh::LocalEngineSectionModel(models, {}));
    firstFrame(state, "VoicePage.qml", &page);
}
BENCHMARK(BM_VoiceFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The platform is chosen when the application object is built, so this must come first; a
    // non-empty value from the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    // Registers the standard store before any benchmark, so pages that never call settings()
    // themselves have it even when a filter runs them alone.
    settings();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
