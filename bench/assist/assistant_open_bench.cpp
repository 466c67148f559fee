// The pad's input-assistant screen: from an open request (0x34 with sub-code 5) to the ready frame
// (preview and skill titles), with the focused field an 8,000-character Qt text editor in another
// process, read through the real AT-SPI adapter. Runs on a private X server and session bus with
// the accessibility bus launcher; skips without them.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <memory>

#include "assist/focused_text_service.h"
#include "assist/input_assistant_coordinator.h"
#include "assist/input_assistant_skill_store.h"
#include "base/settings.h"
#include "common/bench_common.h"
#include "platform/private_bus.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"

namespace kh {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QString kLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");

// Polls while running the main loop, so Qt events go on being handled during the wait. The
// condition is tested before the time limit, so it is tried at least once. False means that the
// limit passed without it.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = SteadyClock::now() + limit;
    while (!done()) {
        if (SteadyClock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// 8,000 characters of mixed Chinese and English on many lines.
QString longText() {
    // The number makes each line different. The loop overshoots and the cut brings the text to
    // exactly 8,000 UTF-16 units, so the last line may be incomplete; each character used here
    // takes one unit.
    const QString line = QStringLiteral("第%1行：The quick brown fox jumps over the lazy dog 快速的狐狸。\n");
    QString text;
    for (int i = 0; text.size() < 8000; ++i)
        text += line.arg(i);
    text.truncate(8000);
    return text;
}

// The accessibility launcher, the window with the text field and the assistant reading from it.
// The constructor stops at the first failure with the reason in error and later members still
// null, so error must be checked before assistant is used. Members are destroyed in reverse order,
// which takes the assistant down before the text service, skills and settings it points to.
struct World {
    std::string error;
    QProcess launcher, window;
    test::TempDir dir;
    SettingsStore settings{dir.path() / "settings.json"};
    std::unique_ptr<InputAssistantSkillStore> skills;
    std::unique_ptr<Accessibility> ax;
    std::unique_ptr<FocusedTextService> text;
    std::unique_ptr<InputAssistantCoordinator> assistant;
    bool ready = false;

    World() {
        if (!std::filesystem::exists(kLauncher.toStdString())) {
            error = "at-spi-bus-launcher is not installed";
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Keeps GSettings values in memory, so the launcher neither reads nor changes the user's
        // stored desktop settings.
        env.insert("GSETTINGS_BACKEND", "memory");
        launcher.setProcessEnvironment(env);
        launcher.start(kLauncher, {"--launch-immediately"});
        // The launcher starts asynchronously, so its name has to appear on the session bus before
        // the adapter is made.
        if (!waitFor(
                [] {
                    return QDBusConnection::sessionBus()
                        .interface()
                        ->isServiceRegistered("org.a11y.Bus")
                        .value();
                },
                10s)) {
            error = "the accessibility bus did not start";
            return;
        }
        ax = makeAccessibility();
        if (!ax->requestTrust()) {
            error = "the accessibility bus is not enabled";
            return;
        }
        QProcessEnvironment qt = QProcessEnvironment::systemEnvironment();
        // Makes Qt turn its accessibility bridge on without waiting for a screen reader to be
        // announced. The platform is named as well, so an inherited setting cannot keep the window
        // off the X server.
        qt.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        qt.insert("QT_QPA_PLATFORM", "xcb");
        window.setProcessEnvironment(qt);
        const QString content = longText();
        window.start(QStringLiteral(KH_QT_FIELD_WINDOW),
                     {content, QString::number(content.size()), QString::number(content.size()), "area"});
        // Two separate waits: the window process first has to print a line, then the adapter has
        // to see a focused element. Output alone does not show that the focus has reached the
        // accessibility bus.
        if (!waitFor([&] { return window.canReadLine() || window.waitForReadyRead(20); }, 20s) ||
            !waitFor([&] { return ax->focusedElement().has_value(); }, 20s)) {
            error = "the Qt field never had the focus";
            return;
        }
        settings.set(InputAssistantCoordinator::kEnabledKey, true);
        skills = std::make_unique<InputAssistantSkillStore>(settings);
        FocusedTextService::Deps t;
        t.accessibility = ax.get();
        text = std::make_unique<FocusedTextService>(std::move(t));
        InputAssistantDeps d;
        d.settings = &settings;
        d.skills = skills.get();
        d.text = text.get();
        // Stands in for the pad: frames go no further, and one longer than three bytes with 0x01
        // in its third byte marks the screen as ready.
        d.sendFrame = [this](const AssistantFrame& f) {
            if (f.size() > 3 && f[2] == 0x01) ready = true;
        };
        assistant = std::make_unique<InputAssistantCoordinator>(std::move(d));
    }
    ~World() {
        // The window is asked to quit first, as it uses the accessibility bus behind the launcher.
        // Each process gets three seconds before it is killed.
        window.write("quit\n");
        if (!window.waitForFinished(3000)) window.kill();
        launcher.terminate();
        if (!launcher.waitForFinished(3000)) launcher.kill();
    }
};

// Set by main around the run, since the registered benchmark function takes only the state. Null
// means that the X server or the private bus is not available.
World* gWorld = nullptr;

void BM_AssistantOpenWith8000CharacterQtField(benchmark::State& state) {
    if (!gWorld || !gWorld->error.empty()) {
        state.SkipWithError(gWorld ? gWorld->error.c_str() : "no X server");
        return;
    }
    World& w = *gWorld;
    std::uint8_t id = 1;
    for (auto _ : state) {
        // Cleared before the request, so a ready frame sent from within the call itself is not
        // lost.
        w.ready = false;
        const auto start = SteadyClock::now();
        w.assistant->request(id++);
        if (!waitFor([&] { return w.ready; }, 10s)) {
            state.SkipWithError("no ready frame");
            return;
        }
        // Recorded before the cancel, so closing the screen is not part of the time.
        state.SetIterationTime(bench::seconds(SteadyClock::now() - start));
        w.assistant->cancel(false);
    }
    state.counters["load"] = bench::loadAverage();
}
BENCHMARK(BM_AssistantOpenWith8000CharacterQtField)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace kh

// The X server and the private session bus come before the application object.
int main(int argc, char** argv) {
    auto home = std::make_unique<kh::test::TempHome>();
    std::unique_ptr<kh::test::XvfbDisplay> x;
    std::unique_ptr<kh::test::PrivateBus> bus;
    if (kh::test::XvfbDisplay::installed()) {
        // Children copy this process's environment, so DISPLAY has to be set before the world
        // starts its window.
        x = std::make_unique<kh::test::XvfbDisplay>();
        if (x->ok()) {
            ::setenv("DISPLAY", x->display().c_str(), 1);
            bus = std::make_unique<kh::test::PrivateBus>();
        }
    }
    QCoreApplication app(argc, argv);
    std::unique_ptr<kh::World> world;
    // Without both servers gWorld stays null; the benchmark then reports itself as skipped and the
    // program still returns 0.
    if (x && x->ok() && bus && bus->ok()) {
        world = std::make_unique<kh::World>();
        kh::gWorld = world.get();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kh::gWorld = nullptr;
    // The world's processes are stopped while the application object, the bus and the X server
    // still exist.
    world.reset();
    return 0;
}
