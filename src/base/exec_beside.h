#pragma once
// Replaces this process with another program that lies in the same folder as this one, keeping the
// process id, the arguments and the environment.

#include <string>

namespace kh {

// Runs `name` (a file beside this program's own executable) with `argv` in place of this process.
// Returns only when that fails, with the reason.
std::string execBeside(const char* name, char** argv);

}  // namespace kh
