#pragma once
// Runs a command that leaves a daemon behind (a bus, a keyring, a tmux server). The process runner
// ends whatever is left in the child's process group once it exits, and a daemon that forks away
// may still be in that group for a moment: `setsid --wait` gives it a session of its own first.

#include <string>
#include <vector>

#include "base/process_runner.h"

namespace kh::test {

inline ProcessResult runLeavingDaemon(std::vector<std::string> argv, const ProcessOptions& options = {}) {
    argv.insert(argv.begin(), {"setsid", "--wait"});
    return runProcess(argv, options);
}

}  // namespace kh::test
