#include "app/desktop_ports.h"

#include <cstdlib>

#include "platform/accessibility.h"
#include "platform/crash_reporter.h"
#include "platform/notifier.h"
#include "platform/product_analytics.h"
#include "platform/tray_icon.h"

namespace kh {

DesktopPorts makeDesktopPorts() {
    DesktopPorts desktop;
    PlatformPorts& ports = desktop.ports;
    ports.makeTray = [] { return makeTrayIcon(); };
    ports.makeNotifier = [] { return makeNotifier(); };
    ports.makeCrashReporter = [] { return makeCrashReporter(); };
    ports.makeAnalytics = [] { return makeProductAnalytics(); };
    ports.makeAccessibility = [] { return makeAccessibility(); };

    // KESTRELIA_HOOK_SOCKET, which the hook script reads too, moves the Claude Code hook socket
    // off its fixed path (a second user session, or a test beside a running instance).
    if (const char* hookSocket = std::getenv("KESTRELIA_HOOK_SOCKET"); hookSocket && *hookSocket) {
        HookSocketServerOptions hookOptions;
        hookOptions.path = hookSocket;
        desktop.hookServer = std::make_unique<HookSocketServer>(hookOptions);
        ports.hookServer = desktop.hookServer.get();
    }
    // KESTRELIA_CODEX_SOCKET does the same for the Codex approval socket (the Codex hook script
    // reads it too).
    if (const char* codexSocket = std::getenv("KESTRELIA_CODEX_SOCKET"); codexSocket && *codexSocket)
        ports.codexApprovalSocketPath = codexSocket;
    return desktop;
}

}  // namespace kh
