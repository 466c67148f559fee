// Types texts on a Wayland desktop the way the application does: the session's typing adapter
// (chosen as the application chooses it) under the keyboard simulator, with the hooks printing
// what the user would be told. Run in the desktop's session, as its user:
//
//   kh_wayland_typing_driver FIFO LOG
//
// Each line written to FIFO is one text to type ("\n" in it stands for a line break). Prints
// "ready" once the adapter is made, "received <CLOCK_MONOTONIC seconds>" for each text, and
// "told <what>" for each notice; the debug log goes to LOG. Where the session has Xwayland, the
// adapter's text for the clipboard when no window can take the focus goes on Xwayland's clipboard,
// as the application's own windows are there.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "base/debug_log.h"
#include "base/settings.h"
#include "platform/clipboard.h"
#include "platform/input_session.h"
#include "routing/keyboard_simulator.h"

namespace {

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The application's own clipboard is not the desktop's here: the text kept for the user is kept
// in memory, and the notice printed.
class MemoryClipboard final : public kh::Clipboard {
public:
    bool available() const override { return true; }
    kh::ClipboardSnapshot snapshot() const override { return {}; }
    void restore(const kh::ClipboardSnapshot&) override {}
    bool setText(const std::string& utf8) override {
        text_ = utf8;
        ++changes_;
        return true;
    }
    std::optional<std::string> text() const override { return text_; }
    std::uint64_t changeCount() const override { return changes_; }

private:
    std::optional<std::string> text_;
    std::uint64_t changes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const bool xwayland = std::getenv("DISPLAY") != nullptr;
    if (xwayland) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::unique_ptr<QCoreApplication> app = xwayland ? std::make_unique<QGuiApplication>(argc, argv)
                                                     : std::make_unique<QCoreApplication>(argc, argv);
    kh::DebugLog::overridePathForTesting(argv[2]);
    std::unique_ptr<kh::Clipboard> xwaylandClipboard = xwayland ? kh::makeClipboard() : nullptr;
    kh::SettingsStore settings({});
    kh::TypingSessionHooks hooks;
    hooks.textLeftOnClipboard = [] { say("told text-left-on-clipboard"); };
    hooks.textNotCopied = [] { say("told text-not-copied"); };
    hooks.clipboardRestoreDelay = [&settings] {
        return kh::KeyboardSimulator::clipboardRestoreDelay(settings);
    };
    hooks.dialogLimit = std::chrono::seconds(60);
    hooks.isTerminalApp = [](const std::string& app) { return kh::KeyboardSimulator::isTerminalApp(app); };
    if (xwaylandClipboard)
        hooks.keepOnOwnClipboard = [clipboard = xwaylandClipboard.get()](const std::string& text) {
            bool kept = false;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { kept = clipboard->setText(text); },
                Qt::BlockingQueuedConnection);
            return kept;
        };
    std::unique_ptr<kh::SyntheticInput> input = kh::makeSessionSyntheticInput(hooks);
    MemoryClipboard clipboard;
    kh::KeyboardSimulator::Environment env;
    env.textKeptOnClipboard = [](kh::KeyboardSimulator::KeptReason why) {
        say(why == kh::KeyboardSimulator::KeptReason::keysHeld ? "told kept-keys-held"
                                                               : "told kept-focus-changed");
    };
    kh::KeyboardSimulator keyboard(*input, clipboard, settings, env);
    const kh::InputCapabilities caps = kh::probeInputCapabilities();
    say(std::string("ready typing=") +
        (caps.typing == kh::TypingPath::portalRemoteDesktop ? "portal" : "other"));

    std::thread reader([&keyboard, fifo = std::string(argv[1])] {
        // Opened for reading and writing: never sees an end while the test writes lines.
        FILE* lines = ::fdopen(::open(fifo.c_str(), O_RDWR | O_CLOEXEC), "r");
        if (!lines) return;
        char buffer[65536];
        while (std::fgets(buffer, sizeof buffer, lines)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            say("received " + std::to_string(monotonicSeconds()));
            for (std::size_t at; (at = line.find("\\n")) != std::string::npos;)
                line.replace(at, 2, "\n");
            QMetaObject::invokeMethod(QCoreApplication::instance(),
                                      [&keyboard, line] { keyboard.typeText(line); });
        }
    });
    reader.detach();
    return app->exec();
}
