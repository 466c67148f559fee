#pragma once

#include <memory>

#include "agents/hooks/hook_socket_server.h"
#include "app/kestrelia_host_app.h"

namespace kh {

// The platform ports of the desktop the program runs on, as its executable wires them, with the
// agent sockets where the environment moves them. `hookServer` must outlive the application.
struct DesktopPorts {
    PlatformPorts ports;
    std::unique_ptr<HookSocketServer> hookServer;
};
DesktopPorts makeDesktopPorts();

}  // namespace kh
