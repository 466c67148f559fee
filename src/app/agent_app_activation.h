#pragma once
// The agents' desktop applications brought forward for the status tab and for session
// navigation: a Codex desktop thread, Codex in VS Code, a Claude Code session in the Claude
// desktop application. Handing a deep link over asks the desktop for the scheme's handler
// (xdg-mime, up to 5 s), so every request runs on a serial worker of this object and the caller
// returns at once; the second activation of an opened Codex thread, 0.35 s later, is timed on the
// main clock and runs on the worker too. Requests still queued when this object goes are run
// before it is gone.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kh {

class AppActivator;
class Clock;

class AgentAppActivation {
public:
    struct Deps {
        Clock* clock = nullptr;              // Clock::instance() when null
        std::unique_ptr<AppActivator> apps;  // makeAppActivator() when null
        // The Claude desktop application's session records; AppPaths' folder when empty.
        std::filesystem::path claudeSessionRecords;
    };

    explicit AgentAppActivation(Deps deps);
    ~AgentAppActivation();
    AgentAppActivation(const AgentAppActivation&) = delete;
    AgentAppActivation& operator=(const AgentAppActivation&) = delete;

    void codexDesktopBringToFront(std::optional<std::string> threadId);
    void codexVSCodeBringToFront();
    void claudeDesktopResume(std::string sessionId);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kh
