// The voice manager over the stand-in local runtime, on the real clock and event loop:
//  - StopToFinal: from the stop toggle to the presented text, against the engine's own finish
//    of an equal utterance measured in the same run; the counter overhead_ms is what the
//    manager adds (target: under 5 ms).
//  - MainThreadLag: while a recording streams (capture on its own thread, 200 ms pieces fed to
//    the engine's queue) and while it finishes, a 5 ms main-thread timer measures how late the
//    event loop runs it; max_lag_ms is the worst (target: under 5 ms).
// Model folders with the stand-in's transcript table are made in a temporary folder.

#include "asr/local/funasr_runtime.h"
#include "asr/local/funasr_streaming_engine.h"
#include "asr/local/local_tpass_streaming_session.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "platform/fake/fake_audio_input.h"
#include "support/microphone_capture.h"
#include "voice/manager/local_engine_adapters.h"
#include "voice/manager/voice_input_manager.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::vector<std::int16_t> speech(std::size_t n, double phase = 0.0) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<std::int16_t>(3000 * std::sin((double(i) + phase) * 0.07));
    return s;
}

struct Setup {
    fs::path root = fs::temp_directory_path() / ("kh-voice-bench-" + std::to_string(::getpid()));
    std::shared_ptr<const kh::FunasrRuntime> runtime;
    std::unique_ptr<kh::SettingsStore> settings;
    std::string error;

