// The `kestreliahost` command. "--toggle-recording" is answered here, without loading the
// application's libraries, so a desktop shortcut starts or stops a dictation in a few
// milliseconds; anything else runs the application (`kestreliahost-app` beside this program) in
// this process, with the same arguments and environment.

#include "app/toggle_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--toggle-recording") == 0) return kh::runToggleCommand();
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "kestreliahost: cannot find where this program lies: %s\n",
                     ec.message().c_str());
        return 127;
    }
    const std::string app = (self.parent_path() / "kestreliahost-app").string();
    execv(app.c_str(), argv);
    std::fprintf(stderr, "kestreliahost: cannot start %s: %s\n", app.c_str(), std::strerror(errno));
    return 127;
}
