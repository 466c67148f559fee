// kh-hook-socket PATH: runs the hook socket server on PATH and prints one line per accepted event
// ("EVENT <name> <session id>"); held permission requests are answered "deny" as they come and the
// rest pruned after a second. Ends when its standard input closes. A driver for the fuzz script.

#include "agents/hooks/hook_socket_server.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kh-hook-socket PATH\n");
        return 2;
    }
    kh::HookSocketServerOptions options;
    options.path = argv[1];
    options.heldLifetime = std::chrono::seconds(1);
    kh::HookSocketServer server(options);
    std::mutex out;
    server.start([&](const kh::HookEvent& e) {
        std::lock_guard lock(out);
        std::printf("EVENT %s %s\n", e.event.c_str(), e.sessionId.c_str());
        std::fflush(stdout);
        if (e.toolUseId && e.event == "PermissionRequest" && e.status == "waiting_for_approval")
            server.respondToPermission(*e.toolUseId, "deny", std::string("fuzz"));
    });
    std::atomic<bool> done{false};
    std::thread pruner([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            server.pruneExpiredPermissions();
        }
    });
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    done = true;
    pruner.join();
    return 0;
}