    Setup() {
        for (const char* sub : {"streaming/online", "streaming/vad", "streaming/punc", "offline"}) {
            fs::create_directories(root / sub);
            std::ofstream(root / sub / "model_quant.onnx") << "stand-in";
            std::ofstream(root / sub / "transcripts.tsv") << "*\t你好世界\n";
        }
        for (const char* f : {"config.yaml", "am.mvn", "model_eb.onnx", "tokens.json"})
            std::ofstream(root / "offline" / f) << "stand-in";
        auto load = kh::loadFunasrRuntime(fs::path(KH_BINARY_DIR) / "runtime/libfunasr_standin.so");
        runtime = load.runtime;
        error = load.error;
        settings = std::make_unique<kh::SettingsStore>(root / "settings.json");
        kh::registerStandardDefaults(*settings);
        // The log goes where the environment says (KH_BENCH_LOG_DIR, e.g. a tmpfs) or beside the models.
        const char* logDir = std::getenv("KH_BENCH_LOG_DIR");
        kh::DebugLog::overridePathForTesting((logDir ? fs::path(logDir) : root) / "kestrelia-bench.log");
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    kh::LocalStreamingDirs dirs() const {
        return {(root / "offline").string(), (root / "streaming/online").string(),
                (root / "streaming/vad").string(), (root / "streaming/punc").string()};
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void spinUntil(const std::function<bool()>& done, int timeoutMs = 10'000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// The engine alone: start, feed the utterance in 3,200-sample pieces, then time finish().
double engineFinishMs(const std::shared_ptr<kh::FunASRStreamingEngine>& engine,
                      const std::vector<std::int16_t>& audio) {
    const auto d = setup().dirs();
    auto session = std::make_shared<kh::LocalTpassStreamingSession>(
        engine, kh::TpassModelDirs{d.offline, d.online, d.vad, d.punc});
    QCoro::waitFor(session->start(kh::ASRContext{}));
    for (std::size_t i = 0; i < audio.size(); i += 3200) {
        const std::size_t n = std::min<std::size_t>(3200, audio.size() - i);
        std::string bytes(reinterpret_cast<const char*>(audio.data() + i), n * 2);
        QCoro::waitFor(session->feed(std::move(bytes)));
    }
    const auto t0 = Steady::now();
    const std::string text = QCoro::waitFor(session->finish());
    benchmark::DoNotOptimize(text);
    return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

// The bench's stand-in model folders, both sets ready (no store check in the measured path).
class BenchModels final : public kh::LocalModels {
public:
    explicit BenchModels(fs::path root) : root_(std::move(root)) {}
    kh::LocalModelState offlineState() const override { return kh::LocalModelState::ready; }
    kh::LocalModelState streamingState() const override { return kh::LocalModelState::ready; }
    QCoro::Task<void> checkLocalState() override { co_return; }
    QCoro::Task<void> checkStreamingLocalState() override { co_return; }
    std::optional<std::string> offlineModelDir() const override { return (root_ / "offline").string(); }
    std::optional<std::string> installedStreamingDir() const override {
        return (root_ / "streaming").string();
    }
    void setOnChanged(std::function<void()>) override {}

private:
    fs::path root_;
};

struct ManagerRig {
    kh::FakeAudioInput input;
    kh::test::MicrophoneCapture capture{input};
    BenchModels models{setup().root};
    std::shared_ptr<kh::FunASRStreamingEngine> generalEngine =
        std::make_shared<kh::FunASRStreamingEngine>(setup().runtime);
    std::shared_ptr<kh::FunASRStreamingEngine> projectEngine =
        std::make_shared<kh::FunASRStreamingEngine>(setup().runtime);
    kh::TpassEngineAdapter general{generalEngine};
    kh::TpassEngineAdapter project{projectEngine};
    std::unique_ptr<kh::VoiceInputManager> manager;
    bool presented = false;

    ManagerRig() {
        kh::VoiceManagerDeps deps;
        deps.settings = setup().settings.get();
        deps.capture = &capture;
        deps.contextSources.learningEnabled = [] { return false; };
        manager = std::make_unique<kh::VoiceInputManager>(deps);
        manager->attachLocalRecognition(&models, nullptr, &general, &project);
        QObject::connect(manager.get(), &kh::VoiceInputManager::textRecognized, [this] { presented = true; });
        // Let the project engine's prewarm finish before measuring.
        manager->streaming().prewarmProjectStreamingHotwords();
        spinUntil([this] { return !manager->streaming().prewarmRunning(); });
    }
};

void BM_StopToFinal(benchmark::State& state) {
    if (!setup().runtime) {
        state.SkipWithError(setup().error.c_str());
        return;
    }
    ManagerRig rig;
    const auto audio = speech(32'000);  // 2 s
    double engineTotal = 0, managerTotal = 0;
    for (auto _ : state) {
        engineTotal += engineFinishMs(rig.generalEngine, audio);

        rig.presented = false;
        rig.manager->toggleRecording();
        rig.input.play(audio);
        // Wait until the pump has fed every whole piece, as after a real recording.
        spinUntil([&] {
            return rig.manager->streaming().streamStarted() &&
                   rig.manager->streaming().pcmPending().available() < 3200;
        });
        const auto t0 = Steady::now();
        rig.manager->toggleRecording();
        spinUntil([&] { return rig.presented; });
        const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
        managerTotal += ms;
        state.SetIterationTime(ms / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_ms"] = engineTotal / n;
    state.counters["manager_ms"] = managerTotal / n;
    state.counters["overhead_ms"] = (managerTotal - engineTotal) / n;
}
BENCHMARK(BM_StopToFinal)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_MainThreadLag(benchmark::State& state) {
    if (!setup().runtime) {
        state.SkipWithError(setup().error.c_str());
        return;
    }
    ManagerRig rig;
    double worst = 0, recordingWorst = 0, finishWorst = 0;
    for (auto _ : state) {
        rig.presented = false;
        double maxLag = 0;
        QElapsedTimer since;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(5);
        int phase = 0;  // 0 recording, 1 finishing
        QElapsedTimer phaseClock;
        phaseClock.start();
        qint64 lagAt[2] = {0, 0};
        double phaseLag[2] = {0, 0};
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const double lag = static_cast<double>(since.nsecsElapsed()) / 1e6 - 5.0;
            maxLag = std::max(maxLag, lag);
            if (lag > phaseLag[phase]) {
                phaseLag[phase] = lag;
                lagAt[phase] = phaseClock.elapsed();
            }
            since.restart();
        });
        rig.manager->toggleRecording();
        std::atomic<bool> stop{false};
        // The capture thread: 100 ms of audio every 100 ms for 3 s.
        std::thread capture([&] {
            for (int i = 0; i < 30 && !stop; ++i) {
                rig.input.play(speech(1600, i * 1600.0));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        since.start();
        probe.start();
        QElapsedTimer recording;
        recording.start();
        spinUntil([&] { return recording.elapsed() >= 3000; }, 5000);
        stop = true;
        capture.join();  // the bench's own wait, not the manager's: not counted
        since.restart();
        phase = 1;
        phaseClock.restart();
        rig.manager->toggleRecording();
        spinUntil([&] { return rig.presented; });
        probe.stop();
        recordingWorst = std::max(recordingWorst, phaseLag[0]);
        finishWorst = std::max(finishWorst, phaseLag[1]);
        state.counters["rec_lag_at_ms"] = static_cast<double>(lagAt[0]);
        state.counters["fin_lag_at_ms"] = static_cast<double>(lagAt[1]);
        worst = std::max(worst, maxLag);
        state.SetIterationTime(maxLag / 1000.0);
    }
    state.counters["max_lag_ms"] = worst;
    state.counters["recording_lag_ms"] = recordingWorst;
    state.counters["finish_lag_ms"] = finishWorst;
}
BENCHMARK(BM_MainThreadLag)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The same probe on an idle event loop: the machine's own scheduling noise, for comparison.
void BM_MainThreadLagIdle(benchmark::State& state) {
    double worst = 0;
    for (auto _ : state) {
        double maxLag = 0;
        QElapsedTimer since;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            maxLag = std::max(maxLag, static_cast<double>(since.nsecsElapsed()) / 1e6 - 5.0);
            since.restart();
        });
        since.start();
        probe.start();
        QElapsedTimer idle;
        idle.start();
        spinUntil([&] { return idle.elapsed() >= 3000; }, 5000);
        probe.stop();
        worst = std::max(worst, maxLag);
        state.SetIterationTime(maxLag / 1000.0);
    }
    state.counters["max_lag_ms"] = worst;
}
BENCHMARK(BM_MainThreadLagIdle)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
