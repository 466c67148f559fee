// The `kestreliahost` command. "--help", "--version" and "--toggle-recording" are answered here,
// without loading the application's libraries: the first two start nothing, and a desktop shortcut
// starts or stops a dictation in a few milliseconds. Anything else runs the application
// (`kestreliahost-app` beside this program) in this process, with the same arguments and
// environment.

#include "app/info_switches.h"
#include "app/toggle_command.h"
#include "base/exec_beside.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (const int status = kh::answerInfoSwitches(argc, argv); status >= 0) return status;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--toggle-recording") == 0) return kh::runToggleCommand();
    const std::string failure = kh::execBeside("kestreliahost-app", argv);
    std::fprintf(stderr, "kestreliahost: %s\n", failure.c_str());
    return 127;
}
