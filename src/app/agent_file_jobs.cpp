/*
 * Runs jobs on the agents' files through one worker queue shared by the whole process and created
 * on first use. applyClaudeIntegration posts its work there too, so switching on and then off is
 * carried out in that order.
 */
#include "app/agent_file_jobs.h"

#include "agents/hooks/status_line_installer.h"
#include "base/serial_queue.h"

namespace kh::AgentFileJobs {

namespace {

SerialQueue& queue() {
    static SerialQueue worker("agent-files");
    return worker;
}

}  // namespace

void post(std::function<void()> job) {
    queue().post(std::move(job));
}

void drain() {
    queue().drain();
}

void applyClaudeIntegration(bool on, std::function<HookInstallerOptions()> hookOptions) {
    post([on, hookOptions = std::move(hookOptions)] {
        // Called on the worker, so whatever hookOptions captures must still be valid then.
        const HookInstallerOptions options = hookOptions ? hookOptions() : HookInstaller::defaultOptions();
        if (on) {
            HookInstaller::installIfNeeded(options);
            StatusLineInstaller::installIfNeeded(StatusLineInstaller::defaultOptions());
        } else {
            HookInstaller::uninstall(options);
            StatusLineInstaller::uninstall(StatusLineInstaller::defaultOptions());
        }
    });
}

}  // namespace kh::AgentFileJobs
