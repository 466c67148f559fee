// From the end of recognition to the first synthetic key event, chain included: a recognised
// sentence goes through presentation (post-processing chain, history written to disk, capsule),
// the input router in free mode and the keyboard simulator, until the synthetic input sees its
// first text. Target: under 30 ms at the median.

#include "base/settings.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_synthetic_input.h"
#include "recognition_boost/recognition_boost_store.h"
#include "routing/input_router.h"
#include "routing/keyboard_simulator.h"
#include "routing/pty_injector.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/post_processing.h"
#include "voice/manager/presentation.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>

namespace {

// Stands in for the UI: it reports capsule mode with no retry pending and no editor session, and
// its display calls do nothing, so no drawing time enters the measurement.
class CapsuleOverlay final : public kh::PresentationOverlay {
public:
    bool isCapsuleMode() const override { return true; }
    bool capsuleRetryPending() const override { return false; }
    void showCapsuleCopy(const std::string&, std::optional<int>) override {}
    bool showCapsuleFinal(const std::string&, std::optional<int>) override { return true; }
    bool editorSessionActive() const override { return false; }
    void appendText(const std::string&) override {}
    void showEditor(const std::string&, std::function<void(const std::string&)>) override {}
    void showError(const std::string&, std::optional<int>, std::function<void()>) override {}
};

void BM_RecognitionEndToFirstKey(benchmark::State& state) {
    // Declared first and so destroyed last: the directory outlives the settings, store and history
    // objects whose files lie under it. Each repetition enters this function again and starts with
    // a new one.
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    kh::SettingsStore settings(root / "settings.json");
    kh::registerStandardDefaults(settings);
    kh::RecognitionBoostStore store(root / "recognition-boost.json", nullptr, &settings);
    kh::RecognitionHistoryManager history(root / "history.json", root / "audio", settings);
    kh::FakeSyntheticInput input;
    kh::FakeClipboard clipboard;
    kh::KeyboardSimulator keyboard(input, clipboard, settings);
    kh::PtyInjector injector;
    kh::InputRouter router(keyboard, injector, settings);
    CapsuleOverlay overlay;

    kh::PostprocessSources sources;
    sources.settings = &settings;
    sources.store = &store;
    sources.contextHotwords = [] { return std::vector<kh::ASRHotword>{{"useState", 10}, {"Claude", 5}}; };
    kh::PresentationDeps deps;
    deps.settings = &settings;
    deps.history = &history;
    deps.overlay = &overlay;
    // The copy of sources still holds raw pointers to the local settings and store, so both must
    // outlive the presenter.
    deps.postprocess = [sources](const std::string& t, bool track) {
        return kh::postprocessRecognizedText(t, track, sources);
    };
    deps.routeAsrText = [&router](const std::string& text, const std::string& learning) {
        router.routeAsrText(text, learning, kh::InputSource::hotkey);
    };
    kh::ResultPresenter presenter(deps);

    for (auto _ : state) {
        // The wait below ends when typed is non-empty; text left from the previous iteration would
        // end it at once.
        input.typed.clear();
        const auto start = std::chrono::steady_clock::now();
        auto task = presenter.presentEditor("帮我把端口改成八零八零然后买三百五十个",
                                            kh::RecognitionSource::microphone, "本地", std::nullopt, nullptr);
        // Nothing else runs the Qt event loop here, so queued work on this thread advances only
        // through these calls. The wait stops at the first text, not at the whole sentence.
        while (input.typed.empty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const auto end = std::chrono::steady_clock::now();
        // Takes seconds: 12 ms goes in as 0.012 and is reported as 12 through kMillisecond.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // Outside the timed span; lets the rest of the typing finish before the next iteration
        // clears typed.
        keyboard.waitIdle();
    }
}
// 3 repetitions of 50 sentences; the reported median is that of the three repetition averages, not
// of 150 single times.
BENCHMARK(BM_RecognitionEndToFirstKey)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
