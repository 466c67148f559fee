// The application as its executable starts it (the real platform ports: tray, notifier,
// Accessibility, synthetic input and clipboard of the desktop it runs on), which routes each line
// of its standard input, a JSON string, as a text the person sent. A test tells it when: once the
// window it wants the text in is the active one. The release executable takes no such request
// from outside (the launch switch that routes a text is kept only in UI-test builds).
//
// Prints "[route-host] ready" once the wiring has made the router and the first window is shown,
// then for each text, once none of its windows has the focus,
// "[route-host] routed N" (N: the text's characters) after handing it to the router, or
// "[route-host] not routed: ..." when one of its windows kept the focus 10 s; "[route-host]
// unreadable" for a line that is no JSON string.

#include "app/desktop_ports.h"
#include "app/host_app_probe.h"
#include "app/kestrelia_host_app.h"
#include "app/ui_test_flags.h"
#include "base/app_paths.h"
#include "base/text_utf8.h"
#include "platform/input_session.h"
#include "routing/input_router.h"
#include "support/stdin_lines.h"
#include "ui/main/main_window_controller.h"

#include <QApplication>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

namespace {

void say(const std::string& line) {
    std::fprintf(stdout, "[route-host] %s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KestreliaHost"));
    QApplication::setDesktopFileName(QStringLiteral("kestreliahost"));
    QApplication::setQuitOnLastWindowClosed(false);
    kh::AppPaths::ensurePrivateDataFolders();
    kh::prepareInputCapabilities();

    kh::DesktopPorts desktop = kh::makeDesktopPorts();
    kh::KestreliaHostApp host(std::move(desktop.ports), kh::UITestFlags{});
    host.init();
    host.start();
    const kh::KestreliaHostAppProbe probe = kh::inside(host);

    QTimer readiness;
    QObject::connect(&readiness, &QTimer::timeout, [&] {
        kh::MainWindowController* window = probe.windowController();
        if (!probe.inputRouter() || !window || !window->isShown()) return;
        readiness.stop();
        say("ready");
    });
    readiness.start(50);

    // A text goes to the router once none of our windows has the focus (the window system tells
    // a window's loss of the focus late): as a person sends it from the window they are in.
    std::deque<std::string> texts;
    QTimer sending;
    int waited = 0;
    QObject::connect(&sending, &QTimer::timeout, [&] {
        kh::InputRouter* router = probe.inputRouter();
        if (texts.empty() || !router) return;
        if (QGuiApplication::focusWindow() && ++waited < 200) return;
        waited = 0;
        const std::string text = texts.front();
        texts.pop_front();
        if (QGuiApplication::focusWindow()) {
            say("not routed: a window of ours has the focus");
            return;
        }
        router->route(text, kh::InputSource::text);
        say("routed " + std::to_string(kh::utf8::graphemeCount(text)));
    });
    sending.start(50);

    kh::test::readStdinLines(&app, [&](const std::string& line) {
        const nlohmann::json text = nlohmann::json::parse(line, nullptr, false);
        if (text.is_string())
            texts.push_back(text.get<std::string>());
        else
            say("unreadable");
    });
    return app.exec();
}
