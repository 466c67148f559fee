#pragma once
// The edits of the agents' own files (Claude Code's hook and status line in ~/.claude, Codex's
// hooks.json) run on one worker, one after another in the order asked: the main thread never
// waits for a file or for the interpreter look-up (which may run python3 for seconds when
// /usr/bin/python3 is missing).

#include <functional>

#include "agents/hooks/hook_installer.h"

namespace kh::AgentFileJobs {

// Runs `job` on the worker after every job posted before it.
void post(std::function<void()> job);
// Waits until every job posted before the call has run (tests, exit).
void drain();

// The Claude Code integration: the hook first, then the status line; removed in the same order.
// `hookOptions` gives the hook installer's options (on the worker); the defaults when empty.
void applyClaudeIntegration(bool on, std::function<HookInstallerOptions()> hookOptions = {});

}  // namespace kh::AgentFileJobs
