/*
 * Resolves the /proc/self/exe link to learn this program's own folder and execs a file there, so
 * the working directory and PATH play no part.
 */
#include "base/exec_beside.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kh {

std::string execBeside(const char* name, char** argv) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "cannot find where this program lies: " + ec.message();
    const std::string program = (self.parent_path() / name).string();
    execv(program.c_str(), argv);
    return "cannot start " + program + ": " + std::strerror(errno);
}

}  // namespace kh
