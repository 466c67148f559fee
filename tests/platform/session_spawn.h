#pragma once
// Starts a program of a desktop session fixture: in a session of its own, in the given folder
// (the test's working folder, in the build tree, may be closed to the session's user, and a
// terminal started there fails), its output and errors into a log file. argv[0] is a full path,
// usually a runner that changes user and environment before the program itself.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kh::test {

inline pid_t spawnInFolder(std::vector<std::string> argv, const std::string& logFile,
                           const std::filesystem::path& folder) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (out >= 0) ::close(out);
    return pid;
}

// A compositor that starts Xwayland puts its socket in /tmp/.X11-unix and takes the folder only
// when it is root's and sticky (a compositor run as another user may have made it its own).
inline bool prepareX11SocketFolder() {
    namespace fs = std::filesystem;
    const fs::path dir = "/tmp/.X11-unix";
    std::error_code ec;
    fs::create_directory(dir, ec);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return false;
    if (st.st_uid != 0 && ::chown(dir.c_str(), 0, 0) != 0) return false;
    return (st.st_mode & 07777) == 01777 || ::chmod(dir.c_str(), 01777) == 0;
}

}  // namespace kh::test
