// The first-run wizard on a slow keyring: the real credential store (qtkeychain over libsecret)
// talking to a Secret Service on a private session bus that takes 2 s for every search and every
// new item (slow_secret_service.py). The wizard is built and shown while its fast-LLM section
// reads the stored key and the first-run rule reads both cloud keys, as at a start; then the key
// is saved again. Reported per run: the first frame after building the wizard, how long the
// keys took, and the longest time the main thread did not turn its event loop (a 1 ms timer's
// largest gap) from the first frame until every read and the save had finished, beside the same
// measure over an idle span as long (the machine's own scheduling).
//
//   build/release/bench/firstrun/kh_firstrun_keyring_bench [--delay=SECONDS]

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "asr/doubao_keys.h"
#include "base/settings.h"
#include "platform/credential_store.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_http_client.h"
#include "ui/firstrun/first_run_wizard_model.h"
#include "ui/kit/ui_kit.h"
#include "ui/settings/fast_llm_section_model.h"

namespace kh {
namespace {

double gDelaySeconds = 2.0;

// A dbus-daemon of its own (no activatable services) and the slow Secret Service on it; the
// process's session bus is pointed there before anything uses it.
class SlowKeyring {
public:
    bool start() {
        if (!dir_.isValid()) return false;
        const QString config = dir_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write(("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                    "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>unix:dir=" +
                    dir_.path().toStdString() +
                    "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                    "<allow own=\"*\"/></policy></busconfig>\n")
                       .c_str());
        file.close();
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
        if (!bus_.waitForStarted(5000)) return false;
        while (!bus_.canReadLine() && bus_.waitForReadyRead(5000)) {
        }
        const QByteArray address = bus_.readLine().trimmed();
        if (address.isEmpty()) return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        service_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service_.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(KH_SOURCE_DIR "/bench/firstrun/slow_secret_service.py"),
                        QStringLiteral("--delay"), QString::number(gDelaySeconds)});
        if (!service_.waitForStarted(5000)) return false;
        while (!service_.canReadLine() && service_.waitForReadyRead(10000)) {
        }
        const QByteArray said = service_.readLine().trimmed();
        if (said != "ready") std::fprintf(stderr, "the slow Secret Service said \"%s\"\n", said.constData());
        return said == "ready";
    }
    ~SlowKeyring() {
        for (QProcess* p : {&service_, &bus_}) {
            p->terminate();
            if (!p->waitForFinished(3000)) p->kill();
        }
    }

private:
    QTemporaryDir dir_;
    QProcess bus_;
    QProcess service_;
};

// The largest gap between the ticks of a 1 ms timer while it runs.
class StallProbe {
public:
    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void start() {
        clock_.start();
        last_ = 0;
        longest_ = 0;
        timer_.start();
    }
    double longestMs() const { return static_cast<double>(longest_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// Turns the event loop until `done()`, sleeping between events as an application's loop does (a
// spinning loop would be the busiest process on the machine and lose the processor for long
// slices, which the stall measure would then count).
template <typename Pred>
void turnUntil(Pred done) {
    QTimer wake;
    wake.start(5);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void BM_WizardOnASlowKeyring(benchmark::State& state) {
    // One stored key to read back (written through the same slow service).
    {
        auto store = makeCredentialStore();
        const CredentialWrite w =
            QCoro::waitFor(store->write(CredentialAccounts::fastLLMApiKey, "sk-bench-stored"));
        if (w.status != CredentialStatus::ok) {
            state.SkipWithError(("the slow keyring did not store the key: " + w.error).c_str());
            return;
        }
    }
    QString stored = QStringLiteral("sk-bench-stored");
    double firstFrameSum = 0, keysSum = 0, stallMax = 0, stallSum = 0, idleMax = 0;
    int runs = 0;
    for (auto _ : state) {
        SettingsStore settings{std::filesystem::path{}};
        FakeAccessibility trust;
        FakeHttpClient http;
        auto store = makeCredentialStore();  // a fresh store probes the service again, as at a start
        QElapsedTimer timer;
        timer.start();
        FastLLMSectionModel fast(settings, store.get(), &http);
        FirstRunWizardServices s;
        s.settings = &settings;
        s.trust = &trust;
        s.fastLLM = &fast;
        FirstRunWizardModel wizard(s);
        QQmlEngine engine;
        installViewKit(engine);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Kh/FirstRun/FirstRunWizard.qml")));
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{QStringLiteral("viewModel"), QVariant::fromValue(&wizard)}}));
        auto* item = qobject_cast<QQuickItem*>(object.get());
        if (!item) {
            state.SkipWithError(component.errorString().toStdString().c_str());
            return;
        }
        // The first-run rule's read of both cloud keys, started with the window as at a start.
        bool cloudKeysRead = false;
        QCoro::connect(doubao::loadKeys(*store, settings), &wizard,
                       [&](const doubao::Keys&) { cloudKeysRead = true; });
        QQuickWindow window;
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(960, 640));
        window.resize(960, 640);
        bool swapped = false;
        QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
        window.show();
        turnUntil([&] { return swapped; });
        const double firstFrame = static_cast<double>(timer.nsecsElapsed()) / 1e6;

        StallProbe probe;
        probe.start();
        turnUntil([&] { return fast.loaded() && cloudKeysRead; });
        const double keys = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (fast.apiKey() != stored) {
            state.SkipWithError("the stored key was not read back");
            return;
        }
        stored = QStringLiteral("sk-bench-typed-%1").arg(runs);
        fast.setApiKey(stored);
        bool saved = false;
        QObject::connect(&fast, &FastLLMSectionModel::saved, [&] { saved = true; });
        fast.save(false);
        turnUntil([&] { return saved; });
        const double stall = probe.longestMs();
        // The same probe over as long an idle span: what the machine's own scheduling costs.
        const qint64 span = timer.elapsed() - static_cast<qint64>(firstFrame);
        StallProbe idle;
        idle.start();
        QElapsedTimer quiet;
        quiet.start();
        turnUntil([&] { return quiet.elapsed() >= span; });
        idleMax = std::max(idleMax, idle.longestMs());
        state.SetIterationTime(firstFrame / 1e3);
        firstFrameSum += firstFrame;
        keysSum += keys;
        stallSum += stall;
        stallMax = std::max(stallMax, stall);
        ++runs;
        object.reset();
    }
    if (runs == 0) return;
    state.counters["first_frame_ms"] = firstFrameSum / runs;
    state.counters["keys_read_ms"] = keysSum / runs;
    state.counters["stall_avg_ms"] = stallSum / runs;
    state.counters["stall_max_ms"] = stallMax;
    state.counters["idle_stall_max_ms"] = idleMax;
    state.counters["service_delay_s"] = gDelaySeconds;
}
BENCHMARK(BM_WizardOnASlowKeyring)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--delay=", 0) == 0) kh::gDelaySeconds = std::atof(arg.c_str() + 8);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    kh::SlowKeyring keyring;
    if (!keyring.start()) {
        std::fprintf(stderr, "no slow keyring: dbus-daemon or python3-dbus is missing\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
